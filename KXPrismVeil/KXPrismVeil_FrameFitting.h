// Fitting a render frame to the buffer it is drawn into: the full-resolution factors of the
// render, the shape slots renormalised to the output buffer, and the size the optics' pixel
// distances refer to. Shared by the render commands and the orchestration.
#pragma once

#include <cstdint>

#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

// A render-pixel size at full resolution: lround(size / downsample), the size itself when the
// factor is not above 1e-9; at least 1 and at most the 32-bit limit.
int32_t kxFullResolutionSize(int64_t renderSize, double downsample);

// surfaceRenderToFullX/Y = 1 / max(downsample, 1e-9) from the host's downsample factors.
// Without in_data the frame is unchanged.
void kxConfigureSurfaceRenderScale(const PF_InData* in_data, KXGlassRenderFrame& frame);

// The rectangle the glass is shaded in, as the shading reads it: the frame's glass reference
// when it holds one, else the output buffer itself. Output pixel (x, y) is reference pixel
// (x + shiftX, y + shiftY); texture coordinates are u = (x + shiftX) / spanX and
// v = 1 - (y + shiftY) / spanY, so every piece of a layer places and shades its glass as the
// whole layer's render does.
struct KXGlassReference {
  int32_t originX = 0;  // render pixels
  int32_t originY = 0;
  int32_t width = 1;    // at least 1
  int32_t height = 1;
  int32_t shiftX = 0;   // outputOriginX - originX
  int32_t shiftY = 0;
  double spanX = 1.0;   // max(width - 1, 1)
  double spanY = 1.0;
};

KXGlassReference kxGlassReferenceOf(const KXGlassRenderFrame& frame);

// The texture coordinates of output position x or y in a reference: `spans` is the reference, or
// a context that keeps its shiftX, shiftY, spanX and spanY beside its other per-frame values.
template <class Spans>
inline double kxReferenceU(const Spans& spans, double x)
{
  return (x + spans.shiftX) / spans.spanX;
}
template <class Spans>
inline double kxReferenceV(const Spans& spans, double y)
{
  return 1.0 - (y + spans.shiftY) / spans.spanY;
}

// Refits a pre-rendered frame to the output buffer: backdrop bounds to render pixels (once),
// shape slots normalised to the glass reference (the output buffer when the frame holds none,
// which then becomes the reference), width, height and aspect of the buffer, and the layer size
// at full resolution of the reference. Nothing happens without a frame or an empty buffer.
void kxRetargetRenderShapesToOutput(KXGlassRenderFrame* frame, const PF_InData* in_data, int32_t outWidth,
                                    int32_t outHeight, int32_t outOriginX, int32_t outOriginY);

// Settles opticsReferenceWidth/Height: once pre-render locked them, only raises them to 1;
// otherwise the largest of the reference, the layer sizes, and the backdrop bounds (or, without
// bounds, the given layer world) at full resolution. `layer` may be null.
void kxUpdateOpticsReference(KXGlassRenderFrame* frame, const PF_InData* in_data, const PF_LayerDef* layer);
