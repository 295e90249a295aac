// The GPU render of one frame from the CPU worlds of the smart render: the backdrop (clear),
// its frosted copy and the matte go up, the glass kernels run, the result comes back into the
// output world in its depth. The macOS form renders with Metal (Mac/KXPrismVeil_Metal.cpp); the
// Windows form has no Metal device, so every attempt there fails and the caller renders on the CPU.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// Renders the frame into `output`. frosted and matte may be null; depth is that of the clear,
// frosted and output worlds, matteDepth that of the matte. 0 means the output is complete; any
// other code is a failed attempt that leaves the output to the caller.
PF_Err KXMetalRenderCPUWorld(const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte,
                             PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                             KXGlassDepth matteDepth);

// A radius in layer pixels scaled to output pixels by the larger of the output-to-layer width and
// height ratios (sizes raised to at least 1; a ratio that is not finite or not above 1e-9 counts
// as 1). A radius not above 0 gives 0.
double kxScaleRadiusToOutputPx(const KXGlassRenderFrame& frame, double radius);
