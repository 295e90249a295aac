// GPU First on the macOS form against CPU Only, with the kernel library's own kernels on the
// Metal-like device: one table of frames. The GPU works in single precision and its distance field
// comes from jump flooding, so frames agree within a tolerance, not bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpuMetal.h"
#include "KXPrismVeil_Orchestration.h"
#include "kx_test_metal.h"
#include "test_cpu_worlds.h"

using kx_test_metal::MetalFixture;
using kx_test_metal::kxTestFillDisc;

namespace {

enum TwinSource { kShapes, kMatteLayer, kSelfLayerAlpha };

struct TwinCase {
  const char* name;
  TwinSource source;
  KXGlassDepth depth;
  double frostPx;
  double postBlurPx;
  bool cpuField;  // the Metal field is kept from building, so the device renders over the CPU field
};

struct TwinScene {
  TwinScene(const TwinCase& c, int W, int H)
      : depth(c.depth), input(W, H, c.depth), matte(W, H, c.depth), output(W, H, c.depth)
  {
    if (c.source == kSelfLayerAlpha) {
      kxTestFillDisc(input, 0.45 * W, 0.5 * H, 0.3 * H);
    } else {
      input.fill(kxTestPattern);
    }
    kxTestFillDisc(matte, 0.55 * W, 0.45 * H, 0.28 * H);
    frame = kxTestDefaultFrame(W, H);
    kxTestSetRoundedRect(&frame, 0, 0.5 * W, 0.5 * H, 0.35 * W, 0.3 * H, 40.0);
    frame.inputWorld = input.world();
    frame.frostRadiusPx = c.frostPx;
    frame.postBlurRadiusPx = c.postBlurPx;
    if (c.source == kMatteLayer) {
      kx_test_metal::kxTestUseAlignedMatte(frame, matte);
    } else if (c.source == kSelfLayerAlpha) {
      frame.shapeSource = 3;
    }
  }
  PF_Err render(int renderPath, bool gpuField = true)
  {
    frame.renderPath = renderPath;
    KXRenderBackEnd backEnd = kxPlatformRenderBackEnd();
    if (!gpuField) backEnd.gpuSdfContext = []() -> KXMatteSDFGpu* { return nullptr; };
    return kxRenderGlassCommonOn(backEnd, nullptr, nullptr, frame, output.world(), depth, depth, 1, nullptr);
  }
  KXGlassDepth depth;
  KXTestWorld input;
  KXTestWorld matte;
  KXTestWorld output;
  KXGlassRenderFrame frame;
};

class MetalTwins : public MetalFixture, public ::testing::WithParamInterface<TwinCase> {
 protected:
  void SetUp() override
  {
    MetalFixture::SetUp();
    if (!kx_test_metal::kxKernelLibraryComplete()) GTEST_SKIP() << "the kernel library is not complete";
    useKernels(true);
  }
};

TEST_P(MetalTwins, GpuFirstAgreesWithCpuOnly)
{
  const TwinCase& c = GetParam();
  const int W = 96, H = 64;
  TwinScene cpu(c, W, H);
  ASSERT_EQ(cpu.render(2), PF_Err_NONE);
  TwinScene gpu(c, W, H);
  ASSERT_EQ(gpu.render(1, !c.cpuField), PF_Err_NONE);
  const std::vector<std::string> run = kernelsRun();
  const bool rendered =
      std::find(run.begin(), run.end(), c.postBlurPx > 0 ? "kx_prism_veil_post_composite" : "kx_prism_veil_kernel") !=
      run.end();
  ASSERT_TRUE(rendered) << "the frame did not render on the device";
  const bool fieldOnDevice = std::find(run.begin(), run.end(), "kx_sdf_pack_to_pixelf") != run.end();
  EXPECT_EQ(fieldOnDevice, c.source != kShapes && !c.cpuField);

  double worst = 0.0, sum = 0.0, signedSum = 0.0;
  int n = 0, beyond = 0;
  const double unit = c.depth == kKXGlassDepth32f ? 1.0 : c.depth == kKXGlassDepth16u ? 32768.0 : 255.0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      for (int i = 0; i < 4; ++i) {
        const double s = (kxTestRaw(gpu.output, x, y, i) - kxTestRaw(cpu.output, x, y, i)) / unit;
        const double d = std::fabs(s);
        worst = std::max(worst, d);
        sum += d;
        signedSum += s;
        ++n;
        if (d > 2.0 / 255.0) ++beyond;
      }
    }
  }
  // The figures, in steps of the depth (of 1e-4 in float).
  const double oneStep = c.depth == kKXGlassDepth32f ? 1e-4 : 1.0 / unit;
  RecordProperty("worstSteps", std::to_string(worst / oneStep));
  RecordProperty("beyondTwoSteps", std::to_string(static_cast<double>(beyond) / n));
  RecordProperty("meanSignedSteps", std::to_string(signedSum / n / oneStep));
  // Both sides store alike, so what differs differs either way: a bias to one side (a read-back that
  // rounds where the CPU truncates lifts a third of the channels by one step) shows in the mean of
  // the signed differences.
  if (c.source == kShapes || c.cpuField) {
    // The same steps in single precision: at most one step of the depth (1e-4 in float).
    EXPECT_LE(worst, oneStep + 1e-9);
    EXPECT_LE(std::fabs(signedSum / n), 0.1 * oneStep);
  } else {
    // The Metal field moves the edge a little to one side: under a tenth of an 8-bit step on average
    // here, against about a third of a step that a rounding read-back adds to the 8-bit frames.
    EXPECT_LE(std::fabs(signedSum / n), 0.15 / 255.0);
    // The Metal field (jump flooding, blurred distances) moves the edge by a fraction of a pixel, which
    // the refraction carries over the fine backdrop: small on average, larger only in the edge band.
    EXPECT_LE(sum / n, 1.5 / 255.0);
    EXPECT_LE(beyond, n / 12);
    EXPECT_LE(worst, 0.35);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetalTwins,
    ::testing::Values(TwinCase{"Shapes8", kShapes, kKXGlassDepth8u, 0.0, 0.0, false},
                      TwinCase{"Shapes16Frost", kShapes, kKXGlassDepth16u, 3.0, 0.0, false},
                      TwinCase{"Shapes32PostBlur", kShapes, kKXGlassDepth32f, 0.0, 2.0, false},
                      TwinCase{"MatteLayer8", kMatteLayer, kKXGlassDepth8u, 0.0, 0.0, false},
                      TwinCase{"MatteLayer32FrostPost", kMatteLayer, kKXGlassDepth32f, 2.0, 1.5, false},
                      TwinCase{"MatteLayer8CpuField", kMatteLayer, kKXGlassDepth8u, 0.0, 0.0, true},
                      TwinCase{"MatteLayer32CpuFieldFrostPost", kMatteLayer, kKXGlassDepth32f, 2.0, 1.5, true},
                      TwinCase{"SelfLayer16", kSelfLayerAlpha, kKXGlassDepth16u, 0.0, 0.0, false},
                      TwinCase{"SelfLayer8Frost", kSelfLayerAlpha, kKXGlassDepth8u, 2.5, 0.0, false}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

TEST_F(MetalTwins, APipelineHoldingFewerThreadsThanItsWidthStillRendersOnTheDevice)
{
  const TwinCase c = {"small", kMatteLayer, kKXGlassDepth16u, 2.0, 1.5, false};
  const int W = 72, H = 48;
  TwinScene normal(c, W, H);
  ASSERT_EQ(normal.render(1), PF_Err_NONE);

  // A device whose pipelines hold 8 threads at an execution width of 32; its objects are made
  // anew, the distance field's on a thread of its own.
  KXMtlStandInFaults f;
  f.threadExecutionWidth = 32;
  f.maxTotalThreadsPerThreadgroup = 8;
  kxMtlSetFaults(f);
  kxMetalReleaseManualData();
  kxMtlClearDispatchLog();
  TwinScene small(c, W, H);
  PF_Err err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  std::thread([&]() { err = small.render(1); }).join();
  ASSERT_EQ(err, PF_Err_NONE);
  const std::vector<KXMtlDispatchRecord> log = kxMtlDispatchLog();
  ASSERT_FALSE(log.empty());
  for (const KXMtlDispatchRecord& r : log) {
    EXPECT_TRUE(r.ran) << r.kernel;
    EXPECT_LE(r.threadgroup.width * r.threadgroup.height * r.threadgroup.depth, 8u) << r.kernel;
  }
  const std::vector<std::string> run = kernelsRun();
  EXPECT_NE(std::find(run.begin(), run.end(), "kx_sdf_pack_to_pixelf"), run.end()) << "the field on the device";
  EXPECT_NE(std::find(run.begin(), run.end(), "kx_prism_veil_post_composite"), run.end()) << "the glass on the device";
  EXPECT_EQ(kxTestPacked(small.output), kxTestPacked(normal.output));
}

}  // namespace

namespace {

struct FieldTwinCase {
  const char* name;
  KXGlassDepth depth;
  double radius;
};

class MetalFieldTwins : public MetalFixture, public ::testing::WithParamInterface<FieldTwinCase> {
 protected:
  void SetUp() override
  {
    MetalFixture::SetUp();
    if (!kx_test_metal::kxKernelLibraryComplete()) GTEST_SKIP() << "the kernel library is not complete";
    useKernels(true);
  }
};

TEST_P(MetalFieldTwins, TheMetalFieldAgreesWithTheCpuField)
{
  const FieldTwinCase& c = GetParam();
  const int W = 120, H = 80;
  KXTestWorld matte(W, H, c.depth);
  kxTestFillDisc(matte, 0.5 * W, 0.5 * H, c.radius);
  KXMatteSDF cpu;
  ASSERT_TRUE(cpu.build(matte.world(), W, H, c.depth, W, H, 0, 0, 1, 0, 0, 0, nullptr, 18, 4));
  KXMatteSDFGpu* gpu = KXMatteSDFGpuCreate();
  ASSERT_NE(gpu, nullptr);
  KXMatteSDFGpuBuildInput base = {};
  base.width = W;
  base.height = H;
  base.fullWidth = W;
  base.fullHeight = H;
  base.normalBlurPasses = 4;
  base.blendCoverageNormals = 1;
  ASSERT_EQ(KXMatteSDFGpuBuildFromMatteWorld(gpu, matte.world(), c.depth, &base, 1, 0, 0, 0, 0, 0), PF_Err_NONE);
  ASSERT_TRUE(KXMatteSDFGpuReady(gpu));
  double worstD = 0.0, worstAngle = 0.0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const double u = static_cast<double>(x) / (W - 1);
      const double v = 1.0 - static_cast<double>(y) / (H - 1);
      float dc, nxc, nyc, dg, nxg, nyg;
      cpu.samplePackedDistanceNormal(u, v, &dc, &nxc, &nyc);
      KXMatteSDFGpuSamplePackedDistanceNormal(gpu, u, v, &dg, &nxg, &nyg);
      if (std::fabs(dc) > 12.0f) continue;  // the band the optics read
      worstD = std::max(worstD, std::fabs(static_cast<double>(dc) - dg));
      const double lc = std::hypot(nxc, nyc), lg = std::hypot(nxg, nyg);
      if (lc > 0.5 && lg > 0.5) {
        const double cosA = (nxc * nxg + nyc * nyg) / (lc * lg);
        worstAngle = std::max(worstAngle, std::acos(std::min(1.0, std::max(-1.0, cosA))));
      }
    }
  }
  // Jump flooding and the extra blurs keep the distances within about half a pixel of the exact
  // transform and the normals within a few degrees.
  EXPECT_LE(worstD, 0.6);
  EXPECT_LE(worstAngle, 0.12);
  KXMatteSDFGpuDestroy(gpu);
}

