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
  const bool enabled = sShortcutEnabled.load(std::memory_order_relaxed);
  const bool analytic = enabled && silhouette.source == kKXSilhouetteAnalytic;
  const double rx = silhouette.renderToFullX;
  const double ry = silhouette.renderToFullY;
  const bool factors = std::isfinite(rx) && std::isfinite(ry) && rx > 0.0 && ry > 0.0;
  // A field's probe turns its distance into full-resolution pixels by a factor between the two
  // render-to-full factors; with a factor that is not usable it reads 0, the edge itself.
  const bool field = enabled && factors &&
                     (silhouette.source == kKXSilhouetteCpuField || silhouette.source == kKXSilhouetteGpuField);
  reach->usable = (analytic && kxShapeUnionBoundable(shapes)) || field;
  reach->fieldSource = false;
  reach->field = nullptr;
  reach->fieldScaleLow = factors ? std::min(rx, ry) * (1.0 - 1e-9) : 0.0;
  reach->fieldScaleHigh = factors ? std::max(rx, ry) * (1.0 + 1e-9) : 0.0;
  reach->spanX = silhouette.reference.spanX;
  reach->spanY = silhouette.reference.spanY;
  reach->shiftX = silhouette.reference.shiftX;
  reach->shiftY = silhouette.reference.shiftY;
  reach->layerW = shapes.W;
  reach->layerH = shapes.H;
  reach->margin = 0.5 / shapes.W;
  reach->probeCount = 0;
  const double layerW = silhouette.layerW;

  // The glass edge band: a pixel is glass within twice the edge width, and the edge width is one
  // distance-field pixel along a unit normal, at most the larger render-to-full factor.
  const double widest = factors ? std::max(rx, ry) : 0.0;
  const double edgeMax = std::max(widest * (1.0 + 1e-6) / layerW, static_cast<double>(1e-9f));
  reach->edgeBand = 2.0 * edgeMax;
  // (the per-pixel shortcut behind this limit evaluates the analytic union itself)
  reach->edgeBandLimit = analytic ? 2.0 * edgeMax : HUGE_VAL;
  // A field's probe gives distance = f x dPx / layerW and edge width e = max(f' / layerW, 1e-9),
  // with f and f' (or 0, for a normal that is not finite) between the two factors: beyond this
  // dPx, distance > 2 e for every normal the probe and the camera may give (the probe's normal is
  // finite whatever the grid holds). With a millionth to spare for the rounding.
  const bool cpuField = field && silhouette.source == kKXSilhouetteCpuField;
  reach->fieldEdgeBandPx = cpuField ? reach->edgeBand * layerW / reach->fieldScaleLow * (1.0 + 1e-6) : HUGE_VAL;
  reach->fieldView = cpuField ? kxGlassReachFieldView(silhouette) : KXMatteSDFGridView{};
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
  if (field) {
    // no bound until the field's tiles are attached
    reach->fieldSource = reach->usable;
    reach->usable = false;
  }
}

KXMatteSDFGridView kxGlassReachFieldView(const KXSilhouetteContext& silhouette)
{
  // (a GPU field is composited on the CPU when its GPU render has failed; its sampler reads the
  // host's view of its grids, and so does the bound)
  return silhouette.fieldView;
}

void kxPrepareGlassReachField(const KXSilhouetteContext& silhouette, uint32_t threads, KXFieldTileBound* tiles,
                              KXGlassReach* reach)
{
  if (!reach->fieldSource) {
    return;
  }
  kxBuildFieldTileBound(kxGlassReachFieldView(silhouette), threads, tiles);
  reach->field = tiles;
  reach->usable = tiles->usable;
}

namespace {

// A lower bound (layer widths) of the probe distance, the shadow's or an outer layer's distance at
// every point (u - offsetU, v - offsetV) of the block's pixels: the lowest field value those
// points' samples can mix, turned into full-resolution pixels by the least factor (the greatest
// for a value below zero).
double sFieldLowerBound(const KXGlassReach& reach, const KXGlassReachProbe& p, int x0, int y0, int x1, int y1)
{
  const KXMatteSDFGridView& f = reach.field->view;
  // the sampler's own steps from the compositor's u and v, each one monotonic, so that the block's
  // corner pixels give the extremes of its points' grid positions
  const double sx = f.fullWidth - 1;
  const double sy = f.fullHeight - 1;
  const double gx0 = (kxReferenceU(reach, x0) - p.offsetU) * sx - f.originX;
  const double gx1 = (kxReferenceU(reach, x1) - p.offsetU) * sx - f.originX;
  const double gy0 = (1.0 - (kxReferenceV(reach, y0) - p.offsetV)) * sy - f.originY;
  const double gy1 = (1.0 - (kxReferenceV(reach, y1) - p.offsetV)) * sy - f.originY;
  const double px = kxFieldTileLowerBound(*reach.field, gx0, gy0, gx1, gy1);
  return (px >= 0.0 ? px * reach.fieldScaleLow : px * reach.fieldScaleHigh) / reach.layerW;
}

}  // namespace

bool kxGlassBlockUnreached(const KXGlassReach& reach, const KXSilhouetteContext& silhouette, int x0, int y0, int x1,
                           int y1)
{
  if (!reach.usable) {
    return false;
  }
  if (reach.field) {
    for (int i = 0; i < reach.probeCount; ++i) {
      const KXGlassReachProbe& p = reach.probes[i];
      const double bound = sFieldLowerBound(reach, p, x0, y0, x1, y1);
      if (!(bound > p.minUnion + reach.margin + 1e-9 * std::fabs(p.minUnion))) {
        return false;
      }
    }
    return true;
  }
  // the block's centre and the radius of the disc around it that holds every pixel's point
  const double u = kxReferenceU(reach, 0.5 * (static_cast<double>(x0) + x1));
  const double v = kxReferenceV(reach, 0.5 * (static_cast<double>(y0) + y1));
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
