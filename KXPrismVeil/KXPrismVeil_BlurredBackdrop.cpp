#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_WorkerTeam.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "KXPrismVeil_BlurredBackdropForm.h"
#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_SeparableBlur.h"

// Every x86-64 processor has SSE2: the divisions by the weights' sum go four to an instruction.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define KX_FROST_SSE2 1
#endif

namespace {

// Taps on each side at the most, whatever the radius.
const int kFrostMaxTaps = 200;
// Radii at or below this blur nothing.
const double kFrostMinRadiusPx = 0.01;

typedef KXBlurredBackdrop::KXRgbaF KXRgbaF;

float kxFrostClamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// One codec per depth; the blur loops are instantiated for each so no pixel pays for a switch.
// With SSE2 a pixel's four channels are read and written in one register: the same conversions
// lane by lane (an exact integer to float, the same multiply or divide, the clamp's comparisons in
// its order, the rounding add and a truncation), so the bits are the scalar ones.
struct KXFrost8 {
  typedef uint8_t Channel;
  static float read(Channel v) { return static_cast<float>(v) * (1.0f / 255.0f); }
  static Channel write(float v) { return static_cast<Channel>(kxFrostClamp01(v) * 255.0f + 0.5f); }
#if defined(KX_FROST_SSE2)
  static __m128 read4(const uint8_t* pixel) {
    int32_t bits;
    std::memcpy(&bits, pixel, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(1.0f / 255.0f));
  }
  static void write4(uint8_t* pixel, __m128 clamped) {
    const __m128i n = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(n, n), _mm_setzero_si128());
    const int32_t bits = _mm_cvtsi128_si32(bytes);
    std::memcpy(pixel, &bits, 4);
  }
#endif
};
struct KXFrost16 {
  typedef uint16_t Channel;
  static float read(Channel v) { return static_cast<float>(v) / 32768.0f; }
  static Channel write(float v) { return static_cast<Channel>(kxFrostClamp01(v) * 32768.0f + 0.5f); }
#if defined(KX_FROST_SSE2)
  static __m128 read4(const uint8_t* pixel) {
    const __m128i wide = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel)), _mm_setzero_si128());
    return _mm_div_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(32768.0f));
  }
  static void write4(uint8_t* pixel, __m128 clamped) {
    // 0 .. 32768 moved into the signed 16-bit range for the pack, and back by flipping the top bit
    const __m128i n = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(32768.0f)), _mm_set1_ps(0.5f)));
    const __m128i shifted = _mm_sub_epi32(n, _mm_set1_epi32(32768));
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(static_cast<short>(0x8000)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixel), packed);
  }
#endif
};
struct KXFrostFloat {
  typedef float Channel;
  static float read(Channel v) { return v; }
  static Channel write(float v) { return kxFrostClamp01(v); }
#if defined(KX_FROST_SSE2)
  static __m128 read4(const uint8_t* pixel) { return _mm_loadu_ps(reinterpret_cast<const float*>(pixel)); }
  static void write4(uint8_t* pixel, __m128 clamped) { _mm_storeu_ps(reinterpret_cast<float*>(pixel), clamped); }
#endif
};

template <typename Codec>
void kxFrostReadChannels(const uint8_t* pixel, float* out4) {
#if defined(KX_FROST_SSE2)
  _mm_storeu_ps(out4, Codec::read4(pixel));
#else
  typename Codec::Channel c[4];
  std::memcpy(c, pixel, sizeof(c));
  for (int i = 0; i < 4; ++i) out4[i] = Codec::read(c[i]);
#endif
}

template <typename Codec>
void kxFrostWriteChannels(uint8_t* pixel, const float* in4) {
#if defined(KX_FROST_SSE2)
  // max(v, 0) is v > 0 ? v : 0 (a value that is not a number gives 0), min(.., 1) is v < 1 ? v : 1
  Codec::write4(pixel, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in4), _mm_setzero_ps()), _mm_set1_ps(1.0f)));
#else
  typename Codec::Channel c[4];
  for (int i = 0; i < 4; ++i) c[i] = Codec::write(in4[i]);
  std::memcpy(pixel, c, sizeof(c));
#endif
}

// Stores sums / sum for a pixel: the division and the write in registers.
template <typename Codec>
void kxFrostWriteDivided(uint8_t* pixel, const float* sums4, float sum) {
#if defined(KX_FROST_SSE2)
  const __m128 v = _mm_div_ps(_mm_loadu_ps(sums4), _mm_set1_ps(sum));
  Codec::write4(pixel, _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)));
