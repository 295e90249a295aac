/*
 * Turns frame parameters into per-frame constants for the drop shadow and the Aqua 27 layers, then
 * evaluates those layers per point. The preparing functions run first, once per frame: they
 * resolve units, angles and minimum softness so that the per-point code just offsets, measures and
 * blends. For a point, the mask function measures the distance to the silhouette at a shifted
 * position and makes an opacity of it, and the apply functions blend each layer into the colour in
 * place. Nothing is kept between calls apart from the contexts the caller holds.
 */
#include "KXPrismVeil_Shadow.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Darkens towards the layer colour by a; alpha stays.
void sDarken(const KXAqua27LayerConstants& layer, double a, KXColor* c)
{
  // The amount removed grows as the layer's component falls: a white component takes nothing off,
  // a black one the full a. With c 0.8, layer 0.25 and a 0.4 the result is 0.8 - 0.75 * 0.4 = 0.5.
  c->r = std::clamp(c->r - (1.0 - layer.r) * a, 0.0, 1.0);
  c->g = std::clamp(c->g - (1.0 - layer.g) * a, 0.0, 1.0);
  c->b = std::clamp(c->b - (1.0 - layer.b) * a, 0.0, 1.0);
}

}  // namespace

namespace {

// A mask of gain `gain` laid on with a soft fill is skipped at or below 1e-5; the bound aims a
// little lower so that rounding cannot lift a value over it.
constexpr double kSkipThreshold = 0.99 * static_cast<double>(1e-5f);

}  // namespace

double kxShadowSoftnessMultiple(double gain)
{
  // Passed on so that the caller's "distance >= multiple" test is false and the mask is worked out
  // in full.
  if (std::isnan(gain)) {
    return gain;
  }
  if (gain <= kSkipThreshold) {
    // Every ordinary quotient is at or above minus infinity, so the shortcut then applies even
    // deep inside the shape.
    return -HUGE_VAL;
  }
  // Solves gain * e^-x = threshold for x. A gain of 0.6 gives ln(0.6 / 9.9e-6) + 0.01, about
  // 11.02, where the mask is about 9.8e-6. The cap of 16 is where the soft fill itself becomes
  // exactly 0.
  return std::min(16.0, std::log(gain / kSkipThreshold) + 0.01);
}

void kxPrepareShadowContext(const KXGlassRenderFrame& frame, KXShadowContext* ctx)
{
  ctx->active = frame.shadowFactor >= 0.001f;
  ctx->probeOffsetU = frame.shadowOffsetXPx / std::max(frame.layerWidth, 1);
  ctx->probeOffsetV = frame.shadowOffsetYPx / std::max(frame.layerHeight, 1);
  // The soft fill divides by sigma, so the floor of 1 also keeps a zero expansion from dividing by
  // zero.
  ctx->sigma = std::max(frame.shadowExpandPx, 1.0);
  ctx->gain = 0.6f * frame.shadowFactor / 100.0;
  ctx->r = frame.shadowR;
  ctx->g = frame.shadowG;
  ctx->b = frame.shadowB;
  // Has to follow the gain, from which it is derived.
  ctx->unseenFrom = kxShadowSoftnessMultiple(ctx->gain);
}

void kxPrepareAqua27Layer(const KXGlassRenderFrame& frame, const KXAqua27Layer& layer, KXAqua27LayerConstants* out)
{
  // A negative width counts as 0, which collapses offset and spread and leaves sigma at its floor
  // of 1.
  const double w = std::max(frame.aquaWidth / 100.0, 0.0);
  const double theta = frame.aquaAngleDeg * kPi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // Rotates the table offset before scaling it: at 90 degrees and width 100 an offset of (10, 0)
  // becomes (0, 10).
  const double ox = (layer.offsetX * c - layer.offsetY * s) * w;
  const double oy = (layer.offsetX * s + layer.offsetY * c) * w;
  out->blendMode = layer.blendMode;
  out->r = layer.colorR;
  out->g = layer.colorG;
  out->b = layer.colorB;
  out->colorA = layer.colorA;
  out->probeOffsetU = ox / std::max(frame.layerWidth, 1);
  out->probeOffsetV = oy / std::max(frame.layerHeight, 1);
  out->spread = layer.spreadPx * w;
  out->sigma = std::max(layer.blurPx * w, 1.0);
}

void kxPrepareAqua27Context(const KXGlassRenderFrame& frame, KXAqua27Context* ctx)
{
  ctx->gain = frame.aquaFactor / 100.0;
  // The gain test is the stricter one: a factor of 0.005 passes the first test, but its gain of
  // 5e-5 fails the second.
  ctx->active = frame.aquaFactor > 0.001f && ctx->gain > 1e-4f;
  ctx->coveragePixel = kxRenderDistanceToFullPx(1.0, 0.0, 0.0, frame.surfaceRenderToFullX, frame.surfaceRenderToFullY);
  ctx->innerCount = 0;
  ctx->outerCount = 0;
  // Both arrays have room for the whole table, so neither count can run past its end however the
  // rows divide.
  for (int row = 0; row < kKXAqua27LayerCount; ++row) {
    const KXAqua27Layer& layer = kKXAqua27Layers[row];
    if (!frame.aquaLayerEnabled[row]) {
      continue;
    }
    if (layer.isInner) {
      kxPrepareAqua27Layer(frame, layer, &ctx->inner[ctx->innerCount++]);
    } else {
      kxPrepareAqua27Layer(frame, layer, &ctx->outer[ctx->outerCount++]);
    }
  }
}

