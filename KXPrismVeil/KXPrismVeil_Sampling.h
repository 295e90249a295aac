// Bilinear readers of the host's pixel worlds. Each reader exists once as a template specialised
// by depth (for loops that already know the depth) and once with the depth as an argument; both
// give identical results.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "KXPrismVeil_HotInline.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// Every x86-64 processor has SSE2: the bilinear reads work on two channels at a time there. Each
// lane does the scalar form's own operations (no fused multiply-add), so the bytes are the same.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define KX_SAMPLING_SSE2 1
#endif


// A colour inside the compositor: red, green, blue, alpha, straight alpha, unclamped.
struct KXColor {
  double r;
  double g;
  double b;
  double a;
};

namespace kx_sampling {

// v / 255 for every 8-bit channel value, worked out when compiling: the same doubles the division
// gives (both round correctly), read from a table in the hot loops instead of divided per channel.
struct KXUnit8Table {
  double v[256];
};
constexpr KXUnit8Table kxMakeUnit8Table()
{
  KXUnit8Table t{};
  for (int i = 0; i < 256; ++i) {
    t.v[i] = i / 255.0;
  }
  return t;
}
inline constexpr KXUnit8Table kxUnit8 = kxMakeUnit8Table();

// First channel of pixel (x, y) and its byte layout by depth; any depth other than 16u or 32f
// reads as 8-bit.
template <int Depth>
struct KXPixelReader {
  static KXColor read(const uint8_t* row, int x)
  {
    const PF_Pixel8& p = reinterpret_cast<const PF_Pixel8*>(row)[x];
    return KXColor{kxUnit8.v[p.red], kxUnit8.v[p.green], kxUnit8.v[p.blue], kxUnit8.v[p.alpha]};
  }
  static double alpha(const uint8_t* row, int x)
  {
    return kxUnit8.v[reinterpret_cast<const PF_Pixel8*>(row)[x].alpha];
  }
};

template <>
struct KXPixelReader<kKXGlassDepth16u> {
  static KXColor read(const uint8_t* row, int x)
  {
    const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(row)[x];
    return KXColor{p.red / 32768.0, p.green / 32768.0, p.blue / 32768.0, p.alpha / 32768.0};
  }
  static double alpha(const uint8_t* row, int x)
  {
    return reinterpret_cast<const PF_Pixel16*>(row)[x].alpha / 32768.0;
  }
};

template <>
struct KXPixelReader<kKXGlassDepth32f> {
  static KXColor read(const uint8_t* row, int x)
  {
    const PF_PixelFloat& p = reinterpret_cast<const PF_PixelFloat*>(row)[x];
    return KXColor{p.red, p.green, p.blue, p.alpha};
  }
  static double alpha(const uint8_t* row, int x)
  {
    return reinterpret_cast<const PF_PixelFloat*>(row)[x].alpha;
  }
};

inline const uint8_t* kxWorldRow(const PF_LayerDef* world, int y)
{
  return static_cast<const uint8_t*>(world->data) + static_cast<ptrdiff_t>(y) * world->rowbytes;
}

// One axis of a bilinear lookup: the two clamped indices and the unclamped fraction. A position
// outside the grid reads its nearest edge (both indices clamp to it); a position that is not a
// number reads the first index and one that is infinite the nearest end, so no conversion of an
// unrepresentable value to an integer ever happens. Indices also stay inside the world's own
// extent (limit) when a caller addresses it with a larger grid.
struct KXAxisTaps {
  int i0;
  int i1;
  double t;
};

inline KXAxisTaps kxAxisTaps(double pos, int size, int limit)
{
  const int last = (size < limit ? size : limit) - 1;
  const double f = std::floor(pos);
  KXAxisTaps taps;
  taps.i0 = f >= 0.0 ? (f >= last ? last : static_cast<int>(f)) : 0;
  taps.i1 = f + 1.0 >= 0.0 ? (f + 1.0 >= last ? last : static_cast<int>(f + 1.0)) : 0;
  taps.t = pos - f;
  if (!std::isfinite(taps.t)) {
    taps.t = 0.0;
  }
  return taps;
}

inline double kxLerp(double a, double b, double t) { return a + (b - a) * t; }

inline KXColor kxLerpColor(const KXColor& a, const KXColor& b, double t)
{
  return KXColor{kxLerp(a.r, b.r, t), kxLerp(a.g, b.g, t), kxLerp(a.b, b.b, t), kxLerp(a.a, b.a, t)};
}

// One axis of a bilinear lookup at a position already known to lie in [0, size - 1]: the taps
// kxAxisTaps gives there, without its guards. For such a position truncation is the floor, and it
// costs one conversion where the floor of a baseline x86-64 build is a sequence of a dozen.
// The second index follows from the first: below the last index it is the next one, else the last.
inline KXAxisTaps kxAxisTapsInGrid(double pos, int size)
{
  const int last = size - 1;
  const int whole = static_cast<int>(pos);
  const double f = static_cast<double>(whole);
  KXAxisTaps taps;
  taps.i0 = whole >= last ? last : whole;
  taps.i1 = whole >= last ? last : whole + 1;
  taps.t = pos - f;
  return taps;
}

#if KX_SAMPLING_SSE2
// A colour in two registers: (red, green) and (blue, alpha).
struct KXColorLanes {
  __m128d rg;
  __m128d ba;
};

template <int Depth>
struct KXPixelLanes {
  KX_HOT_INLINE static KXColorLanes read(const uint8_t* row, int x)
  {
    const PF_Pixel8& p = reinterpret_cast<const PF_Pixel8*>(row)[x];
    return KXColorLanes{_mm_set_pd(kxUnit8.v[p.green], kxUnit8.v[p.red]),
                        _mm_set_pd(kxUnit8.v[p.alpha], kxUnit8.v[p.blue])};
  }
};

template <>
struct KXPixelLanes<kKXGlassDepth16u> {
  KX_HOT_INLINE static KXColorLanes read(const uint8_t* row, int x)
  {
    const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(row)[x];
    const __m128d scale = _mm_set1_pd(32768.0);
    return KXColorLanes{_mm_div_pd(_mm_set_pd(p.green, p.red), scale), _mm_div_pd(_mm_set_pd(p.alpha, p.blue), scale)};
  }
};

template <>
struct KXPixelLanes<kKXGlassDepth32f> {
  KX_HOT_INLINE static KXColorLanes read(const uint8_t* row, int x)
  {
    const PF_PixelFloat& p = reinterpret_cast<const PF_PixelFloat*>(row)[x];
    return KXColorLanes{_mm_set_pd(p.green, p.red), _mm_set_pd(p.alpha, p.blue)};
  }
};

// a + (b - a) * t in every lane, the operations of kxLerp.
KX_HOT_INLINE KXColorLanes kxLerpLanes(const KXColorLanes& a, const KXColorLanes& b, __m128d t)
{
  return KXColorLanes{_mm_add_pd(a.rg, _mm_mul_pd(_mm_sub_pd(b.rg, a.rg), t)),
                      _mm_add_pd(a.ba, _mm_mul_pd(_mm_sub_pd(b.ba, a.ba), t))};
}

KX_HOT_INLINE KXColor kxColorOfLanes(const KXColorLanes& c)
{
  KXColor out;
  _mm_storeu_pd(&out.r, c.rg);
  _mm_storeu_pd(&out.b, c.ba);
  return out;
}
#endif

}  // namespace kx_sampling

