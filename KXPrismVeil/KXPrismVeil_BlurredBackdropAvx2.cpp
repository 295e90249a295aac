// The AVX2 form of the frosted backdrop's 8-bit read and store (KXPrismVeil_BlurredBackdropForm.h).
// This unit alone is compiled with AVX2 (CMake gives it -mavx2 and -ffp-contract=off, never FMA); it
// is called only after the processor was found to run AVX2 (KXPrismVeil_CpuForm.h).
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "KXPrismVeil_BlurredBackdropForm.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "this unit is built with AVX2 and without FMA"
#endif

size_t kxFrostRead8Avx2(const uint8_t* in, float* out, float* copy, size_t pixels)
{
  const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
  size_t p = 0;
  for (; p + 2 <= pixels; p += 2) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + p * 4));
    const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), scale);
    _mm256_storeu_ps(out + p * 4, v);
    _mm256_storeu_ps(copy + p * 4, v);
  }
  return p;
}

size_t kxFrostWriteDivided8Avx2(uint8_t* out, const float* sums, size_t pixels, float sum)
{
  const __m256 divisor = _mm256_set1_ps(sum);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  // max(v, 0) is v > 0 ? v : 0 (not-a-number gives 0), then min(.., 1), as the baseline clamps
  auto quantise = [&](const float* s8) {
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(_mm256_loadu_ps(s8), divisor), zero), one);
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, scale), half));
  };
  // the packs work within 128-bit halves: pixels come out as 0 2 4 6 | 1 3 5 7 and are put back
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t p = 0;
  for (; p + 8 <= pixels; p += 8) {
    const float* s = sums + p * 4;
    const __m256i lo = _mm256_packs_epi32(quantise(s), quantise(s + 8));
    const __m256i hi = _mm256_packs_epi32(quantise(s + 16), quantise(s + 24));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p * 4), bytes);
  }
  return p;
}

#endif
