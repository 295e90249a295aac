// The project suites over the simulated project: PF Interface, Layer, Comp, Item and Camera.
// Each function is logged and may be failed by name through the fault table.
#include <algorithm>

#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Memory.h"
#include "simhost/KXSimHost_ModelAegpCall.h"
#include "simhost/KXSimHost_ModelNesting.h"
#include "simhost/KXSimHost_ModelXform.h"

namespace {

const A_Err kOk = 0;

// The layer an effect reference's instance is applied to, and its composition.
const KXSimLayer* sEffectLayer(KXSimHost& host, PF_ProgPtr ref, const KXSimComp** comp) {
  KXSimEffect* effect = nullptr;
  if (!ref || !host.resolveRef(ref, &effect) || !effect) return nullptr;
  AEGP_ItemID compId = 0;
  AEGP_LayerIDVal layerId = 0;
  if (!host.model().effectLayer(effect, &compId, &layerId)) return nullptr;
  const KXSimComp* c = host.model().comp(compId);
  const KXSimLayer* l = c ? c->layer(layerId) : nullptr;
  *comp = c;
  return l;
}

// ---- AEGP PF Interface Suite 1 ----
A_Err sGetEffectLayer(PF_ProgPtr ref, AEGP_LayerH* layerPH) {
  if (layerPH) *layerPH = nullptr;
  return kxSimAegpCall("AEGP_GetEffectLayer", [&](KXSimHost& host) {
    const KXSimComp* comp = nullptr;
    const KXSimLayer* layer = sEffectLayer(host, ref, &comp);
    if (!layer) return A_Err(kKXSimAegpErr);
    *layerPH = host.aegp().layerHandle(comp->id(), layer->id);
    return kOk;
  }, layerPH);
}

A_Err sConvertEffectToCompTime(PF_ProgPtr ref, A_long what_time, A_u_long time_scale,
                               A_Time* comp_timePT) {
  return kxSimAegpCall("AEGP_ConvertEffectToCompTime", [&](KXSimHost& host) {
    const KXSimComp* comp = nullptr;
    const KXSimLayer* layer = sEffectLayer(host, ref, &comp);
    const A_Time effectTime{what_time, time_scale};
    double seconds = 0;
    if (!layer || !kxSimSeconds(&effectTime, &seconds)) return A_Err(kKXSimAegpErr);
    *comp_timePT = kxSimTimeOf(layer->compTime(seconds), time_scale);
    return kOk;
  }, comp_timePT);
}

A_Err sGetEffectCameraMatrix(PF_ProgPtr ref, const A_Time* comp_timePT, A_Matrix4* matrixP,
                             A_FpLong* distP, A_short* widthP, A_short* heightP) {
  return kxSimAegpCall("AEGP_GetEffectCameraMatrix", [&](KXSimHost& host) {
    const KXSimComp* comp = nullptr;
    double seconds = 0;
    KXSimCameraView view;
    if (!sEffectLayer(host, ref, &comp) || !kxSimSeconds(comp_timePT, &seconds) ||
        !kxSimCompCamera(*comp, seconds, &view)) {
      return A_Err(kKXSimAegpErr);
    }
    *matrixP = view.cameraToWorld;
    *distP = view.zoom;
    *widthP = view.planeWidth;
    *heightP = view.planeHeight;
    return kOk;
  }, matrixP, distP, widthP, heightP);
}

const AEGP_PFInterfaceSuite1 sPFInterface1 = {sGetEffectLayer, sConvertEffectToCompTime,
                                              sGetEffectCameraMatrix};

// ---- AEGP Layer Suite 9 ----
A_Err sGetCompNumLayers(AEGP_CompH compH, A_long* num) {
  return kxSimAegpCall("AEGP_GetCompNumLayers", [&](KXSimHost& host) {
    const KXSimComp* comp = kxSimFindComp(host, compH);
    if (!comp) return A_Err(kKXSimAegpErr);
    *num = static_cast<A_long>(comp->layers.size());
    return kOk;
  }, num);
}

// A layer of a composition the handle names, found by `find`.
template <class F>
A_Err sCompLayer(const char* call, AEGP_CompH compH, AEGP_LayerH* layerPH, F&& find) {
  if (layerPH) *layerPH = nullptr;
  return kxSimAegpCall(call, [&](KXSimHost& host) {
    const KXSimComp* comp = kxSimFindComp(host, compH);
    const KXSimLayer* layer = comp ? find(*comp) : nullptr;
    if (!layer) return A_Err(kKXSimAegpErr);
    *layerPH = host.aegp().layerHandle(comp->id(), layer->id);
    return kOk;
  }, layerPH);
}

A_Err sGetCompLayerByIndex(AEGP_CompH compH, A_long index, AEGP_LayerH* layerPH) {
  return sCompLayer("AEGP_GetCompLayerByIndex", compH, layerPH,
                    [&](const KXSimComp& c) { return c.layerAt(index); });
}

A_Err sGetLayerFromLayerID(AEGP_CompH compH, AEGP_LayerIDVal id, AEGP_LayerH* layerPH) {
  return sCompLayer("AEGP_GetLayerFromLayerID", compH, layerPH,
                    [&](const KXSimComp& c) { return c.layer(id); });
}

// A layer query whose answer depends on the layer alone: *out = get(host, comp, layer).
template <class T, class F>
A_Err sLayerValue(const char* call, AEGP_LayerH h, T* out, F&& get) {
  return kxSimAegpLayerCall(call, h, [&](KXSimHost& host, const KXSimComp& comp,
                                         const KXSimLayer& layer) {
    *out = get(host, comp, layer);
    return kOk;
  }, out);
}

A_Err sGetLayerIndex(AEGP_LayerH h, A_long* index) {
  return sLayerValue("AEGP_GetLayerIndex", h, index,
                     [](KXSimHost&, const KXSimComp& c, const KXSimLayer& l) {
                       return static_cast<A_long>(c.indexOf(l.id));
                     });
}

A_Err sGetLayerSourceItem(AEGP_LayerH h, AEGP_ItemH* itemPH) {
  return sLayerValue("AEGP_GetLayerSourceItem", h, itemPH,
                     [](KXSimHost& host, const KXSimComp&, const KXSimLayer& l) {
                       const bool known = l.source != 0 && host.model().item(l.source);
                       return known ? host.aegp().itemHandle(l.source) : AEGP_ItemH(nullptr);
                     });
}

A_Err sGetLayerSourceItemID(AEGP_LayerH h, AEGP_ItemID* idP) {
  return sLayerValue("AEGP_GetLayerSourceItemID", h, idP,
                     [](KXSimHost&, const KXSimComp&, const KXSimLayer& l) { return l.source; });
}

A_Err sGetLayerParentComp(AEGP_LayerH h, AEGP_CompH* compPH) {
  return sLayerValue("AEGP_GetLayerParentComp", h, compPH,
                     [](KXSimHost& host, const KXSimComp& c, const KXSimLayer&) {
                       return host.aegp().compHandle(c.id());
                     });
}

A_Err sGetLayerFlags(AEGP_LayerH h, AEGP_LayerFlags* flagsP) {
  return sLayerValue("AEGP_GetLayerFlags", h, flagsP,
                     [](KXSimHost&, const KXSimComp&, const KXSimLayer& l) { return l.flags(); });
}

A_Err sGetLayerObjectType(AEGP_LayerH h, AEGP_ObjectType* typeP) {
  return sLayerValue("AEGP_GetLayerObjectType", h, typeP,
                     [](KXSimHost&, const KXSimComp&, const KXSimLayer& l) {
                       return l.objectType();
                     });
}

A_Err sGetLayerID(AEGP_LayerH h, AEGP_LayerIDVal* idP) {
  return sLayerValue("AEGP_GetLayerID", h, idP,
                     [](KXSimHost&, const KXSimComp&, const KXSimLayer& l) { return l.id; });
}

// A layer query at a time given in a mode: answer(host, comp, layer, composition seconds).
template <class F, class... Out>
A_Err sLayerAt(const char* call, AEGP_LayerH h, AEGP_LTimeMode mode, const A_Time* t, F&& answer,
               Out*... outs) {
  return kxSimAegpLayerCall(call, h, [&](KXSimHost& host, const KXSimComp& comp,
                                         const KXSimLayer& layer) {
    double layerSeconds = 0;
    if (!kxSimLayerSeconds(layer, mode, t, &layerSeconds)) return A_Err(kKXSimAegpErr);
    return answer(host, comp, layer, layer.compTime(layerSeconds));
  }, outs...);
}

A_Err sIsVideoActive(AEGP_LayerH h, AEGP_LTimeMode mode, const A_Time* t, A_Boolean* activeP) {
  return sLayerAt("AEGP_IsVideoActive", h, mode, t,
                  [&](KXSimHost&, const KXSimComp&, const KXSimLayer& l, double seconds) {
                    *activeP = kxSimLayerShowsAt(l, seconds) ? 1 : 0;
                    return kOk;
                  }, activeP);
}

// The bounds of what the layer shows, in its own pixels: its source's size, or the
// composition's for layers without a source.
A_Err sGetLayerMaskedBounds(AEGP_LayerH h, AEGP_LTimeMode mode, const A_Time* t,
                            A_FloatRect* boundsP) {
  return sLayerAt("AEGP_GetLayerMaskedBounds", h, mode, t,
                  [&](KXSimHost& host, const KXSimComp& c, const KXSimLayer& l, double) {
                    *boundsP = kxSimLayerMaskedBounds(host.model(), c, l);
                    return kOk;
                  }, boundsP);
}

A_Err sGetLayerToWorldXform(AEGP_LayerH h, const A_Time* comp_time, A_Matrix4* out) {
  return sLayerAt("AEGP_GetLayerToWorldXform", h, AEGP_LTimeMode_CompTime, comp_time,
                  [&](KXSimHost&, const KXSimComp& c, const KXSimLayer& l, double seconds) {
                    return kxSimLayerToWorld(c, l, seconds, out) ? kOk : A_Err(kKXSimAegpErr);
                  }, out);
}

// The simulated composition view applies no camera of its own: the layer's world transform at
// the composition time (the view time must be a valid time too).
A_Err sGetLayerToWorldXformFromView(AEGP_LayerH h, const A_Time* view_time,
                                    const A_Time* comp_time, A_Matrix4* out) {
  return sLayerAt("AEGP_GetLayerToWorldXformFromView", h, AEGP_LTimeMode_CompTime, comp_time,
                  [&](KXSimHost&, const KXSimComp& c, const KXSimLayer& l, double seconds) {
                    double viewSeconds = 0;
                    const bool ok = kxSimSeconds(view_time, &viewSeconds) &&
                                    kxSimLayerToWorld(c, l, seconds, out);
                    return ok ? kOk : A_Err(kKXSimAegpErr);
                  }, out);
}

// A time converted between the layer's own time and its composition's.
A_Err sConvertTime(const char* call, AEGP_LayerH h, const A_Time* in, A_Time* out, bool toLayer) {
  return kxSimAegpLayerCall(call, h, [&](KXSimHost&, const KXSimComp&, const KXSimLayer& l) {
    double seconds = 0;
    if (!kxSimSeconds(in, &seconds)) return A_Err(kKXSimAegpErr);
    *out = kxSimTimeOf(toLayer ? l.layerTime(seconds) : l.compTime(seconds), in->scale);
    return kOk;
  }, out);
}

A_Err sConvertCompToLayerTime(AEGP_LayerH h, const A_Time* comp_time, A_Time* layer_time) {
  return sConvertTime("AEGP_ConvertCompToLayerTime", h, comp_time, layer_time, true);
}

A_Err sConvertLayerToCompTime(AEGP_LayerH h, const A_Time* layer_time, A_Time* comp_time) {
  return sConvertTime("AEGP_ConvertLayerToCompTime", h, layer_time, comp_time, false);
}

A_Err sGetLayerParent(AEGP_LayerH h, AEGP_LayerH* parentPH) {
  if (parentPH) *parentPH = nullptr;
  return kxSimAegpLayerCall("AEGP_GetLayerParent", h, [&](KXSimHost& host, const KXSimComp& c,
                                                          const KXSimLayer& l) {
    if (l.parent == 0) return kOk;
    if (!c.layer(l.parent)) return A_Err(kKXSimAegpErr);
    *parentPH = host.aegp().layerHandle(c.id(), l.parent);
    return kOk;
  }, parentPH);
}

const AEGP_LayerSuite9 sLayer9 = {
    sGetCompNumLayers,       sGetCompLayerByIndex,    sGetLayerIndex,
    sGetLayerSourceItem,     sGetLayerSourceItemID,   sGetLayerParentComp,
    sGetLayerFlags,          sIsVideoActive,          sGetLayerObjectType,
    sGetLayerMaskedBounds,   sGetLayerToWorldXform,   sGetLayerToWorldXformFromView,
    sConvertCompToLayerTime, sConvertLayerToCompTime, sGetLayerID,
    sGetLayerFromLayerID,    sGetLayerParent,         kxSimGetLayerName};

// ---- AEGP Comp Suite 12 ----
A_Err sGetCompFromItem(AEGP_ItemH itemH, AEGP_CompH* compPH) {
  if (compPH) *compPH = nullptr;
  return kxSimAegpCall("AEGP_GetCompFromItem", [&](KXSimHost& host) {
    AEGP_ItemID id = 0;
    if (!host.aegp().itemOf(itemH, &id) || !host.model().item(id)) return A_Err(kKXSimAegpErr);
    if (host.model().comp(id)) *compPH = host.aegp().compHandle(id);
    return kOk;
  }, compPH);
}

A_Err sGetItemFromComp(AEGP_CompH compH, AEGP_ItemH* itemPH) {
  if (itemPH) *itemPH = nullptr;
  return kxSimAegpCall("AEGP_GetItemFromComp", [&](KXSimHost& host) {
    const KXSimComp* comp = kxSimFindComp(host, compH);
    if (!comp) return A_Err(kKXSimAegpErr);
    *itemPH = host.aegp().itemHandle(comp->id());
    return kOk;
  }, itemPH);
}

A_Err sGetMostRecentlyUsedComp(AEGP_CompH* compPH) {
  return kxSimAegpCall("AEGP_GetMostRecentlyUsedComp", [&](KXSimHost& host) {
    const AEGP_ItemID id = host.model().mostRecentComp;
    *compPH = host.model().comp(id) ? host.aegp().compHandle(id) : nullptr;
    return kOk;
  }, compPH);
}

const AEGP_CompSuite12 sComp12 = {sGetCompFromItem, sGetItemFromComp, sGetMostRecentlyUsedComp};

// ---- AEGP Item Suite 9 ----
// An item query: answer(item) for the item the handle names (an error when it names none).
template <class F, class... Out>
A_Err sItemCall(const char* call, AEGP_ItemH h, F&& answer, Out*... outs) {
  return kxSimAegpCall(call, [&](KXSimHost& host) {
    AEGP_ItemID id = 0;
    const KXSimItem* item = host.aegp().itemOf(h, &id) ? host.model().item(id) : nullptr;
    if (!item) return A_Err(kKXSimAegpErr);
    answer(*item);
    return kOk;
  }, outs...);
}

// The item after `id` in project order (id 0: the first); null after the last.
AEGP_ItemH sItemAfter(KXSimHost& host, AEGP_ItemID id) {
  const AEGP_ItemID next = host.model().itemAfter(id);
  return next == 0 ? nullptr : host.aegp().itemHandle(next);
}

A_Err sGetFirstProjItem(AEGP_ProjectH projectH, AEGP_ItemH* itemPH) {
  if (itemPH) *itemPH = nullptr;
  return kxSimAegpCall("AEGP_GetFirstProjItem", [&](KXSimHost& host) {
    if (!host.aegp().isProject(projectH)) return A_Err(kKXSimAegpErr);
    *itemPH = sItemAfter(host, 0);
    return kOk;
  }, itemPH);
}

A_Err sGetNextProjItem(AEGP_ProjectH projectH, AEGP_ItemH itemH, AEGP_ItemH* nextPH) {
  if (nextPH) *nextPH = nullptr;
  return kxSimAegpCall("AEGP_GetNextProjItem", [&](KXSimHost& host) {
    AEGP_ItemID id = 0;
    if (!host.aegp().isProject(projectH) || !host.aegp().itemOf(itemH, &id)) {
      return A_Err(kKXSimAegpErr);
    }
    *nextPH = sItemAfter(host, id);
    return kOk;
  }, nextPH);
}

A_Err sGetActiveItem(AEGP_ItemH* itemPH) {
  return kxSimAegpCall("AEGP_GetActiveItem", [&](KXSimHost& host) {
    const AEGP_ItemID id = host.model().activeItem;
    *itemPH = host.model().item(id) ? host.aegp().itemHandle(id) : nullptr;
    return kOk;
  }, itemPH);
}

A_Err sGetItemType(AEGP_ItemH h, AEGP_ItemType* typeP) {
  return sItemCall("AEGP_GetItemType", h, [&](const KXSimItem& i) { *typeP = i.type; }, typeP);
}

A_Err sGetItemID(AEGP_ItemH h, AEGP_ItemID* idP) {
  return sItemCall("AEGP_GetItemID", h, [&](const KXSimItem& i) { *idP = i.id; }, idP);
}

A_Err sGetItemDimensions(AEGP_ItemH h, A_long* widthP, A_long* heightP) {
  return sItemCall("AEGP_GetItemDimensions", h, [&](const KXSimItem& i) {
    *widthP = i.width;
    *heightP = i.height;
  }, widthP, heightP);
}

A_Err sGetItemPixelAspectRatio(AEGP_ItemH h, A_Ratio* ratioP) {
  return sItemCall("AEGP_GetItemPixelAspectRatio", h,
                   [&](const KXSimItem& i) { *ratioP = i.pixelAspect; }, ratioP);
}

const AEGP_ItemSuite9 sItem9 = {sGetFirstProjItem, sGetNextProjItem,   sGetActiveItem,
                                sGetItemType,      sGetItemID,         sGetItemDimensions,
                                sGetItemPixelAspectRatio};

// ---- AEGP Camera Suite 2 ----
A_Err sGetDefaultCameraDistanceToImagePlane(AEGP_CompH compH, A_FpLong* distP) {
  return kxSimAegpCall("AEGP_GetDefaultCameraDistanceToImagePlane", [&](KXSimHost& host) {
    const KXSimComp* comp = kxSimFindComp(host, compH);
    if (!comp) return A_Err(kKXSimAegpErr);
    *distP = comp->defaultCameraZoom;
    return kOk;
  }, distP);
}

const AEGP_CameraSuite2 sCamera2 = {sGetDefaultCameraDistanceToImagePlane};

// The calls these suites serve, for fault injection.
KX_SIM_DECLARE_CALLS("AEGP_ConvertCompToLayerTime", "AEGP_ConvertEffectToCompTime",
                     "AEGP_ConvertLayerToCompTime", "AEGP_GetActiveItem", "AEGP_GetCompFromItem",
                     "AEGP_GetCompLayerByIndex", "AEGP_GetCompNumLayers",
                     "AEGP_GetDefaultCameraDistanceToImagePlane", "AEGP_GetEffectCameraMatrix",
                     "AEGP_GetEffectLayer", "AEGP_GetFirstProjItem", "AEGP_GetItemDimensions",
                     "AEGP_GetItemFromComp", "AEGP_GetItemID", "AEGP_GetItemPixelAspectRatio",
                     "AEGP_GetItemType", "AEGP_GetLayerFlags", "AEGP_GetLayerFromLayerID", "AEGP_GetLayerID",
                     "AEGP_GetLayerIndex", "AEGP_GetLayerMaskedBounds", "AEGP_GetLayerObjectType",
                     "AEGP_GetLayerParent", "AEGP_GetLayerParentComp", "AEGP_GetLayerSourceItem",
                     "AEGP_GetLayerSourceItemID", "AEGP_GetLayerToWorldXform",
                     "AEGP_GetLayerToWorldXformFromView", "AEGP_GetMostRecentlyUsedComp",
                     "AEGP_GetNextProjItem", "AEGP_IsVideoActive");

}  // namespace

void kxSimAddAegpSuites(KXSimSuites& suites) {
  suites.add(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &sPFInterface1);
  suites.add(kAEGPLayerSuite, kAEGPLayerSuiteVersion9, &sLayer9);
  suites.add(kAEGPCompSuite, kAEGPCompSuiteVersion12, &sComp12);
  suites.add(kAEGPItemSuite, kAEGPItemSuiteVersion9, &sItem9);
  suites.add(kAEGPCameraSuite, kAEGPCameraSuiteVersion2, &sCamera2);
  kxSimAddAegpStreamSuites(suites);
  kxSimAddAegpProjSuite(suites);
}
