// Edge probe and silhouette coverage: analytic shapes, coverage worlds searched by bisection, the
// matte addressing rules and the render-to-full conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPrismVeil_EdgeProbe.h"
#include "KXPrismVeil_MatteSDF.h"
#include "kx_test_frames.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EdgeProbe, DirectionTableHoldsTwelveUnitDirections)
{
  for (int k = 0; k < 12; ++k) {
    const double a = 2.0 * M_PI * k / 12.0;
    EXPECT_NEAR(kxProbeDirectionTable[k][0], std::cos(a), 1e-15) << k;
    EXPECT_NEAR(kxProbeDirectionTable[k][1], std::sin(a), 1e-15) << k;
  }
}

TEST(EdgeProbe, RenderToFullConversion)
{
  struct Case {
    double d, nx, ny, rx, ry, expected;
  };
  const Case cases[] = {
      {3.0, 1.0, 0.0, 2.0, 5.0, 6.0},     // along x: one field pixel is rx full pixels
      {3.0, 0.0, 1.0, 2.0, 4.0, 12.0},    // along y: ry
      {3.0, 0.0, 0.0, 2.0, 5.0, 6.0},     // no normal: rx
      {3.0, 2.0, 0.0, 2.0, 2.0, 6.0},     // the normal is used as sampled, its length cancels
      {3.0, 1.0, 1.0, 1.0, 1.0, 3.0},
      {3.0, 1.0, 0.0, 0.0, 1.0, 0.0},     // a factor of 0 makes every distance 0
      {3.0, 1.0, 0.0, -1.0, 1.0, 0.0},
      {3.0, 1.0, 0.0, kInf, 1.0, 0.0},
      {3.0, 1.0, 0.0, 1.0, kNaN, 0.0},
      {kNaN, 1.0, 0.0, 1.0, 1.0, 0.0},
      {3.0, kInf, 0.0, 1.0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(kxRenderDistanceToFullPx(c.d, c.nx, c.ny, c.rx, c.ry), c.expected)
        << c.d << " " << c.nx << " " << c.ny << " " << c.rx << " " << c.ry;
  }
  // diagonal normal with unequal factors: sqrt(L / M) = sqrt(2 / (1/4 + 1/16))
  EXPECT_NEAR(kxRenderDistanceToFullPx(1.0, 1.0, 1.0, 2.0, 4.0), std::sqrt(2.0 / (0.25 + 0.0625)), 1e-12);
}

TEST(EdgeProbe, HighlightConfidence)
{
  EXPECT_DOUBLE_EQ(kxHighlightConfidence(0.05, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(kxHighlightConfidence(0.0, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(kxHighlightConfidence(0.5, 0.7), 0.7);   // t saturates at 0.30
  EXPECT_DOUBLE_EQ(kxHighlightConfidence(2.0, 3.0), 1.0);   // both clamped first
  // e = 0.175 (in single precision 0.05 is a hair above 0.05): t ~ 0.5, eased 0.5
  EXPECT_NEAR(kxHighlightConfidence(0.175, 0.8), 0.4, 1e-6);
}

// A 200 x 100 output with one square of 60 px (corner radius 0) at pixel (100, 50).
KXGlassRenderFrame sSquareFrame()
{
  KXGlassRenderFrame f = kxTestDefaultFrame(200, 100);
  kxTestSetRoundedRect(&f, 0, 100.0, 50.0, 60.0, 60.0, 0.0);
  return f;
}

TEST(EdgeProbe, AnalyticCentreOfSquareHasNoGradient)
{
  const KXGlassRenderFrame f = sSquareFrame();
  const double u = 100.0 / 200.0;
  const double v = 1.0 - 50.0 / 100.0;
  const KXGlassProbe p = kxDistanceProbe(u, v, f, kKXGlassDepth8u);
  EXPECT_NEAR(p.distance, -30.0 / 200.0, 1e-12);
  EXPECT_EQ(p.normalX, 1.0);
  EXPECT_EQ(p.normalY, 0.0);
  EXPECT_EQ(p.edgeConfidence, 1.0);
  EXPECT_EQ(p.highlightConfidence, 1.0);
}

TEST(EdgeProbe, AnalyticNormalsPointOutwardsWithVUp)
{
  const KXGlassRenderFrame f = sSquareFrame();
  struct Case {
    double px, py;  // layer pixels, y down
    double nx, ny;
  };
  const Case cases[] = {
      {125.0, 50.0, 1.0, 0.0},   // right edge, inside
      {140.0, 50.0, 1.0, 0.0},   // right, outside
      {75.0, 50.0, -1.0, 0.0},   // left
      {100.0, 25.0, 0.0, 1.0},   // top row of the picture: v up, so the normal points to +v
      {100.0, 75.0, 0.0, -1.0},  // bottom
  };
  for (const Case& c : cases) {
    const KXGlassProbe p = kxDistanceProbe(c.px / 200.0, 1.0 - c.py / 100.0, f, kKXGlassDepth8u);
    EXPECT_NEAR(p.normalX, c.nx, 1e-9) << c.px << "," << c.py;
    EXPECT_NEAR(p.normalY, c.ny, 1e-9) << c.px << "," << c.py;
  }
  // 10 px outside the right edge: distance in layer widths
  EXPECT_NEAR(kxDistanceProbe(140.0 / 200.0, 0.5, f, kKXGlassDepth8u).distance, 10.0 / 200.0, 1e-12);
}

TEST(EdgeProbe, AnalyticCoverageConvertsByOutputWidth)
{
  const KXGlassRenderFrame f = sSquareFrame();
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.5, 0.5, f, kKXGlassDepth8u), 1.0);
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.9, 0.5, f, kKXGlassDepth8u), 0.0);
  EXPECT_NEAR(kxSampleSilhouetteCoverage(130.0 / 200.0, 0.5, f, kKXGlassDepth8u), 0.5, 1e-9);   // on the edge
  EXPECT_NEAR(kxSampleSilhouetteCoverage(130.25 / 200.0, 0.5, f, kKXGlassDepth8u), 0.25, 1e-9);
}

TEST(EdgeProbe, NoSlotMeansEverythingOutside)
{
  KXGlassRenderFrame f = sSquareFrame();
  f.shapeCount = 0;
  EXPECT_EQ(kxDistanceProbe(0.5, 0.5, f, kKXGlassDepth8u).distance, 1.0);
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.5, 0.5, f, kKXGlassDepth8u), 0.0);
}