INSTANTIATE_TEST_SUITE_P(Cases, MetalFieldTwins,
                         ::testing::Values(FieldTwinCase{"Disc8", kKXGlassDepth8u, 25.0},
                                           FieldTwinCase{"Disc16", kKXGlassDepth16u, 30.0},
                                           FieldTwinCase{"Disc32", kKXGlassDepth32f, 18.5}),
                         [](const ::testing::TestParamInfo<FieldTwinCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

class MetalConcurrent : public MetalFixture {
 protected:
  void SetUp() override
  {
    MetalFixture::SetUp();
    if (!kx_test_metal::kxKernelLibraryComplete()) GTEST_SKIP() << "the kernel library is not complete";
    useKernels(true);
  }
};

TEST_F(MetalConcurrent, FourRendersAtOnceGiveOneFrameAndMakeTheProcessDataOnce)
{
  for (TwinSource source : {kShapes, kMatteLayer}) {
    kxMetalReleaseManualData();
    const long pipelines = kxMtlLiveObjects(kKXMtlComputePipeline);
    const long queues = kxMtlLiveObjects(kKXMtlCommandQueue);
    const long buffers = kxMtlLiveObjects(kKXMtlBuffer);
    const TwinCase c = {"concurrent", source, kKXGlassDepth16u, 2.0, 1.0, false};
    std::vector<std::vector<uint8_t>> frames(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < frames.size(); ++i) {
      threads.emplace_back([&frames, &c, i]() {
        TwinScene s(c, 80, 60);
        if (s.render(1) == PF_Err_NONE) frames[i] = kxTestPacked(s.output);
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_FALSE(frames[0].empty());
    for (const std::vector<uint8_t>& f : frames) EXPECT_EQ(f, frames[0]);
    // The render threads' distance-field handles went with their threads; what is left is the
    // process-wide data, made once: one queue and one set of eleven pipelines.
    EXPECT_EQ(kxMtlLiveObjects(kKXMtlComputePipeline), pipelines + 11);
    EXPECT_EQ(kxMtlLiveObjects(kKXMtlCommandQueue), queues + 1);
    EXPECT_EQ(kxMtlLiveObjects(kKXMtlBuffer), buffers);
  }
}

}  // namespace
