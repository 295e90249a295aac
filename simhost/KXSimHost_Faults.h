// Fault injection for the simulated host: suites that are missing, named host calls that
// fail with a chosen code, allocations that fail after a number of successes and handle
// locks that fail. Thread-safe: the effect may call the host from several threads.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "hostsdk.h"

class KXSimFaults {
 public:
  // A suite the host does not have. Version -1 removes every version of the name.
  void removeSuite(const std::string& name, A_long version = -1);
  void restoreSuite(const std::string& name, A_long version = -1);
  bool suiteMissing(const char* name, A_long version) const;

  // The named host call (a suite function such as "AEGP_RegisterWithAEGP" or a callback such
  // as "add_param") returns `code` after `successesFirst` successful calls, `times` times
  // (-1: every time from then on). A failed checkin_param still takes the parameter back.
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
