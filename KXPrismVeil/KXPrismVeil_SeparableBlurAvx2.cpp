// The AVX2 form of the separable blur's sums. This unit alone is compiled with AVX2 (CMake gives it
// -mavx2 and -ffp-contract=off, never FMA); it is called only after the processor was found to run
// AVX2 (KXPrismVeil_CpuForm.h).
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "KXPrismVeil_SeparableBlurForm.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "this unit is built with AVX2 and without FMA"
#endif

namespace {

struct KXAvx2Float {
  typedef float T;
  typedef __m256 R;
  static constexpr size_t kLanes = 8;
  static KX_BLUR_INLINE R zero() { return _mm256_setzero_ps(); }
  static KX_BLUR_INLINE R set1(T v) { return _mm256_set1_ps(v); }
  static KX_BLUR_INLINE R load(const T* p) { return _mm256_loadu_ps(p); }
  static KX_BLUR_INLINE void store(T* p, R v) { _mm256_storeu_ps(p, v); }
  static KX_BLUR_INLINE R mul(R a, R b) { return _mm256_mul_ps(a, b); }
  static KX_BLUR_INLINE R add(R a, R b) { return _mm256_add_ps(a, b); }
};
struct KXAvx2Double {
  typedef double T;
  typedef __m256d R;
  static constexpr size_t kLanes = 4;
  static KX_BLUR_INLINE R zero() { return _mm256_setzero_pd(); }
  static KX_BLUR_INLINE R set1(T v) { return _mm256_set1_pd(v); }
  static KX_BLUR_INLINE R load(const T* p) { return _mm256_loadu_pd(p); }
  static KX_BLUR_INLINE void store(T* p, R v) { _mm256_storeu_pd(p, v); }
  static KX_BLUR_INLINE R mul(R a, R b) { return _mm256_mul_pd(a, b); }
  static KX_BLUR_INLINE R add(R a, R b) { return _mm256_add_pd(a, b); }
};

}  // namespace

void kxBlurSumTapsAvx2(const float* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const float* weights, int taps,
                       size_t count, float* out)
{
  sSumTapsVector<KXAvx2Float>(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

void kxBlurSumTapsAvx2(const double* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const double* weights,
                       int taps, size_t count, double* out)
{
  sSumTapsVector<KXAvx2Double>(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

#endif
