/*
 * Reads bound layers through the host's suites and fills the frame's shape slots from them. The
 * effect layer comes first: its composition, time and transform form the view mapping through
 * which the bound rectangles pass. Each row is then resolved to a layer, its contents are walked
 * into a scratch list of rectangles, and those that convert are appended to the slots. One outcome
 * object runs through all the helpers and carries the slot count, the limit flag and any host code
 * that must end the work.
 */
#include "KXPrismVeil_ShapeListCollect.h"

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_ShapeLimits.h"
#include "KXPrismVeil_ShapeListGeometry.h"
#include "KXPrismVeil_ShapeListWalk.h"
#include "KXPrismVeil_SurfaceProjector.h"
#include "host_aegp.h"

namespace {

constexpr A_Err kNoErr = 0;

// A false result has two meanings. With outcome.hostError still 0 the item is merely skipped; with
// it set the collection must end, so callers look at both.
bool sOk(KXBindShapesOutcome& outcome, A_Err err) { return kxHostCallOk(err, &outcome.hostError); }

struct KXCollectSuites {
  const AEGP_PFInterfaceSuite1* pfi;
  const AEGP_LayerSuite9* layers;
  const AEGP_DynamicStreamSuite4* dyn;
  const AEGP_StreamSuite6* streams;
};

// Also returns false when the flags cannot be read, so a caller has to check hostError before
// treating the layer as 2D.
bool sIs3D(const KXCollectSuites& s, AEGP_LayerH layer, KXBindShapesOutcome& outcome)
{
  AEGP_LayerFlags flags = 0;
  return sOk(outcome, s.layers->AEGP_GetLayerFlags(layer, &flags)) && (flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
}

// A layer's transform at composition time t: through the camera for a 3D layer (the view's own
// transform when the camera cannot place it), the world transform for a 2D one. False when the
// query fails.
bool sLayerTransform(PF_InData* in_data, const KXCollectSuites& s, AEGP_LayerH layer, bool is3D, const A_Time& t,
                     A_Matrix4* out, KXBindShapesOutcome& outcome)
{
  *out = A_Matrix4{};
  if (is3D) {
    A_Err cameraStop = kNoErr;
    if (kxGetCameraProjectedLayerXform(in_data, layer, t, out, &cameraStop)) return true;
    // A stop code from the camera query ends here. Without one, the camera just could not place
    // the layer, and the matrix is cleared before the second query so that no partial result
    // remains.
    if (!sOk(outcome, cameraStop)) return false;
    *out = A_Matrix4{};
    return sOk(outcome, s.layers->AEGP_GetLayerToWorldXformFromView(layer, &t, &t, out));
  }
  return sOk(outcome, s.layers->AEGP_GetLayerToWorldXform(layer, &t, out));
}

// The rectangles of one bound layer, as slots from outcome.collected upward.
void sCollectLayer(PF_InData* in_data, const KXCollectSuites& s, const KXShapeListViewMapping& view,
                   AEGP_LayerH layer, const A_Time& layerTime, KXGlassRenderFrame* frame,
                   std::vector<KXShapeListRectGeometry>& rects, KXBindShapesOutcome& outcome)
{
  // The list is shared by successive layers to reuse its storage; without clearing, the previous
  // layer's rectangles would be added again.
  rects.clear();
  {
    // The inner block ends the lifetime of both references before the layer's transform is read;
    // contents, declared last, is destroyed first.
    KXScopedStreamRef root(s.streams);
    KXScopedStreamRef contents(s.streams);
    if (!sOk(outcome, s.dyn->AEGP_GetNewStreamRefForLayer(g_kxAegpPluginId, layer, root.put())) || !root.get() ||
        !sOk(outcome, s.dyn->AEGP_GetNewStreamRefByMatchname(g_kxAegpPluginId, root.get(),
                                                             AEGP_MATCH_ROOT_VECTORS_GROUP, contents.put())) ||
        !contents.get()) {
      return;
    }
    A_Err walkError = kNoErr;
    const int walked = kxWalkShapeListRects(g_kxAegpPluginId, contents.get(), layerTime, kxShapeListRootChain(),
                                            s.dyn, s.streams, rects, &walkError);
    if (walked == kKXShapeListWalkStopped) {
      // Called for its side effect: a code that must end the command is recorded in the outcome,
      // while another merely drops this layer.
      sOk(outcome, walkError);
      return;
    }
    if (walked == kKXShapeListWalkOverflow) {
      outcome.limitExceeded = true;
      return;
    }
    if (walked != kKXShapeListWalkDone || rects.empty()) return;
  }

  const bool layerIs3D = sIs3D(s, layer, outcome);
  // Separates a real 2D answer from a failed flag query.
  if (outcome.hostError != kNoErr) return;
  A_Matrix4 m2;
  if (!sLayerTransform(in_data, s, layer, layerIs3D, view.compTime, &m2, outcome) ||
      !kxProjectorMatrixIsFinite(m2)) {
    return;
  }
  for (const KXShapeListRectGeometry& rect : rects) {
    KXGlassShape slot;
    // A rectangle that cannot be converted uses no slot, so the filled slots stay contiguous from
    // 0.
    if (!kxShapeListRectToSlot(rect, m2, view, layerIs3D, frame->layerWidth, frame->layerHeight, &slot)) {
      continue;
    }
    // Tested after the conversion, so just the rectangles that yield a slot count towards the
    // limit, and before the write, so the index stays inside the array.
    if (outcome.collected >= kKXMaxGlassShapes) {
      outcome.limitExceeded = true;
      return;
    }
    frame->shapes[outcome.collected++] = slot;
  }
}

}  // namespace

KXBindShapesOutcome kxCollectBoundLayerShapes(PF_InData* in_data, KXGlassRenderFrame* frame,
                                              const std::vector<KXShapeListEntry>& rows)
{
  KXBindShapesOutcome outcome;
  if (!in_data || !frame) return outcome;

  KXSuiteHandler handler(in_data);
  KXCollectSuites s;
  s.pfi = handler.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  s.layers = handler.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
  s.dyn = handler.acquire<AEGP_DynamicStreamSuite4>(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion4);
  s.streams = handler.acquire<AEGP_StreamSuite6>(kAEGPStreamSuite, kAEGPStreamSuiteVersion6);

  // Without the effect layer and its composition no bound layer can be found: the collection
  // does not run, and the frame stays a Shape List frame without list shapes.
  AEGP_LayerH effectLayer = nullptr;
  AEGP_CompH comp = nullptr;
  if (!sOk(outcome, s.pfi->AEGP_GetEffectLayer(in_data->effect_ref, &effectLayer)) || !effectLayer ||
      !sOk(outcome, s.layers->AEGP_GetLayerParentComp(effectLayer, &comp)) || !comp) {
    return outcome;
  }
  // Set before the view is read, so ran can be true together with a hostError; the caller has to
  // test the error first.
  outcome.ran = true;

  KXShapeListViewMapping view;
  A_Time t{0, 0};
  if (!sOk(outcome, s.pfi->AEGP_ConvertEffectToCompTime(in_data->effect_ref, in_data->current_time,
                                                        in_data->time_scale, &t)) ||
      t.scale == 0) {
    // Falls back to the effect's own time when the conversion fails or yields a zero scale, which
    // cannot express a time.
    t = A_Time{in_data->current_time, in_data->time_scale};
  }
  view.compTime = t;
  // Has to be filled before kxShapeListSetViewMatrix, which reads it to decide whether the affine
  // path is allowed.
  view.effectLayerIs3D = sIs3D(s, effectLayer, outcome);
  A_Matrix4 h;
  const bool queryOk = outcome.hostError == kNoErr &&
                       sLayerTransform(in_data, s, effectLayer, view.effectLayerIs3D, t, &h, outcome);
  if (outcome.hostError != kNoErr) return outcome;
  // An unreadable transform without a stop code is tolerated: the view is marked invalid, and a 2D
  // effect layer then takes composition coordinates unchanged as its own.
  if (!queryOk) h = A_Matrix4{};
  kxShapeListSetViewMatrix(&view, queryOk, h);
  outcome.effectLayerIs3D = view.effectLayerIs3D;

  std::vector<KXShapeListRectGeometry> rects;
  // Contents are read at the layer's own time, transforms at composition time, hence the
  // conversion for each row. Rows are not compared with each other, so a layer bound twice is
  // collected twice.
  for (const KXShapeListEntry& row : rows) {
    AEGP_LayerH layer = nullptr;
    A_Time layerTime{0, 0};
    if (sOk(outcome, s.layers->AEGP_GetLayerFromLayerID(comp, row.layerId, &layer)) && layer &&
        sOk(outcome, s.layers->AEGP_ConvertCompToLayerTime(layer, &t, &layerTime))) {
      sCollectLayer(in_data, s, view, layer, layerTime, frame, rects, outcome);
    }
    // A row whose layer or time is missing falls through to the next one; just the limit or a stop
    // code ends the loop, leaving the slots written so far to the caller.
    if (outcome.limitExceeded || outcome.hostError != kNoErr) break;
  }
  return outcome;
}
