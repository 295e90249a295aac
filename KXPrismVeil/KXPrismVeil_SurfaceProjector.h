// The camera placement of a 3D effect layer: whether the glass is drawn through the
// composition's camera, and the layer-to-view matrix that does it. The matrix arithmetic lives in
// KXPrismVeil_CameraMath.h; this unit asks the host for the layer, its time, its world transform
// and the camera. Nothing here reports an error: every failure leaves a layer unprojected, except
// a cancel or out-of-memory answer, which the caller ends its command with.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "host_aegp.h"
#include "hostsdk.h"

// Writes surfaceProjected, surfaceLayerToView and the render-to-full factors of the frame:
// identity and 0 unless the effect's layer is 3D; then the camera homography of the layer, or
// the layer's transform from the view when the camera cannot place it. Returns 0, or the host's
// answer that ends the command (a cancel or out of memory from any of its queries; the frame is
// then left unprojected and the caller returns that code). Never throws.
PF_Err kxConfigureSurfaceProjector(PF_InData* in_data, KXGlassRenderFrame& frame);

// The layer-to-view homography of `layer` at composition time `compTime`, seen through the
// effect's camera, in full-resolution view pixels. False on any failure (out is then not to be
// used). A cancel or out-of-memory answer from one of its queries also gives false, and that
// code in *hostError (when given; 0 otherwise), for the caller to end its command with. Never
// throws.
bool kxGetCameraProjectedLayerXform(PF_InData* in_data, AEGP_LayerH layer, const A_Time& compTime, A_Matrix4* out,
                                    A_Err* hostError = nullptr);

// The pixel aspect ratio of the composition that holds `layer`. False when a suite is missing,
// a query fails, or the ratio has a numerator below 1 or a denominator of 0. A cancel or
// out-of-memory answer is kept in *stop (when given and still 0).
bool kxProjectorGetParentCompPixelAspectRatio(const AEGP_LayerSuite9* layerSuite, const AEGP_CompSuite12* compSuite,
                                              const AEGP_ItemSuite9* itemSuite, AEGP_LayerH layer, A_Ratio* out,
                                              A_Err* stop = nullptr);
