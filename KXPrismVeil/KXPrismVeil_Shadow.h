// The shadows around and inside the glass: the drop shadow, a soft offset copy of the silhouette laid
// over the backdrop in the shadow colour, and the six Aqua 27 layers (three inner ones on the glass
// colour, three outer ones on the backdrop), scaled, rotated and faded by the Aqua parameters.
#pragma once

#include <algorithm>
#include <cmath>

#include "KXPrismVeil_Aqua27Layers.h"
#include "KXPrismVeil_EdgeProbe.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_Sampling.h"

// The shadow functions below are inline: the composite evaluates them at most output pixels.

// Soft fill of a signed distance d with softness sigma: 1 deep inside, 0 far outside.
inline double kxShadowSoftFill(double d, double sigma)
{
  const double x = d / sigma;
  if (x >= 16.0) {
    return 0.0;
  }
  if (x <= -16.0) {
    return 1.0;
  }
  return 1.0 / (1.0 + std::exp(x));
}

// Colour (r, g, b) of opacity t laid over bg (straight alpha); bg stays when nothing would show.
inline void kxCompositeColorOver(double r, double g, double b, double t, KXColor* bg)
{
  const double outA = std::clamp(t + bg->a * (1.0 - t), 0.0, 1.0);
  if (outA <= 1e-6f) {
    return;
  }
  const double keep = bg->a * (1.0 - t);
  bg->r = std::clamp((r * t + bg->r * keep) / outA, 0.0, 1.0);
  bg->g = std::clamp((g * t + bg->g * keep) / outA, 0.0, 1.0);
  bg->b = std::clamp((b * t + bg->b * keep) / outA, 0.0, 1.0);
  bg->a = outA;
}

// Per-frame constants of the drop shadow.
struct KXShadowContext {
  bool active;          // shadowFactor >= 0.001
  double probeOffsetU;  // shadowOffsetXPx / max(layerWidth, 1)
  double probeOffsetV;  // shadowOffsetYPx / max(layerHeight, 1)
  double sigma;         // max(shadowExpandPx, 1)
  double gain;          // 0.6 * shadowFactor / 100
  double r, g, b;       // shadow colour
  double unseenFrom;    // kxShadowSoftnessMultiple(gain)
};

// The softness multiple x such that soft(d, sigma) * gain stays under the 1e-5 at which a mask is
// skipped wherever d >= x * sigma (with a margin against rounding): soft(d, sigma) = 1 / (1 + e^x)
// < e^-x, and 0 from x = 16 on. -infinity when the gain alone keeps it under; not a number when
// the gain is not a number.
double kxShadowSoftnessMultiple(double gain);

// One Aqua 27 row with the frame's width, angle and factor applied.
struct KXAqua27LayerConstants {
  int blendMode;
  double r, g, b;
  double colorA;
  double probeOffsetU;  // ox / max(layerWidth, 1)
  double probeOffsetV;  // oy / max(layerHeight, 1)
  double spread;        // spreadPx * width factor
  double sigma;         // max(blurPx * width factor, 1)
};

// Per-frame constants of the Aqua 27 passes: the enabled rows of each pass, in table order.
struct KXAqua27Context {
  bool active;          // aquaFactor > 0.001 and gain > 1e-4
  double gain;          // aquaFactor / 100
  double coveragePixel; // full pixels per unit of the coverage fallback distance
  int innerCount;
  int outerCount;
  KXAqua27LayerConstants inner[kKXAqua27LayerCount];
  KXAqua27LayerConstants outer[kKXAqua27LayerCount];
};

void kxPrepareShadowContext(const KXGlassRenderFrame& frame, KXShadowContext* ctx);
void kxPrepareAqua27Layer(const KXGlassRenderFrame& frame, const KXAqua27Layer& layer,
                          KXAqua27LayerConstants* out);
void kxPrepareAqua27Context(const KXGlassRenderFrame& frame, KXAqua27Context* ctx);

// The analytic silhouette's drop shadow alpha at a point whose shape union, at the point moved by
// the shadow's offset, is unionAtProbe (layer widths).
inline double kxShadowAlphaFromUnion(const KXSilhouetteContext& silhouette, const KXShadowContext& shadow,
                                     double unionAtProbe)
{
  const double mask = kxShadowSoftFill(unionAtProbe * silhouette.layerW, shadow.sigma);
  return std::clamp(mask, 0.0, 1.0) * shadow.gain;
}

// kxShadowAlphaFromUnion where it shows: 0 where the mask is known to stay under the 1e-5 at which
// kxCompositeShadowOverBackdrop lays nothing, without working out its exponential. A shadow laid
// from either value leaves the same colour.
inline double kxShadowShownAlphaFromUnion(const KXSilhouetteContext& silhouette, const KXShadowContext& shadow,
                                          double unionAtProbe)
{
  if (unionAtProbe * silhouette.layerW / shadow.sigma >= shadow.unseenFrom) {
    return 0.0;
  }
  return kxShadowAlphaFromUnion(silhouette, shadow, unionAtProbe);
}

// Drop shadow alpha at (u, v), 0..0.6.
inline double kxShadowMaskAlpha(const KXSilhouetteContext& silhouette, const KXShadowContext& shadow, double u,
                                double v)
{
  if (!shadow.active) {
    return 0.0;
  }
  const double pu = u - shadow.probeOffsetU;
  const double pv = v - shadow.probeOffsetV;
  double mask;
  if (silhouette.source == kKXSilhouetteAnalytic) {
    return kxShadowAlphaFromUnion(silhouette, shadow, kxSilhouetteUnionSDF(silhouette, pu, pv));
  } else if (silhouette.fieldReady) {
    double d = 0.0;
    if (!kxSampleRasterSdfDistanceFullPx(silhouette, pu, pv, &d)) {
      return 0.0;
    }
    mask = kxShadowSoftFill(d, shadow.sigma);
  } else {
    mask = kxSampleSilhouetteCoverage(silhouette, pu, pv);
  }
  return std::clamp(mask, 0.0, 1.0) * shadow.gain;
}

// The shadow of alpha `alpha` laid over the colour bg.
inline void kxCompositeShadowOverBackdrop(const KXShadowContext& shadow, double alpha, KXColor* bg)
{
  const double s = std::clamp(alpha, 0.0, 1.0);
  if (s <= 1e-5f) {
    return;
  }
  kxCompositeColorOver(shadow.r, shadow.g, shadow.b, s, bg);
}

// Mask of one Aqua 27 layer at (u, v), 0..1.
double kxAqua27LayerMaskAlpha(const KXSilhouetteContext& silhouette, const KXAqua27Context& aqua,
                              const KXAqua27LayerConstants& layer, bool inner, double u, double v);
double kxAqua27LayerMaskAlpha(double u, double v, const KXAqua27Layer& layer, const KXGlassRenderFrame& frame,
                              int depth);

// The outer layers on the shadowed backdrop and the inner layers on the glass colour.
void kxAqua27ApplyDropLayers(const KXSilhouetteContext& silhouette, const KXAqua27Context& aqua, double u,
                             double v, KXColor* bg);
void kxAqua27ApplyInnerLayers(const KXSilhouetteContext& silhouette, const KXAqua27Context& aqua, double u,
                              double v, KXColor* c);
