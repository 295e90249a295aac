#include "KXPrismVeil_Composite.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "KXPrismVeil_CpuWorkers.h"

namespace {

// v * scale truncated toward zero and limited to 0..maxValue; the limit comes first so that no
// out-of-range or not-a-number value is ever converted to an integer.
template <typename Channel>
Channel kxTruncatedChannel(double v, double scale, double maxValue) {
  const double scaled = v * scale;
  if (!(scaled > 0.0)) return 0;
  if (scaled >= maxValue) return static_cast<Channel>(maxValue);
  return static_cast<Channel>(scaled);
}

float kxNearestFloat(double v) {
  // Beyond the float range the conversion itself would be undefined: such values become infinite.
  if (std::fabs(v) > FLT_MAX) return v > 0.0 ? HUGE_VALF : -HUGE_VALF;
  return static_cast<float>(v);
}

// A float taken to double and back to the nearest float is itself, bit for bit, with two
// exceptions: a signalling not-a-number comes back quiet (its quiet bit set, sign and payload
// kept), and, when the thread treats subnormals as zero (DAZ) or flushes them (FTZ), a subnormal
// comes back as a zero. Infinities pass kxNearestFloat's limit unchanged. So while neither mode is
// on, a run of input floats stores as its bits with every not-a-number's quiet bit set.
bool kxFloatRoundTripKeepsBits() {
#if KX_SAMPLING_SSE2
  const unsigned kFlushToZero = 0x8000u, kDenormalsAreZero = 0x0040u;
  return (_mm_getcsr() & (kFlushToZero | kDenormalsAreZero)) == 0;
#else
  return false;
#endif
}

void kxCopyFloatsAsRoundTrip(const float* in, float* out, size_t n) {
  const uint32_t kMagnitude = 0x7fffffffu, kInfinity = 0x7f800000u, kQuiet = 0x00400000u;
  size_t i = 0;
#if KX_SAMPLING_SSE2
  const __m128i magnitude = _mm_set1_epi32(static_cast<int>(kMagnitude));
  const __m128i infinity = _mm_set1_epi32(static_cast<int>(kInfinity));
  const __m128i quiet = _mm_set1_epi32(static_cast<int>(kQuiet));
  for (; i + 4 <= n; i += 4) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Magnitudes are below 2^31, so the signed comparison orders them: above infinity is not a number.
    const __m128i nan = _mm_cmpgt_epi32(_mm_and_si128(bits, magnitude), infinity);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(bits, _mm_and_si128(nan, quiet)));
  }
#endif
  for (; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, in + i, sizeof(bits));
    if ((bits & kMagnitude) > kInfinity) bits |= kQuiet;
    std::memcpy(out + i, &bits, sizeof(bits));
  }
}

// Per-frame tables of the stores.
struct KXCompositeTables {
  // The 8-bit store of every 8-bit input value as the glass pixel reads it (value / 255).
  A_u_char unit8Store[256];
  // Every value stores as itself: a run of input pixels is copied as it stands.
  bool unit8StoreKeeps;
};

void kxPrepareCompositeTables(KXCompositeTables* t) {
  t->unit8StoreKeeps = true;
  for (int i = 0; i < 256; ++i) {
    t->unit8Store[i] = kxTruncatedChannel<A_u_char>(kx_sampling::kxUnit8.v[i], 255.0, 255.0);
    t->unit8StoreKeeps = t->unit8StoreKeeps && t->unit8Store[i] == i;
  }
}

// A run of shaded pixels: with the shortcuts on (lanes) through the store that converts two
// channels to an instruction, which gives the plain store's bytes, else through the plain store.
template <typename Pixel, void (*Plain)(const KXColor&, Pixel*), void (*TwoChannels)(const KXColor&, Pixel*)>
void kxStoreShadedRun(bool lanes, const KXColor* c, Pixel* out, int n) {
  if (lanes) {
    for (int i = 0; i < n; ++i) TwoChannels(c[i], &out[i]);
    return;
  }
  for (int i = 0; i < n; ++i) Plain(c[i], &out[i]);
}

#if KX_SAMPLING_SSE2
constexpr void (*kStore8TwoChannels)(const KXColor&, PF_Pixel8*) = kxStoreGlassPixel8Lanes;
constexpr void (*kStoreFloatTwoChannels)(const KXColor&, PF_PixelFloat*) = kxStoreGlassPixelFloatLanes;
#else
constexpr void (*kStore8TwoChannels)(const KXColor&, PF_Pixel8*) = kxStoreGlassPixel8;
constexpr void (*kStoreFloatTwoChannels)(const KXColor&, PF_PixelFloat*) = kxStoreGlassPixelFloat;
#endif

