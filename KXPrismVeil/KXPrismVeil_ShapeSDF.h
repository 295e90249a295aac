// The analytic silhouette: signed distances of the frame's shape slots and their smooth union.
// Distances are negative inside. A slot's distance is in layer pixels (y up); the union is in
// units of the layer width.
#pragma once

#include <algorithm>
#include <cmath>

#include "KXPrismVeil_HotInline.h"
#include "KXPrismVeil_ShapeLimits.h"
#include "KXPrismVeil_RenderFrame.h"

// Smooth minimum of m and d with rate k: the hard minimum when k <= KX_SHAPE_MERGE_RATE_HARD.
KX_HOT_INLINE double kxSmoothMin(double m, double d, double k)
{
  if (k <= KX_SHAPE_MERGE_RATE_HARD) {
    return std::min(m, d);
  }
  const double h = std::clamp(0.5 + 0.5 * (d - m) / k, 0.0, 1.0);
  return d + (m - d) * h - k * h * (1.0 - h);
}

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

// kxAffineRRectDistance of (dx, dy) in single precision: out of line, as its arcs are long.
double kxShapeUnionAffineDistancePx(const KXAffineRRect& rect, double dx, double dy);

// Inline: several evaluations per output pixel, where the calls would cost a third of the work.
KX_HOT_INLINE double kxShapeUnionSlotDistancePx(const KXShapeUnionSlot& slot, double u, double v, double W, double H)
{
  double dx = u * W - slot.anchorX;
  double dy = v * H - slot.anchorY;
  if (slot.affine) {
    return kxShapeUnionAffineDistancePx(*slot.affine, dx, dy);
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

// The same, out of line: for the AVX2 unit's rare lanes, so that no copy of the inline function built
// there for AVX2 can stand in for the baseline's.
double kxShapeUnionSlotDistancePxOutOfLine(const KXShapeUnionSlot& slot, double u, double v, double W, double H);

inline double kxShapeUnionSDF_UV(double u, double v, const KXShapeUnionContext& ctx)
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

// kxShapeUnionSDF_UV at two points at once, (u0, v0) into *d0 and (u1, v1) into *d1: the same
// values, the two points worked out side by side in the two lanes of a register where the
// processor has them.
void kxShapeUnionSDF_UV2(double u0, double v0, double u1, double v1, const KXShapeUnionContext& ctx, double* d0,
                         double* d1);

// The union at four points whose v each lie on a row worked out ahead: the terms of every slot's
// distance that depend on v alone stay the same along a row, so a point pays only for its u. The
// four lanes each have their own v (a pixel's row, its shadow's, the probe's rows above and below).
struct KXShapeUnionRowSlot {
  // Unrotated slot: |dy| - innerHalfY and max(that, 0)^2. Rotated: sinRot * dy and cosRot * dy.
  // Affine: dy. (dy = v * H - anchorY.)
  alignas(32) double a[4];
  alignas(32) double b[4];
};

struct KXShapeUnionRows {
  alignas(32) double v[4];
  KXShapeUnionRowSlot slots[kKXMaxGlassShapes];  // the first ctx.slotCount are filled
};

void kxPrepareShapeUnionRows(const KXShapeUnionContext& ctx, double v0, double v1, double v2, double v3,
                             KXShapeUnionRows* rows);

// Up to this many sets of four lanes, or twice as many pairs, in one call: a slot's constants are
// loaded once for all of them.
enum { kKXShapeUnionQuads = 4 };

// Pairs of lanes: pair k gives kxShapeUnionSDF_UV(u[2k + i], rows.v[first[k] + i]) in d[2k + i] for
// i = 0, 1, first[k] being 0 or 2; n at most 2 * kKXShapeUnionQuads. The same values, two lanes side
// by side where the processor has them.
void kxShapeUnionSDF_RowPairs(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n, const int* first,
                              const double* u, double* d);
// One set of four lanes as two pairs (the set of kxShapeUnionSDF_RowQuads below).
void kxShapeUnionSDF_Rows4Baseline(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, const double u[4],
                                   double d[4]);
#if defined(__x86_64__) && defined(__GNUC__)
// Sets of four lanes in the AVX2 form (KXPrismVeil_ShapeUnionAvx2.cpp): set k gives
// kxShapeUnionSDF_UV(u[4k + i], rows.v[i]) in d[4k + i] for i = 0 .. 3; n at most kKXShapeUnionQuads.
// Call them only where the processor runs AVX2.
void kxShapeUnionSDF_RowQuadsAvx2(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n,
                                  const double* u, double* d);
void kxShapeUnionSDF_Rows4Avx2(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, const double u[4],
                               double d[4]);
#endif

// Sets of four lanes as above, in the AVX2 form when avx2 is set (which the caller sets only where
// the processor runs it), else as pairs. The same values either way.
KX_HOT_INLINE void kxShapeUnionSDF_RowQuads(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n,
                                            const double* u, bool avx2, double* d)
{
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2) {
    kxShapeUnionSDF_RowQuadsAvx2(ctx, rows, n, u, d);
    return;
  }
#else
  (void)avx2;
#endif
  static const int kFirst[2 * kKXShapeUnionQuads] = {0, 2, 0, 2, 0, 2, 0, 2};
  kxShapeUnionSDF_RowPairs(ctx, rows, 2 * n, kFirst, u, d);
}

// One pair: lanes first and first + 1 at (u0, u1) into *d0, *d1.
KX_HOT_INLINE void kxShapeUnionSDF_Rows2(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int first,
                                         double u0, double u1, double* d0, double* d1)
{
  const double u[2] = {u0, u1};
  double d[2];
  kxShapeUnionSDF_RowPairs(ctx, rows, 1, &first, u, d);
  *d0 = d[0];
  *d1 = d[1];
}

// One set of four lanes.
KX_HOT_INLINE void kxShapeUnionSDF_Rows4(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows,
                                         const double u[4], bool avx2, double d[4])
{
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2) {
    kxShapeUnionSDF_Rows4Avx2(ctx, rows, u, d);
    return;
  }
#else
  (void)avx2;
#endif
  kxShapeUnionSDF_Rows4Baseline(ctx, rows, u, d);
}

// A lower bound of kxShapeUnionSDF_UV over every point within radiusPx layer pixels of the UV point
// (u, v), for deciding where the silhouette provably cannot reach. It undercuts the true union by a
// rounding allowance; -infinity (or not a number) where nothing can be said. Only meaningful when
// kxShapeUnionBoundable(ctx) holds.
double kxShapeUnionLowerBound_UV(double u, double v, double radiusPx, const KXShapeUnionContext& ctx);
// True when every value the bound reads is finite, so that the bound is sound for this union.
bool kxShapeUnionBoundable(const KXShapeUnionContext& ctx);