#else
  // each lane is the same IEEE division as the SSE2 one, so the bits do not depend on the form
  float v[4];
  for (int i = 0; i < 4; ++i) v[i] = sums4[i] / sum;
  kxFrostWriteChannels<Codec>(pixel, v);
#endif
}

template <typename Codec>
constexpr size_t kxFrostBytesPerPixel() {
  return 4 * sizeof(typename Codec::Channel);
}

// Reads `pixels` pixels side by side into floats, written to `out` and again to `copy`. For 8 bits,
// four pixels come in one 16-byte load and are widened and scaled lane by lane as read4 does one.
template <typename Codec>
void kxFrostReadRun(const uint8_t* in, float* out, float* copy, size_t pixels) {
  constexpr size_t bpp = kxFrostBytesPerPixel<Codec>();
  for (size_t p = 0; p < pixels; ++p) {
    kxFrostReadChannels<Codec>(in + p * bpp, out + p * 4);
    std::memcpy(copy + p * 4, out + p * 4, 4 * sizeof(float));
  }
}

#if defined(KX_FROST_SSE2)
template <>
void kxFrostReadRun<KXFrost8>(const uint8_t* in, float* out, float* copy, size_t pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(1.0f / 255.0f);
  size_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p * 4));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    const __m128 v[4] = {_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), scale),
                         _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), scale),
                         _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), scale),
                         _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), scale)};
    for (int i = 0; i < 4; ++i) {
      _mm_storeu_ps(out + p * 4 + i * 4, v[i]);
      _mm_storeu_ps(copy + p * 4 + i * 4, v[i]);
    }
  }
  for (; p < pixels; ++p) {
    kxFrostReadChannels<KXFrost8>(in + p * 4, out + p * 4);
    std::memcpy(copy + p * 4, out + p * 4, 4 * sizeof(float));
  }
}
#endif

// kxFrostReadRun in the widest form the processor runs (8 bits has an AVX2 form); the same floats
// in every form.
template <typename Codec>
void kxFrostReadRunForm(const uint8_t* in, float* out, float* copy, size_t pixels, bool avx2) {
  (void)avx2;
  kxFrostReadRun<Codec>(in, out, copy, pixels);
}

template <>
void kxFrostReadRunForm<KXFrost8>(const uint8_t* in, float* out, float* copy, size_t pixels, bool avx2) {
  size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2) done = kxFrostRead8Avx2(in, out, copy, pixels);
#else
  (void)avx2;
#endif
  kxFrostReadRun<KXFrost8>(in + done * 4, out + done * 4, copy + done * 4, pixels - done);
}

// Stores `pixels` pixels of sums / sum side by side. For 8 bits, four pixels go out in one 16-byte
// store after the same lane-wise steps as kxFrostWriteDivided: the packs saturate exactly as the
// single pixel's do, to values already limited to 0..255.
template <typename Codec>
void kxFrostWriteDividedRun(uint8_t* out, const float* sums, size_t pixels, float sum) {
  constexpr size_t bpp = kxFrostBytesPerPixel<Codec>();
  for (size_t p = 0; p < pixels; ++p) kxFrostWriteDivided<Codec>(out + p * bpp, sums + p * 4, sum);
}

#if defined(KX_FROST_SSE2)
template <>
void kxFrostWriteDividedRun<KXFrost8>(uint8_t* out, const float* sums, size_t pixels, float sum) {
  const __m128 divisor = _mm_set1_ps(sum);
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  auto quantise = [&](const float* s4) {
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_div_ps(_mm_loadu_ps(s4), divisor), zero), one);
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half));
  };
  size_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    const __m128i lo = _mm_packs_epi32(quantise(sums + p * 4), quantise(sums + p * 4 + 4));
    const __m128i hi = _mm_packs_epi32(quantise(sums + p * 4 + 8), quantise(sums + p * 4 + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p * 4), _mm_packus_epi16(lo, hi));
  }
  for (; p < pixels; ++p) kxFrostWriteDivided<KXFrost8>(out + p * 4, sums + p * 4, sum);
}
#endif

// kxFrostWriteDividedRun in the widest form the processor runs (8 bits has an AVX2 form); the
// same bytes in every form.
template <typename Codec>
void kxFrostWriteDividedRunForm(uint8_t* out, const float* sums, size_t pixels, float sum, bool avx2) {
  (void)avx2;
  kxFrostWriteDividedRun<Codec>(out, sums, pixels, sum);
}

