// The fill of the GPU kernels' parameter block from the render frame: the only writer of the block
// apart from the few row lengths and frost fields each renderer sets after it.
#pragma once

#include <cstdint>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// Zeroes the whole block and fills it from `frame`. The three worlds are the CPU buffers a renderer
// uploads (each may be null); only their width, height and origin are read. rowPixels is the output
// buffer's row length in pixels. Cannot fail: non-finite mapping values become 0 and stable sizes
// that fail a check stay 0.
void kxFillKernelParams(const KXGlassRenderFrame& frame, const PF_LayerDef* clearWorld,
                        const PF_LayerDef* blurredWorld, const PF_LayerDef* matteWorld, uint32_t rowPixels,
                        KXMetalParams* params);
