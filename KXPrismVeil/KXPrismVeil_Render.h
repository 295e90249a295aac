// The render commands: smart pre-render (KXPrismVeil_PreRender.h), smart render, the GPU smart
// render and the classic render. Each answers one host command and returns a host error code.
#pragma once

#include "KXPrismVeil_PreRender.h"
#include "hostsdk.h"

PF_Err KXSmartRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                     void* extra);
PF_Err KXSmartRenderGpu(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_LayerDef* output, void* extra);
PF_Err KXRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                void* extra);
