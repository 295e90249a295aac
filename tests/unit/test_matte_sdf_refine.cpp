// The Self Layer outlines in the distance field: the scanline bucket and its non-zero inside
// test, and the edge refinement that replaces distances near the outlines by exact ones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_ScanlineBucket.h"
#include "kx_test_outlines.h"
#include "test_matte_sdf_grids.h"

namespace {

// A ready field of width x height cells at the output's corner, every distance d.
KXMatteSDF sFlatField(int width, int height, float d)
{
  KXMatteSDF f;
  EXPECT_TRUE(f.buildEmpty(width, height));
  f.width = width;
  f.height = height;
  const size_t cells = static_cast<size_t>(width) * height;
  f.distancePx.assign(cells, d);
  f.normalX.assign(cells, 1.0f);
  f.normalY.assign(cells, 0.0f);
  return f;
}

TEST(ScanlineBucket, EdgesGoToTheRowsTheyTouch)
{
  const std::vector<KXSelfPathShape> square = {kxTestRectOutline(0.0, 0.0, 10.0, 10.0)};
  const KXScanlineBucket b = kxBuildScanlineBucket(square, 0, 20);
  EXPECT_EQ(b.firstRow, 0);
  EXPECT_EQ(b.rowCount, 21);
  for (int r = 0; r < 21; ++r) {
    // the two vertical sides touch rows 0 to floor(10); the horizontal ones none
    EXPECT_EQ(b.rows[r].size(), r <= 10 ? 2u : 0u) << r;
  }
  EXPECT_EQ(kxBuildScanlineBucket(square, 5, 5).rowCount, 1);
  EXPECT_EQ(kxBuildScanlineBucket(square, 5, 2).rowCount, 1);
  const KXScanlineBucket part = kxBuildScanlineBucket(square, 8, 12);
  EXPECT_EQ(part.rowCount, 5);
  EXPECT_EQ(part.rows[0].size(), 2u);
  EXPECT_EQ(part.rows[2].size(), 2u);
  EXPECT_EQ(part.rows[3].size(), 0u);
  // The closing edge comes first: from the last point (0, 10) to the first (0, 0).
  EXPECT_EQ(b.rows[3][0].x0, 0.0);
  EXPECT_EQ(b.rows[3][0].y0, 10.0);
  EXPECT_EQ(b.rows[3][0].y1, 0.0);
  EXPECT_EQ(b.rows[3][0].winding, 1);
  // Outlines of fewer than three points and edges without a finite height are left out; edges
  // far beyond the rows are clamped to them.
  KXSelfPathShape segment;
  segment.points = {{0.0, 0.0}, {0.0, 5.0}};
  KXSelfPathShape broken;
  broken.points = {{0.0, NAN}, {3.0, 4.0}, {5.0, 1e300}, {6.0, -1e300}};
  const KXScanlineBucket odd = kxBuildScanlineBucket({segment, broken}, 0, 9);
  size_t total = 0;
  for (const auto& row : odd.rows) total += row.size();
  EXPECT_EQ(total, 6u + 10u) << "only the edges (3, 4)-(5, 1e300), rows 4..9, and (5, 1e300)-(6, -1e300), all";
}

TEST(ScanlineBucket, NonZeroInsideTest)
{
  struct Case {
    const char* name;
    std::vector<KXSelfPathShape> shapes;
    double x, y;
    bool inside;
  };
  KXSelfPathShape reversed = kxTestRectOutline(0.0, 0.0, 10.0, 10.0);
  std::swap(reversed.points[1], reversed.points[3]);
  const Case cases[] = {
      {"in a square", {kxTestRectOutline(0, 0, 10, 10)}, 5.0, 5.5, true},
      {"right of it", {kxTestRectOutline(0, 0, 10, 10)}, 15.0, 5.5, false},
      {"left of it", {kxTestRectOutline(0, 0, 10, 10)}, -1.0, 5.5, false},
      {"drawn the other way round", {reversed}, 5.0, 5.5, true},
      {"two overlapping", {kxTestRectOutline(0, 0, 10, 10), kxTestRectOutline(5, 0, 15, 10)}, 7.0, 5.5, true},
      {"in a hole", {kxTestRectOutline(0, 0, 10, 10), kxTestRectOutline(3, 3, 7, 7, -1)}, 5.0, 5.5, false},
      {"around the hole", {kxTestRectOutline(0, 0, 10, 10), kxTestRectOutline(3, 3, 7, 7, -1)}, 1.5, 5.5, true},
      {"a subtracting shape alone", {kxTestRectOutline(3, 3, 7, 7, -1)}, 5.0, 5.5, true},
  };
  for (const Case& c : cases) {
    const KXScanlineBucket b = kxBuildScanlineBucket(c.shapes, 0, 15);
    EXPECT_EQ(kxSelfPointInsideBucket(b, static_cast<int>(std::floor(c.y)), c.x, c.y), c.inside) << c.name;
  }
  const KXScanlineBucket b = kxBuildScanlineBucket({kxTestRectOutline(0, 0, 10, 10)}, 0, 15);
  EXPECT_FALSE(kxSelfPointInsideBucket(b, -1, 5.0, 5.5)) << "a row before the bucket";
  EXPECT_FALSE(kxSelfPointInsideBucket(b, 16, 5.0, 5.5)) << "a row after it";
}

// The outline for the refinement: x 40.5..60.5, y 4.5..35.5 on a 64 x 40 output, so that cell
// (x, y) with 5 <= y <= 34 and x <= 48 lies 40 - x from the left side (negative inside).
const std::vector<KXSelfPathShape> kOutline = {kxTestRectOutline(40.5, 4.5, 60.5, 35.5)};

TEST(MatteSDFRefine, TheGateCorrectsEveryCellWithinTheBand)
{
  KXMatteSDF f = sFlatField(64, 40, 50.0f);
  f.refineEdgeFromShapes(kOutline, 24.0f, 4, true);
  // After the two blurs, cells whose neighbours share the linear distance keep it exactly.
  EXPECT_EQ(kxTestCell(f, 20, 20), 20.0f) << "20 pixels out: the transform's value is replaced";
  EXPECT_EQ(kxTestCell(f, 37, 12), 3.0f);
  EXPECT_EQ(kxTestCell(f, 44, 20), -4.0f) << "inside by the winding test";
  EXPECT_EQ(kxTestCell(f, 10, 20), 50.0f) << "30 pixels out: beyond the band";
  // The normals follow the corrected distances, without the coverage blend: outward is left.
  const size_t at = 20 * 64 + 38;
  EXPECT_NEAR(f.normalX[at], -1.0f, 1e-6);
  EXPECT_NEAR(f.normalY[at], 0.0f, 1e-6);
}

TEST(MatteSDFRefine, WithoutTheGateOnlyCellsNearTheEdgeAreTouched)
{
  KXMatteSDF far = sFlatField(64, 40, 7.0f);
  far.refineEdgeFromShapes(kOutline, 6.0f, 4, false);
  for (float d : far.distancePx) ASSERT_EQ(d, 7.0f) << "|7| exceeds the band of 6";
  // Cells the transform put within the band take the outline's distance, however far that is.
  KXMatteSDF near = sFlatField(64, 40, 5.0f);
  near.refineEdgeFromShapes(kOutline, 6.0f, 4, false);
  EXPECT_EQ(kxTestCell(near, 20, 20), 20.0f);
  EXPECT_EQ(kxTestCell(near, 44, 20), -4.0f);
  // The band is at least 1.5: a cell at 1.5 is touched with a band of 0.
  KXMatteSDF thin = sFlatField(64, 40, 1.5f);
  thin.refineEdgeFromShapes(kOutline, 0.0f, 4, false);
  EXPECT_EQ(kxTestCell(thin, 20, 20), 20.0f);
}

TEST(MatteSDFRefine, HolesAreOutside)
{
  const std::vector<KXSelfPathShape> ring = {kxTestRectOutline(10.5, 5.5, 50.5, 35.5),
                                             kxTestRectOutline(25.5, 15.5, 35.5, 25.5, -1)};
  KXMatteSDF f = sFlatField(64, 40, 0.0f);
  f.refineEdgeFromShapes(ring, 40.0f, 4, true);
  EXPECT_GT(kxTestCell(f, 30, 20), 0.0f) << "in the hole";
  EXPECT_LT(kxTestCell(f, 17, 20), 0.0f) << "in the ring";
  EXPECT_GT(kxTestCell(f, 5, 20), 0.0f) << "outside";
}

TEST(MatteSDFRefine, NothingWithoutAFieldOrOutlines)
{
  KXMatteSDF f = sFlatField(16, 12, 3.0f);
  f.refineEdgeFromShapes({}, 10.0f, 4, true);
  EXPECT_EQ(f.distancePx, std::vector<float>(16 * 12, 3.0f)) << "no outline, no blur either";
  KXMatteSDF notReady;
  notReady.refineEdgeFromShapes(kOutline, 10.0f, 4, true);
  EXPECT_FALSE(notReady.ready());
  EXPECT_TRUE(notReady.distancePx.empty());
}

TEST(MatteSDFRefine, OddOutlinesStayFinite)
{
  KXSelfPathShape dot;  // every edge shorter than 1e-6: the distance to its first point
  dot.points = {{20.5, 10.5}, {20.5, 10.5}, {20.5, 10.5}};
  KXSelfPathShape segment;  // two points: distances, but no inside
  segment.points = {{5.5, 30.5}, {15.5, 30.5}};
  KXSelfPathShape broken;
  broken.points = {{NAN, 3.0}, {1e30, 4.0}, {30.0, INFINITY}, {31.0, 32.0}, {33.0, 36.0}};
  KXMatteSDF f = sFlatField(40, 40, 30.0f);
  f.refineEdgeFromShapes({dot, segment, broken}, 12.0f, 4, true);
  for (float d : f.distancePx) ASSERT_TRUE(std::isfinite(d));
  for (size_t i = 0; i < f.normalX.size(); ++i) ASSERT_TRUE(std::isfinite(f.normalX[i]) && std::isfinite(f.normalY[i]));
  // 3 and 4 pixels from the dot; the two blurs bend a distance that is not linear a little
  EXPECT_NEAR(kxTestCell(f, 23, 14), 5.0f, 0.15f);
  EXPECT_NEAR(kxTestCell(f, 10, 27), 3.0f, 1e-5f) << "above the segment, outside";
}

TEST(MatteSDFRefine, TheSameOnOneAndManyThreads)
{
  KXTestWorld matte(400, 300, kKXGlassDepth8u);
  kxTestDrawMatte(matte, [](int x, int y) { return x >= 100 && x < 300 && y >= 60 && y < 240 ? 1.0 : 0.0; });
  const std::vector<KXSelfPathShape> outline = {kxTestRectOutline(100.2, 59.7, 300.1, 240.4)};
  auto refined = [&](int hardwareThreads, bool gate) {
    kxSetCpuHardwareThreadsForTest(hardwareThreads);
    KXMatteSDF f;
    EXPECT_TRUE(kxTestBuildAligned(f, matte, 400, 300, 30));
    f.refineEdgeFromShapes(outline, gate ? 40.0f : 5.0f, 4, gate);
    kxSetCpuHardwareThreadsForTest(-1);
    return f;
  };
  for (bool gate : {true, false}) {
    const KXMatteSDF one = refined(1, gate);
    const KXMatteSDF many = refined(8, gate);
    EXPECT_EQ(one.distancePx, many.distancePx) << gate;
    EXPECT_EQ(one.normalX, many.normalX) << gate;
    EXPECT_EQ(one.normalY, many.normalY) << gate;
  }
}

}  // namespace
