/*
 * Picks the edge band in pixels and the gate flag from the outlines' counts, their common box and
 * the frame's optics. An empty or oversized set returns early with a narrow band and the gate off;
 * otherwise the set's shape chooses a cap and the optics' reach is limited to it.
 */
#include "KXPrismVeil_SelfSdfPolicy.h"

#include <algorithm>
#include <cstddef>

namespace {

const size_t kExactMaxOutlines = 64;
const size_t kExactMaxPoints = 6144;
const size_t kWideCapMaxOutlines = 8;
const size_t kWideCapMaxPoints = 2048;
const size_t kWideCapMaxPointsPerOutline = 1024;
const double kWideCapMinAspect = 3.0;
const double kWideCap = 192.0;
const double kNarrowCap = 96.0;
const double kMinExactBand = 6.0;

// v limited to lo..hi; not-a-number gives lo.
double sLimit(double v, double lo, double hi)
{
  return v > lo ? (v < hi ? v : hi) : lo;
}

// Measures one axis-aligned box around all outlines together, so a thin diagonal strip does not
// count as elongated.
bool sElongated(const std::vector<KXSelfPathShape>& outlines)
{
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const KXSelfPathShape& shape : outlines) {
    for (const KXSelfPathPoint& p : shape.points) {
      minX = std::min(minX, p.x);
      minY = std::min(minY, p.y);
      maxX = std::max(maxX, p.x);
      maxY = std::max(maxY, p.y);
    }
  }
  const double w = maxX - minX;
  const double h = maxY - minY;
  // Also rejects a set without points, whose extents stay hugely negative, and keeps the divisions
  // below off zero.
  if (!(w > 1e-6) || !(h > 1e-6)) return false;
  return std::max(w / h, h / w) >= kWideCapMinAspect;
}

}  // namespace

std::pair<float, bool> kxSelfSdfPolygonRefinePolicy(const KXGlassRenderFrame& frame, double scale,
                                                    const std::vector<KXSelfPathShape>& outlines)
{
  const double T = frame.refractionThicknessPx;
  size_t points = 0;
  size_t largest = 0;
  for (const KXSelfPathShape& shape : outlines) {
    points += shape.points.size();
    largest = std::max(largest, shape.points.size());
  }
  if (outlines.empty() || outlines.size() > kExactMaxOutlines || points > kExactMaxPoints) {
    // At scale 1, a thickness of 50 gives 5, while 80 is held at 6.
    return {static_cast<float>(sLimit(scale * T * 0.1, 4.0, 6.0)), false};
  }

  const bool wide = points <= kWideCapMaxPoints && largest <= kWideCapMaxPointsPerOutline &&
                    outlines.size() <= kWideCapMaxOutlines && sElongated(outlines);
  const double cap = wide ? kWideCap : kNarrowCap;

  double reach = T;
  // The largest reach wins rather than the sum, and an effect with a negligible strength cannot
  // widen the band. Thickness 40 and an active Fresnel range of 60 at scale 0.5 give 60 * 0.5 + 2
  // = 32.
  if (frame.fresnelFactor > 0.001 && frame.fresnelRangePx > reach) reach = frame.fresnelRangePx;
  if (frame.glareIntensity > 0.001 && frame.glareRangePx > reach) reach = frame.glareRangePx;
  // max(min(max(x, 6), cap), 6) is x limited to 6..cap, as cap is never below 6
  return {static_cast<float>(sLimit(reach * scale + 2.0, kMinExactBand, cap)), true};
}