template <>
void kxFrostWriteDividedRunForm<KXFrost8>(uint8_t* out, const float* sums, size_t pixels, float sum, bool avx2) {
  size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2) done = kxFrostWriteDivided8Avx2(out, sums, pixels, sum);
#else
  (void)avx2;
#endif
  kxFrostWriteDividedRun<KXFrost8>(out + done * 4, sums + done * 4, pixels - done, sum);
}

size_t kxFrostBytesPerPixel(KXGlassDepth depth) {
  switch (depth) {
    case kKXGlassDepth16u: return kxFrostBytesPerPixel<KXFrost16>();
    case kKXGlassDepth32f: return kxFrostBytesPerPixel<KXFrostFloat>();
    default: return kxFrostBytesPerPixel<KXFrost8>();
  }
}

// The separable Gaussian over validated arguments, in one depth: the pixels of `rect` of the
// blurred `src` written into `dst` (which may be `src` when rect is the whole world). Each written
// pixel gets exactly the bits the whole world's blur gives it: the horizontal pass covers the
// rows any tap of the rectangle reaches and reads the world (transparent beyond its edges) around
// the rectangle's columns, and the vertical pass sums the same rows of the world in the same order.
template <typename Codec>
void kxFrostBlur(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes, int width, int height,
                 double radiusPx, const KXFrostRect& rect) {
  const int taps = radiusPx >= kFrostMaxTaps ? kFrostMaxTaps : static_cast<int>(std::ceil(radiusPx));
  // Weights in single precision; w[0] = 1 keeps their sum far from zero.
  const float sigma = std::max(static_cast<float>(radiusPx) * 0.33333334f, 0.5f);
  std::vector<float> weights(2 * taps + 1);
  float sum = 0.0f;
  for (int k = -taps; k <= taps; ++k) {
    const float kf = static_cast<float>(k);
    weights[k + taps] = std::exp(-(kf * kf) * 0.5f / (sigma * sigma));
    sum += weights[k + taps];
  }
  constexpr size_t bpp = kxFrostBytesPerPixel<Codec>();
  const int columns = rect.right - rect.left;
  // Rows of the world the vertical pass reads for the rectangle's rows.
  const int gridTop = std::max(rect.top - taps, 0);
  const int gridBottom = std::min(rect.bottom + taps, height);
  const int gridRows = gridBottom - gridTop;
  // Each pass sums the weighted taps and then divides by the weights' sum, in that order: the
  // GPU twin does the same, and dividing the weights first rounds differently.
  const size_t rowElems = static_cast<size_t>(columns) * 4;
  // Every element is written by the horizontal pass before it is read, so the grid starts
  // uninitialised and its pages are first touched by the threads that fill them.
  const size_t stride = kxBlurGridStride<float>(rowElems);
  // Rows start on cache lines (the allocation gives 16 bytes), so that no register load of the
  // vertical pass straddles two lines.
  std::unique_ptr<float[]> block(new float[stride * static_cast<size_t>(gridRows) + kxBlurLineElements<float>()]);
  float* across = kxBlurAlignToLine(block.get());
  kxAdviseLargePages(across, stride * static_cast<size_t>(gridRows) * sizeof(float));

  const bool avx2 = kxActiveCpuForm() == kKXCpuFormAvx2;
  KXCpuWorkerLease lease(kxCpuWorkerRequest(columns, gridRows));
  const uint32_t threads = lease.granted + 1;

  // Horizontal: the grid's rows of the world, transparent beyond its edges, into the float grid.
  auto horizontal = [&](int firstRow, int lastRow) {
    // The row twice (kxBlurSumTapsAlternating): from a cache line on for the even taps, and one
    // pixel further along from a cache line on for the odd taps, so that no tap's reads straddle
    // two lines. Both copies are zero beyond what is read into them.
    const size_t pad = kxBlurRowPadding(4, taps);
    const size_t line = kxBlurLineElements<float>();
    std::vector<float> evenBlock(rowElems + 2 * pad + line), oddBlock(rowElems + 2 * pad + 4 + line);
    float* row = kxBlurAlignToLine(evenBlock.data() + pad);
    float* shifted = kxBlurAlignToLine(oddBlock.data() + pad + 4);  // shifted[i] = row[i + 4]
    // Columns rect.left - taps .. rect.right + taps - 1 of the world, zero outside it.
    const int readFirst = std::max(rect.left - taps, 0);
    const int readEnd = std::min(rect.right + taps, width);
    const ptrdiff_t readOffset = (static_cast<ptrdiff_t>(readFirst) - rect.left) * 4;
    for (int g = firstRow; g <= lastRow; ++g) {
      const uint8_t* in = src + static_cast<size_t>(gridTop + g) * srcRowBytes;
      kxFrostReadRunForm<Codec>(in + static_cast<size_t>(readFirst) * bpp, row + readOffset, shifted + readOffset - 4,
                                static_cast<size_t>(readEnd - readFirst), avx2);
      float* out = &across[static_cast<size_t>(g) * stride];
      // divided by the weights' sum as each sum leaves its register
      kxBlurSumTapsAlternating(row, shifted - 4, 4, -taps, taps, weights.data(), taps, rowElems, out, &sum);
    }
  };

  // Vertical: over the rows inside the world, into the rectangle of dst.
  auto vertical = [&](int firstRow, int lastRow) {
    kxBlurColumnsInStrips(across, rowElems, stride, 4, gridTop, height, rect.top + firstRow, rect.top + lastRow,
                          weights.data(), taps, [&](int y, size_t first, const float* acc, size_t count) {
                            uint8_t* out = dst + static_cast<size_t>(y) * dstRowBytes +
                                           (static_cast<size_t>(rect.left) + first / 4) * bpp;
                            kxFrostWriteDividedRunForm<Codec>(out, acc, count / 4, sum, avx2);
                          });
  };
  // One start of the workers for both passes: the vertical pass reads rows of other bands, so the
  // members meet between them.
  kxRunWorkerTeam(threads, [&](KXWorkerTeam& team, uint32_t member) {
    int first = 0, last = -1;
    if (team.band(gridRows, member, first, last)) horizontal(first, last);
    team.sync();
    if (team.band(rect.bottom - rect.top, member, first, last)) vertical(first, last);
  });
}

