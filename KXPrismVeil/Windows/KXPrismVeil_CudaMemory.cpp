/*
 * Turns CUDA status codes into PF_Err values and hands out device memory through the host's GPU
 * suite. KXAEGpuAllocator records each block it gets, so that whatever the callers did not free is
 * given back when it is destroyed. Exceptions from the host's calls are caught and become error
 * codes. Setup errors block later allocations, while cleanup errors are collected and do not stop
 * the remaining frees.
 */
#include "KXPrismVeil_CudaMemory.h"

#include <new>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuStatus.h"
#include "kx_cuda_runtime.h"

// The text goes to gKXLastCudaError and only the mapped code is returned. Success leaves the last
// message as it is.
PF_Err kxCudaCheck(int status, const char* stage)
{
  if (status == 0) return PF_Err_NONE;
  const char* description = kxCudaRuntime().getErrorString(status);
  gKXLastCudaError.setf("%s: %s", stage ? stage : "cuda", description ? description : "(null)");
  return kxCudaStatusToPFErr(status);
}

// In CUDA, reading the last error also clears it. Ask once directly after each launch, or a
// failure is blamed on a later stage.
PF_Err kxCudaCheckLaunch(const char* stage)
{
  return kxCudaCheck(kxCudaRuntime().getLastError(), stage);
}

// Does not report failure by throwing: the outcome is kept in mSetupError, and allocate returns it
// on each call.
KXAEGpuAllocator::KXAEGpuAllocator(PF_InData* in_data, int32_t deviceIndex, void* stream)
    : mInData(in_data), mDeviceIndex(deviceIndex), mStream(stream)
{
  try {
    SPBasicSuite* basic = in_data ? in_data->pica_basicP : nullptr;
    if (!basic || !basic->AcquireSuite || !stream) {
      mSetupError = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      const void* suite = nullptr;
      if (basic->AcquireSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &suite) != kSPNoError || !suite) {
        mSetupError = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        mSuite = static_cast<const PF_GPUDeviceSuite1*>(suite);
        // Set before the function pointers are checked, so a suite that was acquired but is
        // incomplete is still released by the destructor.
        mSuiteAcquired = true;
        if (!mSuite->AllocateDeviceMemory || !mSuite->FreeDeviceMemory) mSetupError = PF_Err_BAD_CALLBACK_PARAM;
      }
    }
  } catch (PF_Err thrown) {
    mSetupError = thrown;
  } catch (const std::bad_alloc&) {
    mSetupError = PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    mSetupError = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (mSetupError != PF_Err_NONE) reportError("allocator-suite", 0, mSetupError);
}

