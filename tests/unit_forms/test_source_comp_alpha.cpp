// The Windows form's Self Layer matte on an adjustment layer whose source is a composition: the
// host renders that composition and its alpha, carried through the layer's transform, becomes the
// coverage: through the fast path (a pure translation: the 3 x 3 smoothed alpha of the source
// pixel) or the supersampled homography (anything else), multiplied by the layer's own masks;
// which layers take the path at all; and what a failure leaves.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_SelfMatte.h"
#include "Windows/KXPrismVeil_SourceCompAlpha.h"
#include "Windows/KXPrismVeil_SourceCompFrame.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_ModelNesting.h"
#include "simhost/KXSimHost_Paths.h"
#include "test_host_in_process.h"

namespace {

const A_long kW = 64;
const A_long kH = 48;
// The opaque box of the source composition: columns 16..39, rows 12..35.
const A_long kBoxLeft = 16, kBoxTop = 12, kBoxRight = 40, kBoxBottom = 36;

double sBoxAlpha(long x, long y)
{
  return x >= kBoxLeft && x < kBoxRight && y >= kBoxTop && y < kBoxBottom ? 1.0 : 0.0;
}

// The source alpha smoothed as the fast path does: 1/8, 3/4, 1/8 over clamped neighbours.
double sSmoothed(long x, long y)
{
  if (x < 0 || y < 0 || x >= kW || y >= kH) return 0.0;
  const double w[3] = {0.125, 0.75, 0.125};
  double sum = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const long sx = std::min<long>(std::max<long>(x + c - 1, 0), kW - 1);
      const long sy = std::min<long>(std::max<long>(y + r - 1, 0), kH - 1);
      sum += w[r] * w[c] * sBoxAlpha(sx, sy);
    }
  }
  return sum;
}

class SourceCompAlpha : public ::testing::Test {
 protected:
  void SetUp() override
  {
    host = kxTestHostInProcess();
    host->config().layerWidth = kW;
    host->config().layerHeight = kH;
    ASSERT_TRUE(host->loaded()) << host->loadError();
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    effect.reset(new KXSimEffect(*host));
    KXSimModel& model = host->model();
    KXSimItem& footage = model.addFootage("Box", kW, kH);
    auto picture = std::make_shared<KXSimPicture>(kxSimMakePicture(kW, kH, 32));
    for (A_long y = 0; y < kH; ++y) {
      for (A_long x = 0; x < kW; ++x) {
        picture->setUnit(x, y, PF_PixelFloat{static_cast<float>(sBoxAlpha(x, y)), 1, 1, 1});
      }
    }
    host->compRenders().setItemPicture(footage.id, picture);
    pre = &model.addComp("Source", kW, kH);
    pre->addLayer(KXSimLayerKind::kFootage, "Box")->source = footage.id;
    main = &model.addComp("Main", kW, kH);
    glass = kxSimAddCompLayer(model, main->id(), pre->id(), "Glass", false);
    glass->adjustment = true;
    model.placeEffect(*effect, main->id(), glass->id);
    in = kxTestInDataOf(*host);
    in.inter = kxSimInteractCallbacks();
    in.utils = kxSimUtilCallbacks();
    in.effect_ref = effect->effectRef();
    in.time_scale = 30;
    in.width = kW;
    in.height = kH;
    in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  }
  void TearDown() override
  {
    host->model().unplaceEffect(*effect);
    effect.reset();
    host.reset();
  }

  std::unique_ptr<KXSelfMatteFrame> acquire(uint8_t highQuality = 1)
  {
    return std::unique_ptr<KXSelfMatteFrame>(new KXSelfMatteFrame(&in, kKXGlassDepth32f, kW, kH, 0, 0, 1, highQuality,
                                                                  nullptr, kKXGlassDepth32f, 1, nullptr, 0));
  }

  // Nothing the matte took from the host is left out once it is gone.
  void expectGivenBack()
  {
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.suitesOutstanding, 0);
    EXPECT_EQ(c.renderOptionsOutstanding, 0);
    EXPECT_EQ(c.frameReceiptsOutstanding, 0);
    EXPECT_EQ(c.compRenderBadCalls, 0);
    EXPECT_EQ(c.streamRefsOutstanding, 0);
    EXPECT_EQ(c.streamValuesOutstanding, 0);
    EXPECT_EQ(c.memHandlesOutstanding, 0);
  }

  KXTestAegpId aegpId;  // the layer and item queries need it
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  KXSimComp* pre = nullptr;
  KXSimComp* main = nullptr;
  KXSimLayer* glass = nullptr;
  PF_InData in{};
};

