#include "KXPrismVeil_ShapeSDF.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include "KXPrismVeil_AffineShapeSDF.h"

double kxShapeUnionAffineDistancePx(const KXAffineRRect& rect, double dx, double dy)
{
  return kxAffineRRectDistance(static_cast<float>(dx), static_cast<float>(dy), rect);
}

namespace {

void sPrepareSlot(const KXGlassShape& shape, double W, double H, KXShapeUnionSlot* slot)
{
  slot->affine = shape.affine.enabled ? &shape.affine : nullptr;
  slot->anchorX = shape.anchorU * W;
  slot->anchorY = shape.anchorV * H;
  slot->rotated = shape.rotationRad != 0.0;
  slot->cosRot = slot->rotated ? std::cos(shape.rotationRad) : 1.0;
  slot->sinRot = slot->rotated ? std::sin(shape.rotationRad) : 0.0;
  const double hw = shape.halfWidthUV * W;
  const double hh = shape.halfHeightUV * H;
  const double rMax = std::min(hw, hh);
  double r = shape.cornerRadiusPx >= 0.0 ? shape.cornerRadiusPx
                                         : rMax * std::clamp(shape.cornerPct, 0.0, 100.0) / 100.0;
  r = std::clamp(r, 0.0, rMax);
  slot->innerHalfX = hw - r;
  slot->innerHalfY = hh - r;
  slot->radius = r;
  slot->roundness = std::clamp(shape.roundness, KX_SHAPE_ROUNDNESS_MIN, KX_SHAPE_ROUNDNESS_MAX);
  slot->superellipse = r > 1e-6 && slot->roundness > KX_SHAPE_ROUNDNESS_CIRCULAR;
}

}  // namespace

double kxShapeSlotDistancePx(const KXGlassShape& shape, double u, double v, double W, double H)
{
  KXShapeUnionSlot slot;
  sPrepareSlot(shape, W, H, &slot);
  return kxShapeUnionSlotDistancePx(slot, u, v, W, H);
}

double kxShapeUnionSlotDistancePxOutOfLine(const KXShapeUnionSlot& slot, double u, double v, double W, double H)
{
  return kxShapeUnionSlotDistancePx(slot, u, v, W, H);
}

void kxPrepareShapeUnion(const KXGlassRenderFrame& frame, KXShapeUnionContext* ctx)
{
  ctx->W = std::max(frame.layerWidth, 1);
  ctx->H = std::max(frame.layerHeight, 1);
  ctx->mergeRate = frame.mergeRatePx / ctx->W;
  ctx->slotCount = 0;
  const int count = std::min<int>(frame.shapeCount, kKXMaxGlassShapes);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !frame.shapes[i].enabled) {
      continue;
    }
    sPrepareSlot(frame.shapes[i], ctx->W, ctx->H, &ctx->slots[ctx->slotCount]);
    ++ctx->slotCount;
  }
}

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)

