// The post blur: a coverage-weighted separable Gaussian of the glass content, so the content
// softens without the backdrop outside the glass bleeding into it.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_RenderFrame.h"

// One pixel of the blur's working grids: colour premultiplied by alpha and by the coverage weight,
// then the weight itself.
struct KXPostBlurAccum {
  double red;
  double green;
  double blue;
  double alpha;
  double weight;
};

// Fills `result` with the blurred glass content of the width x height output: red, green, blue,
// alpha (straight) per pixel, top row first. Leaves it empty when the output is under 2 x 2 or the
// frame's postBlurRadiusPx is 0.001 or less, or the radius comes to less than one tap at render
// scale. `threads` counts the calling thread and its leased workers. Throws std::bad_alloc when the
// working grids cannot be had.
void kxBuildPostBlurredContent(const KXGlassRenderFrame& frame, KXGlassDepth depth, int width, int height,
                               uint32_t threads, std::vector<double>& result);

// Runs body over rows 0 .. rows - 1 in contiguous bands, one per thread (see kxRunRowBands).
void kxRunPostBlurRows(int rows, uint32_t threads, const KXRowBandBody& body);
