// What the Self Layer matte does after its first collection: the retry through or without the
// layer transform and the first wish to rasterise at once, over the layer's kind, 3D, a size
// that differs from the output and geometry that misses the output.
#include <gtest/gtest.h>

#include <string>

#include "KXPrismVeil_SelfMatte.h"

namespace {

struct PlanCase {
  const char* name;
  uint8_t adj;
  uint8_t is3d;
  bool sizeMismatch;
  double overlap;
  KXSelfRetry retry;
  uint8_t prefer;
};

class SelfAcquirePlan : public testing::TestWithParam<PlanCase> {};

// An adjustment layer uses its layer transform (useLayerWorld = adj when the transform is
// available); an ordinary layer keeps layer space.
TEST_P(SelfAcquirePlan, RetryAndRasterWishFollowTheLayer)
{
  const PlanCase& c = GetParam();
  const KXSelfAcquirePlan plan = kxSelfAcquirePlan(true, c.adj, c.is3d, c.adj, 1, c.sizeMismatch, c.overlap);
  EXPECT_EQ(plan.retry, c.retry);
  EXPECT_EQ(plan.preferRasterGpu, c.prefer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelfAcquirePlan,
    testing::Values(
        PlanCase{"FlatAdjustmentFits", 1, 0, false, 100.0, KXSelfRetry::kNone, 0},
        PlanCase{"FlatAdjustmentOfAnotherSize", 1, 0, true, 100.0, KXSelfRetry::kNone, 1},
        PlanCase{"FlatAdjustmentMissingTheOutput", 1, 0, false, 0.0, KXSelfRetry::kNone, 0},
        PlanCase{"ThreeDAdjustmentFits", 1, 1, false, 100.0, KXSelfRetry::kNone, 1},
        PlanCase{"ThreeDAdjustmentMissingTheOutput", 1, 1, false, 0.0, KXSelfRetry::kWithoutLayerWorld, 1},
        PlanCase{"ThreeDAdjustmentOfAnotherSizeMissing", 1, 1, true, -1.0, KXSelfRetry::kWithoutLayerWorld, 1},
        PlanCase{"OrdinaryLayerFits", 0, 0, false, 100.0, KXSelfRetry::kNone, 0},
        PlanCase{"OrdinaryLayerOfAnotherSize", 0, 0, true, 100.0, KXSelfRetry::kThroughLayerWorld, 0},
        PlanCase{"OrdinaryLayerMissingTheOutput", 0, 0, false, 0.0, KXSelfRetry::kThroughLayerWorld, 0},
        PlanCase{"OrdinaryThreeDLayerFits", 0, 1, false, 100.0, KXSelfRetry::kNone, 0},
        PlanCase{"OrdinaryThreeDLayerOfAnotherSize", 0, 1, true, 50.0, KXSelfRetry::kThroughLayerWorld, 0}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(SelfAcquirePlanEdges, NothingFoundPlansNothingAndAnOrdinaryLayerWithoutTransformKeepsItsGeometry)
{
  const KXSelfAcquirePlan none = kxSelfAcquirePlan(false, 1, 1, 1, 1, true, 0.0);
  EXPECT_EQ(none.retry, KXSelfRetry::kNone);
  EXPECT_EQ(none.preferRasterGpu, 0);
  const KXSelfAcquirePlan noTransform = kxSelfAcquirePlan(true, 0, 0, 0, 0, true, 0.0);
  EXPECT_EQ(noTransform.retry, KXSelfRetry::kNone);
  // An adjustment layer whose transform could not be read collects in layer space, no retry.
  const KXSelfAcquirePlan adjustmentUnmapped = kxSelfAcquirePlan(true, 1, 1, 0, 0, true, 0.0);
  EXPECT_EQ(adjustmentUnmapped.retry, KXSelfRetry::kNone);
  EXPECT_EQ(adjustmentUnmapped.preferRasterGpu, 0);
}

TEST(SelfMatteFrame, WithoutInputDataOrAnOutputOfOnePixelAcquireDoesNothing)
{
  KXSelfMatteFrame frame(nullptr, kKXGlassDepth8u, 64, 64, 0, 0, 1, 1, nullptr, kKXGlassDepth8u, 1, nullptr, 0);
  EXPECT_FALSE(frame.ready);
  EXPECT_FALSE(frame.coverageReady);
  EXPECT_FALSE(frame.geometryStored);
  EXPECT_DOUBLE_EQ(frame.geomBounds[2], -1.0);
  EXPECT_FALSE(frame.ensureRasterized(kKXGlassDepth8u));
}

TEST(SelfMatteFrame, EnsureRasterizedDrawsTheStoredOutlinesOnce)
{
  KXSelfMatteFrame frame;
  frame.highQuality = 1;
  KXSelfPathShape s;
  s.points = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  frame.shapes = {s};
  frame.geomBounds[0] = 2;
  frame.geomBounds[1] = 2;
  frame.geomBounds[2] = 6;
  frame.geomBounds[3] = 6;
  frame.outputWidth = 10;
  frame.outputHeight = 10;
  EXPECT_FALSE(frame.ensureRasterized(kKXGlassDepth8u)) << "nothing stored yet";
  frame.geometryStored = 1;
  EXPECT_TRUE(frame.ensureRasterized(kKXGlassDepth8u));
  EXPECT_DOUBLE_EQ(frame.readWorldCoverage(3, 3, kKXGlassDepth8u), 1.0);
  EXPECT_EQ(frame.outlines().size(), 1u) << "the outlines stay for the distance-field refinement";
}

}  // namespace
