#include "KXPrismVeil_FrostRegion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_CpuWorkers.h"

namespace {

std::atomic<bool> sRegionEnabled{true};

// KX_FROST_REGION=whole frosts every pixel, so that a whole render can be compared with and without
// the region from outside the process; read once.
bool sRegionAllowedByEnvironment()
{
  static const bool allowed = [] {
    const char* value = std::getenv("KX_FROST_REGION");
    return !(value && std::strcmp(value, "whole") == 0);
  }();
  return allowed;
}

// Composite-sized blocks inside scan tiles: a tile the edge band provably misses is skipped whole.
const int kScanTile = 64;
const int kScanBlock = 8;
// The dispersion's tangent taps reach at most this far (render pixels).
const double kMaxTangentSpreadPx = 28.0;
// Slack for the rounding of the compositor's own arithmetic, relative and in pixels.
const double kRelativeSlack = 1e-6;
const double kPixelSlack = 2.0;

KXFrostRegion sWhole()
{
  KXFrostRegion r{};
  r.whole = true;
  return r;
}

struct KXActiveRect {
  bool any = false;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive

  void add(int ax0, int ay0, int ax1, int ay1)
  {
    if (!any) {
      any = true;
      x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
      return;
    }
    x0 = std::min(x0, ax0), y0 = std::min(y0, ay0), x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
  }
};

// The output pixels that can be glass: outside the blocks whose every pixel provably lies beyond
// the edge band (the composite's own test with the glass edge's probe alone).
KXActiveRect sActiveRect(const KXGlassFrameContext& ctx, int W, int H)
{
  KXGlassReach edgeOnly = ctx.reach;
  edgeOnly.probeCount = 1;
  KXActiveRect rect;
  for (int ty = 0; ty < H; ty += kScanTile) {
    const int ty1 = std::min(ty + kScanTile, H) - 1;
    for (int tx = 0; tx < W; tx += kScanTile) {
      const int tx1 = std::min(tx + kScanTile, W) - 1;
      if (kxGlassBlockUnreached(edgeOnly, ctx.silhouette, tx, ty, tx1, ty1)) continue;
      for (int by = ty; by <= ty1; by += kScanBlock) {
        const int by1 = std::min(by + kScanBlock - 1, ty1);
        for (int bx = tx; bx <= tx1; bx += kScanBlock) {
          const int bx1 = std::min(bx + kScanBlock - 1, tx1);
          if (!kxGlassBlockUnreached(edgeOnly, ctx.silhouette, bx, by, bx1, by1)) rect.add(bx, by, bx1, by1);
        }
      }
    }
  }
  return rect;
}

// The largest |offsetPx| the refraction model gives. The edge factor is tan(I - T) with
// sin T = sin I / ior and I at most a right angle; it grows with I, up to sqrt(ior^2 - 1) at the
// right angle, and the model gives 0 where its denominator falls to 1e-6 or below.
double sMaxRefractionOffsetPx(const KXRefractionContext& r)
{
  const double ior = r.ior;
  if (!std::isfinite(ior) || ior < 1.0) return HUGE_VAL;
  const double edgeFactor =
      std::min(std::sqrt(std::max(ior * ior - 1.0, 0.0)) * (1.0 + kRelativeSlack) + kRelativeSlack, 1.0 / 9.9e-7);
  const double legacy = edgeFactor * 0.0500001 * std::fabs(r.refRenderH);
  const double modern = edgeFactor * 0.2000001 * std::fabs(r.travel);  // the edge confidence is at most 1
  const double w = std::fabs(r.segmentWeight);
  switch (r.segment) {
    case 0: return legacy * w;
    case 1: return legacy + (legacy + modern) * w;
    case 2: return modern * w;
    default: return (legacy + modern) * (1.0 + w);
  }
}

// The largest scale a spectral band gives the refraction offset: 1 + 0.02 * K * axis with
// K = spectralSplit * dispersion gain * (1 + 0.18 * ease), the gain 1 or the modern weight.
double sMaxBandScale(const KXGlassFrameContext& ctx)
{
  double axis = 0.0;
  for (const KXSpectralBand& band : ctx.bands) axis = std::max(axis, std::fabs(band.axis));
  const double gain = std::max(1.0, std::fabs(ctx.refraction.segmentWeight));
  const double k = std::fabs(ctx.spectralSplit) * gain * 1.1800001;
  const double scale = 1.0 + 0.0200001 * k * axis;
  return std::isfinite(scale) ? std::max(1.0, scale) : HUGE_VAL;
}

// Pixel index range [first, end) of an axis of `size` pixels that positions in [lo, hi] (world
// pixels) read with the bilinear sampler, which clamps to the world and reads the next pixel too.
bool sAxisRange(double lo, double hi, int size, int* first, int* end)
{
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  const double a = std::floor(std::clamp(lo, 0.0, static_cast<double>(size - 1))) - 1.0;
  const double b = std::floor(std::clamp(hi, 0.0, static_cast<double>(size - 1))) + 3.0;
  *first = static_cast<int>(std::max(a, 0.0));
  *end = static_cast<int>(std::min(b, static_cast<double>(size)));
  return *first < *end;
}

}  // namespace

