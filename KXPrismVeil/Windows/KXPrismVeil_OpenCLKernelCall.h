// Setting a kernel's arguments in order and enqueueing it over a two-dimensional grid, with the
// OpenCL status rule applied: what the OpenCL render and distance field share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuStatus.h"
#include "KXPrismVeil_OpenCLCalls.h"

// Sets arguments 0, 1, ... in call order; after a failure the rest are skipped, the failure is
// recorded in the OpenCL diagnostic ("set argument <i> of <kernel>: OpenCL error <status>") and
// result() gives its host error code.
class KXOpenCLArgs {
 public:
  KXOpenCLArgs(cl_kernel kernel, const char* name) : mKernel(kernel), mName(name) {}
  KXOpenCLArgs& mem(cl_mem m) { return set(sizeof(cl_mem), &m); }
  KXOpenCLArgs& i32(int32_t v)
  {
    const cl_int value = v;
    return set(sizeof(value), &value);
  }
  KXOpenCLArgs& f32(float v)
  {
    const cl_float value = v;
    return set(sizeof(value), &value);
  }
  PF_Err result() const { return kxOpenCLStatusToPFErr(mStatus); }

 private:
  KXOpenCLArgs& set(size_t size, const void* value)
  {
    if (mStatus == CL_SUCCESS) {
      mStatus = kxOpenCL().setKernelArg(mKernel, mIndex, size, value);
      if (mStatus != CL_SUCCESS) {
        gKXLastOpenCLCompileError.setf("set argument %u of %s: OpenCL error %lld", static_cast<unsigned>(mIndex),
                                       mName ? mName : "(unknown)", static_cast<long long>(mStatus));
      }
    }
    ++mIndex;
    return *this;
  }
  cl_kernel mKernel;
  const char* mName;
  cl_uint mIndex = 0;
  cl_int mStatus = CL_SUCCESS;
};

// Enqueues width x height work items with the local size left to the runtime. A failure leaves
// "<stage>: OpenCL error <status>" in the OpenCL diagnostic.
PF_Err kxOpenCLEnqueue2D(cl_command_queue queue, cl_kernel kernel, int width, int height, const char* stage);

// "enqueue <kernel>", the stage text of a kernel's enqueue.
struct KXOpenCLEnqueueStage {
  explicit KXOpenCLEnqueueStage(const char* kernel)
  {
    std::snprintf(text, sizeof(text), "enqueue %s", kernel ? kernel : "(unknown)");
  }
  char text[96];
};
