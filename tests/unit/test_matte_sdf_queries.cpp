// Reading the CPU distance field and the matte behind it: how an output pixel reads the matte,
// the window where the matte can have coverage, grid samples beyond the grid, the edge probe's
// confidences, the packed copy for the kernels and the external pixel mapping.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "KXPrismVeil_Sampling.h"
#include "test_matte_sdf_grids.h"

namespace kpb = kx_prerender_bounds;

namespace {

// A ready field made by hand: width x height cells at (originX, originY) of a fullWidth x
// fullHeight output, every distance d, every normal (nx, ny).
KXMatteSDF sHandField(int width, int height, int originX, int originY, int fullWidth, int fullHeight, float d,
                      float nx = 1.0f, float ny = 0.0f)
{
  KXMatteSDF f;
  f.width = width;
  f.height = height;
  f.originX = originX;
  f.originY = originY;
  f.fullWidth = fullWidth;
  f.fullHeight = fullHeight;
  const size_t cells = static_cast<size_t>(width) * height;
  f.distancePx.assign(cells, d);
  f.normalX.assign(cells, nx);
  f.normalY.assign(cells, ny);
  return f;
}

double sClamp01(double x) { return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x; }

// A matte whose alpha differs at every pixel: (x * 7 + y * 3) % 11 / 10.
double sRamp(int x, int y) { return ((x * 7 + y * 3) % 11) / 10.0; }

TEST(MatteSDFQueries, OutputAlignedMatteIsReadAtItsOrigin)
{
  // A 6 x 4 matte at (10, 20) under an output at (8, 19): output pixel (x, y) is matte pixel
  // (x - 2, y - 1).
  KXTestWorld matte(6, 4, kKXGlassDepth32f, 10, 20);
  kxTestDrawMatte(matte, sRamp);
  for (int y = -2; y < 8; ++y) {
    for (int x = -2; x < 12; ++x) {
      const int mx = x - 2, my = y - 1;
      const bool on = mx >= 0 && mx < 6 && my >= 0 && my < 4;
      const double c = KXMatteSDF::sampleOutputCoverage(matte.world(), 6, 4, kKXGlassDepth32f, 20, 10, 8, 19, 1, 10,
                                                         20, 0, nullptr, x, y);
      EXPECT_NEAR(c, on ? static_cast<float>(sRamp(mx, my)) : 0.0, 1e-6) << x << "," << y;
    }
  }
}

TEST(MatteSDFQueries, MappedMatteIsReadThroughTheMapping)
{
  // buffer = position * 0.5 + (1, -2), the position counted from the output origin (4, 6).
  KXTestWorld matte(8, 6, kKXGlassDepth16u);
  kxTestDrawMatte(matte, sRamp);
  kpb::ExternalMattePixelMapping map{0.5, 0.5, 1.0, -2.0, 8, 6, true};
  auto read = [&](int x, int y, const kpb::ExternalMattePixelMapping* m) {
    return KXMatteSDF::sampleOutputCoverage(matte.world(), 8, 6, kKXGlassDepth16u, 30, 20, 4, 6, 0, 0, 0, 1, m, x, y);
  };
  // output pixel (2, 2): position (6, 8), buffer (4, 2)
  EXPECT_NEAR(read(2, 2, &map), sRamp(4, 2), 1e-4);
  // output pixel (3, 2): buffer (4.5, 2), between two pixels
  EXPECT_NEAR(read(3, 2, &map), 0.5 * (sRamp(4, 2) + sRamp(5, 2)), 1e-4);
  EXPECT_NEAR(read(-6, 2, &map), sRamp(0, 2), 1e-4) << "buffer x 0";
  EXPECT_EQ(read(-7, 2, &map), 0.0) << "buffer x below 0";
  EXPECT_EQ(read(2, -3, &map), 0.0) << "buffer y below 0";
  EXPECT_EQ(read(11, 2, &map), 0.0) << "buffer x beyond the mapping's width - 1";
  EXPECT_NEAR(read(8, 8, &map), sRamp(7, 5), 1e-4) << "the last pixel";
  kpb::ExternalMattePixelMapping bad = map;
  bad.offsetX = NAN;
  EXPECT_EQ(read(2, 2, &bad), 0.0);
  // an invalid mapping: the matte is stretched over the output (fit on)
  bad = map;
  bad.valid = false;
  EXPECT_NEAR(read(29, 19, &bad), sRamp(7, 5), 1e-4);
  EXPECT_NEAR(read(29, 19, nullptr), sRamp(7, 5), 1e-4);
}

TEST(MatteSDFQueries, UnplacedMatteIsFittedOrCentred)
{
  // A 9 x 5 matte over a 17 x 9 output.
  KXTestWorld matte(9, 5, kKXGlassDepth8u);
  kxTestDrawMatte(matte, sRamp);
  auto read = [&](uint8_t fit, int x, int y) {
    return KXMatteSDF::sampleOutputCoverage(matte.world(), 9, 5, kKXGlassDepth8u, 17, 9, 0, 0, 0, 0, 0, fit, nullptr,
                                            x, y);
  };
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 17; ++x) {
      // fitted: stretched, u and v as over the output
      const double u = x / 16.0, v = 1.0 - y / 8.0;
      EXPECT_DOUBLE_EQ(read(1, x, y), kxSampleCoverage(matte.world(), u, v, 9, 5, kKXGlassDepth8u));
      // centred at its own pixel size
      const double cu = (u - 0.5) * 17 / 9 + 0.5, cv = (v - 0.5) * 9 / 5 + 0.5;
      const bool on = cu >= 0.0 && cu <= 1.0 && cv >= 0.0 && cv <= 1.0;
      EXPECT_DOUBLE_EQ(read(0, x, y), on ? kxSampleCoverage(matte.world(), cu, cv, 9, 5, kKXGlassDepth8u) : 0.0)
          << x << "," << y;
    }
  }
  EXPECT_EQ(read(0, 0, 4), 0.0) << "left of the centred matte";
  EXPECT_GT(read(0, 8, 4), 0.0) << "its middle";
  // A matte of the output's own size is read one to one either way.
  KXTestWorld same(17, 9, kKXGlassDepth8u);
  kxTestDrawMatte(same, sRamp);
  for (uint8_t fit : {0, 1}) {
    EXPECT_NEAR(KXMatteSDF::sampleOutputCoverage(same.world(), 17, 9, kKXGlassDepth8u, 17, 9, 0, 0, 0, 0, 0, fit,
                                                 nullptr, 5, 3),
                sRamp(5, 3), 1.0 / 255);
  }
}

