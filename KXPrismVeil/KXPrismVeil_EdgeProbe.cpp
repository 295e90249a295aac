/*
 * Turns a UV point into an edge probe or a coverage value, whichever kind of silhouette the frame
 * has. A context is prepared first: it settles one source, its pixel steps and its matte
 * addressing, and the later queries only read it. Distance queries then go to finite differences
 * of the shape union, to a sampled distance field, or to a bisection that itself calls the
 * coverage query. Coverage queries branch on the same source, so both answers describe the same
 * outline. The row-based and known-distance variants reach the analytic probe with fewer or
 * batched union evaluations.
 */
#include "KXPrismVeil_EdgeProbe.h"

#include <algorithm>
#include <cmath>

#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_FieldTileBound.h"
#include "KXPrismVeil_Sampling.h"

// Entry k + 6 is the negative of entry k, so the bisection looks both ways along six lines. The
// vectors have length 1 in UV, which makes the search parameter a UV distance.
const double kxProbeDirectionTable[12][2] = {
    {1.0, 0.0},
    {0.86602540378443865, 0.5},
    {0.5, 0.86602540378443865},
    {0.0, 1.0},
    {-0.5, 0.86602540378443865},
    {-0.86602540378443865, 0.5},
    {-1.0, 0.0},
    {-0.86602540378443865, -0.5},
    {-0.5, -0.86602540378443865},
    {0.0, -1.0},
    {0.5, -0.86602540378443865},
    {0.86602540378443865, -0.5},
};

// An edge n.x = c scaled by (rx, ry) has the normal (nx / rx, ny / ry), so its distance grows by
// |n| / |n / r|, the root of L / M. For a normal (1, 1) with factors 2 and 1, L = 2 and M = 1.25,
// giving about 1.265. The normal's length cancels out, so it need not be normalised.
double kxRenderDistanceToFullPx(double distancePx, double normalX, double normalY, double renderToFullX,
                                double renderToFullY)
{
  const double rx = renderToFullX;
  const double ry = renderToFullY;
  if (!std::isfinite(distancePx) || !std::isfinite(normalX) || !std::isfinite(normalY) || !std::isfinite(rx) ||
      !std::isfinite(ry) || rx <= 0.0 || ry <= 0.0) {
    return 0.0;
  }
  const double L = normalX * normalX + normalY * normalY;
  // A normal this short gives no direction to weigh the two factors by, so the horizontal one is
  // used alone.
  if (L <= 1e-12f) {
    return distancePx * rx;
  }
  const double M = normalX * normalX / (rx * rx) + normalY * normalY / (ry * ry);
  const double f = M > 1e-12f ? std::sqrt(L / M) : rx;
  return std::isfinite(f) ? f * distancePx : 0.0;
}

// A smoothstep that is 0 up to an edge confidence of 0.05 and 1 from 0.30, scaled by the front
// confidence. At 0.175, t is 0.5 and so is the smoothstep; a front confidence of 0.8 then gives
// 0.4.
double kxHighlightConfidence(double edgeConfidence, double frontConfidence)
{
  const double t = std::clamp((std::clamp(edgeConfidence, 0.0, 1.0) - 0.05f) * 4.0, 0.0, 1.0);
  return std::clamp(t * t * (3.0 - 2.0 * t) * std::clamp(frontConfidence, 0.0, 1.0), 0.0, 1.0);
}

kx_prerender_bounds::ExternalMattePixelMapping kxExternalMattePixelMappingForCoverage(
    const KXGlassRenderFrame& frame)
{
  if (!frame.matteWorld) {
    return kx_prerender_bounds::ExternalMattePixelMapping{};
  }
  // The frame's matte size, the one the coverage sampler keeps its reads inside.
  return kxExternalMattePixelMapping(frame, frame.matteWidth, frame.matteHeight);
}

