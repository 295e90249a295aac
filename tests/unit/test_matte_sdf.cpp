// The CPU distance field of simple mattes against distances worked out by hand: a half-plane, a
// rectangle and a disc; the normals, the coverage, where the grid lies and the special fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "test_matte_sdf_grids.h"

namespace {

// Pixels left of column 20 covered: the edge lies between pixel centres 19 and 20, at 19.5.
double sHalfPlane(int x, int) { return x < 20 ? 1.0 : 0.0; }

TEST(MatteSDF, HalfPlaneDistancesAreExact)
{
  KXTestWorld matte(64, 48, kKXGlassDepth8u);
  kxTestDrawMatte(matte, sHalfPlane);
  KXMatteSDF field;
  ASSERT_TRUE(kxTestBuildAligned(field, matte, 64, 48, 8));
  ASSERT_TRUE(field.ready());
  // Columns 0..19 covered, grown by the margin of 8 and cut at the output's edge.
  EXPECT_EQ(field.originX, 0);
  EXPECT_EQ(field.originY, 0);
  EXPECT_EQ(field.width, 28);
  EXPECT_EQ(field.height, 48);
  EXPECT_EQ(field.fullWidth, 64);
  EXPECT_EQ(field.fullHeight, 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 28; ++x) {
      ASSERT_EQ(kxTestCell(field, x, y), x - 19.5f) << x << "," << y;
    }
  }
  // Beyond the grid the distance grows by the distance to it: exact for a straight edge.
  for (int x : {30, 40, 63}) {
    EXPECT_FLOAT_EQ(field.sampleDistancePx(kxTestU(x, 64), kxTestV(10, 48)), x - 19.5f);
  }
  // Between pixel centres the distance is interpolated.
  EXPECT_FLOAT_EQ(field.sampleDistancePx(kxTestU(19.5, 64), kxTestV(7.25, 48)), 0.0f);
  EXPECT_FLOAT_EQ(field.sampleDistancePx(kxTestU(12.25, 64), kxTestV(30, 48)), -7.25f);
}

TEST(MatteSDF, RectangleDistancesAgainstTheGeometry)
{
  // Covered pixels x 10..29, y 8..19: the rectangle [9.5, 29.5] x [7.5, 19.5] between centres.
  KXTestWorld matte(48, 32, kKXGlassDepth16u);
  kxTestDrawMatte(matte, [](int x, int y) { return x >= 10 && x < 30 && y >= 8 && y < 20 ? 1.0 : 0.0; });
  KXMatteSDF field;
  ASSERT_TRUE(kxTestBuildAligned(field, matte, 48, 32, 6));
  EXPECT_EQ(field.originX, 4);
  EXPECT_EQ(field.originY, 2);
  EXPECT_EQ(field.width, 32);
  EXPECT_EQ(field.height, 24);
  for (int y = field.originY; y < field.originY + field.height; ++y) {
    for (int x = field.originX; x < field.originX + field.width; ++x) {
      const double dx = std::max({9.5 - x, x - 29.5, 0.0});
      const double dy = std::max({7.5 - y, y - 19.5, 0.0});
      const float d = kxTestCell(field, x, y);
      if (dx == 0.0 && dy == 0.0) {
        // inside: the nearest side, exactly
        const double inside = std::min({x - 9.5, 29.5 - x, y - 7.5, 19.5 - y});
        ASSERT_EQ(d, static_cast<float>(-inside)) << x << "," << y;
      } else if (dx == 0.0 || dy == 0.0) {
        ASSERT_EQ(d, static_cast<float>(dx + dy)) << x << "," << y;  // straight across a side
      } else {
        // Across a corner the transform measures to the corner pixel's centre, less half a pixel:
        // by hand sqrt((dx + 0.5)^2 + (dy + 0.5)^2) - 0.5, within 0.21 of the true distance.
        ASSERT_FLOAT_EQ(d, static_cast<float>(std::hypot(dx + 0.5, dy + 0.5) - 0.5)) << x << "," << y;
        ASSERT_NEAR(d, std::hypot(dx, dy), 0.21) << x << "," << y;
      }
    }
  }
}

