#include "KXPrismVeil_SelfOutlineFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

// Half a step of the clipper's 1/1024-pixel grid.
const double kFlatTolerance = 0.5 / 1024.0;

// Inside the float range, not-a-number excluded.
bool sWithinFloat(double v) { return std::fabs(v) <= static_cast<double>(FLT_MAX); }

bool sWithinRange(const KXSelfPathPoint& p)
{
  return std::fabs(p.x) <= kKXSelfCoordinateRange && std::fabs(p.y) <= kKXSelfCoordinateRange;
}

// One side of the square: the points with `side` * coordinate <= range on the axis (x or y).
struct KXSelfRangeSide {
  bool alongX;
  double side;  // +1: the upper bound, -1: the lower bound
  bool inside(const KXSelfPathPoint& p) const { return side * (alongX ? p.x : p.y) <= kKXSelfCoordinateRange; }
  // Where the edge a-b crosses the side; the crossing coordinate is set exactly on the side.
  KXSelfPathPoint crossing(const KXSelfPathPoint& a, const KXSelfPathPoint& b) const
  {
    const double bound = side * kKXSelfCoordinateRange;
    if (alongX) {
      const double t = (bound - a.x) / (b.x - a.x);
      return {bound, a.y + t * (b.y - a.y)};
    }
    const double t = (bound - a.y) / (b.y - a.y);
    return {a.x + t * (b.x - a.x), bound};
  }
};

// The closed outline cut to one side (each edge from the previous point to this one).
std::vector<KXSelfPathPoint> sCutToSide(const std::vector<KXSelfPathPoint>& points, const KXSelfRangeSide& side)
{
  std::vector<KXSelfPathPoint> out;
  if (points.empty()) return out;
  out.reserve(points.size() + 4);
  KXSelfPathPoint previous = points.back();
  bool previousInside = side.inside(previous);
  for (const KXSelfPathPoint& p : points) {
    const bool inside = side.inside(p);
    if (inside != previousInside) out.push_back(side.crossing(previous, p));
    if (inside) out.push_back(p);
    previous = p;
    previousInside = inside;
  }
  return out;
}

}  // namespace

bool kxSelfOutlineDrawable(const KXSelfPathShape& shape)
{
  for (const KXSelfPathPoint& p : shape.points) {
    if (!sWithinFloat(p.x) || !sWithinFloat(p.y)) return false;
  }
  return true;
}

bool kxSelfOutlineEnclosesNothing(const std::vector<KXSelfPathPoint>& points)
{
  if (points.size() < 3) return true;
  const KXSelfPathPoint& origin = points.front();
  // The line through the first point and the point farthest from it.
  double farSq = 0.0;
  double dirX = 0.0, dirY = 0.0;
  for (const KXSelfPathPoint& p : points) {
    const double dx = p.x - origin.x, dy = p.y - origin.y;
    const double sq = dx * dx + dy * dy;
    if (sq > farSq) {
      farSq = sq;
      dirX = dx;
      dirY = dy;
    }
  }
  if (!(farSq > 0.0)) return true;
  const double length = std::sqrt(farSq);
  for (const KXSelfPathPoint& p : points) {
    const double distance = std::fabs((p.x - origin.x) * dirY - (p.y - origin.y) * dirX) / length;
    if (!(distance <= kFlatTolerance)) return false;
  }
  return true;
}

std::vector<KXSelfPathPoint> kxSelfOutlineWithinRange(const std::vector<KXSelfPathPoint>& points)
{
  if (std::all_of(points.begin(), points.end(), sWithinRange)) return points;
  std::vector<KXSelfPathPoint> cut = points;
  for (const KXSelfRangeSide side : {KXSelfRangeSide{true, 1.0}, KXSelfRangeSide{true, -1.0},
                                     KXSelfRangeSide{false, 1.0}, KXSelfRangeSide{false, -1.0}}) {
    cut = sCutToSide(cut, side);
  }
  if (cut.size() < 3) cut.clear();
  return cut;
}

bool kxSelfKeepOutlinesInRange(std::vector<KXSelfPathShape>& shapes)
{
  bool changed = false;
  std::vector<KXSelfPathShape> kept;
  kept.reserve(shapes.size());
  for (KXSelfPathShape& shape : shapes) {
    if (!kxSelfOutlineDrawable(shape)) {
      changed = true;
      continue;
    }
    if (!std::all_of(shape.points.begin(), shape.points.end(), sWithinRange)) {
      changed = true;
      shape.points = kxSelfOutlineWithinRange(shape.points);
      if (shape.points.empty()) continue;
    }
    kept.push_back(std::move(shape));
  }
  shapes.swap(kept);
  return changed;
}