TEST(MatteSDFQueries, MissingOrTinyMattesReadNothing)
{
  KXTestWorld matte(4, 4, kKXGlassDepth8u);
  kxTestDrawMatte(matte, [](int, int) { return 1.0; });
  auto read = [&](const PF_LayerDef* w, int mw, int mh, int fw, int fh, uint8_t aligned) {
    return KXMatteSDF::sampleOutputCoverage(w, mw, mh, kKXGlassDepth8u, fw, fh, 0, 0, aligned, 0, 0, 1, nullptr, 0, 0);
  };
  EXPECT_EQ(read(matte.world(), 4, 4, 4, 4, 1), 1.0);
  EXPECT_EQ(read(nullptr, 4, 4, 4, 4, 1), 0.0);
  EXPECT_EQ(read(matte.world(), 1, 4, 4, 4, 1), 0.0);
  EXPECT_EQ(read(matte.world(), 4, 1, 4, 4, 0), 0.0);
  EXPECT_EQ(read(matte.world(), 4, 4, 1, 4, 0), 0.0) << "an output one pixel wide has no texture coordinates";
  // A matte world smaller than the size it is addressed with is read within its own pixels.
  EXPECT_EQ(read(matte.world(), 400, 300, 400, 300, 1), 1.0);
  EXPECT_EQ(KXMatteSDF::sampleOutputCoverage(matte.world(), 400, 300, kKXGlassDepth8u, 400, 300, 0, 0, 1, 0, 0, 1,
                                             nullptr, 399, 299),
            1.0);
}

