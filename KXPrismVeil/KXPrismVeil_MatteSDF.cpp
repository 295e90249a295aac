// Building the CPU distance field: how an output pixel reads the matte, the window where the
// matte can have coverage, and the build from coverage to distances and normals.
#include "KXPrismVeil_MatteSDF.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_MatteCoverageReader.h"
#include "KXPrismVeil_MatteSDFDistance.h"
#include "KXPrismVeil_MatteSDFSweep.h"
#include "KXPrismVeil_WorkerTeam.h"
#include "KXPrismVeil_Sampling.h"

namespace kpb = kx_prerender_bounds;

namespace {

// Coverage above this extends the silhouette's bounds.
const double kBoundsCoverage = 0.001;
const int kCoverageBlurPasses = 6;

std::atomic<bool> sFusedDistanceEnabled{true};
std::atomic<bool> sRowScanEnabled{true};

int32_t sClampInt(int64_t v)
{
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

// A matte value as a coverage cell: limited to 0..1, not-a-number to 0.
inline float sCoverageCell(double c) { return static_cast<float>(c > 0.0 ? (c < 1.0 ? c : 1.0) : 0.0); }

// One window row of an output-aligned matte: the cells that fall on matte pixels read their alpha
// straight from the row (cells past the world's own pixels read its last one, as the reader
// clamps), the others are 0; the same values as the reader's, without its per-cell address tests.
template <int Depth>
void sScanAlignedRow(const KXMatteCoverageReader& reader, int x0, int ww, int y, float* out, int& lo, int& hi)
{
  typedef kx_sampling::KXPixelReader<Depth> Pixel;
  const int64_t my = y + reader.alignedOffsetY;
  int64_t begin = 0;
  int64_t end = 0;
  int64_t direct = 0;
  int64_t mx0 = 0;  // cell i reads matte pixel mx0 + i
  const uint8_t* row = nullptr;
  if (my >= 0 && my <= reader.matteHeight - 1) {
    const PF_LayerDef* matte = reader.matte;
    row = kx_sampling::kxWorldRow(matte, static_cast<int>(std::min<int64_t>(my, matte->height - 1)));
    mx0 = static_cast<int64_t>(x0) + reader.alignedOffsetX;
    begin = std::min<int64_t>(std::max<int64_t>(-mx0, 0), ww);
    end = std::min<int64_t>(std::max<int64_t>(reader.matteWidth - mx0, begin), ww);
    direct = std::min<int64_t>(std::max<int64_t>(matte->width - mx0, begin), end);
  }
  std::fill(out, out + begin, 0.0f);
  for (int64_t i = begin; i < direct; ++i) {
    const double c = Pixel::alpha(row, static_cast<int>(mx0 + i));
    out[i] = sCoverageCell(c);
    if (c > kBoundsCoverage) {
      if (lo < 0) lo = static_cast<int>(i);
      hi = static_cast<int>(i);
    }
  }
  if (direct < end) {
    const double c = Pixel::alpha(row, reader.matte->width - 1);
    std::fill(out + direct, out + end, sCoverageCell(c));
    if (c > kBoundsCoverage) {
      if (lo < 0) lo = static_cast<int>(direct);
      hi = static_cast<int>(end - 1);
    }
  }
  std::fill(out + end, out + ww, 0.0f);
}

// One window row of a mapped or output-addressed matte from its columns' axes (worked out once
// for the window): each cell the reader's value, the row's part of the read made once.
template <int Depth, KXMatteCoverageReader::Mode M>
void sScanAxesRow(const KXMatteCoverageReader& reader, const KXMatteCoverageReader::Axis* columns, int ww, int y,
                  float* out, int& lo, int& hi)
{
  const KXMatteCoverageReader::Axis row = reader.row<M>(y);
  if (!row.on) {
    std::fill(out, out + ww, sCoverageCell(0.0));
    return;
  }
  const uint8_t* row0 = kx_sampling::kxWorldRow(reader.matte, row.taps.i0);
  const uint8_t* row1 = kx_sampling::kxWorldRow(reader.matte, row.taps.i1);
  for (int i = 0; i < ww; ++i) {
    const double c = columns[i].on ? reader.cell<Depth>(columns[i], row0, row1, row.taps.t) : 0.0;
    out[i] = sCoverageCell(c);
    if (c > kBoundsCoverage) {
      if (lo < 0) lo = i;
      hi = i;
    }
  }
}

// Coverage of the window's rows first .. last, with each row's first and last pixel above the
// bounds threshold (-1 when none).
template <int Depth, KXMatteCoverageReader::Mode M>
void sScanWindowRows(const KXMatteCoverageReader& reader, const kpb::Rect& win, float* cov, int* rowMin, int* rowMax,
                     int first, int last)
{
  typedef KXMatteCoverageReader R;
  const int ww = win.x1 - win.x0;
  const bool rowScan = M != R::kNone && sRowScanEnabled.load(std::memory_order_relaxed);
  std::vector<R::Axis> columns;
  if (rowScan && M != R::kAligned) {
    columns.resize(static_cast<size_t>(ww));
    for (int i = 0; i < ww; ++i) columns[static_cast<size_t>(i)] = reader.column<M>(win.x0 + i);
  }
  for (int r = first; r <= last; ++r) {
    float* out = &cov[static_cast<size_t>(r) * ww];
    const int y = win.y0 + r;
    int lo = -1;
    int hi = -1;
    if (rowScan) {
      if (M == R::kAligned) {
        sScanAlignedRow<Depth>(reader, win.x0, ww, y, out, lo, hi);
      } else {
        sScanAxesRow<Depth, M>(reader, columns.data(), ww, y, out, lo, hi);
      }
      rowMin[r] = lo;
      rowMax[r] = hi;
      continue;
    }
    for (int i = 0; i < ww; ++i) {
      const double c = reader.at<Depth, M>(win.x0 + i, y);
      out[i] = sCoverageCell(c);
      if (c > kBoundsCoverage) {
        if (lo < 0) lo = i;
        hi = i;
      }
    }
    rowMin[r] = lo;
    rowMax[r] = hi;
  }
}

template <int Depth>
void sScanWindowRows(const KXMatteCoverageReader& reader, const kpb::Rect& win, float* cov, int* rowMin, int* rowMax,
                     int first, int last)
{
  typedef KXMatteCoverageReader R;
  switch (reader.mode) {
    case R::kAligned: sScanWindowRows<Depth, R::kAligned>(reader, win, cov, rowMin, rowMax, first, last); break;
    case R::kMapped: sScanWindowRows<Depth, R::kMapped>(reader, win, cov, rowMin, rowMax, first, last); break;
    case R::kOutput: sScanWindowRows<Depth, R::kOutput>(reader, win, cov, rowMin, rowMax, first, last); break;
    case R::kNone: sScanWindowRows<Depth, R::kNone>(reader, win, cov, rowMin, rowMax, first, last); break;
  }
}

void sScanWindowRows(const KXMatteCoverageReader& reader, KXGlassDepth depth, const kpb::Rect& win, float* cov,
                     int* rowMin, int* rowMax, int first, int last)
{
  switch (depth) {
    case kKXGlassDepth16u: sScanWindowRows<kKXGlassDepth16u>(reader, win, cov, rowMin, rowMax, first, last); break;
    case kKXGlassDepth32f: sScanWindowRows<kKXGlassDepth32f>(reader, win, cov, rowMin, rowMax, first, last); break;
    default: sScanWindowRows<kKXGlassDepth8u>(reader, win, cov, rowMin, rowMax, first, last); break;
  }
}

}  // namespace

double KXMatteSDF::sampleOutputCoverage(const PF_LayerDef* matte, int matteWidth, int matteHeight,
                                        KXGlassDepth matteDepth, int fullWidth, int fullHeight, int outputOriginX,
                                        int outputOriginY, uint8_t matteOutputAligned, int matteOriginX,
                                        int matteOriginY, uint8_t fitMatteToLayer,
                                        const kpb::ExternalMattePixelMapping* mapping, int x, int y)
{
  const KXMatteCoverageReader reader(matte, matteWidth, matteHeight, matteDepth, fullWidth, fullHeight,
                                     outputOriginX, outputOriginY, matteOutputAligned, matteOriginX, matteOriginY,
                                     fitMatteToLayer, mapping);
  return reader.at(x, y);
}

int kxSdfWindowPadPx(int marginPx)
{
  return static_cast<int>(std::min<int64_t>(int64_t{std::max(marginPx, 2)} + kKXSdfWindowSettleCells, INT_MAX));
}

kpb::Rect kxSdfCoverageWindow(int matteWidth, int matteHeight, int fullWidth, int fullHeight, int outputOriginX,
                              int outputOriginY, uint8_t matteOutputAligned, int matteOriginX, int matteOriginY,
                              const kpb::ExternalMattePixelMapping* mapping, int marginPx)
{
  const kpb::Rect none{0, 0, 0, 0};
  if (fullWidth <= 0 || fullHeight <= 0) return none;
  const kpb::Rect output{0, 0, fullWidth, fullHeight};
  const int64_t m = kxSdfWindowPadPx(marginPx);
  const kpb::Rect padded{sClampInt(-m), sClampInt(-m), sClampInt(fullWidth + m), sClampInt(fullHeight + m)};
  if (mapping && mapping->valid) return padded;
  if (!matteOutputAligned) return output;
  const bool inside = matteOriginX >= outputOriginX && matteOriginY >= outputOriginY &&
                      static_cast<int64_t>(matteOriginX) + std::max(matteWidth, 0) <=
                          static_cast<int64_t>(outputOriginX) + fullWidth &&
                      static_cast<int64_t>(matteOriginY) + std::max(matteHeight, 0) <=
                          static_cast<int64_t>(outputOriginY) + fullHeight;
  return inside ? output : padded;
}

kpb::ExternalMattePixelMapping kxExternalMattePixelMapping(const KXGlassRenderFrame& frame, const PF_LayerDef* matte)
{
  if (!matte) {
    return kpb::ExternalMattePixelMapping{};
  }
  return kxExternalMattePixelMapping(frame, matte->width, matte->height);
}

kpb::ExternalMattePixelMapping kxExternalMattePixelMapping(const KXGlassRenderFrame& frame, int matteWidth,
                                                           int matteHeight)
{
  if (!frame.externalMappingValid) {
    return kpb::ExternalMattePixelMapping{};
  }
  const kpb::FloatRect effect{frame.externalEffectX, frame.externalEffectY,
                              frame.externalEffectX + frame.externalEffectWidth,
                              frame.externalEffectY + frame.externalEffectHeight};
  return kpb::makeExternalMattePixelMapping(kxPreRenderExternalReferenceFull(frame), effect,
                                            frame.surfaceRenderToFullX, frame.surfaceRenderToFullY,
                                            frame.matteOriginX, frame.matteOriginY, matteWidth, matteHeight);
}

KXMatteSDF::~KXMatteSDF()
{
  kxRecycleGrid(distancePx);
  kxRecycleGrid(normalX);
  kxRecycleGrid(normalY);
  kxRecycleGrid(coverage);
}

void KXMatteSDF::reset()
{
  width = height = fullWidth = fullHeight = originX = originY = 0;
  distancePx.clear();
  normalX.clear();
  normalY.clear();
}

bool KXMatteSDF::buildEmpty(int fw, int fh)
{
  if (fw < 1 || fh < 1) return false;
  width = height = 2;
  fullWidth = fw;
  fullHeight = fh;
  originX = originY = 0;
  distancePx.assign(4, kKXMatteSDFFarOutside);
  normalX.assign(4, 1.0f);
  normalY.assign(4, 0.0f);
  return true;
}

bool KXMatteSDF::build(const PF_LayerDef* matte, int matteWidth, int matteHeight, KXGlassDepth matteDepth, int fw,
                       int fh, int outputOriginX, int outputOriginY, uint8_t matteOutputAligned, int matteOriginX,
                       int matteOriginY, uint8_t fitMatteToLayer, const kpb::ExternalMattePixelMapping* mapping,
                       int marginPx, int normalBlurPasses)
{
  reset();
  if (!matte || !matte->data || matteWidth <= 1 || matteHeight <= 1 || fw < 1 || fh < 1) return false;
  try {
    const int m = std::max(marginPx, 2);
    const kpb::Rect win = kxSdfCoverageWindow(matteWidth, matteHeight, fw, fh, outputOriginX, outputOriginY,
                                              matteOutputAligned, matteOriginX, matteOriginY, mapping, m);
    const int64_t ww = static_cast<int64_t>(win.x1) - win.x0;
    const int64_t wh = static_cast<int64_t>(win.y1) - win.y0;
    if (ww < 1 || wh < 1 || ww > INT_MAX || wh > INT_MAX) return buildEmpty(fw, fh);
    const KXMatteCoverageReader reader(matte, matteWidth, matteHeight, matteDepth, fw, fh, outputOriginX,
                                       outputOriginY, matteOutputAligned, matteOriginX, matteOriginY,
                                       fitMatteToLayer, mapping);
    const KXCpuWorkerLease lease(kxCpuWorkerRequest(ww, wh));
    const uint32_t threads = lease.granted + 1;

    // Every window pixel is read once; the grid below is a part of the window. The scan writes
    // every pixel, so the window starts untouched and its pages are first written by the workers.
    const size_t windowCells = static_cast<size_t>(ww) * static_cast<size_t>(wh);
    std::unique_ptr<float[]> windowCoverage = kxFreshLargeGrid(windowCells);
    std::vector<int> rowMin(static_cast<size_t>(wh));
    std::vector<int> rowMax(static_cast<size_t>(wh));

    // Sized by the calling thread between the scan and the stages over the grid.
    bool empty = false;
    int64_t gx0 = 0;
    int64_t gy0 = 0;
    int w = 0;
    int h = 0;
    size_t cells = 0;
    bool fused = false;
    std::unique_ptr<float[]> rawBlock;
    std::unique_ptr<KXScratchGrid> sharpXScratch;
    KXSdfNormalsGrids normals{};
    int blocks = 0;
    // One start of the workers for the whole build, each stage in one contiguous band per
    // thread and the members meeting between stages: the window scan; the grid cut from the
    // window; the coverage blur with the row stage of the signed distance (both read the same
    // rows of the raw coverage); the column stage; the two stages of the normals.
    kxRunWorkerTeam(threads, [&](KXWorkerTeam& team, uint32_t member) {
      int first = 0;
      int last = -1;
      if (team.band(static_cast<int>(wh), member, first, last)) {
        sScanWindowRows(reader, matteDepth, win, windowCoverage.get(), rowMin.data(), rowMax.data(), first, last);
      }
      team.sync();
      if (member == 0) {
        int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
        for (int64_t r = 0; r < wh; ++r) {
          if (rowMin[static_cast<size_t>(r)] < 0) continue;
          minX = std::min<int64_t>(minX, win.x0 + rowMin[static_cast<size_t>(r)]);
          maxX = std::max<int64_t>(maxX, win.x0 + rowMax[static_cast<size_t>(r)]);
          minY = std::min<int64_t>(minY, win.y0 + r);
          maxY = win.y0 + r;
        }
        empty = minX > maxX;
        if (!empty) {
          gx0 = std::max<int64_t>(minX - m, win.x0);
          gy0 = std::max<int64_t>(minY - m, win.y0);
          w = static_cast<int>(std::min<int64_t>(maxX + m + 1, win.x1) - gx0);
          h = static_cast<int>(std::min<int64_t>(maxY + m + 1, win.y1) - gy0);
          cells = static_cast<size_t>(w) * static_cast<size_t>(h);
          if (w == ww && h == wh) {
            rawBlock.swap(windowCoverage);  // the silhouette's grid is the whole window
          } else {
            rawBlock = kxFreshLargeGrid(cells);
          }
          // The field's grids come from fields that ended where there are some, already in
          // memory; each of their cells is written below before it is read.
          kxTakeRecycledGrid(coverage, cells);
          fused = sFusedDistanceEnabled.load(std::memory_order_relaxed) && w >= 2 && h >= 2;
          if (fused) {
            kxTakeRecycledGrid(distancePx, cells);
            kxTakeRecycledGrid(normalX, cells);
            kxTakeRecycledGrid(normalY, cells);
            sharpXScratch.reset(new KXScratchGrid(cells));
            // The sharp normals' second grid takes the place of the raw coverage, which nothing
            // reads after the column stage.
            normals = KXSdfNormalsGrids{w,
                                        h,
                                        std::clamp(normalBlurPasses, 2, 6),
                                        distancePx.data(),
                                        coverage.data(),
                                        sharpXScratch->data(),
                                        rawBlock.get(),
                                        normalX.data(),
                                        normalY.data()};
            blocks = kxSdfDistanceColumnBlocks(w);
          }
        }
      }
      team.sync();
      if (empty) return;
      const bool rows = team.band(h, member, first, last);
      if (windowCoverage && rows) {
        // the grid is a part of the window
        for (int j = first; j <= last; ++j) {
          const float* src = &windowCoverage[static_cast<size_t>(gy0 - win.y0 + j) * ww + (gx0 - win.x0)];
          std::memcpy(&rawBlock[static_cast<size_t>(j) * w], src, static_cast<size_t>(w) * sizeof(float));
        }
      }
      if (!fused) return;
      const float* raw = rawBlock.get();
      float* rowDistance = distancePx.data();
      team.sync();
      if (rows) {
        KXGridBlurSweep(w, h, kCoverageBlurPasses).run(raw, coverage.data(), first, last);
        kxSdfDistanceRows(raw, w, first, last, rowDistance);
      }
      team.sync();
      int firstBlock = 0;
      int lastBlock = -1;
      if (team.band(blocks, member, firstBlock, lastBlock)) {
        kxSdfDistanceColumnBand(raw, w, h, rowDistance, firstBlock, lastBlock);
      }
      team.sync();
      kxSdfNormalsStages(normals, team, rows, first, last);
    });
    if (empty) return buildEmpty(fw, fh);
    windowCoverage.reset();
    sharpXScratch.reset();
    width = w;
    height = h;
    fullWidth = fw;
    fullHeight = fh;
    originX = static_cast<int>(gx0);
    originY = static_cast<int>(gy0);
    if (fused) return true;

    const float* raw = rawBlock.get();
    blurScalarGridInto(raw, coverage.data(), nullptr, nullptr, w, h, kCoverageBlurPasses, threads);
    std::vector<uint8_t> inside(cells);
    size_t insideCount = 0;
    for (size_t i = 0; i < cells; ++i) {
      inside[i] = raw[i] >= kInsideCoverage ? 1 : 0;
      insideCount += inside[i];
    }
    std::vector<float> toInside;
    buildSquaredDistance(inside, insideCount, w, h, toInside, threads);
    for (uint8_t& cell : inside) cell ^= 1;  // now the outside mask
    std::vector<float> toOutside;
    buildSquaredDistance(inside, cells - insideCount, w, h, toOutside, threads);
    std::vector<uint8_t>().swap(inside);

    // The signed distances take the place of the squared distances to the outside.
    kxRunRowBands(h, threads, [&](int first, int last) {
      for (size_t i = static_cast<size_t>(first) * w; i < static_cast<size_t>(last + 1) * w; ++i) {
        toOutside[i] = signedCellDistance(raw[i], toInside[i], toOutside[i]);
      }
    });
    distancePx.swap(toOutside);
    // The grid is at least 2 x 2 here (the window and the margin are), so the field is ready and
    // computeNormals writes every cell of both normal grids.
    kxTakeRecycledGrid(normalX, cells);
    kxTakeRecycledGrid(normalY, cells);
    if (!ready()) {
      std::fill(normalX.begin(), normalX.end(), 1.0f);
      std::fill(normalY.begin(), normalY.end(), 0.0f);
    }
    computeNormals(coverage, normalBlurPasses, true, threads);
    return true;
  } catch (...) {
    // out of memory or a worker that could not start: no field rather than a broken one
    reset();
    return false;
  }
}

void kxSetMatteSdfFusedDistanceForTest(bool enabled)
{
  sFusedDistanceEnabled.store(enabled, std::memory_order_relaxed);
}

void kxSetMatteSdfRowScanForTest(bool enabled)
{
  sRowScanEnabled.store(enabled, std::memory_order_relaxed);
}
