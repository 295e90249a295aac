// Smart pre-render: the frame's parameter values at the current time, the silhouette source's
// own work, the input (and matte) checkouts padded by the optics' reach, the cache identity, the
// result rectangles and the snapshot handed to the host for the smart render.
#pragma once

#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"
#include "hostsdk.h"

// SMART_PRE_RENDER; `extra` is the host's PF_PreRenderExtra. Returns a host error code.
PF_Err KXPreRender(PF_InData* in_data, PF_OutData* out_data, void* extra);

// Switches the frame's glass off for this frame: no shapes, shadow or Aqua layers, nothing
// projected; the backdrop passes through.
void kxDisableSilhouette(KXGlassRenderFrame& frame);

// What pre-render takes from the input checkout: the input's support in render pixels (its
// maximum result joined with its reference frame) and, at full resolution, the backdrop bounds and
// the optics reference. The reference frame is the host's reference size, or, where the host gives
// none, the layer size in_data reports (full resolution) carried to render pixels by the
// downsampling (dsX, dsY).
struct KXPreRenderInputExtent {
  kx_prerender_bounds::Rect supportRender;
  kx_prerender_bounds::Rect backdropFull;
  int32_t opticsReferenceWidth;
  int32_t opticsReferenceHeight;
};
KXPreRenderInputExtent kxPreRenderInputExtent(const PF_CheckoutResult& input, A_long layerWidth, A_long layerHeight,
                                              double dsX, double dsY, double renderToFullX, double renderToFullY);