TEST(MatteSDFQueries, CoverageWindow)
{
  const kpb::ExternalMattePixelMapping valid{1.0, 1.0, 0.0, 0.0, 10, 10, true};
  const kpb::ExternalMattePixelMapping invalid{};
  struct Case {
    const char* name;
    int mw, mh, fw, fh, oox, ooy;
    uint8_t aligned;
    int mox, moy;
    const kpb::ExternalMattePixelMapping* map;
    int margin;
    kpb::Rect expected;
  };
  const Case cases[] = {
      // padded: the margin (at least 2) and the 24 cells over which the output's cells settle
      {"mapped", 10, 10, 40, 30, 0, 0, 0, 0, 0, &valid, 5, {-29, -29, 69, 59}},
      {"mapped, margin below 2", 10, 10, 40, 30, 0, 0, 0, 0, 0, &valid, 1, {-26, -26, 66, 56}},
      {"mapped, empty output", 10, 10, 0, 30, 0, 0, 0, 0, 0, &valid, 5, {0, 0, 0, 0}},
      {"unplaced", 10, 10, 40, 30, 0, 0, 0, 0, 0, &invalid, 5, {0, 0, 40, 30}},
      {"unplaced, no mapping", 10, 10, 40, 30, 0, 0, 0, 0, 0, nullptr, 5, {0, 0, 40, 30}},
      {"unplaced, empty output", 10, 10, 40, -3, 0, 0, 0, 0, 0, nullptr, 5, {0, 0, 0, 0}},
      {"aligned inside", 10, 10, 40, 30, 5, 5, 1, 35, 25, nullptr, 5, {0, 0, 40, 30}},
      {"aligned, the whole output", 40, 30, 40, 30, 5, 5, 1, 5, 5, nullptr, 5, {0, 0, 40, 30}},
      {"aligned, left of the output", 10, 10, 40, 30, 5, 5, 1, 4, 5, nullptr, 5, {-29, -29, 69, 59}},
      {"aligned, above the output", 10, 10, 40, 30, 5, 5, 1, 5, 4, nullptr, 5, {-29, -29, 69, 59}},
      {"aligned, past the right", 10, 10, 40, 30, 5, 5, 1, 36, 5, nullptr, 5, {-29, -29, 69, 59}},
      {"aligned, past the bottom", 10, 10, 40, 30, 5, 5, 1, 5, 26, nullptr, 5, {-29, -29, 69, 59}},
      {"aligned, empty output", 10, 10, 0, 0, 5, 5, 1, 5, 5, nullptr, 5, {0, 0, 0, 0}},
      {"aligned, margin clamped to the int range", 10, 10, INT_MAX, 30, 0, 0, 1, -1, 0, nullptr, INT_MAX,
       {-INT_MAX, -INT_MAX, INT_MAX, INT_MAX}},
  };
  for (const Case& c : cases) {
    const kpb::Rect r = kxSdfCoverageWindow(c.mw, c.mh, c.fw, c.fh, c.oox, c.ooy, c.aligned, c.mox, c.moy, c.map,
                                            c.margin);
    EXPECT_EQ(r.x0, c.expected.x0) << c.name;
    EXPECT_EQ(r.y0, c.expected.y0) << c.name;
    EXPECT_EQ(r.x1, c.expected.x1) << c.name;
    EXPECT_EQ(r.y1, c.expected.y1) << c.name;
  }
}

