// Signed distances of the analytic silhouette against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "KXPrismVeil_AffineShapeSDF.h"
#include "KXPrismVeil_ShapeSDF.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A 200 x 100 layer with one rectangle: centre (100, 50) px (y up), half sizes 50 x 20 px,
// square corners, circular-corner exponent.
KXGlassRenderFrame sFrame()
{
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  frame.layerWidth = 200;
  frame.layerHeight = 100;
  frame.shapeSource = 1;
  frame.shapeCount = 1;
  KXGlassShape& s = frame.shapes[0];
  s.enabled = 1;
  s.anchorU = 0.5;
  s.anchorV = 0.5;
  s.halfWidthUV = 0.25;
  s.halfHeightUV = 0.2;
  s.cornerPct = 0.0;
  s.cornerRadiusPx = -1.0;
  s.roundness = 2.0;
  s.rotationRad = 0.0;
  return frame;
}

// Distance in layer pixels at an offset (dx, dy) from the centre of slot 0.
double sSlotPx(const KXGlassRenderFrame& f, double dx, double dy)
{
  const KXGlassShape& s = f.shapes[0];
  const double W = f.layerWidth, H = f.layerHeight;
  return kxShapeSlotDistancePx(s, (s.anchorU * W + dx) / W, (s.anchorV * H + dy) / H, W, H);
}

TEST(ShapeSlotDistance, PlainRectangleInsideEdgeOutside)
{
  const KXGlassRenderFrame f = sFrame();
  struct Case {
    double dx, dy, expected;
  } cases[] = {
      {0, 0, -20.0},      // centre: nearest side is the horizontal one, 20 px away
      {50, 0, 0.0},       // right edge
      {0, -20, 0.0},      // bottom edge
      {80, 0, 30.0},      // right of the shape
      {-45, 10, -5.0},    // inside, nearest the left side
      {60, 30, std::sqrt(10.0 * 10.0 + 10.0 * 10.0)},  // beyond a square corner
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(sSlotPx(f, c.dx, c.dy), c.expected, 1e-9) << c.dx << "," << c.dy;
  }
  // the union is in layer-width units
  EXPECT_NEAR(kxBuiltinUnionSDF_UV(0.5, 0.5, f), -20.0 / 200.0, 1e-12);
  EXPECT_NEAR(kxBuiltinUnionSDF_UV(0.9, 0.5, f), 30.0 / 200.0, 1e-12);
}

TEST(ShapeSlotDistance, CornerRadiusInPercentAndPixels)
{
  KXGlassRenderFrame f = sFrame();
  struct Case {
    double pct, px, dx, dy, expected;
  } cases[] = {
      // 50 % of the smaller half size (20) = 10 px: corner centre (40, 10)
      {50, -1, 60, 30, std::sqrt(20.0 * 20.0 + 20.0 * 20.0) - 10.0},
      {50, -1, 40 + 10 / std::sqrt(2.0), 10 + 10 / std::sqrt(2.0), 0.0},  // on the arc
      {50, -1, 0, 0, -20.0},
      // 15 px given directly (the percentage is ignored): corner centre (35, 5)
      {80, 15, 50, 20, std::sqrt(15.0 * 15.0 + 15.0 * 15.0) - 15.0},
      // 150 % is limited to 100 %: a stadium of radius 20
      {150, -1, 60, 0, 10.0},
      {150, -1, 30 + 20, 20, std::sqrt(20.0 * 20.0 + 20.0 * 20.0) - 20.0},
      // a pixel radius larger than the smaller half size is clamped to it
      {0, 40, 30 + 20, 20, std::sqrt(20.0 * 20.0 + 20.0 * 20.0) - 20.0},
      // a negative percentage means square corners
      {-30, -1, 60, 30, std::sqrt(10.0 * 10.0 + 10.0 * 10.0)},
  };
  for (const Case& c : cases) {
    f.shapes[0].cornerPct = c.pct;
    f.shapes[0].cornerRadiusPx = c.px;
    EXPECT_NEAR(sSlotPx(f, c.dx, c.dy), c.expected, 1e-9) << c.pct << "% " << c.px << "px at " << c.dx << "," << c.dy;
  }
}

