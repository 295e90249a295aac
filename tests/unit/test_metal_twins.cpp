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

// A disc of alpha over a transparent field, for the Matte Layer and the Self Layer's own alpha.
void sFillDisc(KXTestWorld& w, double cx, double cy, double r)
{
  w.fill([&](int x, int y) {
    const double d = std::sqrt((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy));
    const double a = std::min(1.0, std::max(0.0, r - d + 0.5));
    return KXColor{0.2 + 0.6 * x / w.width(), 0.3, 0.8 - 0.5 * y / w.height(), a};
  });
}

struct TwinScene {
  TwinScene(const TwinCase& c, int W, int H)
      : depth(c.depth), input(W, H, c.depth), matte(W, H, c.depth), output(W, H, c.depth)
  {
    if (c.source == kSelfLayerAlpha) {
      sFillDisc(input, 0.45 * W, 0.5 * H, 0.3 * H);
    } else {
      input.fill(kxTestPattern);
    }
    sFillDisc(matte, 0.55 * W, 0.45 * H, 0.28 * H);
    frame = kxTestDefaultFrame(W, H);
    kxTestSetRoundedRect(&frame, 0, 0.5 * W, 0.5 * H, 0.35 * W, 0.3 * H, 40.0);
    frame.inputWorld = input.world();
    frame.frostRadiusPx = c.frostPx;
    frame.postBlurRadiusPx = c.postBlurPx;
    if (c.source == kMatteLayer) {
      frame.shapeSource = 2;
      frame.matteWorld = matte.world();
      frame.matteOutputAligned = 1;
      frame.matteWidth = W;
      frame.matteHeight = H;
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

  double worst = 0.0, sum = 0.0;
  int n = 0, beyond = 0;
  const double unit = c.depth == kKXGlassDepth32f ? 1.0 : c.depth == kKXGlassDepth16u ? 32768.0 : 255.0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      for (int i = 0; i < 4; ++i) {
        const double d = std::fabs(kxTestRaw(gpu.output, x, y, i) - kxTestRaw(cpu.output, x, y, i)) / unit;
        worst = std::max(worst, d);
        sum += d;
        ++n;
        if (d > 2.0 / 255.0) ++beyond;
      }
    }
  }
  if (c.source == kShapes || c.cpuField) {
    // The same steps in single precision: at most one step of the depth (1e-4 in float).
    const double step = c.depth == kKXGlassDepth32f ? 1e-4 : 1.0 / unit + 1e-9;
    EXPECT_LE(worst, step);
  } else {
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
  sFillDisc(matte, 0.5 * W, 0.5 * H, c.radius);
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
    kxMetalResetManualDataForTest();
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