TEST(MatteSDFQueries, DistanceBeyondTheGridGrowsByTheDistanceToIt)
{
  // 3 x 3 cells at (5, 5) of a 21 x 21 output, every distance 3.
  const KXMatteSDF f = sHandField(3, 3, 5, 5, 21, 21, 3.0f);
  // 10 pixels left of the border cell (5, 6)
  EXPECT_FLOAT_EQ(f.sampleDistancePx(kxTestU(-5, 21), kxTestV(6, 21)), 13.0f);
  // beyond a corner: Euclidean to the corner cell (7, 7)
  EXPECT_FLOAT_EQ(f.sampleDistancePx(kxTestU(10, 21), kxTestV(11, 21)), 3.0f + 5.0f);
  EXPECT_FLOAT_EQ(f.sampleDistancePx(kxTestU(6, 21), kxTestV(6, 21)), 3.0f) << "on the grid";
  // An inside border reads as 0 at the border: beyond it the point is outside.
  const KXMatteSDF inside = sHandField(3, 3, 5, 5, 21, 21, -2.0f);
  EXPECT_FLOAT_EQ(inside.sampleDistancePx(kxTestU(1, 21), kxTestV(6, 21)), 4.0f);
  // A border of 1e5 or more is the transform's "no edge anywhere" and stays as it is.
  const KXMatteSDF far = sHandField(3, 3, 5, 5, 21, 21, 1e5f);
  EXPECT_EQ(far.sampleDistancePx(kxTestU(-5, 21), kxTestV(6, 21)), 1e5f);
  const KXMatteSDF empty = sHandField(2, 2, 0, 0, 21, 21, 1e6f);
  EXPECT_EQ(empty.sampleDistancePx(kxTestU(20, 21), kxTestV(20, 21)), 1e6f);
  // Coordinates that are not numbers read the first cell.
  EXPECT_FLOAT_EQ(f.sampleDistancePx(NAN, NAN), 3.0f);
}

TEST(MatteSDFQueries, GridSamplesAreBilinearAndClamped)
{
  KXMatteSDF f = sHandField(3, 2, 0, 0, 3, 2, 0.0f);
  f.distancePx = {0, 1, 2, 10, 11, 12};
  double outside = -1;
  EXPECT_FLOAT_EQ(f.sampleGrid(f.distancePx, 0.25, 0.5, 7.0f, &outside), 0.5f * (0.5f + 10.5f));
  EXPECT_EQ(outside, 0.0);
  EXPECT_FLOAT_EQ(f.sampleGrid(f.distancePx, 1.0, 0.0, 7.0f, &outside), 12.0f);
  EXPECT_FLOAT_EQ(f.sampleGrid(f.distancePx, 1.5, 0.0, 7.0f, &outside), 12.0f);
  EXPECT_DOUBLE_EQ(outside, 1.0) << "half the output beyond the right: one cell";
  // a grid of another size gives the fallback and no outside distance
  EXPECT_EQ(f.sampleGrid(std::vector<float>(5, 1.0f), 0.5, 0.5, 7.0f, &outside), 7.0f);
  EXPECT_EQ(outside, 0.0);
  // vector lengths are interpolated, not the vectors: (1, 0) and (-1, 0) give 1 halfway
  KXMatteSDF g = sHandField(2, 2, 0, 0, 2, 2, 0.0f);
  g.normalX = {1, -1, 1, -1};
  g.normalY = {0, 0, 0, 0};
  EXPECT_FLOAT_EQ(g.sampleVectorLength(g.normalX, g.normalY, 0.5, 0.5, 9.0f, nullptr), 1.0f);
  EXPECT_FLOAT_EQ(g.sampleGrid(g.normalX, 0.5, 0.5, 9.0f, nullptr), 0.0f);
  EXPECT_EQ(g.sampleVectorLength(g.normalX, std::vector<float>(3), 0.5, 0.5, 9.0f, nullptr), 9.0f);
}

