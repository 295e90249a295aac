// The CUDA device the host offers: the device data made at GPU device setup (Windows form).
#pragma once

#include <cstdint>

#include "host_smart.h"
#include "hostsdk.h"

// Borrows the host's device ordinal and stream: freeing the record releases nothing on the device.
struct KXCudaGpuData {
  int32_t device = 0;
  int32_t reserved = 0;
  void* stream = nullptr;
};

PF_Err KXCudaDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err KXCudaDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra);

// The device data of the smart render's device when no setup data is at hand: 516 without a CUDA
// input record, 13 without the suite, the host's error as is, 512 for a device that cannot serve.
PF_Err kxCudaQueryAEDevice(PF_InData* in_data, const PF_SmartRenderExtra* extra, KXCudaGpuData* out);
