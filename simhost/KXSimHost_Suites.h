// The host's suite registry behind the basic suite: suites are served by name and version,
// a missing suite (fault injection) is refused, and every acquire and release is counted so a
// test can assert that a command gave back each suite it took. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "hostsdk.h"
#include "simhost/KXSimHost_Faults.h"

class KXSimSuites {
 public:
  explicit KXSimSuites(KXSimFaults& faults) : mFaults(faults) {}

  // Serves `table` under the name and version (later providers add their suites the same way).
  void add(const std::string& name, A_long version, const void* table);

  // What the basic suite's AcquireSuite and ReleaseSuite do.
  SPErr acquire(const char* name, A_long version, const void** suite);
  SPErr release(const char* name, A_long version);

  long outstanding() const;  // acquires not yet released, all suites
  // Acquires made on the calling thread not yet released there (renders on other threads hold
  // their own).
  long outstandingOnThisThread() const;
  long acquired(const std::string& name, A_long version) const;  // successful acquires ever
  long released(const std::string& name, A_long version) const;
  long badReleases() const;  // releases of suites that were not held

 private:
  typedef std::pair<std::string, A_long> Key;
  struct Count {
    long acquired = 0;
    long released = 0;
  };
  KXSimFaults& mFaults;
  mutable std::mutex mMutex;
  std::map<Key, const void*> mTables;
  std::map<Key, Count> mCounts;
  long mOutstanding = 0;
  std::map<std::thread::id, long> mOutstandingByThread;
  long mBadReleases = 0;
};