// A frame in Matte Layer mode whose coverage comes from `matte`, fitted to the layer.
KXGlassRenderFrame sMatteFrame(KXTestWorld& matte, int width, int height)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(width, height);
  f.shapeSource = 2;
  f.matteWorld = matte.world();
  f.matteWidth = matte.width();
  f.matteHeight = matte.height();
  return f;
}

TEST(EdgeProbe, BisectionWithoutEdgeReachesHalfUv)
{
  for (const double alpha : {0.0, 1.0}) {
    KXTestWorld matte(64, 64, kKXGlassDepth8u);
    matte.fill([&](int, int) { return KXColor{1.0, 1.0, 1.0, alpha}; });
    const KXGlassRenderFrame f = sMatteFrame(matte, 64, 64);
    const KXGlassProbe p = kxDistanceProbe(0.5, 0.5, f, kKXGlassDepth8u);
    const double expected = alpha > 0.5 ? -0.5 : 0.5;
    EXPECT_NEAR(p.distance, expected, 0.5 / 1024.0) << alpha;
    EXPECT_EQ(p.normalX, 1.0);  // uniform coverage has no gradient
    EXPECT_EQ(p.normalY, 0.0);
  }
}

TEST(EdgeProbe, BisectionFindsAStraightEdge)
{
  // left half covered: the edge lies at u = 0.5 (between columns 49 and 50 of 101: at column 50)
  KXTestWorld matte(101, 101, kKXGlassDepth32f);
  matte.fill([](int x, int) { return KXColor{1.0, 1.0, 1.0, x <= 50 ? 1.0 : 0.0}; });
  const KXGlassRenderFrame f = sMatteFrame(matte, 101, 101);
  // coverage crosses 0.5 at column 50.5, u = 0.505
  const KXGlassProbe inside = kxDistanceProbe(0.4, 0.5, f, kKXGlassDepth32f);
  EXPECT_NEAR(inside.distance, -0.105, 1e-3);
  EXPECT_NEAR(inside.normalX, 1.0, 1e-9);
  EXPECT_NEAR(inside.normalY, 0.0, 1e-9);
  // on the edge the coverage falls towards +u: the normal comes from the coverage difference
  const KXGlassProbe edge = kxDistanceProbe(0.505, 0.5, f, kKXGlassDepth32f);
  EXPECT_NEAR(edge.normalX, 1.0, 1e-9);
  EXPECT_NEAR(edge.normalY, 0.0, 1e-9);
  const KXGlassProbe outside = kxDistanceProbe(0.6, 0.5, f, kKXGlassDepth32f);
  EXPECT_NEAR(outside.distance, 0.095, 1e-3);
}