// Each store also writes a run of input pixels as the glass pixel stores them where it passes the
// input through: the read's conversion followed by the store's, worked out once per value.
struct KXCompositeStore8 {
  typedef PF_Pixel8 Pixel;
  static void store(const KXColor& c, Pixel* out) { kxStoreGlassPixel8(c, out); }
  static void storeRun(bool lanes, const KXColor* c, Pixel* out, int n) {
    kxStoreShadedRun<Pixel, kxStoreGlassPixel8, kStore8TwoChannels>(lanes, c, out, n);
  }
  static void storeInput(const KXCompositeTables& t, const Pixel* in, Pixel* out, int n) {
    if (t.unit8StoreKeeps) {
      std::memcpy(out, in, static_cast<size_t>(n) * sizeof(Pixel));
      return;
    }
    for (int i = 0; i < n; ++i) {
      out[i].alpha = t.unit8Store[in[i].alpha];
      out[i].red = t.unit8Store[in[i].red];
      out[i].green = t.unit8Store[in[i].green];
      out[i].blue = t.unit8Store[in[i].blue];
    }
  }
};
struct KXCompositeStore16 {
  typedef PF_Pixel16 Pixel;
  static void store(const KXColor& c, Pixel* out) { kxStoreGlassPixel16(c, out); }
  static void storeRun(bool lanes, const KXColor* c, Pixel* out, int n) {
    kxStoreShadedRun<Pixel, kxStoreGlassPixel16, kxStoreGlassPixel16>(lanes, c, out, n);
  }
  // A 16-bit value p reads as p / 32768 and stores as that times 32768, p again: both steps scale by
  // a power of two, which is exact, and p is within the store's limits 0..65535.
  static void storeInput(const KXCompositeTables&, const Pixel* in, Pixel* out, int n) {
    std::memcpy(out, in, static_cast<size_t>(n) * sizeof(Pixel));
  }
};
struct KXCompositeStoreFloat {
  typedef PF_PixelFloat Pixel;
  static void store(const KXColor& c, Pixel* out) { kxStoreGlassPixelFloat(c, out); }
  static void storeRun(bool lanes, const KXColor* c, Pixel* out, int n) {
    kxStoreShadedRun<Pixel, kxStoreGlassPixelFloat, kStoreFloatTwoChannels>(lanes, c, out, n);
  }
  // Through double and back, as the read and the store go (a signalling not-a-number comes out quiet).
  static void storeInput(const KXCompositeTables&, const Pixel* in, Pixel* out, int n) {
    if (kxFloatRoundTripKeepsBits()) {
      kxCopyFloatsAsRoundTrip(reinterpret_cast<const float*>(in), reinterpret_cast<float*>(out),
                              static_cast<size_t>(n) * 4);
      return;
    }
    // The compiler may fold a float's trip to double and back into no operation at all; the
    // double is held in memory so that both conversions happen, under the thread's modes, as
    // they do for a pixel that is read and stored on its own.
    for (int i = 0; i < n; ++i) {
      volatile double alpha = in[i].alpha, red = in[i].red, green = in[i].green, blue = in[i].blue;
      out[i].alpha = kxNearestFloat(alpha);
      out[i].red = kxNearestFloat(red);
      out[i].green = kxNearestFloat(green);
      out[i].blue = kxNearestFloat(blue);
    }
  }
};

// Blocks tested for the glass's reach: a wide one first, then its narrow parts.
const int kBlockRows = 8;
const int kBlockColumns = 8;
const int kWideBlockColumns = 64;