struct FastPoint {
  const char* name;
  int x, y;
  double expected;
};

void PrintTo(const FastPoint& p, std::ostream* os) { *os << p.name; }

class SourceCompAlphaFastPath : public SourceCompAlpha, public ::testing::WithParamInterface<FastPoint> {};

TEST_P(SourceCompAlphaFastPath, EachPixelIsTheSmoothedAlphaOfItsSourcePixel)
{
  const std::unique_ptr<KXSelfMatteFrame> matte = acquire();
  ASSERT_TRUE(matte->usesSourceComposition);
  ASSERT_EQ(matte->sourceCompositionError, 0);
  ASSERT_TRUE(matte->ready && matte->coverageReady);
  EXPECT_FALSE(matte->geometryStored);
  EXPECT_TRUE(matte->shapes.empty());
  EXPECT_TRUE(matte->preferRasterGpu);
  const FastPoint& p = GetParam();
  EXPECT_DOUBLE_EQ(matte->readWorldCoverage(p.x, p.y, kKXGlassDepth32f), p.expected);
  // And every other pixel likewise, within float storage.
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      ASSERT_NEAR(matte->readWorldCoverage(x, y, kKXGlassDepth32f), sSmoothed(x, y), 1e-7) << x << "," << y;
    }
  }
  const PF_LRect box = matte->coverageWorld.extent_hint;
  EXPECT_EQ(box.left, kBoxLeft - 1);
  EXPECT_EQ(box.top, kBoxTop - 1);
  EXPECT_EQ(box.right, kBoxRight + 1);
  EXPECT_EQ(box.bottom, kBoxBottom + 1);
  // The rendered frame lived only while it was read.
  expectGivenBack();
}

const FastPoint kFastPoints[] = {
    {"Inside", 28, 24, 1.0},
    {"InsideOnTheLeftEdge", kBoxLeft, 24, 0.875},
    {"OutsideTheLeftEdge", kBoxLeft - 1, 24, 0.125},
    {"InsideTheCorner", kBoxLeft, kBoxTop, 0.875 * 0.875},
    {"OutsideTheCorner", kBoxLeft - 1, kBoxTop - 1, 0.125 * 0.125},
    {"TwoPixelsOutside", kBoxLeft - 2, 24, 0.0},
    {"FarOutside", 2, 2, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Points, SourceCompAlphaFastPath, ::testing::ValuesIn(kFastPoints),
                         [](const ::testing::TestParamInfo<FastPoint>& info) { return info.param.name; });

// The supersampled path, written out independently: 4 x 4 samples per pixel taken back through
// the turn about the layer's anchor, each the bilinear alpha with edges clamped half a pixel out.
double sRotatedReference(int x, int y, double degrees)
{
  const double c = std::cos(degrees * 3.14159265358979323846 / 180.0);
  const double s = std::sin(degrees * 3.14159265358979323846 / 180.0);
  double sum = 0.0;
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) {
      const double dx = x + (k + 0.5) / 4 - kW / 2.0;
      const double dy = y + (r + 0.5) / 4 - kH / 2.0;
      // The layer turns clockwise on screen (y down): undo it.
      const double lx = dx * c + dy * s + kW / 2.0 - 0.5;
      const double ly = -dx * s + dy * c + kH / 2.0 - 0.5;
      if (lx < -0.5 || ly < -0.5 || lx >= kW - 0.5 || ly >= kH - 0.5) continue;
      const double px = std::min(std::max(lx, 0.0), kW - 1.0);
      const double py = std::min(std::max(ly, 0.0), kH - 1.0);
      const long x0 = static_cast<long>(px), y0 = static_cast<long>(py);
      const long x1 = std::min<long>(x0 + 1, kW - 1), y1 = std::min<long>(y0 + 1, kH - 1);
      const double fx = px - x0, fy = py - y0;
      sum += (sBoxAlpha(x0, y0) * (1 - fx) + sBoxAlpha(x1, y0) * fx) * (1 - fy) +
             (sBoxAlpha(x0, y1) * (1 - fx) + sBoxAlpha(x1, y1) * fx) * fy;
    }
  }
  return sum / 16.0;
}