TEST(ShapeSlotDistance, SuperellipseFactorTwoAgainstSeven)
{
  KXGlassRenderFrame f = sFrame();
  f.shapes[0].cornerRadiusPx = 10.0;  // corner centre (40, 10)
  // a point 5 px right and 5 px above the corner centre
  f.shapes[0].roundness = 2.0;
  const double circular = sSlotPx(f, 45, 15);
  EXPECT_NEAR(circular, std::sqrt(50.0) - 10.0, 1e-12);
  f.shapes[0].roundness = 2.0001;  // still exactly circular
  EXPECT_EQ(sSlotPx(f, 45, 15), circular);
  f.shapes[0].roundness = 7.0;
  // 10 * ((0.5)^7 + (0.5)^7)^(1/7) - 10 = 5 * 2^(1/7) - 10
  EXPECT_NEAR(sSlotPx(f, 45, 15), 5.0 * 1.1040895136738123 - 10.0, 1e-12);
  // a squarer corner reaches further: the point lies deeper inside
  EXPECT_LT(sSlotPx(f, 45, 15), circular);
  // 40 is used as 16; below 2 as 2
  f.shapes[0].roundness = 40.0;
  const double capped = sSlotPx(f, 45, 15);
  f.shapes[0].roundness = 16.0;
  EXPECT_EQ(sSlotPx(f, 45, 15), capped);
  f.shapes[0].roundness = 0.5;
  EXPECT_EQ(sSlotPx(f, 45, 15), circular);
  // along a straight side the exponent changes nothing
  f.shapes[0].roundness = 7.0;
  EXPECT_NEAR(sSlotPx(f, 0, 25), 5.0, 1e-12);
}

TEST(ShapeSlotDistance, Rotation)
{
  KXGlassRenderFrame f = sFrame();
  EXPECT_NEAR(sSlotPx(f, 0, 45), 25.0, 1e-12);  // above the 20 px half height
  f.shapes[0].rotationRad = kPi / 2;
  // turned a quarter: the 50 px half width now stands upright
  EXPECT_NEAR(sSlotPx(f, 0, 45), -5.0, 1e-9);
  EXPECT_NEAR(sSlotPx(f, 30, 0), 10.0, 1e-9);
  // 30 degrees: a point on the rotated x axis, 60 px out, lies 10 px beyond the end
  f.shapes[0].rotationRad = kPi / 6;
  EXPECT_NEAR(sSlotPx(f, 60 * std::cos(kPi / 6), 60 * std::sin(kPi / 6)), 10.0, 1e-9);
}

TEST(ShapeSlotDistance, SquareRotatedQuarterTurnIsUnchanged)
{
  KXGlassRenderFrame f = sFrame();
  f.layerWidth = 100;
  f.layerHeight = 100;
  f.shapes[0].halfWidthUV = 0.2;
  f.shapes[0].halfHeightUV = 0.2;
  f.shapes[0].cornerPct = 40.0;
  f.shapes[0].roundness = 5.0;
  const double points[][2] = {{0, 0}, {25, 3}, {-7, 31}, {22, 22}, {-40, -40}, {19.5, -20.5}};
  for (const auto& p : points) {
    f.shapes[0].rotationRad = 0.0;
    const double plain = sSlotPx(f, p[0], p[1]);
    f.shapes[0].rotationRad = kPi / 2;
    EXPECT_NEAR(sSlotPx(f, p[0], p[1]), plain, 1e-9) << p[0] << "," << p[1];
  }
}

TEST(ShapeSlotDistance, HalfSizeFloor)
{
  KXGlassRenderFrame f = sFrame();
  // a zero-pixel width is stored as the 0.001 floor: 0.2 px on a 200 px layer
  f.shapes[0].halfWidthUV = kxShapeHalfSizeUV(0.0, f.layerWidth);
  EXPECT_EQ(f.shapes[0].halfWidthUV, 0.001);
  EXPECT_NEAR(sSlotPx(f, 0, 0), -0.2, 1e-12);
  EXPECT_NEAR(sSlotPx(f, 1.2, 0), 1.0, 1e-12);
}

// An affine record for a similarity: rotation by theta and uniform scale s.
KXAffineRRect sSimilarity(float halfWidth, float halfHeight, float radius, double theta, double s,
                          bool markSimilar)
{
  KXAffineRRect r;
  std::memset(&r, 0, sizeof(r));
  const double c = std::cos(theta), n = std::sin(theta);
  r.enabled = 1;
  r.halfWidth = halfWidth;
  r.halfHeight = halfHeight;
  r.radius = radius;
  r.a = static_cast<float>(s * c);
  r.b = static_cast<float>(s * n);
  r.c = static_cast<float>(-s * n);
  r.d = static_cast<float>(s * c);
  r.ia = static_cast<float>(c / s);
  r.ib = static_cast<float>(-n / s);
  r.ic = static_cast<float>(n / s);
  r.id = static_cast<float>(c / s);
  r.arcScale = static_cast<float>(std::sqrt(2.0) * s * radius);
  r.similarityScale = markSimilar ? static_cast<float>(s) : 0.0f;
  return r;
}

