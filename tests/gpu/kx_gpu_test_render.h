// A frame rendered through the kernel library the way the renderers chain the kernels: pack the
// backdrop (and a matte world) to PixelF, frost on the device when there is no frosted world,
// then the glass kernel or the post-blur chain; the output read back as PixelF.
#pragma once

#include <vector>

#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_RenderFrame.h"
#include "kx_gpu_test_backend.h"

// A packed distance field the kernels built, with its grid in output pixels: bound as the matte in
// place of the frame's own fields, the way the CUDA route binds its device field.
struct KXKernelFieldBinding {
  const std::vector<PixelF>* packed = nullptr;
  int width = 0;
  int height = 0;
  int originX = 0;
  int originY = 0;
};

// The frame's attachments are read as a renderer reads them: backdropWorld (or inputWorld),
// frostedWorld, matteWorld and a ready CPU field in matteSdf (bound as the packed matte), unless a
// field of the kernels is given.
std::vector<PixelF> kxRenderFrameWithKernels(KXKernelBackend& backend, const KXGlassRenderFrame& frame, int depth,
                                             const KXKernelFieldBinding* field = nullptr);

