// The camera placement of a 3D effect layer: whether the glass is drawn through the
// composition's camera, and the layer-to-view matrix that does it.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

// Writes surfaceProjected, surfaceLayerToView and the render-to-full factors of the frame.
// Never fails: a layer that cannot be placed stays unprojected.
void kxConfigureSurfaceProjector(PF_InData* in_data, KXGlassRenderFrame& frame);
