#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_SpectralGatherForm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

// The constants of the shading are single-precision literals (written with an f suffix) because
// the GPU kernels, the twins of these functions, use the same literals; the arithmetic is double.

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGoldenAngle = 2.399963229728653;
// 1 / 0.001 in single precision: the scale of a magnification too close to 0 to invert.
constexpr double kMagnifyScaleLimit = 999.9999389648438;

std::atomic<bool> sLaneFetchEnabled{true};
std::atomic<bool> sPixelShortcutsEnabled{true};

double sEase(double t)
{
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// x^5 for x > 0, else 0.
double sPow5Positive(double x)
{
  if (!(x > 0.0)) {
    return 0.0;
  }
  const double x2 = x * x;
  return x2 * x2 * x;
}

KXColor sAdd(const KXColor& a, const KXColor& b) { return KXColor{a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }

// a + (b - a) * t per channel.
KXColor sMix(const KXColor& a, const KXColor& b, double t)
{
  return KXColor{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Every channel moves towards 1 by blend.
void sLighten(double blend, KXColor* c)
{
  c->r += (1.0 - c->r) * blend;
  c->g += (1.0 - c->g) * blend;
  c->b += (1.0 - c->b) * blend;
  c->a += (1.0 - c->a) * blend;
}

double sCieGaussian(double lambda, double mu, double sigmaLeft, double sigmaRight)
{
  const double t = (lambda - mu) * (lambda < mu ? sigmaLeft : sigmaRight);
  return std::exp(-0.5 * t * t);
}

}  // namespace

// ---- spectrum ---------------------------------------------------------------------------------

void kxWavelengthLinearRgb(double lambdaNm, double* r, double* g, double* b)
{
  const double l = lambdaNm;
  // multi-lobe piecewise-Gaussian fit of the CIE 1931 colour-matching functions
  const double X = 0.362f * sCieGaussian(l, 442.0f, 0.0624f, 0.0374f) +
                   1.056f * sCieGaussian(l, 599.8f, 0.0264f, 0.0323f) -
                   0.065f * sCieGaussian(l, 501.1f, 0.0490f, 0.0382f);
  const double Y = 0.821f * sCieGaussian(l, 568.8f, 0.0213f, 0.0247f) +
                   0.286f * sCieGaussian(l, 530.9f, 0.0613f, 0.0322f);
  const double Z = 1.217f * sCieGaussian(l, 437.0f, 0.0845f, 0.0278f) +
                   0.681f * sCieGaussian(l, 459.0f, 0.0385f, 0.0725f);
  // XYZ to linear sRGB
  *r = std::max(0.0, 3.2406f * X - 1.5372f * Y - 0.4986f * Z);
  *g = std::max(0.0, -0.9689f * X + 1.8758f * Y + 0.0415f * Z);
  *b = std::max(0.0, 0.0557f * X - 0.2040f * Y + 1.0570f * Z);
}

double kxSpectralAxis(double lambdaNm)
{
  const double inv550 = 1.0 / (550.0 * 550.0);
  const double delta = 1.0 / (lambdaNm * lambdaNm) - inv550;
  if (delta >= 0.0) {
    return -delta / (1.0 / (400.0 * 400.0) - inv550);
  }
  return -delta / (inv550 - 1.0 / (700.0 * 700.0));
}

// ---- glass scale and refraction model ---------------------------------------------------------

bool kxGlassOpticalSizeWithoutShapes(const KXGlassRenderFrame& frame, KXGlassOpticalSize* size)
{
  double Ws = 0.0, Hs = 0.0;
  if (frame.enclosureValid && frame.enclosureWidthPx > 0.0 && frame.enclosureHeightPx > 0.0) {
    Ws = frame.enclosureWidthPx;
    Hs = frame.enclosureHeightPx;
  } else if (frame.shapeSource == 2 && frame.externalMappingValid && frame.externalContentValid &&
             frame.externalContentWidth > 0.0 && frame.externalContentHeight > 0.0) {
    Ws = frame.externalContentWidth;
    Hs = frame.externalContentHeight;
  } else if (frame.shapeSource == 3 && frame.opticsReferenceWidth > 0 && frame.opticsReferenceHeight > 0) {
    Ws = frame.opticsReferenceWidth;
    Hs = frame.opticsReferenceHeight;
  } else if (!frame.fitMatteToLayer && frame.matteWidth > 0 && frame.matteHeight > 0) {
    // no stable size: a matte kept at its own pixel size sets the glass's size
    const double W = std::max(frame.layerWidth, 1);
    const double H = std::max(frame.layerHeight, 1);
    const KXGlassReference ref = kxGlassReferenceOf(frame);
    const double Rw = ref.width;
    const double Rh = ref.height;
    *size = KXGlassOpticalSize{W * frame.matteWidth / Rw, H * frame.matteHeight / Rh,
                               static_cast<double>(frame.matteWidth), static_cast<double>(frame.matteHeight)};
    return true;
  } else {
    return false;
  }
  const double rx = frame.surfaceRenderToFullX;
  const double ry = frame.surfaceRenderToFullY;
  const bool factorsOk = std::isfinite(rx) && std::isfinite(ry) && rx > 0.0 && ry > 0.0;
  const double qx = factorsOk ? Ws / rx : 0.0;
  const double qy = factorsOk ? Hs / ry : 0.0;
  if (factorsOk && std::isfinite(qx) && std::isfinite(qy) && qx > 0.0 && qy > 0.0) {
    *size = KXGlassOpticalSize{Ws, Hs, qx, qy};
    return true;
  }
  return false;
}

KXGlassScale kxOpticalGlassScale(const KXGlassRenderFrame& frame)
{
  // render sizes of the glass reference, which layerWidth and layerHeight hold at full resolution
  const double W = std::max(frame.layerWidth, 1);
  const double H = std::max(frame.layerHeight, 1);
  const KXGlassReference ref = kxGlassReferenceOf(frame);
  const double Rw = ref.width;
  const double Rh = ref.height;

  if (frame.shapeSource == 1) {
    const int count = std::clamp(frame.shapeCount, 0, static_cast<int>(kKXMaxGlassShapes));
    bool any = false;
    KXGlassScale s{0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < count; ++i) {
      const KXGlassShape& shape = frame.shapes[i];
      if (i > 0 && !shape.enabled) {
        continue;
      }
      const double fullW = std::max(1.0, 2.0 * shape.halfWidthUV * W);
      const double fullH = std::max(1.0, 2.0 * shape.halfHeightUV * H);
      const double curW = fullW * Rw / W;
      const double curH = fullH * Rh / H;
      s.shortFull = std::max(s.shortFull, std::min(fullW, fullH));
      s.shortRender = std::max(s.shortRender, std::min(curW, curH));
      s.longFull = std::max(s.longFull, std::max(fullW, fullH));
      s.longRender = std::max(s.longRender, std::max(curW, curH));
      any = true;
    }
    if (any) {
      return KXGlassScale{std::max(s.shortFull, 1.0), std::max(s.shortRender, 1.0), std::max(s.longFull, 1.0),
                          std::max(s.longRender, 1.0)};
    }
  }

  double fullW = W, fullH = H, renderW = Rw, renderH = Rh;
  KXGlassOpticalSize size;
  if (kxGlassOpticalSizeWithoutShapes(frame, &size)) {
    fullW = size.fullW;
    fullH = size.fullH;
    renderW = size.renderW;
    renderH = size.renderH;
  }
  return KXGlassScale{std::max(1.0, std::min(fullW, fullH)), std::max(1.0, std::min(renderW, renderH)),
                      std::max(1.0, std::max(fullW, fullH)), std::max(1.0, std::max(renderW, renderH))};
}

double kxReduceGlareAngleDeg(double degrees)
{
  // fmod is exact, so angles a whole number of turns apart reduce to the same value.
  double a = std::fmod(degrees, 360.0);
  if (a > 180.0) {
    a -= 360.0;
  } else if (a < -180.0) {
    a += 360.0;
  }
  return std::isfinite(a) ? a : degrees;
}

void kxPrepareRefraction(const KXGlassRenderFrame& frame, const KXGlassScale& scale, KXRefractionContext* ctx)
{
  ctx->ior = std::max(frame.indexOfRefraction, 1.0);
  ctx->legacyThickness = std::max(frame.refractionThicknessPx, 1.0);
  ctx->modernThickness = std::min(std::max(frame.refractionThicknessPx, 1.0), std::max(1.0, 0.5 * scale.longFull));
  const double travel = std::min(std::max(scale.shortRender, ctx->modernThickness * scale.shortRender /
                                                                 std::max(1.0, scale.shortFull)),
                                 std::max(scale.shortRender, 0.5 * scale.longRender));
  const double refRenderH = static_cast<double>(std::max(frame.opticsReferenceHeight, 1)) *
                            kxGlassReferenceOf(frame).height / std::max(frame.layerHeight, 1);
  ctx->refRenderH = refRenderH;
  ctx->travel = travel;

  // The segment ends and spans are single-precision literals, as the kernels have them, so that
  // both twins split the model at the same values.
  const double model = std::clamp(frame.refractionModel, static_cast<double>(0.01f), static_cast<double>(0.50f));
  if (model <= 0.05f) {
    ctx->segment = 0;  // the legacy model, its offset doubled at 0.01
    ctx->segmentWeight = 2.0 - sEase((model - 0.01f) / 0.04f);
  } else if (model < 0.20f) {
    ctx->segment = 1;  // legacy blending into modern
    ctx->segmentWeight = sEase((model - 0.05f) / 0.15f);
  } else {
    ctx->segment = 2;  // the modern model fading out towards 0.50, dispersion with it
    ctx->segmentWeight = 1.0 - sEase((model - 0.20f) / 0.30f);
  }
}

namespace {

struct KXRefractionProfile {
  double edgeFactor;
  double edgeH;
};

KXRefractionProfile sRefractionProfile(double thickness, double ior, double distance, double depthPx)
{
  KXRefractionProfile p{0.0, 1.0};
  if (distance < 0.0 && depthPx < thickness) {
    const double q = depthPx / thickness;
    p.edgeH = q;
    const double sinI = (1.0 - q) * (1.0 - q);
    const double sinT = sinI / ior;
    if (sinT < 1.0) {
      const double cosI = std::sqrt(std::max(0.0, 1.0 - sinI * sinI));
      const double cosT = std::sqrt(std::max(0.0, 1.0 - sinT * sinT));
      const double den = cosI * cosT + sinI * sinT;
      if (den > 1e-6f) {
        p.edgeFactor = (sinI * cosT - cosI * sinT) / den;
      }
    }
  }
  return p;
}

}  // namespace

KXRefractionEval kxEvaluateRefractionModel(const KXRefractionContext& ctx, double distance, double depthPx,
                                           double edgeConfidence)
{
  const KXRefractionProfile legacy = sRefractionProfile(ctx.legacyThickness, ctx.ior, distance, depthPx);
  KXRefractionProfile modern = sRefractionProfile(ctx.modernThickness, ctx.ior, distance, depthPx);
  const double ec = std::clamp(edgeConfidence, 0.0, 1.0);
  modern.edgeFactor *= ec;
  modern.edgeH = 1.0 + (modern.edgeH - 1.0) * ec;
  const double legacyOffset = legacy.edgeFactor * 0.05f * ctx.refRenderH;
  const double modernOffset = modern.edgeFactor * 0.20f * ctx.travel;
  const double w = ctx.segmentWeight;
  switch (ctx.segment) {
    case 0: return KXRefractionEval{legacyOffset * w, legacy.edgeH, 1.0, 1.0};
    case 1:
      return KXRefractionEval{legacyOffset + (modernOffset - legacyOffset) * w,
                              legacy.edgeH + (modern.edgeH - legacy.edgeH) * w, 1.0 + (ec - 1.0) * w, 1.0};
    default: return KXRefractionEval{modernOffset * w, modern.edgeH, ec, w};
  }
}

// ---- backdrop fetch ---------------------------------------------------------------------------

void kxPrepareBackdropFetch(const KXGlassRenderFrame& frame, int depth, KXBackdropFetchContext* ctx)
{
  ctx->clearWorld = frame.backdropWorld ? frame.backdropWorld : frame.inputWorld;
  ctx->frostedWorld = frame.frostedWorld;
  ctx->depth = depth;
  const KXGlassReference ref = kxGlassReferenceOf(frame);
  ctx->originX = ref.originX;
  ctx->originY = ref.originY;
  ctx->spanX = ref.spanX;
  ctx->spanY = ref.spanY;

  const double m = std::clamp(frame.magnification, -4.0, 4.0);
  const bool boundsEmpty = frame.backdropBoundsLeft >= frame.backdropBoundsRight ||
                           frame.backdropBoundsTop >= frame.backdropBoundsBottom;
  if (std::fabs(static_cast<float>(m)) <= 0.001f) {
    ctx->visibility = 0;
  } else if (m >= 1.0 || boundsEmpty) {
    ctx->visibility = 1;
  } else {
    // a shrinking or mirroring magnification shows nothing from outside the backdrop's bounds
    ctx->visibility = 2;
  }
  ctx->boundsLeft = frame.backdropBoundsLeft;
  ctx->boundsTop = frame.backdropBoundsTop;
  ctx->boundsRight = static_cast<double>(frame.backdropBoundsRight) - 1.0;
  ctx->boundsBottom = static_cast<double>(frame.backdropBoundsBottom) - 1.0;

  ctx->frostedAlike = kxSameWorldGeometry(ctx->clearWorld, ctx->frostedWorld);
  ctx->pairInGrid = ctx->frostedAlike && ctx->clearWorld->width > 1 && ctx->clearWorld->height > 1;
  ctx->pairOriginX = ctx->pairInGrid ? ctx->clearWorld->origin_x : 0.0;
  ctx->pairOriginY = ctx->pairInGrid ? ctx->clearWorld->origin_y : 0.0;
  ctx->pairLastX = ctx->pairInGrid ? ctx->clearWorld->width - 1 : 1.0;
  ctx->pairLastY = ctx->pairInGrid ? ctx->clearWorld->height - 1 : 1.0;
  ctx->spiralRadius = frame.frostRadiusPx / std::max(frame.layerWidth, 1);
  ctx->spiralCount = frame.frostSampleCount;
  ctx->spiral = !frame.frostedWorld && ctx->spiralRadius >= 1e-5f && frame.frostSampleCount > 1;
  ctx->spiralWeightSum = 0.0;
  if (ctx->spiral) {
    const int n = ctx->spiralCount;
    for (int i = 0; i < n; ++i) {
      const double rho = std::sqrt((i + 0.5) / n);
      const double weight = std::exp(-2.0 * rho * rho);
      if (i < kKXFrostSpiralTableSize) {
        const double angle = i * kGoldenAngle;
        ctx->spiralOffU[i] = ctx->spiralRadius * rho * std::cos(angle);
        ctx->spiralOffV[i] = ctx->spiralRadius * rho * std::sin(angle);
        ctx->spiralWeight[i] = weight;
      }
      ctx->spiralWeightSum += weight;
    }
  }
}

namespace {

// The layer position (X, Y) of the backdrop at (u, v) moved by (offU, offV); false where the
// magnification shows nothing there.
KX_HOT_INLINE bool sFetchPosition(const KXBackdropFetchContext& ctx, double u, double v, double offU, double offV,
                                  double* X, double* Y)
{
  *X = ctx.originX + (u + offU) * ctx.spanX;
  *Y = ctx.originY + (1.0 - v) * ctx.spanY - offV * ctx.spanY;
  if (ctx.visibility == 2) {
    return ctx.boundsLeft <= *X && *X <= ctx.boundsRight && ctx.boundsTop <= *Y && *Y <= ctx.boundsBottom;
  }
  return ctx.visibility == 1;
}

template <int Depth>
KXColor sClearSample(const KXBackdropFetchContext& ctx, const PF_LayerDef* world, double u, double v, double offU,
                     double offV)
{
  double X, Y;
  if (!sFetchPosition(ctx, u, v, offU, offV, &X, &Y)) {
    return KXColor{0.0, 0.0, 0.0, 0.0};
  }
  return kxSampleArgbLayerPixelAt<Depth>(world, X, Y);
}

template <int Depth>
KXColor sFetch(const KXBackdropFetchContext& ctx, double u, double v, double offU, double offV, bool frosted)
{
  if (frosted) {
    if (ctx.frostedWorld) {
      return sClearSample<Depth>(ctx, ctx.frostedWorld, u, v, offU, offV);
    }
    if (ctx.spiral) {
      KXColor sum{0.0, 0.0, 0.0, 0.0};
      for (int i = 0; i < ctx.spiralCount; ++i) {
        double du, dv, weight;
        if (i < kKXFrostSpiralTableSize) {
          du = ctx.spiralOffU[i];
          dv = ctx.spiralOffV[i];
          weight = ctx.spiralWeight[i];
        } else {
          const double rho = std::sqrt((i + 0.5) / ctx.spiralCount);
          const double angle = i * kGoldenAngle;
          du = ctx.spiralRadius * rho * std::cos(angle);
          dv = ctx.spiralRadius * rho * std::sin(angle);
          weight = std::exp(-2.0 * rho * rho);
        }
        const KXColor q = sClearSample<Depth>(ctx, ctx.clearWorld, u, v, offU + du, offV + dv);
        sum = sAdd(sum, KXColor{q.r * weight, q.g * weight, q.b * weight, q.a * weight});
      }
      const double w = ctx.spiralWeightSum;
      return KXColor{sum.r / w, sum.g / w, sum.b / w, sum.a / w};
    }
  }
  return sClearSample<Depth>(ctx, ctx.clearWorld, u, v, offU, offV);
}

// The clear fetch and the frosted fetch at one point, exactly as the two fetches give them; a
// frosted world read at the clear world's taps shares the position and the taps.
template <int Depth>
void sFetchClearAndFrosted(const KXBackdropFetchContext& ctx, double u, double v, double offU, double offV,
                           KXColor* clear, KXColor* frosted)
{
  if (!ctx.frostedAlike) {
    *clear = sFetch<Depth>(ctx, u, v, offU, offV, false);
    *frosted = sFetch<Depth>(ctx, u, v, offU, offV, true);
    return;
  }
  double X, Y;
  if (!sFetchPosition(ctx, u, v, offU, offV, &X, &Y)) {
    *clear = *frosted = KXColor{0.0, 0.0, 0.0, 0.0};
    return;
  }
  kxSampleArgbLayerPixelPairAt<Depth>(ctx.clearWorld, ctx.frostedWorld, X, Y, clear, frosted);
}

// clear + (frosted - clear) * t at one point.
template <int Depth>
KXColor sFetchFrostMix(const KXBackdropFetchContext& ctx, double u, double v, double offU, double offV, double t)
{
  KXColor clear, frosted;
  sFetchClearAndFrosted<Depth>(ctx, u, v, offU, offV, &clear, &frosted);
  return sMix(clear, frosted, t);
}

#if KX_SAMPLING_SSE2
using kx_sampling::KXColorLanes;

KX_HOT_INLINE KXColorLanes sLanesOf(const KXColor& c) { return KXColorLanes{_mm_loadu_pd(&c.r), _mm_loadu_pd(&c.b)}; }

// For both worlds alike and in the grid: the taps of kxSampleArgbLayerPixelPairAt at the fetch
// position, made from the context's copy of the world's geometry; false where the magnification
// shows nothing there.
KX_HOT_INLINE bool sPairAxisTaps(const KXBackdropFetchContext& ctx, double u, double v, double offU, double offV,
                                 kx_sampling::KXAxisTaps* tx, kx_sampling::KXAxisTaps* ty)
{
  double X, Y;
  if (!sFetchPosition(ctx, u, v, offU, offV, &X, &Y)) {
    return false;
  }
  const double lastX = ctx.pairLastX;
  const double lastY = ctx.pairLastY;
  double x = X - ctx.pairOriginX;
  double y = Y - ctx.pairOriginY;
  x = x > 0.0 ? (x < lastX ? x : lastX) : 0.0;
  y = y > 0.0 ? (y < lastY ? y : lastY) : 0.0;
  const PF_LayerDef* a = ctx.clearWorld;
  *tx = kx_sampling::kxAxisTapsInGrid(x / lastX * (a->width - 1), a->width);
  *ty = kx_sampling::kxAxisTapsInGrid(y / lastY * (a->height - 1), a->height);
  return true;
}

// sFetchFrostMix in two-channel form. With both worlds alike and in the grid, the reads of
// kxSampleArgbLayerPixelPairAt are made here from the context's copy of the world's geometry: the
// same position, clamp, fractions and taps, without testing the worlds at every fetch.
template <int Depth>
KX_HOT_INLINE KXColorLanes sFetchFrostMixLanes(const KXBackdropFetchContext& ctx, double u, double v, double offU,
                                               double offV, __m128d t)
{
  if (!ctx.pairInGrid) {
    KXColor clear, frosted;
    sFetchClearAndFrosted<Depth>(ctx, u, v, offU, offV, &clear, &frosted);
    return kx_sampling::kxLerpLanes(sLanesOf(clear), sLanesOf(frosted), t);
  }
  kx_sampling::KXAxisTaps tx, ty;
  if (!sPairAxisTaps(ctx, u, v, offU, offV, &tx, &ty)) {
    const KXColorLanes none{_mm_setzero_pd(), _mm_setzero_pd()};
    return kx_sampling::kxLerpLanes(none, none, t);
  }
  const KXBilinearTaps taps{tx.i0, tx.i1, ty.i0, ty.i1, tx.t, ty.t};
  return kx_sampling::kxLerpLanes(kxBilinearReadLanes<Depth>(ctx.clearWorld, taps),
                                  kxBilinearReadLanes<Depth>(ctx.frostedWorld, taps), t);
}

// The four pixels of one bilinear cell of the clear and the frosted world, as read and converted.
struct KXCellLanes {
  // The cell's first column and row, packed; in the grid the second ones follow from them
  // (kxAxisTapsInGrid). -1: none yet.
  int64_t key = -1;
  KXColorLanes clear[4];                   // (x0, y0), (x1, y0), (x0, y1), (x1, y1)
  KXColorLanes frosted[4];
};

template <int Depth>
KX_HOT_INLINE void sReadCell(const PF_LayerDef* world, const KXBilinearTaps& taps, KXColorLanes px[4])
{
  sReadCellPixels<kx_sampling::KXPixelLanes<Depth>>(world, taps.x0, taps.x1, taps.y0, taps.y1, px);
}

// kxBilinearReadLanes over the cell's converted pixels: the same lerps in the same order.
KX_HOT_INLINE KXColorLanes sLerpCell(const KXColorLanes px[4], __m128d tx, __m128d ty)
{
  using kx_sampling::kxLerpLanes;
  return kxLerpLanes(kxLerpLanes(px[0], px[1], tx), kxLerpLanes(px[2], px[3], tx), ty);
}

// sFetchFrostMixLanes for worlds alike and in the grid, keeping the cell it last read: the taps of
// neighbouring bands fall mostly into the same cell, and its pixels are read and converted once.
template <int Depth>
KX_HOT_INLINE KXColorLanes sFetchFrostMixLanesInCell(const KXBackdropFetchContext& ctx, double u, double v,
                                                     double offU, double offV, __m128d t, KXCellLanes* cell)
{
  const PF_LayerDef* a = ctx.clearWorld;
  kx_sampling::KXAxisTaps tx, ty;
  __m128d fractions;  // (tx.t, ty.t)
  if (ctx.visibility == 1) {
    fractions = sGridCell(ctx, u, v, offU, offV, &tx, &ty);
  } else if (sPairAxisTaps(ctx, u, v, offU, offV, &tx, &ty)) {
    fractions = _mm_set_pd(ty.t, tx.t);
  } else {
    const KXColorLanes none{_mm_setzero_pd(), _mm_setzero_pd()};
    return kx_sampling::kxLerpLanes(none, none, t);
  }
  const int64_t key = sCellKey(tx, ty);
  if (key != cell->key) {
    const KXBilinearTaps taps{tx.i0, tx.i1, ty.i0, ty.i1, 0.0, 0.0};  // (sReadCell reads no fraction)
    sReadCell<Depth>(a, taps, cell->clear);
    sReadCell<Depth>(ctx.frostedWorld, taps, cell->frosted);
    cell->key = key;
  }
  const __m128d fx = _mm_unpacklo_pd(fractions, fractions);
  const __m128d fy = _mm_unpackhi_pd(fractions, fractions);
  return kx_sampling::kxLerpLanes(sLerpCell(cell->clear, fx, fy), sLerpCell(cell->frosted, fx, fy), t);
}
#endif

}  // namespace

KXColor kxFetchMagnifiedBackdropPB(const KXBackdropFetchContext& ctx, double u, double v, double offU, double offV,
                                   bool frosted)
{
  switch (ctx.depth) {
    case kKXGlassDepth16u: return sFetch<kKXGlassDepth16u>(ctx, u, v, offU, offV, frosted);
    case kKXGlassDepth32f: return sFetch<kKXGlassDepth32f>(ctx, u, v, offU, offV, frosted);
    default: return sFetch<kKXGlassDepth8u>(ctx, u, v, offU, offV, frosted);
  }
}

KXColor kxFetchMagnifiedBackdropPB(double u, double v, double offU, double offV, const KXGlassRenderFrame& frame,
                                   int depth, bool frosted)
{
  KXBackdropFetchContext ctx;
  kxPrepareBackdropFetch(frame, depth, &ctx);
  return kxFetchMagnifiedBackdropPB(ctx, u, v, offU, offV, frosted);
}

// ---- per-frame context ------------------------------------------------------------------------

void kxPrepareGlassFrameContext(const KXGlassRenderFrame& frame, int depth, KXGlassFrameContext* ctx)
{
  ctx->frame = &frame;
  ctx->depth = depth;
  ctx->width = frame.width;
  ctx->height = frame.height;
  const KXGlassReference ref = kxGlassReferenceOf(frame);
  ctx->shiftX = ref.shiftX;
  ctx->shiftY = ref.shiftY;
  ctx->spanX = ref.spanX;
  ctx->spanY = ref.spanY;
  ctx->widthD = ref.width;
  ctx->heightD = ref.height;
  ctx->layerW = std::max(frame.layerWidth, 1);
  ctx->unrefractedWorld = frame.inputWorld ? frame.inputWorld : frame.backdropWorld;
  const PF_LayerDef* unrefracted = ctx->unrefractedWorld;
  ctx->unrefractedPixels = unrefracted && unrefracted->data && unrefracted->width >= 1 && unrefracted->height >= 1;
  ctx->unrefractedShiftX = ctx->unrefractedPixels ? int64_t{frame.outputOriginX} - unrefracted->origin_x : 0;
  ctx->unrefractedShiftY = ctx->unrefractedPixels ? int64_t{frame.outputOriginY} - unrefracted->origin_y : 0;

  ctx->projectNormals = frame.surfaceProjected != 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      ctx->m[r * 4 + c] = frame.surfaceLayerToView.mat[r][c];
    }
  }
  ctx->renderToFullX = frame.surfaceRenderToFullX;
  ctx->renderToFullY = frame.surfaceRenderToFullY;

  ctx->scale = kxOpticalGlassScale(frame);
  kxPrepareRefraction(frame, ctx->scale, &ctx->refraction);

  const double m = std::clamp(frame.magnification, -4.0, 4.0);
  ctx->magnify = m != 1.0;
  if (std::fabs(m) > 0.001f) {
    ctx->magnifyScale = 1.0 / m;
  } else {
    ctx->magnifyScale = m < 0.0 ? -kMagnifyScaleLimit : kMagnifyScaleLimit;
  }
  ctx->magnifyCenterU = frame.magnificationCenterU;
  ctx->magnifyCenterV = frame.magnificationCenterV;

  ctx->spectralSplit = frame.spectralSplit;
  ctx->frostBlurEdge = frame.frostBlurEdge != 0;
  for (int i = 0; i < kKXSpectralBandCount; ++i) {
    KXSpectralBand& band = ctx->bands[i];
    const double lambda = 400.0 + 300.0 * (i + 0.5) / kKXSpectralBandCount;
    kxWavelengthLinearRgb(lambda, &band.wR, &band.wG, &band.wB);
    band.wA = 0.2126f * band.wR + 0.7152f * band.wG + 0.0722f * band.wB;
    band.axis = kxSpectralAxis(lambda);
    band.tapSpread = 0.35f + 0.65f * std::fabs(band.axis);
  }

  ctx->tint = frame.tintOpacity > 0.001f;
  ctx->tintR = frame.tintR;
  ctx->tintG = frame.tintG;
  ctx->tintB = frame.tintB;
  ctx->tintK = frame.tintOpacity / 100.0 * 0.8f;

  ctx->fresnel = frame.fresnelFactor > 0.001f && frame.fresnelRangePx > 0.0;
  const double fr = 500.0 / std::max(frame.fresnelRangePx, 1.0);
  ctx->fresnelR2 = fr * fr;
  ctx->fresnelHardness = frame.fresnelHardness / 100.0;
  ctx->fresnelFactor = frame.fresnelFactor;

  ctx->glare = frame.glareIntensity > 0.001f && frame.glareRangePx > 0.0;
  const double gr = 500.0 / std::max(frame.glareRangePx, 1.0);
  ctx->glareG2 = gr * gr;
  ctx->glareHardness = frame.glareHardness / 100.0;
  ctx->glareAngle = kxReduceGlareAngleDeg(frame.glareAngleDeg) * kPi / 180.0;
  ctx->glareFarGain = 1.2f * frame.glareOpposite / 100.0;
  ctx->glareIntensity = frame.glareIntensity;
  ctx->glareExponent = 0.1f + 2.0 * frame.glareSharpness / 100.0;

  kxPrepareBackdropFetch(frame, depth, &ctx->fetch);
  kxPrepareShadowContext(frame, &ctx->shadow);
  kxPrepareAqua27Context(frame, &ctx->aqua);
  kxPrepareSilhouetteContext(frame, depth, &ctx->silhouette);
  kxPrepareGlassReach(ctx->silhouette, ctx->shadow, ctx->aqua, &ctx->reach);
  ctx->laneFetch = sLaneFetchEnabled.load(std::memory_order_relaxed);
  ctx->pixelShortcuts = sPixelShortcutsEnabled.load(std::memory_order_relaxed);
  // (the form is chosen once per frame: every form gives the same bytes)
  ctx->avx2Gather = kxActiveCpuForm() == kKXCpuFormAvx2;
  ctx->avx2Unions = ctx->avx2Gather;
}

void kxSetGlassLaneFetchForTest(bool enabled) { sLaneFetchEnabled.store(enabled, std::memory_order_relaxed); }

void kxSetGlassPixelShortcutsForTest(bool enabled)
{
  sPixelShortcutsEnabled.store(enabled, std::memory_order_relaxed);
}

// ---- the pixel --------------------------------------------------------------------------------

namespace {

struct KXViewPoint {
  double x;
  double y;
};

// Output pixel (X, Y) of the layer plane through the surface projection; false when it falls on or
// behind the camera plane or is not finite.
bool sProjectToView(const KXGlassFrameContext& ctx, double X, double Y, KXViewPoint* out)
{
  const double* m = ctx.m;
  const double fx = X * ctx.renderToFullX;
  const double fy = Y * ctx.renderToFullY;
  const double x = fx * m[0] + fy * m[4] + m[12];
  const double y = fx * m[1] + fy * m[5] + m[13];
  const double w = fx * m[3] + fy * m[7] + m[15];
  if (std::fabs(w) <= 1e-9f) {
    return false;
  }
  out->x = x / w;
  out->y = y / w;
  return std::isfinite(out->x) && std::isfinite(out->y);
}

// Turns the probe normal into view space through the local Jacobian of the projection; the
// normal stays as it is wherever the projection is singular.
void sNormalToView(const KXGlassFrameContext& ctx, int x, int y, KXGlassProbe* probe)
{
  const double X = static_cast<double>(ctx.frame->outputOriginX) + x;
  const double Y = static_cast<double>(ctx.frame->outputOriginY) + y;
  KXViewPoint p0, px, py;
  if (!sProjectToView(ctx, X, Y, &p0) || !sProjectToView(ctx, X + 1.0, Y, &px) ||
      !sProjectToView(ctx, X, Y + 1.0, &py)) {
    return;
  }
  const double a = px.x - p0.x;
  const double c = px.y - p0.y;
  const double b = py.x - p0.x;
  const double d = py.y - p0.y;
  const double det = a * d - b * c;
  if (std::fabs(det) <= 1e-9f) {
    return;
  }
  const double nx = probe->normalX;
  const double ny = probe->normalY;
  const double tx = (d * nx + c * ny) / det;
  const double ty = (-b * nx - a * ny) / det;
  const double len = std::sqrt(tx * tx + ty * ty);
  if (!std::isfinite(len) || len <= 1e-9f) {
    return;
  }
  probe->normalX = tx / len;
  probe->normalY = -ty / len;
}

// The unrefracted colour of the output pixel at integer layer position (X, Y): the world's own pixel
// there, read directly so that a backdrop passed through keeps its exact values (a fraction of the
// grid multiplied back does not always land on the whole pixel). A position outside the world's
// pixels is transparent: the output reaches beyond the layer by the glass and its shadows, and
// clamping there would smear the layer's edge pixels across that whole margin. Both the shaded
// pixel and the composite's unshaded blocks read through here, so the two stay the same. A world
// one pixel wide or high has its pixels like any other: the one-pixel rule of the refracted
// fetches, which cannot interpolate there, does not apply to this direct read.
template <int Depth>
KXColor sLayerPixelAt(const PF_LayerDef* world, int64_t X, int64_t Y)
{
  if (!world || !world->data || world->width < 1 || world->height < 1) {
    return KXColor{0.0, 0.0, 0.0, 0.0};
  }
  const int64_t x = X - world->origin_x;
  const int64_t y = Y - world->origin_y;
  if (x < 0 || y < 0 || x >= world->width || y >= world->height) {
    return KXColor{0.0, 0.0, 0.0, 0.0};
  }
  return kx_sampling::KXPixelReader<Depth>::read(kx_sampling::kxWorldRow(world, static_cast<int>(y)),
                                                 static_cast<int>(x));
}

// The sums of the spectral gather one channel at a time: the reference form.
template <int Depth>
struct KXGatherSums {
  KXGatherSums(bool wantBlur, double mixBlur) : wantBlur(wantBlur), mixBlur(mixBlur) {}
  void tap(const KXBackdropFetchContext& fetch, const KXSpectralBand& band, double su, double sv, double ou,
           double ov, double w, int)
  {
    const KXColor q = wantBlur ? sFetchFrostMix<Depth>(fetch, su, sv, ou, ov, mixBlur)
                               : sFetch<Depth>(fetch, su, sv, ou, ov, false);
    R += q.r * band.wR * w;
    G += q.g * band.wG * w;
    B += q.b * band.wB * w;
    A += q.a * band.wA * w;
    sR += band.wR * w;
    sG += band.wG * w;
    sB += band.wB * w;
    sA += band.wA * w;
  }
  KXColor result() const
  {
    const double c[4] = {R, G, B, A};
    const double w[4] = {sR, sG, sB, sA};
    return sGatherQuotient(c, w);
  }
  bool wantBlur;
  double mixBlur;
  double R = 0.0, G = 0.0, B = 0.0, A = 0.0;
  double sR = 0.0, sG = 0.0, sB = 0.0, sA = 0.0;
};

#if KX_SAMPLING_SSE2
// The same sums two channels at a time: every lane does the operations of its channel in the
// reference form, in the same order, so the sums are the same.
template <int Depth>
struct KXGatherLaneSums {
  KXGatherLaneSums(bool wantBlur, double mixBlur, bool keepCells)
      : wantBlur(wantBlur), keepCells(keepCells), mix(_mm_set1_pd(mixBlur))
  {
  }
  // slot: the tap's place in its band, whose cell the same tap of the next band most likely reads
  KX_HOT_INLINE void tap(const KXBackdropFetchContext& fetch, const KXSpectralBand& band, double su, double sv,
                         double ou, double ov, double weight, int slot)
  {
    const KXColorLanes q = !wantBlur ? sLanesOf(sFetch<Depth>(fetch, su, sv, ou, ov, false))
                           : keepCells ? sFetchFrostMixLanesInCell<Depth>(fetch, su, sv, ou, ov, mix, &cells[slot])
                                       : sFetchFrostMixLanes<Depth>(fetch, su, sv, ou, ov, mix);
    const __m128d wRG = _mm_loadu_pd(&band.wR);
    const __m128d wBA = _mm_loadu_pd(&band.wB);
    const __m128d w = _mm_set1_pd(weight);
    sumRG = _mm_add_pd(sumRG, _mm_mul_pd(_mm_mul_pd(q.rg, wRG), w));
    sumBA = _mm_add_pd(sumBA, _mm_mul_pd(_mm_mul_pd(q.ba, wBA), w));
    weightRG = _mm_add_pd(weightRG, _mm_mul_pd(wRG, w));
    weightBA = _mm_add_pd(weightBA, _mm_mul_pd(wBA, w));
  }
  KXColor result() const
  {
    double c[4], w[4];
    _mm_storeu_pd(c, sumRG);
    _mm_storeu_pd(c + 2, sumBA);
    _mm_storeu_pd(w, weightRG);
    _mm_storeu_pd(w + 2, weightBA);
    return sGatherQuotient(c, w);
  }
  bool wantBlur;
  bool keepCells;  // both worlds alike and in the grid, and the shortcuts on
  __m128d mix;
  KXCellLanes cells[5];
  __m128d sumRG = _mm_setzero_pd(), sumBA = _mm_setzero_pd();
  __m128d weightRG = _mm_setzero_pd(), weightBA = _mm_setzero_pd();
};
#endif

template <int Depth>
KXColor sSpectralGather(const KXGlassFrameContext& ctx, double su, double sv, double baseOffU, double baseOffV,
                        double tU, double tV, double spectrumSplitK, double tangentSpreadPx, bool wantBlur,
                        double mixBlur)
{
#if KX_SAMPLING_SSE2
  if (ctx.laneFetch) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ctx.avx2Gather && wantBlur && ctx.pixelShortcuts && ctx.fetch.pairInGrid && ctx.fetch.visibility == 1) {
      return kxSpectralGatherAvx2<Depth>(ctx, su, sv, baseOffU, baseOffV, tU, tV, spectrumSplitK, tangentSpreadPx,
                                         mixBlur);
    }
#endif
    KXGatherLaneSums<Depth> sums(wantBlur, mixBlur, ctx.pixelShortcuts && ctx.fetch.pairInGrid);
    return sGatherBands(ctx, su, sv, baseOffU, baseOffV, tU, tV, spectrumSplitK, tangentSpreadPx, sums);
  }
#endif
  KXGatherSums<Depth> sums(wantBlur, mixBlur);
  return sGatherBands(ctx, su, sv, baseOffU, baseOffV, tU, tV, spectrumSplitK, tangentSpreadPx, sums);
}

