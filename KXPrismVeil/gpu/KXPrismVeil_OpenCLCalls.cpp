/*
 * Holds the current OpenCL call table behind an atomic pointer, starting at the table of real
 * OpenCL entries.
 */
#include "KXPrismVeil_OpenCLCalls.h"

#include <atomic>

namespace {

// Filled by position, so the order must match the fields of KXOpenCLCalls.
const KXOpenCLCalls kDefaultCalls = {
    clRetainContext,      clReleaseContext,     clRetainCommandQueue, clReleaseCommandQueue,
    clCreateProgramWithSource, clBuildProgram,  clGetProgramBuildInfo, clReleaseProgram,
    clCreateKernel,       clReleaseKernel,      clSetKernelArg,       clCreateBuffer,
    clRetainMemObject,    clReleaseMemObject,   clEnqueueNDRangeKernel, clEnqueueWriteBuffer,
    clEnqueueReadBuffer,  clFinish,
};

std::atomic<const KXOpenCLCalls*> sCalls{&kDefaultCalls};

}  // namespace

const KXOpenCLCalls& kxOpenCL()
{
  return *sCalls.load(std::memory_order_acquire);
}

const KXOpenCLCalls& kxOpenCLDefaultCalls()
{
  return kDefaultCalls;
}

void kxSetOpenCLCalls(const KXOpenCLCalls* calls)
{
  // Release pairs with the acquire in kxOpenCL(): a thread that sees the new pointer also sees the
  // table's contents.
  sCalls.store(calls ? calls : &kDefaultCalls, std::memory_order_release);
}
