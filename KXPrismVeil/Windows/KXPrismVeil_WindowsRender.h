// The Windows form of the render: the shared stages run under a lease of the host's GPU device,
// the GPU render goes to the route the device binding selects, and a GPU render that fails (other
// than a user cancel) asks for the whole frame again on the CPU.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"
#include "hostsdk.h"

// The render of one frame; *cpuRetry is set when the caller must render it again on the CPU from
// the frame as it was before this call.
PF_Err kxRenderGlassCommon(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame& frame, PF_LayerDef* output,
                           KXGlassDepth depth, KXGlassDepth matteDepth, unsigned char gpuAllowed,
                           PF_SmartRenderExtra* extra, bool* cpuRetry);

// What the render commands of the Windows form call: the render above, and when it asks for it, the
// same frame again from a saved copy with the GPU switched off.
PF_Err kxRenderGlassWithCpuRetry(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame& frame,
                                 PF_LayerDef* output, KXGlassDepth depth, KXGlassDepth matteDepth,
                                 unsigned char gpuAllowed, PF_SmartRenderExtra* extra);
