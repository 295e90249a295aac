// The AVX2 form of the shape union over rows worked out ahead: four lanes of
// kxShapeUnionSDF_RowQuads in one register where the baseline takes two pairs. This unit alone
// is compiled with AVX2 (CMake gives it -mavx2, -mno-fma and -ffp-contract=off); it is called only
// after the processor was found to run AVX2 (KXPrismVeil_CpuForm.h). Each lane does the operations
// of the baseline's lane in the same order, so the values are the baseline's.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "KXPrismVeil_ShapeSDF.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "this unit is built with AVX2 and without FMA"
#endif

namespace {

// std::max(a, b) is _mm256_max_pd(b, a) and std::min(a, b) is _mm256_min_pd(b, a), as in the
// baseline's two-lane form.
KX_HOT_INLINE __m256d sSlotRowDistancePx4(const KXShapeUnionSlot& slot, const KXShapeUnionRowSlot& row,
                                          const double* rowV, __m256d u, double W, double H)
{
  const __m256d dx = _mm256_sub_pd(_mm256_mul_pd(u, _mm256_set1_pd(W)), _mm256_set1_pd(slot.anchorX));
  if (slot.affine) {
    alignas(32) double dxs[4];
    _mm256_store_pd(dxs, dx);
    alignas(32) double out[4];
    for (int lane = 0; lane < 4; ++lane) {
      out[lane] = kxShapeUnionAffineDistancePx(*slot.affine, dxs[lane], row.a[lane]);
    }
    return _mm256_load_pd(out);
  }
  const __m256d zero = _mm256_setzero_pd();
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d qx, qy, sum;
  if (slot.rotated) {
    const __m256d rx = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(slot.cosRot), dx), _mm256_load_pd(row.a));
    const __m256d ry = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(-slot.sinRot), dx), _mm256_load_pd(row.b));
    qx = _mm256_sub_pd(_mm256_andnot_pd(signBit, rx), _mm256_set1_pd(slot.innerHalfX));
    qy = _mm256_sub_pd(_mm256_andnot_pd(signBit, ry), _mm256_set1_pd(slot.innerHalfY));
    const __m256d mx = _mm256_max_pd(zero, qx);
    const __m256d my = _mm256_max_pd(zero, qy);
    sum = _mm256_add_pd(_mm256_mul_pd(mx, mx), _mm256_mul_pd(my, my));
  } else {
    qx = _mm256_sub_pd(_mm256_andnot_pd(signBit, dx), _mm256_set1_pd(slot.innerHalfX));
    qy = _mm256_load_pd(row.a);
    const __m256d mx = _mm256_max_pd(zero, qx);
    sum = _mm256_add_pd(_mm256_mul_pd(mx, mx), _mm256_load_pd(row.b));
  }
  const __m256d inner = _mm256_min_pd(zero, _mm256_max_pd(qy, qx));
  __m256d d = _mm256_sub_pd(_mm256_add_pd(_mm256_sqrt_pd(sum), inner), _mm256_set1_pd(slot.radius));
  if (slot.superellipse) {
    const int corner = _mm256_movemask_pd(
        _mm256_and_pd(_mm256_cmp_pd(qx, zero, _CMP_GT_OQ), _mm256_cmp_pd(qy, zero, _CMP_GT_OQ)));
    if (corner) {
      alignas(32) double uu[4];
      alignas(32) double out[4];
      _mm256_store_pd(uu, u);
      _mm256_store_pd(out, d);
      for (int lane = 0; lane < 4; ++lane) {
        if (corner & (1 << lane)) {
          out[lane] = kxShapeUnionSlotDistancePxOutOfLine(slot, uu[lane], rowV[lane], W, H);
        }
      }
      d = _mm256_load_pd(out);
    }
  }
  return d;
}

}  // namespace

namespace {

// The sets of lanes slot by slot, each set's slots merged in slot order as the baseline does; inline
// into both entry points so that a single set drops the loops.
KX_HOT_INLINE void sRowQuads(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n, const double* u,
                             double* d)
{
  if (ctx.slotCount <= 0) {
    for (int i = 0; i < 4 * n; ++i) {
      d[i] = 1.0;
    }
    return;
  }
  const __m256d W = _mm256_set1_pd(ctx.W);
  __m256d merged[kKXShapeUnionQuads];
  for (int k = 0; k < n; ++k) {
    merged[k] = _mm256_div_pd(
        sSlotRowDistancePx4(ctx.slots[0], rows.slots[0], rows.v, _mm256_loadu_pd(u + 4 * k), ctx.W, ctx.H), W);
  }
  const bool hard = ctx.mergeRate <= KX_SHAPE_MERGE_RATE_HARD;
  const __m256d kRate = _mm256_set1_pd(ctx.mergeRate);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d one = _mm256_set1_pd(1.0);
  for (int i = 1; i < ctx.slotCount; ++i) {
    for (int k = 0; k < n; ++k) {
      const __m256d di = _mm256_div_pd(
          sSlotRowDistancePx4(ctx.slots[i], rows.slots[i], rows.v, _mm256_loadu_pd(u + 4 * k), ctx.W, ctx.H), W);
      if (hard) {
        merged[k] = _mm256_min_pd(di, merged[k]);
        continue;
      }
      const __m256d x = _mm256_add_pd(half, _mm256_div_pd(_mm256_mul_pd(half, _mm256_sub_pd(di, merged[k])), kRate));
      const __m256d h = _mm256_min_pd(one, _mm256_max_pd(_mm256_setzero_pd(), x));
      merged[k] = _mm256_sub_pd(_mm256_add_pd(di, _mm256_mul_pd(_mm256_sub_pd(merged[k], di), h)),
                                _mm256_mul_pd(_mm256_mul_pd(kRate, h), _mm256_sub_pd(one, h)));
    }
  }
  for (int k = 0; k < n; ++k) {
    _mm256_storeu_pd(d + 4 * k, merged[k]);
  }
}

}  // namespace

void kxShapeUnionSDF_RowQuadsAvx2(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, int n,
                                  const double* u, double* d)
{
  sRowQuads(ctx, rows, n, u, d);
}

void kxShapeUnionSDF_Rows4Avx2(const KXShapeUnionContext& ctx, const KXShapeUnionRows& rows, const double u[4],
                               double d[4])
{
  sRowQuads(ctx, rows, 1, u, d);
}

#endif
