// GPU device setup and setdown: the platform's GPU back end prepares and releases its data for
// a device the host offers.
#pragma once

#include "hostsdk.h"

PF_Err KXGpuDeviceSetup(PF_InData* in_data, PF_OutData* out_data, void* extra);
PF_Err KXGpuDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, void* extra);
