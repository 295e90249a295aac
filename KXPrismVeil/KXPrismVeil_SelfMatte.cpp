/*
 * Turns the effect's layer into outlines and a coverage image in output pixels. acquire finds the
 * layer, prepareLayerTransform settles how its points are carried, collectSelfGeometry gathers the
 * outlines, and kxSelfAcquirePlan decides whether a second collection through the other transform
 * is tried. Outlines and bounds are then stored and rasterised at once, or later by
 * ensureRasterized; without outlines the layer's alpha or an empty image fills the coverage.
 * useLayerWorld is shared state that addPoint reads, so code that switches it must put it back. A
 * cancel or out-of-memory answer stays in hostError and stops further reading.
 */
#include "KXPrismVeil_SelfMatte.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_HostAnswer.h"
#include "KXPrismVeil_PerfLog.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Sampling.h"
#include "KXPrismVeil_SelfCoverageStore.h"
#include "KXPrismVeil_SelfFlatten.h"
#include "KXPrismVeil_ShapeListGeometry.h"
#include "KXPrismVeil_SurfaceProjector.h"
#include "host_suite_scope.h"

namespace {

constexpr A_Err kNoErr = 0;
// Alpha samples at or below this do not count as silhouette. It lies under one 8-bit step (1/255
// is about 0.0039), so the faintest 8-bit alpha still counts.
const double kFallbackCoverage = 0.001;
// The flat transform follows at most this many layers up the parent chain.
const int kMaxParentChain = 256;

// Four channels of 4, 2 or 1 bytes. An unlisted depth is treated as 8-bit, which must agree with
// the default case in writeCoverage.
size_t sPixelBytes(KXGlassDepth depth)
{
  return depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4;
}

// Both parts are raised to at least 1, so a zero denominator cannot divide; 1/2 gives 0.5.
double sDownsample(const PF_RationalScale& s)
{
  return static_cast<double>(std::max<A_long>(s.num, 1)) / static_cast<double>(std::max<A_u_long>(s.den, 1));
}

// A layer stream's x and y at a time, for the 2-D and 3-D stream types.
bool sReadLayerTwoD(const AEGP_StreamSuite6* streams, AEGP_LayerH layer, AEGP_LayerStream which, const A_Time& time,
                    AEGP_LTimeMode mode, double* x, double* y, A_Err* stop)
{
  AEGP_StreamVal2 value;
  std::memset(&value, 0, sizeof(value));
  AEGP_StreamType type = AEGP_StreamType_NO_DATA;
  if (!kxHostCallOk(streams->AEGP_GetLayerStreamValue(layer, which, mode, &time, 0, &value, &type), stop)) return false;
  // Relies on the SDK's enum order, where the two 3-D and two 2-D types are neighbours. Any other
  // type fails before x and y are written.
  if (type < AEGP_StreamType_ThreeD_SPATIAL || type > AEGP_StreamType_TwoD) return false;
  const bool three = type == AEGP_StreamType_ThreeD_SPATIAL || type == AEGP_StreamType_ThreeD;
  *x = three ? value.three_d.x : value.two_d.x;
  *y = three ? value.three_d.y : value.two_d.y;
  return true;
}

// Which of the two fallback passes reads the layer's alpha.
enum class KXAlphaPass { kAligned, kStretched };

// Box, number and sum of the samples that passed the threshold. The box is inclusive, and max
// below min means that nothing was added.
struct KXAlphaStats {
  int minX = 0, minY = 0, maxX = -1, maxY = -1;
  long count = 0;
  double sum = 0.0;
  void add(int x, int y, double c)
  {
    // The first sample sets the box outright; merging it with the initial zeros would stretch the
    // box to the corner pixel.
    if (count == 0) {
      minX = maxX = x;
      minY = maxY = y;
    } else {
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
    ++count;
    sum += c;
  }
};

}  // namespace

KXSelfBounds kxSelfOutlineBounds(const std::vector<KXSelfPathShape>& shapes)
{
  KXSelfBounds b;
  for (const KXSelfPathShape& shape : shapes) {
    for (const KXSelfPathPoint& p : shape.points) {
      // The running bound comes first on purpose: std::min and std::max return their first
      // argument when the comparison fails, so a not-a-number coordinate leaves the bounds as they
      // were.
      b.minX = std::min(b.minX, p.x);
      b.minY = std::min(b.minY, p.y);
      b.maxX = std::max(b.maxX, p.x);
      b.maxY = std::max(b.maxY, p.y);
    }
  }
  return b;
}

bool kxSelfAffineInverseApply(const KXSelfAffine& m, double x, double y, KXSelfPathPoint* out)
{
  const double det = m.a * m.d - m.b * m.c;
  // Negated so that a not-a-number determinant is refused too.
  if (!(std::fabs(det) > 1e-9)) return false;
  const double xs = x - m.e;
  const double ys = y - m.f;
  // Undoes the translation, then applies the inverse 2 x 2 part. With a = d = 2, b = c = 0, e = 10
  // and f = 0, the point (14, 6) gives xs = 4, ys = 6, det = 4 and so (2, 3).
  const KXSelfPathPoint p{(xs * m.d - ys * m.c) / det, (ys * m.a - xs * m.b) / det};
  // On failure *out keeps its old value, so the caller still holds a usable point.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  *out = p;
  return true;
}

bool kxSelfBuildFlatTransform(const AEGP_LayerSuite9* layers, const AEGP_StreamSuite6* streams, AEGP_LayerH layer,
                              const A_Time& compTime, KXSelfAffine* out, A_Err* stop)
{
  if (!layers || !streams || !layer || !out) return false;
  // Starts as the identity; each turn of the loop composes one more layer onto it, from the layer
  // itself up to the parent that has no parent.
  KXSelfAffine acc;
  AEGP_LayerH current = layer;
  int depth = 0;
  while (current) {
    // The 257th layer fails the whole transform instead of giving a map that lacks the upper
    // parents.
    if (++depth > kMaxParentChain) return false;
    double ax = 0, ay = 0, px = 0, py = 0, sx = 0, sy = 0;
    if (!sReadLayerTwoD(streams, current, AEGP_LayerStream_ANCHORPOINT, compTime, AEGP_LTimeMode_CompTime, &ax, &ay,
                        stop) ||
        !sReadLayerTwoD(streams, current, AEGP_LayerStream_POSITION, compTime, AEGP_LTimeMode_CompTime, &px, &py,
                        stop) ||
        !sReadLayerTwoD(streams, current, AEGP_LayerStream_SCALE, compTime, AEGP_LTimeMode_CompTime, &sx, &sy,
                        stop)) {
      return false;
    }
    AEGP_StreamVal2 rotation;
    std::memset(&rotation, 0, sizeof(rotation));
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    if (!kxHostCallOk(streams->AEGP_GetLayerStreamValue(current, AEGP_LayerStream_ROTATION, AEGP_LTimeMode_CompTime,
                                                        &compTime, 0, &rotation, &type),
                      stop) ||
        type != AEGP_StreamType_OneD || !std::isfinite(rotation.one_d)) {
      return false;
    }
    // A zero scale flattens the layer to a line or a point, and the composed map could not be
    // inverted for addDynamicPoint.
    if (!(std::fabs(sx) > 1e-9) || !(std::fabs(sy) > 1e-9)) return false;
    // The scale stream is in percent, so 50 becomes 0.5.
    const KXSelfAffine local = kxSelfGroupTransform(ax, ay, px, py, sx / 100.0, sy / 100.0, rotation.one_d, 0.0, 0.0);
    acc = kxComposeAffine(acc, local);
    AEGP_LayerH parent = nullptr;
    if (!kxHostCallOk(layers->AEGP_GetLayerParent(current, &parent), stop)) return false;
    current = parent;
  }
  // Checked again for the whole chain, since scales that pass singly can multiply to almost
  // nothing: three nested layers at 1 percent give a determinant of about 1e-12, below the limit.
  const double det = acc.a * acc.d - acc.b * acc.c;
  if (!std::isfinite(acc.a) || !std::isfinite(acc.b) || !std::isfinite(acc.c) || !std::isfinite(acc.d) ||
      !std::isfinite(acc.e) || !std::isfinite(acc.f) || !(std::fabs(det) > 1e-9)) {
    return false;
  }
  *out = acc;
  return true;
}

// Retries with the opposite of the first transform. For example, an ordinary layer collected in
// layer space (useLayerWorld 0) with a usable matrix and a size mismatch gets kThroughLayerWorld,
// even if its first outlines overlap the output.
KXSelfAcquirePlan kxSelfAcquirePlan(bool found, uint8_t adj, uint8_t is3d, uint8_t useLayerWorld,
                                    uint8_t layerWorldAvail, bool sizeMismatch, double overlap)
{
  KXSelfAcquirePlan plan{0, KXSelfRetry::kNone};
  if (!found) return plan;
  // Only geometry already carried through the layer matrix asks for early rasterising, and then
  // only for a 3D layer or a size mismatch.
  plan.preferRasterGpu = useLayerWorld && (is3d || sizeMismatch) ? 1 : 0;
  // Geometry that meets the output at all is kept here; the size mismatch plays no part for a 3D
  // adjustment layer.
  if (adj == 1 && is3d && useLayerWorld && overlap <= 0.0) {
    plan.retry = KXSelfRetry::kWithoutLayerWorld;
  } else if (adj != 1 && !useLayerWorld && layerWorldAvail == 1 && (sizeMismatch || overlap <= 0.0)) {
    plan.retry = KXSelfRetry::kThroughLayerWorld;
  }
  return plan;
}

KXSelfMatteFrame::KXSelfMatteFrame() = default;

KXSelfMatteFrame::KXSelfMatteFrame(PF_InData* in_data, KXGlassDepth depth, int width, int height, int originX,
                                   int originY, uint8_t acquireNow, uint8_t quality, const PF_LayerDef* source,
                                   KXGlassDepth sourceDepthIn, uint8_t rasterizeNow, const A_Matrix4* matrix,
                                   uint8_t projected)
    : inData(in_data),
      outputOriginX(originX),
      outputOriginY(originY),
      highQuality(quality),
      sourceWorld(source),
      sourceDepth(sourceDepthIn)
{
  // Must be stored before acquire runs, because prepareLayerTransform takes this matrix in place
  // of asking the host for one.
  if (matrix && kxProjectorMatrixIsFinite(*matrix)) {
    layerToView = *matrix;
    layerToViewValid = 1;
    layerToViewProjected = projected ? 1 : 0;
  }
  // coveragePadPx is still 0 at this point, so coverage rasterised from here spans the output
  // alone. A pad set afterwards takes effect only if rasterising was left to ensureRasterized.
  if (acquireNow) {
    acquire(depth, width, height, rasterizeNow);
  }
}

double KXSelfMatteFrame::outputOverlapArea(double minX, double minY, double maxX, double maxY, int width, int height)
{
  if (width <= 0 || height <= 0 || minX > maxX || minY > maxY) return 0.0;
  const double x0 = std::max(minX, 0.0);
  const double y0 = std::max(minY, 0.0);
  // The last pixel index is the limit and the 1.0 added below makes the span inclusive: bounds
  // 0..9 by 0..4 inside a larger output give 10 x 5 = 50, and a single point inside counts as 1.
  const double x1 = std::min(maxX, static_cast<double>(width - 1));
  const double y1 = std::min(maxY, static_cast<double>(height - 1));
  // written so that not-a-number gives no overlap
  if (!(x1 >= x0) || !(y1 >= y0)) return 0.0;
  return (x1 - x0 + 1.0) * (y1 - y0 + 1.0);
}

void KXSelfMatteFrame::placeCoverage(int width, int height, double minX, double minY, double maxX, double maxY)
{
  coverageLeft = coverageTop = 0;
  coverageWidth = width;
  coverageHeight = height;
  const double pad = std::max(coveragePadPx, 0);
  // Without a pad, or with empty or not-a-number bounds, the coverage world is exactly the output.
  if (pad <= 0.0 || width <= 0 || height <= 0 || !(minX <= maxX) || !(minY <= maxY)) return;
  // The raster window around the bounds, limited to the pad; in double first, since bounds read
  // from a project may be huge.
  const double left = std::clamp(std::floor(minX) - 2.0, -pad, 0.0);
  // The clamps never let an edge move inside the output, so the world always contains it.
  // Horizontally, with width 100, pad 20 and bounds -5.5..104.2, left is -6 - 2 = -8 and right is
  // 105 + 3 = 108, giving a width of 116.
  const double top = std::clamp(std::floor(minY) - 2.0, -pad, 0.0);
  const double right = std::clamp(std::ceil(maxX) + 3.0, static_cast<double>(width), width + pad);
  const double bottom = std::clamp(std::ceil(maxY) + 3.0, static_cast<double>(height), height + pad);
  coverageLeft = static_cast<int>(left);
  coverageTop = static_cast<int>(top);
  coverageWidth = static_cast<int>(right - left);
  coverageHeight = static_cast<int>(bottom - top);
}

// Placement comes first: the origin set here is built from coverageLeft and coverageTop.
void KXSelfMatteFrame::initWorldStorage(KXGlassDepth depth, int width, int height)
{
  // Cleared before the storage changes; it is set again only once the pixels are filled, so
  // ensureRasterized cannot take a blank world for a finished one.
  coverageReady = 0;
  const size_t bytes = sPixelBytes(depth);
  const size_t w = static_cast<size_t>(std::max(width, 0));
  const size_t h = static_cast<size_t>(std::max(height, 0));
  coverageStorage.assign(w * h * bytes, 0);
  std::memset(&coverageWorld, 0, sizeof(coverageWorld));
  coverageWorld.world_flags = depth == kKXGlassDepth8u ? PF_WorldFlag_WRITEABLE
                                                       : (PF_WorldFlag_DEEP | PF_WorldFlag_WRITEABLE);
  // Taken after assign, which may move the buffer. The world only borrows this memory, so resizing
  // coverageStorage elsewhere would leave the pointer dangling.
  coverageWorld.data = coverageStorage.empty() ? nullptr : coverageStorage.data();
  coverageWorld.rowbytes = static_cast<A_long>(w * bytes);
  coverageWorld.width = static_cast<A_long>(w);
  coverageWorld.height = static_cast<A_long>(h);
  if (inData) coverageWorld.pix_aspect_ratio = inData->pixel_aspect_ratio;
  // With the world's corner expressed in the same space as the output origin, code that aligns
  // images by their origins finds the padded world in the right place.
  coverageWorld.origin_x = outputOriginX + coverageLeft;
  coverageWorld.origin_y = outputOriginY + coverageTop;
}

void KXSelfMatteFrame::writeCoverage(int x, int y, double value, KXGlassDepth depth)
{
  // x and y count from the coverage world's corner, not the output's; the two differ once a pad
  // has moved the corner. Pixels outside are dropped silently.
  if (coverageStorage.empty() || x < 0 || y < 0 || x >= coverageWorld.width || y >= coverageWorld.height) return;
  switch (depth) {
    case kKXGlassDepth32f:
      kxSelfStoreCoverage<kKXGlassDepth32f>(kxSelfCoveragePixel<kKXGlassDepth32f>(coverageWorld, x, y), value);
      break;
    case kKXGlassDepth16u:
      kxSelfStoreCoverage<kKXGlassDepth16u>(kxSelfCoveragePixel<kKXGlassDepth16u>(coverageWorld, x, y), value);
      break;
    default:
      kxSelfStoreCoverage<kKXGlassDepth8u>(kxSelfCoveragePixel<kKXGlassDepth8u>(coverageWorld, x, y), value);
      break;
  }
}

// depth must be the one the storage was made with, since it sets both the byte offset and how the
// channel is decoded.
double KXSelfMatteFrame::readWorldCoverage(int x, int y, KXGlassDepth depth) const
{
  if (coverageStorage.empty() || x < 0 || y < 0 || x >= coverageWorld.width || y >= coverageWorld.height) return 0.0;
  const uint8_t* p = static_cast<const uint8_t*>(coverageWorld.data) +
                     static_cast<size_t>(y) * static_cast<size_t>(coverageWorld.rowbytes) +
                     static_cast<size_t>(x) * sPixelBytes(depth);
  if (depth == kKXGlassDepth32f) {
    float f = 0.0f;
    // Copied rather than cast, because the storage is a plain byte buffer.
    std::memcpy(&f, p, sizeof(f));
    // A not-a-number value fails the first comparison and reads as 0.
    return f > 0.0f ? (f < 1.0f ? f : 1.0) : 0.0;
  }
  if (depth == kKXGlassDepth16u) {
    uint16_t w = 0;
    std::memcpy(&w, p, sizeof(w));
    // Full coverage in the host's 16-bit format is 32768, not 65535, so 16384 reads as 0.5.
    return w * (1.0 / 32768.0);
  }
  return p[0] / 255.0;
}

double KXSelfMatteFrame::sampleOutputAlignedCoverage(const PF_LayerDef* world, KXGlassDepth depth, int originX,
                                                     int originY, int x, int y)
{
  if (!world || !world->data || world->width <= 1 || world->height <= 1) return 0.0;
  // Goes from output pixel to world pixel through the shared origin space: x = 5 in an output at
  // 10 is 15, which is pixel 3 of a world at 12.
  const double px = static_cast<double>(x) + originX - world->origin_x;
  const double py = static_cast<double>(y) + originY - world->origin_y;
  // Outside the world there is no coverage; clamping would smear the edge pixels outward.
  if (px < 0.0 || py < 0.0 || px > world->width - 1 || py > world->height - 1) return 0.0;
  // The sampler takes positions from 0 to 1 with the vertical axis flipped, so row 0 is passed as
  // 1. Dividing by size - 1 is why worlds one pixel wide or high were refused above.
  return kxSampleCoverage(world, px / (world->width - 1), 1.0 - py / (world->height - 1), world->width,
                          world->height, depth);
}

bool KXSelfMatteFrame::writeSourceAlphaFallback(KXGlassDepth depth, int W, int H)
{
  const PF_LayerDef* src = sourceWorld;
  // An adjustment layer is refused, and so is a layer whose flags could not be read, because adj
  // is 0 in that case as well and proves nothing.
  if (layerFlagsValid != 1 || adj != 0 || !src || !src->data || src->width <= 1 || src->height <= 1 || H <= 0) {
    return false;
  }
  // Keeps the divisor at 1 for a single-pixel output, where W - 1 would be 0.
  const double dx = W < 3 ? 1.0 : W - 1.0;
  const double dy = H < 3 ? 1.0 : H - 1.0;
  // kAligned places the source by its origin, while kStretched fits the whole source to the output
  // whatever its size. Reading uses sourceDepth; writing below uses the coverage depth, which may
  // differ.
  auto sample = [&](KXAlphaPass pass, int x, int y) {
    if (pass == KXAlphaPass::kAligned) {
      return sampleOutputAlignedCoverage(src, sourceDepth, outputOriginX, outputOriginY, x, y);
    }
    return kxSampleCoverage(src, x / dx, 1.0 - y / dy, src->width, src->height, sourceDepth);
  };
  KXAlphaStats aligned;
  KXAlphaStats stretched;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const double a = sample(KXAlphaPass::kAligned, x, y);
      if (a > kFallbackCoverage) aligned.add(x, y, a);
      const double b = sample(KXAlphaPass::kStretched, x, y);
      if (b > kFallbackCoverage) stretched.add(x, y, b);
    }
  }
  // Alignment by origin wins unless it found nothing, the sizes match exactly, or stretching
  // covers over a quarter more. With an aligned sum of 1000, a stretched sum of 1300 switches and
  // 1200 does not.
  KXAlphaPass pass = KXAlphaPass::kAligned;
  if (stretched.count == 0) {
    if (aligned.count == 0) return false;
  } else if (aligned.count == 0 || (src->width == W && src->height == H) || stretched.sum > 1.25 * aligned.sum) {
    pass = KXAlphaPass::kStretched;
  }
  const KXAlphaStats& chosen = pass == KXAlphaPass::kAligned ? aligned : stretched;
  if (chosen.maxX < chosen.minX || chosen.maxY < chosen.minY) return false;
  // Samples again with the chosen pass only, inside its box. Faint pixels are skipped and keep the
  // zero from initWorldStorage, which must have run before.
  for (int y = chosen.minY; y <= chosen.maxY; ++y) {
    for (int x = chosen.minX; x <= chosen.maxX; ++x) {
      const double c = sample(pass, x, y);
      if (c > kFallbackCoverage) writeCoverage(x, y, c, depth);
    }
  }
  // The hint's right and bottom are exclusive, hence the added 1.
  coverageWorld.extent_hint = PF_LRect{chosen.minX, chosen.minY, chosen.maxX + 1, chosen.maxY + 1};
  return true;
}

