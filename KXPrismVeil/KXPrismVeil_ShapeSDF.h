// The analytic silhouette: signed distances of the frame's shape slots and their smooth union.
// Distances are negative inside. A slot's distance is in layer pixels (y up); the union is in
// units of the layer width.
#pragma once

#include "KXPrismVeil_RenderFrame.h"

// Smooth minimum of m and d with rate k: the hard minimum when k <= KX_SHAPE_MERGE_RATE_HARD.
double kxSmoothMin(double m, double d, double k);

// Signed distance, in layer pixels, of the UV point (u, v) (v up) to one slot; W and H are the
// frame's max(layerWidth, 1) and max(layerHeight, 1). An enabled affine record is evaluated in
// single precision, the rounded superellipse rectangle in double precision.
double kxShapeSlotDistancePx(const KXGlassShape& slot, double u, double v, double W, double H);

// Signed distance, in layer-width units, from (u, v) to the smooth union of the frame's slots;
// 1.0 when no slot takes part.
double kxBuiltinUnionSDF_UV(double u, double v, const KXGlassRenderFrame& frame);

// The per-frame constants of the union, worked out once so that per-pixel evaluation does only
// per-pixel work. kxShapeUnionSDF_UV gives exactly the value of kxBuiltinUnionSDF_UV.
struct KXShapeUnionSlot {
  const KXAffineRRect* affine;  // the slot's affine record when enabled, else null
  double anchorX;               // anchorU * W
  double anchorY;               // anchorV * H
  bool rotated;
  double cosRot;
  double sinRot;
  double innerHalfX;            // hw - r
  double innerHalfY;            // hh - r
  double radius;                // r
  double roundness;             // clamped to 2..16
  bool superellipse;            // r > 1e-6 and roundness > 2.0001
};

struct KXShapeUnionContext {
  double W;
  double H;
  double mergeRate;             // mergeRatePx / W
  int slotCount;                // slots that take part, in slot order
  KXShapeUnionSlot slots[kKXMaxGlassShapes];
};

// Fills ctx from the frame; ctx keeps pointers into frame's affine records, so the frame must
// outlive it.
void kxPrepareShapeUnion(const KXGlassRenderFrame& frame, KXShapeUnionContext* ctx);
double kxShapeUnionSlotDistancePx(const KXShapeUnionSlot& slot, double u, double v, double W, double H);
double kxShapeUnionSDF_UV(double u, double v, const KXShapeUnionContext& ctx);

// A lower bound of kxShapeUnionSDF_UV over every point within radiusPx layer pixels of the UV point
// (u, v), for deciding where the silhouette provably cannot reach. It undercuts the true union by a
// rounding allowance; -infinity (or not a number) where nothing can be said. Only meaningful when
// kxShapeUnionBoundable(ctx) holds.
double kxShapeUnionLowerBound_UV(double u, double v, double radiusPx, const KXShapeUnionContext& ctx);
// True when every value the bound reads is finite, so that the bound is sound for this union.
bool kxShapeUnionBoundable(const KXShapeUnionContext& ctx);