// The shadowed backdrop of pixel (u, v): the drop shadow and the outer Aqua 27 layers over the
// unrefracted colour.
// The frost mix of one fetch of the glass colour: with the shortcuts, by the gather's two-channel
// cell read (the same values as sFetchFrostMix), else by sFetchFrostMix itself.
template <int Depth>
KXColor sGlassFrostMix(const KXGlassFrameContext& ctx, double u, double v, double offU, double offV, double t)
{
#if KX_SAMPLING_SSE2
  if (ctx.pixelShortcuts && ctx.laneFetch && ctx.fetch.pairInGrid) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ctx.avx2Gather && ctx.fetch.visibility == 1) {
      return kxGlassFrostMixAvx2<Depth>(ctx.fetch, u, v, offU, offV, t);
    }
#endif
    KXCellLanes cell{};  // (read in full at the first fetch; zeroed for the compiler's sake)
    return kx_sampling::kxColorOfLanes(
        sFetchFrostMixLanesInCell<Depth>(ctx.fetch, u, v, offU, offV, _mm_set1_pd(t), &cell));
  }
#endif
  return sFetchFrostMix<Depth>(ctx.fetch, u, v, offU, offV, t);
}

// What the pixels of one run (one row) share: the row of the unrefracted world with the columns
// that lie over it, the rows of the pixels' and their shadow points' unions, and the rows of the
// probe's neighbours, worked out when the run's first glass pixel asks for them.
struct KXPixelRun {
  const uint8_t* unrefractedRow;   // null where the row lies outside the world
  int64_t unrefractedFirst;        // the output columns over the world's pixels
  int64_t unrefractedLast;
  double v;                        // the row's v
  KXShapeUnionRows unionRows;      // v, v, and the shadow point's v twice
  bool probeRowsReady;
  KXShapeUnionRows probeRows;
};

