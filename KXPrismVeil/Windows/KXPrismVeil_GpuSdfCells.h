// What the Windows form's two device distance fields, OpenCL and CUDA, share: the per-cell buffers
// in the order the passes name them, with their bytes per cell and their names, the size of one
// segment record and the step jump flooding starts from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KXPrismVeil_GpuSdfInput.h"

// The per-cell buffers by their place in a field's cells; the packed field is kept apart.
enum KXGpuSdfCell {
  kKXSdfCoverage,
  kKXSdfCoverageScratch,
  kKXSdfNormalCoverage,
  kKXSdfNormalCoverageScratch,
  kKXSdfInsideMask,
  kKXSdfInsideSeedsA,
  kKXSdfInsideSeedsB,
  kKXSdfOutsideSeedsA,
  kKXSdfOutsideSeedsB,
  kKXSdfDistancePx,
  kKXSdfDistanceScratch,
  kKXSdfNormalSource,
  kKXSdfNormalX,
  kKXSdfNormalY,
  kKXSdfEdgeNormalX,
  kKXSdfEdgeNormalY,
  kKXSdfNormalScratch,
  kKXGpuSdfCellCount
};

// Bytes per cell: floats, a byte for the inside mask, two integers for each seed.
extern const size_t kKXGpuSdfCellBytes[kKXGpuSdfCellCount];
// "dCoverage" ... "dNormalScratch", as the clean-up stage texts name them.
extern const char* const kKXGpuSdfCellNames[kKXGpuSdfCellCount];

const size_t kKXGpuSdfSegmentBytes = kKXGpuSdfSegmentFloats * sizeof(float);

// The jump-flooding start step for a grid: the largest power of two below its larger side (1 for
// a side of 2 or less).
int kxGpuSdfJfaStartStep(int width, int height);

// The grid state both fields keep: what their buffers hold room for, the grid of the last build in
// output pixels and whether that build finished.
struct KXGpuSdfGrid {
  int pixelCapacity = 0;
  int segmentCapacity = 0;
  int width = 0;
  int height = 0;
  int originX = 0;
  int originY = 0;
  int fullWidth = 0;
  int fullHeight = 0;
  uint8_t ready = 0;
};

// Takes the input's grid: its size, origin and the output size it lies in.
void kxGpuSdfTakeGrid(KXGpuSdfGrid* grid, const KXMatteSDFGpuBuildInput& input);
