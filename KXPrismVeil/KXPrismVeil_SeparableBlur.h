// The two passes of a separable blur over interleaved channel rows, with everything outside the
// image counting as zero. Both the frosted backdrop and the post blur run them; each output element
// sums its taps in ascending order whatever rows, strips or blocks a thread is given, so a blur
// split over any number of threads gives the same bits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The lanes of a block are unrolled so that their sums stay in registers.
#if defined(__GNUC__)
#define KX_BLUR_UNROLL_BLOCK _Pragma("GCC unroll 16")
#else
#define KX_BLUR_UNROLL_BLOCK
#endif

// out[e] = sum over k = kBegin .. kEnd of weights[k + taps] * origin[e + k * tapStride], for e in
// [0, count), k ascending, each sum started from zero and every product rounded before it is added;
// with a divisor, each finished sum divided by *divisor as it is stored (the division a caller
// would make afterwards, while the sum is still in a register). Elements are summed side by side in
// vector registers, in the widest form the processor runs (KXPrismVeil_CpuForm.h); every form
// gives the same bits.
void kxBlurSumTaps(const float* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const float* weights, int taps,
                   size_t count, float* out, const float* divisor = nullptr);
void kxBlurSumTaps(const double* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const double* weights, int taps,
                   size_t count, double* out, const double* divisor = nullptr);

// kxBlurSumTaps with the even taps (k even) read from `even` and the odd ones from `odd`, which
// must hold the same values at the same offsets: out[e] = sum over k of weights[k + taps] *
// (k even ? even : odd)[e + k * tapStride], each sum exactly as kxBlurSumTaps gives it. A row of
// pixels kept twice, the second copy one pixel further along from a 32-byte boundary, lets every
// register of eight floats be read from one aligned place whatever the tap, where one copy would
// have every other tap's reads straddle cache lines.
void kxBlurSumTapsAlternating(const float* even, const float* odd, ptrdiff_t tapStride, int kBegin, int kEnd,
                              const float* weights, int taps, size_t count, float* out, const float* divisor);

inline void kxBlurPrefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

// Output rows a column pass sums side by side (kxBlurSumTapsRows).
enum { kKXBlurGroupRows = 4 };

// kKXBlurGroupRows sums at once: out[i][e] = sum over k = kBegin[i] .. kEnd[i] of weights[k + taps] *
// origin[e + (i + k) * tapStride], for i < kKXBlurGroupRows and e in [0, count), each exactly as
// kxBlurSumTaps gives it; the rows of the group share the reads of the input rows they have in
// common.
void kxBlurSumTapsRows(const float* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                       const float* weights, int taps, size_t count, float* const* out);
void kxBlurSumTapsRows(const double* origin, ptrdiff_t tapStride, const int* kBegin, const int* kEnd,
                       const double* weights, int taps, size_t count, double* const* out);

// out[j] = sum over k = -taps .. taps of weights[k + taps] * row[j + channels * k], for j in
// [0, channels * width). `row` must stay readable, and hold zeros, for taps * channels elements
// before its start and after its end (kxBlurRowPadding).
template <typename T>
void kxBlurPaddedRow(const T* row, T* out, int width, int channels, const T* weights, int taps) {
  kxBlurSumTaps(row, channels, -taps, taps, weights, taps, static_cast<size_t>(width) * channels, out);
}

// Zero elements a padded row needs on each side.
inline size_t kxBlurRowPadding(int channels, int taps) { return static_cast<size_t>(channels) * taps; }

// Columns of elements [first, first + count) of output row y: acc[i] = sum over k = -taps .. taps,
// 0 <= y + k < height, of weights[k + taps] * rows[(y + k - gridTop) * stride + first + i]. The grid
// holds rows gridTop onwards of an image `height` rows high, at least every row a tap reaches.
template <typename T>
void kxBlurColumnSpanZeroPadded(const T* rows, size_t stride, int gridTop, int height, int y, size_t first,
                                size_t count, const T* weights, int taps, T* acc) {
  kxBlurSumTaps(rows + static_cast<size_t>(y - gridTop) * stride + first, static_cast<ptrdiff_t>(stride),
                std::max(-taps, -y), std::min(taps, height - 1 - y), weights, taps, count, acc);
}

