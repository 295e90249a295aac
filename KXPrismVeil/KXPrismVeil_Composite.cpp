#include "KXPrismVeil_Composite.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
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

struct KXCompositeStore8 {
  typedef PF_Pixel8 Pixel;
  static void store(const KXColor& c, Pixel* out) { kxStoreGlassPixel8(c, out); }
};
struct KXCompositeStore16 {
  typedef PF_Pixel16 Pixel;
  static void store(const KXColor& c, Pixel* out) { kxStoreGlassPixel16(c, out); }
};
struct KXCompositeStoreFloat {
  typedef PF_PixelFloat Pixel;
  static void store(const KXColor& c, Pixel* out) { kxStoreGlassPixelFloat(c, out); }
};

// Blocks tested for the glass's reach: a wide one first, then its narrow parts.
const int kBlockRows = 8;
const int kBlockColumns = 8;
const int kWideBlockColumns = 64;

template <typename Store>
void kxStoreUnrefractedBlock(const KXGlassFrameContext& ctx, uint8_t* base, ptrdiff_t rowBytes, int x0, int y0,
                             int x1, int y1) {
  for (int y = y0; y <= y1; ++y) {
    typename Store::Pixel* row = reinterpret_cast<typename Store::Pixel*>(base + y * rowBytes);
    for (int x = x0; x <= x1; ++x) Store::store(kxComputeGlassUnrefractedPixel(ctx, x, y), &row[x]);
  }
}

// One row body per depth, the same loop.
template <typename Store>
void kxCompositeRows(const KXGlassFrameContext& ctx, PF_LayerDef* output, int W, uint32_t threads, int H) {
  uint8_t* base = static_cast<uint8_t*>(output->data);
  const ptrdiff_t rowBytes = output->rowbytes;
  kxRunRowBands(H, threads, [&ctx, base, rowBytes, W](int firstRow, int lastRow) {
    // Blocks of rows and columns that the glass and its shadows provably leave as the input store
    // the input pixel directly; every other pixel is shaded. Both store exactly the same values.
    for (int y0 = firstRow; y0 <= lastRow; y0 += kBlockRows) {
      const int y1 = std::min(y0 + kBlockRows - 1, lastRow);
      for (int x0 = 0; x0 < W; x0 += kWideBlockColumns) {
        const int x1 = std::min(x0 + kWideBlockColumns - 1, W - 1);
        if (kxGlassBlockUnreached(ctx.reach, ctx.silhouette, x0, y0, x1, y1)) {
          kxStoreUnrefractedBlock<Store>(ctx, base, rowBytes, x0, y0, x1, y1);
          continue;
        }
        for (int bx0 = x0; bx0 <= x1; bx0 += kBlockColumns) {
          const int bx1 = std::min(bx0 + kBlockColumns - 1, x1);
          if (kxGlassBlockUnreached(ctx.reach, ctx.silhouette, bx0, y0, bx1, y1)) {
            kxStoreUnrefractedBlock<Store>(ctx, base, rowBytes, bx0, y0, bx1, y1);
            continue;
          }
          for (int y = y0; y <= y1; ++y) {
            typename Store::Pixel* row = reinterpret_cast<typename Store::Pixel*>(base + y * rowBytes);
            for (int x = bx0; x <= bx1; ++x) Store::store(kxComputeGlassPixel(ctx, x, y), &row[x]);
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
  switch (depth) {
    case kKXGlassDepth32f: kxCompositeRows<KXCompositeStoreFloat>(*ctx, output, W, threads, H); break;
    case kKXGlassDepth16u: kxCompositeRows<KXCompositeStore16>(*ctx, output, W, threads, H); break;
    default: kxCompositeRows<KXCompositeStore8>(*ctx, output, W, threads, H); break;
  }
  return PF_Err_NONE;
}
