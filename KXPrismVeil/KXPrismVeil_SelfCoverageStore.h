// How the Self Layer matte stores coverage in its world: the same value in all four channels of
// a pixel, truncated toward zero into 8 bits (x 255) or 16 bits (x 32768), or as a float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

template <int Depth>
struct KXSelfCoveragePixelBytes {
  static constexpr size_t value = Depth == kKXGlassDepth32f ? 16 : Depth == kKXGlassDepth16u ? 8 : 4;
};

// Pixel (x, y) of a coverage world the caller knows to hold it.
template <int Depth>
inline uint8_t* kxSelfCoveragePixel(const PF_LayerDef& world, int x, int y)
{
  return static_cast<uint8_t*>(world.data) + static_cast<size_t>(y) * static_cast<size_t>(world.rowbytes) +
         static_cast<size_t>(x) * KXSelfCoveragePixelBytes<Depth>::value;
}

// Stores `value`, clamped to [0, 1], in all four channels of the pixel.
template <int Depth>
inline void kxSelfStoreCoverage(uint8_t* pixel, double value)
{
  const double v = value > 0.0 ? (value < 1.0 ? value : 1.0) : 0.0;
  if (Depth == kKXGlassDepth32f) {
    const float f = static_cast<float>(v);
    for (int c = 0; c < 4; ++c) std::memcpy(pixel + 4 * c, &f, sizeof(f));
  } else if (Depth == kKXGlassDepth16u) {
    const uint16_t w = static_cast<uint16_t>(v * 32768.0);
    for (int c = 0; c < 4; ++c) std::memcpy(pixel + 2 * c, &w, sizeof(w));
  } else {
    const uint8_t b = static_cast<uint8_t>(v * 255.0);
    for (int c = 0; c < 4; ++c) pixel[c] = b;
  }
}
