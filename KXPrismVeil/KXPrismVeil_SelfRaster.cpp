// The Self Layer rasteriser: outlines into the coverage world with 4 x 4 (or 2 x 2) samples per
// pixel under the non-zero winding rule, on leased worker threads over row bands.
//
// A sample is inside exactly when kxSelfPointInsideBucket says so. Rather than asking that for
// every sample, each sample row finds, per edge of its bucket row, how many of the row's samples
// (in x order) the edge counts for: the edge's side test is monotone in x, so it holds for a
// prefix of the samples, found by a search that evaluates the very same expression. The sorted
// prefix ends then give the winding of every run of samples, and covered runs are added to whole
// pixels at once, so the cost follows the pixels written rather than pixels times edges.
#include <algorithm>
#include <cmath>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_ScanlineBucket.h"
#include "KXPrismVeil_SelfCoverageStore.h"
#include "KXPrismVeil_SelfMatte.h"

namespace {

const double kOffsets4x4[4] = {0.125, 0.375, 0.625, 0.875};
const double kOffsets2x2[2] = {0.25, 0.75};

// v limited to lo..hi as an int; not-a-number gives lo.
int sClampToInt(double v, int lo, int hi)
{
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

struct KXSampleRow {
  int x0;              // first pixel of the window
  int perPixel;        // samples per pixel and row (4 or 2)
  const double* offsets;
  long count;          // samples of the row: columns x perPixel

  double x(long s) const { return static_cast<double>(x0 + s / perPixel) + offsets[s % perPixel]; }
};

struct KXRunEnd {
  long end;  // the edge counts for samples 0 .. end - 1
  int winding;
};

// How many leading samples of the row the edge counts for at sample height y: all samples whose
// side test (the inside test's own expression) holds; the test is monotone in x.
long sEdgePrefix(const KXScanlineEdge& e, double y, bool downward, const KXSampleRow& row)
{
  const double a = (y - e.y0) * (e.x1 - e.x0);
  const double b = e.y1 - e.y0;
  auto holds = [&](long s) {
    const double c = a - b * (row.x(s) - e.x0);
    return downward ? c > 0.0 : c < 0.0;
  };
  const long n = row.count;
  const double guess = (e.x0 + a / b - row.x0) * row.perPixel;
  const long start = guess > 0.0 ? (guess < static_cast<double>(n) ? static_cast<long>(guess) : n) : 0;
  long lo = 0;
  long hi = n;
  if (start < n && holds(start)) {
    lo = start + 1;
    for (long step = 1;; step *= 2) {
      const long probe = start + step;
      if (probe >= n) break;
      if (!holds(probe)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  } else {
    hi = start;
    for (long step = 1;; step *= 2) {
      const long probe = start - step;
      if (probe < 0) break;
      if (holds(probe)) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  }
  while (lo < hi) {
    const long mid = lo + (hi - lo) / 2;
    if (holds(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Adds one covered sample per sample of [begin, end) to its pixel's count.
void sAddRun(long begin, long end, int perPixel, uint8_t* counts)
{
  const long first = begin / perPixel;
  const long last = end / perPixel;
  if (first == last) {
    counts[first] = static_cast<uint8_t>(counts[first] + (end - begin));
    return;
  }
  counts[first] = static_cast<uint8_t>(counts[first] + (perPixel - begin % perPixel));
  for (long p = first + 1; p < last; ++p) counts[p] = static_cast<uint8_t>(counts[p] + perPixel);
  if (end % perPixel != 0) counts[last] = static_cast<uint8_t>(counts[last] + end % perPixel);
}

// Covered samples of one pixel row, per pixel of the window.
void sCountRow(const std::vector<KXScanlineEdge>& edges, int y, const KXSampleRow& row, std::vector<KXRunEnd>& ends,
               std::vector<uint8_t>& counts)
{
  std::fill(counts.begin(), counts.end(), 0);
  for (int j = 0; j < row.perPixel; ++j) {
    const double sy = y + row.offsets[j];
    ends.clear();
    int total = 0;
    for (const KXScanlineEdge& e : edges) {
      int contribution = 0;
      bool downward = false;
      if (sy >= e.y0) {
        if (!(sy < e.y1)) continue;
        contribution = e.winding;
        downward = true;
      } else if (sy >= e.y1) {
        contribution = -e.winding;
      } else {
        continue;
      }
      const long end = sEdgePrefix(e, sy, downward, row);
      if (end <= 0 || contribution == 0) continue;
      ends.push_back({end, contribution});
      total += contribution;
    }
    std::sort(ends.begin(), ends.end(), [](const KXRunEnd& p, const KXRunEnd& q) { return p.end < q.end; });
    long begin = 0;
    for (const KXRunEnd& end : ends) {
      if (total != 0 && end.end > begin) sAddRun(begin, end.end, row.perPixel, counts.data());
      total -= end.winding;
      begin = end.end;
    }
  }
}

template <int Depth>
void sRasterRows(KXSelfMatteFrame& frame, const KXScanlineBucket& bucket, const KXSampleRow& row, int y0, int first,
                 int last)
{
  const double weight = 1.0 / (row.perPixel * row.perPixel);
  const int columns = static_cast<int>(row.count / row.perPixel);
  std::vector<KXRunEnd> ends;
  std::vector<uint8_t> counts(static_cast<size_t>(columns));
  for (int r = first; r <= last; ++r) {
    const int y = y0 + r;
    sCountRow(bucket.rows[static_cast<size_t>(r)], y, row, ends, counts);
    uint8_t* pixels = kxSelfCoveragePixel<Depth>(frame.coverageWorld, row.x0 - frame.coverageLeft,
                                                 y - frame.coverageTop);
    for (int i = 0; i < columns; ++i) {
      if (counts[static_cast<size_t>(i)] != 0) {
        kxSelfStoreCoverage<Depth>(pixels + static_cast<size_t>(i) * KXSelfCoveragePixelBytes<Depth>::value,
                                   counts[static_cast<size_t>(i)] * weight);
      }
    }
  }
}

}  // namespace

void KXSelfMatteFrame::rasterizeGeometryToWorld(const std::vector<KXSelfPathShape>& geometry, double minX, double minY,
                                                double maxX, double maxY, KXGlassDepth depth, int width, int height)
{
  // Bounds that are not ordered, not-a-number included, hold nothing to draw.
  if (width <= 1 || height <= 1 || !(minY <= maxY) || !(minX <= maxX) || geometry.empty()) return;
  if (coverageStorage.empty()) initWorldStorage(depth, width, height);

  // The window in double first: bounds read from a project may be huge or infinite. Output pixels;
  // the world's pixel (0, 0) is output pixel (coverageLeft, coverageTop).
  const int left = coverageLeft, top = coverageTop;
  const int x0 = sClampToInt(std::floor(minX) - 2.0, left, left + width - 1);
  const int y0 = sClampToInt(std::floor(minY) - 2.0, top, top + height - 1);
  const int x1 = sClampToInt(std::ceil(maxX) + 2.0, left, left + width - 1);
  const int y1 = sClampToInt(std::ceil(maxY) + 2.0, top, top + height - 1);
  coverageWorld.extent_hint = PF_LRect{x0 - left, y0 - top, x1 + 1 - left, y1 + 1 - top};

  KXSampleRow row;
  row.x0 = x0;
  row.perPixel = highQuality ? 4 : 2;
  row.offsets = highQuality ? kOffsets4x4 : kOffsets2x2;
  row.count = static_cast<long>(x1 - x0 + 1) * row.perPixel;

  const KXScanlineBucket bucket = kxBuildScanlineBucket(geometry, y0, y1);
  const int rows = y1 - y0 + 1;
  const KXCpuWorkerLease lease(kxCpuWorkerRequest(x1 - x0 + 1, rows));
  kxRunRowBands(rows, lease.granted + 1, [&](int first, int last) {
    switch (depth) {
      case kKXGlassDepth32f: sRasterRows<kKXGlassDepth32f>(*this, bucket, row, y0, first, last); break;
      case kKXGlassDepth16u: sRasterRows<kKXGlassDepth16u>(*this, bucket, row, y0, first, last); break;
      default: sRasterRows<kKXGlassDepth8u>(*this, bucket, row, y0, first, last); break;
    }
  });
  coverageReady = 1;
}