// Width in elements of the column strips the vertical pass walks: as wide as lets the rows a group
// of output rows reads (2 x taps + kKXBlurGroupRows of them) stay in a core's second-level cache
// with room to spare, so that each input row comes from memory once per strip rather than once per
// group; a multiple of the channel count and of a cache line, so that strips share no line and end
// on whole pixels. Strips that fit the first-level cache were measured slower: the group's calls,
// weights and stores of each strip were then paid on a few hundred bytes, and the second-level
// cache serves the rows as fast as the sums use them.
template <typename T>
size_t kxBlurStripElements(int channels, int taps) {
  const size_t kCacheBytes = 65536;
  const size_t line = 64 / sizeof(T);
  size_t unit = line;
  while (unit % static_cast<size_t>(channels) != 0) unit += line;
  const size_t rows = 2 * static_cast<size_t>(taps) + kKXBlurGroupRows;
  return unit * std::max<size_t>(1, kCacheBytes / (rows * sizeof(T) * unit));
}

// Elements of a 64-byte cache line.
template <typename T>
constexpr size_t kxBlurLineElements() {
  return 64 / sizeof(T);
}

// The first cache-line boundary at or after `p`, inside a block allocated with
// kxBlurLineElements<T>() elements to spare.
template <typename T>
T* kxBlurAlignToLine(T* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<T*>((at + 63) & ~uintptr_t(63));
}

// Elements between the starts of two rows of a grid the vertical pass reads, for rows of rowElems
// elements: whole cache lines, an odd number of them. A strip's rows then fall on every set of the
// first-level cache; with rows a multiple of 2 KB apart (a 1920-pixel row of four floats is 7.5 x
// 4 KB) they would share a few sets and evict each other long before the cache is full.
template <typename T>
size_t kxBlurGridStride(size_t rowElems) {
  const size_t line = 64 / sizeof(T);
  size_t lines = (rowElems + line - 1) / line;
  if (lines % 2 == 0) ++lines;
  return lines * line;
}

// The vertical pass of output rows firstRow .. lastRow over every column of a grid whose rows hold
// rowElems elements each (pixels of `channels` elements), `stride` elements apart, and start at image row gridTop (see kxBlurColumnSpanZeroPadded), walked in
// column strips; emit(y, first, acc, count) receives the sums of elements [first, first + count) of
// row y.
template <typename T, typename Emit>
void kxBlurColumnsInStrips(const T* rows, size_t rowElems, size_t stride, int channels, int gridTop, int height, int firstRow,
                           int lastRow, const T* weights, int taps, Emit emit) {
  const size_t strip = kxBlurStripElements<T>(channels, taps);
  std::vector<T> acc(strip * kKXBlurGroupRows);
  T* out[kKXBlurGroupRows];
  for (int i = 0; i < kKXBlurGroupRows; ++i) out[i] = acc.data() + strip * i;
  const int lastTap = std::min(lastRow + taps, height - 1);
  for (size_t first = 0; first < rowElems; first += strip) {
    const size_t count = std::min(strip, rowElems - first);
    int y = firstRow;
    // Whole groups of rows, then the rows left over one by one.
    for (; y + kKXBlurGroupRows - 1 <= lastRow; y += kKXBlurGroupRows) {
      // The rows the next group reads first are asked for now: a row of a strip lies a whole grid
      // row away from the previous one, where no hardware prefetch looks.
      for (int r = y + kKXBlurGroupRows + taps; r < y + 2 * kKXBlurGroupRows + taps && r <= lastTap; ++r) {
        const char* at = reinterpret_cast<const char*>(rows + static_cast<size_t>(r - gridTop) * stride + first);
        for (size_t b = 0; b < count * sizeof(T); b += 64) kxBlurPrefetch(at + b);
      }
      int kBegin[kKXBlurGroupRows];
      int kEnd[kKXBlurGroupRows];
      for (int i = 0; i < kKXBlurGroupRows; ++i) {
        kBegin[i] = std::max(-taps, -(y + i));
        kEnd[i] = std::min(taps, height - 1 - (y + i));
      }
      kxBlurSumTapsRows(rows + static_cast<size_t>(y - gridTop) * stride + first, static_cast<ptrdiff_t>(stride), kBegin, kEnd, weights, taps, count, out);
      for (int i = 0; i < kKXBlurGroupRows; ++i) emit(y + i, first, out[i], count);
    }
    for (; y <= lastRow; ++y) {
      kxBlurColumnSpanZeroPadded(rows, stride, gridTop, height, y, first, count, weights, taps, acc.data());
      emit(y, first, acc.data(), count);
    }
  }
}
