#include "KXPrismVeil_SelfUnion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <clipper.hpp>

#include "KXPrismVeil_SelfOutlineFilter.h"

namespace {

// Consecutive points closer than this (squared) are one point.
const double kDuplicateSq = 1e-10;
// The clipper's integer grid: 1/1024 pixel.
const double kClipScale = 1024.0;

// The points of `points` without consecutive near-duplicates and without a closing point that
// repeats the first; empty when fewer than three remain.
std::vector<KXSelfPathPoint> sCleaned(const std::vector<KXSelfPathPoint>& points)
{
  std::vector<KXSelfPathPoint> kept;
  kept.reserve(points.size());
  for (const KXSelfPathPoint& p : points) {
    if (!kept.empty()) {
      const double dx = p.x - kept.back().x;
      const double dy = p.y - kept.back().y;
      if (dx * dx + dy * dy <= kDuplicateSq) continue;
    }
    kept.push_back(p);
  }
  if (kept.size() <= 1) return {};
  const double dx = kept.back().x - kept.front().x;
  const double dy = kept.back().y - kept.front().y;
  if (dx * dx + dy * dy <= kDuplicateSq) kept.pop_back();
  if (kept.size() < 3) return {};
  return kept;
}

ClipperLib::Paths sToClipper(const std::vector<std::vector<KXSelfPathPoint>>& paths)
{
  ClipperLib::Paths out;
  out.reserve(paths.size());
  for (const std::vector<KXSelfPathPoint>& path : paths) {
    ClipperLib::Path p;
    p.reserve(path.size());
    for (const KXSelfPathPoint& q : path) {
      p.emplace_back(static_cast<ClipperLib::cInt>(std::llround(q.x * kClipScale)),
                     static_cast<ClipperLib::cInt>(std::llround(q.y * kClipScale)));
    }
    out.push_back(std::move(p));
  }
  return out;
}

void sFromClipper(const ClipperLib::Paths& solution, std::vector<std::vector<KXSelfPathPoint>>& result)
{
  result.clear();
  result.reserve(solution.size());
  for (const ClipperLib::Path& path : solution) {
    std::vector<KXSelfPathPoint> points;
    points.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path) {
      points.push_back({static_cast<double>(p.X) / kClipScale, static_cast<double>(p.Y) / kClipScale});
    }
    result.push_back(std::move(points));
  }
}

void sEmpty(std::vector<KXSelfPathShape>& shapes, KXSelfBounds& bounds)
{
  shapes.clear();
  bounds = KXSelfBounds();
}

