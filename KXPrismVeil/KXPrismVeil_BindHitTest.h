// Where things stand in the Bind List panel, and which of them a point hits. Every position is
// relative to the control's frame (left L, top T, right R, bottom B) in the event's pixel space;
// every zone is closed at its lower and open at its upper end.
#pragma once

#include "hostsdk.h"

constexpr A_long kKXBindPanelHeaderHeight = 22;
constexpr A_long kKXBindPanelRowHeight = 36;

// What a point hits; the row is -1 for none and add.
enum KXShapeListHitKind : A_long {
  kKXShapeListHitNone = 0,
  kKXShapeListHitAdd = 1,
  kKXShapeListHitSelect = 2,
  kKXShapeListHitToggle = 3,
  kKXShapeListHitBind = 4,
  kKXShapeListHitRemove = 5
};

struct KXShapeListHit {
  KXShapeListHitKind kind;
  A_long row;
};

// The zone under (x, y), for a list of `count` rows (a stored count above 32 counts as 32):
//   add    x [T+2, T+20)
//   rows   y in [T+22, B), row r = (y - T - 22) / 36 when below the count, middle m = top + 18;
//          toggle [L+8, L+22) x [m-7, m+7), remove x [m-9, m+9),
//          bind x [m-9, m+9), else select when x in [L, R).
KXShapeListHit kxShapeListHitTest(const PF_Rect& frame, A_long count, A_long x, A_long y);

// The rows drawn: min(count, max(0, (B - T - 22) / 36)), a count above 32 counting as 32.
A_long kxBindPanelVisibleRows(const PF_Rect& frame, A_long count);

// How wide a text line of the panel may run before the button to its right, less a gap of 4
// pixels, and never below 0: the title from L + 8 up to the add button (R - 78), a row's two
// lines from L + 30 up to its bind button (R - 90). Long layer names are cut there (by the host,
// with an ellipsis) instead of running under the buttons.
float kxBindPanelTitleRoom(const PF_Rect& frame);
float kxBindPanelRowTextRoom(const PF_Rect& frame);
