/*
 * Keeps the table of suites by name and version and counts how they are acquired and released: per
 * suite, in total and per thread. One mutex guards the tables and counts, so effect threads may
 * call at once. The counts let a test find suites that were not given back.
 */
#include "simhost/KXSimHost_Suites.h"

void KXSimSuites::add(const std::string& name, A_long version, const void* table) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Adding the same name and version again replaces the table and leaves the counts alone.
  mTables[Key(name, version)] = table;
}

SPErr KXSimSuites::acquire(const char* name, A_long version, const void** suite) {
  if (!name || !suite) return kSPBadParameterError;
  *suite = nullptr;
  // A suite hidden by a fault gives the same error as an unknown one, and is not counted.
  if (mFaults.suiteMissing(name, version)) return kSPSuiteNotFoundError;
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mTables.find(Key(name, version));
  if (it == mTables.end()) return kSPSuiteNotFoundError;
  *suite = it->second;
  ++mCounts[it->first].acquired;
  ++mOutstanding;
  ++mOutstandingByThread[std::this_thread::get_id()];
  return kSPNoError;
}

SPErr KXSimSuites::release(const char* name, A_long version) {
  if (!name) return kSPBadParameterError;
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCounts.find(Key(name, version));
  // Refuses a release beyond the acquires: after two of each, a third release is bad and changes
  // no other count.
  if (it == mCounts.end() || it->second.released >= it->second.acquired) {
    ++mBadReleases;
    return kSPBadParameterError;
  }
  ++it->second.released;
  --mOutstanding;
  auto mine = mOutstandingByThread.find(std::this_thread::get_id());
  // Erased at zero, so the map keeps no idle threads.
  if (mine != mOutstandingByThread.end() && --mine->second == 0) mOutstandingByThread.erase(mine);
  return kSPNoError;
}

long KXSimSuites::outstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOutstanding;
}

long KXSimSuites::outstandingOnThisThread() const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mOutstandingByThread.find(std::this_thread::get_id());
  return it == mOutstandingByThread.end() ? 0 : it->second;
}

long KXSimSuites::acquired(const std::string& name, A_long version) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCounts.find(Key(name, version));
  return it == mCounts.end() ? 0 : it->second.acquired;
}

long KXSimSuites::released(const std::string& name, A_long version) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCounts.find(Key(name, version));
  return it == mCounts.end() ? 0 : it->second.released;
}

long KXSimSuites::badReleases() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBadReleases;
}
