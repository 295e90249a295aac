// Fault injection for the simulated host: suites that are missing, named host calls that
// fail with a chosen code, allocations that fail after a number of successes and handle
// locks that fail. Thread-safe: the effect may call the host from several threads.
//
// Every host call the effect can make has a name, and one mechanism fails any of them: the call
// enters through kxSimEnterCall (suite functions) or asks check() itself (callbacks, the basic
// suite, handles). A file that serves calls declares their names once, at load, with
// KX_SIM_DECLARE_CALLS; a fault on a name nobody declared is a mistake in the test and throws.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "hostsdk.h"

// Declares host call names that fault injection may fail. Returns true, for use at namespace scope.
bool kxSimDeclareCalls(std::initializer_list<const char*> names);
bool kxSimCallDeclared(const std::string& name);
#define KX_SIM_DECLARE_CALLS_JOIN2(a, b) a##b
#define KX_SIM_DECLARE_CALLS_JOIN(a, b) KX_SIM_DECLARE_CALLS_JOIN2(a, b)
#define KX_SIM_DECLARE_CALLS(...)                                                        \
  static const bool KX_SIM_DECLARE_CALLS_JOIN(sKXSimCallsDeclared, __LINE__) [[maybe_unused]] = \
      kxSimDeclareCalls({__VA_ARGS__})

class KXSimFaults {
 public:
  // A suite the host does not have. Version -1 removes every version of the name.
  void removeSuite(const std::string& name, A_long version = -1);
  void restoreSuite(const std::string& name, A_long version = -1);
  bool suiteMissing(const char* name, A_long version) const;

  // The named host call (a suite function such as "AEGP_RegisterWithAEGP" or a callback such
  // as "add_param") returns `code` after `successesFirst` successful calls, `times` times
  // (-1: every time from then on). A failed checkin_param still takes the parameter back.
  // Throws std::invalid_argument for a name no file declared.
  //
  // What a failed call does beyond its answer: AcquireSuite hands out no suite; ReleaseSuite
  // still takes the suite back. The handle calls that answer nothing do nothing: a failed
  // host_unlock_handle leaves the block locked and a failed host_dispose_handle leaves it alive
  // (the host's doing, not counted against the effect); host_get_handle_size answers 0.
  void failCall(const std::string& call, A_Err code, int successesFirst = 0, int times = -1);
  void clearCall(const std::string& call);
  // The named call throws a C++ exception (std::runtime_error) instead of answering, after
  // `successesFirst` successful calls, `times` times (-1: every time from then on): a host that
  // breaks the plug-in boundary.
  void throwOnCall(const std::string& call, int successesFirst = 0, int times = -1);
  // 0 when the call goes ahead, else the injected code. Counts the call; throws for a call set
  // to throw.
  A_Err check(const char* call);

  // Handle allocations succeed `successes` more times, then fail; -1 never fails.
  void failAllocationsAfter(long successes);
  // True when this allocation is to fail. Counts the allocation.
  bool allocationFails();

  // Every handle lock fails while set.
  void failLocks(bool fail);
  bool locksFail() const;

  void clear();

 private:
  struct CallFault {
    A_Err code = 0;
    int successesLeft = 0;
    int timesLeft = -1;
    bool throws = false;
  };
  mutable std::mutex mMutex;
  std::set<std::pair<std::string, A_long>> mMissingSuites;
  std::map<std::string, CallFault> mCalls;
  long mAllocationsLeft = -1;
  bool mLocksFail = false;
};
