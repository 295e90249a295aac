// The AVX2 form of the spectral gather and of the glass colour's single frost mix fetch: a whole
// colour (red, green, blue, alpha) in one register where the baseline holds it in two. This unit alone is compiled with AVX2 (CMake gives it -mavx2,
// -mno-fma and -ffp-contract=off); it is called only after the processor was found to run AVX2
// (KXPrismVeil_CpuForm.h). Each lane does the operations of its channel in the baseline's order,
// so the bytes are the baseline's.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "KXPrismVeil_SpectralGatherForm.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "this unit is built with AVX2 and without FMA"
#endif

namespace {

// One pixel as the baseline's KXPixelLanes converts it, in lanes (r, g, b, a).
template <int Depth>
struct KXPixelWide {
  static KX_HOT_INLINE __m256d read(const uint8_t* row, int x)
  {
    const PF_Pixel8& p = reinterpret_cast<const PF_Pixel8*>(row)[x];
    using kx_sampling::kxUnit8;
    return _mm256_set_pd(kxUnit8.v[p.alpha], kxUnit8.v[p.blue], kxUnit8.v[p.green], kxUnit8.v[p.red]);
  }
};

template <>
struct KXPixelWide<kKXGlassDepth16u> {
  static KX_HOT_INLINE __m256d read(const uint8_t* row, int x)
  {
    const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(row)[x];
    return _mm256_div_pd(_mm256_set_pd(p.alpha, p.blue, p.green, p.red), _mm256_set1_pd(32768.0));
  }
};

template <>
struct KXPixelWide<kKXGlassDepth32f> {
  static KX_HOT_INLINE __m256d read(const uint8_t* row, int x)
  {
    // stored (a, r, g, b); widening to double is exact, then the lanes turn to (r, g, b, a)
    const __m256d arbg = _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float*>(row) + 4 * x));
    return _mm256_permute4x64_pd(arbg, _MM_SHUFFLE(0, 3, 2, 1));
  }
};

KX_HOT_INLINE __m256d sLerpWide(__m256d a, __m256d b, __m256d t)
{
  return _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), t));
}

// The four pixels of one bilinear cell of the clear and the frosted world: (x0, y0), (x1, y0),
// (x0, y1), (x1, y1).
struct KXCellWide {
  int64_t key = -1;
  __m256d clear[4];
  __m256d frosted[4];
};

template <int Depth>
KX_HOT_INLINE void sReadCellWide(const PF_LayerDef* world, const kx_sampling::KXAxisTaps& tx,
                                 const kx_sampling::KXAxisTaps& ty, __m256d px[4])
{
  sReadCellPixels<KXPixelWide<Depth>>(world, tx.i0, tx.i1, ty.i0, ty.i1, px);
}

KX_HOT_INLINE __m256d sLerpCellWide(const __m256d px[4], __m256d tx, __m256d ty)
{
  return sLerpWide(sLerpWide(px[0], px[1], tx), sLerpWide(px[2], px[3], tx), ty);
}

// The baseline's sFetchFrostMixLanesInCell, keeping the cell it last read.
template <int Depth>
KX_HOT_INLINE __m256d sFrostMixWide(const KXBackdropFetchContext& fetch, double u, double v, double offU, double offV,
                                    __m256d t, KXCellWide* cell)
{
  kx_sampling::KXAxisTaps tx, ty;
  const __m128d fractions = sGridCell(fetch, u, v, offU, offV, &tx, &ty);
  const int64_t key = sCellKey(tx, ty);
  if (key != cell->key) {
    sReadCellWide<Depth>(fetch.clearWorld, tx, ty, cell->clear);
    sReadCellWide<Depth>(fetch.frostedWorld, tx, ty, cell->frosted);
    cell->key = key;
  }
  const __m256d both = _mm256_castpd128_pd256(fractions);
  const __m256d fx = _mm256_permute4x64_pd(both, _MM_SHUFFLE(0, 0, 0, 0));
  const __m256d fy = _mm256_permute4x64_pd(both, _MM_SHUFFLE(1, 1, 1, 1));
  return sLerpWide(sLerpCellWide(cell->clear, fx, fy), sLerpCellWide(cell->frosted, fx, fy), t);
}

// The baseline's KXGatherLaneSums with the frost mix and the kept cells, four channels a register.
template <int Depth>
struct KXGatherWideSums {
  explicit KXGatherWideSums(double mixBlur) : mix(_mm256_set1_pd(mixBlur)) {}

  KX_HOT_INLINE void tap(const KXBackdropFetchContext& fetch, const KXSpectralBand& band, double su, double sv,
                         double ou, double ov, double weight, int slot)
  {
    const __m256d q = sFrostMixWide<Depth>(fetch, su, sv, ou, ov, mix, &cells[slot]);
    const __m256d w = _mm256_loadu_pd(&band.wR);
    const __m256d k = _mm256_set1_pd(weight);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(q, w), k));
    weights = _mm256_add_pd(weights, _mm256_mul_pd(w, k));
  }

  KXColor result() const
  {
    double c[4], w[4];
    _mm256_storeu_pd(c, sum);
    _mm256_storeu_pd(w, weights);
    return sGatherQuotient(c, w);
  }

  __m256d mix;
  KXCellWide cells[5];
  __m256d sum = _mm256_setzero_pd();
  __m256d weights = _mm256_setzero_pd();
};

}  // namespace

template <int Depth>
KXColor kxGlassFrostMixAvx2(const KXBackdropFetchContext& fetch, double u, double v, double offU, double offV,
                            double t)
{
  KXCellWide cell{};  // (read in full at its first fetch; zeroed for the compiler's sake)
  KXColor out;
  const __m256d c = sFrostMixWide<Depth>(fetch, u, v, offU, offV, _mm256_set1_pd(t), &cell);
  _mm256_storeu_pd(&out.r, c);
  return out;
}

template <int Depth>
KXColor kxSpectralGatherAvx2(const KXGlassFrameContext& ctx, double su, double sv, double baseOffU, double baseOffV,
                             double tU, double tV, double spectrumSplitK, double tangentSpreadPx, double mixBlur)
{
  KXGatherWideSums<Depth> sums(mixBlur);
  return sGatherBands(ctx, su, sv, baseOffU, baseOffV, tU, tV, spectrumSplitK, tangentSpreadPx, sums);
}

template KXColor kxGlassFrostMixAvx2<kKXGlassDepth8u>(const KXBackdropFetchContext&, double, double, double, double,
                                                      double);
template KXColor kxGlassFrostMixAvx2<kKXGlassDepth16u>(const KXBackdropFetchContext&, double, double, double, double,
                                                       double);
template KXColor kxGlassFrostMixAvx2<kKXGlassDepth32f>(const KXBackdropFetchContext&, double, double, double, double,
                                                       double);
template KXColor kxSpectralGatherAvx2<kKXGlassDepth8u>(const KXGlassFrameContext&, double, double, double, double,
                                                       double, double, double, double, double);
template KXColor kxSpectralGatherAvx2<kKXGlassDepth16u>(const KXGlassFrameContext&, double, double, double, double,
                                                        double, double, double, double, double);
template KXColor kxSpectralGatherAvx2<kKXGlassDepth32f>(const KXGlassFrameContext&, double, double, double, double,
                                                        double, double, double, double, double);

#endif
