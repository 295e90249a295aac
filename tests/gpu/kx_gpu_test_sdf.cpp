/*
 * Builds a signed distance field with edge normals from a coverage grid, as a fixed chain of
 * kernel launches. Seed grids are flooded for the inside and the outside, joined into one
 * distance, optionally refined against polygon segments, then blurred and turned into normals. The
 * helpers seem to work in place: they bounce between two buffers and bring the result back to the
 * first, so the next launch can name that one.
 */
#include "kx_gpu_test_sdf.h"

#include <algorithm>

#include "KXPrismVeil_MatteSDFGpu.h"

namespace {

std::vector<uint32_t> sDim(int w, int h) { return {kxWord(w), kxWord(h)}; }

// n passes of the 3 x 3 blur on a, b as scratch; the result always ends in a.
void sBlurPasses(KXKernelBackend& be, int a, int b, int w, int h, int passes)
{
  if (passes < 1) return;
  int src = a;
  int dst = b;
  for (int i = 0; i < passes; ++i) {
    be.run("kx_sdf_blur_3x3", {src, dst}, sDim(w, h), w, h);
    std::swap(src, dst);
  }
  // After an even number of passes the result is already in a; after a single pass it is in b and
  // is copied.
  if (src == b) be.run("kx_sdf_copy_float", {b, a}, sDim(w, h), w, h);
}

// Jump flooding from seeds in a (b as the other half); the result ends in a. Returns the steps.
int sJumpFlood(KXKernelBackend& be, int a, int b, int w, int h)
{
  int steps = 0;
  int src = a;
  int dst = b;
  // For 48 x 32 the steps are 32, 16, 8, 4, 2 and 1: six launches, so no copy is needed.
  for (int s = kxJfaFirstStep(w, h); s >= 1; s /= 2) {
    be.run("kx_sdf_jfa_step", {src, dst}, {kxWord(w), kxWord(h), kxWord(s)}, w, h);
    std::swap(src, dst);
    ++steps;
  }
  // the seed grid copied as a float grid of 2 x width by height
  if (src == b) be.run("kx_sdf_copy_float", {b, a}, sDim(2 * w, h), 2 * w, h);
  return steps;
}

}  // namespace

// The largest power of two below the longer side, but at least 1: 64 gives 32, 65 gives 64, 1
// gives 1.
int kxJfaFirstStep(int width, int height)
{
  const int m = std::max(width, height);
  int s = 1;
  while (2 * s < m) s *= 2;
  return s;
}

KXKernelField kxBuildFieldWithKernels(KXKernelBackend& be, const std::vector<float>& coverage, int w, int h,
                                      const KXKernelFieldOptions& options)
{
  const size_t cells = static_cast<size_t>(w) * h;
  const size_t f = cells * sizeof(float);
  const int dCoverage = be.create(f);
  const int dNormalCoverage = be.create(f);
  const int dNormalCoverageScratch = be.create(f);
  const int dInsideMask = be.create(cells);
  // Eight bytes per cell, which is why a seed grid can be copied as two floats per cell.
  const int dInsideA = be.create(cells * 8);
  const int dInsideB = be.create(cells * 8);
  const int dOutsideA = be.create(cells * 8);
  const int dOutsideB = be.create(cells * 8);
  const int dDistance = be.create(f);
  const int dDistanceScratch = be.create(f);
  const int dNormalSource = be.create(f);
  const int dNormalX = be.create(f);
  const int dNormalY = be.create(f);
  const int dEdgeX = be.create(f);
  const int dEdgeY = be.create(f);
  const int dNormalScratch = be.create(f);
  const int dPacked = be.create(cells * sizeof(PixelF));
  be.write(dCoverage, coverage.data(), f);

  KXKernelField out;
  out.width = w;
  out.height = h;
  // The blur works on a copy, because the flood's start and the signed assembly still need the
  // coverage as it came.
  be.run("kx_sdf_copy_float", {dCoverage, dNormalCoverage}, sDim(w, h), w, h);
  sBlurPasses(be, dNormalCoverage, dNormalCoverageScratch, w, h, 6);
  be.run("kx_sdf_jfa_init", {dCoverage, dInsideMask, dInsideA, dOutsideA}, sDim(w, h), w, h);
  out.jfaSteps = sJumpFlood(be, dInsideA, dInsideB, w, h);
  sJumpFlood(be, dOutsideA, dOutsideB, w, h);
  be.run("kx_sdf_assemble_signed", {dInsideA, dOutsideA, dInsideMask, dCoverage, dDistance}, sDim(w, h), w, h);
  const bool refined = options.segments && !options.segments->empty();
  if (refined) {
    // A segment takes five floats, so 20 values give a count of 4.
    const int segCount = static_cast<int>(options.segments->size() / 5);
    const int dSegments = be.create(options.segments->size() * sizeof(float));
    be.write(dSegments, options.segments->data(), options.segments->size() * sizeof(float));
    be.run("kx_sdf_polygon_refine", {dSegments, dDistance},
           {kxWord(segCount), kxWord(options.edgeBandPx), kxWord(options.exactBandGate ? 1 : 0), kxWord(w), kxWord(h),
            kxWord(0), kxWord(0)},
           w, h);
  }
  sBlurPasses(be, dDistance, dDistanceScratch, w, h, kxGpuSdfDistanceBlurPasses(refined));
  // The normals come from a copy blurred once more; dDistance itself keeps the sharper values that
  // are read back.
  be.run("kx_sdf_copy_float", {dDistance, dNormalSource}, sDim(w, h), w, h);
  sBlurPasses(be, dNormalSource, dDistanceScratch, w, h, 1);
  be.run("kx_sdf_compute_normals", {dNormalSource, dNormalCoverage, dDistance, dNormalX, dNormalY},
         {kxWord(w), kxWord(h), kxWord(options.blendCoverageNormals ? 1 : 0)}, w, h);
  // Saved before the blur, as the edge lock blend takes both the unblurred and the blurred
  // normals.
  be.run("kx_sdf_copy_float", {dNormalX, dEdgeX}, sDim(w, h), w, h);
  be.run("kx_sdf_copy_float", {dNormalY, dEdgeY}, sDim(w, h), w, h);
  // A request for 0 passes still runs 2, and one for 9 runs 6.
  const int passes = std::clamp(options.normalBlurPasses, 2, 6);
  sBlurPasses(be, dNormalX, dNormalScratch, w, h, passes);
  sBlurPasses(be, dNormalY, dNormalScratch, w, h, passes);
  be.run("kx_sdf_normal_edge_lock_blend", {dEdgeX, dEdgeY, dDistance, dNormalX, dNormalY}, sDim(w, h), w, h);
  be.run("kx_sdf_pack_to_pixelf", {dDistance, dNormalX, dNormalY, dPacked}, sDim(w, h), w, h);

  out.distancePx.resize(cells);
  out.normalX.resize(cells);
  out.normalY.resize(cells);
  out.packed.resize(cells);
  be.read(dDistance, out.distancePx.data(), f);
  be.read(dNormalX, out.normalX.data(), f);
  be.read(dNormalY, out.normalY.data(), f);
  be.read(dPacked, out.packed.data(), cells * sizeof(PixelF));
  return out;
}
