#include "KXPrismVeil_MetalDevice.h"

// Until the Metal back end stands, a Metal device is accepted without device data, so the host
// sees no GPU support for it.

PF_Err KXMetalDeviceSetup(PF_InData*, PF_OutData*, PF_GPUDeviceSetupExtra* extra)
{
  if (extra && extra->output) extra->output->gpu_data = nullptr;
  return PF_Err_NONE;
}

PF_Err KXMetalDeviceSetdown(PF_InData*, PF_OutData*, PF_GPUDeviceSetdownExtra*)
{
  return PF_Err_NONE;
}
