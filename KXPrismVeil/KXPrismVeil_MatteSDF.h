// The CPU signed distance field of a coverage matte (a Matte Layer, the rasterised Self Layer
// silhouette or a projected matte), built once per render and attached to the frame as matteSdf.
// Every cell of a grid that covers the silhouette plus a margin holds the distance to the edge in
// output pixels (negative inside), an outward edge normal whose length is its confidence, and the
// coverage blurred six times. The edge probe, the silhouette coverage, the kernel parameter fill
// and the GPU renderers read it through the C-style queries at the end of this header.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_SelfMatte.h"
#include "host_types.h"

// Far outside: the distance of a field that is not ready.
constexpr float kKXMatteSDFFarOutside = 1e6f;

struct KXMatteSDF {
  // Squared distance the transform gives where no set cell exists at all.
  static constexpr float kInfDistanceSq = 1e10f;
  // Raw coverage from which a cell counts as inside.
  static constexpr float kInsideCoverage = 0.5f;

  int width = 0;  // grid size in cells
  int height = 0;
  int fullWidth = 0;  // size of the output the grid lies in; texture coordinates refer to it
  int fullHeight = 0;
  int originX = 0;  // output pixel of cell (0, 0); rows run top to bottom like output rows
  int originY = 0;
  std::vector<float> distancePx;  // width x height, row-major, negative inside
  std::vector<float> normalX;     // outward, y up; length <= 1 is the confidence
  std::vector<float> normalY;
  std::vector<float> coverage;  // the matte's coverage blurred six times

  KXMatteSDF() = default;
  KXMatteSDF(const KXMatteSDF&) = default;
  KXMatteSDF(KXMatteSDF&&) = default;
  KXMatteSDF& operator=(const KXMatteSDF&) = default;
  KXMatteSDF& operator=(KXMatteSDF&&) = default;
  // Gives the grids' memory back for the next build (kxRecycleGrid).
  ~KXMatteSDF();

  bool ready() const
  {
    return width >= 2 && height >= 2 && fullWidth >= 1 && fullHeight >= 1 &&
           distancePx.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
  }

  // The field of `matte` (matteWidth x matteHeight, matteDepth) over the part of a
  // fullWidth x fullHeight output where it can have coverage, cropped to the silhouette plus
  // marginPx (at least 2). The matte is read at an output pixel as sampleOutputCoverage says.
  // A matte with no coverage above 0.001 gives the empty field (true). False, with a field that
  // is not ready, for a missing matte or pixels, a matte size of 1 or less, an empty output, or
  // memory that runs out. An output one pixel wide or high (a strip of the layer) has a field
  // over the strip and around it like any other.
  bool build(const PF_LayerDef* matte, int matteWidth, int matteHeight, KXGlassDepth matteDepth, int fullWidth,
             int fullHeight, int outputOriginX, int outputOriginY, uint8_t matteOutputAligned, int matteOriginX,
             int matteOriginY, uint8_t fitMatteToLayer,
             const kx_prerender_bounds::ExternalMattePixelMapping* mapping, int marginPx, int normalBlurPasses);
  // A ready 2 x 2 field at (0, 0) that reads far outside everywhere, normals (1, 0); coverage is
  // left as it was. False, nothing changed, when either size is below 1.
  bool buildEmpty(int fullWidth, int fullHeight);
  // Corrects the distances near the edge from the exact Self Layer outlines (output pixels) within
  // edgeBandPx (at least 1.5); with exactBandGate every cell within the band of an outline is
  // corrected, else only cells already that near the edge. Then recomputes the normals without
  // the coverage blend. Nothing for a field that is not ready or an empty outline list.
  void refineEdgeFromShapes(const std::vector<KXSelfPathShape>& outlines, float edgeBandPx, int normalBlurPasses,
                            bool exactBandGate);

