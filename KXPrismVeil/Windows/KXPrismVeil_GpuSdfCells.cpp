/*
 * Holds the tables by which the device distance fields size and name their per-cell buffers, picks
 * the first jump-flooding step and copies a build's grid into the field's state.
 */
#include "KXPrismVeil_GpuSdfCells.h"

#include <algorithm>

const size_t kKXGpuSdfCellBytes[kKXGpuSdfCellCount] = {4, 4, 4, 4, 1, 8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4};

const char* const kKXGpuSdfCellNames[kKXGpuSdfCellCount] = {
    "dCoverage",     "dCoverageScratch", "dNormalCoverage", "dNormalCoverageScratch", "dInsideMask", "dInsideSeedsA",
    "dInsideSeedsB", "dOutsideSeedsA",   "dOutsideSeedsB",  "dDistancePx",            "dDistanceScratch",
    "dNormalSource", "dNormalX",         "dNormalY",        "dEdgeNormalX",           "dEdgeNormalY", "dNormalScratch"};

int kxGpuSdfJfaStartStep(int width, int height)
{
  const int larger = std::max(width, height);
  // For 1920 x 1080 the step doubles up to 1024 and stops, as 2048 is not below 1920; a larger
  // side of exactly 1024 gives 512.
  int step = 1;
  while (2 * step < larger) step *= 2;
  return step;
}

void kxGpuSdfTakeGrid(KXGpuSdfGrid* grid, const KXMatteSDFGpuBuildInput& input)
{
  grid->width = input.width;
  grid->height = input.height;
  grid->originX = input.originX;
  grid->originY = input.originY;
  grid->fullWidth = input.fullWidth;
  grid->fullHeight = input.fullHeight;
}
