// The loops behind kxBlurSumTaps, written once over a register type and compiled in one unit per
// instruction-set form (KXPrismVeil_SeparableBlur.cpp for the baseline, KXPrismVeil_SeparableBlurAvx2.cpp
// for AVX2). Each element is the sum over ascending taps of weight times value, started from zero;
// a form only chooses how many elements share one instruction. A lane of a packed multiply or add is
// the same IEEE operation as the scalar one, and the product is rounded before it is added (no fused
// multiply-add in any form), so every form gives the plain loop's bits. Internal linkage: each unit
// keeps its own copy, compiled for its own form.
#pragma once

#include <algorithm>
#include <cstddef>

#include "KXPrismVeil_SeparableBlur.h"

#if defined(__GNUC__)
#define KX_BLUR_INLINE inline __attribute__((always_inline))
#else
#define KX_BLUR_INLINE inline
#endif

// One register type of a form: `Reg` holds `Lanes` elements of `Type`, and the intrinsics are those
// named `Prefix`_op_`Suffix` (_mm and ps for SSE2 floats, _mm256 and pd for AVX doubles...).
#define KX_BLUR_REGISTER(Name, Type, Reg, Lanes, Prefix, Suffix)                                  \
  struct Name {                                                                                   \
    typedef Type T;                                                                               \
    typedef Reg R;                                                                                \
    static constexpr size_t kLanes = Lanes;                                                       \
    static KX_BLUR_INLINE R zero() { return Prefix##_setzero_##Suffix(); }                        \
    static KX_BLUR_INLINE R set1(T v) { return Prefix##_set1_##Suffix(v); }                       \
    static KX_BLUR_INLINE R load(const T* p) { return Prefix##_loadu_##Suffix(p); }               \
    static KX_BLUR_INLINE void store(T* p, R v) { Prefix##_storeu_##Suffix(p, v); }               \
    static KX_BLUR_INLINE R mul(R a, R b) { return Prefix##_mul_##Suffix(a, b); }                 \
    static KX_BLUR_INLINE R add(R a, R b) { return Prefix##_add_##Suffix(a, b); }                 \
    static KX_BLUR_INLINE R div(R a, R b) { return Prefix##_div_##Suffix(a, b); }                 \
  }

namespace {

// The plain loop: the tail of every form, and the whole sum where no vector form exists.
// With a divisor each sum is divided by it as it is stored (kxBlurSumTaps); with `odd`, the odd
// taps read it in place of `origin` (kxBlurSumTapsAlternating).
template <typename T>
KX_BLUR_INLINE void sSumTapsScalar(const T* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const T* weights, int taps,
                    size_t first, size_t count, T* out, const T* divisor = nullptr, const T* odd = nullptr)
{
  const T* const source[2] = {origin, odd ? odd : origin};
  for (size_t e = first; e < count; ++e) {
    T acc = T(0);
    for (int k = kBegin; k <= kEnd; ++k) {
      acc += weights[k + taps] * source[k & 1][static_cast<ptrdiff_t>(e) + k * tapStride];
    }
    out[e] = divisor ? acc / *divisor : acc;
  }
}

// Blocks of Regs registers side by side: each tap's weight is broadcast once and multiplied into
// every register of the block, so the sums stay in registers across all the taps.
template <typename V, int Regs>
KX_BLUR_INLINE size_t sSumTapBlocks(const typename V::T* origin, ptrdiff_t tapStride, int kBegin, int kEnd,
                                    const typename V::T* weights, int taps, size_t e, size_t count,
                                    typename V::T* out, const typename V::T* divisor = nullptr,
                                    const typename V::T* odd = nullptr)
{
  constexpr size_t block = V::kLanes * Regs;
  // both origins in registers: the tap's one is chosen without a load
  const typename V::T* const oddOrigin = odd ? odd : origin;
  for (; e + block <= count; e += block) {
    typename V::R acc[Regs];
    KX_BLUR_UNROLL_BLOCK
    for (int r = 0; r < Regs; ++r) acc[r] = V::zero();
    for (int k = kBegin; k <= kEnd; ++k) {
      const typename V::R w = V::set1(weights[k + taps]);
      const typename V::T* src = ((k & 1) ? oddOrigin : origin) + static_cast<ptrdiff_t>(e) + k * tapStride;
      KX_BLUR_UNROLL_BLOCK
      for (int r = 0; r < Regs; ++r) acc[r] = V::add(acc[r], V::mul(w, V::load(src + r * V::kLanes)));
    }
    if (divisor) {
      const typename V::R d = V::set1(*divisor);
      KX_BLUR_UNROLL_BLOCK
      for (int r = 0; r < Regs; ++r) V::store(out + e + r * V::kLanes, V::div(acc[r], d));
    } else {
      KX_BLUR_UNROLL_BLOCK
      for (int r = 0; r < Regs; ++r) V::store(out + e + r * V::kLanes, acc[r]);
    }
  }
  return e;
}

// Eight registers a block, then four, two and one, then the plain loop for what is left: the
// fewer the registers, the more each sum waits on its previous add.
template <typename V>
KX_BLUR_INLINE void sSumTapsVector(const typename V::T* origin, ptrdiff_t tapStride, int kBegin, int kEnd,
                                   const typename V::T* weights, int taps, size_t count, typename V::T* out,
                                   const typename V::T* divisor = nullptr, const typename V::T* odd = nullptr)
{
  size_t e = sSumTapBlocks<V, 8>(origin, tapStride, kBegin, kEnd, weights, taps, 0, count, out, divisor, odd);
  e = sSumTapBlocks<V, 4>(origin, tapStride, kBegin, kEnd, weights, taps, e, count, out, divisor, odd);
  e = sSumTapBlocks<V, 2>(origin, tapStride, kBegin, kEnd, weights, taps, e, count, out, divisor, odd);
  e = sSumTapBlocks<V, 1>(origin, tapStride, kBegin, kEnd, weights, taps, e, count, out, divisor, odd);
  sSumTapsScalar(origin, tapStride, kBegin, kEnd, weights, taps, e, count, out, divisor, odd);
}

// Several output rows of a column pass side by side: row i of the group sums the input rows
// origin + (i + k) * tapStride for k = kBegin[i] .. kEnd[i]. The input rows are walked once, in
// ascending order, and each loaded register is multiplied into every row of the group whose taps
// reach it, so a row's sum still takes its taps in ascending order from zero while the group reads
// each input row once instead of once per output row.
// Weights broadcast to whole registers once per call, so that the taps load them as they load
// values; broadcasting in the loop costs a shuffle per row of the group and input row.
template <typename V>
struct KXBlurBroadcastWeights {
  static constexpr int kMaxTaps = 200;
  typename V::R w[2 * kMaxTaps + 1];
  KXBlurBroadcastWeights(const typename V::T* weights, int taps)
  {
    for (int k = 0; k <= 2 * taps; ++k) w[k] = V::set1(weights[k]);
  }
};

// Input row t, at src, multiplied into every row i of the group that `reaches`(i) names, each with
// its own tap's weight (t - i).
template <typename V, int Rows, int Regs, typename Reaches>
KX_BLUR_INLINE void sAddInputRow(const typename V::T* src, int t, const typename V::R* weights, int taps,
                                 typename V::R (&acc)[Rows][Regs], Reaches reaches)
{
  typename V::R x[Regs];
  KX_BLUR_UNROLL_BLOCK
  for (int r = 0; r < Regs; ++r) x[r] = V::load(src + r * V::kLanes);
  KX_BLUR_UNROLL_BLOCK
  for (int i = 0; i < Rows; ++i) {
    if (!reaches(i)) continue;
    const typename V::R w = weights[t - i + taps];
    KX_BLUR_UNROLL_BLOCK
    for (int r = 0; r < Regs; ++r) acc[i][r] = V::add(acc[i][r], V::mul(w, x[r]));
  }
}

template <typename V, int Rows, int Regs, bool All>
KX_BLUR_INLINE void sSumTapRowSpan(const typename V::T* origin, ptrdiff_t tapStride, const int* lo, const int* hi,
                                   int tFirst, int tLast, const typename V::R* weights, int taps,
                                   typename V::R (&acc)[Rows][Regs])
{
  for (int t = tFirst; t <= tLast; ++t) {
    sAddInputRow<V, Rows, Regs>(origin + t * tapStride, t, weights, taps, acc,
                                [&](int i) { return All || (t >= lo[i] && t <= hi[i]); });
  }
}

// The first Rows - 1 input rows of a group whose rows all have every tap (`Leading`), or its last
// Rows - 1: input row t = -taps + j reaches rows 0 .. j, input row t = taps + j rows j .. Rows - 1.
// Which rows an input row reaches is known when the code is compiled, so no sum waits on a test.
template <typename V, int Rows, int Regs, bool Leading>
KX_BLUR_INLINE void sSumTapRowTriangle(const typename V::T* origin, ptrdiff_t tapStride, const typename V::R* weights,
                                       int taps, typename V::R (&acc)[Rows][Regs])
{
  KX_BLUR_UNROLL_BLOCK
  for (int j = Leading ? 0 : 1; j < (Leading ? Rows - 1 : Rows); ++j) {
    const int t = Leading ? j - taps : taps + j;
    sAddInputRow<V, Rows, Regs>(origin + t * tapStride, t, weights, taps, acc,
                                [j](int i) { return Leading ? i <= j : i >= j; });
  }
}

template <typename V, int Rows, int Regs>
KX_BLUR_INLINE size_t sSumTapRowBlocks(const typename V::T* origin, ptrdiff_t tapStride, const int* kBegin,
                                       const int* kEnd, const typename V::T* weights, int taps, size_t e,
                                       size_t count, typename V::T* const* out)
{
  constexpr size_t block = V::kLanes * Regs;
  int lo[Rows];
  int hi[Rows];
  int first = kBegin[0];
  int last = kEnd[0];
  // The input rows every row of the group reads: there the loop needs no test.
  int allFirst = kBegin[0];
  int allLast = kEnd[0];
  // Every row of the group has all its taps inside the image (the usual case, away from the
  // image's top and bottom): the group's first and last input rows reach a known triangle of rows.
  bool interior = true;
  for (int i = 0; i < Rows; ++i) {
    lo[i] = kBegin[i] + i;
    hi[i] = kEnd[i] + i;
    first = std::min(first, lo[i]);
    last = std::max(last, hi[i]);
    allFirst = std::max(allFirst, lo[i]);
    allLast = std::min(allLast, hi[i]);
    interior = interior && kBegin[i] == -taps && kEnd[i] == taps;
  }
  if (allFirst > allLast) allFirst = last + 1, allLast = last;
  if (e + block > count) return e;
  const KXBlurBroadcastWeights<V> broadcast(weights, taps);
  const typename V::R* w = broadcast.w;
  for (; e + block <= count; e += block) {
    typename V::R acc[Rows][Regs];
    KX_BLUR_UNROLL_BLOCK
    for (int i = 0; i < Rows; ++i) {
      KX_BLUR_UNROLL_BLOCK
      for (int r = 0; r < Regs; ++r) acc[i][r] = V::zero();
    }
    const typename V::T* at = origin + static_cast<ptrdiff_t>(e);
    if (interior) {
      sSumTapRowTriangle<V, Rows, Regs, true>(at, tapStride, w, taps, acc);
      sSumTapRowSpan<V, Rows, Regs, true>(at, tapStride, lo, hi, allFirst, allLast, w, taps, acc);
      sSumTapRowTriangle<V, Rows, Regs, false>(at, tapStride, w, taps, acc);
    } else {
      sSumTapRowSpan<V, Rows, Regs, false>(at, tapStride, lo, hi, first, allFirst - 1, w, taps, acc);
      sSumTapRowSpan<V, Rows, Regs, true>(at, tapStride, lo, hi, allFirst, allLast, w, taps, acc);
      sSumTapRowSpan<V, Rows, Regs, false>(at, tapStride, lo, hi, allLast + 1, last, w, taps, acc);
    }
    KX_BLUR_UNROLL_BLOCK
    for (int i = 0; i < Rows; ++i) {
      KX_BLUR_UNROLL_BLOCK
      for (int r = 0; r < Regs; ++r) V::store(out[i] + e + r * V::kLanes, acc[i][r]);
    }
  }
  return e;
}

// A group of kKXBlurGroupRows output rows: the register blocks of the group, then each row's
// remaining elements on its own.
template <typename V, int Regs>
KX_BLUR_INLINE void sSumTapsRowsVector(const typename V::T* origin, ptrdiff_t tapStride, const int* kBegin,
                                       const int* kEnd, const typename V::T* weights, int taps, size_t count,
                                       typename V::T* const* out)
{
  if (taps > KXBlurBroadcastWeights<V>::kMaxTaps) {
    // more weights than the broadcast table holds: each row on its own
    for (int i = 0; i < kKXBlurGroupRows; ++i) {
      const typename V::T* row = origin + i * tapStride;
      sSumTapsVector<V>(row, tapStride, kBegin[i], kEnd[i], weights,
                        taps, count, out[i]);
    }
    return;
  }
  const size_t e = sSumTapRowBlocks<V, kKXBlurGroupRows, Regs>(origin, tapStride, kBegin, kEnd, weights, taps, 0,
                                                                count, out);
  if (e == count) return;
  for (int i = 0; i < kKXBlurGroupRows; ++i) {
    const typename V::T* row = origin + i * tapStride;
    size_t at = sSumTapBlocks<V, 1>(row, tapStride, kBegin[i], kEnd[i], weights, taps, e, count, out[i]);
    sSumTapsScalar(row, tapStride, kBegin[i], kEnd[i], weights, taps, at, count, out[i]);
  }
}

}  // namespace