namespace {

// kxShapeUnionSlotDistancePx in two lanes: each lane does its point's operations in the same order.
// std::max(a, b) is (a < b) ? b : a, so it is _mm_max_pd(b, a); std::min(a, b) is (b < a) ? b : a,
// _mm_min_pd(b, a); both alike for not-a-number and signed zeros. An affine slot, and a lane that
// takes the superellipse's powers, is worked out one point at a time.
KX_HOT_INLINE __m128d sSlotDistancePx2(const KXShapeUnionSlot& slot, __m128d u, __m128d v, double W, double H)
{
  double uu[2], vv[2];
  if (slot.affine) {
    _mm_storeu_pd(uu, u);
    _mm_storeu_pd(vv, v);
    return _mm_set_pd(kxShapeUnionSlotDistancePx(slot, uu[1], vv[1], W, H),
                      kxShapeUnionSlotDistancePx(slot, uu[0], vv[0], W, H));
  }
  const __m128d zero = _mm_setzero_pd();
  const __m128d signBit = _mm_set1_pd(-0.0);
  __m128d dx = _mm_sub_pd(_mm_mul_pd(u, _mm_set1_pd(W)), _mm_set1_pd(slot.anchorX));
  __m128d dy = _mm_sub_pd(_mm_mul_pd(v, _mm_set1_pd(H)), _mm_set1_pd(slot.anchorY));
  if (slot.rotated) {
    const __m128d c = _mm_set1_pd(slot.cosRot);
    const __m128d sn = _mm_set1_pd(slot.sinRot);
    const __m128d rx = _mm_add_pd(_mm_mul_pd(c, dx), _mm_mul_pd(sn, dy));
    const __m128d ry = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(-slot.sinRot), dx), _mm_mul_pd(c, dy));
    dx = rx;
    dy = ry;
  }
  const __m128d qx = _mm_sub_pd(_mm_andnot_pd(signBit, dx), _mm_set1_pd(slot.innerHalfX));
  const __m128d qy = _mm_sub_pd(_mm_andnot_pd(signBit, dy), _mm_set1_pd(slot.innerHalfY));
  const __m128d mx = _mm_max_pd(zero, qx);
  const __m128d my = _mm_max_pd(zero, qy);
  const __m128d outside = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(mx, mx), _mm_mul_pd(my, my)));
  const __m128d inner = _mm_min_pd(zero, _mm_max_pd(qy, qx));
  __m128d d = _mm_sub_pd(_mm_add_pd(outside, inner), _mm_set1_pd(slot.radius));
  if (slot.superellipse) {
    const int corner = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(qx, zero), _mm_cmpgt_pd(qy, zero)));
    if (corner) {
      _mm_storeu_pd(uu, u);
      _mm_storeu_pd(vv, v);
      double out[2];
      _mm_storeu_pd(out, d);
      for (int lane = 0; lane < 2; ++lane) {
        if (corner & (1 << lane)) {
          out[lane] = kxShapeUnionSlotDistancePx(slot, uu[lane], vv[lane], W, H);
        }
      }
      d = _mm_loadu_pd(out);
    }
  }
  return d;
}

}  // namespace

void kxShapeUnionSDF_UV2(double u0, double v0, double u1, double v1, const KXShapeUnionContext& ctx, double* d0,
                         double* d1)
{
  if (ctx.slotCount <= 0) {
    *d0 = *d1 = 1.0;
    return;
  }
  const __m128d u = _mm_set_pd(u1, u0);
  const __m128d v = _mm_set_pd(v1, v0);
  const __m128d W = _mm_set1_pd(ctx.W);
  __m128d merged = _mm_div_pd(sSlotDistancePx2(ctx.slots[0], u, v, ctx.W, ctx.H), W);
  const bool hard = ctx.mergeRate <= KX_SHAPE_MERGE_RATE_HARD;
  const __m128d k = _mm_set1_pd(ctx.mergeRate);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d one = _mm_set1_pd(1.0);
  for (int i = 1; i < ctx.slotCount; ++i) {
    const __m128d d = _mm_div_pd(sSlotDistancePx2(ctx.slots[i], u, v, ctx.W, ctx.H), W);
    if (hard) {
      merged = _mm_min_pd(d, merged);  // std::min(merged, d)
      continue;
    }
    // kxSmoothMin: h = clamp(0.5 + 0.5 * (d - m) / k, 0, 1), the clamp as max with 0 then min with 1
    const __m128d x = _mm_add_pd(half, _mm_div_pd(_mm_mul_pd(half, _mm_sub_pd(d, merged)), k));
    const __m128d h = _mm_min_pd(one, _mm_max_pd(_mm_setzero_pd(), x));
    merged = _mm_sub_pd(_mm_add_pd(d, _mm_mul_pd(_mm_sub_pd(merged, d), h)),
                        _mm_mul_pd(_mm_mul_pd(k, h), _mm_sub_pd(one, h)));
  }
  double out[2];
  _mm_storeu_pd(out, merged);
  *d0 = out[0];
  *d1 = out[1];
}

