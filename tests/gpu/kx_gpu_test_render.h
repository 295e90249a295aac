// A frame rendered through the kernel library the way the renderers chain the kernels: pack the
// backdrop (and a matte world) to PixelF, frost on the device when there is no frosted world,
// then the glass kernel or the post-blur chain; the output read back as PixelF.
#pragma once

#include <vector>

#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_RenderFrame.h"
#include "kx_gpu_test_backend.h"

// The frame's attachments are read as a renderer reads them: backdropWorld (or inputWorld),
// frostedWorld, matteWorld and a ready CPU field in matteSdf (bound as the packed matte).
std::vector<PixelF> kxRenderFrameWithKernels(KXKernelBackend& backend, const KXGlassRenderFrame& frame, int depth);

