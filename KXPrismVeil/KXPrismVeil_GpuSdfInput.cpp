#include "KXPrismVeil_GpuSdfInput.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "KXPrismVeil_CoverageScan.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteCoverageReader.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_SelfSdfPolicy.h"

namespace kpb = kx_prerender_bounds;

namespace {

// More points than this would make a segment buffer whose float count overflows 32 bits.
const uint64_t kMaxSegmentPoints = 429496729u;
const int64_t kMaxGridPixels = INT_MAX;

uint64_t sSegmentPoints(const std::vector<KXSelfPathShape>& outlines)
{
  uint64_t points = 0;
  for (const KXSelfPathShape& shape : outlines) {
    if (shape.points.size() >= 2) points += shape.points.size();
  }
  return points;
}

template <int Depth, KXMatteCoverageReader::Mode M>
bool sScan(const KXMatteCoverageReader& reader, const kx_coverage_scan::Rect& window, int margin, unsigned threads,
           kx_coverage_scan::Result& result)
{
  return kx_coverage_scan::scanAndFill(
      window, margin, threads, [&reader](int x, int y) { return reader.at<Depth, M>(x, y); }, result,
      kMaxGridPixels);
}

template <int Depth>
bool sScan(const KXMatteCoverageReader& reader, const kx_coverage_scan::Rect& window, int margin, unsigned threads,
           kx_coverage_scan::Result& result)
{
  typedef KXMatteCoverageReader R;
  switch (reader.mode) {
    case R::kAligned: return sScan<Depth, R::kAligned>(reader, window, margin, threads, result);
    case R::kMapped: return sScan<Depth, R::kMapped>(reader, window, margin, threads, result);
    case R::kOutput: return sScan<Depth, R::kOutput>(reader, window, margin, threads, result);
    case R::kNone: break;
  }
  return sScan<Depth, R::kNone>(reader, window, margin, threads, result);
}

// The matte's coverage into the scratch; false when the scan finds no usable grid.
bool sScanCoverage(KXGpuSdfBuildScratch& scratch, const PF_LayerDef* matte, const KXGlassRenderFrame& frame,
                   KXGlassDepth matteDepth, int fullWidth, int fullHeight, int marginPx)
{
  kpb::ExternalMattePixelMapping mapping{};
  if (!frame.matteOutputAligned && frame.externalMappingValid) mapping = kxExternalMattePixelMapping(frame, matte);
  const kpb::ExternalMattePixelMapping* used = mapping.valid ? &mapping : nullptr;
  const int m = std::max(marginPx, 2);
  const kpb::Rect w = kxSdfCoverageWindow(frame.matteWidth, frame.matteHeight, fullWidth, fullHeight,
                                          frame.outputOriginX, frame.outputOriginY, frame.matteOutputAligned,
                                          frame.matteOriginX, frame.matteOriginY, used, m);
  const kx_coverage_scan::Rect window{w.x0, w.y0, w.x1, w.y1};
  // The same request as every row-banded stage: none below 50000 pixels, else one per four rows
  // within the hardware threads.
  const KXCpuWorkerLease lease(
      kxCpuWorkerRequest(static_cast<int64_t>(w.x1) - w.x0, static_cast<int64_t>(w.y1) - w.y0));
  const unsigned threads = lease.granted + 1;

  const KXMatteCoverageReader reader(matte, frame.matteWidth, frame.matteHeight, matteDepth, fullWidth, fullHeight,
                                     frame.outputOriginX, frame.outputOriginY, frame.matteOutputAligned,
                                     frame.matteOriginX, frame.matteOriginY, frame.fitMatteToLayer, used);
  kx_coverage_scan::Result result;
  bool ok = false;
  switch (matteDepth) {
    case kKXGlassDepth16u: ok = sScan<kKXGlassDepth16u>(reader, window, m, threads, result); break;
    case kKXGlassDepth32f: ok = sScan<kKXGlassDepth32f>(reader, window, m, threads, result); break;
    default: ok = sScan<kKXGlassDepth8u>(reader, window, m, threads, result); break;
  }
  if (!ok || result.width < 2 || result.height < 2 ||
      static_cast<int64_t>(result.width) * result.height > kMaxGridPixels ||
      result.coverage.size() != static_cast<size_t>(result.width) * static_cast<size_t>(result.height)) {
    return false;
  }
  scratch.coverage = std::move(result.coverage);
  scratch.input.width = result.width;
  scratch.input.height = result.height;
  scratch.input.originX = result.window.x0;
  scratch.input.originY = result.window.y0;
  return true;
}

void sFillCommon(KXGpuSdfBuildScratch& scratch, int fullWidth, int fullHeight, std::pair<float, bool> policy,
                 bool polygonRefine, int normalBlurPasses)
{
  KXMatteSDFGpuBuildInput& in = scratch.input;
  in.fullWidth = fullWidth;
  in.fullHeight = fullHeight;
  in.edgeBandPx = policy.first;
  in.exactBandGate = policy.second ? 1 : 0;
  in.polygonRefine = polygonRefine ? 1 : 0;
  in.normalBlurPasses = normalBlurPasses;
  in.blendCoverageNormals = polygonRefine ? 0 : 1;
  in.segments = scratch.segments.empty() ? nullptr : scratch.segments.data();
  in.segmentCount = static_cast<int>(scratch.segments.size() / kKXGpuSdfSegmentFloats);
}

// v limited to the int range; not-a-number gives 0.
int sToInt(double v)
{
  if (!(v == v)) return 0;
  if (v <= INT_MIN) return INT_MIN;
  if (v >= INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

KXGpuSdfBuildScratch::KXGpuSdfBuildScratch()
{
  std::memset(&input, 0, sizeof(input));
}

KXGpuSdfBuildScratch::~KXGpuSdfBuildScratch() = default;

void KXGpuSdfBuildScratch::clear()
{
  coverage.clear();
  segments.clear();
  std::memset(&input, 0, sizeof(input));
}

bool kxAppendGpuSdfSegments(const std::vector<KXSelfPathShape>& outlines, std::vector<float>& segments)
{
  const uint64_t points = sSegmentPoints(outlines);
  if (points > kMaxSegmentPoints) return false;
  segments.reserve(segments.size() + static_cast<size_t>(points) * kKXGpuSdfSegmentFloats);
  for (const KXSelfPathShape& shape : outlines) {
    const size_t n = shape.points.size();
    if (n < 2) continue;
    for (size_t i = 0; i < n; ++i) {
      const KXSelfPathPoint& from = shape.points[i == 0 ? n - 1 : i - 1];
      const KXSelfPathPoint& to = shape.points[i];
      const float record[kKXGpuSdfSegmentFloats] = {static_cast<float>(from.x), static_cast<float>(from.y),
                                                    static_cast<float>(to.x), static_cast<float>(to.y),
                                                    static_cast<float>(shape.winding)};
      segments.insert(segments.end(), record, record + kKXGpuSdfSegmentFloats);
    }
  }
  return true;
}

bool kxPrepareGpuSdfBuildInput(KXGpuSdfBuildScratch& scratch, const PF_LayerDef* matte,
                               const std::vector<KXSelfPathShape>* outlines, const KXGlassRenderFrame& frame,
                               KXGlassDepth matteDepth, int fullWidth, int fullHeight, int marginPx,
                               int normalBlurPasses, double scale)
{
  scratch.clear();
  if (!matte) return false;
  try {
    scratch.input.width = fullWidth;
    scratch.input.height = fullHeight;
    if (!sScanCoverage(scratch, matte, frame, matteDepth, fullWidth, fullHeight, marginPx)) {
      scratch.clear();
      return false;
    }
    const bool polygons = outlines && !outlines->empty();
    if (outlines && !kxAppendGpuSdfSegments(*outlines, scratch.segments)) {
      scratch.clear();
      return false;
    }
    const std::pair<float, bool> policy =
        polygons ? kxSelfSdfPolygonRefinePolicy(frame, scale, *outlines) : std::pair<float, bool>(0.0f, false);
    sFillCommon(scratch, fullWidth, fullHeight, policy, polygons, normalBlurPasses);
    scratch.input.coverage = scratch.coverage.empty() ? nullptr : scratch.coverage.data();
    return true;
  } catch (...) {
    scratch.clear();
    return false;
  }
}

bool kxPrepareGpuSdfSegmentInput(KXGpuSdfBuildScratch& scratch, const std::vector<KXSelfPathShape>& outlines,
                                 const KXGlassRenderFrame& frame, int fullWidth, int fullHeight, int marginPx,
                                 int normalBlurPasses, double scale, bool polygonRefine)
{
  scratch.clear();
  try {
    const uint64_t points = sSegmentPoints(outlines);
    if (fullWidth <= 1 || fullHeight <= 1 || outlines.empty() || points == 0 || points > kMaxSegmentPoints ||
        !kxAppendGpuSdfSegments(outlines, scratch.segments) || scratch.segments.empty()) {
      scratch.clear();
      return false;
    }
    const std::pair<float, bool> policy = polygonRefine ? kxSelfSdfPolygonRefinePolicy(frame, scale, outlines)
                                                        : std::pair<float, bool>(0.0f, false);
    const KXSelfBounds box = kxSelfOutlineBounds(outlines);
    const double minX = box.minX, minY = box.minY, maxX = box.maxX, maxY = box.maxY;
    if (!(maxX > minX - 1e6) || !(maxY > minY - 1e6)) {
      scratch.clear();
      return false;
    }
    // The pad and the grid in double: the band and the outline bounds may be anything.
    const double pad = std::max(std::ceil(static_cast<double>(policy.first)) + 8.0, 12.0);
    const double x0 = std::floor(minX) - pad;
    const double y0 = std::floor(minY) - pad;
    const double w = std::max(std::ceil(maxX) + pad - x0 + 1.0, 2.0);
    const double h = std::max(std::ceil(maxY) + pad - y0 + 1.0, 2.0);
    KXMatteSDFGpuBuildInput& in = scratch.input;
    // Kept within the window the CPU field of the rasterised outlines reads, the output grown by
    // the field's pad: the CPU silhouette is made that far beyond the output, so a grid cut at the
    // output would find an edge there that the CPU field never sees (on an output a few pixels
    // high or wide, most of the glass), and a grid beyond the window edges the CPU field lacks.
    // The bound on GPU memory holds the grid as cut, not the outlines' whole box: outlines that
    // reach far beyond the output keep the cut grid, since the whole output in its place would
    // end the silhouette at the output's border.
    const double windowPad = kxSdfWindowPadPx(marginPx);
    const double cx0 = std::max(x0, -windowPad);
    const double cy0 = std::max(y0, -windowPad);
    const double cw = std::min(x0 + w, fullWidth + windowPad) - cx0;
    const double ch = std::min(y0 + h, fullHeight + windowPad) - cy0;
    if (cw <= fullWidth + 4.0 * pad + 4096.0 && ch <= fullHeight + 4.0 * pad + 4096.0 && cw >= 2.0 && ch >= 2.0) {
      in.width = sToInt(cw);
      in.height = sToInt(ch);
      in.originX = sToInt(cx0);
      in.originY = sToInt(cy0);
    } else {
      in.width = fullWidth;
      in.height = fullHeight;
      in.originX = 0;
      in.originY = 0;
    }
    in.coverage = nullptr;
    sFillCommon(scratch, fullWidth, fullHeight, policy, polygonRefine, normalBlurPasses);
    return true;
  } catch (...) {
    scratch.clear();
    return false;
  }
}
