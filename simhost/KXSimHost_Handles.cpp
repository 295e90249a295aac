/*
 * Keeps a table of heap blocks in which the handle given out is the address of the block record
 * itself, so a handle stays the same when its data is resized. Calls made for the effect look the
 * handle up through find, which counts a bad call on a miss, while the inspection calls search the
 * table directly and count nothing. One mutex guards the table and the totals. Refused unlocks and
 * disposals stay in the raw totals and are subtracted only when reported.
 */
#include "simhost/KXSimHost_Handles.h"

#include <cstring>

KXSimHandles::~KXSimHandles() {
  for (auto& entry : mBlocks) delete entry.second;
}

KXSimHandles::Block* KXSimHandles::find(PF_Handle handle) const {
  auto it = mBlocks.find(handle);
  // A block whose disposal the host refused is gone as far as the effect knows.
  if (it == mBlocks.end() || it->second->disposeRefused) {
    ++mBadCalls;
    return nullptr;
  }
  return it->second;
}

PF_Handle KXSimHandles::allocate(A_u_LLong size) {
  // Exactly 2^31 bytes is still accepted. An oversized request is refused before the fault
  // injector is asked, so it uses up no injected fault.
  if (size > kMaxHandleSize || mFaults.allocationFails()) return nullptr;
  Block* block = new Block;
  block->data.assign(static_cast<size_t>(size), kFreshByte);
  std::lock_guard<std::mutex> lock(mMutex);
  mBlocks[block] = block;
  ++mAllocatedTotal;
  return block;
}

PF_Handle KXSimHandles::allocateWith(const std::vector<uint8_t>& bytes) {
  Block* block = new Block;
  block->data = bytes;
  std::lock_guard<std::mutex> lock(mMutex);
  mBlocks[block] = block;
  ++mAllocatedTotal;
  return block;
}

void* KXSimHandles::lock(PF_Handle handle) {
  const bool injected = mFaults.locksFail();
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(handle);
  // find has already run, so an unknown handle counts as a bad call even when a fault is injected.
  // A failed lock leaves the counts alone and owes no unlock.
  if (!block || injected || block->failLock) return nullptr;
  ++block->locks;
  ++mLocks;
  // A zero-byte block still locks: give a pointer that is not null.
  return block->data.empty() ? static_cast<void*>(block) : block->data.data();
}

void KXSimHandles::unlock(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(handle);
  if (!block) return;
  // Equal counts mean the effect has no lock left to give back. With 2 locks of which 1 was
  // refused, one unlock succeeds and the next is a bad call.
  if (block->locks == block->refusedUnlocks) {
    ++mBadCalls;
    return;
  }
  --block->locks;
  --mLocks;
}

void KXSimHandles::refuseUnlock(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(handle);
  if (!block) return;
  if (block->locks == block->refusedUnlocks) {
    ++mBadCalls;
    return;
  }
  // The lock stays in `locks`, so resize and setBytes keep rejecting this block from here on.
  ++block->refusedUnlocks;
  ++mRefusedUnlocks;
}

void KXSimHandles::dispose(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(handle);
  if (!block) return;
  if (block->locks != block->refusedUnlocks) ++mBadCalls;
  // Both totals drop by the block's share: with 3 locks of which 1 was refused, locksOutstanding
  // falls by 2.
  mLocks -= block->locks;
  mRefusedUnlocks -= block->refusedUnlocks;
  mBlocks.erase(handle);
  delete block;
}

void KXSimHandles::refuseDispose(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(handle);
  if (!block) return;
  if (block->locks != block->refusedUnlocks) ++mBadCalls;
  // The block stays in the table until the destructor deletes it. Since find now rejects it, it
  // can be counted as a refused disposal only once.
  block->disposeRefused = true;
  ++mRefusedDisposals;
}

A_u_LLong KXSimHandles::size(PF_Handle handle) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const Block* block = find(handle);
  return block ? block->data.size() : 0;
}

PF_Err KXSimHandles::resize(A_u_LLong newSize, PF_Handle* handle) {
  if (!handle) return PF_Err_BAD_CALLBACK_PARAM;
  if (newSize > kMaxHandleSize) return PF_Err_OUT_OF_MEMORY;
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(*handle);
  if (!block) return PF_Err_BAD_CALLBACK_PARAM;
  if (block->locks != 0) {  // a locked block may not move
    ++mBadCalls;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Growing keeps the old bytes and fills only the new ones: from 4 to 6 bytes, the last 2 become
  // kFreshByte.
  block->data.resize(static_cast<size_t>(newSize), kFreshByte);
  return PF_Err_NONE;
}

bool KXSimHandles::valid(PF_Handle handle) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mBlocks.find(handle);
  return it != mBlocks.end() && !it->second->disposeRefused;
}

std::vector<uint8_t> KXSimHandles::bytes(PF_Handle handle) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mBlocks.find(handle);
  return it == mBlocks.end() ? std::vector<uint8_t>() : it->second->data;
}

bool KXSimHandles::setBytes(PF_Handle handle, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mBlocks.find(handle);
  if (it == mBlocks.end() || it->second->locks != 0) return false;
  it->second->data = bytes;
  return true;
}

void KXSimHandles::failLockOf(PF_Handle handle, bool fail) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mBlocks.find(handle);
  if (it != mBlocks.end()) it->second->failLock = fail;
}

long KXSimHandles::outstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // With 3 blocks in the table and 1 refused disposal, the effect still owes 2.
  return static_cast<long>(mBlocks.size()) - mRefusedDisposals;
}

long KXSimHandles::locksOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLocks - mRefusedUnlocks;
}

long KXSimHandles::allocatedTotal() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAllocatedTotal;
}

long KXSimHandles::badCalls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBadCalls;
}