// One call of the clipper: the union of `subjects`, minus the union of `clips` when there are
// any, both under the non-zero rule. Subjects that enclose nothing on the clipper's grid (none at
// all, or every one collapsed to a line or a point) unite to nothing: the clipper finds no edge
// to work on and reports failure, which is not one.
bool sExecute(const ClipperLib::Paths& subjects, const ClipperLib::Paths& clips, ClipperLib::Paths& solution)
{
  solution.clear();
  try {
    ClipperLib::Clipper clipper;
    if (!clipper.AddPaths(subjects, ClipperLib::ptSubject, true)) return true;
    if (!clips.empty()) clipper.AddPaths(clips, ClipperLib::ptClip, true);
    const ClipperLib::ClipType type = clips.empty() ? ClipperLib::ctUnion : ClipperLib::ctDifference;
    if (clipper.Execute(type, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return true;
  } catch (const ClipperLib::clipperException&) {
    // a coordinate outside the clipper's range
  }
  solution.clear();
  return false;
}

// A centre's place along one axis of the Z order, 0 .. 65535; a centre outside the extent (or not a
// number) takes the nearer end, so the conversion to an integer is always defined.
uint32_t sQuantised(double centre, double min, double span)
{
  const double q = (centre - min) / span * 65535.0;
  if (!(q > 0.0)) return 0;
  if (q >= 65535.0) return 65535;
  return static_cast<uint32_t>(q);
}

// Every bit of the low 16 moved to twice its place.
uint32_t sSpreadBits(uint32_t v)
{
  v &= 0xFFFFu;
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

// The paths in Z order of their bounding boxes' centres over the centres' extent: consecutive
// paths lie near each other, and so do consecutive runs of any power-of-two length, which keeps
// every union of the tree local. Ties keep the collection order; an empty path has no centre and
// goes first.
ClipperLib::Paths sNearbyOrder(const ClipperLib::Paths& paths)
{
  std::vector<double> cx(paths.size(), 0.0);
  std::vector<double> cy(paths.size(), 0.0);
  std::vector<bool> centred(paths.size(), false);
  double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
  bool any = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    const ClipperLib::Path& path = paths[i];
    if (path.empty()) continue;
    centred[i] = true;
    ClipperLib::cInt x0 = path[0].X, x1 = path[0].X, y0 = path[0].Y, y1 = path[0].Y;
    for (const ClipperLib::IntPoint& p : path) {
      x0 = std::min(x0, p.X);
      x1 = std::max(x1, p.X);
      y0 = std::min(y0, p.Y);
      y1 = std::max(y1, p.Y);
    }
    cx[i] = 0.5 * (static_cast<double>(x0) + static_cast<double>(x1));
    cy[i] = 0.5 * (static_cast<double>(y0) + static_cast<double>(y1));
    minX = any ? std::min(minX, cx[i]) : cx[i];
    maxX = any ? std::max(maxX, cx[i]) : cx[i];
    minY = any ? std::min(minY, cy[i]) : cy[i];
    maxY = any ? std::max(maxY, cy[i]) : cy[i];
    any = true;
  }
  const double spanX = maxX > minX ? maxX - minX : 1.0;
  const double spanY = maxY > minY ? maxY - minY : 1.0;
  std::vector<std::pair<uint32_t, size_t>> keys(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const uint32_t key = centred[i] ? sSpreadBits(sQuantised(cx[i], minX, spanX)) |
                                          (sSpreadBits(sQuantised(cy[i], minY, spanY)) << 1)
                                    : 0u;
    keys[i] = {key, i};
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::pair<uint32_t, size_t>& a, const std::pair<uint32_t, size_t>& b) {
                     return a.first < b.first;
                   });
  ClipperLib::Paths ordered;
  ordered.reserve(paths.size());
  for (const std::pair<uint32_t, size_t>& k : keys) ordered.push_back(paths[k.second]);
  return ordered;
}

// Whether the path winds about its vertices' centre exactly once, always turning the same way:
// then it is simple, and its winding number is 0 or the sign of its orientation everywhere.
bool sTurnsOnceAboutItsCentre(const ClipperLib::Path& path)
{
  if (path.size() < 3) return false;
  double cx = 0.0, cy = 0.0;
  for (const ClipperLib::IntPoint& p : path) {
    cx += static_cast<double>(p.X);
    cy += static_cast<double>(p.Y);
  }
  cx /= static_cast<double>(path.size());
  cy /= static_cast<double>(path.size());
  int turn = 0;
  double angle = 0.0;
  for (size_t i = 0; i < path.size(); ++i) {
    const ClipperLib::IntPoint& a = path[i];
    const ClipperLib::IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
    if (a == b) continue;
    const double ax = static_cast<double>(a.X) - cx, ay = static_cast<double>(a.Y) - cy;
    const double bx = static_cast<double>(b.X) - cx, by = static_cast<double>(b.Y) - cy;
    const double cross = ax * by - ay * bx;
    const int sign = cross > 0.0 ? 1 : cross < 0.0 ? -1 : 0;
    if (sign == 0 || (turn != 0 && sign != turn)) return false;
    turn = sign;
    angle += std::atan2(cross, ax * bx + ay * by);
  }
  const double kTwoPi = 6.283185307179586;
  return std::fabs(std::fabs(angle) - kTwoPi) < 1e-6;
}

// The sign the path's winding number keeps wherever it is not zero: +1, -1, or 0 when it takes
// both (a figure eight, say).
int sWindingSign(const ClipperLib::Path& path)
{
  if (sTurnsOnceAboutItsCentre(path)) return ClipperLib::Orientation(path) ? 1 : -1;
  ClipperLib::Paths positive;
  ClipperLib::Paths negative;
  try {
    ClipperLib::Clipper clipper;
    clipper.AddPath(path, ClipperLib::ptSubject, true);
    clipper.Execute(ClipperLib::ctUnion, positive, ClipperLib::pftPositive, ClipperLib::pftPositive);
    clipper.Execute(ClipperLib::ctUnion, negative, ClipperLib::pftNegative, ClipperLib::pftNegative);
  } catch (const ClipperLib::clipperException&) {
    return 0;
  }
  if (!positive.empty() && !negative.empty()) return 0;
  return negative.empty() ? 1 : -1;
}

// The non-zero rule adds the paths' winding numbers, so one path wound against the others cancels
// them where they overlap (the counter of a letter). Only when every path winds the same way is
// the non-zero region of all paths the union of each group's region.
bool sWindSameWay(const ClipperLib::Paths& paths)
{
  int common = 0;
  for (const ClipperLib::Path& path : paths) {
    const int sign = sWindingSign(path);
    if (sign == 0 || (common != 0 && sign != common)) return false;
    common = sign;
  }
  return true;
}

// The union of `paths` under the non-zero rule. Paths that all wind the same way are united in
// groups of nearby paths first, then the groups' results two at a time: one clipper call over many
// overlapping paths carries every path's edges along every scan line it crosses, while small local
// unions shed the inner edges early, so each later call sees only the outlines that are left.
// Otherwise, and for a few paths, one call.
bool sUnite(const ClipperLib::Paths& paths, ClipperLib::Paths& united)
{
  const ClipperLib::Paths none;
  if (paths.size() <= kKXSelfUnionGroupSize || !sWindSameWay(paths)) return sExecute(paths, none, united);
  const ClipperLib::Paths ordered = sNearbyOrder(paths);
  std::vector<ClipperLib::Paths> level;
  level.reserve((ordered.size() + kKXSelfUnionGroupSize - 1) / kKXSelfUnionGroupSize);
  for (size_t i = 0; i < ordered.size(); i += kKXSelfUnionGroupSize) {
    const size_t end = std::min(ordered.size(), i + kKXSelfUnionGroupSize);
    const ClipperLib::Paths group(ordered.begin() + static_cast<std::ptrdiff_t>(i),
                                  ordered.begin() + static_cast<std::ptrdiff_t>(end));
    level.emplace_back();
    if (!sExecute(group, none, level.back())) return false;
  }
  // Each result holds outer outlines and holes wound against them: a region, whatever way its
  // group wound, so the results unite as regions.
  while (level.size() > 1) {
    std::vector<ClipperLib::Paths> next;
    next.reserve((level.size() + 1) / 2);
    for (size_t i = 0; i < level.size(); i += 2) {
      if (i + 1 == level.size()) {
        next.push_back(std::move(level[i]));
        break;
      }
      ClipperLib::Paths pair = std::move(level[i]);
      pair.insert(pair.end(), level[i + 1].begin(), level[i + 1].end());
      next.emplace_back();
      if (!sExecute(pair, none, next.back())) return false;
    }
    level.swap(next);
  }
  united = std::move(level.front());
  return true;
}

}  // namespace