bool KXSelfMatteFrame::ensureRasterized(KXGlassDepth depth)
{
  // Coverage that exists is kept as it is: a later change of depth or pad does not remake it.
  if (coverageReady) return true;
  if (geometryStored != 1 || shapes.empty() || outputWidth <= 1 || outputHeight <= 1) return false;
  // Placed here from the current coveragePadPx, so a pad set between collecting and rasterising is
  // honoured.
  placeCoverage(outputWidth, outputHeight, geomBounds[0], geomBounds[1], geomBounds[2], geomBounds[3]);
  rasterizeGeometryToWorld(shapes, geomBounds[0], geomBounds[1], geomBounds[2], geomBounds[3], depth, coverageWidth,
                           coverageHeight);
  return coverageReady != 0;
}

void KXSelfMatteFrame::addPoint(KXSelfPathShape& shape, double x, double y, double sx, double sy,
                                KXSelfBounds& bounds) const
{
  double px = x;
  double py = y;
  if (useLayerWorld) {
    const KXShapeListPoint p = kxShapeListProjectPoint(layerWorld, KXShapeListPoint{x, y});
    px = p.x;
    py = p.y;
  }
  // Downsampling comes before the origin is taken off, because the origin is already in
  // downsampled pixels: x = 200 at scale 0.5 with origin 10 lands on 90.
  const KXSelfPathPoint out{px * sx - outputOriginX, py * sy - outputOriginY};
  shape.points.push_back(out);
  bounds.minX = std::min(bounds.minX, out.x);
  bounds.minY = std::min(bounds.minY, out.y);
  bounds.maxX = std::max(bounds.maxX, out.x);
  bounds.maxY = std::max(bounds.maxY, out.y);
}

