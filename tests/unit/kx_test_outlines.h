// Self Layer outlines built by hand for the union, raster, distance-field and GPU-input tests:
// a closed polygon in layer pixels (y down) and its winding, +1 adding and -1 cutting.
#pragma once

#include <initializer_list>

#include "KXPrismVeil_SelfMatte.h"

inline KXSelfPathShape kxTestOutline(std::initializer_list<KXSelfPathPoint> points, int winding = 1)
{
  KXSelfPathShape s;
  s.points = points;
  s.winding = winding;
  return s;
}

// The rectangle with corners (x0, y0) and (x1, y1), from (x0, y0) along the top edge first.
inline KXSelfPathShape kxTestRectOutline(double x0, double y0, double x1, double y1, int winding = 1)
{
  return kxTestOutline({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, winding);
}