// Where a bilinear read of a world lands: its two rows, two columns and two fractions.
struct KXBilinearTaps {
  int x0;
  int x1;
  int y0;
  int y1;
  double tx;
  double ty;
};

// The taps of kxSampleArgbAt; false where that read gives transparent black.
KX_HOT_INLINE bool kxBilinearTapsAt(const PF_LayerDef* world, double fx, double fy, int width, int height,
                             KXBilinearTaps* taps)
{
  using namespace kx_sampling;
  if (!world || !world->data || width < 2 || height < 2 || world->width < 1 || world->height < 1) {
    return false;
  }
  const KXAxisTaps tx = kxAxisTaps(fx * (width - 1), width, world->width);
  const KXAxisTaps ty = kxAxisTaps(fy * (height - 1), height, world->height);
  *taps = KXBilinearTaps{tx.i0, tx.i1, ty.i0, ty.i1, tx.t, ty.t};
  return true;
}

// The bilinear read of a world with pixels at taps that lie inside it, one channel at a time: the
// reference form, and the form of processors without SSE2.
template <int Depth>
KX_HOT_INLINE KXColor kxBilinearReadScalar(const PF_LayerDef* world, const KXBilinearTaps& taps)
{
  using namespace kx_sampling;
  const uint8_t* row0 = kxWorldRow(world, taps.y0);
  const uint8_t* row1 = kxWorldRow(world, taps.y1);
  const KXColor top =
      kxLerpColor(KXPixelReader<Depth>::read(row0, taps.x0), KXPixelReader<Depth>::read(row0, taps.x1), taps.tx);
  const KXColor bottom =
      kxLerpColor(KXPixelReader<Depth>::read(row1, taps.x0), KXPixelReader<Depth>::read(row1, taps.x1), taps.tx);
  return kxLerpColor(top, bottom, taps.ty);
}

