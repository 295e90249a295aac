/*
 * Plays the host's side of an effect's custom panel: it builds an event, hands it to the effect
 * and gathers what came back into an outcome. While the effect handles the event it may call back
 * for a drawing reference or to invalidate an area. Those callbacks receive only a context handle,
 * which is traced to its panel through a mutex-guarded set that panels join when built and leave
 * when destroyed.
 */
#include "simhost/KXSimHost_Panel.h"

#include <cstring>
#include <mutex>
#include <set>

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Memory.h"

namespace {

const uint32_t kContextMagic = 0x4B584358u;  // "KXCX"

std::mutex sContextMutex;
std::set<const void*> sContexts;  // contexts of live panels

PF_Err sGetDrawingReference(PF_ContextH context, DRAWBOT_DrawRef* ref) {
  A_Err err = 0;
  // Cleared before the fault check, so an injected failure leaves a null reference and not an old
  // one.
  if (ref) *ref = nullptr;
  if (!kxSimEnterCall("get_drawing_reference", &err)) return err;
  KXSimPanel* panel = KXSimPanel::fromContext(context);
  if (!panel || !ref) return PF_Err_BAD_CALLBACK_PARAM;
  *ref = panel->drawingRef();
  return PF_Err_NONE;
}

PF_Err sInvalidateRect(PF_ContextH context, const PF_Rect* rect) {
  A_Err err = 0;
  if (!kxSimEnterCall("PF_InvalidateRect", &err)) return err;
  KXSimPanel* panel = KXSimPanel::fromContext(context);
  if (!panel) return PF_Err_BAD_CALLBACK_PARAM;
  panel->recordInvalidate(rect);
  return PF_Err_NONE;
}

const PFAppSuite6 sApp6 = {sInvalidateRect};

// The panel calls served here, for fault injection.
KX_SIM_DECLARE_CALLS("get_drawing_reference", "PF_InvalidateRect");

}  // namespace

KXSimPanel::KXSimPanel(KXSimEffect& effect, const PF_Rect& frame, PF_ParamIndex paramIndex)
    : index(paramIndex), mEffect(effect), mFrame(frame), mCanvas(effect.host(), frame),
      mContext{kContextMagic, this} {
  std::lock_guard<std::mutex> lock(sContextMutex);
  // The handle is the address of the panel's own mContext, so it is registered for just as long as
  // the panel exists.
  sContexts.insert(&mContext);
}

KXSimPanel::~KXSimPanel() {
  std::lock_guard<std::mutex> lock(sContextMutex);
  sContexts.erase(&mContext);
}

KXSimPanel* KXSimPanel::fromContext(PF_ContextH context) {
  std::lock_guard<std::mutex> lock(sContextMutex);
  // The address must be found in the set before it is read, since a handle to a destroyed panel
  // would point at dead memory.
  if (!context || !sContexts.count(context)) return nullptr;
  const Context* c = reinterpret_cast<const Context*>(context);
  return c->magic == kContextMagic ? c->panel : nullptr;
}

void KXSimPanel::recordInvalidate(const PF_Rect* rect) {
  // A null rectangle stands for the whole panel frame.
  mInvalidated.push_back(rect ? *rect : mFrame);
}

KXSimPanelOutcome KXSimPanel::send(PF_EventType type, A_long x, A_long y) {
  PF_EventExtra extra;
  // Fields that the event type does not use, and the output flags the effect may leave alone, then
  // read as 0.
  std::memset(&extra, 0, sizeof(extra));
  // With withContext off the handle is null, which fromContext turns away, so the callbacks answer
  // with a bad-parameter error.
  extra.contextH = withContext ? reinterpret_cast<PF_ContextH>(&mContext) : nullptr;
  extra.e_type = type;
  if (type == PF_Event_DO_CLICK) {
    extra.u.do_click.screen_point = PF_Point{x, y};
    extra.u.do_click.num_clicks = 1;
  } else if (type == PF_Event_ADJUST_CURSOR) {
    extra.u.adjust_cursor.screen_point = PF_Point{x, y};
    // Preset so that an effect that picks no cursor is reported as PF_Cursor_NONE.
    extra.u.adjust_cursor.set_cursor = PF_Cursor_NONE;
  } else if (type == PF_Event_DRAW) {
    extra.u.draw.update_rect = mFrame;
  }
  extra.effect_win.index = index;
  extra.effect_win.area = area;
  extra.effect_win.current_frame = mFrame;
  extra.cbs.refcon = this;
  extra.cbs.get_drawing_reference = withCallback ? sGetDrawingReference : nullptr;

  // Has to come before the command, as the callbacks append to this list while it runs; the
  // outcome then holds this event's areas alone.
  mInvalidated.clear();
  KXSimPanelOutcome outcome;
  outcome.err = mEffect.command(PF_Cmd_EVENT, &extra);
  outcome.eventFlags = extra.evt_out_flags;
  // The union holds cursor data only for this event type, so other types must not read it.
  outcome.cursor = type == PF_Event_ADJUST_CURSOR ? extra.u.adjust_cursor.set_cursor : PF_Cursor_NONE;
  outcome.outFlags = mEffect.host().lastOut().out_flags;
  outcome.message = mEffect.host().returnMessage();
  outcome.changed = mEffect.lastChanged();
  outcome.invalidated = mInvalidated;
  return outcome;
}

KXSimPanelOutcome KXSimPanel::draw() { return send(PF_Event_DRAW); }
KXSimPanelOutcome KXSimPanel::click(A_long x, A_long y) { return send(PF_Event_DO_CLICK, x, y); }
KXSimPanelOutcome KXSimPanel::cursor(A_long x, A_long y) { return send(PF_Event_ADJUST_CURSOR, x, y); }

void kxSimAddPanelSuites(KXSimSuites& suites) {
  // The table is static, so the address handed over stays valid for the whole run.
  suites.add(kPFAppSuite, kPFAppSuiteVersion6, &sApp6);
  kxSimAddDrawbotSuites(suites);
  kxSimAddMemorySuite(suites);
}
