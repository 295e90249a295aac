// Edge refinement of the CPU distance field from the exact Self Layer outlines: near the outlines
// the distance of a raster transform is replaced by the distance to the nearest outline edge.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_ScanlineBucket.h"

namespace {

struct EdgeRef {
  float x0, y0, x1, y1;
};

// Edges are matched to cells by their horizontal reach widened by this much, so that rounding
// at the band's end never leaves out an edge within the band.
const double kReachSlack = 1.0;

// Squared distance from (px, py) to the nearest point of the edge; a point-like edge counts as its
// first point.
inline double sSquaredDistance(const EdgeRef& e, double px, double py)
{
  const double ex = static_cast<double>(e.x1) - e.x0;
  const double ey = static_cast<double>(e.y1) - e.y0;
  const double len2 = ex * ex + ey * ey;
  double t = 0.0;
  if (len2 >= 1e-12) {
    t = ((px - e.x0) * ex + (py - e.y0) * ey) / len2;
    t = t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;
  }
  const double dx = px - (e.x0 + t * ex);
  const double dy = py - (e.y0 + t * ey);
  return dx * dx + dy * dy;
}

// Grid row of an output y, limited to -1 .. rows (outside on either side) without converting an
// out-of-range double.
int sGridRow(double y, int originY, int rows)
{
  const double r = std::floor(y) - originY;
  if (!(r >= 0.0)) return -1;
  if (r >= rows) return rows;
  return static_cast<int>(r);
}

}  // namespace

void KXMatteSDF::refineEdgeFromShapes(const std::vector<KXSelfPathShape>& outlines, float edgeBandPx,
                                      int normalBlurPasses, bool exactBandGate)
{
  if (!ready() || outlines.empty()) return;
  const int w = width;
  const int h = height;
  const KXScanlineBucket bucket = kxBuildScanlineBucket(outlines, originY, originY + h - 1);
  const double band = edgeBandPx > 1.5f ? static_cast<double>(edgeBandPx) : 1.5;
  const double band2 = band * band;

  // Every closed edge, listed in the grid rows within the band of its vertical extent (row-major
  // lists in one array).
  std::vector<EdgeRef> edges;
  std::vector<int> firstRowOf;
  std::vector<int> lastRowOf;
  for (const KXSelfPathShape& shape : outlines) {
    kxForEachOutlineEdge(shape, [&](const KXSelfPathPoint& a, const KXSelfPathPoint& b) {
      const EdgeRef e{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                      static_cast<float>(b.y)};
      if (!std::isfinite(e.x0) || !std::isfinite(e.y0) || !std::isfinite(e.x1) || !std::isfinite(e.y1)) return;
      const int r0 = std::max(sGridRow(std::min(e.y0, e.y1) - band, originY, h), 0);
      const int r1 = std::min(sGridRow(std::max(e.y0, e.y1) + band, originY, h), h - 1);
      if (r0 > r1) return;
      edges.push_back(e);
      firstRowOf.push_back(r0);
      lastRowOf.push_back(r1);
    });
  }
  std::vector<size_t> rowStart(static_cast<size_t>(h) + 1, 0);
  for (size_t k = 0; k < edges.size(); ++k) {
    for (int r = firstRowOf[k]; r <= lastRowOf[k]; ++r) ++rowStart[static_cast<size_t>(r) + 1];
  }
  for (int r = 0; r < h; ++r) rowStart[static_cast<size_t>(r) + 1] += rowStart[static_cast<size_t>(r)];
  std::vector<EdgeRef> rowEdges(rowStart[static_cast<size_t>(h)]);
  {
    std::vector<size_t> fill(rowStart.begin(), rowStart.end() - 1);
    for (size_t k = 0; k < edges.size(); ++k) {
      for (int r = firstRowOf[k]; r <= lastRowOf[k]; ++r) rowEdges[fill[static_cast<size_t>(r)]++] = edges[k];
    }
  }

  const KXCpuWorkerLease lease(kxCpuWorkerRequest(w, h));
  const uint32_t threads = lease.granted + 1;
  const double inf = std::numeric_limits<double>::infinity();
  kxRunRowBands(h, threads, [&](int first, int last) {
    std::vector<double> nearest(static_cast<size_t>(w));
    for (int j = first; j <= last; ++j) {
      const EdgeRef* begin = rowEdges.data() + rowStart[static_cast<size_t>(j)];
      const EdgeRef* end = rowEdges.data() + rowStart[static_cast<size_t>(j) + 1];
      if (begin == end) continue;
      const double cy = originY + j + 0.5;
      // Each edge is measured only from the cells within its horizontal reach: an edge farther
      // away across can be the nearest one only where nothing lies within the band.
      std::fill(nearest.begin(), nearest.end(), inf);
      for (const EdgeRef* e = begin; e != end; ++e) {
        const double lo = std::min(e->x0, e->x1) - band - kReachSlack - originX - 0.5;
        const double hi = std::max(e->x0, e->x1) + band + kReachSlack - originX - 0.5;
        if (!(hi >= 0.0) || !(lo <= w - 1.0)) continue;
        const int i0 = lo > 0.0 ? static_cast<int>(std::ceil(lo)) : 0;
        const int i1 = hi < w - 1.0 ? static_cast<int>(std::floor(hi)) : w - 1;
        for (int i = i0; i <= i1; ++i) {
          nearest[static_cast<size_t>(i)] =
              std::min(nearest[static_cast<size_t>(i)], sSquaredDistance(*e, originX + i + 0.5, cy));
        }
      }
      float* row = &distancePx[static_cast<size_t>(j) * w];
      for (int i = 0; i < w; ++i) {
        if (!exactBandGate && std::fabs(row[i]) > band) continue;
        const double cx = originX + i + 0.5;
        double best = nearest[static_cast<size_t>(i)];
        if (!exactBandGate && !(best <= band2)) {
          for (const EdgeRef* e = begin; e != end; ++e) best = std::min(best, sSquaredDistance(*e, cx, cy));
        }
        if (!std::isfinite(best)) continue;
        const double d = std::sqrt(best);
        if (exactBandGate && d > band) continue;
        row[i] = static_cast<float>(kxSelfPointInsideBucket(bucket, j, cx, cy) ? -d : d);
      }
    }
  });

  blurScalarGrid(distancePx, w, h, 2, threads);
  computeNormals(coverage, normalBlurPasses, false, threads);
}
