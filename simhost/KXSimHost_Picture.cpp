/*
 * Creates, converts, shrinks, crops and compares pictures kept as one float array with four raw
 * channel values per pixel. The pixel accessors find their place through one index helper, and the
 * unit versions add scaling by the white value of the depth. Downsampling and cropping work on raw
 * values and keep the depth, while conversion runs over the whole array at once. Coordinates are
 * not checked, so callers must stay inside the picture and keep the array length equal to width
 * times height times four.
 */
#include "simhost/KXSimHost_Picture.h"

#include <algorithm>
#include <cmath>

namespace {

// Each factor is widened before multiplying, so a large picture does not overflow 32 bits. In a
// picture 10 wide, pixel (3, 2) starts at (2 * 10 + 3) * 4 = 92.
size_t kxSimIndex(const KXSimPicture& p, A_long x, A_long y) {
  return (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4;
}

// A raw value of one depth on the unit scale, and back (rounded and clamped for 8 and 16 bits).
float kxSimToUnit(float raw, int bitDepth) { return raw / kxSimChannelMax(bitDepth); }

// 32-bit values pass through unchanged, so negative values and values above 1 survive. At 8 bits
// 0.5 becomes 127.5 and is stored as 128.
float kxSimFromUnit(float unit, int bitDepth) {
  return bitDepth == 32 ? unit : kxSimRoundChannel(unit * kxSimChannelMax(bitDepth), kxSimChannelMax(bitDepth));
}

A_long kxSimNum(PF_RationalScale f) { return f.num < 1 ? 1 : f.num; }
A_long kxSimDen(PF_RationalScale f) { return f.den < 1 ? 1 : static_cast<A_long>(f.den); }

// The full-resolution span [first, last) a render pixel covers at factor num/den.
void kxSimSpan(A_long i, A_long size, PF_RationalScale f, A_long* first, A_long* last) {
  const int64_t num = kxSimNum(f);
  const int64_t den = kxSimDen(f);
  // The start is rounded down and the end up, so neighbouring spans can share a pixel. At 2/3,
  // render pixel 0 covers [0, 2) and pixel 1 covers [1, 3), and both read source pixel 1.
  int64_t a = (int64_t(i) * den) / num;
  int64_t b = ((int64_t(i) + 1) * den + num - 1) / num;
  // The limits keep the span inside a size of at least 1, and it holds at least one pixel, so the
  // average built on it does not divide by zero. With size 5 at 1/2, render pixel 2 would cover
  // [4, 6) and is held to [4, 5).
  a = std::min<int64_t>(a, size - 1);
  b = std::min<int64_t>(b, size);
  if (b <= a) b = a + 1;
  *first = static_cast<A_long>(a);
  *last = static_cast<A_long>(b);
}

}  // namespace

PF_PixelFloat KXSimPicture::raw(A_long x, A_long y) const {
  const float* p = &argb[kxSimIndex(*this, x, y)];
  return PF_PixelFloat{p[0], p[1], p[2], p[3]};
}

void KXSimPicture::setRaw(A_long x, A_long y, const PF_PixelFloat& pixel) {
  float* p = &argb[kxSimIndex(*this, x, y)];
  p[0] = pixel.alpha;
  p[1] = pixel.red;
  p[2] = pixel.green;
  p[3] = pixel.blue;
}

PF_PixelFloat KXSimPicture::unit(A_long x, A_long y) const {
  const PF_PixelFloat r = raw(x, y);
  return PF_PixelFloat{kxSimToUnit(r.alpha, bitDepth), kxSimToUnit(r.red, bitDepth),
                       kxSimToUnit(r.green, bitDepth), kxSimToUnit(r.blue, bitDepth)};
}

void KXSimPicture::setUnit(A_long x, A_long y, const PF_PixelFloat& pixel) {
  setRaw(x, y, PF_PixelFloat{kxSimFromUnit(pixel.alpha, bitDepth), kxSimFromUnit(pixel.red, bitDepth),
                             kxSimFromUnit(pixel.green, bitDepth),
                             kxSimFromUnit(pixel.blue, bitDepth)});
}

int kxSimBytesPerPixel(int bitDepth) {
  switch (bitDepth) {
    case 8: return 4;
    case 16: return 8;
    case 32: return 16;
    default: return 0;
  }
}

// Every depth other than 8 and 16 gives 1, so a caller can divide by the result without a check.
float kxSimChannelMax(int bitDepth) {
  switch (bitDepth) {
    case 8: return float(PF_MAX_CHAN8);
    case 16: return float(PF_MAX_CHAN16);
    default: return 1.0f;
  }
}

PF_PixelFormat kxSimPixelFormatOfDepth(int bitDepth) {
  switch (bitDepth) {
    case 8: return PF_PixelFormat_ARGB32;
    case 16: return PF_PixelFormat_ARGB64;
    case 32: return PF_PixelFormat_ARGB128;
    default: return PF_PixelFormat_INVALID;
  }
}

int kxSimDepthOfPixelFormat(PF_PixelFormat format) {
  switch (format) {
    case PF_PixelFormat_ARGB32: return 8;
    case PF_PixelFormat_ARGB64: return 16;
    case PF_PixelFormat_ARGB128: return 32;
    default: return 0;
  }
}

bool kxSimValidDepth(int bitDepth) { return bitDepth == 8 || bitDepth == 16 || bitDepth == 32; }

KXSimPicture kxSimMakePicture(A_long width, A_long height, int bitDepth,
                              const PF_PixelFloat& unitFill) {
  KXSimPicture p;
  p.bitDepth = bitDepth;
  // A size without area gives an empty picture that still carries the requested depth.
  if (width <= 0 || height <= 0) return p;
  p.width = width;
  p.height = height;
  const float fill[4] = {kxSimFromUnit(unitFill.alpha, bitDepth), kxSimFromUnit(unitFill.red, bitDepth),
                         kxSimFromUnit(unitFill.green, bitDepth),
                         kxSimFromUnit(unitFill.blue, bitDepth)};
  p.argb.resize(static_cast<size_t>(width) * height * 4);
  // The fill was brought to raw values once above. Pixels start at multiples of four, so the low
  // two bits of the index select the channel: index 6 takes fill[2], green.
  for (size_t i = 0; i < p.argb.size(); ++i) p.argb[i] = fill[i & 3];
  return p;
}

KXSimPicture kxSimConvertPicture(KXSimPicture picture, int bitDepth) {
  if (picture.bitDepth == bitDepth) return picture;
  // Input and output are the same buffer. This works because the row converter reads each value
  // before writing the result to the same index. From 8 to 16 bits, 128 becomes 16448.
  kxSimConvertRow(picture.argb.data(), picture.argb.size(), picture.bitDepth, bitDepth, picture.argb.data());
  picture.bitDepth = bitDepth;
  return picture;
}

A_long kxSimScaledSize(A_long size, PF_RationalScale factor) {
  if (size <= 0) return 0;
  const int64_t num = kxSimNum(factor);
  const int64_t den = kxSimDen(factor);
  // Adding den - 1 rounds up, so 1921 at 1/2 gives 961 and a size above zero does not shrink to
  // nothing.
  return static_cast<A_long>((int64_t(size) * num + den - 1) / den);
}

KXSimPicture kxSimDownsamplePicture(const KXSimPicture& picture, PF_RationalScale x,
                                    PF_RationalScale y) {
  // The factors are compared after being raised to at least 1, so 2/2 counts as full resolution
  // too.
  if ((kxSimNum(x) == kxSimDen(x) && kxSimNum(y) == kxSimDen(y)) || picture.empty()) {
    return picture;
  }
  KXSimPicture p;
  p.bitDepth = picture.bitDepth;
  p.originX = picture.originX;
  p.originY = picture.originY;
  p.width = kxSimScaledSize(picture.width, x);
  p.height = kxSimScaledSize(picture.height, y);
  p.argb.assign(static_cast<size_t>(p.width) * p.height * 4, 0.0f);
  for (A_long j = 0; j < p.height; ++j) {
    A_long y0, y1;
    kxSimSpan(j, picture.height, y, &y0, &y1);
    for (A_long i = 0; i < p.width; ++i) {
      A_long x0, x1;
      kxSimSpan(i, picture.width, x, &x0, &x1);
      double sum[4] = {0, 0, 0, 0};
      for (A_long sy = y0; sy < y1; ++sy) {
        for (A_long sx = x0; sx < x1; ++sx) {
          const float* s = &picture.argb[kxSimIndex(picture, sx, sy)];
          for (int c = 0; c < 4; ++c) sum[c] += s[c];
        }
      }
      const double n = double(y1 - y0) * double(x1 - x0);
      float* d = &p.argb[kxSimIndex(p, i, j)];
      for (int c = 0; c < 4; ++c) {
        const double v = sum[c] / n;
        // Each channel is averaged by itself, without weighting colour by alpha. Raw 8- and 16-bit
        // values must stay whole numbers, so an average of 11.5 is stored as 12, while 32-bit
        // averages keep their fraction.
        d[c] = p.bitDepth == 32 ? float(v) : float(std::round(v));
      }
    }
  }
  return p;
}

KXSimPicture kxSimCropPicture(const KXSimPicture& picture, const PF_LRect& rect) {
  KXSimPicture p;
  p.bitDepth = picture.bitDepth;
  if (rect.right <= rect.left || rect.bottom <= rect.top) return p;
  p.width = rect.right - rect.left;
  p.height = rect.bottom - rect.top;
  p.originX = picture.originX + rect.left;
  p.originY = picture.originY + rect.top;
  p.argb.assign(static_cast<size_t>(p.width) * p.height * 4, 0.0f);
  // The columns of the rect that lie inside the picture, copied row by row.
  const A_long x0 = std::max<A_long>(rect.left, 0);
  // With a rect from -2 to 3 on a picture 10 wide, columns 0 to 2 are copied to columns 2 to 4 of
  // the result, and its first two stay transparent.
  const A_long x1 = std::min<A_long>(rect.right, picture.width);
  // A rect beside the picture leaves the zero fill as the result. Going on would turn a negative
  // column count into a huge unsigned one.
  if (x1 <= x0) return p;
  for (A_long j = 0; j < p.height; ++j) {
    const A_long sy = rect.top + j;
    if (sy < 0 || sy >= picture.height) continue;
    std::copy_n(&picture.argb[kxSimIndex(picture, x0, sy)], size_t(x1 - x0) * 4,
                &p.argb[kxSimIndex(p, x0 - rect.left, j)]);
  }
  return p;
}

// Depths may differ, since both sides are read on the unit scale, and origins are not compared.
// Two empty pictures of equal size give 0.
double kxSimMaxUnitDifference(const KXSimPicture& a, const KXSimPicture& b) {
  if (a.width != b.width || a.height != b.height) return -1.0;
  double worst = 0.0;
  for (A_long y = 0; y < a.height; ++y) {
    for (A_long x = 0; x < a.width; ++x) {
      const PF_PixelFloat pa = a.unit(x, y);
      const PF_PixelFloat pb = b.unit(x, y);
      const float da[4] = {pa.alpha, pa.red, pa.green, pa.blue};
      const float db[4] = {pb.alpha, pb.red, pb.green, pb.blue};
      for (int c = 0; c < 4; ++c) {
        const double d = std::fabs(double(da[c]) - double(db[c]));
        // std::max would keep the old worst and lose the NaN, hence the early return. Callers must
        // allow for it, because a NaN result compares false with any tolerance.
        if (std::isnan(d)) return d;  // a NaN pixel differs from everything
        worst = std::max(worst, d);
      }
    }
  }
  return worst;
}