namespace {

// sSlotDistancePx2 for lanes first and first + 1 of rows: the terms of v come from the row, the rest
// is the same operations in the same order.
KX_HOT_INLINE __m128d sSlotRowDistancePx2(const KXShapeUnionSlot& slot, const KXShapeUnionRowSlot& row,
                                          const double* rowV, int first, __m128d u, double W, double H)
{
  const __m128d dx = _mm_sub_pd(_mm_mul_pd(u, _mm_set1_pd(W)), _mm_set1_pd(slot.anchorX));
  if (slot.affine) {
    double dxs[2];
    _mm_storeu_pd(dxs, dx);
    const double d0 = kxShapeUnionAffineDistancePx(*slot.affine, dxs[0], row.a[first]);
    const double d1 = kxShapeUnionAffineDistancePx(*slot.affine, dxs[1], row.a[first + 1]);
    return _mm_set_pd(d1, d0);
  }
  const __m128d zero = _mm_setzero_pd();
  const __m128d signBit = _mm_set1_pd(-0.0);
  __m128d qx, qy, sum;
  if (slot.rotated) {
    const __m128d rx = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(slot.cosRot), dx), _mm_loadu_pd(row.a + first));
    const __m128d ry = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(-slot.sinRot), dx), _mm_loadu_pd(row.b + first));
    qx = _mm_sub_pd(_mm_andnot_pd(signBit, rx), _mm_set1_pd(slot.innerHalfX));
    qy = _mm_sub_pd(_mm_andnot_pd(signBit, ry), _mm_set1_pd(slot.innerHalfY));
    const __m128d mx = _mm_max_pd(zero, qx);
    const __m128d my = _mm_max_pd(zero, qy);
    sum = _mm_add_pd(_mm_mul_pd(mx, mx), _mm_mul_pd(my, my));
  } else {
    qx = _mm_sub_pd(_mm_andnot_pd(signBit, dx), _mm_set1_pd(slot.innerHalfX));
    qy = _mm_loadu_pd(row.a + first);
    const __m128d mx = _mm_max_pd(zero, qx);
    sum = _mm_add_pd(_mm_mul_pd(mx, mx), _mm_loadu_pd(row.b + first));
  }
  const __m128d inner = _mm_min_pd(zero, _mm_max_pd(qy, qx));
  __m128d d = _mm_sub_pd(_mm_add_pd(_mm_sqrt_pd(sum), inner), _mm_set1_pd(slot.radius));
  if (slot.superellipse) {
    const int corner = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(qx, zero), _mm_cmpgt_pd(qy, zero)));
    if (corner) {
      double uu[2], out[2];
      _mm_storeu_pd(uu, u);
      _mm_storeu_pd(out, d);
      for (int lane = 0; lane < 2; ++lane) {
        if (corner & (1 << lane)) {
          out[lane] = kxShapeUnionSlotDistancePx(slot, uu[lane], rowV[first + lane], W, H);
        }
      }
      d = _mm_loadu_pd(out);
    }
  }
  return d;
}

// The pairs slot by slot, each pair's slots merged in slot order as kxShapeUnionSDF_UV does; inline
// into both entry points so that a fixed count drops the loops.
KX_HOT_INLINE void sRowPairs(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n, const int* first,
                             const double* u, double* d)
{
  if (ctx.slotCount <= 0) {
    for (int i = 0; i < 2 * n; ++i) {
      d[i] = 1.0;
    }
    return;
  }
  const __m128d W = _mm_set1_pd(ctx.W);
  __m128d merged[2 * kKXShapeUnionQuads];
  for (int k = 0; k < n; ++k) {
    merged[k] = _mm_div_pd(
        sSlotRowDistancePx2(ctx.slots[0], rows.slots[0], rows.v, first[k], _mm_loadu_pd(u + 2 * k), ctx.W, ctx.H), W);
  }
  const bool hard = ctx.mergeRate <= KX_SHAPE_MERGE_RATE_HARD;
  const __m128d kRate = _mm_set1_pd(ctx.mergeRate);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d one = _mm_set1_pd(1.0);
  for (int i = 1; i < ctx.slotCount; ++i) {
    for (int k = 0; k < n; ++k) {
      const __m128d di = _mm_div_pd(
          sSlotRowDistancePx2(ctx.slots[i], rows.slots[i], rows.v, first[k], _mm_loadu_pd(u + 2 * k), ctx.W, ctx.H),
          W);
      if (hard) {
        merged[k] = _mm_min_pd(di, merged[k]);  // std::min(merged, d)
        continue;
      }
      // kxSmoothMin: h = clamp(0.5 + 0.5 * (d - m) / k, 0, 1), the clamp as max with 0 then min with 1
      const __m128d x = _mm_add_pd(half, _mm_div_pd(_mm_mul_pd(half, _mm_sub_pd(di, merged[k])), kRate));
      const __m128d h = _mm_min_pd(one, _mm_max_pd(_mm_setzero_pd(), x));
      merged[k] = _mm_sub_pd(_mm_add_pd(di, _mm_mul_pd(_mm_sub_pd(merged[k], di), h)),
                             _mm_mul_pd(_mm_mul_pd(kRate, h), _mm_sub_pd(one, h)));
    }
  }
  for (int k = 0; k < n; ++k) {
    _mm_storeu_pd(d + 2 * k, merged[k]);
  }
}

}  // namespace