// The reference must be set before the steps, spans and field view, which are derived from it, and
// the source before the shape union is chosen.
void kxPrepareSilhouetteContext(const KXGlassRenderFrame& frame, int depth, KXSilhouetteContext* ctx)
{
  ctx->frame = &frame;
  ctx->depth = depth;
  ctx->width = frame.width;
  ctx->height = frame.height;
  // Steps and spans follow the glass reference, not the buffer: a piece of the layer probes its
  // edges over the same distances as the whole layer's render.
  ctx->reference = kxGlassReferenceOf(frame);
  const KXGlassReference& ref = ctx->reference;
  ctx->layerW = std::max(frame.layerWidth, 1);
  ctx->renderToFullX = frame.surfaceRenderToFullX;
  ctx->renderToFullY = frame.surfaceRenderToFullY;
  // Steps are UV lengths: a reference 400 wide gives a probe step of 0.01 and a pixel of 0.0025.
  ctx->probeStepU = 4.0 / ref.width;
  ctx->probeStepV = 4.0 / ref.height;
  ctx->pixelU = 1.0 / ref.width;
  ctx->pixelV = 1.0 / ref.height;

  const bool gpuReady = KXMatteSDFGpuReady(frame.matteSdfGpu);
  const bool cpuReady = KXMatteSDFReady(frame.matteSdf);
  // Kept apart from the source, because an analytic frame may also have a ready field, and the
  // raster distance query reads it regardless of the source.
  ctx->fieldReady = gpuReady || cpuReady;
  // a GPU field is composited on the CPU when its GPU render has failed; its grids are read
  // through the host's view of them
  ctx->fieldView = kxReferenceFieldView(gpuReady ? kxMatteSdfGpuSampledView(frame.matteSdfGpu)
                                                 : kxMatteSdfSampledView(frame.matteSdf),
                                        ref);
  // Order is priority: analytic shapes win even over a ready field, and a GPU field wins over a
  // CPU one, matching the view picked above.
  if (frame.shapeSource == 1) {
    ctx->source = kKXSilhouetteAnalytic;
  } else if (gpuReady) {
    ctx->source = kKXSilhouetteGpuField;
  } else if (cpuReady) {
    ctx->source = kKXSilhouetteCpuField;
  } else {
    ctx->source = kKXSilhouetteCoverage;
  }
  if (ctx->source == kKXSilhouetteAnalytic) {
    kxPrepareShapeUnion(frame, &ctx->shapeUnion);
  } else {
    // Without analytic shapes the union is left empty, with no slots, so these members still hold
    // defined values.
    ctx->shapeUnion.W = ctx->layerW;
    ctx->shapeUnion.H = std::max(frame.layerHeight, 1);
    ctx->shapeUnion.mergeRate = 0.0;
    ctx->shapeUnion.slotCount = 0;
  }

  ctx->outputSpanX = ref.spanX;
  ctx->outputSpanY = ref.spanY;
  // Limits bound accepted positions while spans are divisors, hence the different floors. A matte
  // one pixel wide has limit 0 and span 1: only position 0 is accepted and nothing divides by
  // zero.
  ctx->matteLimitX = std::max(frame.matteWidth - 1, 0);
  ctx->matteLimitY = std::max(frame.matteHeight - 1, 0);
  ctx->matteSpanX = std::max(frame.matteWidth - 1, 1);
  ctx->matteSpanY = std::max(frame.matteHeight - 1, 1);
  ctx->mapping = kx_prerender_bounds::ExternalMattePixelMapping{};
  if (!frame.matteWorld) {
    ctx->matteAddressing = kKXMatteNone;
    // Self Layer mode reads nothing; otherwise the input's alpha, addressed with the output's grid.
    // The sampler keeps every index inside the input world's own extent, so an input smaller than
    // the output reads its edge pixels instead of memory past its end.
    ctx->coverageWorld = frame.shapeSource == 3 ? nullptr : frame.inputWorld;
    ctx->coverageWidth = frame.width;
    ctx->coverageHeight = frame.height;
  } else {
    ctx->coverageWorld = frame.matteWorld;
    ctx->coverageWidth = frame.matteWidth;
    ctx->coverageHeight = frame.matteHeight;
    // The first match wins: an aligned matte ignores any external mapping, and centring is left
    // for a matte that is neither mapped, fitted nor of the frame's size.
    if (frame.matteOutputAligned) {
      ctx->matteAddressing = kKXMatteAligned;
    } else if (frame.shapeSource == 2 && frame.externalMappingValid) {
      ctx->matteAddressing = kKXMatteMapped;
      ctx->mapping = kxExternalMattePixelMappingForCoverage(frame);
    } else if (frame.fitMatteToLayer || (frame.matteWidth == frame.width && frame.matteHeight == frame.height)) {
      ctx->matteAddressing = kKXMatteSameGrid;
    } else {
      ctx->matteAddressing = kKXMatteCentred;
    }
  }
}

