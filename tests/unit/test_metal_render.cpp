// The Metal back end of the macOS form on the Metal-like device: read-back conversions, radius
// scaling, the dispatches a frame records, failures that leave the frame to the CPU, and the
// device data of host devices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuTrace.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_Metal.h"
#include "KXPrismVeil_MetalDevice.h"
#include "KXPrismVeil_Orchestration.h"
#include "kx_test_metal.h"
#include "test_cpu_worlds.h"

using kx_test_metal::MetalFixture;

namespace {

// ---- read-back ------------------------------------------------------------------------------------

struct ReadBackCase {
  const char* name;
  KXGlassDepth depth;
  float value;
  double expected;  // every channel, in the depth's unit
};

class MetalReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(MetalReadBack, ConvertsEveryChannelToTheOutputDepth)
{
  const ReadBackCase& c = GetParam();
  std::vector<PixelF> pixels(6, PixelF{c.value, c.value, c.value, c.value});
  KXTestWorld out(3, 2, c.depth);
  ASSERT_EQ(kxMetalReadBack(pixels.data(), pixels.size() * 16, 3, 2, out.world(), c.depth), PF_Err_NONE);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(kxTestRaw(out, x, y, i), c.expected) << x << "," << y << " ch " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetalReadBack,
    ::testing::Values(ReadBackCase{"Sixteen_One", kKXGlassDepth16u, 1.0f, 32768},
                      ReadBackCase{"Sixteen_Half", kKXGlassDepth16u, 0.5f, 16384},
                      ReadBackCase{"Sixteen_AboveOneAsTheCpuStoresIt", kKXGlassDepth16u, 1.5f, 49152},
                      ReadBackCase{"Sixteen_AboveTwoLimits", kKXGlassDepth16u, 3.0f, 65535},
                      ReadBackCase{"Sixteen_NegativeClamps", kKXGlassDepth16u, -0.25f, 0},
                      ReadBackCase{"Sixteen_NaNIsZero", kKXGlassDepth16u, std::numeric_limits<float>::quiet_NaN(), 0},
                      ReadBackCase{"Eight_HalfTruncates", kKXGlassDepth8u, 0.5f, 127},
                      ReadBackCase{"Eight_JustBelowAStepTruncates", kKXGlassDepth8u, 200.99f / 255.0f, 200},
                      ReadBackCase{"Eight_One", kKXGlassDepth8u, 1.0f, 255},
                      ReadBackCase{"Eight_AboveOneClamps", kKXGlassDepth8u, 1.25f, 255},
                      ReadBackCase{"Eight_NaNIsZero", kKXGlassDepth8u, std::numeric_limits<float>::quiet_NaN(), 0},
                      ReadBackCase{"Float_Unchanged", kKXGlassDepth32f, 1.75f, 1.75}),
    [](const ::testing::TestParamInfo<ReadBackCase>& info) { return std::string(info.param.name); });

// Each pixel read back in the depth equals the CPU composite's store of it.
template <typename Pixel, void (*Store)(const KXColor&, Pixel*)>
void sExpectStoredAsTheCpu(const std::vector<PixelF>& pixels, KXGlassDepth depth)
{
  const int n = static_cast<int>(pixels.size());
  KXTestWorld out(n, 1, depth);
  ASSERT_EQ(kxMetalReadBack(pixels.data(), pixels.size() * 16, n, 1, out.world(), depth), PF_Err_NONE);
  for (int i = 0; i < n; ++i) {
    const PixelF& p = pixels[static_cast<size_t>(i)];
    Pixel cpu;
    Store(KXColor{p.red, p.green, p.blue, p.alpha}, &cpu);
    const Pixel& gpu = static_cast<const Pixel*>(out.world()->data)[i];
    EXPECT_EQ(std::vector<int>({gpu.alpha, gpu.red, gpu.green, gpu.blue}),
              std::vector<int>({cpu.alpha, cpu.red, cpu.green, cpu.blue}))
        << kxTestBytesPerPixel(depth) * 2 << " bits, " << p.alpha << " " << p.red << " " << p.green << " " << p.blue;
  }
}

// The read-back stores as the CPU composite does, value for value: at every step's edges, at the
// ends of the range, beyond them and at the values no step holds.
TEST(MetalReadBackAsTheCpu, EqualsTheCpuStoreAtTheEdgesOfEveryStep)
{
  std::vector<float> values = {0.0f,
                               -0.0f,
                               -1e-7f,
                               1e-7f,
                               1.0f,
                               std::nextafter(1.0f, 0.0f),
                               std::nextafter(1.0f, 2.0f),
                               static_cast<float>(65535.0 / 32768.0),  // the 16-bit store's limit
                               std::nextafter(static_cast<float>(65535.0 / 32768.0), 3.0f),
                               2.0f,
                               2.5f,
                               -3.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  for (const double unit : {255.0, 32768.0}) {
    for (int k = 0; k <= static_cast<int>(unit); k += unit > 300.0 ? 97 : 1) {
      const float v = static_cast<float>(k / unit);
      values.push_back(v);
      values.push_back(std::nextafter(v, 0.0f));
      values.push_back(std::nextafter(v, 2.0f));
      values.push_back(static_cast<float>((k + 0.5) / unit));  // where rounding and truncation part
    }
  }
  const int n = static_cast<int>(values.size());
  std::vector<PixelF> pixels(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Each value in every channel, in turn: the channels must not mix.
    pixels[static_cast<size_t>(i)] = PixelF{values[static_cast<size_t>(i)], values[static_cast<size_t>((i + 1) % n)],
                                            values[static_cast<size_t>((i + 2) % n)],
                                            values[static_cast<size_t>((i + 3) % n)]};
  }
  sExpectStoredAsTheCpu<PF_Pixel8, kxStoreGlassPixel8>(pixels, kKXGlassDepth8u);
  sExpectStoredAsTheCpu<PF_Pixel16, kxStoreGlassPixel16>(pixels, kKXGlassDepth16u);
}

struct ShortWorldCase {
  const char* name;
  KXGlassDepth depth;
  int rowPad;       // added to the world's rows (negative: shorter than the width needs)
  int worldHeight;  // the world's own height; the frame's is 4
};

class MetalReadBackRefused : public ::testing::TestWithParam<ShortWorldCase> {};

TEST_P(MetalReadBackRefused, AWorldThatCannotHoldTheFrameIsLeftUntouched)
{
  const ShortWorldCase& c = GetParam();
  const int bpp = kxTestBytesPerPixel(c.depth);
  KXTestWorld out(4, c.worldHeight, c.depth);
  out.world()->rowbytes = 4 * bpp + c.rowPad;
  kxTestFillBusy(out, 3);
  const std::vector<uint8_t> before = kxTestPacked(out);
  std::vector<PixelF> pixels(16, PixelF{0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_EQ(kxMetalReadBack(pixels.data(), pixels.size() * 16, 4, 4, out.world(), c.depth),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(kxTestPacked(out), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MetalReadBackRefused,
                         ::testing::Values(ShortWorldCase{"FloatRowsTooShort", kKXGlassDepth32f, -4, 4},
                                           ShortWorldCase{"SixteenRowsTooShort", kKXGlassDepth16u, -2, 4},
                                           ShortWorldCase{"EightRowsTooShort", kKXGlassDepth8u, -1, 4},
                                           ShortWorldCase{"WorldLowerThanTheFrame", kKXGlassDepth8u, 0, 3}),
                         [](const ::testing::TestParamInfo<ShortWorldCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MetalReadBackShortBuffer, ABufferShorterThanTheFrameIs512)
{
  KXTestWorld out(4, 4, kKXGlassDepth32f);
  std::vector<PixelF> pixels(15);
  EXPECT_EQ(kxMetalReadBack(pixels.data(), pixels.size() * 16, 4, 4, out.world(), kKXGlassDepth32f),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  out.world()->data = nullptr;
  EXPECT_EQ(kxMetalReadBack(pixels.data(), 256, 4, 4, out.world(), kKXGlassDepth32f), PF_Err_BAD_CALLBACK_PARAM);
}

// ---- radius scaling -------------------------------------------------------------------------------

struct RadiusCase {
  const char* name;
  int outW, outH, layerW, layerH;
  double radius, expected;
};

class MetalRadius : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(MetalRadius, ScalesByTheLargerOutputToLayerRatio)
{
  const RadiusCase& c = GetParam();
  KXGlassRenderFrame f = kxTestDefaultFrame(c.outW, c.outH);
  f.width = c.outW;
  f.height = c.outH;
  f.layerWidth = c.layerW;
  f.layerHeight = c.layerH;
  EXPECT_DOUBLE_EQ(kxScaleRadiusToOutputPx(f, c.radius), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MetalRadius,
                         ::testing::Values(RadiusCase{"TwiceTheWidth", 200, 50, 100, 50, 3.0, 6.0},
                                           RadiusCase{"HalfSize", 50, 25, 100, 50, 4.0, 2.0},
                                           RadiusCase{"ZeroRadius", 200, 50, 100, 50, 0.0, 0.0},
                                           RadiusCase{"NegativeRadius", 200, 50, 100, 50, -1.0, 0.0},
                                           RadiusCase{"EmptySizesCountAsOne", 0, 0, 0, 0, 2.5, 2.5}),
                         [](const ::testing::TestParamInfo<RadiusCase>& info) { return std::string(info.param.name); });

// ---- the dispatches of a frame ----------------------------------------------------------------------

// A frame of W x H over a busy clear world, rendered straight through the Metal renderer.
struct MetalScene {
  MetalScene(int W, int H, KXGlassDepth d) : depth(d), clear(W, H, d), output(W, H, d)
  {
    kxTestFillBusy(clear, 7);
    frame = kxTestDefaultFrame(W, H);
    kxTestSetRoundedRect(&frame, 0, 0.5 * W, 0.5 * H, 0.3 * W, 0.3 * H, 40.0);
    frame.inputWorld = clear.world();
    frame.backdropWorld = clear.world();
    frame.frostRadiusPx = 0.0;
    frame.postBlurRadiusPx = 0.0;
  }
  PF_Err render(PF_LayerDef* frosted = nullptr, PF_LayerDef* matte = nullptr, KXGlassDepth matteDepth = kKXGlassDepth8u)
  {
    return KXMetalRenderCPUWorld(clear.world(), frosted, matte, output.world(), &frame, depth, matteDepth);
  }
  KXGlassDepth depth;
  KXTestWorld clear;
  KXTestWorld output;
  KXGlassRenderFrame frame;
};

class MetalDispatches : public MetalFixture {};

TEST_F(MetalDispatches, FrostPrePassStartsAboveOneHundredthOfAPixel)
{
  MetalScene s(40, 30, kKXGlassDepth32f);
  s.frame.layerWidth = 80;  // output half the layer: the radius halves
  s.frame.layerHeight = 60;
  s.frame.frostRadiusPx = 0.02;  // exactly 0.01 output pixels
  ASSERT_EQ(s.render(), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_prism_veil_kernel"}));

  kxMtlClearDispatchLog();
  s.frame.frostRadiusPx = 0.0202;
  ASSERT_EQ(s.render(), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(),
            std::vector<std::string>({"kx_pixelf_blur_horizontal", "kx_pixelf_blur_vertical", "kx_prism_veil_kernel"}));
  const std::vector<KXMtlDispatchRecord> log = kxMtlDispatchLog();
  EXPECT_EQ(log[0].grid.width, 40u);
  EXPECT_EQ(log[0].grid.height, 30u);
  EXPECT_EQ(log[0].valuesSize, 12u);
}

TEST_F(MetalDispatches, AGivenFrostedWorldIsUploadedInsteadOfAPrePass)
{
  MetalScene s(40, 30, kKXGlassDepth32f);
  s.frame.frostRadiusPx = 5.0;
  KXTestWorld frosted(40, 30, kKXGlassDepth32f);
  ASSERT_EQ(s.render(frosted.world()), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_prism_veil_kernel"}));
}

TEST_F(MetalDispatches, PostPathStartsAboveOneThousandthOfAPixelInViewOne)
{
  MetalScene s(40, 30, kKXGlassDepth32f);
  s.frame.postBlurRadiusPx = 0.001;
  ASSERT_EQ(s.render(), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_prism_veil_kernel"}));
  const long buffersWithout = kxMtlLiveObjects(kKXMtlBuffer);

  kxMtlClearDispatchLog();
  s.frame.postBlurRadiusPx = 0.5;
  ASSERT_EQ(s.render(), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_prism_veil_post_source", "kx_post_blur_horizontal",
                                                    "kx_post_blur_vertical", "kx_prism_veil_post_composite"}));
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlBuffer), buffersWithout) << "the post buffers live for one render";

  kxMtlClearDispatchLog();
  s.frame.debugView = 2;
  ASSERT_EQ(s.render(), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_prism_veil_kernel"}));
}

TEST_F(MetalDispatches, PostPathWithoutAllItsPipelinesRunsTheMainKernel)
{
  KXMtlStandInFaults f;
  f.missingFunctions = {"kx_post_blur_vertical"};  // required: the set-up fails, the CPU renders
  kxMtlSetFaults(f);
  MetalScene s(40, 30, kKXGlassDepth32f);
  s.frame.postBlurRadiusPx = 0.5;
  EXPECT_EQ(s.render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(kernelsRun().empty());
}

struct PackCase {
  const char* name;
  KXGlassDepth depth;
  const char* pack;
};

class MetalPacks : public MetalFixture, public ::testing::WithParamInterface<PackCase> {};

TEST_P(MetalPacks, OptionalPacksRunOnTheDeviceOrTheHostConvertsWithTheSamePixels)
{
  const PackCase& c = GetParam();
  MetalScene s(33, 17, c.depth);
  ASSERT_EQ(s.render(), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({c.pack, "kx_prism_veil_kernel"}));
  const std::vector<uint8_t> packedOnDevice = kxTestPacked(s.output);

  KXMtlStandInFaults f;
  f.missingFunctions = {"kx_pack_argb8_to_pixelf", "kx_pack_argb16_to_pixelf", "kx_pack_bgra128_to_pixelf",
                        "kx_unpack_pixelf_to_bgra128"};
  kxMtlSetFaults(f);
  kxMetalReleaseManualData();
  kxMtlClearDispatchLog();
  MetalScene hidden(33, 17, c.depth);
  ASSERT_EQ(hidden.render(), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_prism_veil_kernel"}));
  EXPECT_EQ(kxTestPacked(hidden.output), packedOnDevice);
  EXPECT_EQ(kxTestPacked(hidden.output), kxTestPacked(s.clear)) << "the test's glass kernel copies the backdrop";
}

INSTANTIATE_TEST_SUITE_P(Cases, MetalPacks,
                         ::testing::Values(PackCase{"Eight", kKXGlassDepth8u, "kx_pack_argb8_to_pixelf"},
                                           PackCase{"Sixteen", kKXGlassDepth16u, "kx_pack_argb16_to_pixelf"}),
                         [](const ::testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });

TEST_F(MetalDispatches, TheMatteSourceIsTheDistanceFieldBeforeTheMatteWorld)
{
  MetalScene s(40, 30, kKXGlassDepth32f);
  KXTestWorld matte(20, 10, kKXGlassDepth8u);
  s.frame.shapeSource = 2;
  s.frame.matteWidth = 20;
  s.frame.matteHeight = 10;
  ASSERT_EQ(s.render(nullptr, matte.world(), kKXGlassDepth8u), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_pack_argb8_to_pixelf", "kx_prism_veil_kernel"}));
  EXPECT_EQ(kxMtlDispatchLog()[0].grid.width, 20u);

  // A ready CPU field wins: the matte world is neither uploaded nor packed.
  KXMatteSDF field;
  ASSERT_TRUE(field.buildEmpty(40, 30));
  s.frame.matteSdf = &field;
  kxMtlClearDispatchLog();
  ASSERT_EQ(s.render(nullptr, matte.world(), kKXGlassDepth8u), PF_Err_NONE);
  EXPECT_EQ(kernelsRun(), std::vector<std::string>({"kx_prism_veil_kernel"}));
}

TEST_F(MetalDispatches, AMatteSizeBeyondTheMatteWorldIsRefusedNotRead)
{
  MetalScene s(40, 30, kKXGlassDepth32f);
  KXTestWorld matte(20, 10, kKXGlassDepth32f);
  s.frame.shapeSource = 2;
  s.frame.matteWidth = 40;  // the frame's figure, larger than the world
  s.frame.matteHeight = 30;
  const std::vector<uint8_t> before = kxTestPacked(s.output);
  EXPECT_EQ(s.render(nullptr, matte.world(), kKXGlassDepth32f), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(kxTestPacked(s.output), before);
  EXPECT_NE(std::string(KXGetLastMetalCompileError()).find("upload"), std::string::npos);
}

struct GroupCase {
  const char* name;
  unsigned executionWidth, maxThreads;
  unsigned expectWidth, expectHeight;
};

class MetalThreadgroups : public MetalFixture, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(MetalThreadgroups, AreTheExecutionWidthByTheRestOfTheCapacityAtMostSixteenHigh)
{
  const GroupCase& c = GetParam();
  KXMtlStandInFaults f;
  f.threadExecutionWidth = c.executionWidth;
  f.maxTotalThreadsPerThreadgroup = c.maxThreads;
  kxMtlSetFaults(f);
  kxMetalReleaseManualData();
  MetalScene s(40, 30, kKXGlassDepth32f);
  ASSERT_EQ(s.render(), PF_Err_NONE);
  ASSERT_EQ(kxMtlDispatchLog().size(), 1u);
  EXPECT_EQ(kxMtlDispatchLog()[0].threadgroup.width, c.expectWidth);
  EXPECT_EQ(kxMtlDispatchLog()[0].threadgroup.height, c.expectHeight);
}

INSTANTIATE_TEST_SUITE_P(Cases, MetalThreadgroups,
                         ::testing::Values(GroupCase{"Wide", 32, 1024, 32, 16}, GroupCase{"Narrow", 32, 64, 32, 2},
                                           GroupCase{"OneRow", 16, 16, 16, 1}, GroupCase{"ZeroWidth", 0, 8, 1, 8},
                                           GroupCase{"FewerThreadsThanTheWidth", 32, 16, 16, 1},
                                           GroupCase{"OneThread", 32, 1, 1, 1}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST_F(MetalDispatches, OutputsOnePixelWideOrHighAreDeclined)
{
  for (const auto& size : {std::make_pair(1, 30), std::make_pair(40, 1)}) {
    MetalScene s(size.first, size.second, kKXGlassDepth8u);
    EXPECT_EQ(s.render(), PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_TRUE(kernelsRun().empty());
}

// ---- failures fall back to the CPU ----------------------------------------------------------------

struct FailureCase {
  const char* name;
  KXMtlStandInFaults faults;
  bool retriedByTheNextRender;  // the process-wide data was not made, so the next render makes it
};

KXMtlStandInFaults sFaults(void (*set)(KXMtlStandInFaults&))
{
  KXMtlStandInFaults f;
  set(f);
  return f;
}

class MetalFallback : public MetalFixture, public ::testing::WithParamInterface<FailureCase> {};

// The orchestration's scene: glass over a busy layer, post blur and frost on.
struct OrchestratedScene {
  OrchestratedScene(int W, int H, KXGlassDepth d) : depth(d), input(W, H, d), output(W, H, d)
  {
    kxTestFillBusy(input, 11);
    frame = kxTestDefaultFrame(W, H);
    kxTestSetRoundedRect(&frame, 0, 0.5 * W, 0.5 * H, 0.3 * W, 0.3 * H, 40.0);
    frame.inputWorld = input.world();
    frame.frostRadiusPx = 2.0;
    frame.postBlurRadiusPx = 1.5;
  }
  PF_Err render(int renderPath, PF_OutData* out_data = nullptr)
  {
    frame.renderPath = renderPath;
    return kxRenderGlassCommonOn(backEnd, nullptr, out_data, frame, output.world(), depth, depth, 1, nullptr);
  }
  KXGlassDepth depth;
  KXTestWorld input;
  KXTestWorld output;
  KXGlassRenderFrame frame;
  KXRenderBackEnd backEnd = kxPlatformRenderBackEnd();
};

TEST_P(MetalFallback, TheFrameIsTheCpuFrameWithoutAMessageAndEveryObjectIsGivenBack)
{
  const FailureCase& c = GetParam();
  OrchestratedScene cpu(48, 36, kKXGlassDepth8u);
  ASSERT_EQ(cpu.render(2), PF_Err_NONE);

  // Process-wide objects made before the fault count as "where they were".
  if (c.retriedByTheNextRender) {
    kxMetalReleaseManualData();
  } else {
    OrchestratedScene warm(48, 36, kKXGlassDepth8u);
    ASSERT_EQ(warm.render(1), PF_Err_NONE);
  }
  const long liveBefore = kxMtlLiveObjectsTotal();
  gKXLastMetalCompileError.set(nullptr);
  kxMtlSetFaults(c.faults);
  kxMtlClearDispatchLog();

  OrchestratedScene gpu(48, 36, kKXGlassDepth8u);
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  EXPECT_EQ(gpu.render(1, &out), PF_Err_NONE);
  EXPECT_EQ(kxTestPacked(gpu.output), kxTestPacked(cpu.output)) << "byte for byte the CPU Only frame";
  EXPECT_EQ(out.return_msg[0], '\0');
  EXPECT_STRNE(KXGetLastMetalCompileError(), "");
  EXPECT_EQ(kxMtlLiveObjectsTotal(), liveBefore) << "per-render objects still alive";
  // What a tool reads back: a failed Metal attempt with the plug-in's own diagnostic.
  KXGpuRenderTrace trace;
  ASSERT_EQ(kxCopyGpuRenderTrace(&trace), 0);
  EXPECT_STREQ(trace.path, "Metal");
  EXPECT_EQ(trace.attempted, 1);
  EXPECT_NE(trace.result, PF_Err_NONE);
  EXPECT_STREQ(trace.diagnostic, KXGetLastMetalCompileError());

  kxMtlResetFaults();
  kxMtlClearDispatchLog();
  OrchestratedScene again(48, 36, kKXGlassDepth8u);
  EXPECT_EQ(again.render(1), PF_Err_NONE);
  const std::vector<std::string> run = kernelsRun();
  EXPECT_NE(std::find(run.begin(), run.end(), "kx_prism_veil_post_composite"), run.end())
      << "the next render renders on the device";
  ASSERT_EQ(kxCopyGpuRenderTrace(&trace), 0);
  EXPECT_EQ(trace.attempted, 1);
  EXPECT_EQ(trace.result, PF_Err_NONE);
  EXPECT_STREQ(trace.diagnostic, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetalFallback,
    ::testing::Values(
        FailureCase{"NoDevice", sFaults([](KXMtlStandInFaults& f) { f.noDevice = true; }), true},
        FailureCase{"NoQueue", sFaults([](KXMtlStandInFaults& f) { f.noQueue = true; }), true},
        FailureCase{"CompileErrorWithText", sFaults([](KXMtlStandInFaults& f) { f.compileError = 1; }), true},
        FailureCase{"CompileErrorWithoutText", sFaults([](KXMtlStandInFaults& f) { f.compileError = 2; }), true},
        FailureCase{"RequiredPipelineMissing",
                    sFaults([](KXMtlStandInFaults& f) { f.missingFunctions = {"kx_prism_veil_kernel"}; }), true},
        FailureCase{"FirstBufferFails", sFaults([](KXMtlStandInFaults& f) { f.buffersBeforeFailure = 0; }), false},
        FailureCase{"FourthBufferFails", sFaults([](KXMtlStandInFaults& f) { f.buffersBeforeFailure = 3; }), false},
        FailureCase{"NoCommandBuffer", sFaults([](KXMtlStandInFaults& f) { f.noCommandBuffer = true; }), false},
        FailureCase{"NoEncoder", sFaults([](KXMtlStandInFaults& f) { f.noEncoder = true; }), false},
        FailureCase{"CommandBufferError", sFaults([](KXMtlStandInFaults& f) { f.commandBufferError = true; }), false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- a failure after the distance field was built on the device ----------------------------------

enum FieldSource { kFieldMatteLayer, kFieldSelfLayerAlpha };

struct FieldFailureCase {
  const char* name;
  FieldSource source;
  KXGlassDepth depth;
  bool pipelineMissing;  // else every buffer from some count on fails, swept over the counts
  // The field comes from the uploaded matte world (the CPU-prepared route fails), and the matte
  // has no extent hint, so the centre comes from a field's window.
  bool uploadRoute;
};

void PrintTo(const FieldFailureCase& c, std::ostream* os) { *os << c.name; }

// The orchestration's scene over a disc of alpha: the matte layer's, or the layer's own.
struct FieldScene : OrchestratedScene {
  FieldScene(const FieldFailureCase& c, int W, int H) : OrchestratedScene(W, H, c.depth), matte(W, H, c.depth)
  {
    kx_test_metal::kxTestFillDisc(matte, 0.62 * W, 0.4 * H, 0.3 * H);
    frame.magnification = 1.4;  // the centre the field gives moves the glass
    if (c.uploadRoute) {
      backEnd.gpuSdfBuild = [](KXMatteSDFGpu*, const KXMatteSDFGpuBuildInput*) { return 512; };
      matte.world()->extent_hint = PF_LRect{0, 0, 0, 0};
    }
    if (c.source == kFieldMatteLayer) {
      kx_test_metal::kxTestUseAlignedMatte(frame, matte);
    } else {
      kx_test_metal::kxTestFillDisc(input, 0.45 * W, 0.5 * H, 0.3 * H);
      frame.shapeSource = 3;
    }
  }
  KXTestWorld matte;
};

class MetalFieldFallback : public MetalFixture, public ::testing::WithParamInterface<FieldFailureCase> {
 protected:
  // Whether the last render built its field on the device and then failed to render.
  static bool fieldBuiltThenRenderFailed()
  {
    bool field = false;
    for (const KXMtlDispatchRecord& r : kxMtlDispatchLog()) field = field || (r.kernel == "kx_sdf_pack_to_pixelf" && r.ran);
    KXGpuRenderTrace trace;
    return field && kxCopyGpuRenderTrace(&trace) == 0 && trace.attempted && trace.result != PF_Err_NONE;
  }
};

TEST_P(MetalFieldFallback, TheFrameIsTheCpuOnlyFrameNotOneOverTheDevicesField)
{
  const FieldFailureCase& c = GetParam();
  const int W = 160, H = 100;
  FieldScene cpu(c, W, H);
  ASSERT_EQ(cpu.render(2), PF_Err_NONE);
  const std::vector<uint8_t> expected = kxTestPacked(cpu.output);

  if (c.pipelineMissing) {
    kxMetalReleaseManualData();
    KXMtlStandInFaults f;
    f.missingFunctions = {"kx_prism_veil_kernel"};
    kxMtlSetFaults(f);
    FieldScene gpu(c, W, H);
    ASSERT_EQ(gpu.render(1), PF_Err_NONE);
    ASSERT_TRUE(fieldBuiltThenRenderFailed());
    EXPECT_EQ(kxTestPacked(gpu.output), expected) << "byte for byte the CPU Only frame";
    return;
  }
  FieldScene warm(c, W, H);  // the process's Metal objects and the thread's field buffers exist
  ASSERT_EQ(warm.render(1), PF_Err_NONE);
  int failuresAfterTheField = 0;
  for (long n = 0; n < 64; ++n) {
    KXMtlStandInFaults f;
    f.buffersBeforeFailure = n;
    kxMtlSetFaults(f);
    kxMtlClearDispatchLog();
    FieldScene gpu(c, W, H);
    ASSERT_EQ(gpu.render(1), PF_Err_NONE);
    KXGpuRenderTrace trace;
    ASSERT_EQ(kxCopyGpuRenderTrace(&trace), 0);
    if (trace.result == PF_Err_NONE) break;  // every buffer of the render was made
    if (!fieldBuiltThenRenderFailed()) continue;
    ++failuresAfterTheField;
    EXPECT_EQ(kxTestPacked(gpu.output), expected) << "buffer " << n << " failed: byte for byte the CPU Only frame";
  }
  EXPECT_GT(failuresAfterTheField, 0) << "no buffer failed after the field's";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetalFieldFallback,
    ::testing::Values(
        FieldFailureCase{"MatteLayerPipelineMissing", kFieldMatteLayer, kKXGlassDepth8u, true, false},
        FieldFailureCase{"MatteLayerBuffersFail", kFieldMatteLayer, kKXGlassDepth16u, false, false},
        FieldFailureCase{"MatteLayerUploadedPipelineMissing", kFieldMatteLayer, kKXGlassDepth8u, true, true},
        FieldFailureCase{"MatteLayerUploadedBuffersFail", kFieldMatteLayer, kKXGlassDepth8u, false, true},
        FieldFailureCase{"SelfLayerAlphaPipelineMissing", kFieldSelfLayerAlpha, kKXGlassDepth16u, true, false},
        FieldFailureCase{"SelfLayerAlphaBuffersFail", kFieldSelfLayerAlpha, kKXGlassDepth8u, false, false}),
    [](const ::testing::TestParamInfo<FieldFailureCase>& info) { return std::string(info.param.name); });

TEST_F(MetalDispatches, CompileErrorsReachTheDiagnostic)
{
  KXMtlStandInFaults f;
  f.compileError = 1;
  kxMtlSetFaults(f);
  MetalScene s(40, 30, kKXGlassDepth8u);
  EXPECT_EQ(s.render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(std::string(KXGetLastMetalCompileError()).find("injected compile failure"), std::string::npos);
  f.compileError = 2;
  kxMtlSetFaults(f);
  EXPECT_EQ(s.render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastMetalCompileError(), "(no description)");
  kxMtlResetFaults();
  EXPECT_EQ(s.render(), PF_Err_NONE);
  EXPECT_STREQ(KXGetLastMetalCompileError(), "") << "a library that compiles empties the text";
}

// ---- device data of host devices -------------------------------------------------------------------

struct FakeHostDevice {
  PF_GPUDeviceInfo info = {};
  PF_Err infoResult = PF_Err_NONE;
  bool suite = true;
};
FakeHostDevice& sHost()
{
  static FakeHostDevice host;
  return host;
}

SPBasicSuite* sDeviceBasic()
{
  static PF_GPUDeviceSuite1 devices = {nullptr,
                                       [](PF_ProgPtr, A_u_long, PF_GPUDeviceInfo* info) -> PF_Err {
                                         *info = sHost().info;
                                         return sHost().infoResult;
                                       },
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  static SPBasicSuite basic = {[](const char* name, A_long version, const void** suite) -> SPErr {
                                 if (!sHost().suite || std::string(name) != kPFGPUDeviceSuite || version != 1) {
                                   return kSPSuiteNotFoundError;
                                 }
                                 *suite = &devices;
                                 return kSPNoError;
                               },
                               [](const char*, A_long) -> SPErr { return kSPNoError; },
                               [](const char* a, const char* b) -> A_Boolean { return std::strcmp(a, b) == 0; }};
  return &basic;
}

class MetalDeviceSetup : public MetalFixture {
 protected:
  void SetUp() override
  {
    MetalFixture::SetUp();
    sHost() = FakeHostDevice();
    device = kxMtlCreateSystemDefaultDevice();
    sHost().info.device_framework = PF_GPU_Framework_METAL;
    sHost().info.compatibleB = 1;
    sHost().info.devicePV = device;
    std::memset(&in, 0, sizeof(in));
    in.pica_basicP = sDeviceBasic();
    setupIn = {PF_GPU_Framework_METAL, 0};
    setupOut = {nullptr};
    extra = {&setupIn, &setupOut};
  }
  void TearDown() override
  {
    kxMtlReleaseAs(device);
    MetalFixture::TearDown();
  }
  PF_Err setdown()
  {
    PF_GPUDeviceSetdownInput input = {setupOut.gpu_data, PF_GPU_Framework_METAL, 0};
    PF_GPUDeviceSetdownExtra e = {&input};
    return KXMetalDeviceSetdown(&in, nullptr, &e);
  }
  KXMtlDevice* device = nullptr;
  PF_InData in;
  PF_GPUDeviceSetupInput setupIn;
  PF_GPUDeviceSetupOutput setupOut;
  PF_GPUDeviceSetupExtra extra;
};

TEST_F(MetalDeviceSetup, MakesItsOwnQueueWhenTheHostGivesNoneAndReleasesEverythingAtSetdown)
{
  const long live = kxMtlLiveObjectsTotal();
  ASSERT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_NONE);
  ASSERT_NE(setupOut.gpu_data, nullptr);
  const KXMetalGpuData* data = static_cast<const KXMetalGpuData*>(setupOut.gpu_data);
  EXPECT_EQ(data->device, device);
  ASSERT_NE(data->queue, nullptr);
  for (int i = 0; i < kKXMetalPipelineCount; ++i) EXPECT_NE(data->pipelines[i], nullptr) << i;
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlCommandQueue), 1 + 0) << "the record holds the only reference to its queue";
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlLibrary), 0);
  EXPECT_EQ(setdown(), PF_Err_NONE);
  EXPECT_EQ(kxMtlLiveObjectsTotal(), live);
}

TEST_F(MetalDeviceSetup, UsesTheHostsQueueAndLeavesItToTheHost)
{
  KXMtlCommandQueue* hostQueue = kxMtlDeviceNewCommandQueue(device);
  sHost().info.command_queuePV = hostQueue;
  const long live = kxMtlLiveObjectsTotal();
  ASSERT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_NONE);
  ASSERT_NE(setupOut.gpu_data, nullptr);
  EXPECT_EQ(static_cast<const KXMetalGpuData*>(setupOut.gpu_data)->queue, hostQueue);
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlCommandQueue), 1);
  EXPECT_EQ(setdown(), PF_Err_NONE);
  EXPECT_EQ(kxMtlLiveObjectsTotal(), live);
  kxMtlReleaseAs(hostQueue);
}

TEST_F(MetalDeviceSetup, DevicesThatAreNotForUsGiveNoDataAndNoError)
{
  sHost().info.compatibleB = 0;
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_NONE);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  sHost().info.compatibleB = 1;
  sHost().info.device_framework = PF_GPU_Framework_OPENCL;
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_NONE);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  setupIn.what_gpu = PF_GPU_Framework_CUDA;
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_NONE);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  EXPECT_EQ(setdown(), PF_Err_NONE);
}

TEST_F(MetalDeviceSetup, FailuresReturnTheirCodesAndLeakNothing)
{
  const long live = kxMtlLiveObjectsTotal();
  EXPECT_EQ(KXMetalDeviceSetup(nullptr, nullptr, &extra), PF_Err_BAD_CALLBACK_PARAM);
  sHost().infoResult = PF_Err_INVALID_INDEX;
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_INVALID_INDEX);
  sHost().infoResult = PF_Err_NONE;
  sHost().suite = false;
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), 13);
  sHost().suite = true;
  KXMtlStandInFaults f;
  f.noQueue = true;
  kxMtlSetFaults(f);
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
  f = KXMtlStandInFaults();
  f.compileError = 1;
  kxMtlSetFaults(f);
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
  f = KXMtlStandInFaults();
  f.missingFunctions = {"kx_post_blur_horizontal"};
  kxMtlSetFaults(f);
  EXPECT_EQ(KXMetalDeviceSetup(&in, nullptr, &extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  EXPECT_EQ(kxMtlLiveObjectsTotal(), live);
  PF_GPUDeviceSetdownExtra noInput = {nullptr};
  EXPECT_EQ(KXMetalDeviceSetdown(&in, nullptr, &noInput), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