TEST(MatteSDFQueries, ProbeConfidences)
{
  // A flat field: no gradient, so the confidences come from the distance ramp and the stored
  // normals' lengths, and the normal from the stored one.
  struct Case {
    const char* name;
    float d, nx, ny;
    double px;  // output x of the sample (row 5); the grid covers 2..8
  };
  const Case cases[] = {
      {"six pixels out, no stored normal", 6.0f, 0.0f, 0.0f, 5.0},
      {"nine out, a stored normal of 0.4", 9.0f, 0.0f, 0.4f, 5.0},
      {"inside, long normal", -3.0f, -0.6f, 0.8f, 5.0},
      {"one pixel beyond the grid", 9.0f, 0.0f, 0.4f, 9.0},
      {"three beyond the grid", 9.0f, 0.0f, 0.4f, 11.0},
  };
  for (const Case& c : cases) {
    const KXMatteSDF f = sHandField(7, 7, 2, 2, 41, 41, c.d, c.nx, c.ny);
    float d = 0, nx = 0, ny = 0, e = 0, fr = 0;
    f.sampleProbe(kxTestU(c.px, 41), kxTestV(5, 41), &d, &nx, &ny, &e, &fr);
    const double o = std::max(c.px - 8.0, 0.0);
    const double expectedD = o > 0.0 ? std::max(c.d, 0.0f) + o : c.d;
    // beyond the grid the extension is a gradient itself
    const double g = o > 0.0 ? 1.0 * 2.0 * 40.0 / 41.0 : 0.0;
    const double L = std::hypot(c.nx, c.ny);
    const double conf = sClamp01(0.5 * g);
    const double ramp = sClamp01((12.0 - std::fabs(expectedD)) / 12.0);
    const double fade = sClamp01(1.0 - 0.5 * o);
    EXPECT_NEAR(d, expectedD, 1e-4) << c.name;
    EXPECT_NEAR(e, std::max(ramp, std::max(L, conf)) * fade, 1e-4) << c.name;
    EXPECT_NEAR(fr, std::max(ramp, std::max(L, conf)) * fade, 1e-4) << c.name;
    if (o > 0.0) {
      EXPECT_NEAR(nx, 1.0f, 1e-5) << c.name << ": the extension's gradient";
      EXPECT_NEAR(ny, 0.0f, 1e-5) << c.name;
    } else if (L > 1e-5) {
      EXPECT_NEAR(nx, c.nx / L, 1e-6) << c.name;
      EXPECT_NEAR(ny, c.ny / L, 1e-6) << c.name;
    } else {
      EXPECT_EQ(nx, 1.0f) << c.name;
      EXPECT_EQ(ny, 0.0f) << c.name;
    }
  }
}

TEST(MatteSDFQueries, ProbeLooksFourPixelsApartOnAFlatSpot)
{
  // Along x: 5 over cells 3..7, falling by 2 per cell to the left, rising to the right. One pixel
  // either side of cell 5 reads the same value; four pixels either side does not.
  KXMatteSDF f = sHandField(11, 3, 0, 0, 11, 3, 0.0f, 0.0f, 0.0f);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 11; ++x) f.distancePx[y * 11 + x] = x < 3 ? 5.0f - 2.0f * (3 - x) : x > 7 ? 5.0f + 2.0f * (x - 7) : 5.0f;
  }
  float d = 0, nx = 0, ny = 0, e = 0, fr = 0;
  f.sampleProbe(kxTestU(5, 11), kxTestV(1, 3), &d, &nx, &ny, &e, &fr);
  const double step = 4.0 * 10.0 / 11.0;  // four steps of 1/11 in u, in pixels
  auto profile = [](double x) { return x < 3 ? 5.0 - 2.0 * (3 - x) : x > 7 ? 5.0 + 2.0 * (x - 7) : 5.0; };
  const double wide = (profile(5 + step) - profile(5 - step)) * 0.25;
  EXPECT_FLOAT_EQ(d, 5.0f);
  EXPECT_NEAR(nx, 1.0f, 1e-6);
  EXPECT_NEAR(ny, 0.0f, 1e-6);
  EXPECT_NEAR(e, std::max((12.0 - 5.0) / 12.0, sClamp01(0.5 * wide)), 1e-5);
}