// An anti-aliased disc (coverage = area inside, 8 x 8 samples per pixel) of radius 17.3 at
// (40.4, 30.7), whose distance is |p - c| - r.
double sDiscCoverage(int x, int y)
{
  int in = 0;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      in += std::hypot(x - 0.5 + (i + 0.5) / 8 - 40.4, y - 0.5 + (j + 0.5) / 8 - 30.7) < 17.3;
    }
  }
  return in / 64.0;
}

TEST(MatteSDF, DiscDistancesWithinHalfAPixel)
{
  // Stated tolerance: partly covered cells place the edge within 0.12 pixel; elsewhere the
  // transform measures between the centres of covered and uncovered cells and is within 0.52.
  KXTestWorld matte(80, 64, kKXGlassDepth32f);
  kxTestDrawMatte(matte, sDiscCoverage);
  KXMatteSDF field;
  ASSERT_TRUE(kxTestBuildAligned(field, matte, 80, 64, 8));
  double worstPartial = 0.0, worst = 0.0;
  for (int y = field.originY; y < field.originY + field.height; ++y) {
    for (int x = field.originX; x < field.originX + field.width; ++x) {
      const double expected = std::hypot(x - 40.4, y - 30.7) - 17.3;
      const double err = std::fabs(kxTestCell(field, x, y) - expected);
      const double c = sDiscCoverage(x, y);
      if (c > 0.0 && c < 1.0) {
        worstPartial = std::max(worstPartial, err);
      } else {
        worst = std::max(worst, err);
      }
      // the sign follows the matte; a cell covered exactly half lies on the edge
      const float d = kxTestCell(field, x, y);
      ASSERT_TRUE(c > 0.5 ? d < 0.0f : c < 0.5 ? d > 0.0f : d == 0.0f) << x << "," << y;
    }
  }
  EXPECT_LE(worstPartial, 0.12);
  EXPECT_LE(worst, 0.52);
}