void kxSetFrostRegionForTest(bool enabled) { sRegionEnabled.store(enabled, std::memory_order_relaxed); }

namespace {

KXFrostRegion sReadRegion(const KXGlassRenderFrame& frame, int depth, const PF_LayerDef* world, int W, int H)
{
  if (!sRegionEnabled.load(std::memory_order_relaxed) || !sRegionAllowedByEnvironment() || !world || world->width < 2 || world->height < 2 || W < 1 ||
      H < 1) {
    return sWhole();
  }
  // The context is large; one per call, read only.
  std::unique_ptr<KXGlassFrameContext> ctx(new KXGlassFrameContext());
  kxPrepareGlassFrameContext(frame, depth, ctx.get());
  // A distance field's tile minimums, on the workers a stage over the field may borrow.
  KXFieldTileBound fieldTiles;
  if (ctx->reach.fieldSource) {
    const KXMatteSDFGridView view = kxGlassReachFieldView(ctx->silhouette);
    const KXCpuWorkerLease lease(kxCpuWorkerRequest(view.width, view.height));
    kxPrepareGlassReachField(ctx->silhouette, lease.granted + 1, &fieldTiles, &ctx->reach);
  }
  const KXGlassReach& reach = ctx->reach;
  // Only the analytic silhouette and a distance field with finite values have a proven lower
  // bound of their distance; the first probe of a usable reach is the glass edge band itself.
  if (!reach.usable || reach.probeCount < 1 || reach.probes[0].offsetU != 0.0 || reach.probes[0].offsetV != 0.0 ||
      !(reach.probes[0].minUnion >= reach.edgeBand)) {
    return sWhole();
  }

  KXFrostRegion region{};
  region.whole = false;
  const KXActiveRect active = sActiveRect(*ctx, W, H);
  if (!active.any) return region;  // no glass pixel: nothing reads the frosted copy

  // Magnified positions of the active rectangle's corners; the mapping is linear, so its extremes
  // lie there.
  const KXBackdropFetchContext& f = ctx->fetch;
  const double cU = ctx->magnifyCenterU, cV = ctx->magnifyCenterV, s = ctx->magnifyScale;
  if (ctx->magnify && (!std::isfinite(cU) || !std::isfinite(cV) || !std::isfinite(s))) return sWhole();
  const auto layerX = [&](int x) {
    const double u = kxReferenceU(*ctx, x);
    const double su = ctx->magnify ? cU + (u - cU) * s : u;
    return f.originX + su * f.spanX;
  };
  const auto layerY = [&](int y) {
    const double v = kxReferenceV(*ctx, y);
    const double sv = ctx->magnify ? cV + (v - cV) * s : v;
    return f.originY + (1.0 - sv) * f.spanY;
  };
  const double xa = layerX(active.x0), xb = layerX(active.x1);
  const double ya = layerY(active.y0), yb = layerY(active.y1);

  // Offsets in render pixels: the refraction offset along a unit normal scaled by the band, plus
  // the tangent taps; in UV units they are divided by the output size, which the span never exceeds.
  const double reachPx =
      (sMaxRefractionOffsetPx(ctx->refraction) * sMaxBandScale(*ctx) + kMaxTangentSpreadPx) * (1.0 + kRelativeSlack) +
      kPixelSlack;
  if (!std::isfinite(reachPx)) return sWhole();

  const double lo[2] = {std::min(xa, xb) - reachPx - world->origin_x, std::min(ya, yb) - reachPx - world->origin_y};
  const double hi[2] = {std::max(xa, xb) + reachPx - world->origin_x, std::max(ya, yb) + reachPx - world->origin_y};
  const double slackX = kRelativeSlack * std::max(std::fabs(lo[0]), std::fabs(hi[0]));
  const double slackY = kRelativeSlack * std::max(std::fabs(lo[1]), std::fabs(hi[1]));
  KXFrostRect main;
  if (!sAxisRange(lo[0] - slackX, hi[0] + slackX, world->width, &main.left, &main.right) ||
      !sAxisRange(lo[1] - slackY, hi[1] + slackY, world->height, &main.top, &main.bottom)) {
    return sWhole();
  }
  region.rects[region.count++] = main;
  // A position that is not a number on one axis lands on that axis's first pixel (the sampler's
  // clamp); a normal that is not a number would put it there, so those pixels are frosted too.
  region.rects[region.count++] = KXFrostRect{0, main.top, 2, main.bottom};
  region.rects[region.count++] = KXFrostRect{main.left, 0, main.right, 2};
  region.rects[region.count++] = KXFrostRect{0, 0, 2, 2};
  return region;
}

}  // namespace

KXFrostRegion kxFrostReadRegion(const KXGlassRenderFrame& frame, int depth, const PF_LayerDef* world, int W, int H)
{
  // Without memory for the bound the whole world is frosted (and when that fails too, the frost
  // falls back as it always does): the region never fails a render.
  try {
    return sReadRegion(frame, depth, world, W, H);
  } catch (const std::exception&) {
    return sWhole();
  }
}
