// The Metal branch of GPU device setup and setdown (macOS form).
#pragma once

#include "hostsdk.h"

PF_Err KXMetalDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err KXMetalDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra);
