// Pieces the render orchestration relies on: the quantities it derives once per render, the
// refinement policy and segment list of the Self Layer outlines, and what the stages that later
// work fills answer in this form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPrismVeil_EdgeProbe.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_Metal.h"
#include "KXPrismVeil_MetalRender.h"
#include "KXPrismVeil_Orchestration.h"
#include "KXPrismVeil_ProjectedMatte.h"
#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfSdfPolicy.h"
#include "kx_test_frames.h"
#include "kx_test_gpu_sdf_scratch.h"
#include "kx_test_outlines.h"
#include "kx_metal.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A box outline of w x h pixels at (x, y).
KXSelfPathShape sBox(double x, double y, double w, double h) { return kxTestRectOutline(x, y, x + w, y + h); }

}  // namespace

TEST(OrchestrationDerived, QuantitiesOfTheDefaultFrame) {
  KXGlassRenderFrame f = kxTestDefaultFrame(1920, 1080);
  const KXRenderDerived d = kxRenderDerivedQuantities(f);
  EXPECT_DOUBLE_EQ(d.renderScale, 1.0);
  EXPECT_DOUBLE_EQ(d.frostPx, 20.0);
  EXPECT_DOUBLE_EQ(d.sdfScale, 1.0);
  // The drop shadow reaches furthest: 25 x 16 + hypot(0, -10) + 1.
  EXPECT_DOUBLE_EQ(d.reachFullPx, 411.0);
  // The margin is the reach at the distance field's scale plus 6: 411 x 1 + 6.
  EXPECT_EQ(d.sdfMargin, 417);
  EXPECT_EQ(d.normalBlurPasses, 4);
}

// Each row starts from the default frame and overrides the fields that feed the derived
// quantities. Shadow is 0 in every row, as its reach of 411 would otherwise hide the smaller ones.
TEST(OrchestrationDerived, Table) {
  struct Case {
    const char* what;
    int width, height, layerWidth, layerHeight;
    double renderToFullX, renderToFullY;
    double thickness, frost, shadow, fresnelFactor, fresnelRange, glare, glareRange;
    // renderScale and sdfScale are separate: the first follows output size over layer size, the
    // second the inverse of the render-to-full factors. The upscaled row shows it, with 400 over
    // 200 giving 2 while factors of 1 keep sdfScale at 1. Frost follows renderScale, so 10 becomes
    // 20 there.
    double renderScale, frostPx, sdfScale, reach;
    // Half resolution: a reach of 20 at scale 0.5 is 10, plus 6 gives 16. The pass counts fit one
    // pass per 10 pixels of thickness, rounded up and held between 4 and 16, so 41 needs 5 and 20
    // still gets 4.
    int margin, passes;
  };
  // The reach is the largest contribution, not a sum: with thickness 20, Fresnel 80 and highlight
  // 60 it is 80. An intensity of 0.001 still counts as unlit, and a negative or NaN thickness
  // falls back to the minimum of 12.
  const Case cases[] = {
      {"half resolution", 960, 540, 1920, 1080, 2.0, 2.0, 20, 20, 0, 0, 50, 0, 30, 0.5, 10.0, 0.5, 20.0, 16, 4},
      {"upscaled output", 400, 100, 200, 100, 1.0, 1.0, 20, 10, 0, 0, 0, 0, 0, 2.0, 20.0, 1.0, 20.0, 26, 4},
      {"Fresnel reaches furthest", 100, 100, 100, 100, 1.0, 1.0, 20, 0, 0, 1, 80, 1, 60, 1.0, 0.0, 1.0, 80.0, 86, 4},
      {"ranges count only when lit", 100, 100, 100, 100, 1.0, 1.0, 20, 0, 0, 0, 80, 0.001, 60, 1.0, 0.0, 1.0, 20.0,
       26, 4},
      {"at least 12 pixels", 100, 100, 100, 100, 1.0, 1.0, -5, -3, 0, 0, 0, 0, 0, 1.0, 0.0, 1.0, 12.0, 18, 4},
      {"thickness 60 gives 6 passes", 100, 100, 100, 100, 1.0, 1.0, 60, 0, 0, 0, 0, 0, 0, 1.0, 0.0, 1.0, 60.0, 66, 6},
      {"thickness 41 gives 5 passes", 100, 100, 100, 100, 1.0, 1.0, 41, 0, 0, 0, 0, 0, 0, 1.0, 0.0, 1.0, 41.0, 47, 5},
      {"passes capped at 16", 100, 100, 100, 100, 1.0, 1.0, 900, 0, 0, 0, 0, 0, 0, 1.0, 0.0, 1.0, 900.0, 906, 16},
      {"unknown factors read as 1", 100, 100, 100, 100, 0.0, -1.0, 20, 0, 0, 0, 0, 0, 0, 1.0, 0.0, 1.0, 20.0, 26, 4},
      {"no sizes", 0, 0, 0, 0, 1.0, 1.0, 20, 5, 0, 0, 0, 0, 0, 1.0, 5.0, 1.0, 20.0, 26, 4},
      {"thickness not a number", 100, 100, 100, 100, 1.0, 1.0, kNaN, 0, 0, 0, 0, 0, 0, 1.0, 0.0, 1.0, 12.0, 18, 4},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame f = kxTestDefaultFrame(c.width, c.height);
    f.layerWidth = c.layerWidth;
    f.layerHeight = c.layerHeight;
    f.surfaceRenderToFullX = c.renderToFullX;
    f.surfaceRenderToFullY = c.renderToFullY;
    f.refractionThicknessPx = c.thickness;
    f.frostRadiusPx = c.frost;
    f.shadowFactor = c.shadow;
    f.fresnelFactor = c.fresnelFactor;
    f.fresnelRangePx = c.fresnelRange;
    f.glareIntensity = c.glare;
    f.glareRangePx = c.glareRange;
    const KXRenderDerived d = kxRenderDerivedQuantities(f);
    EXPECT_DOUBLE_EQ(d.renderScale, c.renderScale) << c.what;
    EXPECT_DOUBLE_EQ(d.frostPx, c.frostPx) << c.what;
    EXPECT_DOUBLE_EQ(d.sdfScale, c.sdfScale) << c.what;
    EXPECT_DOUBLE_EQ(d.reachFullPx, c.reach) << c.what;
    EXPECT_EQ(d.sdfMargin, c.margin) << c.what;
    EXPECT_EQ(d.normalBlurPasses, c.passes) << c.what;
  }
}

