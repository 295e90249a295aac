// Rectangles of the pre-render bounds compared and printed by the assertions (found by argument
// lookup in their namespace).
#pragma once

#include <ostream>

#include "KXPrismVeil_PreRenderBounds.h"

namespace kx_prerender_bounds {
inline bool operator==(const Rect& a, const Rect& b)
{
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
inline std::ostream& operator<<(std::ostream& os, const Rect& r)
{
  return os << "(" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ")";
}
}  // namespace kx_prerender_bounds
