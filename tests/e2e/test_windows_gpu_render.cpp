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

}  // namespace