// The shape unions of one pixel worked out ahead, two pixels at a time: at the pixel itself and,
// when the shadow is on, at the shadow's probe point.
struct KXPixelUnions {
  double centre;
  double shadow;
  bool shadowKnown;
  KXPixelRun* run;  // the run the pixel belongs to, or null
};

KX_HOT_INLINE KXColor sShadowedBackdrop(const KXGlassFrameContext& ctx, const KXColor& unrefracted, double u, double v,
                          const KXPixelUnions* known)
{
  // (a shadow or Aqua 27 pass that is off changes nothing: not called at all)
  KXColor bg = unrefracted;
  if (ctx.shadow.active) {
    const double alpha = known && known->shadowKnown ? kxShadowShownAlphaFromUnion(ctx.silhouette, ctx.shadow, known->shadow)
                                                     : kxShadowMaskAlpha(ctx.silhouette, ctx.shadow, u, v);
    kxCompositeShadowOverBackdrop(ctx.shadow, alpha, &bg);
  }
  if (ctx.aqua.active) {
    kxAqua27ApplyDropLayers(ctx.silhouette, ctx.aqua, u, v, &bg);
  }
  return bg;
}

// The unrefracted colour of pixel (x, y) as sLayerPixelAt reads it: with the run's row and columns
// where the run has them, else with the world's tests made once per frame (the shortcuts), else by
// sLayerPixelAt itself.
template <int Depth>
KX_HOT_INLINE KXColor sUnrefractedPixel(const KXGlassFrameContext& ctx, int x, int y, const KXPixelUnions* known)
{
  if (known && known->run) {
    const KXPixelRun& run = *known->run;
    return run.unrefractedRow && x >= run.unrefractedFirst && x <= run.unrefractedLast
               ? kx_sampling::KXPixelReader<Depth>::read(run.unrefractedRow, static_cast<int>(ctx.unrefractedShiftX + x))
               : KXColor{0.0, 0.0, 0.0, 0.0};
  }
  if (ctx.pixelShortcuts) {
    const int64_t wx = ctx.unrefractedShiftX + x;
    const int64_t wy = ctx.unrefractedShiftY + y;
    return ctx.unrefractedPixels && wx >= 0 && wy >= 0 && wx < ctx.unrefractedWorld->width &&
                   wy < ctx.unrefractedWorld->height
               ? kx_sampling::KXPixelReader<Depth>::read(kx_sampling::kxWorldRow(ctx.unrefractedWorld, static_cast<int>(wy)),
                                                        static_cast<int>(wx))
               : KXColor{0.0, 0.0, 0.0, 0.0};
  }
  return sLayerPixelAt<Depth>(ctx.unrefractedWorld, int64_t{ctx.frame->outputOriginX} + x,
                              int64_t{ctx.frame->outputOriginY} + y);
}

