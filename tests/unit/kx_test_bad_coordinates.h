// Coordinates a broken project or expression can give an outline's vertex: not finite, or beyond
// the float range the GPU takes the outlines in.
#pragma once

#include <limits>
#include <utility>

struct KXTestBadCoordinate {
  const char* name;
  double value;
  bool asX;  // the value stands for the vertex's x, else its y
};

inline const KXTestBadCoordinate kKXTestBadCoordinates[] = {
    {"not a number as x", std::numeric_limits<double>::quiet_NaN(), true},
    {"infinity as y", std::numeric_limits<double>::infinity(), false},
    {"1e300 as x", 1e300, true},
    {"-1e300 as y", -1e300, false},
};

// The vertex (x, y) with the bad value in place of one of its coordinates.
inline std::pair<double, double> kxTestBadVertex(const KXTestBadCoordinate& c, double x, double y)
{
  return c.asX ? std::make_pair(c.value, y) : std::make_pair(x, c.value);
}