// Blocks go back first, because freeing them calls through the suite that is released afterwards.
KXAEGpuAllocator::~KXAEGpuAllocator()
{
  releaseAll();
  if (mSuiteAcquired) {
    SPBasicSuite* basic = mInData->pica_basicP;
    bool released = false;
    try {
      released = basic->ReleaseSuite && basic->ReleaseSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1) == kSPNoError;
    } catch (...) {
      released = false;
    }
    if (!released) reportError("allocator-release-suite", 0, PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
}

size_t KXAEGpuAllocator::liveBlocks() const
{
  size_t n = 0;
  // A record whose free failed keeps its pointer but has freed set, so it does not count as live.
  for (const KXAEGpuAllocation& r : mRecords) n += r.pointer != 0 && !r.freed;
  return n;
}

PF_Err KXAEGpuAllocator::allocate(void** pointer, size_t bytes, const char* stage)
{
  if (mSetupError != PF_Err_NONE) return mSetupError;
  // The target must be null on entry, so a block still held there cannot be overwritten and lost.
  if (!pointer || *pointer || bytes == 0) return PF_Err_BAD_CALLBACK_PARAM;

  // Reuses the first empty record. One whose free failed still has a pointer and is passed over.
  size_t slot = mRecords.size();
  for (size_t i = 0; i < mRecords.size(); ++i) {
    if (mRecords[i].pointer == 0) {
      slot = i;
      break;
    }
  }
  // The record is made before the host is asked for memory, so running out of host memory here
  // cannot leave a device block without an entry.
  if (slot == mRecords.size()) {
    try {
      mRecords.emplace_back();
    } catch (const std::bad_alloc&) {
      reportError("allocator-bookkeeping", bytes, PF_Err_OUT_OF_MEMORY);
      return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
  }

  void* memory = nullptr;
  PF_Err err = PF_Err_NONE;
  try {
    err = mSuite->AllocateDeviceMemory(mInData->effect_ref, static_cast<A_u_long>(mDeviceIndex), bytes, &memory);
  } catch (PF_Err thrown) {
    err = thrown;
  } catch (const std::bad_alloc&) {
    err = PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (memory && err == PF_Err_NONE) {
    KXAEGpuAllocation& r = mRecords[slot];
    r.pointer = reinterpret_cast<uint64_t>(memory);
    r.bytes = bytes;
    r.freed = 0;
    *pointer = memory;
    mBytesAllocated += bytes;
    ++mAllocations;
    // Peak example: blocks of 100 and 50 bytes make 150 live; after freeing the 100 and allocating
    // 20, 70 are live and the peak stays 150.
    const uint64_t live = mBytesAllocated - mBytesFreed;
    if (live > mPeakBytes) mPeakBytes = live;
    return PF_Err_NONE;
  }
  // A block handed out together with an error is the host's: nothing is recorded for it.
  if (err == PF_Err_NONE) err = PF_Err_OUT_OF_MEMORY;
  reportError(stage, bytes, err);
  return err;
}

PF_Err KXAEGpuAllocator::free(KXAEGpuAllocation& record, const char* stage)
{
  // Marked before the call, so a block whose free fails is not tried a second time by releaseAll.
  record.freed = 1;
  PF_Err err = PF_Err_NONE;
  try {
    err = mSuite ? mSuite->FreeDeviceMemory(mInData->effect_ref, static_cast<A_u_long>(mDeviceIndex),
                                            reinterpret_cast<void*>(record.pointer))
                 : PF_Err_BAD_CALLBACK_PARAM;
  } catch (PF_Err thrown) {
    err = thrown;
  } catch (...) {
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (err != PF_Err_NONE) {
    noteCleanupError(err);
    reportError(stage, static_cast<size_t>(record.bytes), err);
    return err;
  }
  mBytesFreed += record.bytes;
  ++mFrees;
  // Clears the pointer as well, which opens the record for reuse by allocate.
  record = KXAEGpuAllocation();
  return PF_Err_NONE;
}

// Clears the caller's pointer before searching, so it is null afterwards even when the free fails.
// A pointer that matches no live record is never passed to the host; it is reported as an error.
PF_Err KXAEGpuAllocator::freePointer(void** pointer, const char* stage)
{
  if (!pointer || !*pointer) return PF_Err_NONE;
  const uint64_t wanted = reinterpret_cast<uint64_t>(*pointer);
  *pointer = nullptr;
  for (KXAEGpuAllocation& r : mRecords) {
    if (r.pointer == wanted && !r.freed) return free(r, stage);
  }
  reportError("free-unowned-pointer", 0, PF_Err_BAD_CALLBACK_PARAM);
  noteCleanupError(PF_Err_BAD_CALLBACK_PARAM);
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err KXAEGpuAllocator::releaseAll()
{
  // Waits once for all blocks, since queued kernels may still use them. A failed wait is noted,
  // and the frees go ahead.
  if (liveBlocks() > 0 && mStream) {
    const PF_Err synced =
        kxCudaCheck(kxCudaRuntime().streamSynchronize(mStream), "stream sync before AE allocator cleanup");
    if (synced != PF_Err_NONE) noteCleanupError(synced);
  }
  for (KXAEGpuAllocation& r : mRecords) {
    // The result can be dropped, because free notes its own errors in mCleanupError, which is
    // returned below.
    if (r.pointer != 0 && !r.freed) free(r, "render cleanup");
  }
  return mCleanupError;
}

void KXAEGpuAllocator::reportError(const char* stage, size_t bytes, PF_Err error)
{
  gKXLastCudaError.setf("AE GPU memory %s: err=%ld bytes=%zu device=%lu", stage ? stage : "unknown",
                        static_cast<long>(error), bytes, static_cast<unsigned long>(mDeviceIndex));
}

// Keeps the first error for the caller and passes each one to the allocator, so cleanup can go on
// and still report how it began to fail. The allocator may be null; first may not.
void kxCudaNoteCleanupError(KXAEGpuAllocator* allocator, PF_Err* first, PF_Err err)
{
  if (err == PF_Err_NONE) return;
  if (allocator) allocator->noteCleanupError(err);
  if (*first == PF_Err_NONE) *first = err;
}