// With forShading set, a pixel that lies outside the glass's edge band whatever its normal skips
// the probe's normal: only its shadowed backdrop is worked out, and the probe keeps the normal
// (1, 0). What a shaded pixel shows does not change.
template <int Depth>
KX_HOT_INLINE KXGlassBasePixel sBasePixel(const KXGlassFrameContext& ctx, int x, int y, bool forShading,
                            const KXPixelUnions* known = nullptr)
{
  const double u = kxReferenceU(ctx, x);
  const double v = kxReferenceV(ctx, y);

  const KXColor unrefracted = sUnrefractedPixel<Depth>(ctx, x, y, known);

  KXGlassBasePixel out;
  // outside the edge band whatever the normal: only the shadowed backdrop, the probe left at a
  // distance beyond the band and the normal (1, 0)
  auto beyondEdgeBand = [&](double distance) {
    out.probe = KXGlassProbe{distance, 1.0, 0.0, 1.0, 1.0};
    out.highlightConfidence = 1.0;
    out.edgeAA = 0.0;
    out.bgShadowed = sShadowedBackdrop(ctx, unrefracted, u, v, known);
    out.content = out.bgShadowed;
    out.active = 0;
    return out;
  };
  bool centreKnown = false;
  double centre = 0.0;
  if (forShading && ctx.reach.edgeBandLimit < HUGE_VAL) {
    // the analytic probe's distance is the union at the pixel itself
    const double distance = known ? known->centre : kxSilhouetteUnionSDF(ctx.silhouette, u, v);
    centreKnown = ctx.pixelShortcuts;
    centre = distance;
    if (distance > ctx.reach.edgeBandLimit) return beyondEdgeBand(distance);
  }
  if (forShading && ctx.reach.fieldEdgeBandPx < HUGE_VAL) {
    // the CPU field's probe distance, without its normal: one grid sample instead of the probe's
    // five to nine (the field is ready, so its view samples what the field itself does)
    const double dPx = kxSdfViewSampleDistancePx(ctx.reach.fieldView, u, v);
    if (dPx > ctx.reach.fieldEdgeBandPx) return beyondEdgeBand(dPx * ctx.reach.fieldScaleLow / ctx.layerW);
  }
  // (only the analytic silhouette has a finite edge band limit, so a known centre is its union)
  if (centreKnown && known && known->run) {
    KXPixelRun& run = *known->run;
    if (!run.probeRowsReady) {
      kxPrepareAnalyticProbeRows(ctx.silhouette, run.v, &run.probeRows);
      run.probeRowsReady = true;
    }
    out.probe = kxAnalyticProbeFromRows(ctx.silhouette, run.probeRows, u, centre, ctx.avx2Unions);
  } else {
    out.probe = centreKnown ? kxAnalyticProbeWithDistance(ctx.silhouette, u, v, centre)
                            : kxDistanceProbe(ctx.silhouette, u, v);
  }
  if (ctx.projectNormals) {
    sNormalToView(ctx, x, y, &out.probe);
  }
  const double distance = out.probe.distance;
  const double nx = out.probe.normalX;
  const double ny = out.probe.normalY;

  // one distance-field pixel along the normal, in layer widths
  const double e =
      std::max(kxRenderDistanceToFullPx(1.0, nx, ny, ctx.renderToFullX, ctx.renderToFullY) / ctx.layerW,
               static_cast<double>(1e-9f));
  const double ce = std::clamp(out.probe.edgeConfidence, 0.0, 1.0);
  const double edgeConfidence = ce * ce * (3.0 - 2.0 * ce);
  out.highlightConfidence = std::clamp(out.probe.highlightConfidence, 0.0, 1.0);
  out.edgeAA = sEase((distance - e) / (-2.0 * e));

  const KXColor bg = sShadowedBackdrop(ctx, unrefracted, u, v, known);
  out.bgShadowed = bg;

  if (distance > 2.0 * e) {
    out.content = bg;
    out.active = 0;
    return out;
  }

  const KXRefractionEval refr =
      kxEvaluateRefractionModel(ctx.refraction, distance, -distance * ctx.layerW, edgeConfidence);
  const double offsetPx = refr.offsetPx;
  const double baseOffU = -nx * offsetPx / ctx.widthD;
  const double baseOffV = -ny * offsetPx / ctx.heightD;

  double su = u, sv = v;
  if (ctx.magnify) {
    su = ctx.magnifyCenterU + (u - ctx.magnifyCenterU) * ctx.magnifyScale;
    sv = ctx.magnifyCenterV + (v - ctx.magnifyCenterV) * ctx.magnifyScale;
  }

  const double splitK = ctx.spectralSplit * refr.dispersionGain;
  const double edgeEase = sEase(1.0 - refr.edgeH);
  const double spectrumSplitK = splitK * (1.0 + 0.18f * edgeEase);
  const double tU = -ny / ctx.widthD;
  const double tV = nx / ctx.heightD;
  const double n = std::clamp(splitK / 50.0, 0.0, 1.0);
  const double tangentSpreadPx =
      std::min(28.0, (4.0 + 0.18f * std::fabs(offsetPx) + 10.0 * n) * std::sqrt(n) * edgeEase *
                         std::clamp(refr.confidence, 0.0, 1.0));

  const double mixBlur = ctx.frostBlurEdge ? 1.0 : std::clamp(refr.edgeH, 0.0, 1.0);
  const bool wantBlur = ctx.frostBlurEdge || mixBlur > 1e-4f;

  KXColor c;
  if (offsetPx == 0.0 || std::isnan(offsetPx)) {
    if (ctx.frostBlurEdge || (distance < 0.0 && mixBlur > 1e-4f)) {
      c = sGlassFrostMix<Depth>(ctx, su, sv, 0.0, 0.0, ctx.frostBlurEdge ? 1.0 : mixBlur);
    } else {
      c = sFetch<Depth>(ctx.fetch, su, sv, 0.0, 0.0, false);
    }
  } else if (splitK > 1e-4f) {
    c = sSpectralGather<Depth>(ctx, su, sv, baseOffU, baseOffV, tU, tV, spectrumSplitK, tangentSpreadPx, wantBlur,
                               mixBlur);
  } else {
    c = wantBlur ? sGlassFrostMix<Depth>(ctx, su, sv, baseOffU, baseOffV, mixBlur)
                 : sFetch<Depth>(ctx.fetch, su, sv, baseOffU, baseOffV, false);
  }
  out.content = c;
  out.active = 1;
  return out;
}

