// Pictures: the host's plain copy of an image, independent of any world. A layer's content is
// given to the host as a picture, and an output world comes back as one. Channels are kept in
// the host's order (alpha, red, green, blue) as raw values of the picture's depth: 0..255 for
// 8 bits, 0..32768 for 16 bits, floats for 32 bits, so 8- and 16-bit values stay exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostsdk.h"

struct KXSimPicture {
  A_long width = 0;
  A_long height = 0;
  int bitDepth = 8;   // 8, 16 or 32
  A_long originX = 0;  // where the first pixel lies, in layer pixels at render resolution
  A_long originY = 0;
  std::vector<float> argb;  // 4 raw values per pixel, rows top to bottom

  bool empty() const { return width <= 0 || height <= 0; }
  // Raw values of the picture's depth; (x, y) must lie inside.
  PF_PixelFloat raw(A_long x, A_long y) const;
  void setRaw(A_long x, A_long y, const PF_PixelFloat& pixel);
  // Values on the unit scale (1 = white at every depth); writing rounds to the depth.
  PF_PixelFloat unit(A_long x, A_long y) const;
  void setUnit(A_long x, A_long y, const PF_PixelFloat& pixel);
};

// Depth facts: bytes of one pixel, the raw value of white, the host's pixel format and back
// (0 for a format that is none of the three).
int kxSimBytesPerPixel(int bitDepth);
float kxSimChannelMax(int bitDepth);
PF_PixelFormat kxSimPixelFormatOfDepth(int bitDepth);
int kxSimDepthOfPixelFormat(PF_PixelFormat format);
bool kxSimValidDepth(int bitDepth);

// A scaled channel value rounded half away from zero and clamped to 0..max (NaN gives 0): what
// std::round and a clamp give, without a library call per value, since whole rows go through it.
inline float kxSimRoundChannel(float v, float max) {
  if (!(v > 0.0f)) return 0.0f;
  if (v >= max) return max;
  const float whole = static_cast<float>(static_cast<int32_t>(v));
  return v - whole >= 0.5f ? whole + 1.0f : whole;  // v - whole is exact below 2^23
}

// `n` raw values of one depth as raw values of another, stored as T (uint8_t, A_u_short or
// float): scaled, rounded and clamped for 8 and 16 bits. Values of the same depth are only cast.
template <typename T>
void kxSimConvertRow(const float* in, size_t n, int fromDepth, int toDepth, T* out) {
  if (fromDepth == toDepth) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(in[i]);
    return;
  }
  const float fromMax = kxSimChannelMax(fromDepth);
  if (toDepth == 32) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(in[i] / fromMax);
    return;
  }
  const float toMax = kxSimChannelMax(toDepth);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(kxSimRoundChannel(in[i] / fromMax * toMax, toMax));
}

// A picture of the size and depth, every pixel `unitFill`.
KXSimPicture kxSimMakePicture(A_long width, A_long height, int bitDepth,
                              const PF_PixelFloat& unitFill = PF_PixelFloat{0, 0, 0, 0});
// The same picture at another depth: values scaled, rounded and clamped for 8 and 16 bits.
KXSimPicture kxSimConvertPicture(KXSimPicture picture, int bitDepth);

// A size at a downsample factor as the host renders it: ceil(size * num / den), factors below 1
// taken as 1.
A_long kxSimScaledSize(A_long size, PF_RationalScale factor);
// The picture at render resolution: each render pixel is the box average of the full-resolution
// pixels it covers (nearest pixel when it covers none). Unchanged at 1/1.
KXSimPicture kxSimDownsamplePicture(const KXSimPicture& picture, PF_RationalScale x,
                                    PF_RationalScale y);
// The part of the picture under `rect` (picture pixels, ignoring its origin); pixels outside the
// picture are transparent black. The result's origin is the picture's origin plus the rect's.
KXSimPicture kxSimCropPicture(const KXSimPicture& picture, const PF_LRect& rect);

// The largest difference of any channel, on the unit scale; -1 when sizes differ.
double kxSimMaxUnitDifference(const KXSimPicture& a, const KXSimPicture& b);
