#include "KXPrismVeil_SelfUnion.h"

#include <algorithm>
#include <cmath>

#include <clipper.hpp>

namespace {

// Beyond this many pixels a coordinate is not geometry of any output: the union is skipped.
const double kMaxCoordinate = 1e7;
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

bool sUsable(const std::vector<KXSelfPathShape>& shapes)
{
  for (const KXSelfPathShape& shape : shapes) {
    for (const KXSelfPathPoint& p : shape.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kMaxCoordinate ||
          std::fabs(p.y) > kMaxCoordinate) {
        return false;
      }
    }
  }
  return true;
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

void sEmpty(std::vector<KXSelfPathShape>& shapes, KXSelfBounds& bounds)
{
  shapes.clear();
  bounds = KXSelfBounds();
}

}  // namespace

bool kxSelfClipNonZero(const std::vector<std::vector<KXSelfPathPoint>>& subjects,
                       const std::vector<std::vector<KXSelfPathPoint>>& clips,
                       std::vector<std::vector<KXSelfPathPoint>>& result)
{
  result.clear();
  ClipperLib::Paths solution;
  try {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(sToClipper(subjects), ClipperLib::ptSubject, true);
    if (!clips.empty()) clipper.AddPaths(sToClipper(clips), ClipperLib::ptClip, true);
    const ClipperLib::ClipType type = clips.empty() ? ClipperLib::ctUnion : ClipperLib::ctDifference;
    if (!clipper.Execute(type, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return false;
  } catch (const ClipperLib::clipperException&) {
    return false;  // a coordinate outside the clipper's range
  }
  result.reserve(solution.size());
  for (const ClipperLib::Path& path : solution) {
    std::vector<KXSelfPathPoint> points;
    points.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path) {
      points.push_back({static_cast<double>(p.X) / kClipScale, static_cast<double>(p.Y) / kClipScale});
    }
    result.push_back(std::move(points));
  }
  return true;
}

void kxSelfUniteOutlines(std::vector<KXSelfPathShape>& shapes, KXSelfBounds& bounds)
{
  if (!sUsable(shapes)) return;

  std::vector<std::vector<KXSelfPathPoint>> subjects;
  std::vector<std::vector<KXSelfPathPoint>> clips;
  for (const KXSelfPathShape& shape : shapes) {
    if (shape.points.size() < 3) continue;
    std::vector<KXSelfPathPoint> path = sCleaned(shape.points);
    if (path.empty()) continue;
    (shape.winding < 0 ? clips : subjects).push_back(std::move(path));
  }
  if (subjects.empty()) {
    if (!clips.empty()) sEmpty(shapes, bounds);
    return;
  }

  std::vector<std::vector<KXSelfPathPoint>> united;
  if (!kxSelfClipNonZero(subjects, clips, united)) {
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
