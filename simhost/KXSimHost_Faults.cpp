/*
 * Keeps the scripted failures of the simulated host and answers whether a given suite, call,
 * allocation or lock is to fail. Setters fill the tables, and the serving side asks check(),
 * suiteMissing(), allocationFails() or locksFail(). Declared call names live in one process-wide
 * set with its own mutex; failCall() looks a name up there first, so a name has to be declared
 * before a fault can be set on it.
 */
#include "simhost/KXSimHost_Faults.h"

#include <stdexcept>

namespace {

struct KXSimDeclaredCalls {
  std::mutex mutex;
  std::set<std::string> names;
};

// Built on first use: declarations run while other files are being initialised.
KXSimDeclaredCalls& sDeclared() {
  static KXSimDeclaredCalls declared;
  return declared;
}

}  // namespace

bool kxSimDeclareCalls(std::initializer_list<const char*> names) {
  KXSimDeclaredCalls& d = sDeclared();
  std::lock_guard<std::mutex> lock(d.mutex);
  for (const char* name : names) d.names.insert(name);
  return true;
}

bool kxSimCallDeclared(const std::string& name) {
  KXSimDeclaredCalls& d = sDeclared();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.names.count(name) != 0;
}

void KXSimFaults::removeSuite(const std::string& name, A_long version) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMissingSuites.insert({name, version});
}

void KXSimFaults::restoreSuite(const std::string& name, A_long version) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMissingSuites.erase({name, version});
}

// A null name counts as missing. An entry with version -1 matches whatever version is asked for,
// and restoreSuite() with a specific version does not lift it.
bool KXSimFaults::suiteMissing(const char* name, A_long version) const {
  if (!name) return true;
  std::lock_guard<std::mutex> lock(mMutex);
  return mMissingSuites.count({name, version}) != 0 || mMissingSuites.count({name, -1}) != 0;
}

void KXSimFaults::failCall(const std::string& call, A_Err code, int successesFirst, int times) {
  if (!kxSimCallDeclared(call)) {
    throw std::invalid_argument("simhost has no call named \"" + call + "\" to fail");
  }
  std::lock_guard<std::mutex> lock(mMutex);
  CallFault& fault = mCalls[call];
  fault.code = code;
  fault.successesLeft = successesFirst < 0 ? 0 : successesFirst;
  fault.timesLeft = times;
  fault.throws = false;
}

void KXSimFaults::throwOnCall(const std::string& call, int successesFirst, int times) {
  // failCall() locks mMutex itself and resets the throws flag, so it has to run before the lock is
  // taken here and before the flag is set.
  failCall(call, PF_Err_INTERNAL_STRUCT_DAMAGED, successesFirst, times);
  std::lock_guard<std::mutex> lock(mMutex);
  mCalls[call].throws = true;
}

void KXSimFaults::clearCall(const std::string& call) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCalls.erase(call);
}

A_Err KXSimFaults::check(const char* call) {
  if (!call) return 0;
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCalls.find(call);
  if (it == mCalls.end()) return 0;
  CallFault& fault = it->second;
  // With successesFirst 2 and times 1, two calls pass, the third fails and later ones pass again.
  // A negative timesLeft is not counted down, so that fault stays.
  if (fault.successesLeft > 0) {
    --fault.successesLeft;
    return 0;
  }
  if (fault.timesLeft == 0) return 0;
  if (fault.timesLeft > 0) --fault.timesLeft;
  if (fault.throws) throw std::runtime_error(std::string("simulated host call threw: ") + call);
  return fault.code;
}

void KXSimFaults::failAllocationsAfter(long successes) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAllocationsLeft = successes;
}

bool KXSimFaults::allocationFails() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mAllocationsLeft < 0) return false;
  // The count stops at 0 and keeps failing; going on to -1 would mean no limit.
  if (mAllocationsLeft == 0) return true;
  --mAllocationsLeft;
  return false;
}

void KXSimFaults::failLocks(bool fail) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLocksFail = fail;
}

bool KXSimFaults::locksFail() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLocksFail;
}

void KXSimFaults::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mMissingSuites.clear();
  mCalls.clear();
  mAllocationsLeft = -1;
  mLocksFail = false;
}
