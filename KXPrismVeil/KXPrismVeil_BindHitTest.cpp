#include "KXPrismVeil_BindHitTest.h"

#include <algorithm>
#include <cstdint>

#include "KXPrismVeil_BindList.h"

namespace {

// Frames and points come from the host as 32-bit integers; the sums below are taken in 64 bits
// so that no frame, however far out, wraps around.
bool sIn(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v < hi; }

// The room from L + `from` to R - `to`, less the gap before a button.
float sRoom(const PF_Rect& frame, int64_t from, int64_t to)
{
  const int64_t kGap = 4;
  return static_cast<float>(std::max<int64_t>(0, (int64_t(frame.right) - to) - (int64_t(frame.left) + from) - kGap));
}

}  // namespace

KXShapeListHit kxShapeListHitTest(const PF_Rect& frame, A_long count, A_long x, A_long y)
{
  const int64_t L = frame.left, T = frame.top, R = frame.right, B = frame.bottom;
  const int64_t rows = std::min<int64_t>(std::max<A_long>(count, 0), kKXShapeListMaxRows);
  if (sIn(x, R - 78, R - 8) && sIn(y, T + 2, T + 20)) return {kKXShapeListHitAdd, -1};
  if (y < T + kKXBindPanelHeaderHeight || y >= B) return {kKXShapeListHitNone, -1};
  const int64_t r = (y - T - kKXBindPanelHeaderHeight) / kKXBindPanelRowHeight;
  if (r >= rows) return {kKXShapeListHitNone, -1};
  const A_long row = static_cast<A_long>(r);
  const int64_t top = T + kKXBindPanelHeaderHeight + kKXBindPanelRowHeight * r;
  const int64_t m = top + kKXBindPanelRowHeight / 2;
  if (sIn(x, L + 8, L + 22) && sIn(y, m - 7, m + 7)) return {kKXShapeListHitToggle, row};
  if (sIn(x, R - 30, R - 8) && sIn(y, m - 9, m + 9)) return {kKXShapeListHitRemove, row};
  if (sIn(x, R - 90, R - 34) && sIn(y, m - 9, m + 9)) return {kKXShapeListHitBind, row};
  if (sIn(x, L, R) && sIn(y, top, top + kKXBindPanelRowHeight)) return {kKXShapeListHitSelect, row};
  return {kKXShapeListHitNone, -1};
}

A_long kxBindPanelVisibleRows(const PF_Rect& frame, A_long count)
{
  const int64_t room = (int64_t(frame.bottom) - frame.top - kKXBindPanelHeaderHeight) / kKXBindPanelRowHeight;
  const int64_t rows = std::min<int64_t>(std::max<A_long>(count, 0), kKXShapeListMaxRows);
  return static_cast<A_long>(std::min<int64_t>(rows, std::max<int64_t>(0, room)));
}

float kxBindPanelTitleRoom(const PF_Rect& frame) { return sRoom(frame, 8, 78); }

float kxBindPanelRowTextRoom(const PF_Rect& frame) { return sRoom(frame, 30, 90); }
