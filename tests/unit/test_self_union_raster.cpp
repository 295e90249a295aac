// The union of the Self Layer outlines and their rasterisation into the coverage world: merged
// and cut outlines, outlines dropped or cut to the coordinate range before the union,
// supersampled edge coverage, the raster window, byte-identical output on any thread count and
// against the per-sample inside test, and the coverage world's pixel encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_ScanlineBucket.h"
#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfUnion.h"
#include "kx_test_case_name.h"
#include "kx_test_outlines.h"

namespace {

// A frame with no host behind it, for the rasteriser alone.
struct RasterFrame {
  // A high-quality frame samples each pixel on a 4 by 4 grid, a low one on 2 by 2, so coverage
  // moves in steps of 1/16 or 1/4.
  explicit RasterFrame(bool high = true) { frame.highQuality = high ? 1 : 0; }
  // Passes the outlines on as they are, without uniting them first, so overlaps and -1 windings
  // reach the rasteriser itself. Tests that want the union call kxSelfUniteOutlines and then
  // rasterizeGeometryToWorld with the bounds it leaves.
  void raster(const std::vector<KXSelfPathShape>& shapes, KXGlassDepth depth, int w, int h)
  {
    const KXSelfBounds b = kxSelfOutlineBounds(shapes);
    frame.rasterizeGeometryToWorld(shapes, b.minX, b.minY, b.maxX, b.maxY, depth, w, h);
  }
  // The depth must be the one the world was written with, because it decides how the stored bytes
  // are read.
  double at(int x, int y, KXGlassDepth depth) const { return frame.readWorldCoverage(x, y, depth); }
  KXSelfMatteFrame frame;
};

void sExpectBounds(const KXSelfBounds& b, double minX, double minY, double maxX, double maxY)
{
  EXPECT_DOUBLE_EQ(b.minX, minX);
  EXPECT_DOUBLE_EQ(b.minY, minY);
  EXPECT_DOUBLE_EQ(b.maxX, maxX);
  EXPECT_DOUBLE_EQ(b.maxY, maxY);
}

// The union of `shapes` leaves no outline and empty bounds.
void sExpectNothingLeft(std::vector<KXSelfPathShape> shapes)
{
  // The union takes the bounds by reference and rewrites them, so they start as the bounds of the
  // input and are checked as those of the result.
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  EXPECT_TRUE(shapes.empty());
  // Empty bounds are inside out, with each minimum above its maximum. Code that expects a real
  // rectangle has to test the order before it uses them.
  sExpectBounds(bounds, 1e12, 1e12, -1e12, -1e12);
}

TEST(SelfUnion, TwoOverlappingRectanglesBecomeOneOutline)
{
  std::vector<KXSelfPathShape> shapes = {kxTestRectOutline(10, 10, 50, 40), kxTestRectOutline(30, 20, 80, 60)};
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].winding, 1);
  // Each rectangle loses the one corner that lies in the other, (50,40) and (30,20), which leaves
  // three and three. The two edge crossings at (50,20) and (30,40) make eight.
  EXPECT_EQ(shapes[0].points.size(), 8u);
  sExpectBounds(bounds, 10.0, 10.0, 80.0, 60.0);
}

TEST(SelfUnion, ASubtractMaskCutsAHoleWhosePixelsRasteriseToZero)
{
  std::vector<KXSelfPathShape> shapes = {kxTestRectOutline(4, 4, 60, 60), kxTestRectOutline(20, 20, 40, 40, -1)};
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  ASSERT_EQ(shapes.size(), 2u);  // the outer outline and the hole, turned the other way
  // After the union a cut is no longer marked by winding -1. The hole carries +1 like the outer
  // outline, and only the order of its points, running the other way, makes it a hole.
  for (const KXSelfPathShape& s : shapes) EXPECT_EQ(s.winding, 1);
  RasterFrame r;
  r.frame.rasterizeGeometryToWorld(shapes, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, kKXGlassDepth8u, 64,
                                   64);
  EXPECT_DOUBLE_EQ(r.at(10, 10, kKXGlassDepth8u), 1.0);
  EXPECT_DOUBLE_EQ(r.at(30, 30, kKXGlassDepth8u), 0.0);
  // The hole runs from 20 to 40, so columns 21 and 19 lie on either side of its left edge. The
  // edges fall on whole pixels, which is why the values are exactly 0 and 1 with no partial
  // coverage.
  EXPECT_DOUBLE_EQ(r.at(21, 30, kKXGlassDepth8u), 0.0);
  EXPECT_DOUBLE_EQ(r.at(19, 30, kKXGlassDepth8u), 1.0);
}