KXGlassBasePixel sBasePixelAnyDepth(const KXGlassFrameContext& ctx, int x, int y, bool forShading)
{
  switch (ctx.depth) {
    case kKXGlassDepth16u: return sBasePixel<kKXGlassDepth16u>(ctx, x, y, forShading);
    case kKXGlassDepth32f: return sBasePixel<kKXGlassDepth32f>(ctx, x, y, forShading);
    default: return sBasePixel<kKXGlassDepth8u>(ctx, x, y, forShading);
  }
}

// Tint, inner Aqua 27 layers, Fresnel light and glare on the glass colour c of pixel (x, y).
void sFinishGlassColor(const KXGlassFrameContext& ctx, const KXGlassBasePixel& base, double u, double v, KXColor* c)
{
  if (ctx.tint) {
    const double k = ctx.tintK;
    c->r += (ctx.tintR - c->r) * k;
    c->g += (ctx.tintG - c->g) * k;
    c->b += (ctx.tintB - c->b) * k;
    c->a += (1.0 - c->a) * k;
  }
  if (ctx.aqua.active) {
    kxAqua27ApplyInnerLayers(ctx.silhouette, ctx.aqua, u, v, c);
  }

  const double dpx = base.probe.distance * ctx.layerW;
  const double hc = base.highlightConfidence;
  if (ctx.fresnel) {
    const double f = std::clamp(sPow5Positive(1.0 + dpx / 1500.0 * ctx.fresnelR2 + ctx.fresnelHardness), 0.0, 1.0);
    sLighten(std::clamp(f * ctx.fresnelFactor / 100.0 * 0.7f * 1.414f * hc, 0.0, 1.0), c);
  }
  if (ctx.glare) {
    const double geo = std::clamp(sPow5Positive(1.0 + dpx / 1500.0 * ctx.glareG2 + ctx.glareHardness), 0.0, 1.0);
    if (geo > 1e-5f) {
      double theta = std::atan2(base.probe.normalY, base.probe.normalX);
      if (theta < 0.0) {
        theta += 2.0 * kPi;
      }
      const double phi = 2.0 * (theta - kPi / 4.0 + ctx.glareAngle);
      const bool farSide = phi < -kPi / 2.0 || (1.5 * kPi < phi && phi < 3.5 * kPi);
      double lobe = (0.5 + 0.5 * std::sin(phi)) * (farSide ? ctx.glareFarGain : 1.2f) * ctx.glareIntensity / 100.0;
      lobe = lobe > 0.0 ? std::clamp(std::pow(lobe, ctx.glareExponent), 0.0, 1.0) : 0.0;
      sLighten(std::clamp(lobe * geo * 1.414f * hc, 0.0, 1.0), c);
    }
  }
}

}  // namespace

