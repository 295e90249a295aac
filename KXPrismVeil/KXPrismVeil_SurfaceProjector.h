// The camera placement of a 3D effect layer: whether the glass is drawn through the
// composition's camera, and the layer-to-view matrix that does it. The matrix arithmetic lives in
// KXPrismVeil_CameraMath.h; this unit asks the host for the layer, its time, its world transform
// and the camera. Nothing here reports an error: every failure leaves a layer unprojected.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "host_aegp.h"
#include "hostsdk.h"

// Writes surfaceProjected, surfaceLayerToView and the render-to-full factors of the frame:
// identity and 0 unless the effect's layer is 3D; then the camera homography of the layer, or
// the layer's transform from the view when the camera cannot place it. Never throws.
void kxConfigureSurfaceProjector(PF_InData* in_data, KXGlassRenderFrame& frame);

// The layer-to-view homography of `layer` at composition time `compTime`, seen through the
// effect's camera, in full-resolution view pixels. False on any failure (out is then not to be
// used). Never throws.
bool kxGetCameraProjectedLayerXform(PF_InData* in_data, AEGP_LayerH layer, const A_Time& compTime, A_Matrix4* out);

// The pixel aspect ratio of the composition that holds `layer`. False when a suite is missing,
// a query fails, or the ratio has a numerator below 1 or a denominator of 0.
bool kxProjectorGetParentCompPixelAspectRatio(const AEGP_LayerSuite9* layerSuite, const AEGP_CompSuite12* compSuite,
                                              const AEGP_ItemSuite9* itemSuite, AEGP_LayerH layer, A_Ratio* out);