template <typename Store>
void kxStoreUnrefractedBlock(const KXGlassFrameContext& ctx, const KXCompositeTables& tables, uint8_t* base,
                             ptrdiff_t rowBytes, int x0, int y0, int x1, int y1) {
  typedef typename Store::Pixel Pixel;
  if (!ctx.pixelShortcuts) {
    for (int y = y0; y <= y1; ++y) {
      Pixel* row = reinterpret_cast<Pixel*>(base + y * rowBytes);
      for (int x = x0; x <= x1; ++x) Store::store(kxComputeGlassUnrefractedPixel(ctx, x, y), &row[x]);
    }
    return;
  }
  // Row by row: the columns over the input world's pixels copy their run of input pixels, the rest
  // is transparent, as kxComputeGlassUnrefractedPixel gives them.
  const PF_LayerDef* world = ctx.unrefractedWorld;
  const bool hasPixels = world && world->data && world->width >= 1 && world->height >= 1;
  const KXColor none{0.0, 0.0, 0.0, 0.0};
  for (int y = y0; y <= y1; ++y) {
    Pixel* row = reinterpret_cast<Pixel*>(base + y * rowBytes);
    int64_t first = x1 + 1, last = x1;  // the run over the world: none yet
    if (hasPixels) {
      const int64_t wy = int64_t{ctx.frame->outputOriginY} + y - world->origin_y;
      const int64_t shift = int64_t{ctx.frame->outputOriginX} - world->origin_x;  // world column of x is x + shift
      if (wy >= 0 && wy < world->height) {
        const int64_t lo = std::max<int64_t>(x0, -shift);
        const int64_t hi = std::min<int64_t>(x1, world->width - 1 - shift);
        if (lo <= hi) {
          first = lo;
          last = hi;
          const Pixel* in = reinterpret_cast<const Pixel*>(kx_sampling::kxWorldRow(world, static_cast<int>(wy)));
          Store::storeInput(tables, in + (lo + shift), row + lo, static_cast<int>(hi - lo + 1));
        }
      }
    }
    for (int64_t x = x0; x < first; ++x) Store::store(none, &row[x]);
    for (int64_t x = last + 1; x <= x1; ++x) Store::store(none, &row[x]);
  }
}

// One row body per depth, the same loop.
template <typename Store>
void kxCompositeRows(const KXGlassFrameContext& ctx, const KXCompositeTables& tables, PF_LayerDef* output, int W,
                     uint32_t threads, int H) {
  uint8_t* base = static_cast<uint8_t*>(output->data);
  const ptrdiff_t rowBytes = output->rowbytes;
  kxRunRowBands(H, threads, [&ctx, &tables, base, rowBytes, W](int firstRow, int lastRow) {
    // Blocks of rows and columns that the glass and its shadows provably leave as the input store
    // the input pixel directly; every other pixel is shaded. Both store exactly the same values.
    for (int y0 = firstRow; y0 <= lastRow; y0 += kBlockRows) {
      const int y1 = std::min(y0 + kBlockRows - 1, lastRow);
      for (int x0 = 0; x0 < W; x0 += kWideBlockColumns) {
        const int x1 = std::min(x0 + kWideBlockColumns - 1, W - 1);
        if (kxGlassBlockUnreached(ctx.reach, ctx.silhouette, x0, y0, x1, y1)) {
          kxStoreUnrefractedBlock<Store>(ctx, tables, base, rowBytes, x0, y0, x1, y1);
          continue;
        }
        for (int bx0 = x0; bx0 <= x1; bx0 += kBlockColumns) {
          const int bx1 = std::min(bx0 + kBlockColumns - 1, x1);
          if (kxGlassBlockUnreached(ctx.reach, ctx.silhouette, bx0, y0, bx1, y1)) {
            kxStoreUnrefractedBlock<Store>(ctx, tables, base, rowBytes, bx0, y0, bx1, y1);
            continue;
          }
          for (int y = y0; y <= y1; ++y) {
            typename Store::Pixel* row = reinterpret_cast<typename Store::Pixel*>(base + y * rowBytes);
            KXColor shaded[kBlockColumns];
            kxComputeGlassPixelRun(ctx, y, bx0, bx1, shaded);
            Store::storeRun(ctx.pixelShortcuts, shaded, row + bx0, bx1 - bx0 + 1);
          }
        }
      }
    }
  });
}

}  // namespace

void kxStoreGlassPixel8(const KXColor& c, PF_Pixel8* out) {
  out->alpha = kxTruncatedChannel<A_u_char>(c.a, 255.0, 255.0);
  out->red = kxTruncatedChannel<A_u_char>(c.r, 255.0, 255.0);
  out->green = kxTruncatedChannel<A_u_char>(c.g, 255.0, 255.0);
  out->blue = kxTruncatedChannel<A_u_char>(c.b, 255.0, 255.0);
}

