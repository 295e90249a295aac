#include "KXPrismVeil_ShapeList.h"

#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_ShapeListCollect.h"
#include "KXPrismVeil_Strings.h"

namespace {

constexpr const char* kKXShapeListLimitMessage =
    "Shape List supports up to %d active rectangles per effect. Reduce the rectangle count or split the glass "
    "across effects.";

}  // namespace

std::vector<KXShapeListEntry> kxActiveBindRows(const KXShapeListData& block)
{
  std::vector<KXShapeListEntry> rows;
  const uint32_t n = kxShapeListRowsInUse(block);
  for (uint32_t i = 0; i < n; ++i) {
    if (block.rows[i].enabled != 0 && block.rows[i].layerId != 0) {
      rows.push_back(block.rows[i]);
    }
  }
  return rows;
}

PF_Err kxCollectBindShapes(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame* frame,
                           const PF_ParamDef* boundShapes)
{
  if (!frame || !boundShapes || frame->layerWidth <= 0 || frame->layerHeight <= 0 || !g_kxAegpPluginIdValid ||
      boundShapes->param_type != PF_Param_ARBITRARY_DATA) {
    return PF_Err_NONE;
  }
  std::vector<KXShapeListEntry> rows;
  {
    KXShapeListLock lock(in_data, boundShapes->u.arb_d.value);
    if (!lock.data()) {
      // A block the host holds but will not lock has rows that cannot be read at all: a frame
      // without them would be a wrong frame the host may keep. No block, or one too short to
      // hold the list, is a list without rows.
      return lock.lockRefused() ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
    }
    rows = kxActiveBindRows(*lock.data());
  }  // unlocked right after reading

  const KXBindShapesOutcome outcome = kxCollectBoundLayerShapes(in_data, frame, rows);
  if (outcome.hostError != PF_Err_NONE) {
    return outcome.hostError;
  }
  if (!outcome.ran) {
    return PF_Err_NONE;  // as without registration: Shape List source, no list shapes
  }
  return kxFinishBindShapes(in_data, out_data, frame, outcome.collected, outcome.limitExceeded,
                            outcome.effectLayerIs3D);
}

PF_Err kxFinishBindShapes(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame* frame, int collected,
                          bool limitExceeded, bool effectLayerIs3D)
{
  if (!frame) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (limitExceeded || collected > kKXMaxGlassShapes) {
    frame->shapeCount = 0;
    KXSetReturnMessageF(in_data, out_data, kKXShapeListLimitMessage, static_cast<int>(kKXMaxGlassShapes));
    if (out_data) {
      out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const int count = collected > 0 ? collected : 0;
  for (int i = count; i < kKXMaxGlassShapes; ++i) {
    frame->shapes[i].enabled = 0;
  }
  frame->shapeCount = count;
  frame->shapeSource = kKXSilhouetteBuiltIn;
  frame->shapesInViewSpace = (effectLayerIs3D && count > 0) ? 1 : 0;
  return PF_Err_NONE;
}
