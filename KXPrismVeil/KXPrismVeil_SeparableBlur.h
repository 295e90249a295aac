// The two passes of a separable blur over interleaved channel rows, with everything outside the
// image counting as zero. Both the frosted backdrop and the post blur run them; each output element
// sums its taps in ascending order whatever rows or strips a thread is given, so a blur split over
// any number of threads gives the same bits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// out[j] = sum over k = -taps .. taps of weights[k + taps] * in[j + channels * k], for j in
// [0, channels * width); elements beyond either end of the row count as zero.
template <typename T>
void kxBlurRowZeroPadded(const T* in, T* out, int width, int channels, const T* weights, int taps) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) * channels;
  std::fill(out, out + n, T(0));
  for (int k = -taps; k <= taps; ++k) {
    const ptrdiff_t shift = static_cast<ptrdiff_t>(k) * channels;
    const ptrdiff_t begin = std::max<ptrdiff_t>(0, -shift);
    const ptrdiff_t end = std::min<ptrdiff_t>(n, n - shift);
    const T w = weights[k + taps];
    const T* src = in + shift;
    for (ptrdiff_t j = begin; j < end; ++j) out[j] += w * src[j];
  }
}

// Columns of elements [first, first + count) of output row y: acc[i] = sum over k = -taps .. taps,
// 0 <= y + k < height, of weights[k + taps] * rows[(y + k) * stride + first + i].
template <typename T>
void kxBlurColumnSpanZeroPadded(const T* rows, size_t stride, int height, int y, size_t first,
                                size_t count, const T* weights, int taps, T* acc) {
  std::fill(acc, acc + count, T(0));
  const int kBegin = std::max(-taps, -y);
  const int kEnd = std::min(taps, height - 1 - y);
  for (int k = kBegin; k <= kEnd; ++k) {
    const T w = weights[k + taps];
    const T* src = rows + static_cast<size_t>(y + k) * stride + first;
    for (size_t i = 0; i < count; ++i) acc[i] += w * src[i];
  }
}

// Width in elements of the column strips the vertical pass walks, so that the rows one strip reads
// stay in cache; a multiple of every channel count in use.
template <typename T>
constexpr size_t kxBlurStripElements() {
  return 4096 / sizeof(T) / 20 * 20;
}

// The vertical pass of output rows firstRow .. lastRow over every column of rows holding rowElems
// elements each, walked in column strips; emit(y, first, acc, count) receives the sums of elements
// [first, first + count) of row y.
template <typename T, typename Emit>
void kxBlurColumnsInStrips(const T* rows, size_t rowElems, int height, int firstRow, int lastRow, const T* weights,
                           int taps, Emit emit) {
  const size_t strip = kxBlurStripElements<T>();
  std::vector<T> acc(strip);
  for (size_t first = 0; first < rowElems; first += strip) {
    const size_t count = std::min(strip, rowElems - first);
    for (int y = firstRow; y <= lastRow; ++y) {
      kxBlurColumnSpanZeroPadded(rows, rowElems, height, y, first, count, weights, taps, acc.data());
      emit(y, first, acc.data(), count);
    }
  }
}
