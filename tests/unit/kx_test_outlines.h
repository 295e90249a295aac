// Self Layer outlines built by hand for the union, raster, distance-field and GPU-input tests:
// a closed polygon in layer pixels (y down) and its winding, +1 adding and -1 cutting.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "KXPrismVeil_SelfFlatten.h"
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

// A fixed sequence of numbers in [0, 1) from a seed: the same on every machine and library.
struct KXTestRandom {
  explicit KXTestRandom(unsigned seed) : state(seed * 2654435761u + 12345u) {}
  double next()
  {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  }
  uint32_t state;
};

// `count` ellipses flattened as the Self Layer flattens them, semi-axes within rMin..rMax, centres
// anywhere over a width x height layer, from a seed.
inline std::vector<KXSelfPathShape> kxTestRandomEllipses(unsigned seed, int count, double width, double height,
                                                         double rMin, double rMax)
{
  KXTestRandom random(seed);
  std::vector<KXSelfPathShape> shapes(static_cast<size_t>(count));
  for (KXSelfPathShape& s : shapes) {
    const double a = rMin + random.next() * (rMax - rMin);
    const double b = rMin + random.next() * (rMax - rMin);
    const double x = random.next() * width;
    const double y = random.next() * height;
    kxSelfEllipsePoints(a, b, x, y, s.points);
  }
  return shapes;
}