TEST(OrchestrationDerived, MarginStaysAnIntegerForExtremeFactors) {
  KXGlassRenderFrame f = kxTestDefaultFrame(100, 100);
  f.surfaceRenderToFullX = 1e-300;  // 1 / factor is not finite
  const KXRenderDerived d = kxRenderDerivedQuantities(f);
  // Converting a double outside the range of int is undefined in C++, so the margin has to be
  // limited before the conversion. The test asks only for more than the default 417 and leaves the
  // exact limit open.
  EXPECT_GT(d.sdfMargin, 417);
  EXPECT_EQ(d.normalBlurPasses, 16);
}

// The policy returns a band width and a flag for whether polygon refinement runs. With the flag
// set, the band is the furthest lit reach times the scale plus 2, at least 6 and at most 96, or
// 192 for an elongated shape.
TEST(SelfSdfPolicy, Table) {
  KXGlassRenderFrame f = kxTestDefaultFrame(100, 100);  // thickness 20, Fresnel 50 and highlight 30 lit
  const std::vector<KXSelfPathShape> square = {sBox(0, 0, 40, 40)};
  const std::vector<KXSelfPathShape> bar = {sBox(0, 0, 120, 10)};

  struct Case {
    const char* what;
    std::vector<KXSelfPathShape> outlines;
    double scale;
    double thickness;
    float band;
    bool gate;
  };
  // One outline above the limit of 64, so the row fails on the count alone; its 5 x 5 boxes have
  // few points.
  std::vector<KXSelfPathShape> many(65, sBox(0, 0, 5, 5));
  KXSelfPathShape dense;
  // One point above 6144. The angle ends at 6.144, just short of a full turn, so the points run
  // once around a circle of radius 50 without overlapping.
  for (int i = 0; i < 6145; ++i) dense.points.push_back({std::cos(i * 0.001) * 50, std::sin(i * 0.001) * 50});
  const std::vector<KXSelfPathShape> denseSet = {dense};
  // Refused sets still get a band; the three rows fit a tenth of the thickness held between 4 and
  // 6, so 20 gives 4, 45 gives 4.5 and 100 gives 6. For accepted sets the Fresnel range of 50
  // leads: at scale 0.5 it is 25 + 2 = 27, and at scale 4 the 202 is cut to the cap.
  const Case cases[] = {
      {"no outlines", {}, 1.0, 20, 4.0f, false},
      {"more than 64 outlines", many, 1.0, 45, 4.5f, false},
      {"more than 6144 points", denseSet, 1.0, 100, 6.0f, false},
      {"square: Fresnel range plus 2", square, 1.0, 20, 52.0f, true},
      {"square at half scale", square, 0.5, 20, 27.0f, true},
      {"square capped at 96", square, 4.0, 20, 96.0f, true},
      {"elongated bar capped at 192", bar, 4.0, 20, 192.0f, true},
      {"at least 6", square, 0.01, 20, 6.0f, true},
  };
  for (const Case& c : cases) {
    // The frame is shared by all rows and only the thickness changes, so the Fresnel and highlight
    // ranges keep their default values throughout.
    f.refractionThicknessPx = c.thickness;
    const std::pair<float, bool> p = kxSelfSdfPolygonRefinePolicy(f, c.scale, c.outlines);
    EXPECT_FLOAT_EQ(p.first, c.band) << c.what;
    EXPECT_EQ(p.second, c.gate) << c.what;
  }

  // From here the ranges are switched off and on one at a time, to show that an unlit range adds
  // nothing even though its value is still in the frame.
  f.refractionThicknessPx = 20;
  f.fresnelFactor = 0.0;
  f.glareIntensity = 0.0;
  EXPECT_FLOAT_EQ(kxSelfSdfPolygonRefinePolicy(f, 1.0, square).first, 22.0f) << "only the thickness reaches";
  f.glareIntensity = 1.0;
  f.glareRangePx = 70.0;
  EXPECT_FLOAT_EQ(kxSelfSdfPolygonRefinePolicy(f, 1.0, square).first, 72.0f) << "the highlight reaches further";
  // A NaN thickness with both ranges unlit leaves no usable reach, so the band drops to its
  // minimum of 6 instead of becoming NaN.
  f.refractionThicknessPx = kNaN;
  f.glareIntensity = 0.0;
  EXPECT_FLOAT_EQ(kxSelfSdfPolygonRefinePolicy(f, 1.0, square).first, 6.0f);
}