void KXSelfMatteFrame::addDynamicPoint(KXSelfPathShape& shape, double x, double y, const KXSelfAffine& affine,
                                       double sx, double sy, KXSelfBounds& bounds, bool inverseFlat)
{
  KXSelfPathPoint p = kxSelfApplyAffine(affine, x, y);
  // These points arrive in composition space. Taking them back to layer space lets addPoint apply
  // layerWorld without counting the layer transform twice.
  if (inverseFlat) {
    KXSelfPathPoint local;
    if (kxSelfAffineInverseApply(flat, p.x, p.y, &local)) {
      p = local;
    } else {
      // The outline stays where the host put it, not carried through the layer transform.
      const uint8_t saved = useLayerWorld;
      useLayerWorld = 0;
      addPoint(shape, p.x, p.y, sx, sy, bounds);
      useLayerWorld = saved;
      return;
    }
  }
  addPoint(shape, p.x, p.y, sx, sy, bounds);
}

// The cleared transform state: layer space, nothing available.
static void sClearLayerTransform(KXSelfMatteFrame& f)
{
  // adj and layerFlagsValid are not reset here, so they outlive the clearing done when a suite is
  // missing.
  f.useLayerWorld = 0;
  f.layerWorldAvail = 0;
  f.flatAvail = 0;
  f.is3d = 0;
  std::memset(&f.layerWorld, 0, sizeof(f.layerWorld));
  f.flat = KXSelfAffine();
}