  // Queries at a texture coordinate (u right, v up, both 0..1 over the output). Const, lock-free
  // and allocation-free: the composite's worker threads call them at once.
  float sampleDistancePx(double u, double v) const;
  // Distance, gradient normal and the two confidences of the edge probe; every out-pointer may be
  // null.
  void sampleProbe(double u, double v, float* distance, float* normalX, float* normalY, float* edgeConfidence,
                   float* frontConfidence) const;
  // Distance and the stored normal, not normalised; every out-pointer may be null.
  void samplePackedDistanceNormal(double u, double v, float* distance, float* normalX, float* normalY) const;

  // The matte's coverage (0..1) at output pixel (x, y), relative to the output's corner and
  // possibly outside it: output-aligned mattes are read at their origin, others through a valid
  // mapping, else stretched over the output (fitted) or centred on it at their own pixel size.
  static double sampleOutputCoverage(const PF_LayerDef* matte, int matteWidth, int matteHeight,
                                     KXGlassDepth matteDepth, int fullWidth, int fullHeight, int outputOriginX,
                                     int outputOriginY, uint8_t matteOutputAligned, int matteOriginX,
                                     int matteOriginY, uint8_t fitMatteToLayer,
                                     const kx_prerender_bounds::ExternalMattePixelMapping* mapping, int x, int y);

