#include "KXPrismVeil_Render.h"

// Until the render pipeline lands, the render commands do no work and touch nothing.

PF_Err KXPreRender(PF_InData*, PF_OutData*, void*)
{
  return PF_Err_NONE;
}

PF_Err KXSmartRender(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  return PF_Err_NONE;
}

PF_Err KXSmartRenderGpu(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  return PF_Err_NONE;
}

PF_Err KXRender(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  return PF_Err_NONE;
}