void KXSelfMatteFrame::prepareLayerTransform(AEGP_LayerH layer)
{
  sClearLayerTransform(*this);
  if (!inData || !layer) return;
  try {
    KXSuiteHandler suites(inData);
    const AEGP_LayerSuite9* layers = suites.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
    const AEGP_PFInterfaceSuite1* pfi =
        suites.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    const AEGP_StreamSuite6* streams = suites.acquire<AEGP_StreamSuite6>(kAEGPStreamSuite, kAEGPStreamSuiteVersion6);
    // The results are not used; a host without either suite throws here and ends up with the
    // cleared state.
    suites.acquire<AEGP_CompSuite12>(kAEGPCompSuite, kAEGPCompSuiteVersion12);
    suites.acquire<AEGP_ItemSuite9>(kAEGPItemSuite, kAEGPItemSuiteVersion9);

    // Each query falls back as the camera placement's do, but a cancel or an out-of-memory answer
    // ends the render (kept in hostError) instead of placing the outlines without what it would
    // have given: nothing more is read after it.
    AEGP_LayerFlags flags = 0;
    // Also read by writeSourceAlphaFallback, which needs to tell an ordinary layer from an
    // unanswered query.
    layerFlagsValid = kxHostCallOk(layers->AEGP_GetLayerFlags(layer, &flags), &hostError) ? 1 : 0;
    if (hostError != kNoErr) return;
    adj = layerFlagsValid && (flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0 ? 1 : 0;

    const A_Time effectTime{inData->current_time, inData->time_scale};
    A_Time t{0, 0};
    // Tries the effect's conversion, then the layer's, then settles for the effect time unchanged.
    // A time with scale 0 counts as a failure, since time is value divided by scale.
    if (!kxHostCallOk(
            pfi->AEGP_ConvertEffectToCompTime(inData->effect_ref, inData->current_time, inData->time_scale, &t),
            &hostError) ||
        t.scale == 0) {
      if (hostError != kNoErr) return;
      t = A_Time{0, 0};
      if (!kxHostCallOk(layers->AEGP_ConvertLayerToCompTime(layer, &effectTime, &t), &hostError) || t.scale == 0) {
        if (hostError != kNoErr) return;
        t = effectTime;
      }
    }

    const bool layer3d = layerFlagsValid && (flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
    is3d = layer3d ? 1 : 0;
    flatAvail = kxSelfBuildFlatTransform(layers, streams, layer, t, &flat, &hostError) ? 1 : 0;
    if (hostError != kNoErr) return;
    // Without a flat transform the identity stands in, so the inverse in addDynamicPoint leaves
    // points where they are.
    if (!flatAvail) flat = KXSelfAffine();

    // The matrix given to the constructor replaces the host queries below. A layer that is not 3D
    // itself still counts as 3D when that matrix is projected.
    if (layerToViewValid) {
      layerWorld = layerToView;
      layerWorldAvail = 1;
      is3d = layer3d ? 1 : layerToViewProjected;
      useLayerWorld = adj;
      return;
    }
    bool ok = false;
    A_Matrix4 m{};
    // A 3D layer goes from the camera projection to the view transform to the plain world
    // transform, each tried only if the one before failed. m is reset between tries so that a
    // half-filled matrix is not carried over.
    if (layer3d) {
      ok = inData->effect_ref && kxGetCameraProjectedLayerXform(inData, layer, t, &m, &hostError);
      if (hostError != kNoErr) return;
      if (!ok) {
        m = A_Matrix4{};
        ok = kxHostCallOk(layers->AEGP_GetLayerToWorldXformFromView(layer, &t, &t, &m), &hostError);
        if (hostError != kNoErr) return;
      }
      if (!ok) {
        m = A_Matrix4{};
        ok = kxHostCallOk(layers->AEGP_GetLayerToWorldXform(layer, &t, &m), &hostError);
      }
    } else {
      ok = kxHostCallOk(layers->AEGP_GetLayerToWorldXform(layer, &t, &m), &hostError);
    }
    if (hostError != kNoErr) return;
    layerWorldAvail = ok && kxProjectorMatrixIsFinite(m) ? 1 : 0;
    if (layerWorldAvail) layerWorld = m;
    // Only adjustment layers start out mapped through the matrix. Others begin in layer space and
    // reach it through the retry in kxSelfAcquirePlan.
    useLayerWorld = adj && layerWorldAvail ? 1 : 0;
  } catch (PF_Err) {
    sClearLayerTransform(*this);  // a missing suite: the transform state stays cleared
  }
}

void KXSelfMatteFrame::acquire(KXGlassDepth depth, int width, int height, uint8_t rasterizeNow)
{
  // Returning here leaves ready at 0, as do the early returns for a missing layer and for a host
  // error.
  if (!g_kxAegpPluginIdValid || height < 2 || width < 2 || !inData) return;
  const char* label = "stats";
  try {
    KXSuiteScope<AEGP_PFInterfaceSuite1> pfi(inData, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    preferRasterGpu = 0;
    AEGP_LayerH layer = nullptr;
    if (!kxHostCallOk(pfi->AEGP_GetEffectLayer(inData->effect_ref, &layer), &hostError) || !layer) return;

    prepareLayerTransform(layer);
    if (hostError != PF_Err_NONE) return;  // the render ends with it: nothing more is read
    const double sx = sDownsample(inData->downsample_x);
    const double sy = sDownsample(inData->downsample_y);

    std::vector<KXSelfPathShape> found;
    KXSelfBounds bounds;
#if defined(KX_PLATFORM_WINDOWS)
    // Whether the layer shows a composition is known only after the collection, and a failed
    // collection matters only for such a layer: it is held until then.
    bool any = false;
    PF_Err collectError = PF_Err_NONE;
    try {
      any = collectSelfGeometry(layer, sx, sy, found, bounds);
    } catch (PF_Err e) {
      // Held rather than rethrown; acquireSourceComposition receives it and decides whether it
      // matters.
      collectError = e;
    }
    outputWidth = width;
    outputHeight = height;
    if (acquireSourceComposition(depth, width, height, found, bounds, any, collectError)) {
      logSelfMatteStats("source-composition", depth);
      return;
    }
#else
    const bool any = collectSelfGeometry(layer, sx, sy, found, bounds);
    outputWidth = width;
    outputHeight = height;
#endif

    long lw = std::lround(inData->width * sx);
    long lh = std::lround(inData->height * sy);
    if (lw < 2) lw = 1;
    if (lh < 2) lh = 1;
    // Two pixels of slack absorb rounding: a 1921-pixel layer at half size rounds to 961, which
    // still matches a 960-pixel output.
    const bool sizeMismatch = std::labs(lw - width) > 2 || std::labs(lh - height) > 2;
    const double overlap = outputOverlapArea(bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, width, height);
    const KXSelfAcquirePlan plan =
        kxSelfAcquirePlan(any, adj, is3d, useLayerWorld, layerWorldAvail, sizeMismatch, overlap);
    uint8_t prefer = plan.preferRasterGpu;

    if (any) {
      // The retry collects with the flag switched, and the first choice is restored whether or not
      // the new outlines are taken.
      const uint8_t saved = useLayerWorld;
      if (plan.retry != KXSelfRetry::kNone) {
        const bool through = plan.retry == KXSelfRetry::kThroughLayerWorld;
        useLayerWorld = through ? 1 : 0;
        std::vector<KXSelfPathShape> again;
        KXSelfBounds againBounds;
        // The second collection replaces the first only if it touches the output; otherwise the
        // first outlines stay, even when they miss it.
        if (collectSelfGeometry(layer, sx, sy, again, againBounds) &&
            outputOverlapArea(againBounds.minX, againBounds.minY, againBounds.maxX, againBounds.maxY, width,
                              height) > 0.0) {
          found.swap(again);
          bounds = againBounds;
          prefer = through ? 1 : 0;
        }
      }
      useLayerWorld = saved;
      shapes.swap(found);
      // Bounds and outlines must come from the same collection, since ensureRasterized later uses
      // them together.
      geomBounds[0] = bounds.minX;
      geomBounds[1] = bounds.minY;
      geomBounds[2] = bounds.maxX;
      geomBounds[3] = bounds.maxY;
      geometryStored = 1;
      preferRasterGpu = prefer;
      if (rasterizeNow) {
        placeCoverage(outputWidth, outputHeight, geomBounds[0], geomBounds[1], geomBounds[2], geomBounds[3]);
        rasterizeGeometryToWorld(shapes, geomBounds[0], geomBounds[1], geomBounds[2], geomBounds[3], depth,
                                 coverageWidth, coverageHeight);
      }
      ready = 1;
      label = "geometry";
    } else {
      // The zeroed world already is the empty matte, so a failed fallback only has to clear the
      // extent hint.
      initWorldStorage(depth, width, height);
      if (writeSourceAlphaFallback(depth, width, height)) {
        shapes.clear();
        label = "source-alpha";
      } else {
        coverageWorld.extent_hint = PF_LRect{0, 0, 0, 0};
        label = "empty";
      }
      // Set only now, because initWorldStorage cleared it. From here ensureRasterized returns at
      // once although no outlines are stored.
      coverageReady = 1;
      ready = 1;
    }
    logSelfMatteStats(label, depth);
  } catch (PF_Err) {
    // hostError is left alone, so an answer that must end the render survives the reset.
    ready = 0;
    coverageReady = 0;
    geometryStored = 0;
  }
}

void KXSelfMatteFrame::logSelfMatteStats(const char* label, KXGlassDepth depth) const
{
  // Checked first because the scan below visits every coverage pixel.
  if (!kx_perf_frame_enabled()) return;
  long covPixels = 0;
  double covSum = 0.0;
  long bx0 = 0, by0 = 0, bx1 = -1, by1 = -1;
  // If rasterising was deferred, the world has no size yet and the line reports 0 pixels with
  // bounds 0,0..-1,-1.
  for (int y = 0; y < coverageWorld.height; ++y) {
    for (int x = 0; x < coverageWorld.width; ++x) {
      const double c = readWorldCoverage(x, y, depth);
      if (!(c > 0.001)) continue;
      if (covPixels == 0) {
        bx0 = bx1 = x;
        by0 = by1 = y;
      }
      bx0 = std::min<long>(bx0, x);
      bx1 = std::max<long>(bx1, x);
      by0 = std::min<long>(by0, y);
      by1 = std::max<long>(by1, y);
      ++covPixels;
      covSum += c;
    }
  }
  size_t points = 0;
  for (const KXSelfPathShape& s : shapes) points += s.points.size();
  // Stands in for a null source, so its size, origin and hint are logged as zeros.
  const PF_LayerDef empty{};
  const PF_LayerDef& src = sourceWorld ? *sourceWorld : empty;
  kx_perf_log("selfmatte",
              "%s ready=%d world=%d geom=%d shapes=%zu points=%zu geomBounds=%.2f,%.2f..%.2f,%.2f covPixels=%ld "
              "covSum=%.2f covBounds=%ld,%ld..%ld,%ld output=%ldx%ld origin=%ld,%ld src=%ldx%ld@%ld,%ld "
              "srcHint=%ld,%ld,%ld,%ld adj=%d is3d=%d useLayerWorld=%d layerWorldAvail=%d preferRasterGpu=%d",
              label ? label : "stats", ready, coverageReady, geometryStored, shapes.size(), points, geomBounds[0],
              geomBounds[1], geomBounds[2], geomBounds[3], covPixels, covSum, bx0, by0, bx1, by1,
              static_cast<long>(outputWidth), static_cast<long>(outputHeight), static_cast<long>(outputOriginX),
              static_cast<long>(outputOriginY), static_cast<long>(src.width), static_cast<long>(src.height),
              static_cast<long>(src.origin_x), static_cast<long>(src.origin_y), static_cast<long>(src.extent_hint.left),
              static_cast<long>(src.extent_hint.top), static_cast<long>(src.extent_hint.right),
              static_cast<long>(src.extent_hint.bottom), adj, is3d, useLayerWorld, layerWorldAvail, preferRasterGpu);
}
