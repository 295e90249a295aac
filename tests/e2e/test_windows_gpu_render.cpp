// The Windows form renders on the host's OpenCL device (PoCL here) through the simulated host:
// the GPU frame against CPU Only, the lease in the call log, a GPU failure that renders the frame
// again on the CPU byte for byte, a failed release that fails the render with its message, and
// CPU Only asking for no device at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_host_call_count.h"
#include "test_host_start.h"
#include "test_render_path.h"
#include "tools/kxpv-render/test_picture.h"
#include "unit/kx_test_picture_diff.h"

namespace {

const A_long kW = 240;
const A_long kH = 160;

class WindowsGpuRender : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, KX_TEST_PLUGIN_WINDOWS, kW, kH));
    std::string why;
    ASSERT_EQ(host->gpuDevices().addOpenCLDevice(true, &why), 0) << why;
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    picture = std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8));
    ASSERT_TRUE(effect->setLayerPicture(0, picture));
  }
  void TearDown() override
  {
    host->faults().clear();
    effect.reset();
  }
  KXSimSmartResult render(bool cpuOnly) { return kxTestRenderOnPath(*host, *effect, cpuOnly, PF_GPU_Framework_OPENCL); }
  long calls(const char* name) const { return kxTestCallCount(*host, name); }
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  std::shared_ptr<KXSimPicture> picture;
};