// A record is five floats: start x and y, end x and y, then the outline's sign. The first edge
// runs from the last point back to the first, so (10, 5) to (0, 0) leads the triangle.
TEST(GpuSdfSegments, OneRecordPerPointStartingWithTheClosingEdge) {
  std::vector<float> segments;
  const std::vector<KXSelfPathShape> outlines = {kxTestOutline({{0, 0}, {10, 0}, {10, 5}}, -1),
                                                 kxTestOutline({{3, 3}}),  // a single point gives no edge
                                                 kxTestOutline({{1, 2}, {4, 6}})};
  ASSERT_TRUE(kxAppendGpuSdfSegments(outlines, segments));
  // Three records for the triangle and two for the two-point outline, which is walked there and
  // back: 25 floats. The single point adds none and does not make the call fail.
  const std::vector<float> expected = {10, 5, 0,  0, -1, 0, 0, 10, 0, -1, 10, 0, 10, 5, -1,
                                       4,  6, 1,  2, 1,  1, 2, 4,  6, 1};
  EXPECT_EQ(segments, expected);
  std::vector<float> none;
  // An empty list succeeds here, whereas kxPrepareGpuSdfSegmentInput below reports failure for it.
  EXPECT_TRUE(kxAppendGpuSdfSegments({}, none));
  EXPECT_TRUE(none.empty());
}

// The checks ask for any nonzero result rather than a particular code, so the error values may
// change without breaking them.
TEST(NotReadyStages, GpuStepsWithoutAHandleOrWorldsFail) {
  KXGpuSdfBuildScratch scratch;
  scratch.input.width = 2;
  EXPECT_NE(KXMatteSDFGpuBuild(nullptr, &scratch.input), 0);
  EXPECT_NE(KXMatteSDFGpuBuildFromSegments(nullptr, &scratch.input), 0);
  KXTestWorld world(8, 8, kKXGlassDepth32f);
  EXPECT_NE(KXMatteSDFGpuBuildFromMatteWorld(nullptr, world.world(), kKXGlassDepth32f, &scratch.input, 1, 0, 0, 0, 0, 0),
            0);
  EXPECT_NE(KXMatteSDFGpuBuildFromMatteMetalBuffer(nullptr, world.world()->data, kKXGlassDepth32f, 8, 8, 8,
                                                   &scratch.input, 1, 0, 0, 0, 0, 0),
            0);
  // Destroying a null handle must be harmless, so callers can clean up after a failed creation
  // without a check.
  KXMatteSDFGpuDestroy(nullptr);

  const KXGlassRenderFrame frame = kxTestDefaultFrame(8, 8);
  KXTestWorld output(8, 8, kKXGlassDepth32f);
  // The first call lacks the clear world and the second the output; each supplies the other, so
  // either one missing is enough to fail.
  EXPECT_NE(KXMetalRenderCPUWorld(nullptr, nullptr, nullptr, output.world(), &frame, kKXGlassDepth32f,
                                  kKXGlassDepth32f),
            0);
  EXPECT_NE(KXMetalRenderCPUWorld(world.world(), nullptr, nullptr, nullptr, &frame, kKXGlassDepth32f,
                                  kKXGlassDepth32f),
            0);
}