namespace {

template <int Depth>
double sCoverageFromWorld(const KXSilhouetteContext& ctx, double u, double v)
{
  const KXGlassRenderFrame& f = *ctx.frame;
  switch (ctx.matteAddressing) {
    // These worlds share the output's UV, so the point passes through unchanged and without a
    // bounds test here.
    case kKXMatteNone:
    case kKXMatteSameGrid:
      return kxSampleCoverageAt<Depth>(ctx.coverageWorld, u, v, ctx.coverageWidth, ctx.coverageHeight);
    case kKXMatteAligned: {
      // Goes from UV to output pixels, then into the matte by subtracting its origin. v points up
      // while rows count down, hence 1 - v here and again when Y is turned back into a texture
      // coordinate.
      const double X = ctx.reference.originX + u * ctx.outputSpanX - f.matteOriginX;
      const double Y = ctx.reference.originY + (1.0 - v) * ctx.outputSpanY - f.matteOriginY;
      // written so that a position that is not a number also reads as uncovered
      if (!(X >= 0.0 && Y >= 0.0 && X <= ctx.matteLimitX && Y <= ctx.matteLimitY)) {
        return 0.0;
      }
      return kxSampleCoverageAt<Depth>(ctx.coverageWorld, X / ctx.matteSpanX, 1.0 - Y / ctx.matteSpanY,
                                       ctx.coverageWidth, ctx.coverageHeight);
    }
    case kKXMatteMapped: {
      if (!ctx.mapping.valid) {
        return 0.0;
      }
      const double ex = u * ctx.outputSpanX + ctx.reference.originX;
      const double ey = (1.0 - v) * ctx.outputSpanY + ctx.reference.originY;
      if (!std::isfinite(ex) || !std::isfinite(ey)) {
        return 0.0;
      }
      // The mapping works on output pixels including the reference's origin, so that origin is
      // added before scaling. Points landing outside the source buffer read as uncovered rather
      // than as a stretched border.
      const kx_prerender_bounds::Point b{ex * ctx.mapping.scaleX + ctx.mapping.offsetX,
                                         ey * ctx.mapping.scaleY + ctx.mapping.offsetY};
      if (!std::isfinite(b.x) || !std::isfinite(b.y) || !kx_prerender_bounds::containsSourceBufferPoint(ctx.mapping, b)) {
        return 0.0;
      }
      return kxSampleCoverageAt<Depth>(ctx.coverageWorld, b.x / ctx.matteSpanX, 1.0 - b.y / ctx.matteSpanY,
                                       ctx.coverageWidth, ctx.coverageHeight);
    }
    case kKXMatteCentred: {
      // Keeps the matte at its own pixel size about the shared centre. With a reference 200 wide
      // and a matte 100 wide, u = 0.25 maps to 0, the matte's left border, and u = 0.2 maps to
      // -0.1, which is uncovered.
      const double mu = (u - 0.5) * ctx.reference.width / f.matteWidth + 0.5;
      const double mv = (v - 0.5) * ctx.reference.height / f.matteHeight + 0.5;
      if (!(mu >= 0.0 && mu <= 1.0 && mv >= 0.0 && mv <= 1.0)) {
        return 0.0;
      }
      return kxSampleCoverageAt<Depth>(ctx.coverageWorld, mu, mv, ctx.coverageWidth, ctx.coverageHeight);
    }
  }
  return 0.0;
}

// Picks the pixel format at run time; a depth other than 16-bit or float is read as 8-bit.
double sCoverageFromWorld(const KXSilhouetteContext& ctx, double u, double v)
{
  switch (ctx.depth) {
    case kKXGlassDepth16u: return sCoverageFromWorld<kKXGlassDepth16u>(ctx, u, v);
    case kKXGlassDepth32f: return sCoverageFromWorld<kKXGlassDepth32f>(ctx, u, v);
    default: return sCoverageFromWorld<kKXGlassDepth8u>(ctx, u, v);
  }
}

// A probe whose normal is the gradient (gx, gy), (1, 0) where the gradient vanishes; both
// confidences full.
KXGlassProbe sProbeFromGradient(double distance, double gx, double gy)
{
  KXGlassProbe p;
  p.distance = distance;
  const double g = std::sqrt(gx * gx + gy * gy);
  // Avoids dividing by nearly nothing where opposite samples agree, as on flat coverage. Otherwise
  // (0.03, 0.04) becomes (0.6, 0.8).
  if (g > 1e-5f) {
    p.normalX = gx / g;
    p.normalY = gy / g;
  } else {
    p.normalX = 1.0;
    p.normalY = 0.0;
  }
  p.edgeConfidence = 1.0;
  p.highlightConfidence = 1.0;
  return p;
}

// Central differences over the union, which grows outward, so the gradient is the outward normal.
// They aren't divided by the step: both steps are 4 reference pixels, and normalising removes the
// common factor.
KXGlassProbe sAnalyticProbe(const KXSilhouetteContext& ctx, double u, double v, double distance)
{
  const double eu = ctx.probeStepU;
  const double ev = ctx.probeStepV;
  const double gx = kxSilhouetteUnionSDF(ctx, u + eu, v) - kxSilhouetteUnionSDF(ctx, u - eu, v);
  const double gy = kxSilhouetteUnionSDF(ctx, u, v + ev) - kxSilhouetteUnionSDF(ctx, u, v - ev);
  return sProbeFromGradient(distance, gx, gy);
}

KXGlassProbe sFieldProbe(const KXSilhouetteContext& ctx, double u, double v)
{
  float dPx = 0.0f, nx = 1.0f, ny = 0.0f, e = 0.0f, f = 0.0f;
  kxSdfViewSampleProbe(ctx.fieldView, u, v, &dPx, &nx, &ny, &e, &f);
  KXGlassProbe p;
  // The field's pixels become full-resolution pixels, then layer widths: 6 pixels at a factor of 2
  // in a layer 1200 wide give 0.01.
  p.distance = kxRenderDistanceToFullPx(dPx, nx, ny, ctx.renderToFullX, ctx.renderToFullY) / ctx.layerW;
  p.normalX = nx;
  p.normalY = ny;
  p.edgeConfidence = std::clamp(static_cast<double>(e), 0.0, 1.0);
  p.highlightConfidence = kxHighlightConfidence(e, f);
  return p;
}

// Costs 125 coverage samples: one at the point, ten in each of 12 directions and four for the
// normal. That makes it much heavier than a single field lookup.
KXGlassProbe sBisectionProbe(const KXSilhouetteContext& ctx, double u, double v)
{
  const bool inside = kxSampleSilhouetteCoverage(ctx, u, v) > 0.5;
  double nearest = 0.5;
  for (const auto& dir : kxProbeDirectionTable) {
    double nearT = 0.0;
    double farT = 0.5;
    for (int i = 0; i < 10; ++i) {
      const double mid = (nearT + farT) / 2.0;
      // Comparing with the starting state lets one loop serve points inside and outside. Ten
      // halvings shrink the bracket from 0.5 to about 0.0005; a ray that meets no change ends just
      // under 0.5.
      if ((kxSampleSilhouetteCoverage(ctx, u + dir[0] * mid, v + dir[1] * mid) > 0.5) == inside) {
        nearT = mid;
      } else {
        farT = mid;
      }
    }
    nearest = std::min(nearest, (nearT + farT) / 2.0);
  }
  const double ex = ctx.pixelU;
  const double ey = ctx.pixelV;
  // Coverage falls towards the outside, so the difference is negated to point outward. With 1 on
  // the left and 0 on the right, gx = -(0 - 1) = 1.
  const double gx = -(kxSampleSilhouetteCoverage(ctx, u + ex, v) - kxSampleSilhouetteCoverage(ctx, u - ex, v));
  const double gy = -(kxSampleSilhouetteCoverage(ctx, u, v + ey) - kxSampleSilhouetteCoverage(ctx, u, v - ey));
  return sProbeFromGradient(inside ? -nearest : nearest, gx, gy);
}

}  // namespace