TEST(MatteSDFQueries, QueriesOfAFieldThatIsNotReady)
{
  KXMatteSDF f = sHandField(3, 3, 0, 0, 10, 10, 2.0f);
  f.distancePx.pop_back();  // one value short
  EXPECT_FALSE(f.ready());
  EXPECT_EQ(f.sampleDistancePx(0.5, 0.5), 1e6f);
  float d = 0, nx = 0, ny = 5, e = 5, fr = 5;
  f.sampleProbe(0.5, 0.5, &d, &nx, &ny, &e, &fr);
  EXPECT_EQ(d, 1e6f);
  EXPECT_EQ(nx, 1.0f);
  EXPECT_EQ(ny, 0.0f);
  EXPECT_EQ(e, 0.0f);
  EXPECT_EQ(fr, 0.0f);
  EXPECT_EQ(KXMatteSDFSampleCoverage(&f, 0.5, 0.5), 0.0f);
  EXPECT_EQ(KXMatteSDFWidth(&f), 0);
  EXPECT_EQ(KXMatteSDFOriginX(&f), 0);
  // A grid size below 2, or an empty output, makes a field not ready; an output one pixel wide or
  // high (a strip of the layer) has a field like any other.
  for (int which = 0; which < 4; ++which) {
    KXMatteSDF g = sHandField(2, 2, 0, 0, 2, 2, 0.0f);
    (&g.width)[which] = which < 2 ? 1 : 0;
    g.distancePx.assign(static_cast<size_t>(g.width) * g.height, 0.0f);
    EXPECT_FALSE(g.ready()) << which;
    (&g.width)[which] = 1;
    g.distancePx.assign(static_cast<size_t>(g.width) * g.height, 0.0f);
    EXPECT_EQ(g.ready(), which >= 2) << which;
  }
  // A ready field whose normal grids are missing probes with the fallback normal.
  KXMatteSDF bare = sHandField(4, 4, 0, 0, 4, 4, 3.0f);
  bare.normalX.clear();
  bare.normalY.clear();
  bare.sampleProbe(0.5, 0.5, &d, &nx, &ny, &e, &fr);
  EXPECT_EQ(nx, 1.0f);
  EXPECT_EQ(ny, 0.0f);
  bare.samplePackedDistanceNormal(0.5, 0.5, &d, &nx, &ny);
  EXPECT_EQ(d, 3.0f);
  EXPECT_EQ(nx, 1.0f);
  EXPECT_EQ(ny, 0.0f);
}

TEST(MatteSDFQueries, PackedSampleIsEachGridsOwnSample)
{
  // One lookup serves the three grids: each value is the grid's own sample, bit for bit, at points
  // inside, between cells, beyond every border, not a number and infinite, and with a normal grid
  // missing.
  KXMatteSDF f = sHandField(5, 4, 2, 3, 12, 9, 0.0f);
  for (size_t i = 0; i < f.distancePx.size(); ++i) {
    f.distancePx[i] = static_cast<float>(i % 7) * 1.37f - 3.0f;
    f.normalX[i] = std::cos(0.7f * static_cast<float>(i));
    f.normalY[i] = std::sin(0.7f * static_cast<float>(i));
  }
  f.distancePx[7] = 1e5f;  // beyond the extension's reach
  const double nan = std::nan(""), inf = HUGE_VAL;
  const double points[][2] = {{0.25, 0.5}, {0.3, 0.61}, {0.4166, 0.3333}, {0.0, 0.0}, {1.0, 1.0}, {-0.5, 0.4},
                              {1.7, -0.2}, {0.35, 2.0},  {nan, 0.5},        {0.3, nan}, {inf, 0.5}, {0.3, -inf}};
  auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (bool withNormalY : {true, false}) {
    KXMatteSDF g = f;
    if (!withNormalY) g.normalY.clear();
    for (const auto& p : points) {
      float d = 0, nx = 0, ny = 0;
      g.samplePackedDistanceNormal(p[0], p[1], &d, &nx, &ny);
      EXPECT_TRUE(same(d, g.sampleDistancePx(p[0], p[1]))) << p[0] << "," << p[1];
      EXPECT_TRUE(same(nx, g.sampleGrid(g.normalX, p[0], p[1], 1.0f, nullptr))) << p[0] << "," << p[1];
      EXPECT_TRUE(same(ny, g.sampleGrid(g.normalY, p[0], p[1], 0.0f, nullptr))) << p[0] << "," << p[1];
    }
  }
}

