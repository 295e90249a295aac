/*
 * Answers the host's events for the Bind List panel. KXBindPanelEvent drops events for other
 * controls, lets a deferred bind run, then passes on clicks, draws and cursor moves. A click is
 * hit-tested and applied while the block is locked; its outcome then decides which flags tell the
 * host about a new value, a redraw or a render. The selection lives in two places: a UI selection
 * looked up by effect reference, which a select click changes alone, and the block's own field,
 * which adding and removing rows also write.
 */
#include "KXPrismVeil_BindPanel.h"

#include "KXPrismVeil_BindDialog.h"
#include "KXPrismVeil_BindHitTest.h"
#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_BindSelection.h"
#include "KXPrismVeil_Params.h"

namespace {

PF_ParamDef* sBoundShapes(const PF_InData* in_data, PF_ParamDef* params[])
{
  // The parameter count must exceed the index before the array is read.
  if (!in_data || !params || in_data->num_params <= kKXParamBoundShapes) return nullptr;
  return params[kKXParamBoundShapes];
}

bool sHasBlock(const PF_ParamDef* bound)
{
  return bound && bound->param_type == PF_Param_ARBITRARY_DATA && bound->u.arb_d.value;
}

// What a click did.
struct KXClickOutcome {
  bool blockChanged = false;
  bool selectionChanged = false;
  bool rowsChanged = false;  // a row was added or removed
};

// Applies a click to the locked block. Returns the hit so that a bind runs after the unlock.
KXShapeListHit sApplyClick(PF_ProgPtr ref, KXShapeListData* block, const PF_EventExtra& event,
                           KXClickOutcome* outcome)
{
  // A stored count above 32 is read as 32: the block holds no more rows.
  const A_long count = static_cast<A_long>(kxShapeListRowsInUse(*block));
  const PF_Point at = event.u.do_click.screen_point;
  const KXShapeListHit hit = kxShapeListHitTest(event.effect_win.current_frame, count, at.h, at.v);
  // Read before the block changes, because the remove case needs the selection that belonged to
  // the old count.
  const A_long selected = kxShapeListGetUISelection(ref, block->selected, count);
  const A_long r = hit.row;
  switch (hit.kind) {
    case kKXShapeListHitAdd:
      // On a full list the click changes nothing, and sClick then only marks it as handled.
      if (count < static_cast<A_long>(kKXShapeListMaxRows)) {
        KXShapeListEntry& row = block->rows[count];
        // The slot may still hold a removed row's bytes, so it is reset in full. Layer id 0 leaves
        // the new row unbound. With 3 rows, row 3 is filled and selected and the count becomes 4.
        row = KXShapeListEntry{};
        row.rowFloat = kKXShapeListRowFloatDefault;
        row.enabled = 1;
        block->selected = static_cast<uint16_t>(count);
        block->count = static_cast<uint16_t>(count + 1);
        kxShapeListSetUISelection(ref, count, count + 1);
        outcome->blockChanged = outcome->rowsChanged = true;
      }
      break;
    // The block stays untouched, so selecting a row does not count as a change of the parameter's
    // value.
    case kKXShapeListHitSelect:
      if (r != selected) {
        kxShapeListSetUISelection(ref, r, count);
        outcome->selectionChanged = true;
      }
      break;
    case kKXShapeListHitToggle:
      block->rows[r].enabled = block->rows[r].enabled == 0 ? 1 : 0;
      outcome->blockChanged = true;
      break;
    case kKXShapeListHitRemove:
      if (count > 0 && r < count) {
        // Closes the gap by moving later rows up one place; the old last row stays in memory
        // beyond the new count.
        for (A_long i = r; i + 1 < count; ++i) block->rows[i] = block->rows[i + 1];
        const A_long left = count - 1;
        // The selection keeps its index unless that falls off the end. Of 4 rows with row 3
        // selected, removing one leaves 3 and selects row 2.
        const A_long keep = left == 0 ? 0 : (selected < left ? selected : left - 1);
        block->count = static_cast<uint16_t>(left);
        block->selected = static_cast<uint16_t>(keep);
        kxShapeListSetUISelection(ref, keep, left);
        outcome->blockChanged = outcome->rowsChanged = true;
      }
      break;
    case kKXShapeListHitBind:
    case kKXShapeListHitNone:
      break;
  }
  return hit;
}

PF_Err sClick(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* bound, PF_EventExtra* event)
{
  if (!sHasBlock(bound)) return PF_Err_NONE;
  KXClickOutcome outcome;
  KXShapeListHit hit{kKXShapeListHitNone, -1};
  {
    KXShapeListLock lock(in_data, bound->u.arb_d.value);
    // With an unreadable block the event is left without the handled flag.
    if (!lock.data()) return PF_Err_NONE;
    hit = sApplyClick(in_data->effect_ref, lock.data(), *event, &outcome);
  }
  // The dialog runs with the block unlocked; it locks the block again for the bind itself.
  if (hit.kind == kKXShapeListHitBind) {
    // Overwriting blockChanged loses nothing, since sApplyClick changes nothing on a bind hit.
    outcome.blockChanged = kxRunBindDialog(in_data, out_data, bound, hit.row);
  }

  if (outcome.blockChanged) bound->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
  if (outcome.blockChanged || outcome.selectionChanged) {
    KXSuiteHandler suites(in_data);
    kxBindPanelInvalidate(suites, event);
    // Only adding or removing a row asks for this wider refresh; other changes make do with
    // redrawing the panel's frame.
    if (outcome.rowsChanged && out_data) out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
    // A new selection alone needs no render.
    if (!outcome.blockChanged) event->evt_out_flags |= PF_EO_NEVER_UPDATE;
  } else {
    event->evt_out_flags |= PF_EO_HANDLED_EVENT;
  }
  return PF_Err_NONE;
}

PF_Err sAdjustCursor(PF_InData* in_data, PF_ParamDef* bound, PF_EventExtra* event)
{
  // With no readable block the count stays 0, so no row zone can be hit and only the add button
  // shows the hand.
  A_long count = 0;
  if (sHasBlock(bound)) {
    KXShapeListLock lock(in_data, bound->u.arb_d.value);
    if (lock.data()) count = static_cast<A_long>(kxShapeListRowsInUse(*lock.data()));
  }
  const PF_Point at = event->u.adjust_cursor.screen_point;
  const KXShapeListHit hit = kxShapeListHitTest(event->effect_win.current_frame, count, at.h, at.v);
  if (hit.kind != kKXShapeListHitNone) event->u.adjust_cursor.set_cursor = PF_Cursor_HAND;
  event->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

}  // namespace

void kxBindPanelInvalidate(KXSuiteHandler& suites, const PF_EventExtra* event)
{
  const PFAppSuite6* app = suites.acquire<PFAppSuite6>(kPFAppSuite, kPFAppSuiteVersion6);
  // The acquire above throws when the suite is missing; a suite without this function just skips
  // the redraw.
  if (event && app->PF_InvalidateRect) {
    app->PF_InvalidateRect(event->contextH, &event->effect_win.current_frame);
  }
}

PF_Err KXBindPanelEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_LayerDef* /*output*/, void* extra)
{
  PF_EventExtra* event = static_cast<PF_EventExtra*>(extra);
  if (!event || event->effect_win.area != PF_EA_CONTROL ||
      event->effect_win.index != kKXParamBoundShapes) {
    return PF_Err_NONE;
  }
  PF_ParamDef* bound = sBoundShapes(in_data, params);
  if (!bound) return PF_Err_NONE;

  // Comes before the switch, so it runs for any event type that reaches this control, and a draw
  // in the same call reads the block as this step left it.
  kxDeferredBindStep(in_data, out_data, bound, event);
  switch (event->e_type) {
    case PF_Event_DO_CLICK:
      return sClick(in_data, out_data, bound, event);
    case PF_Event_DRAW:
      kxBindPanelDraw(in_data, bound, event);
      return PF_Err_NONE;
    case PF_Event_ADJUST_CURSOR:
      return sAdjustCursor(in_data, bound, event);
    default:
      return PF_Err_NONE;
  }
}
