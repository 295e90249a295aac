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

// Refits a pre-rendered frame to the output buffer: backdrop bounds to render pixels (once),
// shape slots normalised to the buffer, width, height, layer size and aspect of the buffer.
// Nothing happens without a frame or when the buffer is narrower or lower than 2 pixels.
void kxRetargetRenderShapesToOutput(KXGlassRenderFrame* frame, const PF_InData* in_data, int32_t outWidth,
                                    int32_t outHeight, int32_t outOriginX, int32_t outOriginY);

// Settles opticsReferenceWidth/Height: once pre-render locked them, only raises them to 1;
// otherwise the largest of the reference, the layer sizes, and the backdrop bounds (or, without
// bounds, the given layer world) at full resolution. `layer` may be null.
void kxUpdateOpticsReference(KXGlassRenderFrame* frame, const PF_InData* in_data, const PF_LayerDef* layer);
