// A device lease that stops a Windows render before any GPU attempt, on both routes: the host's
// device count, exclusive access or device information fails. The host sees a CPU frame equal to
// CPU Only and no message, as before; kxpv-render --verbose, which reads the plug-in's record of
// the GPU step, names the lease's stop instead of only the route.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_host_call_count.h"
#include "test_host_start.h"
#include "test_render_path.h"
#include "tools/kxpv-render/rendered_on.h"
#include "tools/kxpv-render/test_picture.h"
#include "unit/kx_test_picture_diff.h"

namespace {

const A_long kW = 96;
const A_long kH = 64;

struct LeaseStop {
  const char* name;
  PF_GPU_Framework framework;
  const char* call;  // the host's device suite call that fails
  A_Err code;
  long releases;     // exclusive access given back: only when it had been taken
  const char* line;  // what --verbose says
};

void PrintTo(const LeaseStop& s, std::ostream* os) { *os << s.name; }

class WindowsLeaseStops : public ::testing::TestWithParam<LeaseStop> {};

KXGpuRenderTrace sTrace(const KXSimHost& host)
{
  KXGpuRenderTrace t = {};
  const auto copy = reinterpret_cast<int (*)(KXGpuRenderTrace*)>(host.pluginSymbol("kxCopyGpuRenderTrace"));
  EXPECT_NE(copy, nullptr);
  if (copy) copy(&t);
  return t;
}

TEST_P(WindowsLeaseStops, VerboseNamesTheStopAndTheHostSeesACpuFrame)
{
  const LeaseStop& s = GetParam();
  std::unique_ptr<KXSimHost> host;
  ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, KX_TEST_PLUGIN_WINDOWS, kW, kH));
  std::string why;
  const long device = s.framework == PF_GPU_Framework_OPENCL ? host->gpuDevices().addOpenCLDevice(true, &why)
                                                             : host->gpuDevices().addTokenDevice(s.framework);
  ASSERT_EQ(device, 0) << why;
  std::unique_ptr<KXSimEffect> effect(new KXSimEffect(*host));
  ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
  ASSERT_TRUE(effect->setLayerPicture(0, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8))));

  const KXSimSmartResult cpu = kxTestRenderOnPath(*host, *effect, true, s.framework);
  ASSERT_EQ(cpu.err, PF_Err_NONE);
  host->faults().failCall(s.call, s.code);
  const KXGpuRenderTrace before = sTrace(*host);
  const KXSimSmartResult stopped = kxTestRenderOnPath(*host, *effect, false, s.framework);
  const KXGpuRenderTrace after = sTrace(*host);
  host->faults().clear();

  ASSERT_EQ(stopped.err, PF_Err_NONE);
  EXPECT_EQ(stopped.render.returnMessage, "");
  EXPECT_EQ(kxTestCallCount(*host, "ReleaseExclusiveDeviceAccess"), s.releases);
  long differing = 0;
  EXPECT_EQ(kxTestWorstPictureDifference(stopped.output, cpu.output, &differing), 0.0);
  EXPECT_EQ(after.attempted, 0);
  EXPECT_EQ(kxpvRenderedOn(before, after, true), s.line);
  // A render that asks for no lease keeps no stop of an earlier one.
  ASSERT_EQ(kxTestRenderOnPath(*host, *effect, true, s.framework).err, PF_Err_NONE);
  EXPECT_EQ(kxpvRenderedOn(after, sTrace(*host), true), "rendered on the CPU without a GPU attempt (route cpu-only)\n");
  effect.reset();
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

const LeaseStop kStops[] = {
    {"OpenCLCount", PF_GPU_Framework_OPENCL, "GetDeviceCount", 7, 0,
     "rendered on the CPU without a GPU attempt (route opencl-current-device): GPU device lease: lease-count "
     "(error 7, OpenCL device 0)\n"},
    {"OpenCLAcquire", PF_GPU_Framework_OPENCL, "AcquireExclusiveDeviceAccess", 9, 0,
     "rendered on the CPU without a GPU attempt (route opencl-current-device): GPU device lease: lease-acquire "
     "(error 9, OpenCL device 0)\n"},
    {"OpenCLInfo", PF_GPU_Framework_OPENCL, "GetDeviceInfo", 11, 1,
     "rendered on the CPU without a GPU attempt (route opencl-current-device): GPU device lease: lease-info "
     "(error 11, OpenCL device 0)\n"},
    {"CudaCount", PF_GPU_Framework_CUDA, "GetDeviceCount", 7, 0,
     "rendered on the CPU without a GPU attempt (route cuda-current): GPU device lease: lease-count (error 7, CUDA "
     "device 0)\n"},
    {"CudaAcquire", PF_GPU_Framework_CUDA, "AcquireExclusiveDeviceAccess", 4, 0,
     "rendered on the CPU without a GPU attempt (route cuda-current): GPU device lease: lease-acquire (error 4, "
     "CUDA device 0)\n"},
    {"CudaInfo", PF_GPU_Framework_CUDA, "GetDeviceInfo", 11, 1,
     "rendered on the CPU without a GPU attempt (route cuda-current): GPU device lease: lease-info (error 11, CUDA "
     "device 0)\n"},
};

INSTANTIATE_TEST_SUITE_P(Calls, WindowsLeaseStops, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<LeaseStop>& info) { return std::string(info.param.name); });

}  // namespace
