// The read-back of every GPU route: the device's PixelF rows into the host's output world.
#pragma once

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// Read-back rows of width PixelF (no gap between rows) into the output world, converted to its
// depth by the CPU composite's own stores (8 and 16 bits truncated, 0 for not-a-number; float
// copied), so that a frame quantises alike whichever route renders it. A depth other than 16 or
// 32 bits is 8 bits. 516 without a world or pixels; 512 when the world is smaller than
// width x height or its rows shorter than a row of its depth.
PF_Err kxReadBackPixelFToWorld(const PixelF* rows, PF_LayerDef* output, int width, int height, KXGlassDepth depth);
