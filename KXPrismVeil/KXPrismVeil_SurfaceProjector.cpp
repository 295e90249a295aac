#include "KXPrismVeil_SurfaceProjector.h"

#include <algorithm>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_HostAnswer.h"
#include "KXPrismVeil_Matrix4.h"
#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_ProcessState.h"

namespace {

constexpr A_Err kKXNoErr = 0;

// The unprojected state every failure falls back to.
void sResetSurface(const PF_InData* in_data, KXGlassRenderFrame& frame)
{
  frame.surfaceProjected = 0;
  frame.surfaceLayerToView = kxIdentityMatrix4();
  frame.surfaceRenderToFullX = 1.0;
  frame.surfaceRenderToFullY = 1.0;
  kxConfigureSurfaceRenderScale(in_data, frame);
}

// The effect's time in its composition; the effect's own time when the host cannot convert it.
A_Time sCompositionTime(const AEGP_PFInterfaceSuite1* pfi, const PF_InData* in_data, A_Err* stop)
{
  const A_Time own{in_data->current_time, in_data->time_scale};
  A_Time comp{0, 0};
  if (!kxHostCallOk(
          pfi->AEGP_ConvertEffectToCompTime(in_data->effect_ref, in_data->current_time, in_data->time_scale, &comp),
          stop) ||
      comp.scale == 0) {
    return own;
  }
  return comp;
}

// One side of the image plane: the camera's when it has one, else the layer's (at least 1).
double sPlaneSide(A_short cameraSide, A_long layerSide)
{
  return cameraSide >= 1 ? static_cast<double>(cameraSide) : static_cast<double>(std::max<A_long>(layerSide, 1));
}

// Steps after the reset; returns without touching the frame whenever the layer stays unprojected,
// and as soon as the host answers with a code that ends the command (kept in *stop).
void sConfigure(PF_InData* in_data, KXGlassRenderFrame& frame, A_Err* stop)
{
  KXSuiteHandler suites(in_data);
  const AEGP_PFInterfaceSuite1* pfi =
      suites.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  const AEGP_LayerSuite9* layers = suites.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);

  AEGP_LayerH layer = nullptr;
  if (!kxHostCallOk(pfi->AEGP_GetEffectLayer(in_data->effect_ref, &layer), stop) || !layer) {
    return;
  }
  AEGP_LayerFlags flags = 0;
  if (!kxHostCallOk(layers->AEGP_GetLayerFlags(layer, &flags), stop) || (flags & AEGP_LayerFlag_LAYER_IS_3D) == 0) {
    return;
  }
  // A Self Layer on an adjustment layer keeps the matrix but is placed by its resolved
  // occurrence instead of the camera.
  const bool projected =
      !(frame.shapeSource == kKXSilhouetteSelfLayer && (flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0);
  const A_Time time = sCompositionTime(pfi, in_data, stop);
  if (*stop != kKXNoErr) return;

  A_Matrix4 m{};
  // The camera chain catches its own failures (a missing suite too): they fall back to the view.
  if (!kxGetCameraProjectedLayerXform(in_data, layer, time, &m, stop)) {
    if (*stop != kKXNoErr) return;
    m = A_Matrix4{};
    if (!kxHostCallOk(layers->AEGP_GetLayerToWorldXformFromView(layer, &time, &time, &m), stop) ||
        !kxProjectorMatrixIsFinite(m)) {
      return;
    }
  }
  frame.surfaceLayerToView = m;
  frame.surfaceProjected = projected ? 1 : 0;
}

bool sCameraProjectedLayerXform(PF_InData* in_data, AEGP_LayerH layer, const A_Time& compTime, A_Matrix4* out,
                                A_Err* stop)
{
  KXSuiteHandler suites(in_data);
  const AEGP_PFInterfaceSuite1* pfi =
      suites.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  const AEGP_LayerSuite9* layers = suites.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
  const AEGP_CompSuite12* comps = suites.acquire<AEGP_CompSuite12>(kAEGPCompSuite, kAEGPCompSuiteVersion12);
  const AEGP_ItemSuite9* items = suites.acquire<AEGP_ItemSuite9>(kAEGPItemSuite, kAEGPItemSuiteVersion9);

  A_Matrix4 layerToWorld{};
  if (!kxHostCallOk(layers->AEGP_GetLayerToWorldXform(layer, &compTime, &layerToWorld), stop) ||
      !kxProjectorMatrixIsFinite(layerToWorld)) {
    return false;
  }
  A_Matrix4 camera{};
  A_FpLong zoom = 0.0;
  A_short planeWidth = 0;
  A_short planeHeight = 0;
  if (!kxHostCallOk(
          pfi->AEGP_GetEffectCameraMatrix(in_data->effect_ref, &compTime, &camera, &zoom, &planeWidth, &planeHeight),
          stop) ||
      !kxProjectorMatrixIsFinite(camera)) {
    return false;
  }
  A_Ratio compAspect{0, 0};
  if (kxProjectorGetParentCompPixelAspectRatio(layers, comps, items, layer, &compAspect, stop)) {
    kxProjectorApplyPixelAspectCorrection(in_data->pixel_aspect_ratio, compAspect, &camera);
  }
  if (*stop != kKXNoErr) return false;
  A_Matrix4 worldToCamera;
  if (!kxProjectorInvertMatrix4(camera, &worldToCamera)) {
    return false;
  }
  A_Matrix4 layerToCamera;
  kxProjectorMultiplyMatrix4(layerToWorld, worldToCamera, &layerToCamera);
  return kxBuildLayerToScreenHomographyFromCamera(layerToCamera, zoom, sPlaneSide(planeWidth, in_data->width),
                                                  sPlaneSide(planeHeight, in_data->height), out);
}

}  // namespace