void kxFrostBlurDepth(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes, int width,
                      int height, KXGlassDepth depth, double radiusPx, const KXFrostRect& rect) {
  switch (depth) {
    case kKXGlassDepth16u:
      kxFrostBlur<KXFrost16>(src, srcRowBytes, dst, dstRowBytes, width, height, radiusPx, rect);
      break;
    case kKXGlassDepth32f:
      kxFrostBlur<KXFrostFloat>(src, srcRowBytes, dst, dstRowBytes, width, height, radiusPx, rect);
      break;
    default: kxFrostBlur<KXFrost8>(src, srcRowBytes, dst, dstRowBytes, width, height, radiusPx, rect); break;
  }
}

// The rectangle limited to the world; false when nothing of it is left.
bool kxFrostClipRect(const KXFrostRect& in, int width, int height, KXFrostRect* out) {
  out->left = std::max(in.left, 0);
  out->top = std::max(in.top, 0);
  out->right = std::min(in.right, width);
  out->bottom = std::min(in.bottom, height);
  return out->left < out->right && out->top < out->bottom;
}

}  // namespace

KXBlurredBackdrop::KXBlurredBackdrop() : world(), pixels(), valid(false) {}

KXBlurredBackdrop::KXBlurredBackdrop(const PF_LayerDef* source, KXGlassDepth depth, double radiusPx,
                                     const KXFrostRegion* region)
    : KXBlurredBackdrop() {
  if (!source || !source->data || !(radiusPx > kFrostMinRadiusPx)) return;
  acquireOwned(source, depth, radiusPx, region);
}

void KXBlurredBackdrop::release() {
  valid = false;
  KXFrostPixels().swap(pixels);
  world = PF_LayerDef();
}

