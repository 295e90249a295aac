/*
 * Turns raw OpenCL and CUDA status numbers into host error codes through one stateless function
 * per platform. Memory shortages stay distinct from other failures, and a number that no rule
 * names still comes back as an error, so an unknown status never passes for success.
 */
#include "KXPrismVeil_GpuStatus.h"

namespace {

// The few statuses the rules single out, by the platforms' own numbers.
constexpr int32_t kOpenCLOutOfResources = -5;
constexpr int32_t kOpenCLOutOfHostMemory = -6;
constexpr int32_t kOpenCLInvalidValue = -30;
constexpr int32_t kOpenCLInvalidOperation = -59;
constexpr int32_t kCudaErrorMemoryAllocation = 2;

}  // namespace

PF_Err kxOpenCLStatusToPFErr(int32_t status)
{
  switch (status) {
    case 0:
      return PF_Err_NONE;
    case kOpenCLOutOfResources:
    case kOpenCLOutOfHostMemory:
      return PF_Err_OUT_OF_MEMORY;
    case kOpenCLInvalidValue:
    case kOpenCLInvalidOperation:
      return PF_Err_BAD_CALLBACK_PARAM;
    default:
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

PF_Err kxCudaStatusToPFErr(int32_t status)
{
  if (status == 0) return PF_Err_NONE;
  return status == kCudaErrorMemoryAllocation ? PF_Err_OUT_OF_MEMORY : PF_Err_INTERNAL_STRUCT_DAMAGED;
}
