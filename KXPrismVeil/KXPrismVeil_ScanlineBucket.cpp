/*
 * Sorts outline edges by the pixel rows they touch, so that an inside test walks the edges of one
 * row instead of every outline. The bucket is built first, then queried point by point; the caller
 * passes the row holding y, counted from firstRow, because edges stored only in other rows are not
 * seen.
 */
#include "KXPrismVeil_ScanlineBucket.h"

#include <algorithm>
#include <cmath>

namespace {

// floor(y) - firstRow limited to 0 .. rowCount - 1, without converting an out-of-range double.
int sRowIndex(double y, int firstRow, int rowCount)
{
  const double r = std::floor(y) - static_cast<double>(firstRow);
  // The negated test sends NaN to row 0 as well.
  if (!(r > 0.0)) return 0;
  if (r >= static_cast<double>(rowCount - 1)) return rowCount - 1;
  return static_cast<int>(r);
}

}  // namespace

KXScanlineBucket kxBuildScanlineBucket(const std::vector<KXSelfPathShape>& shapes, int firstRow, int lastRow)
{
  KXScanlineBucket bucket;
  bucket.firstRow = firstRow;
  const long long span = static_cast<long long>(lastRow) - static_cast<long long>(firstRow);
  // Rows 5 to 8 give span 3 and four rows.
  bucket.rowCount = span <= 0 ? 1 : static_cast<int>(span + 1);
  bucket.rows.resize(static_cast<size_t>(bucket.rowCount));
  const double first = static_cast<double>(firstRow);
  const double last = first + static_cast<double>(bucket.rowCount - 1);
  for (const KXSelfPathShape& shape : shapes) {
    if (shape.points.size() < 3) continue;
    kxForEachOutlineEdge(shape, [&](const KXSelfPathPoint& a, const KXSelfPathPoint& b) {
      if (a.y == b.y) return;  // horizontal edges never cross a scanline
      const double lo = std::min(a.y, b.y);
      const double hi = std::max(a.y, b.y);
      if (!std::isfinite(lo) || !std::isfinite(hi)) return;
      // rows the edge touches, none when it lies wholly above or below the bucket
      if (std::floor(hi) < first || std::floor(lo) > last) return;
      const int r0 = sRowIndex(lo, firstRow, bucket.rowCount);
      const int r1 = sRowIndex(hi, firstRow, bucket.rowCount);
      const KXScanlineEdge edge{a.x, a.y, b.x, b.y, shape.winding};
      // With firstRow 0, an edge from y 2.5 to 4.0 is copied into rows 2, 3 and 4.
      for (int r = r0; r <= r1; ++r) bucket.rows[static_cast<size_t>(r)].push_back(edge);
    });
  }
  return bucket;
}

bool kxSelfPointInsideBucket(const KXScanlineBucket& bucket, int row, double x, double y)
{
  if (row < 0 || row >= bucket.rowCount || static_cast<size_t>(row) >= bucket.rows.size()) return false;
  int sum = 0;
  for (const KXScanlineEdge& e : bucket.rows[static_cast<size_t>(row)]) {
    // The sign of c tells whether the edge crosses this scanline to the right of x. Spans include
    // their lower y and exclude their upper one, so a vertex shared by two edges is not counted
    // twice.
    const double c = (y - e.y0) * (e.x1 - e.x0) - (e.y1 - e.y0) * (x - e.x0);
    if (y >= e.y0) {
      if (y < e.y1 && c > 0.0) sum += e.winding;
    } else if (y >= e.y1 && c < 0.0) {
      sum -= e.winding;
    }
  }
  return sum != 0;
}