PF_Err kxConfigureSurfaceProjector(PF_InData* in_data, KXGlassRenderFrame& frame)
{
  sResetSurface(in_data, frame);
  if (!in_data || !in_data->effect_ref || !g_kxAegpPluginIdValid) {
    return PF_Err_NONE;
  }
  A_Err stop = kKXNoErr;
  try {
    sConfigure(in_data, frame, &stop);
  } catch (...) {
    // A missing suite or any other failure: the layer renders unprojected.
    sResetSurface(in_data, frame);
    return PF_Err_NONE;
  }
  if (stop != kKXNoErr) sResetSurface(in_data, frame);
  return stop;
}

bool kxGetCameraProjectedLayerXform(PF_InData* in_data, AEGP_LayerH layer, const A_Time& compTime, A_Matrix4* out,
                                    A_Err* hostError)
{
  A_Err stop = kKXNoErr;
  bool placed = false;
  if (in_data && in_data->effect_ref && layer && out) {
    try {
      placed = sCameraProjectedLayerXform(in_data, layer, compTime, out, &stop);
    } catch (...) {
      placed = false;
    }
  }
  if (hostError) *hostError = stop;
  return placed && stop == kKXNoErr;
}

bool kxProjectorGetParentCompPixelAspectRatio(const AEGP_LayerSuite9* layerSuite, const AEGP_CompSuite12* compSuite,
                                              const AEGP_ItemSuite9* itemSuite, AEGP_LayerH layer, A_Ratio* out,
                                              A_Err* stop)
{
  if (!layerSuite || !compSuite || !itemSuite || !out) {
    return false;
  }
  AEGP_CompH comp = nullptr;
  if (!kxHostCallOk(layerSuite->AEGP_GetLayerParentComp(layer, &comp), stop) || !comp) {
    return false;
  }
  AEGP_ItemH item = nullptr;
  if (!kxHostCallOk(compSuite->AEGP_GetItemFromComp(comp, &item), stop) || !item) {
    return false;
  }
  A_Ratio ratio{0, 0};
  if (!kxHostCallOk(itemSuite->AEGP_GetItemPixelAspectRatio(item, &ratio), stop) || ratio.num <= 0 ||
      ratio.den == 0) {
    return false;
  }
  *out = ratio;
  return true;
}