#if KX_SAMPLING_SSE2
// Per lane v * 255, then 0 unless it is above 0 (not-a-number included), else the smaller of it and
// 255, truncated.
void kxStoreGlassPixel8Lanes(const KXColor& c, PF_Pixel8* out) {
  const __m128d scale = _mm_set1_pd(255.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d ar = _mm_mul_pd(_mm_set_pd(c.r, c.a), scale);
  const __m128d gb = _mm_mul_pd(_mm_set_pd(c.b, c.g), scale);
  const __m128i iar = _mm_cvttpd_epi32(_mm_and_pd(_mm_min_pd(ar, scale), _mm_cmpgt_pd(ar, zero)));
  const __m128i igb = _mm_cvttpd_epi32(_mm_and_pd(_mm_min_pd(gb, scale), _mm_cmpgt_pd(gb, zero)));
  const __m128i argb = _mm_unpacklo_epi64(iar, igb);  // alpha, red, green, blue: 0..255 each
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(argb, argb), _mm_setzero_si128());
  const int packed = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &packed, sizeof(PF_Pixel8));
}
#endif


void kxStoreGlassPixel16(const KXColor& c, PF_Pixel16* out) {
  out->alpha = kxTruncatedChannel<A_u_short>(c.a, 32768.0, 65535.0);
  out->red = kxTruncatedChannel<A_u_short>(c.r, 32768.0, 65535.0);
  out->green = kxTruncatedChannel<A_u_short>(c.g, 32768.0, 65535.0);
  out->blue = kxTruncatedChannel<A_u_short>(c.b, 32768.0, 65535.0);
}

void kxStoreGlassPixelFloat(const KXColor& c, PF_PixelFloat* out) {
  out->alpha = kxNearestFloat(c.a);
  out->red = kxNearestFloat(c.r);
  out->green = kxNearestFloat(c.g);
  out->blue = kxNearestFloat(c.b);
}

#if KX_SAMPLING_SSE2
// The packed conversion rounds each lane as the scalar one does (the thread's rounding and flush
// modes alike, a not-a-number made quiet); only a magnitude beyond the float range, which
// kxNearestFloat makes infinite where rounding could give the largest float, goes to it instead.
void kxStoreGlassPixelFloatLanes(const KXColor& c, PF_PixelFloat* out) {
  const __m128d ar = _mm_set_pd(c.r, c.a);
  const __m128d gb = _mm_set_pd(c.b, c.g);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d largest = _mm_set1_pd(FLT_MAX);
  const __m128d beyond = _mm_or_pd(_mm_cmpgt_pd(_mm_andnot_pd(sign, ar), largest),
                                   _mm_cmpgt_pd(_mm_andnot_pd(sign, gb), largest));
  if (_mm_movemask_pd(beyond) != 0) {
    kxStoreGlassPixelFloat(c, out);
    return;
  }
  _mm_storeu_ps(&out->alpha, _mm_movelh_ps(_mm_cvtpd_ps(ar), _mm_cvtpd_ps(gb)));
}
#endif

PF_Err kxCompositeGlassOutput(const KXGlassRenderFrame& frame, PF_LayerDef* output, KXGlassDepth depth, int W,
                              int H, uint32_t granted) {
  if (W < 1 || H < 1) return PF_Err_NONE;
  const int64_t bpp = depth == kKXGlassDepth32f ? sizeof(PF_PixelFloat)
                      : depth == kKXGlassDepth16u ? sizeof(PF_Pixel16)
                                                  : sizeof(PF_Pixel8);
  if (!output || !output->data || W > output->width || H > output->height ||
      static_cast<int64_t>(output->rowbytes) < W * bpp) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The frame's constants are worked out once here and shared read-only by every band.
  std::unique_ptr<KXGlassFrameContext> ctx(new KXGlassFrameContext());
  kxPrepareGlassFrameContext(frame, depth, ctx.get());
  const uint32_t threads = granted + 1;
  // A distance field's reach reads its tile minimums, made here once for every band.
  KXFieldTileBound fieldTiles;
  kxPrepareGlassReachField(ctx->silhouette, threads, &fieldTiles, &ctx->reach);
  KXCompositeTables tables;
  kxPrepareCompositeTables(&tables);
  switch (depth) {
    case kKXGlassDepth32f: kxCompositeRows<KXCompositeStoreFloat>(*ctx, tables, output, W, threads, H); break;
    case kKXGlassDepth16u: kxCompositeRows<KXCompositeStore16>(*ctx, tables, output, W, threads, H); break;
    default: kxCompositeRows<KXCompositeStore8>(*ctx, tables, output, W, threads, H); break;
  }
  return PF_Err_NONE;
}
