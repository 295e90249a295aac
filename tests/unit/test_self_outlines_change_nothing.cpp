// Outlines that enclose nothing, or lie wholly beyond the coordinate range, change nothing the
// other outlines draw: a set of outlines and the same set with such an outline united and
// rasterised to the same coverage bytes and bounds, whether the union runs as one call or in
// groups, and whether the extra outline adds or cuts. An outline reaching beyond the range is cut
// to it and drawn like the same outline ending within the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "KXPrismVeil_SelfFlatten.h"
#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfOutlineFilter.h"
#include "KXPrismVeil_SelfUnion.h"
#include "kx_test_case_name.h"
#include "kx_test_outlines.h"

namespace {

const int kW = 300;
const int kH = 200;

struct KXUnitedCoverage {
  std::vector<uint8_t> coverage;
  KXSelfBounds bounds;
  size_t outlines = 0;
};

KXUnitedCoverage sUniteAndRaster(std::vector<KXSelfPathShape> shapes)
{
  KXUnitedCoverage r;
  r.bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, r.bounds);
  r.outlines = shapes.size();
  KXSelfMatteFrame frame;
  frame.highQuality = 1;
  frame.initWorldStorage(kKXGlassDepth8u, kW, kH);
  frame.rasterizeGeometryToWorld(shapes, r.bounds.minX, r.bounds.minY, r.bounds.maxX, r.bounds.maxY, kKXGlassDepth8u,
                                 kW, kH);
  r.coverage = frame.coverageStorage;
  return r;
}

// A mask path through the vertices with straight edges, flattened as the Self Layer flattens
// mask outlines (cubic segments whose control points sit on their vertices).
KXSelfPathShape sMaskOutline(const std::vector<KXSelfPathPoint>& vertices, int winding)
{
  KXSelfPathShape s;
  s.winding = winding;
  for (size_t i = 0; i < vertices.size(); ++i) {
    const KXSelfPathPoint& a = vertices[i];
    const KXSelfPathPoint& b = vertices[(i + 1) % vertices.size()];
    kxSelfFlattenCubic(a, a, b, b, 32, i == 0, s.points);
  }
  return s;
}

enum class KXBase { kEllipses, kCutThroughTwoShapes };

