#include "KXPrismVeil_ShapeSDF.h"

#include <algorithm>
#include <cmath>

#include "KXPrismVeil_AffineShapeSDF.h"

double kxSmoothMin(double m, double d, double k)
{
  if (k <= KX_SHAPE_MERGE_RATE_HARD) {
    return std::min(m, d);
  }
  const double h = std::clamp(0.5 + 0.5 * (d - m) / k, 0.0, 1.0);
  return d + (m - d) * h - k * h * (1.0 - h);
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

double kxShapeUnionSlotDistancePx(const KXShapeUnionSlot& slot, double u, double v, double W, double H)
{
  double dx = u * W - slot.anchorX;
  double dy = v * H - slot.anchorY;
  if (slot.affine) {
    return kxAffineRRectDistance(static_cast<float>(dx), static_cast<float>(dy), *slot.affine);
  }
  if (slot.rotated) {
    const double rx = slot.cosRot * dx + slot.sinRot * dy;
    const double ry = -slot.sinRot * dx + slot.cosRot * dy;
    dx = rx;
    dy = ry;
  }
  const double qx = std::fabs(dx) - slot.innerHalfX;
  const double qy = std::fabs(dy) - slot.innerHalfY;
  const double mx = std::max(qx, 0.0);
  const double my = std::max(qy, 0.0);
  double outside;
  if (qx > 0.0 && qy > 0.0 && slot.superellipse) {
    const double r = slot.radius;
    const double n = slot.roundness;
    outside = r * std::pow(std::pow(mx / r, n) + std::pow(my / r, n), 1.0 / n);
  } else {
    outside = std::sqrt(mx * mx + my * my);
  }
  return outside + std::min(std::max(qx, qy), 0.0) - slot.radius;
}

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

double kxShapeUnionSDF_UV(double u, double v, const KXShapeUnionContext& ctx)
{
  if (ctx.slotCount <= 0) {
    return 1.0;
  }
  double merged = kxShapeUnionSlotDistancePx(ctx.slots[0], u, v, ctx.W, ctx.H) / ctx.W;
  for (int i = 1; i < ctx.slotCount; ++i) {
    const double d = kxShapeUnionSlotDistancePx(ctx.slots[i], u, v, ctx.W, ctx.H) / ctx.W;
    merged = kxSmoothMin(merged, d, ctx.mergeRate);
  }
  return merged;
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
