// What every CUDA user shares: the status check with its diagnostic, and the per-render allocator
// that takes all device memory from the host's GPU memory service and gives back what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostsdk.h"

// 0 for status 0; otherwise "<stage>: <description>" in the CUDA diagnostic and 4 (memory
// allocation) or 512.
PF_Err kxCudaCheck(int status, const char* stage);
// kxCudaCheck of the runtime's last error, which the runtime then clears.
PF_Err kxCudaCheckLaunch(const char* stage);

struct KXAEGpuAllocation {
  uint64_t pointer = 0;  // 0: the slot is empty
  uint64_t bytes = 0;
  uint8_t freed = 0;
};

// One render's device memory. Nothing it does throws.
class KXAEGpuAllocator {
 public:
  KXAEGpuAllocator(PF_InData* in_data, int32_t deviceIndex, void* stream);
  ~KXAEGpuAllocator();
  KXAEGpuAllocator(const KXAEGpuAllocator&) = delete;
  KXAEGpuAllocator& operator=(const KXAEGpuAllocator&) = delete;

  PF_Err allocate(void** pointer, size_t bytes, const char* stage);
  PF_Err free(KXAEGpuAllocation& record, const char* stage);
  // Frees the block the owner holds (or reports "free-unowned-pointer"); the owner's pointer is
  // forgotten either way. A null pointer is no block.
  PF_Err freePointer(void** pointer, const char* stage);
  // Frees every live block after a stream synchronisation; the first clean-up error.
  PF_Err releaseAll();
  void reportError(const char* stage, size_t bytes, PF_Err error);

  // Keeps the first clean-up error; later ones are dropped.
  void noteCleanupError(PF_Err error)
  {
    if (mCleanupError == PF_Err_NONE) mCleanupError = error;
  }

  PF_Err setupError() const { return mSetupError; }
  PF_Err cleanupError() const { return mCleanupError; }
  void* stream() const { return mStream; }
  int32_t deviceIndex() const { return mDeviceIndex; }
  const std::vector<KXAEGpuAllocation>& records() const { return mRecords; }
  size_t liveBlocks() const;
  uint64_t bytesAllocated() const { return mBytesAllocated; }
  uint64_t bytesFreed() const { return mBytesFreed; }
  uint64_t peakBytes() const { return mPeakBytes; }
  uint64_t allocations() const { return mAllocations; }
  uint64_t frees() const { return mFrees; }

 private:
  PF_InData* mInData;
  int32_t mDeviceIndex;
  void* mStream;
  const PF_GPUDeviceSuite1* mSuite = nullptr;
  bool mSuiteAcquired = false;
  PF_Err mSetupError = PF_Err_NONE;
  PF_Err mCleanupError = PF_Err_NONE;
  std::vector<KXAEGpuAllocation> mRecords;
  uint64_t mBytesAllocated = 0;
  uint64_t mBytesFreed = 0;
  uint64_t mPeakBytes = 0;
  uint64_t mAllocations = 0;
  uint64_t mFrees = 0;
};

// Keeps the first error of a clean-up in *first; the allocator, when there is one, keeps it as its
// clean-up error too.
void kxCudaNoteCleanupError(KXAEGpuAllocator* allocator, PF_Err* first, PF_Err err);