TEST_F(WindowsGpuRender, OpenCLRendersTheFrameUnderALease)
{
  const KXSimSmartResult cpu = render(true);
  ASSERT_EQ(cpu.err, PF_Err_NONE);
  EXPECT_EQ(calls("AcquireExclusiveDeviceAccess"), 0);
  EXPECT_EQ(host->suites().acquired(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1), 0);  // CPU Only asks for nothing

  const KXSimSmartResult gpu = render(false);
  ASSERT_EQ(gpu.err, PF_Err_NONE) << gpu.render.returnMessage;
  EXPECT_EQ(gpu.render.returnMessage, "");
  EXPECT_EQ(calls("AcquireExclusiveDeviceAccess"), 1);
  EXPECT_EQ(calls("ReleaseExclusiveDeviceAccess"), 1);
  long differing = 0;
  // The device reads back without rounding and works in single precision: within one 8-bit step.
  EXPECT_LE(kxTestWorstPictureDifference(gpu.output, cpu.output, &differing), 1.0 / 255.0 + 1e-6);
  EXPECT_GT(differing, 0) << "the frame came from the device, not from the CPU composite";
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(WindowsGpuRender, FailedGpuRenderIsRenderedAgainOnTheCpuByteForByte)
{
  const KXSimSmartResult cpu = render(true);
  ASSERT_EQ(cpu.err, PF_Err_NONE);
  // The lease's device query goes ahead; the render's own device record then cannot be made.
  host->faults().failCall("GetDeviceInfo", PF_Err_INTERNAL_STRUCT_DAMAGED, 1, 1);
  const KXSimSmartResult retried = render(false);
  ASSERT_EQ(retried.err, PF_Err_NONE);
  EXPECT_EQ(retried.render.returnMessage, "");
  EXPECT_EQ(calls("AcquireExclusiveDeviceAccess"), 1);
  EXPECT_EQ(calls("ReleaseExclusiveDeviceAccess"), 1);
  long differing = 0;
  EXPECT_EQ(kxTestWorstPictureDifference(retried.output, cpu.output, &differing), 0.0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(WindowsGpuRender, DeviceWithoutLeaseRendersOnTheCpuSilently)
{
  const KXSimSmartResult cpu = render(true);
  host->gpuDevices().device(0).compatible = false;
  const KXSimSmartResult fallback = render(false);
  ASSERT_EQ(fallback.err, PF_Err_NONE);
  EXPECT_EQ(fallback.render.returnMessage, "");
  EXPECT_EQ(calls("ReleaseExclusiveDeviceAccess"), 1);  // taken, found incompatible, given back
  long differing = 0;
  EXPECT_EQ(kxTestWorstPictureDifference(fallback.output, cpu.output, &differing), 0.0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(WindowsGpuRender, FailedReleaseAfterAGoodGpuRenderFailsTheRender)
{
  host->faults().failCall("ReleaseExclusiveDeviceAccess", 7, 0, 1);
  const KXSimSmartResult r = render(false);
  EXPECT_EQ(r.err, 7);
  EXPECT_EQ(r.render.returnMessage,
            "GPU device lease release failed 7; CPU fallback disabled because ownership is ambiguous. "
            "cur={fw=OpenCL dev=0 data=0}");
  EXPECT_EQ(calls("ReleaseExclusiveDeviceAccess"), 1);  // no second try, no CPU render
  // The host takes back what the render could not give back, and says so.
  EXPECT_EQ(host->counters().gpuDevicesHeld, 0);
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 1);
}

// Frames only a few pixels high or wide, with a matte layer of two bars across the long side: the
// OpenCL frame against CPU Only. The host places the matte over the layer, so both distance fields
// reach beyond the output, where the matte has no coverage.
struct ThinFrame {
  const char* name;
  A_long width;
  A_long height;
};

void PrintTo(const ThinFrame& f, std::ostream* os) { *os << f.name; }

class WindowsGpuThinFrames : public ::testing::TestWithParam<ThinFrame> {};

TEST_P(WindowsGpuThinFrames, OpenCLAgreesWithCpuOnly)
{
  const ThinFrame& f = GetParam();
  std::unique_ptr<KXSimHost> host;
  ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, KX_TEST_PLUGIN_WINDOWS, f.width, f.height));
  std::string why;
  ASSERT_EQ(host->gpuDevices().addOpenCLDevice(true, &why), 0) << why;
  KXSimEffect effect(*host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  ASSERT_TRUE(effect.setLayerPicture(0, std::make_shared<KXSimPicture>(kxpvTestPicture(f.width, f.height, 8))));
  auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(f.width, f.height, 8));
  const bool wide = f.width >= f.height;
  const A_long n = wide ? f.width : f.height;
  for (A_long y = 0; y < f.height; ++y) {
    for (A_long x = 0; x < f.width; ++x) {
      const A_long t = wide ? x : y;
      if ((t >= n / 5 && t < 7 * n / 15) || (t >= 2 * n / 3 && t < 13 * n / 15)) matte->setUnit(x, y, PF_PixelFloat{1, 1, 1, 1});
    }
  }
  ASSERT_TRUE(effect.setPopup(kKXParamSilhouetteFrom, 2));
  ASSERT_TRUE(effect.setLayerPicture(kKXParamMatteLayer, matte));
  const KXSimSmartResult cpu = kxTestRenderOnPath(*host, effect, true, PF_GPU_Framework_OPENCL);
  ASSERT_EQ(cpu.err, PF_Err_NONE);
  const KXSimSmartResult gpu = kxTestRenderOnPath(*host, effect, false, PF_GPU_Framework_OPENCL);
  ASSERT_EQ(gpu.err, PF_Err_NONE) << gpu.render.returnMessage;
  EXPECT_EQ(kxTestCallCount(*host, "AcquireExclusiveDeviceAccess"), 1);
  long differing = 0;
  // single precision against double and a jump-flooded field: within one 8-bit step, as a full frame
  EXPECT_LE(kxTestWorstPictureDifference(gpu.output, cpu.output, &differing), 1.0 / 255.0 + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowsGpuThinFrames,
                         ::testing::Values(ThinFrame{"W300xH2", 300, 2}, ThinFrame{"W300xH16", 300, 16},
                                           ThinFrame{"W8xH300", 8, 300}),
                         [](const ::testing::TestParamInfo<ThinFrame>& info) { return std::string(info.param.name); });

}  // namespace
