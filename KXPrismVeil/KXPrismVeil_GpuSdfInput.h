// The input of a GPU distance-field build, prepared on the CPU: the matte's coverage over a grid
// cropped to the silhouette plus a margin, and for a Self Layer silhouette its outlines as a list
// of segments. This form does not prepare coverage grids yet: both preparations report nothing
// prepared (false, scratch emptied), and the caller builds the distance field another way.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_SelfMatte.h"
#include "host_types.h"

// Five floats per segment: x0, y0, x1, y1 in output pixels (y down), then the outline's winding.
enum { kKXGpuSdfSegmentFloats = 5 };

struct KXMatteSDFGpuBuildInput {
  const float* coverage;     // width x height values in 0..1, top row first; null: the GPU derives it
  int width;                 // grid size in cells
  int height;
  int originX;               // output pixel of cell (0, 0), relative to the output's corner
  int originY;
  int fullWidth;             // output size that texture coordinates refer to
  int fullHeight;
  float edgeBandPx;          // reach of the polygon refinement
  int exactBandGate;         // 0 or 1
  int polygonRefine;         // 0 or 1: refine distances from the segments
  int normalBlurPasses;
  int blendCoverageNormals;  // always 1 - polygonRefine
  const float* segments;     // segmentCount records of kKXGpuSdfSegmentFloats floats, or null
  int segmentCount;
};

// Owns the memory the input points into; one per render.
struct KXGpuSdfBuildScratch {
  KXGpuSdfBuildScratch();
  // Empties both vectors and zeroes the input.
  void clear();

  std::vector<float> coverage;
  std::vector<float> segments;
  KXMatteSDFGpuBuildInput input;
};

// Appends one segment per point of every outline with at least two points (the edge from the
// previous point, starting with the closing edge from the last point to the first). False, with
// nothing appended, when the outlines hold more points than the record count can address.
bool kxAppendGpuSdfSegments(const std::vector<KXSelfPathShape>& outlines, std::vector<float>& segments);

// The matte's coverage over the silhouette's padded window, and the outlines (may be null) as
// segments. skipCoverage leaves the coverage to the GPU.
bool kxPrepareGpuSdfBuildInput(KXGpuSdfBuildScratch& scratch, const PF_LayerDef* matte,
                               const std::vector<KXSelfPathShape>* outlines, const KXGlassRenderFrame& frame,
                               KXGlassDepth matteDepth, int fullWidth, int fullHeight, int marginPx,
                               int normalBlurPasses, double scale, bool skipCoverage);

// The outlines as segments over a grid around their bounds, without coverage.
bool kxPrepareGpuSdfSegmentInput(KXGpuSdfBuildScratch& scratch, const std::vector<KXSelfPathShape>& outlines,
                                 const KXGlassRenderFrame& frame, int fullWidth, int fullHeight,
                                 int normalBlurPasses, double scale, bool polygonRefine);