void KXBlurredBackdrop::acquireOwned(const PF_LayerDef* source, KXGlassDepth depth, double radiusPx,
                                     const KXFrostRegion* region) {
  release();
  if (!source || !source->data || source->width < 2 || source->height < 2) return;
  const size_t bpp = kxFrostBytesPerPixel(depth);
  const size_t rowLen = static_cast<size_t>(source->width) * bpp;
  // Each source row must hold a whole row of pixels, and the packed copy's row bytes must fit the
  // host's 32-bit field.
  if (source->rowbytes < 0 || static_cast<size_t>(source->rowbytes) < rowLen ||
      rowLen > static_cast<size_t>(std::numeric_limits<A_long>::max())) {
    return;
  }
  // The float grid holds 16 bytes per pixel.
  if (static_cast<uint64_t>(source->width) * static_cast<uint64_t>(source->height) >
      std::numeric_limits<size_t>::max() / (4 * sizeof(float))) {
    return;
  }
  const KXFrostRect all = {0, 0, source->width, source->height};
  try {
    // Pixels no rectangle covers are never read: they stay transparent black, and untouched.
    pixels.resize(rowLen * static_cast<size_t>(source->height));
    kxAdviseLargePages(pixels.data(), pixels.size());
    const uint8_t* src = static_cast<const uint8_t*>(source->data);
    if (radiusPx > kFrostMinRadiusPx && std::ceil(radiusPx) >= 1.0) {
      const int count = !region || region->whole ? 1 : std::min(std::max(region->count, 0), static_cast<int>(kKXFrostRegionRects));
      for (int i = 0; i < count; ++i) {
        KXFrostRect rect;
        if (!kxFrostClipRect(!region || region->whole ? all : region->rects[i], source->width, source->height,
                             &rect)) {
          continue;
        }
        kxFrostBlurDepth(src, static_cast<size_t>(source->rowbytes), pixels.data(), rowLen, source->width,
                         source->height, depth, radiusPx, rect);
      }
    } else {
      // Too small a radius blurs nothing: the copy is the world itself.
      for (A_long y = 0; y < source->height; ++y) {
        std::memcpy(&pixels[static_cast<size_t>(y) * rowLen], src + static_cast<size_t>(y) * source->rowbytes,
                    rowLen);
      }
    }
  } catch (const std::exception&) {
    release();
    return;
  }
  world = *source;
  world.data = pixels.data();
  world.rowbytes = static_cast<A_long>(rowLen);
  world.world_flags = source->world_flags | PF_WorldFlag_WRITEABLE;
  if (depth == kKXGlassDepth16u || depth == kKXGlassDepth32f) world.world_flags |= PF_WorldFlag_DEEP;
  valid = true;
}

bool KXBlurredBackdrop::blurRgbaWorld(void* pixels, A_long rowBytes, A_long width, A_long height,
                                      KXGlassDepth depth, double radiusPx) {
  if (!pixels || width < 2 || height < 2 || !(radiusPx > kFrostMinRadiusPx)) return true;
  if (!(std::ceil(radiusPx) >= 1.0)) return true;
  const size_t bpp = kxFrostBytesPerPixel(depth);
  if (rowBytes < 0 || static_cast<size_t>(rowBytes) < static_cast<size_t>(width) * bpp) return false;
  // The float grid holds 16 bytes per pixel.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      std::numeric_limits<size_t>::max() / (4 * sizeof(float))) {
    return false;
  }
  uint8_t* bytes = static_cast<uint8_t*>(pixels);
  try {
    // In place: the horizontal pass has read every row before the vertical pass writes one.
    kxFrostBlurDepth(bytes, static_cast<size_t>(rowBytes), bytes, static_cast<size_t>(rowBytes), width, height,
                     depth, radiusPx, KXFrostRect{0, 0, width, height});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

KXRgbaF KXBlurredBackdrop::readPixel(const void* pixels, A_long rowBytes, A_long width, A_long height,
                                     KXGlassDepth depth, A_long x, A_long y) {
  KXRgbaF out = {0.0f, 0.0f, 0.0f, 0.0f};
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return out;
  const uint8_t* pixel = static_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * rowBytes +
                         static_cast<size_t>(x) * kxFrostBytesPerPixel(depth);
  float c[4];
  switch (depth) {
    case kKXGlassDepth16u: kxFrostReadChannels<KXFrost16>(pixel, c); break;
    case kKXGlassDepth32f: kxFrostReadChannels<KXFrostFloat>(pixel, c); break;
    default: kxFrostReadChannels<KXFrost8>(pixel, c); break;
  }
  out = {c[0], c[1], c[2], c[3]};
  return out;
}

void KXBlurredBackdrop::writePixel(void* pixels, A_long rowBytes, KXGlassDepth depth, A_long x, A_long y,
                                   const KXRgbaF& rgba) {
  if (!pixels || x < 0 || y < 0) return;
  uint8_t* pixel = static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * rowBytes +
                   static_cast<size_t>(x) * kxFrostBytesPerPixel(depth);
  const float c[4] = {rgba.alpha, rgba.red, rgba.green, rgba.blue};
  switch (depth) {
    case kKXGlassDepth16u: kxFrostWriteChannels<KXFrost16>(pixel, c); break;
    case kKXGlassDepth32f: kxFrostWriteChannels<KXFrostFloat>(pixel, c); break;
    default: kxFrostWriteChannels<KXFrost8>(pixel, c); break;
  }
}
