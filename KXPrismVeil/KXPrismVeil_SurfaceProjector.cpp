#include "KXPrismVeil_SurfaceProjector.h"

#include <algorithm>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_FrameFitting.h"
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
A_Time sCompositionTime(const AEGP_PFInterfaceSuite1* pfi, const PF_InData* in_data)
{
  const A_Time own{in_data->current_time, in_data->time_scale};
  A_Time comp{0, 0};
  if (pfi->AEGP_ConvertEffectToCompTime(in_data->effect_ref, in_data->current_time, in_data->time_scale, &comp) !=
          kKXNoErr ||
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

// Steps after the reset; returns without touching the frame whenever the layer stays unprojected.
void sConfigure(PF_InData* in_data, KXGlassRenderFrame& frame)
{
  KXSuiteHandler suites(in_data);
  const AEGP_PFInterfaceSuite1* pfi =
      suites.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  const AEGP_LayerSuite9* layers = suites.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);

  AEGP_LayerH layer = nullptr;
  if (pfi->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != kKXNoErr || !layer) {
    return;
  }
  AEGP_LayerFlags flags = 0;
  if (layers->AEGP_GetLayerFlags(layer, &flags) != kKXNoErr || (flags & AEGP_LayerFlag_LAYER_IS_3D) == 0) {
    return;
  }
  // A Self Layer on an adjustment layer keeps the matrix but is placed by its resolved
  // occurrence instead of the camera.
  const bool projected =
      !(frame.shapeSource == kKXSilhouetteSelfLayer && (flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0);
  const A_Time time = sCompositionTime(pfi, in_data);

  A_Matrix4 m{};
  if (!kxGetCameraProjectedLayerXform(in_data, layer, time, &m)) {
    m = A_Matrix4{};
    if (layers->AEGP_GetLayerToWorldXformFromView(layer, &time, &time, &m) != kKXNoErr ||
        !kxProjectorMatrixIsFinite(m)) {
      return;
    }
  }
  frame.surfaceLayerToView = m;
  frame.surfaceProjected = projected ? 1 : 0;
}

bool sCameraProjectedLayerXform(PF_InData* in_data, AEGP_LayerH layer, const A_Time& compTime, A_Matrix4* out)
{
  KXSuiteHandler suites(in_data);
  const AEGP_PFInterfaceSuite1* pfi =
      suites.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  const AEGP_LayerSuite9* layers = suites.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
  const AEGP_CompSuite12* comps = suites.acquire<AEGP_CompSuite12>(kAEGPCompSuite, kAEGPCompSuiteVersion12);
  const AEGP_ItemSuite9* items = suites.acquire<AEGP_ItemSuite9>(kAEGPItemSuite, kAEGPItemSuiteVersion9);

  A_Matrix4 layerToWorld{};
  if (layers->AEGP_GetLayerToWorldXform(layer, &compTime, &layerToWorld) != kKXNoErr ||
      !kxProjectorMatrixIsFinite(layerToWorld)) {
    return false;
  }
  A_Matrix4 camera{};
  A_FpLong zoom = 0.0;
  A_short planeWidth = 0;
  A_short planeHeight = 0;
  if (pfi->AEGP_GetEffectCameraMatrix(in_data->effect_ref, &compTime, &camera, &zoom, &planeWidth, &planeHeight) !=
          kKXNoErr ||
      !kxProjectorMatrixIsFinite(camera)) {
    return false;
  }
  A_Ratio compAspect{0, 0};
  if (kxProjectorGetParentCompPixelAspectRatio(layers, comps, items, layer, &compAspect)) {
    kxProjectorApplyPixelAspectCorrection(in_data->pixel_aspect_ratio, compAspect, &camera);
  }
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

void kxConfigureSurfaceProjector(PF_InData* in_data, KXGlassRenderFrame& frame)
{
  sResetSurface(in_data, frame);
  if (!in_data || !in_data->effect_ref || !g_kxAegpPluginIdValid) {
    return;
  }
  try {
    sConfigure(in_data, frame);
  } catch (...) {
    // A missing suite or any other failure: the layer renders unprojected.
    sResetSurface(in_data, frame);
  }
}

bool kxGetCameraProjectedLayerXform(PF_InData* in_data, AEGP_LayerH layer, const A_Time& compTime, A_Matrix4* out)
{
  if (!in_data || !in_data->effect_ref || !layer || !out) {
    return false;
  }
  try {
    return sCameraProjectedLayerXform(in_data, layer, compTime, out);
  } catch (...) {
    return false;
  }
}

bool kxProjectorGetParentCompPixelAspectRatio(const AEGP_LayerSuite9* layerSuite, const AEGP_CompSuite12* compSuite,
                                              const AEGP_ItemSuite9* itemSuite, AEGP_LayerH layer, A_Ratio* out)
{
  if (!layerSuite || !compSuite || !itemSuite || !out) {
    return false;
  }
  AEGP_CompH comp = nullptr;
  if (layerSuite->AEGP_GetLayerParentComp(layer, &comp) != kKXNoErr || !comp) {
    return false;
  }
  AEGP_ItemH item = nullptr;
  if (compSuite->AEGP_GetItemFromComp(comp, &item) != kKXNoErr || !item) {
    return false;
  }
  A_Ratio ratio{0, 0};
  if (itemSuite->AEGP_GetItemPixelAspectRatio(item, &ratio) != kKXNoErr || ratio.num <= 0 || ratio.den == 0) {
    return false;
  }
  *out = ratio;
  return true;
}