TEST(SelfUnion, SubtractMasksAloneLeaveNothing)
{
  sExpectNothingLeft({kxTestRectOutline(20, 20, 40, 40, -1)});
}

TEST(SelfUnion, AnInvertedMaskOverAShapeKeepsTheShapeOutsideIt)
{
  // An inverted mask winds -1 like a subtract mask: what it encloses is cut away.
  std::vector<KXSelfPathShape> shapes = {kxTestRectOutline(0, 0, 40, 40), kxTestRectOutline(0, 0, 20, 40, -1)};
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  ASSERT_EQ(shapes.size(), 1u);
  // The cut shares its left, top and bottom edges with the shape, and these must not leave slivers
  // behind. The minimum moving from 0 to 20 also shows that the bounds come from the result and
  // not from the input.
  EXPECT_DOUBLE_EQ(bounds.minX, 20.0);
  EXPECT_DOUBLE_EQ(bounds.maxX, 40.0);
}

TEST(SelfUnion, NearDuplicatePointsAndTheClosingPointAreDropped)
{
  KXSelfPathShape s = kxTestRectOutline(0, 0, 10, 10);
  // Six points go in. One extra point follows the first corner and the other ends the list, both
  // 1e-6 from (0,0), so the second is a near duplicate only across the seam where the outline
  // closes.
  s.points.insert(s.points.begin() + 1, KXSelfPathPoint{1e-6, 0.0});
  s.points.push_back({0.0, 1e-6});
  std::vector<KXSelfPathShape> shapes = {s};
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].points.size(), 4u);
}

TEST(SelfUnion, AnOutlineBeyondTenMillionPixelsIsCutThereAndUnited)
{
  std::vector<KXSelfPathShape> shapes = {kxTestRectOutline(10, 10, 20, 20), kxTestRectOutline(15, 15, 2e7, 30)};
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  ASSERT_EQ(shapes.size(), 1u);
  // The right edge at 2e7 comes back as 1e7, and the bounds follow the cut outline. The other
  // three sides are those of the two rectangles together.
  sExpectBounds(bounds, 10.0, 10.0, 1e7, 30.0);
  // The united outline rasterises within the window clamped to the output.
  RasterFrame r;
  r.frame.rasterizeGeometryToWorld(shapes, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, kKXGlassDepth32f, 40,
                                   40);
  // The left side is floor(10) - 2 = 8. The right side would be far outside, so it is clamped to
  // the last column, 39, and stored as 40 because the window's right end is exclusive.
  EXPECT_EQ(r.frame.coverageWorld.extent_hint.left, 8);
  EXPECT_EQ(r.frame.coverageWorld.extent_hint.right, 40);
  EXPECT_DOUBLE_EQ(r.at(39, 20, kKXGlassDepth32f), 1.0);
  // Pixel (12,12) lies only in the small rectangle and (39,20) only in the long one, so both parts
  // of the united outline must have survived the cut.
  EXPECT_DOUBLE_EQ(r.at(12, 12, kKXGlassDepth32f), 1.0);
}

TEST(SelfRaster, BoundsThatAreNotANumberDrawNothing)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RasterFrame r;
  // Ordered comparisons with NaN are false, so a check that only asks whether the maximum is below
  // the minimum would let these bounds through. They have to be refused before they are turned
  // into pixel indices.
  r.frame.rasterizeGeometryToWorld({kxTestRectOutline(10, 10, 20, 20)}, nan, 10, 20, 20, kKXGlassDepth8u, 32, 32);
  EXPECT_FALSE(r.frame.coverageReady) << "bounds that are not ordered hold nothing to draw";
}

// ---- Outlines with a point that is not finite or beyond the float range ----

struct BadPointCase {
  const char* name;
  double x, y;
  int winding;  // the bad outline adds (+1) or cuts (-1)
};

class OutlineThatCannotBeDrawn : public testing::TestWithParam<BadPointCase> {};

