// Smart pre-render: the frame's parameter values at the current time, the silhouette source's
// own work, the input (and matte) checkouts padded by the optics' reach, the cache identity, the
// result rectangles and the snapshot handed to the host for the smart render.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

// SMART_PRE_RENDER; `extra` is the host's PF_PreRenderExtra. Returns a host error code.
PF_Err KXPreRender(PF_InData* in_data, PF_OutData* out_data, void* extra);

// Switches the frame's glass off for this frame: no shapes, shadow or Aqua layers, nothing
// projected; the backdrop passes through.
void kxDisableSilhouette(KXGlassRenderFrame& frame);
