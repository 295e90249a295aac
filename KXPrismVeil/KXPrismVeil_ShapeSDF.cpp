#include "KXPrismVeil_ShapeSDF.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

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