KXGlassProbe kxDistanceProbe(const KXSilhouetteContext& ctx, double u, double v)
{
  switch (ctx.source) {
    case kKXSilhouetteAnalytic: return sAnalyticProbe(ctx, u, v, kxSilhouetteUnionSDF(ctx, u, v));
    case kKXSilhouetteGpuField:
    case kKXSilhouetteCpuField: return sFieldProbe(ctx, u, v);
    case kKXSilhouetteCoverage: break;
  }
  return sBisectionProbe(ctx, u, v);
}

// The distance is passed on unchecked and only shapes the result's distance; the normal comes from
// the neighbours alone.
KXGlassProbe kxAnalyticProbeWithDistance(const KXSilhouetteContext& ctx, double u, double v, double distance)
{
  // the four neighbours in two pairs: the same values as sAnalyticProbe's four single evaluations
  double right, left, up, down;
  kxShapeUnionSDF_UV2(u + ctx.probeStepU, v, u - ctx.probeStepU, v, ctx.shapeUnion, &right, &left);
  kxShapeUnionSDF_UV2(u, v + ctx.probeStepV, u, v - ctx.probeStepV, ctx.shapeUnion, &up, &down);
  return sProbeFromGradient(distance, right - left, up - down);
}

void kxPrepareAnalyticProbeRows(const KXSilhouetteContext& ctx, double v, KXShapeUnionRows* rows)
{
  kxPrepareShapeUnionRows(ctx.shapeUnion, v, v, v + ctx.probeStepV, v - ctx.probeStepV, rows);
}