TEST(NotReadyStages, WithoutAGpuDeviceThereIsNothingToRenderOn) {
  kxMetalReleaseManualData();
  KXMtlStandInFaults noDevice;
  noDevice.noDevice = true;
  // The faults stay in force until kxMtlResetFaults at the end. The checks in between are EXPECT,
  // not ASSERT, because an early return would leave later tests without a device.
  kxMtlSetFaults(noDevice);
  EXPECT_EQ(KXMatteSDFGpuCreate(), nullptr);
  const KXGlassRenderFrame frame = kxTestDefaultFrame(8, 8);
  KXTestWorld world(8, 8, kKXGlassDepth32f);
  KXTestWorld output(8, 8, kKXGlassDepth32f);
  // Both required worlds are supplied, which leaves the missing device as the reason for the
  // failure.
  EXPECT_NE(KXMetalRenderCPUWorld(world.world(), nullptr, nullptr, output.world(), &frame, kKXGlassDepth32f,
                                  kKXGlassDepth32f),
            0);
  kxMtlResetFaults();
}

TEST(NotReadyStages, FailedPreparationsLeaveTheScratchEmpty) {
  // The scratch is filled with stale data first; otherwise an emptied scratch could not be told
  // from one that was never touched.
  KXGpuSdfBuildScratch scratch;
  scratch.coverage.assign(4, 1.0f);
  scratch.segments.assign(5, 1.0f);
  scratch.input.width = 2;
  const KXGlassRenderFrame frame = kxTestDefaultFrame(8, 8);
  const std::vector<KXSelfPathShape> outlines = {sBox(1, 1, 4, 4)};
  // Without a matte world there is no coverage to prepare.
  EXPECT_FALSE(kxPrepareGpuSdfBuildInput(scratch, nullptr, &outlines, frame, kKXGlassDepth32f, 8, 8, 6, 4, 1.0));
  EXPECT_TRUE(kxTestScratchIsEmpty(scratch));
  // Without outlines there are no segments.
  scratch.segments.assign(5, 1.0f);
  EXPECT_FALSE(kxPrepareGpuSdfSegmentInput(scratch, {}, frame, 8, 8, 8, 4, 1.0, true));
  EXPECT_TRUE(kxTestScratchIsEmpty(scratch));
}

TEST(NotReadyStages, SelfLayerMatteCollectsNothingAndKeepsAFiniteMatrix) {
  A_Matrix4 m = {};
  // A diagonal of 2 instead of 1, so the later check shows that the caller's matrix was stored and
  // not replaced by an identity.
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 2.0;
  KXTestWorld layer(8, 8, kKXGlassDepth8u);
  // The 3 and 4 are the output origin read back below. A real layer world is passed, yet no
  // outlines or coverage come of it.
  KXSelfMatteFrame self(nullptr, kKXGlassDepth8u, 8, 8, 3, 4, 1, 1, layer.world(), kKXGlassDepth8u, 1, &m, 1);
  EXPECT_EQ(self.ready, 0);
  EXPECT_EQ(self.coverageReady, 0);
  EXPECT_EQ(self.geometryStored, 0);
  EXPECT_TRUE(self.outlines().empty());
  EXPECT_EQ(self.outputOriginX, 3);
  EXPECT_EQ(self.outputOriginY, 4);
  EXPECT_EQ(self.layerToViewValid, 1);
  EXPECT_EQ(self.layerToViewProjected, 1);
  EXPECT_EQ(self.layerToView.mat[1][1], 2.0);
  EXPECT_FALSE(self.ensureRasterized(kKXGlassDepth8u));

  // One NaN among the sixteen entries, off the diagonal, is enough to clear both flags, although
  // the caller passes 1 for the projection.
  m.mat[2][1] = kNaN;
  const KXSelfMatteFrame notFinite(nullptr, kKXGlassDepth8u, 8, 8, 0, 0, 0, 0, nullptr, kKXGlassDepth8u, 1, &m, 1);
  EXPECT_EQ(notFinite.layerToViewValid, 0);
  EXPECT_EQ(notFinite.layerToViewProjected, 0);
}

