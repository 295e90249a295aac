// The host's memory handles: a table of blocks the effect allocates, locks, unlocks and
// disposes through the utility callbacks, with live counters so a test can assert that every
// handle and every lock was given back. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost_Faults.h"

class KXSimHandles {
 public:
  explicit KXSimHandles(KXSimFaults& faults) : mFaults(faults) {}
  ~KXSimHandles();
  KXSimHandles(const KXSimHandles&) = delete;
  KXSimHandles& operator=(const KXSimHandles&) = delete;

  // Sizes above this are refused like an exhausted heap.
  static constexpr A_u_LLong kMaxHandleSize = A_u_LLong(1) << 31;
  // New memory is filled with this byte, so code that reads what it never wrote shows up.
  static constexpr uint8_t kFreshByte = 0xA5;

  // ---- What the utility callbacks do ----
  PF_Handle allocate(A_u_LLong size);  // null on failure (size, injected fault)
  void* lock(PF_Handle handle);        // null for an unknown handle or an injected failure
  void unlock(PF_Handle handle);
  void dispose(PF_Handle handle);
  // What a failed unlock or dispose does: nothing. The block stays locked or alive, and these
  // leftovers are the host's, not counted as outstanding against the effect.
  void refuseUnlock(PF_Handle handle);
  void refuseDispose(PF_Handle handle);
  A_u_LLong size(PF_Handle handle) const;  // 0 for an unknown handle
  PF_Err resize(A_u_LLong newSize, PF_Handle* handle);

  // ---- Host side: inspect and prepare without touching the lock counters ----
  bool valid(PF_Handle handle) const;
  std::vector<uint8_t> bytes(PF_Handle handle) const;
  bool setBytes(PF_Handle handle, const std::vector<uint8_t>& bytes);  // resizes
  PF_Handle allocateWith(const std::vector<uint8_t>& bytes);           // no fault injection
  void failLockOf(PF_Handle handle, bool fail);                       // per-handle lock fault

  // ---- Counters ----
  long outstanding() const;      // handles allocated and not disposed (refused disposals aside)
  long locksOutstanding() const; // locks not yet unlocked (refused unlocks aside)
  long allocatedTotal() const;   // successful allocations ever
  long badCalls() const;         // unknown handles, unbalanced unlocks, disposal while locked

 private:
  struct Block {
    std::vector<uint8_t> data;
    int locks = 0;
    int refusedUnlocks = 0;  // of `locks`, those the host would not give up
    bool failLock = false;
    bool disposeRefused = false;
  };
  Block* find(PF_Handle handle) const;  // with the mutex held

  KXSimFaults& mFaults;
  mutable std::mutex mMutex;
  std::unordered_map<void*, Block*> mBlocks;
  long mLocks = 0;
  long mRefusedUnlocks = 0;
  long mRefusedDisposals = 0;
  long mAllocatedTotal = 0;
  mutable long mBadCalls = 0;
};