#if KX_SAMPLING_SSE2
// The same read, two channels at a time; the same values.
template <int Depth>
KX_HOT_INLINE kx_sampling::KXColorLanes kxBilinearReadLanes(const PF_LayerDef* world, const KXBilinearTaps& taps)
{
  using namespace kx_sampling;
  const uint8_t* row0 = kxWorldRow(world, taps.y0);
  const uint8_t* row1 = kxWorldRow(world, taps.y1);
  const __m128d tx = _mm_set1_pd(taps.tx);
  const KXColorLanes top =
      kxLerpLanes(KXPixelLanes<Depth>::read(row0, taps.x0), KXPixelLanes<Depth>::read(row0, taps.x1), tx);
  const KXColorLanes bottom =
      kxLerpLanes(KXPixelLanes<Depth>::read(row1, taps.x0), KXPixelLanes<Depth>::read(row1, taps.x1), tx);
  return kxLerpLanes(top, bottom, _mm_set1_pd(taps.ty));
}
#endif

// The bilinear read in the processor's best form; the same values as the scalar form.
template <int Depth>
KX_HOT_INLINE KXColor kxBilinearRead(const PF_LayerDef* world, const KXBilinearTaps& taps)
{
#if KX_SAMPLING_SSE2
  return kx_sampling::kxColorOfLanes(kxBilinearReadLanes<Depth>(world, taps));
#else
  return kxBilinearReadScalar<Depth>(world, taps);
#endif
}

// kxSampleArgb_AE for a known depth: fx, fy are fractions of the pixel grid (0 = left column /
// top row, 1 = right column / bottom row); width and height address the world.
template <int Depth>
inline KXColor kxSampleArgbAt(const PF_LayerDef* world, double fx, double fy, int width, int height)
{
  KXBilinearTaps taps;
  if (!kxBilinearTapsAt(world, fx, fy, width, height, &taps)) {
    return KXColor{0.0, 0.0, 0.0, 0.0};
  }
  return kxBilinearRead<Depth>(world, taps);
}

// The grid fractions kxSampleArgbLayerPixelAt reads a world at; false where it gives transparent
// black.
inline bool kxLayerPixelFractions(const PF_LayerDef* world, double layerX, double layerY, double* fx, double* fy)
{
  if (!world || !world->data || world->width <= 1 || world->height <= 1) {
    return false;
  }
  const double lastX = world->width - 1;
  const double lastY = world->height - 1;
  double x = layerX - world->origin_x;
  double y = layerY - world->origin_y;
  // clamp written so that a NaN position lands on the first pixel rather than propagating
  x = x > 0.0 ? (x < lastX ? x : lastX) : 0.0;
  y = y > 0.0 ? (y < lastY ? y : lastY) : 0.0;
  *fx = x / lastX;
  *fy = y / lastY;
  return true;
}

