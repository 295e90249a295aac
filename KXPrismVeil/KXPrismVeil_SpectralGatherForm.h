// The parts of the spectral gather that every instruction-set form shares, written once and
// compiled in each form's unit (KXPrismVeil_Compositor.cpp for the baseline,
// KXPrismVeil_SpectralGatherAvx2.cpp for AVX2): the bands and their taps, where a tap's bilinear
// cell lies, and the division that ends the sums. A form only chooses how many channels share one
// instruction; every lane does its channel's IEEE operations in the same order, never fused.
// Internal linkage: each unit keeps its own copy, compiled for its own form.
#pragma once

#include <cstdint>

#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_HotInline.h"
#include "KXPrismVeil_Sampling.h"

// The AVX2 forms of the gather and of the glass colour's single frost mix fetch (clear + (frosted -
// clear) * t) for both worlds alike, in the grid and always visible, the gather with the frost mix
// (wantBlur) and the shortcuts on: a whole colour in one register. Call them only when the
// processor runs AVX2 (KXPrismVeil_CpuForm.h). Depth is a KXGlassDepth.
template <int Depth>
KXColor kxGlassFrostMixAvx2(const KXBackdropFetchContext& fetch, double u, double v, double offU, double offV,
                            double t);
template <int Depth>
KXColor kxSpectralGatherAvx2(const KXGlassFrameContext& ctx, double su, double sv, double baseOffU, double baseOffV,
                             double tU, double tV, double spectrumSplitK, double tangentSpreadPx, double mixBlur);

namespace {

struct KXTap {
  double offset;
  double weight;
};

// The taps of one band whose tangential spread is t; returns their count.
KX_HOT_INLINE int sBandTaps(double t, KXTap taps[5])
{
  if (t > 1.5) {
    taps[0] = {0.0, 0.30f};
    taps[1] = {-t / 2.0, 0.22f};
    taps[2] = {t / 2.0, 0.22f};
    taps[3] = {-t, 0.13f};
    taps[4] = {t, 0.13f};
    return 5;
  }
  if (t > 0.25) {
    taps[0] = {0.0, 0.50f};
    taps[1] = {-t, 0.25f};
    taps[2] = {t, 0.25f};
    return 3;
  }
  taps[0] = {0.0, 1.0};
  return 1;
}

// The 24 bands and their taps into the sums.
template <typename Sums>
KX_HOT_INLINE KXColor sGatherBands(const KXGlassFrameContext& ctx, double su, double sv, double baseOffU,
                                   double baseOffV, double tU, double tV, double spectrumSplitK,
                                   double tangentSpreadPx, Sums& sums)
{
  for (const KXSpectralBand& band : ctx.bands) {
    const double scale = 1.0 + 0.02f * spectrumSplitK * band.axis;
    const double offU = baseOffU * scale;
    const double offV = baseOffV * scale;
    KXTap taps[5];
    const int tapCount = sBandTaps(tangentSpreadPx * band.tapSpread, taps);
    for (int k = 0; k < tapCount; ++k) {
      sums.tap(ctx.fetch, band, su, sv, offU + tU * taps[k].offset, offV + tV * taps[k].offset, taps[k].weight, k);
    }
  }
  return sums.result();
}

// The weighted colour over its weights, each sum kept from 0 by 1e-6 (as std::max would).
KX_HOT_INLINE KXColor sGatherQuotient(const double c[4], const double w[4])
{
  const double floorSum = 1e-6f;
  double q[4];
  for (int i = 0; i < 4; ++i) q[i] = c[i] / (w[i] < floorSum ? floorSum : w[i]);
  return KXColor{q[0], q[1], q[2], q[3]};
}

#if KX_SAMPLING_SSE2
// Where a fetch lands in the clear world when both worlds are alike, in the grid and always visible
// (KXBackdropFetchContext::visibility 1): the cell's columns and rows and the fractions (x, y).
// Both axes at once, each lane the operations of its axis in the plain fetch: X = originX + (u +
// offU) * spanX; Y = (originY + (1 - v) * spanY) - offV * spanY, the subtraction as the addition of
// (-offV) * spanY, which is the same value; the clamp as max with 0 then min with the last
// position, which is the same for not-a-number and signed zeros too.
KX_HOT_INLINE __m128d sGridCell(const KXBackdropFetchContext& ctx, double u, double v, double offU, double offV,
                                kx_sampling::KXAxisTaps* tx, kx_sampling::KXAxisTaps* ty)
{
  const __m128d last = _mm_set_pd(ctx.pairLastY, ctx.pairLastX);
  const __m128d p = _mm_add_pd(_mm_mul_pd(_mm_set_pd(-offV, u + offU), _mm_set_pd(ctx.spanY, ctx.spanX)),
                               _mm_set_pd(ctx.originY + (1.0 - v) * ctx.spanY, ctx.originX));
  const __m128d rel = _mm_sub_pd(p, _mm_set_pd(ctx.pairOriginY, ctx.pairOriginX));
  const __m128d clamped = _mm_min_pd(_mm_max_pd(rel, _mm_setzero_pd()), last);
  const __m128d pos = _mm_mul_pd(_mm_div_pd(clamped, last), last);
  const __m128i whole = _mm_cvttpd_epi32(pos);
  const int wx = _mm_cvtsi128_si32(whole);
  const int wy = _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1));
  const int lastIx = ctx.clearWorld->width - 1;
  const int lastIy = ctx.clearWorld->height - 1;
  *tx = kx_sampling::KXAxisTaps{wx >= lastIx ? lastIx : wx, wx >= lastIx ? lastIx : wx + 1, 0.0};
  *ty = kx_sampling::KXAxisTaps{wy >= lastIy ? lastIy : wy, wy >= lastIy ? lastIy : wy + 1, 0.0};
  return _mm_sub_pd(pos, _mm_cvtepi32_pd(whole));
}

// The four pixels of one bilinear cell, (x0, y0), (x1, y0), (x0, y1), (x1, y1), each converted by
// Reader::read(row, x) into a form's registers.
template <typename Reader, typename Pixel>
KX_HOT_INLINE void sReadCellPixels(const PF_LayerDef* world, int x0, int x1, int y0, int y1, Pixel px[4])
{
  const uint8_t* row0 = kx_sampling::kxWorldRow(world, y0);
  const uint8_t* row1 = kx_sampling::kxWorldRow(world, y1);
  px[0] = Reader::read(row0, x0);
  px[1] = Reader::read(row0, x1);
  px[2] = Reader::read(row1, x0);
  px[3] = Reader::read(row1, x1);
}

// The key of a cell: its first column and row, packed; in the grid the second ones follow from them.
KX_HOT_INLINE int64_t sCellKey(const kx_sampling::KXAxisTaps& tx, const kx_sampling::KXAxisTaps& ty)
{
  return static_cast<int64_t>(static_cast<uint64_t>(tx.i0) << 32 | static_cast<uint32_t>(ty.i0));
}
#endif

}  // namespace
