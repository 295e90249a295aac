/*
 * Chooses, call by call, which build of the shared tap loops does a blur's sums, and passes the
 * arguments through unchanged. On x86-64 with a GNU-compatible compiler, a call goes to the AVX2
 * unit when that form is active and otherwise to SSE2 loops instantiated here; elsewhere the plain
 * scalar loop does the work. The row entry points carry a group of output rows through the same
 * choice, with tap limits for each row.
 */
#include "KXPrismVeil_SeparableBlur.h"

#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_SeparableBlurForm.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
// The AVX2 unit is guarded by the same two conditions. If the two tests drift apart, the calls
// below are left without definitions and the link fails.
#define KX_BLUR_X86 1
#endif

#if defined(KX_BLUR_X86)

// The AVX2 form, compiled in its own unit with AVX2 (and without fused multiply-add).
void kxBlurSumTapsAvx2(const float* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const float* weights, int taps,
                       size_t count, float* out, const float* divisor);
void kxBlurSumTapsAvx2(const double* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const double* weights,
                       int taps, size_t count, double* out, const double* divisor);
// These prototypes are repeated by hand in the AVX2 unit and no header holds them, so a parameter
// changed on one side alone shows up only when linking.
void kxBlurSumTapsAlternatingAvx2(const float* even, const float* odd, ptrdiff_t tapStride, int kBegin, int kEnd,
                                  const float* weights, int taps, size_t count, float* out, const float* divisor);
void kxBlurSumTapsRowsAvx2(const float* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                           const float* weights, int taps, size_t count, float* const* out);
void kxBlurSumTapsRowsAvx2(const double* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                           const double* weights, int taps, size_t count, double* const* out);

namespace {

// The baseline form: SSE2, which every x86-64 processor has.
KX_BLUR_REGISTER(KXSse2Float, float, __m128, 4, _mm, ps);
// Two doubles a register give blocks of 16, 8, 4 and 2 elements, then the scalar tail: 23 elements
// go as 16 + 4 + 2 + 1.
KX_BLUR_REGISTER(KXSse2Double, double, __m128d, 2, _mm, pd);

// V supplies both the element type and the SSE2 fallback; the pointer types then select the float
// or double overload of the AVX2 function.
template <typename V>
void sSumTapsDispatch(const typename V::T* origin, ptrdiff_t tapStride, int kBegin, int kEnd,
                      const typename V::T* weights, int taps, size_t count, typename V::T* out,
                      const typename V::T* divisor)
{
  // Tested once per call rather than per element. The AVX2 call must stay behind this test, since
  // a processor without those instructions would fault on them.
  if (kxActiveCpuForm() == kKXCpuFormAvx2) {
    kxBlurSumTapsAvx2(origin, tapStride, kBegin, kEnd, weights, taps, count, out, divisor);
  } else {
    sSumTapsVector<V>(origin, tapStride, kBegin, kEnd, weights, taps, count, out, divisor);
  }
}

template <typename V>
void sSumTapsRowsDispatch(const typename V::T* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                          const typename V::T* weights, int taps, size_t count, typename V::T* const* out)
{
  if (kxActiveCpuForm() == kKXCpuFormAvx2) {
    kxBlurSumTapsRowsAvx2(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
  } else {
    // Two registers for each of four rows make eight running sums, which leaves room among the
    // sixteen SSE registers for the loaded values, the weight and the products.
    sSumTapsRowsVector<V, 2>(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
  }
}

}  // namespace

// Parity is taken from k itself, negative taps included: for k = -1 .. 1, taps -1 and 1 read `odd`
// and tap 0 reads `even`.
void kxBlurSumTapsAlternating(const float* even, const float* odd, ptrdiff_t tapStride, int kBegin, int kEnd,
                              const float* weights, int taps, size_t count, float* out, const float* divisor)
{
  if (kxActiveCpuForm() == kKXCpuFormAvx2) {
    kxBlurSumTapsAlternatingAvx2(even, odd, tapStride, kBegin, kEnd, weights, taps, count, out, divisor);
  } else {
    sSumTapsVector<KXSse2Float>(even, tapStride, kBegin, kEnd, weights, taps, count, out, divisor, odd);
  }
}

// Limits are relative to each row's own position. At the top of an image with taps = 2, kBegin is
// {0, -1, -2, -2}, so the rows start at input rows 0, 0, 0 and 1.
void kxBlurSumTapsRows(const float* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                       const float* weights, int taps, size_t count, float* const* out)
{
  sSumTapsRowsDispatch<KXSse2Float>(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

void kxBlurSumTapsRows(const double* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                       const double* weights, int taps, size_t count, double* const* out)
{
  sSumTapsRowsDispatch<KXSse2Double>(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

// Taps outside kBegin .. kEnd are never read, which is how the column pass stays inside the image.
// An empty range still writes every element, as a zero sum.
void kxBlurSumTaps(const float* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const float* weights, int taps,
                   size_t count, float* out, const float* divisor)
{
  sSumTapsDispatch<KXSse2Float>(origin, tapStride, kBegin, kEnd, weights, taps, count, out, divisor);
}

void kxBlurSumTaps(const double* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const double* weights, int taps,
                   size_t count, double* out, const double* divisor)
{
  sSumTapsDispatch<KXSse2Double>(origin, tapStride, kBegin, kEnd, weights, taps, count, out, divisor);
}

#else

void kxBlurSumTaps(const float* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const float* weights, int taps,
                   size_t count, float* out, const float* divisor)
{
  // The 0 is the first element to sum: the vector forms enter this loop at their tail, while here
  // it covers the whole row.
  sSumTapsScalar(origin, tapStride, kBegin, kEnd, weights, taps, 0, count, out, divisor);
}

void kxBlurSumTaps(const double* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const double* weights, int taps,
                   size_t count, double* out, const double* divisor)
{
  sSumTapsScalar(origin, tapStride, kBegin, kEnd, weights, taps, 0, count, out, divisor);
}

void kxBlurSumTapsAlternating(const float* even, const float* odd, ptrdiff_t tapStride, int kBegin, int kEnd,
                              const float* weights, int taps, size_t count, float* out, const float* divisor)
{
  sSumTapsScalar(even, tapStride, kBegin, kEnd, weights, taps, 0, count, out, divisor, odd);
}

// Each row of the group on its own, in the plain loop.
template <typename T>
void sSumTapsRowsScalar(const T* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd, const T* weights,
                        int taps, size_t count, T* const* out)
{
  for (int i = 0; i < kKXBlurGroupRows; ++i) {
    // The origin moves down i rows because k counts from each output row's own position; without
    // it, all four rows would be summed around the first.
    sSumTapsScalar(origin + i * tapStride, tapStride, kBegin[i], kEnd[i], weights, taps, 0, count, out[i]);
  }
}

void kxBlurSumTapsRows(const float* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                       const float* weights, int taps, size_t count, float* const* out)
{
  sSumTapsRowsScalar(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

void kxBlurSumTapsRows(const double* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                       const double* weights, int taps, size_t count, double* const* out)
{
  sSumTapsRowsScalar(origin, tapStride, kBegin, kEnd, weights, taps, count, out);
}

#endif