TEST(AffineShapeDistance, SlotMatchesTheSameRectangleDrawnPlain)
{
  const double thetas[] = {0.0, kPi / 6, -1.1};
  const double points[][2] = {{0, 0}, {30, 5}, {-61, 12}, {47, 19}, {44, 16}, {0, -35}, {70, 70}, {-38.5, -14}};
  for (double theta : thetas) {
    KXGlassRenderFrame plain = sFrame();
    plain.shapes[0].cornerRadiusPx = 8.0;
    plain.shapes[0].rotationRad = theta;
    for (bool similar : {true, false}) {
      KXGlassRenderFrame affine = sFrame();
      affine.shapes[0].affine = sSimilarity(50.0f, 20.0f, 8.0f, theta, 1.0, similar);
      // the plain fields are ignored when the record is enabled
      affine.shapes[0].halfWidthUV = 0.01;
      affine.shapes[0].rotationRad = 2.0;
      for (const auto& p : points) {
        const double expected = sSlotPx(plain, p[0], p[1]);
        // single precision; the exact path stays within its 0.005 px arc tolerance
        EXPECT_NEAR(sSlotPx(affine, p[0], p[1]), expected, similar ? 1e-4 : 6e-3)
            << "theta " << theta << (similar ? " similarity " : " exact ") << p[0] << "," << p[1];
      }
    }
  }
}

TEST(AffineShapeDistance, ScaledSimilarityMultipliesLocalDistance)
{
  // local half sizes 25 x 10 scaled by 2: the same 50 x 20 rectangle in pixels
  const KXAffineRRect r = sSimilarity(25.0f, 10.0f, 0.0f, 0.0, 2.0, true);
  EXPECT_NEAR(kxAffineRRectDistance(0.0f, 0.0f, r), -20.0f, 1e-5f);
  EXPECT_NEAR(kxAffineRRectDistance(80.0f, 0.0f, r), 30.0f, 1e-5f);
}