// A triangle with one bad vertex beside a box (or across it, as a cut): its finite edges would
// fill or cut a half-plane. It is dropped, and the union, its bounds and the coverage are those
// of the box alone.
TEST_P(OutlineThatCannotBeDrawn, IsDroppedAndTheRestRastersAsIfItWereNotThere)
{
  const BadPointCase& c = GetParam();
  const int w = 160, h = 120;
  const KXSelfPathShape box = kxTestRectOutline(20, 30, 90, 80);
  const KXSelfPathShape bad = kxTestOutline({{100, 40}, {c.x, c.y}, {140, 90}}, c.winding);
  // The edge between the two good points crosses the box from about x = 44.4 at its top to 55.6 at
  // its bottom. Were the outline kept, that edge would change pixels inside the box.
  const KXSelfPathShape cut = kxTestOutline({{40, 10}, {c.x, c.y}, {60, 100}}, c.winding);

  // The box alone goes through the same union, so both sides of the comparison have had the same
  // point clean-up and bounds calculation.
  std::vector<KXSelfPathShape> alone = {box};
  KXSelfBounds aloneBounds = kxSelfOutlineBounds(alone);
  kxSelfUniteOutlines(alone, aloneBounds);
  RasterFrame expected;
  expected.frame.rasterizeGeometryToWorld(alone, aloneBounds.minX, aloneBounds.minY, aloneBounds.maxX,
                                          aloneBounds.maxY, kKXGlassDepth8u, w, h);

  // Both orders are run because dropping an outline must not disturb the one before it or the one
  // after it.
  for (bool badFirst : {false, true}) {
    SCOPED_TRACE(badFirst ? "bad outline first" : "bad outline last");
    const KXSelfPathShape& other = c.winding < 0 ? cut : bad;
    std::vector<KXSelfPathShape> shapes = badFirst ? std::vector<KXSelfPathShape>{other, box}
                                                   : std::vector<KXSelfPathShape>{box, other};
    KXSelfBounds bounds = kxSelfOutlineBounds(shapes);  // as collected: the bad point too
    kxSelfUniteOutlines(shapes, bounds);
    ASSERT_EQ(shapes.size(), alone.size());
    EXPECT_EQ(shapes[0].points.size(), alone[0].points.size());
    sExpectBounds(bounds, aloneBounds.minX, aloneBounds.minY, aloneBounds.maxX, aloneBounds.maxY);
    RasterFrame r;
    r.frame.rasterizeGeometryToWorld(shapes, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, kKXGlassDepth8u, w,
                                     h);
    EXPECT_EQ(r.frame.coverageStorage, expected.frame.coverageStorage);
    // The storage spans the whole output whatever the window, so equal bytes alone would not
    // reveal a window widened by the dropped outline. The extent is compared for that reason.
    EXPECT_EQ(r.frame.coverageWorld.extent_hint.left, expected.frame.coverageWorld.extent_hint.left);
    EXPECT_EQ(r.frame.coverageWorld.extent_hint.right, expected.frame.coverageWorld.extent_hint.right);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The largest float is about 3.4e38, so -4e38 is a finite double that just fails to fit. The last
// two cases wind -1 and therefore use the triangle that crosses the box.
INSTANTIATE_TEST_SUITE_P(Table, OutlineThatCannotBeDrawn,
                         testing::Values(BadPointCase{"NotANumberX", kNaN, 60, 1},
                                         BadPointCase{"NotANumberY", 120, kNaN, 1},
                                         BadPointCase{"Infinity", kInf, 60, 1},
                                         BadPointCase{"MinusInfinity", 120, -kInf, 1},
                                         BadPointCase{"BeyondTheFloatRange", 1e300, 60, 1},
                                         BadPointCase{"JustBeyondTheFloatRange", 120, -4e38, 1},
                                         BadPointCase{"CutNotANumber", kNaN, 50, -1},
                                         BadPointCase{"CutBeyondTheFloatRange", 50, 1e300, -1}),
                         KXTestCaseName());

TEST(SelfUnion, OnlyOutlinesThatCannotBeDrawnLeaveNothing)
{
  sExpectNothingLeft({kxTestOutline({{1, 1}, {kNaN, 5}, {9, 9}}), kxTestOutline({{1, 1}, {1e300, 5}, {9, 9}})});
}

TEST(SelfUnion, ADroppedOutlineLeavesTheBoundsOfTheRest)
{
  // 2e7 pixels is finite and within the float range: that outline is cut to the range; the outline
  // with infinity is dropped and the bounds are those of what stays.
  std::vector<KXSelfPathShape> shapes = {kxTestRectOutline(10, 10, 20, 20), kxTestRectOutline(25, 15, 2e7, 30),
                                         kxTestOutline({{0, 0}, {5, -kInf}, {9, 9}})};
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  // The first rectangle ends at x = 20 and the second starts at 25, so they stay two outlines.
  ASSERT_EQ(shapes.size(), 2u);
  // The dropped triangle has points at (0,0) and at minus infinity. Minimums of 10 show that none
  // of its points, the finite ones included, still count.
  sExpectBounds(bounds, 10.0, 10.0, 1e7, 30.0);
}

struct EdgeCase {
  const char* name;
  bool high;
  KXGlassDepth depth;
  double expected;
};

class HalfCoveredEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(HalfCoveredEdge, AVerticalEdgeThroughThePixelCentreCoversHalf)
{
  const EdgeCase& c = GetParam();
  RasterFrame r(c.high);
  // The right edge at 10.5 splits pixel 10. With four columns the samples at 10.125 and 10.375 are
  // inside and those at 10.625 and 10.875 are not, giving 8 of 16; with two columns it is 2 of 4.
  r.raster({kxTestRectOutline(2.0, 2.0, 10.5, 12.0)}, c.depth, 20, 20);
  EXPECT_DOUBLE_EQ(r.at(10, 6, c.depth), c.expected);
  EXPECT_DOUBLE_EQ(r.at(11, 6, c.depth), 0.0);
  EXPECT_DOUBLE_EQ(r.at(9, 6, c.depth), 1.0);
}

// In 8 bits a half is 127.5, which is truncated to 127, so it reads back as 127/255. The 16-bit
// and float worlds hold a half exactly.
INSTANTIATE_TEST_SUITE_P(Table, HalfCoveredEdge,
                         testing::Values(EdgeCase{"FourByFour32f", true, kKXGlassDepth32f, 0.5},
                                         EdgeCase{"TwoByTwo32f", false, kKXGlassDepth32f, 0.5},
                                         EdgeCase{"FourByFour16u", true, kKXGlassDepth16u, 0.5},
                                         EdgeCase{"FourByFour8u", true, kKXGlassDepth8u, 127.0 / 255.0}),
                         KXTestCaseName());

TEST(SelfRaster, GeometryLeftOfTheOutputCollapsesTheWindowToColumnZeroAndWritesNothing)
{
  RasterFrame r;
  r.raster({kxTestRectOutline(-100, 5, -50, 15)}, kKXGlassDepth8u, 30, 30);
  // The clamped window still has one column, so the frame counts as ready although no sample is
  // covered. Ready means that a window was processed, not that something was drawn.
  EXPECT_TRUE(r.frame.coverageReady);
  EXPECT_EQ(r.frame.coverageWorld.extent_hint.left, 0);
  EXPECT_EQ(r.frame.coverageWorld.extent_hint.right, 1);
  for (int y = 0; y < 30; ++y) EXPECT_DOUBLE_EQ(r.at(0, y, kKXGlassDepth8u), 0.0);
}

TEST(SelfRaster, TheWindowIsTheBoundsGrownByTwoPixels)
{
  RasterFrame r;
  r.raster({kxTestRectOutline(10.2, 11.7, 20.5, 30.1)}, kKXGlassDepth8u, 64, 64);
  const PF_LRect& e = r.frame.coverageWorld.extent_hint;
  // Left is floor(10.2) - 2 = 8 and top is floor(11.7) - 2 = 9. Right is ceil(20.5) + 2 = 23 and
  // bottom is ceil(30.1) + 2 = 33, each stored one higher as an exclusive end.
  EXPECT_EQ(e.left, 8);
  EXPECT_EQ(e.top, 9);
  EXPECT_EQ(e.right, 24);
  EXPECT_EQ(e.bottom, 34);
}

TEST(SelfRaster, NothingForEmptyBoundsOrAnOutputOfOnePixel)
{
  RasterFrame r;
  r.raster({kxTestRectOutline(1, 1, 5, 5)}, kKXGlassDepth8u, 1, 30);
  EXPECT_FALSE(r.frame.coverageReady);
  // Here minX is 5 and maxX is 1, so the bounds are out of order although the outline itself is
  // good.
  r.frame.rasterizeGeometryToWorld({kxTestRectOutline(1, 1, 5, 5)}, 5, 1, 1, 5, kKXGlassDepth8u, 30, 30);
  EXPECT_FALSE(r.frame.coverageReady);
  r.frame.rasterizeGeometryToWorld({}, 1, 1, 5, 5, kKXGlassDepth8u, 30, 30);
  EXPECT_FALSE(r.frame.coverageReady);
}

// Outlines that cross themselves, nest, touch pixel corners and wind both ways.
std::vector<KXSelfPathShape> sTangle(int w, int h, unsigned seed)
{
  // Unsigned 32-bit arithmetic wraps in a defined way, so a seed gives the same outlines on every
  // platform and a failure can be repeated.
  uint32_t s = seed * 2654435761u + 7u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2 to the power 24 give a value from 0 up to but not including
    // 1, so the point count below stays within 3 to 11.
    return (s >> 8) / 16777216.0;
  };
  std::vector<KXSelfPathShape> shapes;
  for (int k = 0; k < 12; ++k) {
    KXSelfPathShape shape;
    const int n = 3 + static_cast<int>(next() * 9);
    for (int i = 0; i < n; ++i) {
      double x = next() * (w + 20) - 10;
      double y = next() * (h + 20) - 10;
      // An x ending in .125 is the first sample column of the 4 by 4 grid, and a whole y is where
      // one pixel row meets the next. Random values would rarely hit these ties, where a vertex or
      // edge must be counted once.
      if (i % 3 == 0) {  // on sample columns and pixel corners now and then
        x = std::floor(x) + 0.125;
        y = std::floor(y);
      }
      shape.points.push_back({x, y});
    }
    shape.winding = k % 4 == 3 ? -1 : 1;
    shapes.push_back(shape);
  }
  // For the 97 by 61 picture this rectangle starts at (24.25, 15.25) and ends at y = 45.75, which
  // are sample positions of the 2 by 2 grid. The low-quality cases therefore get exact ties as
  // well.
  shapes.push_back(kxTestRectOutline(w * 0.25, h * 0.25, w * 0.5, h * 0.75));
  return shapes;
}

// The rasteriser's own definition: every sample asked of the inside test.
std::vector<double> sBruteForce(const std::vector<KXSelfPathShape>& shapes, int w, int h, bool high)
{
  const KXSelfBounds b = kxSelfOutlineBounds(shapes);
  // The same window as the rasteriser's, but with inclusive ends: the bounds grown by two pixels,
  // then clamped to the output.
  const int x0 = std::max(0, std::min(w - 1, static_cast<int>(std::floor(b.minX)) - 2));
  const int y0 = std::max(0, std::min(h - 1, static_cast<int>(std::floor(b.minY)) - 2));
  const int x1 = std::max(0, std::min(w - 1, static_cast<int>(std::ceil(b.maxX)) + 2));
  const int y1 = std::max(0, std::min(h - 1, static_cast<int>(std::ceil(b.maxY)) + 2));
  // The bucket covers rows y0 to y1 and is indexed from zero, so the lookup below passes y - y0
  // while the sample position keeps the full y.
  const KXScanlineBucket bucket = kxBuildScanlineBucket(shapes, y0, y1);
  const double o4[4] = {0.125, 0.375, 0.625, 0.875};
  const double o2[2] = {0.25, 0.75};
  const double* o = high ? o4 : o2;
  const int n = high ? 4 : 2;
  std::vector<double> out(static_cast<size_t>(w) * h, 0.0);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      int count = 0;
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          if (kxSelfPointInsideBucket(bucket, y - y0, x + o[i], y + o[j])) ++count;
        }
      }
      // The weight is 1/16 or 1/4, both exact in binary, so the product carries no rounding and
      // the results can be compared for equality.
      out[static_cast<size_t>(y) * w + x] = count * (1.0 / (n * n));
    }
  }
  return out;
}