TEST(MatteSDF, NormalsPointOutward)
{
  // Half-planes covered on the left, the right, the top and the bottom: outward is right, left,
  // down (y up: -90 degrees) and up.
  struct Case {
    const char* name;
    double (*alpha)(int x, int y);
    double expectedX, expectedY;
  };
  const Case cases[] = {
      {"left", [](int x, int) { return x < 20 ? 1.0 : 0.0; }, 1.0, 0.0},
      {"right", [](int x, int) { return x >= 20 ? 1.0 : 0.0; }, -1.0, 0.0},
      {"top", [](int, int y) { return y < 20 ? 1.0 : 0.0; }, 0.0, -1.0},
      {"bottom", [](int, int y) { return y >= 20 ? 1.0 : 0.0; }, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    KXTestWorld matte(48, 40, kKXGlassDepth8u);
    kxTestDrawMatte(matte, c.alpha);
    KXMatteSDF field;
    ASSERT_TRUE(kxTestBuildAligned(field, matte, 48, 40, 6));
    // on the edge, away from the ends of the edge and the grid's sides
    const double px = c.expectedX != 0.0 ? 19.5 : 24.0;
    const double py = c.expectedX != 0.0 ? 20.0 : 19.5;
    float d = 0, nx = 0, ny = 0;
    field.samplePackedDistanceNormal(kxTestU(px, 48), kxTestV(py, 40), &d, &nx, &ny);
    EXPECT_NEAR(d, 0.0f, 1e-6) << c.name;
    EXPECT_NEAR(nx, c.expectedX, 1e-5) << c.name << " stored normal, full confidence";
    EXPECT_NEAR(ny, c.expectedY, 1e-5) << c.name;
    float e = 0, f = 0;
    field.sampleProbe(kxTestU(px, 48), kxTestV(py, 40), &d, &nx, &ny, &e, &f);
    EXPECT_NEAR(nx, c.expectedX, 1e-5) << c.name << " probe normal";
    EXPECT_NEAR(ny, c.expectedY, 1e-5) << c.name;
    EXPECT_FLOAT_EQ(e, 1.0f) << c.name;
    EXPECT_FLOAT_EQ(f, 1.0f) << c.name;
  }
}

TEST(MatteSDF, DiscNormalsAreRadial)
{
  KXTestWorld matte(80, 64, kKXGlassDepth32f);
  kxTestDrawMatte(matte, sDiscCoverage);
  KXMatteSDF field;
  ASSERT_TRUE(kxTestBuildAligned(field, matte, 80, 64, 8));
  // Stated tolerance, two pixels inside, on and outside the rim: the stored (blurred) normals
  // within 3 degrees of the radius and at least 0.99 long; the probe's normal, the distance's
  // gradient over a pixel, follows the cells' steps and stays within 16 degrees.
  for (int k = 0; k < 24; ++k) {
    const double a = 2.0 * M_PI * k / 24;
    for (double radius : {15.3, 17.3, 19.3}) {
      const double u = kxTestU(40.4 + radius * std::cos(a), 80);
      const double v = kxTestV(30.7 - radius * std::sin(a), 64);  // y up: the angle counts anticlockwise
      float d = 0, nx = 0, ny = 0, e = 0, f = 0;
      field.samplePackedDistanceNormal(u, v, &d, &nx, &ny);
      EXPECT_LE(std::fabs(std::remainder(std::atan2(ny, nx) - a, 2.0 * M_PI)) * 180.0 / M_PI, 3.0)
          << "angle " << k * 15 << " radius " << radius;
      EXPECT_GE(std::hypot(nx, ny), 0.99f);
      field.sampleProbe(u, v, &d, &nx, &ny, &e, &f);
      EXPECT_LE(std::fabs(std::remainder(std::atan2(ny, nx) - a, 2.0 * M_PI)) * 180.0 / M_PI, 16.0)
          << "angle " << k * 15 << " radius " << radius;
      EXPECT_FLOAT_EQ(std::hypot(nx, ny), 1.0f);
    }
  }
}

TEST(MatteSDF, CoverageFromTheDistance)
{
  // A straight edge whose edge pixels are a quarter covered: those cells hold 0.25, their fully
  // covered neighbours -0.5, and the coverage sample reads clamp(0.5 - d, 0, 1).
  KXTestWorld matte(40, 30, kKXGlassDepth32f);
  kxTestDrawMatte(matte, [](int x, int) { return x < 15 ? 1.0 : x == 15 ? 0.25 : 0.0; });
  KXMatteSDF field;
  ASSERT_TRUE(kxTestBuildAligned(field, matte, 40, 30, 6));
  EXPECT_EQ(kxTestCell(field, 15, 12), 0.25f);
  EXPECT_EQ(kxTestCell(field, 14, 12), -0.5f);
  EXPECT_EQ(kxTestCell(field, 16, 12), 1.5f);
  const double v = kxTestV(12, 30);
  EXPECT_FLOAT_EQ(KXMatteSDFSampleCoverage(&field, kxTestU(15, 40), v), 0.25f);
  EXPECT_FLOAT_EQ(KXMatteSDFSampleCoverage(&field, kxTestU(14, 40), v), 1.0f);
  EXPECT_FLOAT_EQ(KXMatteSDFSampleCoverage(&field, kxTestU(3, 40), v), 1.0f);
  EXPECT_FLOAT_EQ(KXMatteSDFSampleCoverage(&field, kxTestU(16, 40), v), 0.0f);
  EXPECT_FLOAT_EQ(KXMatteSDFSampleCoverage(&field, kxTestU(14.5, 40), v), 0.5f * 0.25f + 0.5f);
  EXPECT_FLOAT_EQ(KXMatteSDFSampleCoverage(&field, kxTestU(39, 40), v), 0.0f) << "beyond the grid";

  // The stored coverage is the raw coverage blurred six times: the same 0..1 range, 1 deep
  // inside and 0 far outside, and a blurred ramp at the edge.
  ASSERT_EQ(field.coverage.size(), field.distancePx.size());
  const size_t row = static_cast<size_t>(12 - field.originY) * field.width;
  EXPECT_FLOAT_EQ(field.coverage[row + (2 - field.originX)], 1.0f);
  EXPECT_LT(field.coverage[row + field.width - 1], 1e-3f) << "six cells out, at the grid's side";
  const float edge = field.coverage[row + (15 - field.originX)];
  EXPECT_GT(edge, 0.25f);
  EXPECT_LT(edge, 0.75f);
}

TEST(MatteSDF, GridIsTheSilhouetteGrownByTheMargin)
{
  // A 3 x 2 block at (30, 20) in a 100 x 80 output.
  KXTestWorld matte(100, 80, kKXGlassDepth8u);
  kxTestDrawMatte(matte, [](int x, int y) { return x >= 30 && x < 33 && y >= 20 && y < 22 ? 1.0 : 0.0; });
  struct Case {
    int margin, expectedMargin;
  };
  for (const Case& c : {Case{0, 2}, Case{-5, 2}, Case{2, 2}, Case{7, 7}, Case{20, 20}}) {
    KXMatteSDF field;
    ASSERT_TRUE(kxTestBuildAligned(field, matte, 100, 80, c.margin));
    EXPECT_EQ(field.originX, 30 - c.expectedMargin) << c.margin;
    EXPECT_EQ(field.originY, 20 - c.expectedMargin) << c.margin;
    EXPECT_EQ(field.width, 3 + 2 * c.expectedMargin) << c.margin;
    EXPECT_EQ(field.height, 2 + 2 * c.expectedMargin) << c.margin;
    EXPECT_EQ(KXMatteSDFWidth(&field), field.width);
    EXPECT_EQ(KXMatteSDFHeight(&field), field.height);
    EXPECT_EQ(KXMatteSDFOriginX(&field), field.originX);
    EXPECT_EQ(KXMatteSDFOriginY(&field), field.originY);
  }
  // Near the output's corner the grid stops at the window, here the output itself.
  KXMatteSDF corner;
  KXTestWorld cornerMatte(100, 80, kKXGlassDepth8u);
  kxTestDrawMatte(cornerMatte, [](int x, int y) { return x < 2 && y < 3 ? 1.0 : 0.0; });
  ASSERT_TRUE(kxTestBuildAligned(corner, cornerMatte, 100, 80, 10));
  EXPECT_EQ(corner.originX, 0);
  EXPECT_EQ(corner.originY, 0);
  EXPECT_EQ(corner.width, 12);
  EXPECT_EQ(corner.height, 13);
}

TEST(MatteSDF, OriginsPlaceTheGridOnTheOutput)
{
  // An output-aligned matte of 30 x 20 at (50, 40) on an output of 60 x 50 at (45, 35): its pixel
  // (mx, my) is output pixel (mx + 5, my + 5). Covered: matte pixels x 10..14, y 6..9.
  KXTestWorld matte(30, 20, kKXGlassDepth8u, 50, 40);
  kxTestDrawMatte(matte, [](int x, int y) { return x >= 10 && x < 15 && y >= 6 && y < 10 ? 1.0 : 0.0; });
  KXMatteSDF field;
  ASSERT_TRUE(field.build(matte.world(), 30, 20, kKXGlassDepth8u, 60, 50, 45, 35, 1, 50, 40, 0, nullptr, 3, 4));
  EXPECT_EQ(field.originX, 15 - 3);
  EXPECT_EQ(field.originY, 11 - 3);
  EXPECT_EQ(field.width, 5 + 6);
  EXPECT_EQ(field.height, 4 + 6);
  EXPECT_EQ(kxTestCell(field, 15, 11), -0.5f);
  EXPECT_EQ(kxTestCell(field, 17, 12), -1.5f);
  EXPECT_EQ(kxTestCell(field, 14, 12), 0.5f);
  EXPECT_LT(field.sampleDistancePx(kxTestU(17, 60), kxTestV(12, 50)), 0.0f);

  // The same matte reaching beyond the output: the window grows by the margin on every side and
  // the grid may start left of and above the output.
  KXTestWorld wide(30, 20, kKXGlassDepth8u, 40, 30);
  kxTestDrawMatte(wide, [](int x, int y) { return x < 4 && y < 3 ? 1.0 : 0.0; });
  KXMatteSDF outside;
  ASSERT_TRUE(outside.build(wide.world(), 30, 20, kKXGlassDepth8u, 60, 50, 45, 35, 1, 40, 30, 0, nullptr, 3, 4));
  // Matte pixels x 0..3, y 0..2 are output pixels -5..-2, -5..-3; the window starts at -27 (the
  // margin and the cells over which the output's cells settle), so the grid holds them all with
  // the margin around them: -8..1 and -8..0.
  EXPECT_EQ(outside.originX, -8);
  EXPECT_EQ(outside.originY, -8);
  EXPECT_EQ(outside.width, 10);
  EXPECT_EQ(outside.height, 9);
  EXPECT_EQ(kxTestCell(outside, -2, -3), -0.5f);
  EXPECT_EQ(kxTestCell(outside, -1, -3), 0.5f);
  EXPECT_FLOAT_EQ(outside.sampleDistancePx(kxTestU(0, 60), kxTestV(0, 50)), std::sqrt(13.0f) - 0.5f);
}

TEST(MatteSDF, EmptyAndFlatMattes)
{
  struct Case {
    const char* name;
    double alpha;
    float expected;  // every stored distance
  };
  const Case cases[] = {
      {"nothing above 0.001", 0.0005, 1e6f},
      {"faint everywhere", 0.3, 1e5f - 0.5f},  // no inside cell anywhere
      {"covered everywhere", 1.0, -(1e5f - 0.5f)},  // no outside cell anywhere
  };
  for (const Case& c : cases) {
    KXTestWorld matte(30, 20, kKXGlassDepth32f);
    kxTestDrawMatte(matte, [&](int, int) { return c.alpha; });
    KXMatteSDF field;
    ASSERT_TRUE(kxTestBuildAligned(field, matte, 30, 20)) << c.name;
    ASSERT_TRUE(field.ready()) << c.name;
    for (float d : field.distancePx) ASSERT_EQ(d, c.expected) << c.name;
    for (double u : {0.0, 0.3, 1.0}) {
      for (double v : {0.0, 0.6, 1.0}) {
        EXPECT_EQ(field.sampleDistancePx(u, v), c.expected) << c.name << " at " << u << "," << v;
        EXPECT_EQ(KXMatteSDFSampleCoverage(&field, u, v), c.expected < 0 ? 1.0f : 0.0f) << c.name;
      }
    }
  }
  KXTestWorld none(30, 20, kKXGlassDepth8u);
  KXMatteSDF empty;
  ASSERT_TRUE(kxTestBuildAligned(empty, none, 30, 20));
  EXPECT_EQ(empty.width, 2);
  EXPECT_EQ(empty.height, 2);
  EXPECT_EQ(empty.originX, 0);
  EXPECT_EQ(empty.originY, 0);
  EXPECT_EQ(empty.fullWidth, 30);
  EXPECT_EQ(empty.normalX, std::vector<float>(4, 1.0f));
  EXPECT_EQ(empty.normalY, std::vector<float>(4, 0.0f));
}

TEST(MatteSDF, BuildRefusesWhatItCannotRead)
{
  KXTestWorld matte(16, 16, kKXGlassDepth8u);
  kxTestDrawMatte(matte, [](int x, int) { return x < 8 ? 1.0 : 0.0; });
  KXTestWorld noPixels(0, 0, kKXGlassDepth8u);
  struct Case {
    const char* name;
    const PF_LayerDef* world;
    int mw, mh, fw, fh;
  };
  const Case cases[] = {
      {"no matte", nullptr, 16, 16, 16, 16},      {"no pixels", noPixels.world(), 16, 16, 16, 16},
      {"matte one wide", matte.world(), 1, 16, 16, 16}, {"matte one high", matte.world(), 16, 1, 16, 16},
      {"output empty", matte.world(), 16, 16, 0, 16}, {"output of no rows", matte.world(), 16, 16, 16, 0},
  };
  for (const Case& c : cases) {
    KXMatteSDF field;
    ASSERT_TRUE(kxTestBuildAligned(field, matte, 16, 16));
    EXPECT_FALSE(field.build(c.world, c.mw, c.mh, kKXGlassDepth8u, c.fw, c.fh, 0, 0, 1, 0, 0, 0, nullptr, 4, 4))
        << c.name;
    EXPECT_FALSE(field.ready()) << c.name;
    EXPECT_EQ(field.width + field.height + field.fullWidth + field.fullHeight + field.originX + field.originY, 0)
        << c.name;
    EXPECT_TRUE(field.distancePx.empty() && field.normalX.empty() && field.normalY.empty()) << c.name;
    EXPECT_FALSE(KXMatteSDFReady(&field));
  }
}

// An output one pixel wide or high (a strip of the layer a host asks for) has a field like any
// other; an empty one has none.
TEST(MatteSDF, BuildEmptyNeedsAnOutput)
{
  KXMatteSDF field;
  field.coverage = {0.5f};
  EXPECT_FALSE(field.buildEmpty(0, 10));
  EXPECT_FALSE(field.buildEmpty(10, 0));
  EXPECT_FALSE(field.ready());
  EXPECT_EQ(field.width, 0);
  for (const auto& strip : {std::make_pair(1, 10), std::make_pair(10, 1), std::make_pair(1, 1)}) {
    KXMatteSDF thin;
    ASSERT_TRUE(thin.buildEmpty(strip.first, strip.second));
    EXPECT_TRUE(thin.ready());
    EXPECT_EQ(KXMatteSDFSampleCoverage(&thin, 0.0, 1.0), 0.0f);
  }
  ASSERT_TRUE(field.buildEmpty(10, 6));
  EXPECT_TRUE(field.ready());
  EXPECT_EQ(field.distancePx, std::vector<float>(4, 1e6f));
  EXPECT_EQ(field.coverage, std::vector<float>{0.5f}) << "coverage stays as it was";
  // A failed call leaves a ready field as it was.
  EXPECT_FALSE(field.buildEmpty(0, 0));
  EXPECT_TRUE(field.ready());
  EXPECT_EQ(field.fullWidth, 10);
  EXPECT_EQ(field.fullHeight, 6);
}

TEST(MatteSDF, NormalBlurPassesAreHeldBetweenTwoAndSix)
{
  KXTestWorld matte(50, 40, kKXGlassDepth8u);
  kxTestDrawMatte(matte, [](int x, int y) { return std::hypot(x - 24.0, y - 19.0) < 11.0 ? 1.0 : 0.0; });
  auto normals = [&](int passes) {
    KXMatteSDF field;
    EXPECT_TRUE(kxTestBuildAligned(field, matte, 50, 40, 6, passes));
    std::vector<float> both(field.normalX);
    both.insert(both.end(), field.normalY.begin(), field.normalY.end());
    return both;
  };
  EXPECT_EQ(normals(-3), normals(2));
  EXPECT_EQ(normals(0), normals(2));
  EXPECT_EQ(normals(9), normals(6));
  EXPECT_EQ(normals(16), normals(6));
  EXPECT_NE(normals(3), normals(2));
  // Every normal is finite and no longer than 1.
  const std::vector<float> n = normals(4);
  const size_t half = n.size() / 2;
  for (size_t i = 0; i < half; ++i) {
    ASSERT_TRUE(std::isfinite(n[i]) && std::isfinite(n[half + i]));
    ASSERT_LE(std::hypot(n[i], n[half + i]), 1.0f + 1e-6f);
  }
}

TEST(MatteSDF, TheSameOnOneAndManyThreads)
{
  // 400 x 300 output: the build leases workers when the hardware allows.
  KXTestWorld matte(400, 300, kKXGlassDepth16u);
  kxTestDrawMatte(matte, [](int x, int y) {
    const double a = std::hypot(x - 180.0, y - 140.0) < 90.0 ? 1.0 : 0.0;
    return x > 250 && x < 330 && y > 40 && y < 260 ? 0.6 : a;
  });
  auto build = [&](int hardwareThreads) {
    kxSetCpuHardwareThreadsForTest(hardwareThreads);
    KXMatteSDF field;
    EXPECT_TRUE(kxTestBuildAligned(field, matte, 400, 300, 12, 5));
    kxSetCpuHardwareThreadsForTest(-1);
    return field;
  };
  const KXMatteSDF one = build(1);
  const KXMatteSDF many = build(8);
  EXPECT_EQ(one.originX, many.originX);
  EXPECT_EQ(one.width, many.width);
  EXPECT_EQ(one.distancePx, many.distancePx);
  EXPECT_EQ(one.normalX, many.normalX);
  EXPECT_EQ(one.normalY, many.normalY);
  EXPECT_EQ(one.coverage, many.coverage);
  EXPECT_EQ(kxCpuWorkersInUse().load(), 0u) << "the lease is given back";
}

}  // namespace