TEST(MatteSDFQueries, PackedCopyForTheKernels)
{
  KXMatteSDF f = sHandField(3, 2, 0, 0, 3, 2, 0.0f);
  f.distancePx = {-2, -1, 0, 1, 2, 3};
  f.normalX = {1, 0.6f, 0, 0, 3, 0};
  f.normalY = {0, 0.8f, 0.5f, 0, 4, -1};
  std::vector<PF_PixelFloat> out(7, PF_PixelFloat{9, 9, 9, 9});
  ASSERT_EQ(KXCopyMatteSDFToPackedF32(&f, out.data(), 6), 0);
  const float alpha[6] = {1, 1, 0.5f, 0, 1, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(out[i].alpha, alpha[i]) << i;
    EXPECT_EQ(out[i].red, f.distancePx[i]) << i;
    EXPECT_EQ(out[i].green, f.normalX[i]) << i;
    EXPECT_EQ(out[i].blue, f.normalY[i]) << i;
  }
  EXPECT_EQ(out[6].red, 9.0f) << "nothing past the field";

  std::vector<PF_PixelFloat> untouched(6, PF_PixelFloat{9, 9, 9, 9});
  auto isUntouched = [&]() {
    for (const PF_PixelFloat& p : untouched) {
      if (p.alpha != 9 || p.red != 9 || p.green != 9 || p.blue != 9) return false;
    }
    return true;
  };
  EXPECT_EQ(KXCopyMatteSDFToPackedF32(nullptr, untouched.data(), 6), 516);
  EXPECT_EQ(KXCopyMatteSDFToPackedF32(&f, nullptr, 6), 516);
  EXPECT_EQ(KXCopyMatteSDFToPackedF32(&f, untouched.data(), 5), 512) << "capacity below the cells";
  KXMatteSDF shortNormals = f;
  shortNormals.normalY.pop_back();
  EXPECT_EQ(KXCopyMatteSDFToPackedF32(&shortNormals, untouched.data(), 6), 512);
  KXMatteSDF notReady = f;
  notReady.fullWidth = 0;
  EXPECT_EQ(KXCopyMatteSDFToPackedF32(&notReady, untouched.data(), 6), 516);
  EXPECT_TRUE(isUntouched());
}

TEST(MatteSDFQueries, ExternalPixelMappingFromTheFrame)
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(200, 100);
  KXTestWorld matte(120, 80, kKXGlassDepth8u);
  frame.externalSourceX = 10;
  frame.externalSourceY = 20;
  frame.externalSourceWidth = 120;
  frame.externalSourceHeight = 80;
  frame.externalEffectX = 5.0;
  frame.externalEffectY = 10.0;
  frame.externalEffectWidth = 240.0;
  frame.externalEffectHeight = 160.0;
  frame.surfaceRenderToFullX = 2.0;
  frame.surfaceRenderToFullY = 2.0;
  frame.matteOriginX = 3;
  frame.matteOriginY = 4;
  auto same = [](const kpb::ExternalMattePixelMapping& a, const kpb::ExternalMattePixelMapping& b) {
    return a.valid == b.valid && a.scaleX == b.scaleX && a.scaleY == b.scaleY && a.offsetX == b.offsetX &&
           a.offsetY == b.offsetY && a.width == b.width && a.height == b.height;
  };
  const kpb::ExternalMattePixelMapping none{};
  frame.externalMappingValid = 0;
  EXPECT_TRUE(same(kxExternalMattePixelMapping(frame, matte.world()), none));
  frame.externalMappingValid = 1;
  EXPECT_TRUE(same(kxExternalMattePixelMapping(frame, nullptr), none));
  const kpb::ExternalMattePixelMapping m = kxExternalMattePixelMapping(frame, matte.world());
  EXPECT_TRUE(m.valid);
  EXPECT_TRUE(same(m, kpb::makeExternalMattePixelMapping(kpb::Rect{10, 20, 130, 100},
                                                         kpb::FloatRect{5.0, 10.0, 245.0, 170.0}, 2.0, 2.0, 3, 4,
                                                         120, 80)));
  // the source rectangle's ends saturate at the 32-bit range
  frame.externalSourceX = INT_MAX - 10;
  const kpb::ExternalMattePixelMapping wide = kxExternalMattePixelMapping(frame, matte.world());
  EXPECT_TRUE(same(wide, kpb::makeExternalMattePixelMapping(kpb::Rect{INT_MAX - 10, 20, INT_MAX, 100},
                                                            kpb::FloatRect{5.0, 10.0, 245.0, 170.0}, 2.0, 2.0, 3, 4,
                                                            120, 80)));
}

}  // namespace