TEST_F(SourceCompAlpha, ARotatedLayerTakesTheSupersampledPathAndMatchesABilinearReference)
{
  glass->rotation.set(30);
  const std::unique_ptr<KXSelfMatteFrame> matte = acquire();
  ASSERT_TRUE(matte->usesSourceComposition);
  ASSERT_EQ(matte->sourceCompositionError, 0);
  ASSERT_TRUE(matte->ready && matte->coverageReady);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      ASSERT_NEAR(matte->readWorldCoverage(x, y, kKXGlassDepth32f), sRotatedReference(x, y, 30), 1e-6)
          << x << "," << y;
    }
  }
  EXPECT_DOUBLE_EQ(matte->readWorldCoverage(kW / 2, kH / 2, kKXGlassDepth32f), 1.0) << "the box turned in place";
  // The output's corners lie outside the turned composition.
  EXPECT_EQ(matte->readWorldCoverage(0, 0, kKXGlassDepth32f), 0.0);
  EXPECT_EQ(matte->readWorldCoverage(kW - 1, kH - 1, kKXGlassDepth32f), 0.0);
}

TEST_F(SourceCompAlpha, AMaskOnTheLayerMultipliesTheAlpha)
{
  // A mask over the right half of the box only.
  KXSimPath half;
  for (const auto& p : {std::make_pair(28.0, 0.0), std::make_pair(64.0, 0.0), std::make_pair(64.0, 48.0),
                        std::make_pair(28.0, 48.0)}) {
    KXSimPathVertex v;
    v.x = p.first;
    v.y = p.second;
    half.vertices.push_back(v);
  }
  kxSimAddMask(*glass, half);
  const std::unique_ptr<KXSelfMatteFrame> matte = acquire();
  ASSERT_EQ(matte->sourceCompositionError, 0);
  ASSERT_TRUE(matte->ready && matte->coverageReady);
  EXPECT_FALSE(matte->geometryStored) << "only the raster coverage goes on";
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double c = matte->readWorldCoverage(x, y, kKXGlassDepth32f);
      if (x < 27) {
        ASSERT_EQ(c, 0.0) << x << "," << y << ": outside the mask";
      } else if (x > 29) {
        ASSERT_NEAR(c, sSmoothed(x, y), 1e-7) << x << "," << y << ": inside the mask";
      }
    }
  }
}

struct ModeRow {
  const char* name;
  void (*arrange)(KXSimModel& model, KXSimComp& main, KXSimLayer& glass);
  bool taken;
};

void PrintTo(const ModeRow& r, std::ostream* os) { *os << r.name; }

class SourceCompAlphaMode : public SourceCompAlpha, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(SourceCompAlphaMode, OnlyAnAdjustmentPrecompositionTakesThePath)
{
  GetParam().arrange(host->model(), *main, *glass);
  host->compRenders().clearRenders();
  const std::unique_ptr<KXSelfMatteFrame> matte = acquire();
  EXPECT_EQ(matte->usesSourceComposition, GetParam().taken);
  EXPECT_EQ(matte->sourceCompositionError, 0);
  EXPECT_TRUE(matte->ready);
  EXPECT_EQ(host->compRenders().renders().size(), GetParam().taken ? 1u : 0u);
}

const ModeRow kModeRows[] = {
    {"AdjustmentPrecomposition", [](KXSimModel&, KXSimComp&, KXSimLayer&) {}, true},
    {"SolidSource",
     [](KXSimModel& model, KXSimComp&, KXSimLayer& glass) { glass.source = model.addSolid("Solid", kW, kH).id; },
     false},
    {"CollapsedPrecomposition", [](KXSimModel&, KXSimComp&, KXSimLayer& glass) { glass.collapse = true; }, false},
    {"PrecompositionWithoutTheAdjustmentSwitch",
     [](KXSimModel&, KXSimComp&, KXSimLayer& glass) { glass.adjustment = false; }, false},
    {"AdjustmentLayerOfItsOwn", [](KXSimModel&, KXSimComp&, KXSimLayer& glass) { glass.source = 0; }, false},
};

INSTANTIATE_TEST_SUITE_P(Layers, SourceCompAlphaMode, ::testing::ValuesIn(kModeRows),
                         [](const ::testing::TestParamInfo<ModeRow>& info) { return info.param.name; });

// A suite the path needs to decide whether the layer shows a composition: the matte is not
// silently lost, the render gets the error (and shows its message).
struct MissingSuiteRow {
  const char* name;
  const char* suite;
  bool solidSource;
};

