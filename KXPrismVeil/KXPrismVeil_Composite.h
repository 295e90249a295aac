// The CPU composite: every output pixel shaded as glass, rows split over the calling thread and the
// leased workers, each colour stored in the output world's depth.
#pragma once

#include <cstdint>

#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// Conversions of a shaded channel value (0..1 for white) into the output's channels, in the
// host's order alpha, red, green, blue.
// 8 bits: v * 255 truncated toward zero, limited to 0..255 (not-a-number stores 0).
void kxStoreGlassPixel8(const KXColor& c, PF_Pixel8* out);
#if KX_SAMPLING_SSE2
// kxStoreGlassPixel8 two channels at a time: the same bytes.
void kxStoreGlassPixel8Lanes(const KXColor& c, PF_Pixel8* out);
#endif
// 16 bits: v * 32768 truncated toward zero, limited to 0..65535 (not-a-number stores 0).
void kxStoreGlassPixel16(const KXColor& c, PF_Pixel16* out);
// 32-bit float: v rounded to the nearest float, no limit.
void kxStoreGlassPixelFloat(const KXColor& c, PF_PixelFloat* out);
#if KX_SAMPLING_SSE2
// kxStoreGlassPixelFloat two channels at a time: the same bytes.
void kxStoreGlassPixelFloatLanes(const KXColor& c, PF_PixelFloat* out);
#endif

// Shades output pixels (0, 0) .. (W - 1, H - 1) of `output` in `depth`, rows split into bands over
// the calling thread and `granted` leased workers. The frame is only read. Returns 516 without
// writing when the output world is missing or cannot hold W x H pixels of the depth; an exception
// in any band reaches the caller after every worker has been joined.
PF_Err kxCompositeGlassOutput(const KXGlassRenderFrame& frame, PF_LayerDef* output, KXGlassDepth depth, int W,
                              int H, uint32_t granted);
