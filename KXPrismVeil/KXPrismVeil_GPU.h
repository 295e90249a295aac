// GPU device setup and setdown: the platform's GPU back end prepares and releases its data for
// a device the host offers.
#pragma once

#include "hostsdk.h"

// extra is the host's PF_GPUDeviceSetupExtra. The GPU-render capability flag is set in
// out_flags2 exactly when device data was made.
PF_Err KXGpuDeviceSetup(PF_InData* in_data, PF_OutData* out_data, void* extra);
// extra is the host's PF_GPUDeviceSetdownExtra.
PF_Err KXGpuDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, void* extra);
// Global setdown: gives back the GPU objects the platform's renders keep for the whole process
// (the macOS form's Metal device, queue and pipelines), so none outlives the plug-in's unload; a
// later render makes them again.
void kxGpuGlobalSetdown();
