/*
 * Turns the host's description of a CUDA device into a small record of ordinal and stream. Setup
 * allocates that record and setdown deletes it, while the query fills a record the caller owns.
 * Both accept only a compatible CUDA device with a context and a stream. They differ on an unfit
 * one: setup succeeds with null data, but the query returns an error and leaves a text in
 * gKXLastCudaError.
 */
#include "KXPrismVeil_CudaDevice.h"

#include <cstring>

#include "KXPrismVeil_GpuDiagnostic.h"

PF_Err KXCudaDeviceSetup(PF_InData* in_data, PF_OutData*, PF_GPUDeviceSetupExtra* extra)
{
  if (!in_data || !extra || !extra->input || !extra->output) return PF_Err_BAD_CALLBACK_PARAM;
  // Cleared first, so each early return below leaves null data behind.
  extra->output->gpu_data = nullptr;
  if (extra->input->what_gpu != PF_GPU_Framework_CUDA) return PF_Err_NONE;

  // A missing suite leaves the holder as 13, which the command boundary returns.
  KXSuiteScope<PF_GPUDeviceSuite1> devices(in_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
  if (!devices->GetDeviceInfo) return PF_Err_BAD_CALLBACK_PARAM;
  PF_GPUDeviceInfo info;
  std::memset(&info, 0, sizeof(info));
  const PF_Err err = devices->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info);
  if (err != PF_Err_NONE) return err;

  // devicePV is left out of this test because it carries the ordinal: device 0 arrives as a null
  // pointer.
  if (!info.compatibleB || info.device_framework != PF_GPU_Framework_CUDA || !info.contextPV || !info.command_queuePV) {
    return PF_Err_NONE;
  }
  KXCudaGpuData* data = new KXCudaGpuData;
  // The host's CUDA device slot carries the ordinal, not a pointer.
  data->device = static_cast<int32_t>(reinterpret_cast<intptr_t>(info.devicePV));
  data->stream = info.command_queuePV;
  extra->output->gpu_data = data;
  gKXLastCudaError.clear();
  return PF_Err_NONE;
}

PF_Err KXCudaDeviceSetdown(PF_InData*, PF_OutData*, PF_GPUDeviceSetdownExtra* extra)
{
  if (!extra || !extra->input) return PF_Err_BAD_CALLBACK_PARAM;
  // Deleting null does nothing, so a device without a record passes too.
  delete static_cast<KXCudaGpuData*>(extra->input->gpu_data);
  return PF_Err_NONE;
}

namespace {

// The render's log line shows the CUDA text beside the error: a query that fails says why.
PF_Err sQueryFailed(A_u_long deviceIndex, PF_Err err)
{
  gKXLastCudaError.setf("CUDA device %lu: device information failed (error %ld)",
                        static_cast<unsigned long>(deviceIndex), static_cast<long>(err));
  return err;
}

}  // namespace

// Writes *out only after the last check has passed, so a failure leaves the caller's record as it
// was.
PF_Err kxCudaQueryAEDevice(PF_InData* in_data, const PF_SmartRenderExtra* extra, KXCudaGpuData* out)
{
  if (!extra || !extra->input || extra->input->what_gpu != PF_GPU_Framework_CUDA || !out) return PF_Err_BAD_CALLBACK_PARAM;
  const A_u_long index = extra->input->device_index;
  // A PF_Err thrown inside becomes a return value with a diagnostic text here, whereas setup lets
  // it pass to its caller.
  try {
    KXSuiteScope<PF_GPUDeviceSuite1> devices(in_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
    if (!devices->GetDeviceInfo) return sQueryFailed(index, PF_Err_INTERNAL_STRUCT_DAMAGED);
    PF_GPUDeviceInfo info;
    std::memset(&info, 0, sizeof(info));
    const PF_Err err = devices->GetDeviceInfo(in_data->effect_ref, index, &info);
    if (err != PF_Err_NONE) return sQueryFailed(index, err);
    if (!info.compatibleB || info.device_framework != PF_GPU_Framework_CUDA || !info.contextPV ||
        !info.command_queuePV) {
      gKXLastCudaError.setf("CUDA device %lu is not usable: not compatible, not CUDA, or without its context or "
                            "stream",
                            static_cast<unsigned long>(index));
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    *out = KXCudaGpuData();
    out->device = static_cast<int32_t>(reinterpret_cast<intptr_t>(info.devicePV));
    out->stream = info.command_queuePV;
    return PF_Err_NONE;
  } catch (PF_Err thrown) {
    return sQueryFailed(index, thrown);
  }
}
