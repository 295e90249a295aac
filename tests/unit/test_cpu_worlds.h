// Byte-level helpers over the test worlds of kx_test_frames.h for the CPU stages' tests and
// benchmarks: raw channels, whole pictures as bytes for exact comparisons, and a busy picture with
// varying alpha.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kx_test_frames.h"

inline int kxTestBytesPerPixel(int depth) {
  return depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4;
}

inline uint8_t* kxTestPixelBytes(KXTestWorld& w, int x, int y) {
  return static_cast<uint8_t*>(w.world()->data) + static_cast<size_t>(y) * w.world()->rowbytes +
         static_cast<size_t>(x) * kxTestBytesPerPixel(w.depth());
}

// Channel i (0 alpha, 1 red, 2 green, 3 blue) of pixel (x, y) in the depth's own unit.
inline double kxTestRaw(KXTestWorld& w, int x, int y, int i) {
  const uint8_t* p = kxTestPixelBytes(w, x, y);
  if (w.depth() == kKXGlassDepth32f) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
  }
  if (w.depth() == kKXGlassDepth16u) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  }
  return p[i];
}

// Every pixel byte, row padding left out.
inline std::vector<uint8_t> kxTestPacked(KXTestWorld& w) {
  std::vector<uint8_t> out;
  const size_t rowLen = static_cast<size_t>(w.width()) * kxTestBytesPerPixel(w.depth());
  for (int y = 0; y < w.height(); ++y) {
    const uint8_t* row = kxTestPixelBytes(w, 0, y);
    out.insert(out.end(), row, row + rowLen);
  }
  return out;
}

// Overwrites the pixels with bytes packed as kxTestPacked gives them.
template <typename Bytes>
inline void kxTestUnpack(KXTestWorld& w, const Bytes& packed) {
  const size_t rowLen = static_cast<size_t>(w.width()) * kxTestBytesPerPixel(w.depth());
  for (int y = 0; y < w.height() && (y + 1) * rowLen <= packed.size(); ++y) {
    std::memcpy(kxTestPixelBytes(w, 0, y), &packed[y * rowLen], rowLen);
  }
}

inline void kxTestFillFlat(KXTestWorld& w, const KXColor& c) {
  w.fill([c](int, int) { return c; });
}

// A deterministic busy picture whose alpha varies too.
inline void kxTestFillBusy(KXTestWorld& w, unsigned seed) {
  uint32_t s = seed * 2654435761u + 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 16777216.0;
  };
  w.fill([&next](int, int) {
    const double r = next(), g = next(), b = next();
    return KXColor{r, g, b, 0.5 + 0.5 * next()};
  });
}