bool kxSelfClipNonZero(const std::vector<std::vector<KXSelfPathPoint>>& subjects,
                       const std::vector<std::vector<KXSelfPathPoint>>& clips,
                       std::vector<std::vector<KXSelfPathPoint>>& result)
{
  result.clear();
  ClipperLib::Paths solution;
  if (!sExecute(sToClipper(subjects), sToClipper(clips), solution)) return false;
  sFromClipper(solution, result);
  return true;
}

bool kxSelfClipNonZeroGrouped(const std::vector<std::vector<KXSelfPathPoint>>& subjects,
                              const std::vector<std::vector<KXSelfPathPoint>>& clips,
                              std::vector<std::vector<KXSelfPathPoint>>& result)
{
  if (subjects.size() <= kKXSelfUnionGroupSize && clips.size() <= kKXSelfUnionGroupSize) {
    return kxSelfClipNonZero(subjects, clips, result);
  }
  result.clear();
  ClipperLib::Paths solution;
  if (!sUnite(sToClipper(subjects), solution)) return false;
  if (!clips.empty()) {
    ClipperLib::Paths cut;
    ClipperLib::Paths remaining;
    if (!sUnite(sToClipper(clips), cut) || !sExecute(solution, cut, remaining)) return false;
    solution.swap(remaining);
  }
  sFromClipper(solution, result);
  return true;
}

void kxSelfUniteOutlines(std::vector<KXSelfPathShape>& shapes, KXSelfBounds& bounds)
{
  if (kxSelfKeepOutlinesInRange(shapes)) bounds = kxSelfOutlineBounds(shapes);

  // An outline that encloses nothing still counts as an adding or a cutting one (only cuts unite
  // to nothing), but the clipper never sees it: its points, once on the clipper's grid, are no
  // longer on one line and would add or cut slivers along it.
  bool adds = false;
  bool cuts = false;
  std::vector<std::vector<KXSelfPathPoint>> subjects;
  std::vector<std::vector<KXSelfPathPoint>> clips;
  for (const KXSelfPathShape& shape : shapes) {
    if (shape.points.size() < 3) continue;
    std::vector<KXSelfPathPoint> path = sCleaned(shape.points);
    if (path.empty()) continue;
    (shape.winding < 0 ? cuts : adds) = true;
    if (kxSelfOutlineEnclosesNothing(path)) continue;
    (shape.winding < 0 ? clips : subjects).push_back(std::move(path));
  }
  if (!adds) {
    if (cuts) sEmpty(shapes, bounds);
    return;
  }

  std::vector<std::vector<KXSelfPathPoint>> united;
  if (!kxSelfClipNonZeroGrouped(subjects, clips, united)) {
    return;  // the clipper refused: the outlines stay as collected
  }
  std::vector<KXSelfPathShape> result;
  result.reserve(united.size());
  for (const std::vector<KXSelfPathPoint>& path : united) {
    KXSelfPathShape shape;
    shape.points = sCleaned(path);
    if (shape.points.empty()) continue;
    shape.winding = 1;
    result.push_back(std::move(shape));
  }
  if (result.empty()) {
    sEmpty(shapes, bounds);
    return;
  }
  shapes.swap(result);
  bounds = kxSelfOutlineBounds(shapes);
}