  // The pieces of a build, each usable on its own. `threads` counts the calling thread; results
  // do not depend on it.
  // Bilinear value at (u, v) of a width x height grid, the point clamped into the grid first;
  // *outside (may be null) receives the distance in cells from the point to the grid. A grid of
  // another size gives `fallback` and outside 0.
  float sampleGrid(const std::vector<float>& grid, double u, double v, float fallback, double* outside) const;
  // The same over the lengths of the four corner vectors of two grids.
  float sampleVectorLength(const std::vector<float>& gx, const std::vector<float>& gy, double u, double v,
                           float fallback, double* outside) const;
  // `passes` passes of the 3 x 3 binomial kernel, borders clamped; nothing for a grid narrower or
  // lower than 2 cells or of another size.
  static void blurScalarGrid(std::vector<float>& grid, int width, int height, int passes, uint32_t threads = 1);
  // The same with a scratch grid of the caller's, so that several blurs share one allocation.
  static void blurScalarGrid(std::vector<float>& grid, int width, int height, int passes, uint32_t threads,
                             std::vector<float>& scratch);
  // The blur of a copy of `source` into `out` (resized to the source's size), without the copy:
  // the first passes read the source itself.
  static void blurScalarGridFrom(const std::vector<float>& source, std::vector<float>& out, int width, int height,
                                 int passes, uint32_t threads, std::vector<float>& scratch);
  // The pair blur of copies of `a` and `b` into `outA` and `outB`, without the copies.
  static void blurScalarGridPairFrom(const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& outA,
                                     std::vector<float>& outB, int width, int height, int passes, uint32_t threads,
                                     std::vector<float>& scratchA, std::vector<float>& scratchB);
  // The blur of a copy of `sourceA` into `outA`, grids of width x height cells that do not overlap,
  // without the copy and without a vector of the caller's: outA's cells need not hold anything
  // before, so it may be memory nobody has touched yet. sourceB and outB (both null, or neither)
  // get the same blur from the same starts of the workers. A grid narrower or lower than 2 cells,
  // or no pass, is copied as it stands.
  static void blurScalarGridInto(const float* sourceA, float* outA, const float* sourceB, float* outB, int width,
                                 int height, int passes, uint32_t threads);
  // The blur blurScalarGridInto makes of two grids, handed to `body` one row of both at a time
  // (the row and its width cells of each blurred grid, valid for the call) on the thread of the
  // row's band instead of stored, with one start of the workers: what a caller makes of the
  // blurred rows needs no grids of its own. Each row is handed over once; `body` may write rows of
  // other grids, not the sources.
  typedef std::function<void(int row, const float* blurredA, const float* blurredB)> KXBlurredRowPairBody;
  static void blurScalarGridPairRows(const float* sourceA, const float* sourceB, int width, int height, int passes,
                                     uint32_t threads, const KXBlurredRowPairBody& body);
  // The same blur of two grids of the same size, each pass of both run by one start of the
  // workers; each grid ends as blurScalarGrid leaves it.
  static void blurScalarGridPair(std::vector<float>& a, std::vector<float>& b, int width, int height, int passes,
                                 uint32_t threads, std::vector<float>& scratchA, std::vector<float>& scratchB);
  // Exact squared distance (in cells) of every cell to the nearest set cell of `mask`, in linear
  // time; kInfDistanceSq everywhere when featureCount is 0.
  static void buildSquaredDistance(const std::vector<uint8_t>& mask, size_t featureCount, int width, int height,
                                   std::vector<float>& out, uint32_t threads = 1);
  // The signed distance of every cell of a width x height raw coverage grid (signedCellDistance):
  // both exact squared distance transforms (to the nearest inside cell and to the nearest outside
  // cell) from one pass over the rows that reads the coverage once, one pass over the columns with
  // one start of the workers, and one pass for the signed distances. The values of the two
  // transforms run one after the other on masks of the coverage.
  static void buildSignedDistance(const std::vector<float>& raw, int width, int height, std::vector<float>& out,
                                  uint32_t threads = 1);
  // The same from a raw coverage grid of width x height cells held elsewhere.
  static void buildSignedDistance(const float* raw, int width, int height, std::vector<float>& out,
                                  uint32_t threads = 1);
  // The signed distance of a cell of raw coverage c with squared distances d2in to the nearest
  // inside cell and d2out to the nearest outside cell: negative inside, and within a pixel and a
  // half of the edge a partly covered cell's own coverage where it knows the edge better.
  static float signedCellDistance(float c, float d2in, float d2out)
  {
    float d = c >= kInsideCoverage ? -std::max(std::sqrt(d2out) - 0.5f, 0.0f) : std::max(std::sqrt(d2in) - 0.5f, 0.0f);
    if (std::fabs(d) <= 1.5f && c > 1e-4f && c < 0.9999f && std::fabs(0.5f - c) < std::fabs(d)) d = 0.5f - c;
    return d;
  }
  // The lower envelope of the parabolas (q - i)^2 + f[i] over i, sampled at q = 0 .. n - 1 into d.
  // f holds whole numbers (squared cell distances, kInfDistanceSq), so the envelope is exact for
  // any length; v holds n vertex indices, z n + 1 boundaries in whole cells.
  static void distanceTransform1D(const float* f, int n, float* d, int* v, int64_t* z);
  // Normals from the distance gradient, optionally turned toward the coverage gradient near the
  // edge, blurred clamp(passes, 2, 6) times and locked back to the unblurred ones at the edge.
  void computeNormals(const std::vector<float>& coverageGrid, int passes, bool blend, uint32_t threads = 1);

 private:
  void reset();
};

// Test hook: with false, builds started afterwards take the two distance transforms one after the
// other and the signed distance in a pass of its own, the reference route; true (the default)
// restores the fused route. The same field either way.
void kxSetMatteSdfFusedDistanceForTest(bool enabled);

// Test hook: with false, builds started afterwards read the matte cell by cell through the
// coverage reader, the reference route; true (the default) reads each window row at once (an
// output-aligned matte straight from the matte's row, a mapped or output-addressed one from each
// column's and each row's part of the read, worked out once). The same field either way.
void kxSetMatteSdfRowScanForTest(bool enabled);

// How far beyond the output a field reads its matte when the matte reaches beyond the output: the
// margin (at least 2) and the cells over which a cell of the output still depends on others (the
// blurs of the coverage, the distances and the normals, and the probe's gradient steps). Within
// it every cell the output reads holds the distance a render of the whole matte gives it, as far
// as the margin reaches, so a piece of a render matches the whole render under it.
constexpr int kKXSdfWindowSettleCells = 24;
int kxSdfWindowPadPx(int marginPx);

