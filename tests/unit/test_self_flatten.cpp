// Flattening of the Self Layer's elements: point counts of rectangles, ellipses, stars and cubic
// segments (with the clamps that keep values read from a project in range), the shape group
// transform with its skew, and the inverse of the flat text transform.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KXPrismVeil_SelfFlatten.h"
#include "KXPrismVeil_SelfMatte.h"
#include "kx_test_case_name.h"

namespace {

const double kPi = 3.14159265358979323846;
// A NaN compares false with every number, itself included, so the tables use it to pin which end
// of a clamp such a value takes.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Shared by the rectangle and ellipse tables. For rectangles a is the corner radius and b is not
// read; for ellipses a and b are the two half axes.
struct CountCase {
  const char* name;
  double a;
  double b;
  int expected;
};

// ---- Rectangles ----
class RectangleCorners : public testing::TestWithParam<CountCase> {};

// A rounded corner of n segments has n + 1 points, both ends included. Radius 10 has a quarter arc
// of 15.7 pixels and is expected to take 16 segments, so 4 x 17 = 68 points; radius 1 takes the
// minimum of 7, so 4 x 8 = 32.
TEST_P(RectangleCorners, PointCountFollowsTheRadius)
{
  const CountCase& c = GetParam();
  std::vector<KXSelfPathPoint> points;
  // The first two arguments are half sizes, so this rectangle is 100 x 40. The radius of 1000 in
  // the table exceeds both, and the count still follows the radius as passed, up to the cap.
  kxSelfRectanglePoints(50.0, 20.0, c.a, 0.0, 0.0, points);
  EXPECT_EQ(static_cast<int>(points.size()), c.expected);
}

// radius -> 4 corners x (segments + 1)
INSTANTIATE_TEST_SUITE_P(
    Table, RectangleCorners,
    testing::Values(CountCase{"SharpCornersGiveFourPoints", 0.0, 0, 4}, CountCase{"TinyRadiusIsSharp", 1e-7, 0, 4},
                    CountCase{"SmallRadiusTakesTheMinimumOfSeven", 1.0, 0, 32},
                    CountCase{"RadiusTenTakesSixteen", 10.0, 0, 68},
                    CountCase{"HugeRadiusIsCappedAt256", 1000.0, 0, 4 * 257},
                    CountCase{"NotANumberIsSharp", kNaN, 0, 4}),
    KXTestCaseName());

// Half sizes 10 and 5 around (100, 50) span x 90 to 110 and y 45 to 55. Starting at the top left
// and going right first is clockwise because y points down.
TEST(SelfRectangle, CornersRunClockwiseInLayerPixelsAroundThePosition)
{
  std::vector<KXSelfPathPoint> p;
  kxSelfRectanglePoints(10.0, 5.0, 0.0, 100.0, 50.0, p);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_DOUBLE_EQ(p[0].x, 90.0);
  EXPECT_DOUBLE_EQ(p[0].y, 45.0);
  EXPECT_DOUBLE_EQ(p[1].x, 110.0);
  EXPECT_DOUBLE_EQ(p[2].y, 55.0);
  EXPECT_DOUBLE_EQ(p[3].x, 90.0);
}

TEST(SelfRectangle, ArcsMeetTheSidesAndRepeatThePointWhereCornersJoin)
{
  std::vector<KXSelfPathPoint> p;
  const double r = 20.0;  // a stadium: the radius is half the shorter side
  kxSelfRectanglePoints(50.0, 20.0, r, 0.0, 0.0, p);
  // Taking the segment count from the same helper keeps the indices below valid if the density
  // changes: point s ends the first corner and point s + 1 starts the second.
  const int s = kxSelfCornerSegments(r);
  ASSERT_EQ(static_cast<int>(p.size()), 4 * (s + 1));
  // First corner starts straight above its centre (hx - r, r - hy).
  EXPECT_NEAR(p[0].x, 30.0, 1e-12);
  EXPECT_NEAR(p[0].y, -20.0, 1e-12);
  // The small allowance is for rounding in the arc points; an arc bulging past the half sizes 50
  // and 20 would still fail.
  for (const KXSelfPathPoint& q : p) {
    EXPECT_LE(std::fabs(q.x), 50.0 + 1e-9);
    EXPECT_LE(std::fabs(q.y), 20.0 + 1e-9);
  }
  // The last point of the first corner is where the second begins: (hx, 0) in a stadium.
  EXPECT_NEAR(p[static_cast<size_t>(s)].x, p[static_cast<size_t>(s) + 1].x, 1e-12);
  EXPECT_NEAR(p[static_cast<size_t>(s)].y, p[static_cast<size_t>(s) + 1].y, 1e-12);
}

// ---- Ellipses ----
class EllipseSizes : public testing::TestWithParam<CountCase> {};

// Radius 5 has a perimeter of 31.4, which gives 32. A perimeter of 100.5 has to give 104: dropping
// the fraction before rounding to a multiple of four would give 100.
TEST_P(EllipseSizes, PointCountIsThePerimeterRoundedUpToAMultipleOfFour)
{
  const CountCase& c = GetParam();
  EXPECT_EQ(kxSelfEllipsePointCount(c.a, c.b), c.expected);
  std::vector<KXSelfPathPoint> p;
  // The points are generated as well as counted, so the count function and the generator cannot
  // drift apart.
  kxSelfEllipsePoints(c.a, c.b, 0.0, 0.0, p);
  EXPECT_EQ(static_cast<int>(p.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EllipseSizes,
    testing::Values(CountCase{"SixPixelsGiveTheMinimumOf24", 3.0, 3.0, 24}, CountCase{"TenPixelsGive32", 5.0, 5.0, 32},
                    CountCase{"PerimeterOf100Point5Gives104", 100.5 / (2.0 * kPi), 100.5 / (2.0 * kPi), 104},
                    CountCase{"HugeEllipseIsCappedAt1024", 1e6, 1e6, 1024},
                    CountCase{"InfiniteSizeGivesNotANumberAndTheMinimum", kInf, 5.0, 24},
                    CountCase{"NotANumberTakesTheMinimum", kNaN, 5.0, 24}),
    KXTestCaseName());

// With n points the step is 2 pi / n and the first angle is pi / n. As n is a multiple of four,
// each end of an axis falls midway between two points, so the outline stays slightly inside its
// half axes.
TEST(SelfEllipse, PointsLieOnTheEllipseHalfAStepAfterTheAxis)
{
  std::vector<KXSelfPathPoint> p;
  kxSelfEllipsePoints(40.0, 10.0, 5.0, 6.0, p);
  const double n = static_cast<double>(p.size());
  EXPECT_NEAR(p[0].x, 5.0 + 40.0 * std::cos(kPi / n), 1e-12);
  EXPECT_NEAR(p[0].y, 6.0 + 10.0 * std::sin(kPi / n), 1e-12);
  for (const KXSelfPathPoint& q : p) {
    // The ellipse equation about the centre (5, 6), with 1600 = 40 squared and 100 = 10 squared;
    // it is 1 for a point on the curve.
    const double e = (q.x - 5.0) * (q.x - 5.0) / 1600.0 + (q.y - 6.0) * (q.y - 6.0) / 100.0;
    EXPECT_NEAR(e, 1.0, 1e-12);
  }
}

// ---- Stars and polygons ----
struct StarCase {
  const char* name;
  double type;
  double points;
  // Vertices, not star points: a star (type 1) has an outer and an inner vertex per point, a
  // polygon (type 2) has one.
  size_t expected;
};

class StarPoints : public testing::TestWithParam<StarCase> {};

// The count is a double, rounded and then held to 3 to 64. For a star, 2.4 rounds to 2, is raised
// to 3 and gives 6 vertices; 4.5 rounds to 5 and gives 10.
TEST_P(StarPoints, CountRoundsAndClamps)
{
  const StarCase& c = GetParam();
  std::vector<KXSelfPathPoint> p;
  kxSelfStarPoints(c.type, c.points, 0.0, 0.0, 0.0, 10.0, 20.0, p);
  EXPECT_EQ(p.size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StarPoints,
                         testing::Values(StarCase{"StarOf2Point4PointsHasThree", 1.0, 2.4, 6},
                                         StarCase{"StarOf100PointsHas64", 1.0, 100.0, 128},
                                         StarCase{"PolygonOf100PointsHas64", 2.0, 100.0, 64},
                                         StarCase{"PolygonOfFive", 2.0, 5.0, 5},
                                         StarCase{"HalfRoundsUp", 1.0, 4.5, 10},
                                         StarCase{"HugeCountIsCapped", 1.0, 1e300, 128},
                                         StarCase{"NotANumberGivesNothing", 1.0, kNaN, 0}),
                         KXTestCaseName());

TEST(SelfStar, AlternatesRadiiFromStraightUpAndHalvesAMissingInnerRadius)
{
  std::vector<KXSelfPathPoint> p;
  // The inner radius is 0 and the outer one -20. The outer radius counts by its size, so the first
  // vertex is 20 above the centre, and the missing inner radius becomes 20 / 2 = 10.
  kxSelfStarPoints(1.0, 5.0, 100.0, 100.0, 0.0, 0.0, -20.0, p);
  ASSERT_EQ(p.size(), 10u);
  EXPECT_NEAR(p[0].x, 100.0, 1e-12);
  EXPECT_NEAR(p[0].y, 80.0, 1e-12);  // rotation 0 points up (y down)
  EXPECT_NEAR(std::hypot(p[1].x - 100.0, p[1].y - 100.0), 10.0, 1e-12);
  std::vector<KXSelfPathPoint> none;
  // An outer radius too small to draw, and below it an infinite rotation, must leave the list
  // empty rather than add degenerate or non-finite vertices.
  kxSelfStarPoints(1.0, 5.0, 0.0, 0.0, 0.0, 5.0, 1e-7, none);
  EXPECT_TRUE(none.empty());
  kxSelfStarPoints(1.0, 5.0, 0.0, 0.0, kInf, 5.0, 10.0, none);
  EXPECT_TRUE(none.empty());
}

// ---- Cubic segments ----
struct CubicCase {
  const char* name;
  double length;  // of a straight segment
  int maxPieces;
  // Only the first segment of a path writes its start vertex. Later segments begin where the
  // previous one ended, so writing it again would double every joint.
  bool first;
  size_t expected;
};

class CubicFlattening : public testing::TestWithParam<CubicCase> {};

TEST_P(CubicFlattening, PiecesFollowHalfTheControlPolygonWithinTheCaps)
{
  const CubicCase& c = GetParam();
  std::vector<KXSelfPathPoint> p;
  const KXSelfPathPoint a{0.0, 0.0}, b{c.length, 0.0};
  // Placing each control point on its own end vertex makes the cubic a straight line, so the
  // length alone decides the number of pieces.
  kxSelfFlattenCubic(a, a, b, b, c.maxPieces, c.first, p);
  EXPECT_EQ(p.size(), c.expected);
}

// A straight segment of length L has a control polygon of 2L: L pieces.
INSTANTIATE_TEST_SUITE_P(
    Table, CubicFlattening,
    testing::Values(CubicCase{"ShortSegmentTakesTwelve", 3.0, 32, false, 12},
                    CubicCase{"FirstSegmentAddsItsStart", 3.0, 32, true, 13},
                    CubicCase{"TwentyPixelsTakeTwenty", 20.0, 32, false, 20},
                    CubicCase{"MaskOutlinesStopAt32", 500.0, 32, false, 32},
                    CubicCase{"ShapePathsStopAt256", 5000.0, 256, false, 256},
                    CubicCase{"OverflowingLengthStopsAtTheCap", 1e308, 32, false, 32}),
    KXTestCaseName());

// The end is compared almost exactly, because the next segment does not write its own start and
// relies on this point being the vertex.
TEST(SelfCubic, EndsOnTheEndVertexAndFollowsTheCurve)
{
  std::vector<KXSelfPathPoint> p;
  kxSelfFlattenCubic({0.0, 0.0}, {0.0, 30.0}, {30.0, 30.0}, {30.0, 0.0}, 32, true, p);
  EXPECT_DOUBLE_EQ(p.front().x, 0.0);
  EXPECT_DOUBLE_EQ(p.back().x, 30.0);
  EXPECT_DOUBLE_EQ(p.back().y, 0.0);
  // The control polygon is 90 long and half of that, 45, exceeds the cap, so there are 32 pieces
  // and 33 points. Index 16 is then exactly t = 1/2: x = (3 x 30 + 30) / 8 = 15 and y = (3 x 30 +
  // 3 x 30) / 8 = 22.5.
  const KXSelfPathPoint mid = p[p.size() / 2];
  EXPECT_NEAR(mid.x, 15.0, 1e-9);
  EXPECT_NEAR(mid.y, 22.5, 1e-9);  // B(1/2) of the control points
}

// Converting a double outside the range of int is undefined in C++, so the limits have to apply
// first. NaN takes the lower limit.
TEST(SelfClampedCeil, ClampsInDoubleBeforeTheConversion)
{
  EXPECT_EQ(kxSelfClampedCeil(7.2, 3, 64), 8);
  EXPECT_EQ(kxSelfClampedCeil(-1e300, 3, 64), 3);
  EXPECT_EQ(kxSelfClampedCeil(1e300, 3, 64), 64);
  EXPECT_EQ(kxSelfClampedCeil(kNaN, 3, 64), 3);
  EXPECT_EQ(kxSelfClampedCeil(-kInf, 3, 64), 3);
}

// ---- Group transform ----
TEST(SelfGroupTransform, SkewTwentyDegreesOnAxisZeroLeansTheYAxisToTanTwenty)
{
  const KXSelfAffine m = kxSelfGroupTransform(0, 0, 0, 0, 1.0, 1.0, 0.0, 20.0, 0.0);
  const KXSelfPathPoint y = kxSelfApplyAffine(m, 0.0, 1.0);
  EXPECT_NEAR(y.x, std::tan(20.0 * kPi / 180.0), 1e-15);
  EXPECT_NEAR(y.y, 1.0, 1e-15);
  const KXSelfPathPoint x = kxSelfApplyAffine(m, 1.0, 0.0);
  EXPECT_NEAR(x.x, 1.0, 1e-15);
  EXPECT_NEAR(x.y, 0.0, 1e-15);
}

// Each point moves along (ca, -sa) by k times its component along (sa, ca). The expected values
// are that rule applied to the two unit vectors, and axis 0 reduces it to the plain lean tested
// above.
TEST(SelfGroupTransform, SkewAxisTurnsTheLean)
{
  const double k = std::tan(30.0 * kPi / 180.0);
  const double ca = std::cos(45.0 * kPi / 180.0), sa = std::sin(45.0 * kPi / 180.0);
  const KXSelfAffine m = kxSelfGroupTransform(0, 0, 0, 0, 1.0, 1.0, 0.0, 30.0, 45.0);
  const KXSelfPathPoint x = kxSelfApplyAffine(m, 1.0, 0.0);
  const KXSelfPathPoint y = kxSelfApplyAffine(m, 0.0, 1.0);
  EXPECT_NEAR(x.x, 1.0 + k * ca * sa, 1e-14);
  EXPECT_NEAR(x.y, -k * sa * sa, 1e-14);
  EXPECT_NEAR(y.x, k * ca * ca, 1e-14);
  EXPECT_NEAR(y.y, 1.0 - k * ca * sa, 1e-14);
}

TEST(SelfGroupTransform, AnchorScaleRotationThenPosition)
{
  // p -> position + R(90) * diag(2, 3) * (p - anchor); R(90) turns x into y (y down).
  const KXSelfAffine m = kxSelfGroupTransform(10, 20, 100, 200, 2.0, 3.0, 90.0, 0.0, 0.0);
  // One pixel right of the anchor (10, 20) scales to (2, 0), turns to (0, 2) and lands on (100,
  // 202).
  const KXSelfPathPoint p = kxSelfApplyAffine(m, 11.0, 20.0);
  EXPECT_NEAR(p.x, 100.0, 1e-12);
  EXPECT_NEAR(p.y, 202.0, 1e-12);
  // One pixel below the anchor scales to (0, 3) and turns to (-3, 0), giving x = 97. Rotating
  // before scaling would give 98, so the unequal scales pin the order.
  const KXSelfPathPoint q = kxSelfApplyAffine(m, 10.0, 21.0);
  EXPECT_NEAR(q.x, 97.0, 1e-12);
  EXPECT_NEAR(q.y, 200.0, 1e-12);
}

TEST(SelfAffineInverse, TakesAPointBackAndRefusesASingularMap)
{
  const KXSelfAffine m = kxSelfGroupTransform(3, 4, 50, 60, 1.5, 0.5, 33.0, 0.0, 0.0);
  const KXSelfPathPoint p = kxSelfApplyAffine(m, 7.0, -2.0);
  KXSelfPathPoint back{0, 0};
  // The result comes back through the pointer, so the coordinates are read only after the call has
  // reported success.
  ASSERT_TRUE(kxSelfAffineInverseApply(m, p.x, p.y, &back));
  EXPECT_NEAR(back.x, 7.0, 1e-12);
  EXPECT_NEAR(back.y, -2.0, 1e-12);
  // The determinant is 1 x 4 - 2 x 2 = 0: this map flattens the plane onto a line, and no single
  // point can be recovered.
  KXSelfAffine flat;
  flat.a = 1.0;
  flat.b = 2.0;
  flat.c = 2.0;
  flat.d = 4.0;
  EXPECT_FALSE(kxSelfAffineInverseApply(flat, 1.0, 1.0, &back));
  EXPECT_FALSE(kxSelfAffineInverseApply(KXSelfAffine(), kInf, 1.0, &back));
}

}  // namespace
