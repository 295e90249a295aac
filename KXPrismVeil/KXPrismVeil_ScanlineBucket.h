// Polygon edges sorted into the pixel rows they cross, and the non-zero winding inside test over
// them: the inside test of the Self Layer outlines for the rasteriser and for the distance-field
// edge refinement.
#pragma once

#include <cstddef>
#include <vector>

#include "KXPrismVeil_SelfMatte.h"

// One polygon edge from (x0, y0) to (x1, y1), output pixels, with its outline's winding.
struct KXScanlineEdge {
  double x0;
  double y0;
  double x1;
  double y1;
  int winding;
};

// Calls edge(from, to) for every edge of a closed outline: the closing edge from the last point
// to the first, then point i - 1 to point i. Nothing for fewer than two points.
template <typename EdgeFn>
void kxForEachOutlineEdge(const KXSelfPathShape& shape, EdgeFn&& edge)
{
  const size_t n = shape.points.size();
  if (n < 2) return;
  for (size_t i = 0; i < n; ++i) edge(shape.points[i == 0 ? n - 1 : i - 1], shape.points[i]);
}

// Per row (firstRow .. firstRow + rowCount - 1) the edges whose vertical span touches that row.
struct KXScanlineBucket {
  int firstRow = 0;
  int rowCount = 0;
  std::vector<std::vector<KXScanlineEdge>> rows;
};

// The non-horizontal edges of every outline with at least three points (closing edge first, then
// point i - 1 to point i) in the rows firstRow .. lastRow they touch; one row when lastRow is not
// above firstRow. Edges whose vertical span is not finite are left out.
KXScanlineBucket kxBuildScanlineBucket(const std::vector<KXSelfPathShape>& shapes, int firstRow, int lastRow);

// Whether (x, y) lies inside the outlines by the non-zero rule, counting the edges of bucket row
// `row` (relative to firstRow); false for a row outside the bucket.
bool kxSelfPointInsideBucket(const KXScanlineBucket& bucket, int row, double x, double y);