// kxSampleArgbLayerPixel for a known depth: a position in layer pixels (y down), the world placed
// at its origin.
template <int Depth>
inline KXColor kxSampleArgbLayerPixelAt(const PF_LayerDef* world, double layerX, double layerY)
{
  double fx, fy;
  if (!kxLayerPixelFractions(world, layerX, layerY, &fx, &fy)) {
    return KXColor{0.0, 0.0, 0.0, 0.0};
  }
  return kxSampleArgbAt<Depth>(world, fx, fy, world->width, world->height);
}

// True when two worlds with pixels are read at the same taps for every position: the same size and
// origin.
inline bool kxSameWorldGeometry(const PF_LayerDef* a, const PF_LayerDef* b)
{
  return a && b && a->data && b->data && a->width == b->width && a->height == b->height &&
         a->origin_x == b->origin_x && a->origin_y == b->origin_y;
}

// kxSampleArgbLayerPixelAt of two worlds of the same geometry (kxSameWorldGeometry) at one
// position, the position worked out once; each result is exactly the single read's.
template <int Depth>
inline void kxSampleArgbLayerPixelPairAt(const PF_LayerDef* a, const PF_LayerDef* b, double layerX, double layerY,
                                         KXColor* outA, KXColor* outB)
{
  double fx, fy;
  if (!kxLayerPixelFractions(a, layerX, layerY, &fx, &fy)) {
    *outA = *outB = KXColor{0.0, 0.0, 0.0, 0.0};
    return;
  }
  // The fractions lie in [0, 1] and the world is at least 2 x 2 with pixels, so the positions lie
  // in the grid and every guard of kxBilinearTapsAt holds.
  const kx_sampling::KXAxisTaps tx = kx_sampling::kxAxisTapsInGrid(fx * (a->width - 1), a->width);
  const kx_sampling::KXAxisTaps ty = kx_sampling::kxAxisTapsInGrid(fy * (a->height - 1), a->height);
  const KXBilinearTaps taps{tx.i0, tx.i1, ty.i0, ty.i1, tx.t, ty.t};
  *outA = kxBilinearRead<Depth>(a, taps);
  *outB = kxBilinearRead<Depth>(b, taps);
}

// kxSampleCoverage for a known depth: the alpha at a UV point whose v points up.
template <int Depth>
inline double kxSampleCoverageAt(const PF_LayerDef* world, double u, double v, int width, int height)
{
  using namespace kx_sampling;
  if (!world || !world->data || width < 2 || height < 2 || world->width < 1 || world->height < 1) {
    return 0.0;
  }
  u = u > 0.0 ? (u < 1.0 ? u : 1.0) : 0.0;
  v = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
  const KXAxisTaps tx = kxAxisTaps(u * (width - 1), width, world->width);
  const KXAxisTaps ty = kxAxisTaps((1.0 - v) * (height - 1), height, world->height);
  const uint8_t* row0 = kxWorldRow(world, ty.i0);
  const uint8_t* row1 = kxWorldRow(world, ty.i1);
  const double top = kxLerp(KXPixelReader<Depth>::alpha(row0, tx.i0), KXPixelReader<Depth>::alpha(row0, tx.i1), tx.t);
  const double bottom = kxLerp(KXPixelReader<Depth>::alpha(row1, tx.i0), KXPixelReader<Depth>::alpha(row1, tx.i1), tx.t);
  return kxLerp(top, bottom, ty.t);
}

// The same readers with the depth as an argument.
KXColor kxSampleArgb_AE(const PF_LayerDef* world, double fx, double fy, int width, int height, int depth);
KXColor kxSampleArgbLayerPixel(const PF_LayerDef* world, double layerX, double layerY, int depth);
double kxSampleCoverage(const PF_LayerDef* world, double u, double v, int width, int height, int depth);