TEST(AffineShapeDistance, NonSimilarMapWithoutRadiusUsesTheSides)
{
  // x stretched by 2, y by 1: a 50 x 20 px box from a 25 x 20 local one, radius 0
  KXAffineRRect r;
  std::memset(&r, 0, sizeof(r));
  r.enabled = 1;
  r.halfWidth = 25.0f;
  r.halfHeight = 20.0f;
  r.a = 2.0f;
  r.d = 1.0f;
  r.ia = 0.5f;
  r.id = 1.0f;
  struct Case {
    float px, py, expected;
  } cases[] = {
      {0, 0, -20.0f}, {-45, 10, -5.0f}, {80, 0, 30.0f}, {0, 25, 5.0f}, {60, 30, std::sqrt(200.0f)}, {50, 20, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(kxAffineRRectDistance(c.px, c.py, r), c.expected, 1e-4f) << c.px << "," << c.py;
  }
}

TEST(AffineShapeDistance, ArcAndSegmentPieces)
{
  // segment from (-1, 0) to (1, 0)
  EXPECT_FLOAT_EQ(kxAffineSegmentDistance(0, 2, -1, 0, 1, 0), 2.0f);
  EXPECT_FLOAT_EQ(kxAffineSegmentDistance(4, 4, -1, 0, 1, 0), 5.0f);
  EXPECT_FLOAT_EQ(kxAffineSegmentDistance(3, 4, 0, 0, 0, 0), 5.0f);  // a point segment
  // quarter circle of radius 10: a point at 45 degrees, 20 from the centre, is 10 away
  const float d = kxAffineArcDistance(20 / std::sqrt(2.0f), 20 / std::sqrt(2.0f), 10, 0, 0, 10,
                                      std::sqrt(2.0f) * 10, 1e30f);
  EXPECT_NEAR(d, 10.0f, 0.005f);
  // best is kept when the arc cannot beat it
  EXPECT_EQ(kxAffineArcDistance(100, 100, 10, 0, 0, 10, std::sqrt(2.0f) * 10, 3.0f), 3.0f);
}

TEST(ShapeUnion, NoSlotIsOutsideEverywhere)
{
  KXGlassRenderFrame f = sFrame();
  for (int count : {0, -3}) {
    f.shapeCount = count;
    EXPECT_EQ(kxBuiltinUnionSDF_UV(0.5, 0.5, f), 1.0);
  }
}

TEST(ShapeUnion, SlotZeroAlwaysTakesPartLaterSlotsOnlyWhenEnabled)
{
  KXGlassRenderFrame f = sFrame();
  f.shapes[0].enabled = 0;
  EXPECT_NEAR(kxBuiltinUnionSDF_UV(0.5, 0.5, f), -0.1, 1e-12);
  // slot 1: a 10 x 10 px square at (20, 20) px
  f.shapeCount = 2;
  f.shapes[1] = f.shapes[0];
  f.shapes[1].anchorU = 0.1;
  f.shapes[1].anchorV = 0.2;
  f.shapes[1].halfWidthUV = 0.025;
  f.shapes[1].halfHeightUV = 0.05;
  f.shapes[1].enabled = 0;
  EXPECT_NEAR(kxBuiltinUnionSDF_UV(0.1, 0.2, f), sSlotPx(f, -80, -30) / 200.0, 1e-12);
  f.shapes[1].enabled = 1;
  EXPECT_NEAR(kxBuiltinUnionSDF_UV(0.1, 0.2, f), -5.0 / 200.0, 1e-12);
  // slots beyond 256 are never read, even with a larger count
  f.shapeCount = 100000;
  EXPECT_NEAR(kxBuiltinUnionSDF_UV(0.1, 0.2, f), -5.0 / 200.0, 1e-12);
}

TEST(ShapeUnion, SmoothMinimum)
{
  EXPECT_EQ(kxSmoothMin(-0.1, -0.05, 0.0), -0.1);
  EXPECT_EQ(kxSmoothMin(0.3, 0.2, 1e-7), 0.2);
  // h = 0.75: -0.05 + (-0.05)(0.75) - 0.1 * 0.75 * 0.25
  EXPECT_NEAR(kxSmoothMin(-0.1, -0.05, 0.1), -0.10625, 1e-15);
  // far apart, it is the plain minimum
  EXPECT_NEAR(kxSmoothMin(-1.0, 1.0, 0.1), -1.0, 1e-15);
  // order matters for three slots in general; the union visits slots in order
  KXGlassRenderFrame f = sFrame();
  f.mergeRatePx = 20.0;
  f.shapeCount = 2;
  f.shapes[1] = f.shapes[0];
  f.shapes[1].anchorU = 0.7;
  const double a = sSlotPx(f, 20, 0) / 200.0;
  KXGlassShape moved = f.shapes[1];
  const double b = kxShapeSlotDistancePx(moved, 0.6, 0.5, 200, 100) / 200.0;
  EXPECT_NEAR(kxBuiltinUnionSDF_UV(0.6, 0.5, f), kxSmoothMin(a, b, 0.1), 1e-15);
  // a merge rate of zero is the hard minimum
  f.mergeRatePx = 0.0;
  EXPECT_EQ(kxBuiltinUnionSDF_UV(0.6, 0.5, f), std::min(a, b));
}

TEST(ShapeUnion, PreparedContextGivesExactlyTheSameDistances)
{
  KXGlassRenderFrame f = sFrame();
  f.mergeRatePx = 12.0;
  f.shapeCount = 5;
  for (int i = 1; i < 5; ++i) {
    f.shapes[i] = f.shapes[0];
    f.shapes[i].enabled = i != 3;
    f.shapes[i].anchorU = 0.15 * i;
    f.shapes[i].anchorV = 0.9 - 0.17 * i;
    f.shapes[i].rotationRad = 0.3 * i;
    f.shapes[i].cornerPct = 20.0 * i;
    f.shapes[i].roundness = 1.5 * i + 1;
  }
  f.shapes[4].affine = sSimilarity(30.0f, 12.0f, 6.0f, 0.4, 1.3, false);
  KXShapeUnionContext ctx;
  kxPrepareShapeUnion(f, &ctx);
  EXPECT_EQ(ctx.slotCount, 4);
  for (int j = 0; j <= 20; ++j) {
    for (int i = 0; i <= 20; ++i) {
      const double u = i / 20.0, v = j / 20.0;
      EXPECT_EQ(kxShapeUnionSDF_UV(u, v, ctx), kxBuiltinUnionSDF_UV(u, v, f)) << u << "," << v;
    }
  }
}

}  // namespace