// The window (x0, y0, x1, y1, end exclusive) of output pixels, relative to the output's corner,
// in which the matte can have coverage: the output itself, or the output grown by
// kxSdfWindowPadPx(margin) when the matte may reach beyond it. Empty (all zero) for an empty
// output.
kx_prerender_bounds::Rect kxSdfCoverageWindow(int matteWidth, int matteHeight, int fullWidth, int fullHeight,
                                              int outputOriginX, int outputOriginY, uint8_t matteOutputAligned,
                                              int matteOriginX, int matteOriginY,
                                              const kx_prerender_bounds::ExternalMattePixelMapping* mapping,
                                              int marginPx);

// The mapping from effect render pixels into a matte world that is not output-aligned: invalid
// (all zero) without a world or a valid external mapping in the frame.
kx_prerender_bounds::ExternalMattePixelMapping kxExternalMattePixelMapping(const KXGlassRenderFrame& frame,
                                                                          const PF_LayerDef* matte);
// The same for a matte of matteWidth x matteHeight pixels: invalid without a valid external
// mapping in the frame.
kx_prerender_bounds::ExternalMattePixelMapping kxExternalMattePixelMapping(const KXGlassRenderFrame& frame,
                                                                          int matteWidth, int matteHeight);

// The grids of a distance field held elsewhere (the GPU field's shared buffers), sampled as
// KXMatteSDF samples its own. A null grid answers like a grid of the wrong size; readiness is the
// caller's to test.
struct KXMatteSDFGridView {
  int width, height, fullWidth, fullHeight, originX, originY;
  const float* distancePx;
  const float* normalX;
  const float* normalY;
};
float kxSdfViewSampleGrid(const KXMatteSDFGridView& field, const float* grid, double u, double v, float fallback,
                          double* outside);
float kxSdfViewSampleDistancePx(const KXMatteSDFGridView& field, double u, double v);
// clamp(0.5 - distance, 0, 1), as KXMatteSDFSampleCoverage.
float kxSdfViewSampleCoverage(const KXMatteSDFGridView& field, double u, double v);
void kxSdfViewSampleProbe(const KXMatteSDFGridView& field, double u, double v, float* distance, float* normalX,
                          float* normalY, float* edgeConfidence, float* frontConfidence);
void kxSdfViewSamplePackedDistanceNormal(const KXMatteSDFGridView& field, double u, double v, float* distance,
                                         float* normalX, float* normalY);

// C-style queries; every one accepts a null field and answers a field that is not ready with:
// sizes and origin 0, distance 1e6, normal (1, 0), confidences 0, coverage 0.
bool KXMatteSDFReady(const KXMatteSDF* field);
int KXMatteSDFWidth(const KXMatteSDF* field);
int KXMatteSDFHeight(const KXMatteSDF* field);
int KXMatteSDFOriginX(const KXMatteSDF* field);
int KXMatteSDFOriginY(const KXMatteSDF* field);
// clamp(0.5 - distance, 0, 1).
float KXMatteSDFSampleCoverage(const KXMatteSDF* field, double u, double v);
// Every out-pointer may be null.
void KXMatteSDFSampleProbe(const KXMatteSDF* field, double u, double v, float* distancePx, float* normalX,
                           float* normalY, float* edgeConfidence, float* frontConfidence);
void KXMatteSDFSamplePackedDistanceNormal(const KXMatteSDF* field, double u, double v, float* distancePx,
                                          float* normalX, float* normalY);
// One float pixel per cell, row-major, the layout the kernels read: alpha = clamp(normal length,
// 0, 1), red = distance, green = normalX, blue = normalY. 516 for a missing field or output or a
// field that is not ready, 512 for a capacity below width x height or normal grids of another
// size; the output is untouched then.
int KXCopyMatteSDFToPackedF32(const KXMatteSDF* field, PF_PixelFloat* out, size_t capacityPixels);