TEST(EdgeProbe, SelfLayerWithoutWorldOrFieldCoversNothing)
{
  KXTestWorld input(32, 32, kKXGlassDepth8u);
  input.fill([](int, int) { return KXColor{1.0, 1.0, 1.0, 1.0}; });
  KXGlassRenderFrame f = kxTestDefaultFrame(32, 32);
  f.shapeSource = 3;
  kxTestAttachBackdrop(&f, input);
  for (const double u : {0.0, 0.3, 0.5, 1.0}) {
    EXPECT_EQ(kxSampleSilhouetteCoverage(u, 0.5, f, kKXGlassDepth8u), 0.0);
  }
  // with nothing covered anywhere, the probe is 0.5 UV outside
  EXPECT_NEAR(kxDistanceProbe(0.5, 0.5, f, kKXGlassDepth8u).distance, 0.5, 1e-3);
}

TEST(EdgeProbe, InputAlphaFallbackStaysInsideASmallerInput)
{
  // Matte Layer mode without matte world or field reads the input's alpha on the output's grid.
  // An input smaller than the output is read at its own edge pixels, never past its end.
  KXTestWorld input(8, 6, kKXGlassDepth8u, 0, 0, 0);
  input.fill([](int x, int y) { return KXColor{0.0, 0.0, 0.0, (x * 10 + y) / 255.0}; });
  KXGlassRenderFrame f = kxTestDefaultFrame(64, 48);
  f.shapeSource = 2;
  kxTestAttachBackdrop(&f, input);
  struct Case {
    double u, v;
    int px, py;  // the input pixel read
  };
  const Case cases[] = {
      {0.0, 1.0, 0, 0},     // top left: the output grid and the input agree
      {1.0, 0.0, 7, 5},     // bottom right of the output: the input's last pixel
      {1.0, 1.0, 7, 0},
      {0.0, 0.0, 0, 5},
      {0.5, 0.0, 7, 5},     // column 31.5 of the output lies beyond the input: its last column
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(kxSampleSilhouetteCoverage(c.u, c.v, f, kKXGlassDepth8u), (c.px * 10 + c.py) / 255.0)
        << c.u << "," << c.v;
  }
  // an input at least as large as the output is addressed with the output's grid as before
  KXTestWorld big(100, 80, kKXGlassDepth8u);
  big.fill([](int x, int y) { return KXColor{0.0, 0.0, 0.0, ((x + 2 * y) % 256) / 255.0}; });
  kxTestAttachBackdrop(&f, big);
  EXPECT_DOUBLE_EQ(kxSampleSilhouetteCoverage(1.0, 0.0, f, kKXGlassDepth8u), ((63 + 2 * 47) % 256) / 255.0);
}