KXColor kxComputeGlassUnrefractedPixel(const KXGlassFrameContext& ctx, int x, int y)
{
  const int64_t X = int64_t{ctx.frame->outputOriginX} + x;
  const int64_t Y = int64_t{ctx.frame->outputOriginY} + y;
  switch (ctx.depth) {
    case kKXGlassDepth16u: return sLayerPixelAt<kKXGlassDepth16u>(ctx.unrefractedWorld, X, Y);
    case kKXGlassDepth32f: return sLayerPixelAt<kKXGlassDepth32f>(ctx.unrefractedWorld, X, Y);
    default: return sLayerPixelAt<kKXGlassDepth8u>(ctx.unrefractedWorld, X, Y);
  }
}

KXGlassBasePixel kxComputeGlassBasePixel(const KXGlassFrameContext& ctx, int x, int y)
{
  return sBasePixelAnyDepth(ctx, x, y, false);
}

namespace {

template <int Depth>
KX_HOT_INLINE KXColor sGlassPixel(const KXGlassFrameContext& ctx, int x, int y, const KXPixelUnions* known = nullptr)
{
  const KXGlassBasePixel base = sBasePixel<Depth>(ctx, x, y, true, known);
  if (!base.active) {
    return base.bgShadowed;
  }
  KXColor c = base.content;
  const double* post = ctx.frame->postBlurSource;
  if (post && x >= 0 && y >= 0 && x < ctx.width && y < ctx.height) {
    const double* p = post + (static_cast<size_t>(y) * static_cast<size_t>(ctx.width) + static_cast<size_t>(x)) * 4;
    c = KXColor{p[0], p[1], p[2], p[3]};
  }
  const double u = kxReferenceU(ctx, x);
  const double v = kxReferenceV(ctx, y);
  sFinishGlassColor(ctx, base, u, v, &c);
  const KXColor& bg = base.bgShadowed;
  const double t = base.edgeAA;
  return KXColor{std::clamp(bg.r + (c.r - bg.r) * t, 0.0, 1.0), std::clamp(bg.g + (c.g - bg.g) * t, 0.0, 1.0),
                 std::clamp(bg.b + (c.b - bg.b) * t, 0.0, 1.0), std::clamp(bg.a + (c.a - bg.a) * t, 0.0, 1.0)};
}

// The unions every pixel of the run asks for first (only the analytic silhouette's edge band test
// and shadow), for pixels x0 .. x1 (at most kKnownRun): the pixel's and its shadow's of two pixels
// at a time, over the rows of the pixel and of its shadow point.
constexpr int kKnownRun = 8;
static_assert(kKnownRun <= 2 * kKXShapeUnionQuads, "a run's pixels and their shadows fit one call");

void sKnownUnions(const KXGlassFrameContext& ctx, int x0, int x1, KXPixelRun* run, KXPixelUnions* known)
{
  const bool shadow = ctx.shadow.active;
  const KXShapeUnionContext& shapes = ctx.silhouette.shapeUnion;
  const KXShapeUnionRows& rows = run->unionRows;
  // pixels two by two (an odd last pixel paired with itself), each pair with its shadow points
  double u[4 * kKXShapeUnionQuads];
  double d[4 * kKXShapeUnionQuads] = {};
  int pairs = 0;
  for (int x = x0; x <= x1; x += 2, ++pairs) {
    const int next = x + 1 <= x1 ? x + 1 : x;
    double* set = u + (shadow ? 4 : 2) * pairs;
    set[0] = kxReferenceU(ctx, x);
    set[1] = kxReferenceU(ctx, next);
    if (shadow) {
      set[2] = set[0] - ctx.shadow.probeOffsetU;
      set[3] = set[1] - ctx.shadow.probeOffsetU;
    }
  }
  if (shadow) {
    kxShapeUnionSDF_RowQuads(shapes, rows, pairs, u, ctx.avx2Unions, d);
  } else {
    static const int kCentreRows[2 * kKXShapeUnionQuads] = {};
    kxShapeUnionSDF_RowPairs(shapes, rows, pairs, kCentreRows, u, d);
  }
  for (int p = 0; p < pairs; ++p) {
    // pixel, next pixel, their shadows
    const double* set = d + (shadow ? 4 : 2) * p;
    const int k = 2 * p;
    known[k] = KXPixelUnions{set[0], shadow ? set[2] : 0.0, shadow, run};
    if (x0 + k + 1 <= x1) {
      known[k + 1] = KXPixelUnions{set[1], shadow ? set[3] : 0.0, shadow, run};
    }
  }
}

template <int Depth>
void sGlassPixelRun(const KXGlassFrameContext& ctx, int y, int x0, int x1, KXColor* out)
{
  if (!ctx.pixelShortcuts || !(ctx.reach.edgeBandLimit < HUGE_VAL)) {
    for (int x = x0; x <= x1; ++x) {
      out[x - x0] = sGlassPixel<Depth>(ctx, x, y);
    }
    return;
  }
  KXPixelRun run;
  run.v = kxReferenceV(ctx, y);
  run.probeRowsReady = false;
  const double pv = run.v - ctx.shadow.probeOffsetV;
  kxPrepareShapeUnionRows(ctx.silhouette.shapeUnion, run.v, run.v, pv, pv, &run.unionRows);
  run.unrefractedRow = nullptr;
  run.unrefractedFirst = 0;
  run.unrefractedLast = -1;
  const int64_t wy = ctx.unrefractedShiftY + y;
  if (ctx.unrefractedPixels && wy >= 0 && wy < ctx.unrefractedWorld->height) {
    run.unrefractedRow = kx_sampling::kxWorldRow(ctx.unrefractedWorld, static_cast<int>(wy));
    run.unrefractedFirst = -ctx.unrefractedShiftX;
    run.unrefractedLast = ctx.unrefractedWorld->width - 1 - ctx.unrefractedShiftX;
  }
  for (int first = x0; first <= x1; first += kKnownRun) {
    const int last = std::min(first + kKnownRun - 1, x1);
    KXPixelUnions known[kKnownRun];
    sKnownUnions(ctx, first, last, &run, known);
    for (int x = first; x <= last; ++x) {
      const KXPixelUnions& k = known[x - first];
      if (k.centre > ctx.reach.edgeBandLimit) {
        // outside the edge band: the shadowed backdrop, as the base pixel gives it there
        out[x - x0] = sShadowedBackdrop(ctx, sUnrefractedPixel<Depth>(ctx, x, y, &k), kxReferenceU(ctx, x), run.v, &k);
        continue;
      }
      out[x - x0] = sGlassPixel<Depth>(ctx, x, y, &k);
    }
  }
}

}  // namespace

