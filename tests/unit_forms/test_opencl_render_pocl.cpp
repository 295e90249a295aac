// The OpenCL render of the Windows form on the machine's OpenCL device (PoCL), against the CPU
// composite of the same frame: one table over the render's paths and depths. The device works in
// single precision and reads back without rounding, so the two agree within a stated tolerance.
// The frames render on the test's own thread, so the library compiles once per test process.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_MatteSDF.h"
#include "Windows/KXPrismVeil_OpenCLRender.h"
#include "test_host_in_process.h"
#include "test_opencl_device_offer.h"
#include "unit/kx_test_case_name.h"
#include "unit/kx_test_cpu_reference.h"
#include "unit/kx_test_frames.h"

namespace {

const int kW = 96;
const int kH = 64;

KXColor sGradient(int x, int y) { return kxTestGradient(x, y, kW, kH); }

struct PoclScene {
  explicit PoclScene(int depth) : depth(depth), input(kW, kH, depth), matte(kW, kH, depth), output(kW, kH, depth)
  {
    input.fill(sGradient);
    frame = kxTestDefaultFrame(kW, kH);
    kxTestAttachBackdrop(&frame, input);
    frame.shapeCount = 1;
    kxTestSetRoundedRect(&frame, 0, 0.5 * kW, 0.5 * kH, 56.0, 36.0, 20.0);
    frame.frostRadiusPx = 0.0;
    frame.postBlurRadiusPx = 0.0;
    frame.shadowOffsetYPx = -3.0;
    frame.shadowExpandPx = 4.0;
    frame.refractionThicknessPx = 8.0;
  }
  int depth;
  KXTestWorld input;
  KXTestWorld matte;
  KXTestWorld output;
  KXMatteSDF field;
  KXGlassRenderFrame frame;
};

void sMatteLayer(PoclScene& s)
{
  s.matte.fill([](int x, int y) { return KXColor{1.0, 1.0, 1.0, std::hypot(x - 40.0, y - 30.0) < 20.0 ? 1.0 : 0.0}; });
  kxTestAttachFittedMatte(&s.frame, s.matte, &s.field);
}

// The read-back truncates: one step of the depth below the exact value, plus single precision.
const double kFloat = 2e-4;
const double kStep16 = 1.0 / 32768.0 + kFloat;
const double kStep8 = 1.0 / 255.0 + kFloat;

struct PoclCase {
  const char* name;
  int depth;
  std::function<void(PoclScene&)> setup;
  double maxTolerance;
};

const PoclCase kPoclCases[] = {
    {"Rectangle8", kKXGlassDepth8u, [](PoclScene&) {}, kStep8},
    {"Rectangle16", kKXGlassDepth16u, [](PoclScene&) {}, kStep16},
    {"Rectangle32", kKXGlassDepth32f, [](PoclScene&) {}, kFloat},
    {"FrostOnTheDevice16", kKXGlassDepth16u, [](PoclScene& s) { s.frame.frostRadiusPx = 4.0; }, kStep16},
    {"FrostOnTheDevice8", kKXGlassDepth8u, [](PoclScene& s) { s.frame.frostRadiusPx = 5.0; }, 2.0 * kStep8},
    {"PostBlur32", kKXGlassDepth32f, [](PoclScene& s) { s.frame.postBlurRadiusPx = 3.0; }, kFloat},
    {"MatteLayerCpuField8", kKXGlassDepth8u, sMatteLayer, kStep8},
    {"MatteLayerWorld32", kKXGlassDepth32f,
     [](PoclScene& s) {
       sMatteLayer(s);
       s.frame.matteSdf = nullptr;  // the matte world itself goes up
     },
     kFloat},
};

void PrintTo(const PoclCase& c, std::ostream* os) { *os << c.name; }

class OpenCLRenderOnPoCL : public ::testing::TestWithParam<PoclCase> {};

TEST_P(OpenCLRenderOnPoCL, AgreesWithTheCpuComposite)
{
  const PoclCase& c = GetParam();
  PoclScene scene(c.depth);
  c.setup(scene);
  if (::testing::Test::HasFatalFailure()) return;

  // The CPU composite, frosted and post-blurred the CPU's way.
  KXGlassRenderFrame cpu = scene.frame;
  if (cpu.matteSdf == nullptr && cpu.matteWorld == nullptr) cpu.matteWidth = cpu.matteHeight = 0;
  std::vector<KXColor> reference;
  ASSERT_NO_FATAL_FAILURE(kxTestCpuReference(cpu, c.depth, &reference));

  // The device render through the host's OpenCL device.
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  long device = -1;
  PF_SmartRenderInput input{};
  ASSERT_NO_FATAL_FAILURE(kxTestOfferOpenCLDevice(*host, &device, &input));
  PF_InData in_data = kxTestInDataOf(*host);
  PF_SmartRenderExtra extra{&input, nullptr};
  ASSERT_EQ(KXOpenCLRenderCPUWorld(&in_data, &extra, scene.input.world(), nullptr, scene.frame.matteWorld,
                                   scene.output.world(), &scene.frame, static_cast<KXGlassDepth>(c.depth),
                                   static_cast<KXGlassDepth>(c.depth)),
            PF_Err_NONE)
      << KXGetLastOpenCLCompileError();

  double worst = 0.0;
  int shaded = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const KXColor got = scene.output.get(x, y);
      const KXColor& want = reference[static_cast<size_t>(y) * kW + x];
      worst = std::max({worst, std::fabs(got.r - want.r), std::fabs(got.g - want.g), std::fabs(got.b - want.b),
                        std::fabs(got.a - want.a)});
      shaded += kxTestShaded(scene.input.get(x, y), got);
    }
  }
  EXPECT_LE(worst, c.maxTolerance);
  EXPECT_GT(shaded, kW * kH / 10);  // the output is the glass, not the backdrop passed through
}

INSTANTIATE_TEST_SUITE_P(Frames, OpenCLRenderOnPoCL, ::testing::ValuesIn(kPoclCases), KXTestCaseName());

}  // namespace

#endif