// The rows must have been prepared from the same context and for this point's v, since v itself is
// not passed here.
KXGlassProbe kxAnalyticProbeFromRows(const KXSilhouetteContext& ctx, const KXShapeUnionRows& rows, double u,
                                     double distance, bool avx2)
{
  // right, left, up, down, each at the point sAnalyticProbe evaluates
  const double points[4] = {u + ctx.probeStepU, u - ctx.probeStepU, u, u};
  double d[4];
  kxShapeUnionSDF_Rows4(ctx.shapeUnion, rows, points, avx2, d);
  return sProbeFromGradient(distance, d[0] - d[1], d[2] - d[3]);
}

double kxSampleSilhouetteCoverage(const KXSilhouetteContext& ctx, double u, double v)
{
  switch (ctx.source) {
    case kKXSilhouetteAnalytic:
      // Scaling by the reference width turns the distance into pixels, giving a ramp one pixel
      // wide centred on the edge: a quarter pixel inside reads 0.75, and half a pixel outside
      // reads 0.
      return std::clamp(0.5 - ctx.reference.width * kxSilhouetteUnionSDF(ctx, u, v), 0.0, 1.0);
    case kKXSilhouetteGpuField:
    case kKXSilhouetteCpuField: return kxSdfViewSampleCoverage(ctx.fieldView, u, v);
    case kKXSilhouetteCoverage: break;
  }
  return sCoverageFromWorld(ctx, u, v);
}

// On false the output is left unwritten. A null output pointer is allowed and makes this a plain
// test for a ready field.
bool kxSampleRasterSdfDistanceFullPx(const KXSilhouetteContext& ctx, double u, double v, double* fullPx)
{
  if (!ctx.fieldReady) {
    return false;
  }
  float dPx = 0.0f, nx = 1.0f, ny = 0.0f;
  kxSdfViewSamplePackedDistanceNormal(ctx.fieldView, u, v, &dPx, &nx, &ny);
  if (fullPx) {
    *fullPx = kxRenderDistanceToFullPx(dPx, nx, ny, ctx.renderToFullX, ctx.renderToFullY);
  }
  return true;
}

// The context lives only for this call, so a loop over pixels should prepare one and use the
// context overload.
KXGlassProbe kxDistanceProbe(double u, double v, const KXGlassRenderFrame& frame, int depth)
{
  KXSilhouetteContext ctx;
  kxPrepareSilhouetteContext(frame, depth, &ctx);
  return kxDistanceProbe(ctx, u, v);
}

double kxSampleSilhouetteCoverage(double u, double v, const KXGlassRenderFrame& frame, int depth)
{
  KXSilhouetteContext ctx;
  kxPrepareSilhouetteContext(frame, depth, &ctx);
  return kxSampleSilhouetteCoverage(ctx, u, v);
}

bool kxSampleRasterSdfDistanceFullPx(double u, double v, const KXGlassRenderFrame& frame, double* fullPx)
{
  KXSilhouetteContext ctx;
  // Any depth would do: only coverage read from a world depends on it, and this query reads the
  // field.
  kxPrepareSilhouetteContext(frame, kKXGlassDepth8u, &ctx);
  return kxSampleRasterSdfDistanceFullPx(ctx, u, v, fullPx);
}