KXColor kxComputeGlassPixel(const KXGlassFrameContext& ctx, int x, int y)
{
  switch (ctx.depth) {
    case kKXGlassDepth16u: return sGlassPixel<kKXGlassDepth16u>(ctx, x, y);
    case kKXGlassDepth32f: return sGlassPixel<kKXGlassDepth32f>(ctx, x, y);
    default: return sGlassPixel<kKXGlassDepth8u>(ctx, x, y);
  }
}

void kxComputeGlassPixelRun(const KXGlassFrameContext& ctx, int y, int x0, int x1, KXColor* out)
{
  switch (ctx.depth) {
    case kKXGlassDepth16u: sGlassPixelRun<kKXGlassDepth16u>(ctx, y, x0, x1, out); break;
    case kKXGlassDepth32f: sGlassPixelRun<kKXGlassDepth32f>(ctx, y, x0, x1, out); break;
    default: sGlassPixelRun<kKXGlassDepth8u>(ctx, y, x0, x1, out); break;
  }
}

KXColor kxComputeGlassPostSourcePixel(const KXGlassFrameContext& ctx, int x, int y, double* coverage)
{
  const KXGlassBasePixel base = sBasePixelAnyDepth(ctx, x, y, true);
  if (coverage) {
    *coverage = base.active ? std::clamp(base.edgeAA, 0.0, 1.0) : 0.0;
  }
  return base.content;
}

KXGlassBasePixel kxComputeGlassBasePixel(int x, int y, const KXGlassRenderFrame& frame, int depth)
{
  KXGlassFrameContext ctx;
  kxPrepareGlassFrameContext(frame, depth, &ctx);
  return kxComputeGlassBasePixel(ctx, x, y);
}

KXColor kxComputeGlassPixel(int x, int y, const KXGlassRenderFrame& frame, int depth)
{
  KXGlassFrameContext ctx;
  kxPrepareGlassFrameContext(frame, depth, &ctx);
  return kxComputeGlassPixel(ctx, x, y);
}

KXColor kxComputeGlassPostSourcePixel(int x, int y, const KXGlassRenderFrame& frame, int depth, double* coverage)
{
  KXGlassFrameContext ctx;
  kxPrepareGlassFrameContext(frame, depth, &ctx);
  return kxComputeGlassPostSourcePixel(ctx, x, y, coverage);
}