TEST(EdgeProbe, OutputAlignedMatte)
{
  KXTestWorld matte(20, 10, kKXGlassDepth8u);
  matte.fill([](int x, int) { return KXColor{0.0, 0.0, 0.0, x / 255.0}; });
  KXGlassRenderFrame f = sMatteFrame(matte, 101, 51);
  f.matteOutputAligned = 1;
  f.matteOriginX = 40;
  f.matteOriginY = 20;
  // output pixel (45, 25) is matte pixel (5, 5)
  EXPECT_NEAR(kxSampleSilhouetteCoverage(45.0 / 100.0, 1.0 - 25.0 / 50.0, f, kKXGlassDepth8u), 5 / 255.0, 1e-12);
  // the matte's origin lies right of the point: nothing covered
  EXPECT_EQ(kxSampleSilhouetteCoverage(30.0 / 100.0, 1.0 - 25.0 / 50.0, f, kKXGlassDepth8u), 0.0);
  // beyond its right column
  EXPECT_EQ(kxSampleSilhouetteCoverage(60.0 / 100.0, 1.0 - 25.0 / 50.0, f, kKXGlassDepth8u), 0.0);
}

TEST(EdgeProbe, CentredMatteAtItsOwnSize)
{
  // fit off, matte half the output's width: u = 0.25 reads the matte's left edge, u = 0.2 nothing
  KXTestWorld matte(50, 100, kKXGlassDepth8u);
  matte.fill([](int x, int) { return KXColor{0.0, 0.0, 0.0, x == 0 ? 1.0 : 0.5}; });
  KXGlassRenderFrame f = sMatteFrame(matte, 100, 100);
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.25, 0.5, f, kKXGlassDepth8u), 1.0);
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.2, 0.5, f, kKXGlassDepth8u), 0.0);
  // fitted to the layer, the same matte spans the output
  f.fitMatteToLayer = 1;
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.0, 0.5, f, kKXGlassDepth8u), 1.0);
  EXPECT_NEAR(kxSampleSilhouetteCoverage(0.2, 0.5, f, kKXGlassDepth8u), 128 / 255.0, 1e-12);
}

TEST(EdgeProbe, MappedMatteLayer)
{
  KXTestWorld matte(40, 40, kKXGlassDepth8u);
  matte.fill([](int, int) { return KXColor{0.0, 0.0, 0.0, 1.0}; });
  KXGlassRenderFrame f = sMatteFrame(matte, 101, 101);
  f.externalMappingValid = 1;
  // a 40 x 40 matte source placed one to one at (30, 30) of the layer
  f.externalSourceX = 0;
  f.externalSourceY = 0;
  f.externalSourceWidth = 40;
  f.externalSourceHeight = 40;
  f.externalEffectX = 30.0;
  f.externalEffectY = 30.0;
  f.externalEffectWidth = 40.0;
  f.externalEffectHeight = 40.0;
  const kx_prerender_bounds::ExternalMattePixelMapping m = kxExternalMattePixelMappingForCoverage(f);
  ASSERT_TRUE(m.valid);
  EXPECT_DOUBLE_EQ(m.scaleX, 1.0);
  EXPECT_DOUBLE_EQ(m.offsetX, -30.0);
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.5, 0.5, f, kKXGlassDepth8u), 1.0);      // pixel (50, 50)
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.1, 0.5, f, kKXGlassDepth8u), 0.0);      // maps left of the buffer
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.5, 0.05, f, kKXGlassDepth8u), 0.0);     // below it
  // a stored mapping that cannot be made valid covers nothing (no fall-through to the fit rules)
  f.externalSourceWidth = 0;
  EXPECT_EQ(kxSampleSilhouetteCoverage(0.5, 0.5, f, kKXGlassDepth8u), 0.0);
  // without a matte world the mapping is invalid
  f.externalSourceWidth = 40;
  f.matteWorld = nullptr;
  EXPECT_FALSE(kxExternalMattePixelMappingForCoverage(f).valid);
}

TEST(EdgeProbe, NoDistanceFieldReadyMeansNoRasterDistance)
{
  KXGlassRenderFrame f = sSquareFrame();
  double d = 123.0;
  EXPECT_FALSE(kxSampleRasterSdfDistanceFullPx(0.5, 0.5, f, &d));
  EXPECT_EQ(d, 123.0);
  KXMatteSDF notReady;
  f.matteSdf = &notReady;
  f.shapeSource = 3;
  EXPECT_FALSE(kxSampleRasterSdfDistanceFullPx(0.5, 0.5, f, &d));
}

}  // namespace