void PrintTo(const MissingSuiteRow& r, std::ostream* os) { *os << r.name; }

class SourceCompAlphaMissingSuite : public SourceCompAlpha, public ::testing::WithParamInterface<MissingSuiteRow> {};

TEST_P(SourceCompAlphaMissingSuite, IsTheSelfLayerError)
{
  if (GetParam().solidSource) glass->source = host->model().addSolid("Solid", kW, kH).id;
  host->faults().removeSuite(GetParam().suite);
  const std::unique_ptr<KXSelfMatteFrame> matte = acquire();
  host->faults().clear();
  EXPECT_EQ(matte->sourceCompositionError, kKXErrSuiteNotAcquired);
  EXPECT_FALSE(matte->ready);
  EXPECT_FALSE(matte->coverageReady);
  EXPECT_FALSE(matte->geometryStored);
  EXPECT_TRUE(host->compRenders().renders().empty());
  expectGivenBack();
}

const MissingSuiteRow kMissingSuiteRows[] = {
    {"ItemSuiteOnAPrecomposition", kAEGPItemSuite, false},
    {"ItemSuiteOnASolidAdjustmentLayer", kAEGPItemSuite, true},
    {"LayerSuite", kAEGPLayerSuite, false},
    {"RenderSuite", kAEGPRenderSuite, false},
};

INSTANTIATE_TEST_SUITE_P(Suites, SourceCompAlphaMissingSuite, ::testing::ValuesIn(kMissingSuiteRows),
                         [](const ::testing::TestParamInfo<MissingSuiteRow>& info) { return info.param.name; });

std::vector<std::vector<uint8_t>> sMixIns;

PF_Err sRecordMixIn(PF_ProgPtr, A_u_long size, const void* bytes)
{
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  sMixIns.emplace_back(b, b + size);
  return PF_Err_NONE;
}

TEST_F(SourceCompAlpha, PreRenderMixesNothingForAnEffectWithoutItsLayer)
{
  PF_PreRenderCallbacks callbacks{};
  callbacks.GuidMixInPtr = sRecordMixIn;
  PF_PreRenderExtra extra{};
  extra.cb = &callbacks;
  sMixIns.clear();
  ASSERT_EQ(kxPreRenderSelfSourceCompGuid(&in, &extra), PF_Err_NONE);
  EXPECT_EQ(sMixIns.size(), 3u) << "receipt, build and matrix, on the placed layer";
  // The render's matte has no layer to read either: nothing of the composition enters the identity.
  host->model().unplaceEffect(*effect);
  sMixIns.clear();
  EXPECT_EQ(kxPreRenderSelfSourceCompGuid(&in, &extra), PF_Err_NONE);
  EXPECT_TRUE(sMixIns.empty());
  expectGivenBack();
}

TEST_F(SourceCompAlpha, TheSmoothedSamplerReadsNothingOutsideTheWorld)
{
  float pixels[2 * 2 * 4] = {1, 0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0, 0, 0};
  PF_LayerDef world{};
  world.data = pixels;
  world.width = 2;
  world.height = 2;
  world.rowbytes = 32;
  EXPECT_EQ(kxSampleSmoothedAlpha(world, -0.5, 0), 0.0);
  EXPECT_EQ(kxSampleSmoothedAlpha(world, 0, 2), 0.0);
  EXPECT_EQ(kxSampleSmoothedAlpha(world, 2, 0), 0.0);
  // Pixel (0, 0): its left and top neighbours are itself.
  const double row0 = 0.875 * 1.0 + 0.125 * 0.5;
  const double row1 = 0.875 * 0.25 + 0.125 * 0.0;
  EXPECT_DOUBLE_EQ(kxSampleSmoothedAlpha(world, 0, 0), 0.875 * row0 + 0.125 * row1);
  EXPECT_DOUBLE_EQ(kxSampleSmoothedAlpha(world, 0.9, 0.9), kxSampleSmoothedAlpha(world, 0, 0));
}

// The whole factor a composition render is asked for under a render's downsampling: never
// coarser than the render, 1 at full resolution and above.
TEST(SourceCompDownsampleFactor, IsTheLargestWholeFactorNotCoarserThanTheRender)
{
  struct Case {
    PF_RationalScale scale;
    A_short factor;
  } cases[] = {{{1, 1}, 1}, {{1, 2}, 2}, {{1, 4}, 4}, {{1, 3}, 3}, {{2, 5}, 2}, {{3, 4}, 1},
               {{2, 1}, 1}, {{0, 0}, 1}, {{1, 0}, 1}, {{1, 4000000}, 32767}};
  for (const Case& c : cases) {
    EXPECT_EQ(kxSourceCompDownsampleFactor(c.scale), c.factor) << c.scale.num << "/" << c.scale.den;
  }
}