void kxShapeUnionSDF_RowPairs(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n, const int* first,
                              const double* u, double* d)
{
  sRowPairs(ctx, rows, n, first, u, d);
}

void kxShapeUnionSDF_Rows4Baseline(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, const double u[4],
                                   double d[4])
{
  static const int kFirst[2] = {0, 2};
  sRowPairs(ctx, rows, 2, kFirst, u, d);
}

#else

void kxShapeUnionSDF_RowPairs(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n, const int* first,
                              const double* u, double* d)
{
  for (int k = 0; k < n; ++k) {
    d[2 * k] = kxShapeUnionSDF_UV(u[2 * k], rows.v[first[k]], ctx);
    d[2 * k + 1] = kxShapeUnionSDF_UV(u[2 * k + 1], rows.v[first[k] + 1], ctx);
  }
}

void kxShapeUnionSDF_Rows4Baseline(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, const double u[4],
                                   double d[4])
{
  static const int kFirst[2] = {0, 2};
  kxShapeUnionSDF_RowPairs(ctx, rows, 2, kFirst, u, d);
}

void kxShapeUnionSDF_UV2(double u0, double v0, double u1, double v1, const KXShapeUnionContext& ctx, double* d0,
                         double* d1)
{
  *d0 = kxShapeUnionSDF_UV(u0, v0, ctx);
  *d1 = kxShapeUnionSDF_UV(u1, v1, ctx);
}

#endif

void kxPrepareShapeUnionRows(const KXShapeUnionContext& ctx, double v0, double v1, double v2, double v3,
                             KXShapeUnionRows* rows)
{
  const double v[4] = {v0, v1, v2, v3};
  for (int lane = 0; lane < 4; ++lane) {
    rows->v[lane] = v[lane];
  }
  // the terms as kxShapeUnionSlotDistancePx works them out
  for (int i = 0; i < ctx.slotCount; ++i) {
    const KXShapeUnionSlot& slot = ctx.slots[i];
    KXShapeUnionRowSlot& row = rows->slots[i];
    double dy[4];
    for (int lane = 0; lane < 4; ++lane) {
      dy[lane] = v[lane] * ctx.H - slot.anchorY;
    }
    if (slot.affine) {
      for (int lane = 0; lane < 4; ++lane) {
        row.a[lane] = dy[lane];
      }
    } else if (slot.rotated) {
      for (int lane = 0; lane < 4; ++lane) {
        row.a[lane] = slot.sinRot * dy[lane];
        row.b[lane] = slot.cosRot * dy[lane];
      }
    } else {
      for (int lane = 0; lane < 4; ++lane) {
        const double qy = std::fabs(dy[lane]) - slot.innerHalfY;
        const double my = std::max(qy, 0.0);
        row.a[lane] = qy;
        row.b[lane] = my * my;
      }
    }
  }
}

double kxBuiltinUnionSDF_UV(double u, double v, const KXGlassRenderFrame& frame)
{
  // Evaluated slot by slot without the 256-slot context, with the same arithmetic.
  const double W = std::max(frame.layerWidth, 1);
  const double H = std::max(frame.layerHeight, 1);
  const double k = frame.mergeRatePx / W;
  const int count = std::min<int>(frame.shapeCount, kKXMaxGlassShapes);
  bool visited = false;
  double merged = 1.0;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !frame.shapes[i].enabled) {
      continue;
    }
    const double d = kxShapeSlotDistancePx(frame.shapes[i], u, v, W, H) / W;
    merged = visited ? kxSmoothMin(merged, d, k) : d;
    visited = true;
  }
  return merged;
}

// ---- lower bound over a disc ------------------------------------------------------------------
//
// Every slot distance is at least its box distance max(|x| - halfW, |y| - halfH) in the slot's own
// frame: the superellipse and circular corners lie outside the box's Chebyshev distance, as every
// p-norm with p >= 1 is at least the maximum norm. The box distance changes by at most the length
// of a step, so over a disc it falls by at most the radius. The smooth minimum is non-decreasing in
// both arguments, so the union of lower bounds bounds the union from below.

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

bool sFinite(std::initializer_list<double> values)
{
  for (double v : values) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return true;
}

double sLength(double x, double y) { return std::sqrt(x * x + y * y); }

