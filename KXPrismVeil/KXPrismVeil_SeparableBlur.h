// The two passes of a separable blur over interleaved channel rows, with everything outside the
// image counting as zero. Both the frosted backdrop and the post blur run them; each output element
// sums its taps in ascending order whatever rows, strips or blocks a thread is given, so a blur
// split over any number of threads gives the same bits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The lanes of a block are unrolled so that their sums stay in registers.
#if defined(__GNUC__)
#define KX_BLUR_UNROLL_BLOCK _Pragma("GCC unroll 16")
#else
#define KX_BLUR_UNROLL_BLOCK
#endif

// out[e] = sum over k = kBegin .. kEnd of weights[k + taps] * origin[e + k * tapStride], for e in
// [0, count), k ascending, each sum started from zero and every product rounded before it is added.
// Elements are summed side by side in vector registers, in the widest form the processor runs
// (KXPrismVeil_CpuForm.h); every form gives the same bits.
void kxBlurSumTaps(const float* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const float* weights, int taps,
                   size_t count, float* out);
void kxBlurSumTaps(const double* origin, ptrdiff_t tapStride, int kBegin, int kEnd, const double* weights, int taps,
                   size_t count, double* out);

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

// Width in elements of the column strips the vertical pass walks, so that the rows one strip reads
// stay in cache: a multiple of every channel count in use (4 and 5) and of the widest register
// block of the sums (64 floats or 32 doubles), so that no strip ends in short blocks whose single
// sums wait on each other.
template <typename T>
constexpr size_t kxBlurStripElements() {
  return 1280 / sizeof(T);
}

// The vertical pass of output rows firstRow .. lastRow over every column of a grid whose rows hold
// rowElems elements each and start at image row gridTop (see kxBlurColumnSpanZeroPadded), walked in
// column strips; emit(y, first, acc, count) receives the sums of elements [first, first + count) of
// row y.
template <typename T, typename Emit>
void kxBlurColumnsInStrips(const T* rows, size_t rowElems, int gridTop, int height, int firstRow, int lastRow,
                           const T* weights, int taps, Emit emit) {
  const size_t strip = kxBlurStripElements<T>();
  std::vector<T> acc(strip);
  for (size_t first = 0; first < rowElems; first += strip) {
    const size_t count = std::min(strip, rowElems - first);
    for (int y = firstRow; y <= lastRow; ++y) {
      kxBlurColumnSpanZeroPadded(rows, rowElems, gridTop, height, y, first, count, weights, taps, acc.data());
      emit(y, first, acc.data(), count);
    }
  }
}