// A downsampled render asks the host for the composition at its own scale, and the coverage is
// the full-resolution coverage seen at that scale: every pixel within 0.2 of the full-resolution
// coverage averaged over the pixels it stands for (the smoothing and the supersampling work at
// the coarser scale, which moves values along the edges only), and exactly equal away from them.
struct DownsampledCase {
  const char* name;
  int factor;
  double rotation;
};

void PrintTo(const DownsampledCase& c, std::ostream* os) { *os << c.name; }

class SourceCompAlphaDownsampled : public SourceCompAlpha, public ::testing::WithParamInterface<DownsampledCase> {};

TEST_P(SourceCompAlphaDownsampled, AsksForTheCompositionAtTheRendersScaleAndKeepsTheSilhouette)
{
  const DownsampledCase& c = GetParam();
  glass->rotation.set(c.rotation);
  const std::unique_ptr<KXSelfMatteFrame> full = acquire();
  ASSERT_EQ(full->sourceCompositionError, 0);
  ASSERT_TRUE(full->ready && full->coverageReady);
  std::vector<KXSimCompRenderCall> calls = host->compRenders().renders();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].downsampleX, 1);
  const size_t fullBytes = calls[0].worldBytes;
  host->compRenders().clearRenders();

  const int f = c.factor;
  const int w = kW / f, h = kH / f;
  in.downsample_x = in.downsample_y = PF_RationalScale{1, static_cast<A_u_long>(f)};
  const std::unique_ptr<KXSelfMatteFrame> matte(new KXSelfMatteFrame(
      &in, kKXGlassDepth32f, w, h, 0, 0, 1, 1, nullptr, kKXGlassDepth32f, 1, nullptr, 0));
  ASSERT_EQ(matte->sourceCompositionError, 0);
  ASSERT_TRUE(matte->ready && matte->coverageReady);
  calls = host->compRenders().renders();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].downsampleX, f);
  EXPECT_EQ(calls[0].downsampleY, f);
  EXPECT_EQ(calls[0].width, w);
  EXPECT_EQ(calls[0].height, h);
  // The frame the effect holds while it reads: a 1/f^2 share of the full one (rows padded alike).
  EXPECT_LE(calls[0].worldBytes * f * f, fullBytes + static_cast<size_t>(f * f * h) * 64);
  EXPECT_LT(calls[0].worldBytes * f, fullBytes);

  // The full-resolution coverage over the f x f pixels that coarse pixel (x, y) stands for.
  const auto blockAverage = [&](int x, int y) {
    double sum = 0.0;
    for (int j = 0; j < f; ++j) {
      for (int i = 0; i < f; ++i) sum += full->readWorldCoverage(x * f + i, y * f + j, kKXGlassDepth32f);
    }
    return sum / (f * f);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double expected = blockAverage(x, y);
      const double got = matte->readWorldCoverage(x, y, kKXGlassDepth32f);
      ASSERT_NEAR(got, expected, 0.2) << x << "," << y;
      if (expected == 0.0 || expected == 1.0) {
        // Away from the edges the two agree exactly; next to them the smoothing reaches one
        // coarse pixel further than it does at full resolution.
        bool nearEdge = false;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::min(std::max(x + dx, 0), w - 1), ny = std::min(std::max(y + dy, 0), h - 1);
            nearEdge = nearEdge || blockAverage(nx, ny) != expected;
          }
        }
        if (!nearEdge) {
          ASSERT_EQ(got, expected) << x << "," << y;
        }
      }
    }
  }
  expectGivenBack();
}

const DownsampledCase kDownsampledCases[] = {
    {"HalfUntransformed", 2, 0.0},
    {"QuarterUntransformed", 4, 0.0},
    {"HalfTurned", 2, 30.0},
    {"QuarterTurned", 4, 30.0},
};

INSTANTIATE_TEST_SUITE_P(Scales, SourceCompAlphaDownsampled, ::testing::ValuesIn(kDownsampledCases),
                         [](const ::testing::TestParamInfo<DownsampledCase>& info) { return info.param.name; });

}  // namespace

#endif
