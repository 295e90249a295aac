// Events of a custom control: the EVENT command's extra record (what happened, where, in which
// control), its callbacks, the cursors, the flags the effect answers with, and PF AE App Suite 6,
// through which the effect asks for a redraw. Our own declarations, written from what the
// effect's panel relies on.
#pragma once

#include "host_drawbot.h"
#include "host_params.h"
#include "host_types.h"

// The user-interface context an event comes from; opaque to the effect.
typedef struct PF_ContextOpaque* PF_ContextH;

typedef A_long PF_EventType;
enum : A_long {
  PF_Event_NEW_CONTEXT = 0,
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_ADJUST_CURSOR = 9,
  PF_Event_KEYDOWN = 10,
  PF_Event_MOUSE_EXITED = 11
};

// Which part of a parameter's row in the Effect Controls window the event is for.
typedef A_long PF_EffectArea;
enum : A_long { PF_EA_NONE = 0, PF_EA_TITLE = 1, PF_EA_CONTROL = 2 };

typedef A_long PF_CursorType;
enum : A_long {
  PF_Cursor_CUSTOM = -1,
  PF_Cursor_NONE = 0,
  PF_Cursor_ARROW = 1,
  PF_Cursor_HOLLOW_ARROW = 2,
  PF_Cursor_CROSSHAIRS = 5,
  PF_Cursor_HAND = 14,  // the pointing hand
  PF_Cursor_MAGNIFY = 15
};

// What the effect tells the host about an event it answered.
typedef A_long PF_EventOutFlags;
enum : A_long {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1L << 0,
  PF_EO_ALWAYS_UPDATE = 1L << 1,
  PF_EO_NEVER_UPDATE = 1L << 2,  // no render is needed for what changed
  PF_EO_UPDATE_NOW = 1L << 3     // redraw the control at once
};

typedef A_long PF_Modifiers;

struct PF_DoClickEventInfo {
  A_u_long when;
  PF_Point screen_point;  // in the control's pixel space, the same as the frame
  A_long num_clicks;
  PF_Modifiers modifiers;
};

struct PF_DrawEventInfo {
  PF_Rect update_rect;  // what needs drawing, in the control's pixel space
  A_long depth;
};

struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  PF_Modifiers modifiers;
  PF_CursorType set_cursor;  // out: the cursor the effect wants
};

// The parameter row an Effect Controls event is for and where its control stands.
struct PF_EffectWindowInfo {
  PF_ParamIndex index;
  PF_EffectArea area;
  PF_Rect current_frame;  // the control's frame, in the same pixel space as the mouse points
  A_long param_title_frame_reserved[4];
  A_long horiz_offset;
};

// What the host offers the effect while it handles an event.
struct PF_EventCallbacks {
  void* refcon;
  // The drawing reference of the context; null when the context cannot draw.
  PF_Err (*get_drawing_reference)(PF_ContextH context, DRAWBOT_DrawRef* drawing_refP);
};

struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  union {
    PF_DoClickEventInfo do_click;
    PF_DrawEventInfo draw;
    PF_AdjustCursorEventInfo adjust_cursor;
  } u;
  PF_EffectWindowInfo effect_win;
  PF_EventCallbacks cbs;
  PF_EventOutFlags evt_out_flags;  // out
};

// ---- PF AE App Suite 6 -----------------------------------------------------------------------
#define kPFAppSuite "PF AE App Suite"
#define kPFAppSuiteVersion6 6

struct PFAppSuite6 {
  // Asks the host to redraw the part of the context's window (null: all of it).
  PF_Err (*PF_InvalidateRect)(PF_ContextH context, const PF_Rect* rectP0);
};
