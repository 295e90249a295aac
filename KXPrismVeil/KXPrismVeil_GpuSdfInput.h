// The input of a GPU distance-field build, prepared on the CPU: the matte's coverage over a grid
// cropped to the silhouette plus a margin, read exactly as the CPU distance field reads it, and
// for a Self Layer silhouette its outlines as a list of 20-byte segment records. A preparation
// that fails leaves the scratch empty and answers false; the caller then takes another route.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_SelfMatte.h"
#include "host_types.h"

// Five floats per segment: x0, y0, x1, y1 in output pixels (y down), then the outline's winding.
enum { kKXGpuSdfSegmentFloats = 5 };

// One segment record as the host uploads it and the kernels read it. The kernels use only the
// winding's sign (negative counts as -1, anything else as +1).
struct KXGpuSdfSegment {
  float x0;
  float y0;
  float x1;
  float y1;
  float winding;
};
static_assert(sizeof(KXGpuSdfSegment) == 20, "a segment record is 20 bytes");
static_assert(sizeof(KXGpuSdfSegment) == kKXGpuSdfSegmentFloats * sizeof(float), "five floats per segment");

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
  ~KXGpuSdfBuildScratch();
  KXGpuSdfBuildScratch(const KXGpuSdfBuildScratch&) = delete;
  KXGpuSdfBuildScratch& operator=(const KXGpuSdfBuildScratch&) = delete;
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

// The matte's coverage over the silhouette's padded window (a threaded two-pass scan on leased
// workers), and the outlines (may be null) as segments with the refinement policy's band and
// gate. False, with the scratch emptied, without a matte, without coverage above 0.001 in the window, for a
// grid narrower or lower than 2 cells or beyond 2^31 - 1 cells, too many outline points, or an
// exception on the way.
bool kxPrepareGpuSdfBuildInput(KXGpuSdfBuildScratch& scratch, const PF_LayerDef* matte,
                               const std::vector<KXSelfPathShape>* outlines, const KXGlassRenderFrame& frame,
                               KXGlassDepth matteDepth, int fullWidth, int fullHeight, int marginPx,
                               int normalBlurPasses, double scale);

// The outlines as segments over a grid around their bounds grown by max(ceil(band) + 8, 12)
// pixels, cut to the window the CPU field reads beyond the output (kxSdfWindowPadPx(marginPx)),
// or over the whole output when the grid so cut would be far larger than the output or holds
// nothing; no coverage. False, with the scratch emptied, for an output below 2 x 2, no usable
// points or too many of them.
bool kxPrepareGpuSdfSegmentInput(KXGpuSdfBuildScratch& scratch, const std::vector<KXSelfPathShape>& outlines,
                                 const KXGlassRenderFrame& frame, int fullWidth, int fullHeight, int marginPx,
                                 int normalBlurPasses, double scale, bool polygonRefine);