struct TangleCase {
  const char* name;
  bool high;
  KXGlassDepth depth;
  unsigned seed;
};

class RasterAgainstInsideTest : public testing::TestWithParam<TangleCase> {};

TEST_P(RasterAgainstInsideTest, EveryPixelCountsTheSamplesTheInsideTestCounts)
{
  const TangleCase& c = GetParam();
  const int w = 97, h = 61;
  const std::vector<KXSelfPathShape> shapes = sTangle(w, h, c.seed);
  RasterFrame r(c.high);
  r.raster(shapes, c.depth, w, h);
  const std::vector<double> expected = sBruteForce(shapes, w, h, c.high);
  // The expected fractions are written through writeCoverage at the same depth so that they are
  // truncated like the rasteriser's. Compared directly, an 8-bit half would differ: 0.5 against
  // 127/255.
  RasterFrame reference(c.high);
  reference.frame.initWorldStorage(c.depth, w, h);
  int mismatches = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double e = expected[static_cast<size_t>(y) * w + x];
      if (e > 0.0) reference.frame.writeCoverage(x, y, e, c.depth);
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Mismatches are counted and checked once, so a broken rasteriser gives one failure with a
      // total instead of up to 5917 separate ones.
      if (r.at(x, y, c.depth) != reference.at(x, y, c.depth)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The byte comparison also covers what a single coverage read may not show, such as the other
  // channels of each pixel.
  EXPECT_EQ(r.frame.coverageStorage, reference.frame.coverageStorage);
}

INSTANTIATE_TEST_SUITE_P(Table, RasterAgainstInsideTest,
                         testing::Values(TangleCase{"FourByFour8u", true, kKXGlassDepth8u, 1},
                                         TangleCase{"FourByFour16u", true, kKXGlassDepth16u, 2},
                                         TangleCase{"FourByFour32f", true, kKXGlassDepth32f, 3},
                                         TangleCase{"TwoByTwo32f", false, kKXGlassDepth32f, 4},
                                         TangleCase{"TwoByTwo8u", false, kKXGlassDepth8u, 5}),
                         KXTestCaseName());

TEST(SelfRaster, OneAndManyWorkerThreadsGiveTheSameBytes)
{
  const int w = 400, h = 300;  // a window above 50000 pixels, so workers are asked for
  const std::vector<KXSelfPathShape> shapes = sTangle(w, h, 9);
  // The thread count is set for the process and not for a frame, so each raster call has to follow
  // its own setting, and the override is taken back with -1 before the test ends.
  kxSetCpuHardwareThreadsForTest(1);
  RasterFrame one;
  one.raster(shapes, kKXGlassDepth16u, w, h);
  kxSetCpuHardwareThreadsForTest(8);
  RasterFrame many;
  many.raster(shapes, kKXGlassDepth16u, w, h);
  kxSetCpuHardwareThreadsForTest(-1);
  EXPECT_EQ(one.frame.coverageStorage, many.frame.coverageStorage);
  // Workers are counted while in use. A count that stayed above zero would mean that the raster
  // calls had not given back all they took.
  EXPECT_EQ(kxCpuWorkersInUse().load(), 0u);
}

TEST(SelfRaster, ExistingPixelsStayWhereNoCoverageIsFound)
{
  RasterFrame r;
  // The world is set up with the depth and size that the raster call uses, so that call can keep
  // the existing storage. Pixel (1,1) lies outside its window, which begins at 8.
  r.frame.initWorldStorage(kKXGlassDepth32f, 20, 20);
  r.frame.writeCoverage(1, 1, 0.25, kKXGlassDepth32f);
  r.raster({kxTestRectOutline(10, 10, 15, 15)}, kKXGlassDepth32f, 20, 20);
  EXPECT_DOUBLE_EQ(r.at(1, 1, kKXGlassDepth32f), 0.25);
  EXPECT_DOUBLE_EQ(r.at(12, 12, kKXGlassDepth32f), 1.0);
}

// ---- The coverage world ----
TEST(SelfCoverageWorld, HalfCoverageIsStoredTruncatedInEveryChannel)
{
  KXSelfMatteFrame f;
  f.initWorldStorage(kKXGlassDepth16u, 4, 3);
  f.writeCoverage(2, 1, 0.5, kKXGlassDepth16u);
  // Row 1, pixel 2: a 16-bit pixel has four channels of two bytes, hence 8 bytes for each pixel.
  // The pointer must not be used after the next initWorldStorage, which sets the storage up anew.
  const uint16_t* p = reinterpret_cast<const uint16_t*>(f.coverageStorage.data() + 1 * f.coverageWorld.rowbytes + 2 * 8);
  // Full coverage is 32768 in this 16-bit format, so a half is exactly 16384.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(p[c], 16384);
  f.initWorldStorage(kKXGlassDepth8u, 4, 3);
  f.writeCoverage(0, 2, 0.5, kKXGlassDepth8u);
  // Coverage above 1 is clamped before it is scaled, so 7.0 is stored as 255 and does not wrap
  // round.
  f.writeCoverage(1, 2, 7.0, kKXGlassDepth8u);
  // Column 9 of row 2 would start at byte 2 * 16 + 9 * 4 = 68, beyond the three rows of 16 bytes,
  // so the write has to be refused by its coordinates.
  f.writeCoverage(9, 2, 1.0, kKXGlassDepth8u);  // outside: nothing
  const uint8_t* q = f.coverageStorage.data() + 2 * f.coverageWorld.rowbytes;
  for (int c = 0; c < 4; ++c) EXPECT_EQ(q[c], 127);
  EXPECT_EQ(q[4], 255);
  EXPECT_EQ(f.coverageWorld.world_flags, PF_WorldFlag_WRITEABLE);
  EXPECT_EQ(f.coverageWorld.rowbytes, 16);
  EXPECT_DOUBLE_EQ(f.readWorldCoverage(-1, 0, kKXGlassDepth8u), 0.0);
}

TEST(SelfCoverageWorld, FloatReadsAreClampedAndTheWorldCarriesTheOutputOrigin)
{
  KXSelfMatteFrame f;
  // The origin has to be set before initWorldStorage, which puts it into the world.
  f.outputOriginX = 7;
  f.outputOriginY = -3;
  f.initWorldStorage(kKXGlassDepth32f, 5, 5);
  EXPECT_EQ(f.coverageWorld.world_flags, PF_WorldFlag_DEEP | PF_WorldFlag_WRITEABLE);
  EXPECT_EQ(f.coverageWorld.origin_x, 7);
  EXPECT_EQ(f.coverageWorld.origin_y, -3);
  // The floats are written straight into the storage because writeCoverage clamps its input and
  // would never store such values. Indices 0 and 4 are the first channels of pixels 0 and 1, which
  // is where the read finds the coverage.
  float* p = reinterpret_cast<float*>(f.coverageStorage.data());
  p[0] = -0.5f;
  p[4] = 3.0f;
  EXPECT_DOUBLE_EQ(f.readWorldCoverage(0, 0, kKXGlassDepth32f), 0.0);
  EXPECT_DOUBLE_EQ(f.readWorldCoverage(1, 0, kKXGlassDepth32f), 1.0);
}

struct OverlapCase {
  const char* name;
  double minX, minY, maxX, maxY;
  int w, h;
  double expected;
};

class OverlapArea : public testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapArea, CountsThePixelsTheBoundsShareWithTheOutput)
{
  const OverlapCase& c = GetParam();
  // Each side is max - min + 1 after clamping to the output, since the bounds name the first and
  // last pixel. Nothing is rounded: the fractional case gives (1.5 - 0.5 + 1) * (1.0 - 0.5 + 1) =
  // 2 * 1.5 = 3.
  EXPECT_DOUBLE_EQ(KXSelfMatteFrame::outputOverlapArea(c.minX, c.minY, c.maxX, c.maxY, c.w, c.h), c.expected);
}

// In the clipped case -5 becomes 0, so columns 0 to 2 and rows 0 to 1 give 3 * 2 = 6. Bounds that
// are outside, out of order or not a number must give 0, never a negative area or NaN.
INSTANTIATE_TEST_SUITE_P(
    Table, OverlapArea,
    testing::Values(OverlapCase{"Inside", 1, 1, 3, 2, 10, 10, 6}, OverlapCase{"ClippedToTheOutput", -5, -5, 2, 1, 4, 4, 6},
                    OverlapCase{"Fractional", 0.5, 0.5, 1.5, 1.0, 10, 10, 3.0},
                    OverlapCase{"Outside", 20, 0, 30, 5, 10, 10, 0}, OverlapCase{"Unordered", 5, 5, 4, 6, 10, 10, 0},
                    OverlapCase{"EmptyOutput", 0, 0, 5, 5, 0, 10, 0},
                    OverlapCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 0, 5, 5, 10, 10, 0}),
    KXTestCaseName());

}  // namespace
