#include "KXPrismVeil_GlassReach.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<bool> sShortcutEnabled{true};

void sAddProbe(KXGlassReach* reach, double offsetU, double offsetV, double minUnion)
{
  if (minUnion == -HUGE_VAL) {
    return;  // never visible: no condition
  }
  if (!std::isfinite(offsetU) || !std::isfinite(offsetV) || std::isnan(minUnion)) {
    reach->usable = false;
    return;
  }
  reach->probes[reach->probeCount++] = KXGlassReachProbe{offsetU, offsetV, minUnion};
}

}  // namespace

void kxSetGlassReachShortcutForTest(bool enabled) { sShortcutEnabled.store(enabled, std::memory_order_relaxed); }

void kxPrepareGlassReach(const KXSilhouetteContext& silhouette, const KXShadowContext& shadow,
                         const KXAqua27Context& aqua, KXGlassReach* reach)
{
  const KXShapeUnionContext& shapes = silhouette.shapeUnion;
  reach->usable = sShortcutEnabled.load(std::memory_order_relaxed) && silhouette.source == kKXSilhouetteAnalytic &&
                  kxShapeUnionBoundable(shapes);
  reach->spanX = std::max(silhouette.width - 1, 1);
  reach->spanY = std::max(silhouette.height - 1, 1);
  reach->layerW = shapes.W;
  reach->layerH = shapes.H;
  reach->margin = 0.5 / shapes.W;
  reach->probeCount = 0;
  const double layerW = silhouette.layerW;

  // The glass edge band: a pixel is glass within twice the edge width, and the edge width is one
  // distance-field pixel along a unit normal, at most the larger render-to-full factor.
  const double rx = silhouette.renderToFullX;
  const double ry = silhouette.renderToFullY;
  const double widest = std::isfinite(rx) && std::isfinite(ry) && rx > 0.0 && ry > 0.0 ? std::max(rx, ry) : 0.0;
  const double edgeMax = std::max(widest * (1.0 + 1e-6) / layerW, static_cast<double>(1e-9f));
  const bool analytic = sShortcutEnabled.load(std::memory_order_relaxed) && silhouette.source == kKXSilhouetteAnalytic;
  reach->edgeBandLimit = analytic ? 2.0 * edgeMax : HUGE_VAL;
  if (!reach->usable) {
    return;
  }
  sAddProbe(reach, 0.0, 0.0, 2.0 * edgeMax);

  if (shadow.active) {
    sAddProbe(reach, shadow.probeOffsetU, shadow.probeOffsetV, kxShadowSoftnessMultiple(shadow.gain) * shadow.sigma / layerW);
  }
  if (aqua.active) {
    for (int i = 0; i < aqua.outerCount; ++i) {
      const KXAqua27LayerConstants& layer = aqua.outer[i];
      const double multiple = kxShadowSoftnessMultiple(layer.colorA * aqua.gain);
      if (multiple == -HUGE_VAL) {
        continue;
      }
      // the outer mask is soft(d - spread, sigma); its probe point lies at (u - ou, v + ov)
      sAddProbe(reach, layer.probeOffsetU, -layer.probeOffsetV, (layer.spread + multiple * layer.sigma) / layerW);
    }
  }
}

bool kxGlassBlockUnreached(const KXGlassReach& reach, const KXSilhouetteContext& silhouette, int x0, int y0, int x1,
                           int y1)
{
  if (!reach.usable) {
    return false;
  }
  // the block's centre and the radius of the disc around it that holds every pixel's point
  const double u = 0.5 * (static_cast<double>(x0) + x1) / reach.spanX;
  const double v = 1.0 - 0.5 * (static_cast<double>(y0) + y1) / reach.spanY;
  const double halfX = 0.5 * (static_cast<double>(x1) - x0) / reach.spanX * reach.layerW;
  const double halfY = 0.5 * (static_cast<double>(y1) - y0) / reach.spanY * reach.layerH;
  const double radius = std::sqrt(halfX * halfX + halfY * halfY) * (1.0 + 1e-9) + 1e-9;
  for (int i = 0; i < reach.probeCount; ++i) {
    const KXGlassReachProbe& p = reach.probes[i];
    const double bound = kxShapeUnionLowerBound_UV(u - p.offsetU, v - p.offsetV, radius, silhouette.shapeUnion);
    // written so that a bound that is not a number never lets a block through
    if (!(bound > p.minUnion + reach.margin + 1e-9 * std::fabs(p.minUnion))) {
      return false;
    }
  }
  return true;
}