// An affine record is evaluated in single precision: its bound leaves a wide rounding allowance.
double sAffineLowerBoundPx(const KXAffineRRect& rect, double px, double py, double radiusPx)
{
  const double hx = static_cast<double>(rect.halfWidth) - rect.radius;
  const double hy = static_cast<double>(rect.halfHeight) - rect.radius;
  const double lx = rect.ia * px + rect.ic * py;
  const double ly = rect.ib * px + rect.id * py;
  // the local rounded box is at least its local box distance
  const double local = std::max(std::fabs(lx) - radiusPx * sLength(rect.ia, rect.ic) - hx,
                                std::fabs(ly) - radiusPx * sLength(rect.ib, rect.id) - hy) -
                       rect.radius;
  const double reach = sLength(px, py);
  const double ex = std::max(std::fabs(static_cast<double>(rect.halfWidth)), std::fabs(hx) + std::fabs(rect.radius));
  const double ey = std::max(std::fabs(static_cast<double>(rect.halfHeight)), std::fabs(hy) + std::fabs(rect.radius));
  // every side and corner point of the mapped shape lies within this distance of the anchor
  const double extent = std::max(sLength(rect.a * ex + rect.c * ey, rect.b * ex + rect.d * ey),
                                 sLength(rect.a * ex - rect.c * ey, rect.b * ex - rect.d * ey));
  const double allowance = 1e-4 * (reach + radiusPx + extent + std::fabs(local) + 1.0);
  double bound;
  if (rect.similarityScale > 0.0f) {
    bound = local * rect.similarityScale;
  } else if (local > 1e-4 * (std::fabs(lx) + std::fabs(ly) + std::fabs(hx) + std::fabs(hy) + 1.0)) {
    // (clearly outside even in single precision)
    // outside: the distance to the nearest mapped side or corner point
    bound = reach - radiusPx - extent;
  } else {
    return kMinusInfinity;
  }
  return bound - allowance;
}

double sSlotLowerBoundPx(const KXShapeUnionSlot& slot, double u, double v, double radiusPx, double W, double H)
{
  const double dx = u * W - slot.anchorX;
  const double dy = v * H - slot.anchorY;
  if (slot.affine) {
    return sAffineLowerBoundPx(*slot.affine, dx, dy, radiusPx);
  }
  double x = dx, y = dy;
  if (slot.rotated) {
    x = slot.cosRot * dx + slot.sinRot * dy;
    y = -slot.sinRot * dx + slot.cosRot * dy;
  }
  // the slot's own arithmetic is double precision: a tiny allowance covers its rounding
  const double allowance =
      1e-9 * (std::fabs(dx) + std::fabs(dy) + std::fabs(slot.innerHalfX) + std::fabs(slot.innerHalfY) + slot.radius + 1.0);
  return std::max(std::fabs(x) - slot.innerHalfX, std::fabs(y) - slot.innerHalfY) - slot.radius - radiusPx - allowance;
}

}  // namespace

bool kxShapeUnionBoundable(const KXShapeUnionContext& ctx)
{
  if (!sFinite({ctx.W, ctx.H, ctx.mergeRate}) || ctx.W <= 0.0) {
    return false;
  }
  for (int i = 0; i < ctx.slotCount; ++i) {
    const KXShapeUnionSlot& s = ctx.slots[i];
    if (s.affine) {
      const KXAffineRRect& r = *s.affine;
      if (!sFinite({s.anchorX, s.anchorY, r.halfWidth, r.halfHeight, r.radius, r.a, r.b, r.c, r.d, r.ia, r.ib, r.ic,
                    r.id, r.similarityScale})) {
        return false;
      }
    } else if (!sFinite({s.anchorX, s.anchorY, s.cosRot, s.sinRot, s.innerHalfX, s.innerHalfY, s.radius})) {
      return false;
    }
  }
  return true;
}

double kxShapeUnionLowerBound_UV(double u, double v, double radiusPx, const KXShapeUnionContext& ctx)
{
  if (ctx.slotCount <= 0) {
    return 1.0;
  }
  double merged = sSlotLowerBoundPx(ctx.slots[0], u, v, radiusPx, ctx.W, ctx.H) / ctx.W;
  for (int i = 1; i < ctx.slotCount; ++i) {
    const double d = sSlotLowerBoundPx(ctx.slots[i], u, v, radiusPx, ctx.W, ctx.H) / ctx.W;
    merged = kxSmoothMin(merged, d, ctx.mergeRate);
  }
  return merged;
}
