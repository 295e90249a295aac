#include "KXPrismVeil_GPU.h"

// Until the GPU back ends land, no device data is made and the host's offer is left unanswered.

PF_Err KXGpuDeviceSetup(PF_InData*, PF_OutData*, void*)
{
  return PF_Err_NONE;
}

PF_Err KXGpuDeviceSetdown(PF_InData*, PF_OutData*, void*)
{
  return PF_Err_NONE;
}