struct SilentCase {
  const char* name;
  KXBase base;
  int ellipses;
  std::vector<KXSelfPathShape> extra;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

std::vector<KXSelfPathShape> sBase(const SilentCase& c)
{
  if (c.base == KXBase::kEllipses) return kxTestRandomEllipses(3, c.ellipses, kW, kH, 10, 40);
  // Two overlapping shapes and a subtract mask across both.
  return {kxTestRectOutline(30, 40, 170, 150), kxTestRectOutline(120, 60, 270, 180),
          kxTestRectOutline(100, 90, 200, 120, -1)};
}

class OutlineThatChangesNothing : public testing::TestWithParam<SilentCase> {};

TEST_P(OutlineThatChangesNothing, LeavesTheCoverageAndBoundsOfTheRest)
{
  const SilentCase& c = GetParam();
  const std::vector<KXSelfPathShape> base = sBase(c);
  std::vector<KXSelfPathShape> withExtra = base;
  withExtra.insert(withExtra.end(), c.extra.begin(), c.extra.end());
  for (bool extraFirst : {false, true}) {
    SCOPED_TRACE(extraFirst ? "extra outline first" : "extra outline last");
    std::vector<KXSelfPathShape> shapes = base;
    shapes.insert(extraFirst ? shapes.begin() : shapes.end(), c.extra.begin(), c.extra.end());
    const KXUnitedCoverage without = sUniteAndRaster(base);
    const KXUnitedCoverage with = sUniteAndRaster(shapes);
    long differing = 0;
    int worst = 0;
    for (size_t i = 0; i < without.coverage.size(); i += 4) {
      const int step = std::abs(int(without.coverage[i]) - int(with.coverage[i]));
      differing += step != 0;
      worst = std::max(worst, step);
    }
    EXPECT_EQ(differing, 0) << "worst " << worst << " steps";
    EXPECT_EQ(with.coverage, without.coverage);
    EXPECT_EQ(with.outlines, without.outlines);
    EXPECT_DOUBLE_EQ(with.bounds.minX, without.bounds.minX);
    EXPECT_DOUBLE_EQ(with.bounds.minY, without.bounds.minY);
    EXPECT_DOUBLE_EQ(with.bounds.maxX, without.bounds.maxX);
    EXPECT_DOUBLE_EQ(with.bounds.maxY, without.bounds.maxY);
    EXPECT_NE(std::count(with.coverage.begin(), with.coverage.end(), 0), static_cast<long>(with.coverage.size()));
  }
}

KXSelfPathShape sDiagonalCut() { return sMaskOutline({{20, 30}, {150, 100}, {280, 170}, {85, 65}}, -1); }
KXSelfPathShape sLevelCut() { return sMaskOutline({{20, 100}, {280, 100}, {150, 100}}, -1); }

// A triangle whose third point lies 1e-4 pixel off the line through the other two.
KXSelfPathShape sNearlyALine(double x0, double y0, double x1, double y1, int winding = 1)
{
  return kxTestOutline({{x0, y0}, {x1, y1}, {0.5 * (x0 + x1), 0.5 * (y0 + y1) + 1e-4}}, winding);
}

// An ellipse shrunk to 1e-4 pixel.
KXSelfPathShape sDot(double x, double y)
{
  KXSelfPathShape s;
  kxSelfEllipsePoints(1e-4, 1e-4, x, y, s.points);
  return s;
}

// Twenty paths of no area side by side in the far corner: the last groups of the union hold
// nothing else.
std::vector<KXSelfPathShape> sTwentyLines()
{
  std::vector<KXSelfPathShape> lines;
  for (int k = 0; k < 20; ++k) {
    lines.push_back(kxTestOutline({{280.0 + 0.5 * k, 185}, {290.0 + 0.5 * k, 199}, {285.0 + 0.5 * k, 192}}));
  }
  return lines;
}

KXSelfPathShape sFarRectangle(double x) { return kxTestRectOutline(x, 10, x + 50, 60); }

INSTANTIATE_TEST_SUITE_P(
    Table, OutlineThatChangesNothing,
    testing::Values(SilentCase{"EightEllipsesAndADiagonalCutOfNoArea", KXBase::kEllipses, 8, {sDiagonalCut()}},
                    SilentCase{"SixteenEllipsesAndADiagonalCutOfNoArea", KXBase::kEllipses, 16, {sDiagonalCut()}},
                    SilentCase{"SeventeenEllipsesAndALevelCutOfNoArea", KXBase::kEllipses, 17, {sLevelCut()}},
                    SilentCase{"FortyEllipsesAndADiagonalCutOfNoArea", KXBase::kEllipses, 40, {sDiagonalCut()}},
                    SilentCase{"FortyEllipsesAndALevelCutOfNoArea", KXBase::kEllipses, 40, {sLevelCut()}},
                    SilentCase{"SixteenEllipsesAndALineInTheFarCorner", KXBase::kEllipses, 16,
                               {kxTestOutline({{290, 190}, {299, 199}, {294.5, 194.5}})}},
                    SilentCase{"SixteenEllipsesAndANearLineInTheFarCorner", KXBase::kEllipses, 16,
                               {sNearlyALine(290, 190, 299, 199)}},
                    SilentCase{"SixteenEllipsesAndADotInTheFarCorner", KXBase::kEllipses, 16, {sDot(299, 199)}},
                    SilentCase{"EightEllipsesAndTwentyLines", KXBase::kEllipses, 8, sTwentyLines()},
                    SilentCase{"FortyEllipsesAndTwentyLines", KXBase::kEllipses, 40, sTwentyLines()},
                    SilentCase{"ACutThroughTwoShapesAndARectangleAt11e6", KXBase::kCutThroughTwoShapes, 0,
                               {sFarRectangle(1.1e7)}},
                    SilentCase{"ACutThroughTwoShapesAndARectangleAt1e30", KXBase::kCutThroughTwoShapes, 0,
                               {sFarRectangle(1e30)}},
                    SilentCase{"ACutThroughTwoShapesAndACutAtMinus1e30", KXBase::kCutThroughTwoShapes, 0,
                               {kxTestRectOutline(-1e30, -1e30, -2e29, -2e29, -1)}},
                    SilentCase{"FortyEllipsesAndATriangleBeyondTheRange", KXBase::kEllipses, 40,
                               {kxTestOutline({{2e7, 50}, {3e7, 5e7}, {1.5e7, -1e30}})}}),
    KXTestCaseName());

TEST(OutlineBeyondTheRange, IsCutToItAndDrawsAsTheSameOutlineEndingWithinIt)
{
  // A bar across the output reaching 2e7 pixels to the right, with a cut through it, against the
  // same bar ending at 5e6 pixels.
  const KXSelfPathShape cut = kxTestRectOutline(100, 90, 200, 120, -1);
  const KXUnitedCoverage far = sUniteAndRaster({kxTestRectOutline(30, 40, 2e7, 150), cut});
  const KXUnitedCoverage near = sUniteAndRaster({kxTestRectOutline(30, 40, 5e6, 150), cut});
  EXPECT_EQ(far.coverage, near.coverage);
  EXPECT_EQ(far.outlines, 2u) << "the bar and its hole";
  EXPECT_DOUBLE_EQ(far.bounds.maxX, kKXSelfCoordinateRange);
  EXPECT_DOUBLE_EQ(far.bounds.minX, 30.0);
}

TEST(OutlineBeyondTheRange, KeepsItsWindingWithinTheRangeWhenCut)
{
  // A triangle with two points far beyond two sides: what lies within the range stays, and every
  // point of the result lies within it.
  const std::vector<KXSelfPathPoint> cut =
      kxSelfOutlineWithinRange({{0, 0}, {4e7, 10}, {10, -3e7}});
  ASSERT_GE(cut.size(), 3u);
  for (const KXSelfPathPoint& p : cut) {
    EXPECT_LE(std::fabs(p.x), kKXSelfCoordinateRange);
    EXPECT_LE(std::fabs(p.y), kKXSelfCoordinateRange);
  }
  EXPECT_TRUE(kxSelfOutlineWithinRange({{2e7, 0}, {3e7, 0}, {3e7, 5}}).empty()) << "wholly beyond";
  const std::vector<KXSelfPathPoint> inside = {{1, 2}, {3, 4}, {5, 1}};
  const std::vector<KXSelfPathPoint> same = kxSelfOutlineWithinRange(inside);
  ASSERT_EQ(same.size(), inside.size());
  for (size_t i = 0; i < inside.size(); ++i) {
    EXPECT_EQ(same[i].x, inside[i].x);
    EXPECT_EQ(same[i].y, inside[i].y);
  }
}

struct FlatCase {
  const char* name;
  std::vector<KXSelfPathPoint> points;
  bool enclosesNothing;
};

class OutlineArea : public testing::TestWithParam<FlatCase> {};

TEST_P(OutlineArea, NothingIsEnclosedOnlyWhenEveryPointLiesOnOneLine)
{
  EXPECT_EQ(kxSelfOutlineEnclosesNothing(GetParam().points), GetParam().enclosesNothing);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutlineArea,
    testing::Values(FlatCase{"ThreePointsOnALine", {{0, 0}, {10, 5}, {4, 2}}, true},
                    FlatCase{"OnePointThreeTimes", {{7, 7}, {7, 7}, {7, 7}}, true},
                    FlatCase{"ATenThousandthOffTheLine", {{0, 0}, {100, 0}, {50, 1e-4}}, true},
                    FlatCase{"AHundredthOffTheLine", {{0, 0}, {100, 0}, {50, 0.01}}, false},
                    FlatCase{"ATinySquare", {{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}}, false},
                    FlatCase{"ATriangle", {{0, 0}, {10, 0}, {0, 10}}, false}),
    KXTestCaseName());

}  // namespace
