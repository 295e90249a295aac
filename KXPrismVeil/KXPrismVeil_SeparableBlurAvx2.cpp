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

// Loads and stores are the unaligned kind, so callers may pass any element address; alignment
// affects speed, not the result.
KX_BLUR_REGISTER(KXAvx2Float, float, __m256, 8, _mm256, ps);
KX_BLUR_REGISTER(KXAvx2Double, double, __m256d, 4, _mm256, pd);

}  // namespace

void kxBlurSumTapsAvx2(const float* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const float* weights, int taps,
                       size_t count, float* out, const float* divisor)
{
  // Blocks take 64, 32, 16 and 8 floats, then single elements: a count of 100 goes as 64 + 32 + 4.
  sSumTapsVector<KXAvx2Float>(origin, tapStride, kBegin, kEnd, weights, taps, count, out, divisor);
}

void kxBlurSumTapsAvx2(const double* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const double* weights, int taps,
                       size_t count, double* out, const double* divisor)
{
  sSumTapsVector<KXAvx2Double>(origin, tapStride, kBegin, kEnd, weights, taps, count, out, divisor);
}

void kxBlurSumTapsAlternatingAvx2(const float* even, const float* odd, ptrdiff_t tapStride, int kBegin, int kEnd,
                                  const float* weights, int taps, size_t count, float* out, const float* divisor)
{
  // With a tapStride of four floats, tap 1 lies 16 bytes on; an `odd` copy starting 16 bytes past
  // a 32-byte boundary brings that read back onto a boundary.
  sSumTapsVector<KXAvx2Float>(even, tapStride, kBegin, kEnd, weights, taps, count, out, divisor, odd);
}

void kxBlurSumTapsRowsAvx2(const float* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                           const float* weights, int taps, size_t count, float* const* out)
{
  // Groups advance 16 floats at a time, and the rest is finished row by row: of 30 elements, 16 go
  // as a group, 8 in one register and 6 singly. Above 200 taps the weight table is too small, so
  // each row is summed separately.
  sSumTapsRowsVector<KXAvx2Float, 2>(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

void kxBlurSumTapsRowsAvx2(const double* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                           const double* weights, int taps, size_t count, double* const* out)
{
  // Here a group block is eight doubles, and up to three elements per row can reach the scalar
  // tail.
  sSumTapsRowsVector<KXAvx2Double, 2>(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

#endif
