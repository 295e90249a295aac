/*
 * Builds a record of device, queue and compute pipelines for a host Metal device at setup, hands
 * it to the host through gpu_data, and takes it back at setdown to release it. Setup compiles the
 * embedded kernel text, makes the pipelines from that library and then drops the library. The
 * record holds its own reference to the device and the queue, so setdown releases what setup
 * retained.
 */
#include "KXPrismVeil_MetalDevice.h"

#include <new>

#include "KXPrismVeil_Metal.h"
#include "host_suite_scope.h"

// The device data of a Metal device the host announces: prepared and released with the host's
// device, used by no render (the effect never reports GPU rendering as possible).

PF_Err KXMetalDeviceSetup(PF_InData* in_data, PF_OutData* /*out_data*/, PF_GPUDeviceSetupExtra* extra)
{
  if (!in_data || !extra || !extra->input || !extra->output) return PF_Err_BAD_CALLBACK_PARAM;
  if (extra->input->what_gpu != PF_GPU_Framework_METAL) {
    extra->output->gpu_data = nullptr;
    return PF_Err_NONE;
  }
  PF_GPUDeviceInfo info = {};
  try {
    KXSuiteScope<PF_GPUDeviceSuite1> devices(in_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
    if (!devices->GetDeviceInfo) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err = devices->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info);
    if (err != PF_Err_NONE) return err;
  } catch (PF_Err err) {
    return err;
  }
  // An unfit device is not an error: setup succeeds with null data, which setdown accepts.
  if (!info.compatibleB || !info.devicePV || info.device_framework != PF_GPU_Framework_METAL) {
    extra->output->gpu_data = nullptr;
    return PF_Err_NONE;
  }
  KXMtlDevice* device = static_cast<KXMtlDevice*>(info.devicePV);
  // Stays null when the host supplies a queue, which keeps a borrowed queue apart from one created
  // here on the way out.
  KXMtlCommandQueue* madeQueue = nullptr;
  KXMtlCommandQueue* queue = static_cast<KXMtlCommandQueue*>(info.command_queuePV);
  if (!queue) {
    madeQueue = kxMtlDeviceNewCommandQueue(device);
    queue = madeQueue;
  }
  if (!queue) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  KXMtlLibrary* library = kxCreateMetalLibrary(device, nullptr);
  if (!library) {
    kxMtlReleaseAs(madeQueue);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  KXMtlComputePipeline* pipelines[kKXMetalPipelineCount];
  const bool required = kxMetalCreatePipelines(device, library, pipelines);
  kxMtlReleaseAs(library);
  // No allocation is tried when a required pipeline is missing, so null data covers both failures
  // and the flag picks the error code.
  KXMetalGpuData* data = required ? new (std::nothrow) KXMetalGpuData() : nullptr;
  if (!data) {
    kxMetalReleasePipelines(pipelines);
    kxMtlReleaseAs(madeQueue);
    return required ? PF_Err_OUT_OF_MEMORY : PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  data->device = kxMtlRetainAs(device);
  data->queue = kxMtlRetainAs(queue);
  kxMtlReleaseAs(madeQueue);  // a queue made here is held by the record alone
  for (int i = 0; i < kKXMetalPipelineCount; ++i) data->pipelines[i] = pipelines[i];
  extra->output->gpu_data = data;
  return PF_Err_NONE;
}

PF_Err KXMetalDeviceSetdown(PF_InData* /*in_data*/, PF_OutData* /*out_data*/, PF_GPUDeviceSetdownExtra* extra)
{
  if (!extra || !extra->input) return PF_Err_BAD_CALLBACK_PARAM;
  KXMetalGpuData* data = static_cast<KXMetalGpuData*>(extra->input->gpu_data);
  if (!data) return PF_Err_NONE;
  kxMetalReleasePipelines(data->pipelines);
  kxMtlReleaseAs(data->queue);
  kxMtlReleaseAs(data->device);
  delete data;
  return PF_Err_NONE;
}
