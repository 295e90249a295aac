// The Effect Controls window of the simulated host for one custom control: sends the EVENT
// command for a parameter's control area (draw, click, cursor and any other event type) with a
// context that can draw into a canvas (KXSimHost_Drawing.h), and records the redraws the effect
// asks for through PF AE App Suite 6. A panel must be destroyed before its effect.
#pragma once

#include <string>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost_Drawing.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Suites.h"

// What one event came back with.
struct KXSimPanelOutcome {
  PF_Err err = PF_Err_NONE;
  PF_EventOutFlags eventFlags = 0;
  PF_OutFlags outFlags = 0;
  PF_CursorType cursor = PF_Cursor_NONE;  // what the effect set (cursor events)
  std::vector<PF_ParamIndex> changed;     // values the effect flagged as changed
  std::vector<PF_Rect> invalidated;       // PF_InvalidateRect calls during the event
  std::string message;                    // the return message
};

class KXSimPanel {
 public:
  KXSimPanel(KXSimEffect& effect, const PF_Rect& frame, PF_ParamIndex index = 103);
  ~KXSimPanel();
  KXSimPanel(const KXSimPanel&) = delete;
  KXSimPanel& operator=(const KXSimPanel&) = delete;

  KXSimCanvas& canvas() { return mCanvas; }
  const PF_Rect& frame() const { return mFrame; }

  KXSimPanelOutcome draw();
  KXSimPanelOutcome click(A_long x, A_long y);
  KXSimPanelOutcome cursor(A_long x, A_long y);
  // Any event type, at a point (clicks and cursor events read it).
  KXSimPanelOutcome send(PF_EventType type, A_long x = 0, A_long y = 0);

  // Faults and variations of the event; each holds until changed.
  PF_EffectArea area = PF_EA_CONTROL;
  PF_ParamIndex index;
  bool withContext = true;     // false: the event carries no context
  bool withCallback = true;    // false: the event offers no get_drawing_reference
  bool withDrawingRef = true;  // false: the context hands out no drawing reference

  // Used by the host's callbacks.
  void recordInvalidate(const PF_Rect* rect);
  static KXSimPanel* fromContext(PF_ContextH context);
  DRAWBOT_DrawRef drawingRef() { return withDrawingRef ? mCanvas.drawRef() : nullptr; }

 private:
  struct Context {
    uint32_t magic;
    KXSimPanel* panel;
  };
  KXSimEffect& mEffect;
  PF_Rect mFrame;
  KXSimCanvas mCanvas;
  Context mContext;
  std::vector<PF_Rect> mInvalidated;
};

// Serves what custom controls use: PF AE App Suite 6, the DRAWBOT suites and AEGP Memory Suite 1.
void kxSimAddPanelSuites(KXSimSuites& suites);