double kxAqua27LayerMaskAlpha(const KXSilhouetteContext& silhouette, const KXAqua27Context& aqua,
                              const KXAqua27LayerConstants& layer, bool inner, double u, double v)
{
  // The point is moved against the offset instead of moving the shape. The opposite signs mean
  // that a positive offset shifts the layer towards higher u and lower v.
  const double pu = u - layer.probeOffsetU;
  const double pv = v + layer.probeOffsetV;
  double d = 0.0;
  if (silhouette.source == kKXSilhouetteAnalytic) {
    d = kxSilhouetteUnionSDF(silhouette, pu, pv) * silhouette.layerW;
  } else if (!kxSampleRasterSdfDistanceFullPx(silhouette, pu, pv, &d)) {
    // Coverage stands in for a distance: 0.5 is the edge, 0.75 gives -0.5 * coveragePixel, and the
    // result never leaves plus or minus one coveragePixel.
    d = (0.5 - std::clamp(kxSampleSilhouetteCoverage(silhouette, pu, pv), 0.0, 1.0)) * 2.0 * aqua.coveragePixel;
  }
  // The half-opacity line lies spread pixels outside the edge for outer layers and spread pixels
  // inside it for inner ones. With spread 2 and sigma 4, an outer mask is 0.5 at d = 2 and about
  // 0.27 at d = 6.
  return inner ? 1.0 - kxShadowSoftFill(d + layer.spread, layer.sigma) : kxShadowSoftFill(d - layer.spread, layer.sigma);
}

// Rebuilds the silhouette and layer constants on each call, so it suits single queries rather than
// pixel loops. The result is the bare mask: layer opacity, gain and the enabled flags play no
// part.
double kxAqua27LayerMaskAlpha(double u, double v, const KXAqua27Layer& layer, const KXGlassRenderFrame& frame,
                              int depth)
{
  KXSilhouetteContext silhouette;
  kxPrepareSilhouetteContext(frame, depth, &silhouette);
  KXAqua27Context aqua;
  kxPrepareAqua27Context(frame, &aqua);
  KXAqua27LayerConstants constants;
  kxPrepareAqua27Layer(frame, layer, &constants);
  return kxAqua27LayerMaskAlpha(silhouette, aqua, constants, layer.isInner != 0, u, v);
}

namespace {

// One pass of the Aqua 27 layers: the inner rows on the glass colour or the outer rows on the
// shadowed backdrop, in table order.
void sApplyLayers(const KXSilhouetteContext& silhouette, const KXAqua27Context& aqua, bool inner, double u, double v,
                  KXColor* c)
{
  if (!aqua.active) {
    return;
  }
  const KXAqua27LayerConstants* layers = inner ? aqua.inner : aqua.outer;
  const int count = inner ? aqua.innerCount : aqua.outerCount;
  // Each layer blends into the colour the previous one left, so changing the order can change the
  // result.
  for (int i = 0; i < count; ++i) {
    const KXAqua27LayerConstants& layer = layers[i];
    const double a = kxAqua27LayerMaskAlpha(silhouette, aqua, layer, inner, u, v) * layer.colorA * aqua.gain;
    if (a <= 1e-5f) {
      continue;
    }
    switch (layer.blendMode) {
      case kKXAqua27BlendAdd: {
        // on the backdrop the light is weighted by the backdrop's own alpha, which stays
        const double k = inner ? a : a * c->a;
        c->r = std::clamp(c->r + layer.r * k, 0.0, 1.0);
        c->g = std::clamp(c->g + layer.g * k, 0.0, 1.0);
        c->b = std::clamp(c->b + layer.b * k, 0.0, 1.0);
        if (inner) {
          c->a = std::clamp(c->a + a, 0.0, 1.0);
        }
        break;
      }
      case kKXAqua27BlendDarken:
        sDarken(layer, a, c);
        break;
      default:
        if (inner) {
          // Capped at 1 so that the mix cannot overshoot the layer colour; the skip above already
          // rules out negative values. Alpha closes the same share of its gap to 1: 0.5 with t 0.4
          // becomes 0.7.
          const double t = std::min(a, 1.0);
          c->r = c->r + (layer.r - c->r) * t;
          c->g = c->g + (layer.g - c->g) * t;
          c->b = c->b + (layer.b - c->b) * t;
          c->a = std::clamp(c->a + (1.0 - c->a) * t, 0.0, 1.0);
        } else {
          kxCompositeColorOver(layer.r, layer.g, layer.b, std::clamp(a, 0.0, 1.0), c);
        }
        break;
    }
  }
}

}  // namespace

void kxAqua27ApplyDropLayers(const KXSilhouetteContext& silhouette, const KXAqua27Context& aqua, double u, double v,
                             KXColor* bg)
{
  sApplyLayers(silhouette, aqua, false, u, v, bg);
}

void kxAqua27ApplyInnerLayers(const KXSilhouetteContext& silhouette, const KXAqua27Context& aqua, double u, double v,
                              KXColor* c)
{
  sApplyLayers(silhouette, aqua, true, u, v, c);
}
