// The Windows form on the host's CUDA device, through the simulated host, with both runtimes:
// - the stand-in runtime renders the frame on the device (the kernels' C++ form): it agrees with
//   CPU Only within the kernels' tolerance and gives every block of device memory back;
// - the CUDA runtime itself, with no driver on this machine, fails at the first call: the frame is
//   rendered again on the CPU, byte for byte CPU Only, without a message or any device memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_host_call_count.h"
#include "test_host_start.h"
#include "test_render_path.h"
#include "tools/kxpv-render/test_picture.h"
#include "unit/kx_test_case_name.h"
#include "unit/kx_test_picture_diff.h"

namespace {

const A_long kW = 160;
const A_long kH = 100;

enum class Runtime { StandIn, Cuda };

struct CudaCase {
  const char* name;
  Runtime runtime;
  int bitDepth;
  A_long silhouette;  // 1 built-in, 2 Matte Layer, 3 Self Layer
};

void PrintTo(const CudaCase& c, std::ostream* os) { *os << c.name; }

const char* sPlugin(Runtime runtime)
{
#if defined(KX_TEST_PLUGIN_WINDOWS_CUDART)
  if (runtime == Runtime::Cuda) return KX_TEST_PLUGIN_WINDOWS_CUDART;
#endif
  return runtime == Runtime::StandIn ? KX_TEST_PLUGIN_WINDOWS : nullptr;
}

// Whether pixel (x, y) lies in the block from (left, top) to (right, bottom) with corners rounded
// by 12 pixels. On the device the distance field of a Matte Layer or Self Layer is built by jump
// flooding, which departs most from the CPU's exact transform at sharp corners.
bool sInRoundedBlock(A_long x, A_long y, A_long left, A_long top, A_long right, A_long bottom)
{
  const double r = 12.0;
  const double cx = 0.5 * (left + right), cy = 0.5 * (top + bottom);
  const double dx = std::max(std::fabs(x + 0.5 - cx) - (0.5 * (right - left) - r), 0.0);
  const double dy = std::max(std::fabs(y + 0.5 - cy) - (0.5 * (bottom - top) - r), 0.0);
  return std::hypot(dx, dy) < r;
}

class WindowsCudaRender : public ::testing::TestWithParam<CudaCase> {
 protected:
  void SetUp() override
  {
    const CudaCase& c = GetParam();
    const char* plugin = sPlugin(c.runtime);
    if (!plugin) GTEST_SKIP() << "nvcc was not found: the Windows form on the CUDA runtime is not built";
    ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, plugin, kW, kH));
    ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), 0);
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    KXSimPicture layer = kxpvTestPicture(kW, kH, c.bitDepth);
    if (c.silhouette == 3) {
      // Self Layer: the silhouette is the layer's own alpha, an opaque rounded block on a clear layer.
      for (A_long y = 0; y < kH; ++y) {
        for (A_long x = 0; x < kW; ++x) {
          if (!sInRoundedBlock(x, y, 40, 25, 120, 75)) layer.setUnit(x, y, PF_PixelFloat{0, 0, 0, 0});
        }
      }
    }
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(layer)));
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, c.silhouette));
    if (c.silhouette == 2) {
      auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(kW, kH, c.bitDepth));
      for (A_long y = 20; y < 80; ++y) {
        for (A_long x = 30; x < 110; ++x) {
          if (sInRoundedBlock(x, y, 30, 20, 110, 80)) matte->setUnit(x, y, PF_PixelFloat{1, 1, 1, 1});
        }
      }
      ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer, matte));
    }
  }
  void TearDown() override
  {
    if (host) host->faults().clear();
    effect.reset();
  }
  KXSimSmartResult render(bool cpuOnly)
  {
    return kxTestRenderOnPath(*host, *effect, cpuOnly, PF_GPU_Framework_CUDA, GetParam().bitDepth);
  }
  long calls(const char* name) const { return kxTestCallCount(*host, name); }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

TEST_P(WindowsCudaRender, AgainstCpuOnly)
{
  const CudaCase& c = GetParam();
  const KXSimSmartResult cpu = render(true);
  ASSERT_EQ(cpu.err, PF_Err_NONE) << cpu.render.returnMessage;
  const KXSimSmartResult gpu = render(false);
  ASSERT_EQ(gpu.err, PF_Err_NONE) << gpu.render.returnMessage;
  EXPECT_EQ(gpu.render.returnMessage, "");
  EXPECT_EQ(calls("AcquireExclusiveDeviceAccess"), 1);
  EXPECT_EQ(calls("ReleaseExclusiveDeviceAccess"), 1);
  ASSERT_EQ(gpu.output.width, cpu.output.width);
  ASSERT_EQ(gpu.output.height, cpu.output.height);
  long differing = 0;
  const double worst = kxTestWorstPictureDifference(gpu.output, cpu.output, &differing);
  if (c.runtime == Runtime::Cuda) {
    // No driver: the first runtime call fails, before any device memory is asked for.
    EXPECT_EQ(calls("AllocateDeviceMemory"), 0);
    EXPECT_EQ(worst, 0.0) << differing << " pixels differ from CPU Only";
  } else {
    EXPECT_GT(calls("AllocateDeviceMemory"), 0);
    EXPECT_EQ(calls("AllocateDeviceMemory"), calls("FreeDeviceMemory"));
    if (c.silhouette == 1) {
      // The device reads back without rounding and works in single precision.
      const double step = c.bitDepth == 8 ? 1.0 / 255.0 : c.bitDepth == 16 ? 1.0 / 32768.0 : 0.0;
      EXPECT_LE(worst, step + 2e-4);
    } else {
      // The glass reads the distance field the CUDA render built on the device.
      KX_EXPECT_WITHIN_FIELD_TOLERANCE(kxTestFieldDifference(gpu.output, cpu.output));
    }
    EXPECT_GT(differing, 0) << "the frame came from the device, not from the CPU composite";
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

const CudaCase kCases[] = {
    {"StandInBuiltIn8", Runtime::StandIn, 8, 1},       {"StandInBuiltIn16", Runtime::StandIn, 16, 1},
    {"StandInBuiltIn32", Runtime::StandIn, 32, 1},     {"StandInMatteLayer8", Runtime::StandIn, 8, 2},
    {"StandInMatteLayer16", Runtime::StandIn, 16, 2},  {"StandInMatteLayer32", Runtime::StandIn, 32, 2},
    {"StandInSelfLayer8", Runtime::StandIn, 8, 3},     {"StandInSelfLayer16", Runtime::StandIn, 16, 3},
    {"StandInSelfLayer32", Runtime::StandIn, 32, 3},   {"CudaRuntimeBuiltIn8", Runtime::Cuda, 8, 1},
    {"CudaRuntimeBuiltIn16", Runtime::Cuda, 16, 1},    {"CudaRuntimeBuiltIn32", Runtime::Cuda, 32, 1},
    {"CudaRuntimeMatteLayer8", Runtime::Cuda, 8, 2},   {"CudaRuntimeMatteLayer16", Runtime::Cuda, 16, 2},
    {"CudaRuntimeMatteLayer32", Runtime::Cuda, 32, 2}, {"CudaRuntimeSelfLayer8", Runtime::Cuda, 8, 3},
    {"CudaRuntimeSelfLayer16", Runtime::Cuda, 16, 3},  {"CudaRuntimeSelfLayer32", Runtime::Cuda, 32, 3},
};

INSTANTIATE_TEST_SUITE_P(Frames, WindowsCudaRender, ::testing::ValuesIn(kCases), KXTestCaseName());

}  // namespace
