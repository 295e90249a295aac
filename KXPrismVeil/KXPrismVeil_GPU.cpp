#include "KXPrismVeil_GPU.h"

#include "KXPrismVeil_OpenCL.h"

#if defined(KX_PLATFORM_MACOS)
#include "Mac/KXPrismVeil_Metal.h"
#include "Mac/KXPrismVeil_MetalDevice.h"
#endif
#if defined(KX_PLATFORM_WINDOWS)
#include "Windows/KXPrismVeil_CudaDevice.h"
#endif

PF_Err KXGpuDeviceSetup(PF_InData* in_data, PF_OutData* out_data, void* extraP)
{
  PF_GPUDeviceSetupExtra* extra = static_cast<PF_GPUDeviceSetupExtra*>(extraP);
  if (!in_data || !out_data || !extra || !extra->input || !extra->output) return PF_Err_BAD_CALLBACK_PARAM;

  // Cleared first, so the flag speaks of this device only, whatever an earlier setup reported.
  extra->output->gpu_data = nullptr;
  out_data->out_flags2 &= ~PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;

  PF_Err err = PF_Err_NONE;
  switch (extra->input->what_gpu) {
    case PF_GPU_Framework_OPENCL:
      err = KXOpenCLDeviceSetup(in_data, out_data, extra);
      break;
#if defined(KX_PLATFORM_MACOS)
    case PF_GPU_Framework_METAL:
      err = KXMetalDeviceSetup(in_data, out_data, extra);
      break;
#endif
#if defined(KX_PLATFORM_WINDOWS)
    case PF_GPU_Framework_CUDA:
      err = KXCudaDeviceSetup(in_data, out_data, extra);
      break;
#endif
    default:
      break;  // a framework this form does not render with: accepted, no device data
  }
  if (err != PF_Err_NONE || !extra->output->gpu_data) return err;
  out_data->out_flags2 |= PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
  return PF_Err_NONE;
}

PF_Err KXGpuDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, void* extraP)
{
  PF_GPUDeviceSetdownExtra* extra = static_cast<PF_GPUDeviceSetdownExtra*>(extraP);
  if (!extra || !extra->input) return PF_Err_BAD_CALLBACK_PARAM;
  if (!extra->input->gpu_data) return PF_Err_NONE;
  switch (extra->input->what_gpu) {
    case PF_GPU_Framework_OPENCL:
      return KXOpenCLDeviceSetdown(in_data, out_data, extra);
#if defined(KX_PLATFORM_MACOS)
    case PF_GPU_Framework_METAL:
      return KXMetalDeviceSetdown(in_data, out_data, extra);
#endif
#if defined(KX_PLATFORM_WINDOWS)
    case PF_GPU_Framework_CUDA:
      return KXCudaDeviceSetdown(in_data, out_data, extra);
#endif
    default:
      return PF_Err_NONE;
  }
}

void kxGpuGlobalSetdown()
{
#if defined(KX_PLATFORM_MACOS)
  kxMetalReleaseManualData();
#endif
}