TEST(NotReadyStages, ProjectedMattesAreNeverReady) {
  KXGlassRenderFrame frame = kxTestDefaultFrame(16, 16);
  frame.surfaceProjected = 1;
  // The same object goes through both acquisitions, so the second also shows that a matte world
  // being present does not make it ready.
  KXProjectedMatteFrame projected;
  projected.acquireBuiltin(nullptr, kKXGlassDepth8u, frame, 16, 16);
  EXPECT_FALSE(projected.ready);
  KXTestWorld matte(16, 16, kKXGlassDepth8u);
  projected.acquire(nullptr, matte.world(), kKXGlassDepth8u, kKXGlassDepth8u, frame, 16, 16);
  EXPECT_FALSE(projected.ready);
  EXPECT_EQ(projected.world.data, nullptr);
}

// Source 1 is the built-in shape. Its row with projected set is the one that changes, from 1 to 0;
// sources 2 to 4 keep their flag.
TEST(ProjectShapesToView, OnlyABuiltinFrameStillMarkedProjectedIsFlattened) {
  struct Case {
    int source;
    uint8_t projected;
    uint8_t after;
  };
  const Case cases[] = {{1, 1, 0}, {1, 0, 0}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}};
  for (const Case& c : cases) {
    KXGlassRenderFrame frame = kxTestDefaultFrame(16, 16);
    frame.shapeSource = c.source;
    frame.surfaceProjected = c.projected;
    // Set beforehand so that the check after the call can show the flag survives, together with
    // the shape source.
    frame.shapesInViewSpace = 1;
    kxProjectBuiltinRenderShapesToView(frame);
    EXPECT_EQ(frame.surfaceProjected, c.after) << c.source;
    EXPECT_EQ(frame.shapesInViewSpace, 1);
    EXPECT_EQ(frame.shapeSource, c.source);
  }
}

TEST(ExternalMattePixelMapping, NeedsAWorldAndAValidMapping) {
  KXGlassRenderFrame frame = kxTestDefaultFrame(200, 100);
  KXTestWorld matte(100, 50, kKXGlassDepth8u);
  // A matte world alone is not enough: until the frame's mapping is filled in and marked valid,
  // the result is invalid.
  EXPECT_FALSE(kxExternalMattePixelMapping(frame, matte.world()).valid);
  frame.externalMappingValid = 1;
  // The source is half the effect's size on both axes, 100 / 200 and 50 / 100, which is where the
  // scale near 0.5 at the end comes from.
  frame.externalSourceWidth = 100;
  frame.externalSourceHeight = 50;
  frame.externalEffectWidth = 200;
  frame.externalEffectHeight = 100;  // stretched over the layer
  EXPECT_FALSE(kxExternalMattePixelMapping(frame, nullptr).valid);
  const kx_prerender_bounds::ExternalMattePixelMapping m = kxExternalMattePixelMapping(frame, matte.world());
  ASSERT_TRUE(m.valid);
  EXPECT_EQ(m.width, 100);
  EXPECT_EQ(m.height, 50);
  // The same mapping the silhouette coverage builds from the frame's matte size.
  frame.matteWorld = matte.world();
  frame.matteWidth = 100;
  frame.matteHeight = 50;
  const kx_prerender_bounds::ExternalMattePixelMapping c = kxExternalMattePixelMappingForCoverage(frame);
  // Compared exactly, without a tolerance, because both functions must map a pixel identically; a
  // small difference would shift the matte against its coverage.
  EXPECT_EQ(m.scaleX, c.scaleX);
  EXPECT_EQ(m.scaleY, c.scaleY);
  EXPECT_EQ(m.offsetX, c.offsetX);
  EXPECT_EQ(m.offsetY, c.offsetY);
  EXPECT_NEAR(m.scaleX, 0.5, 0.01);
}
