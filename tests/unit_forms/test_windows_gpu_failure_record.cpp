// A failed OpenCL call of the Windows form's render, through the whole smart render in this
// process: the record a tool reads after the frame (kxpv-render --verbose prints it) carries the
// failed stage and the platform's error, not a bare host error code, and the frame is rendered
// again on the CPU.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <memory>
#include <string>
#include <thread>

#include "KXPrismVeil_GpuTrace.h"
#include "e2e/test_render_path.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_gpu_field_scenes.h"
#include "test_opencl_fakes.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kW = 64;
const A_long kH = 48;

struct FailureRow {
  const char* name;
  const char* failCall;  // an OpenCL call of the fake table
  int status;            // what it returns
  double frost;          // the frost radius in pixels (a pre-pass above 0.01)
  const char* text;      // what the record says after the failed attempt
};

void PrintTo(const FailureRow& r, std::ostream* os) { *os << r.name; }

class WindowsGpuFailureRecord : public ::testing::TestWithParam<FailureRow> {
 protected:
  void SetUp() override
  {
    ASSERT_EQ(kxTestStartHostWithOpenCL(&host, kW, kH), "");
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8))));
  }
  void TearDown() override
  {
    effect.reset();
    host.reset();
  }
  KXFakeOpenCLScope fake;
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

TEST_P(WindowsGpuFailureRecord, TheRecordNamesTheStage)
{
  const FailureRow& row = GetParam();
  ASSERT_TRUE(effect->setFloat(kKXParamBlurRadius, row.frost));
  KXSimSmartResult cpu;
  KXSimSmartResult retried;
  KXGpuRenderTrace trace{};
  // On a thread of its own, so its device record is made in this render and goes with the thread.
  std::thread t([&] {
    cpu = kxTestRenderOnPath(*host, *effect, true, PF_GPU_Framework_OPENCL);
    kxFakeOpenCL().fail[row.failCall] = row.status;
    retried = kxTestRenderOnPath(*host, *effect, false, PF_GPU_Framework_OPENCL);
    kxFakeOpenCL().fail.clear();
    kxCopyGpuRenderTrace(&trace);
  });
  t.join();
  ASSERT_EQ(cpu.err, PF_Err_NONE);
  ASSERT_EQ(retried.err, PF_Err_NONE) << retried.render.returnMessage;
  EXPECT_EQ(retried.render.returnMessage, "");
  EXPECT_EQ(trace.attempted, 1);
  EXPECT_NE(trace.result, PF_Err_NONE);
  EXPECT_STREQ(trace.diagnostic, row.text);
  EXPECT_EQ(retried.output.argb, cpu.output.argb) << "the retry is the CPU Only frame";
  EXPECT_EQ(kxFakeOpenCL().memLive, 0);
  EXPECT_EQ(kxFakeOpenCL().kernelsLive, 0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

const FailureRow kRows[] = {
    // The render thread's device record, made at the render's first use of the device.
    {"RecordRetainContext", "retainContext", -5, 0, "retain device context: OpenCL error -5"},
    {"RecordRetainQueue", "retainCommandQueue", -6, 0, "retain device command queue: OpenCL error -6"},
    {"RecordProgram", "createProgramWithSource", -30, 0, "create program: OpenCL error -30"},
    // The render.
    {"RenderBuffer", "createBuffer", -4, 0, "create raw world buffer: OpenCL error -4"},
    {"RenderArgument", "setKernelArg", -38, 0, "set argument 0 of kx_pack_argb8_to_pixelf: OpenCL error -38"},
    {"RenderPackEnqueue", "enqueue:kx_pack_argb8_to_pixelf", -5, 0, "enqueue kx_pack_argb8_to_pixelf: OpenCL error -5"},
    {"RenderRetain", "retainMemObject", -6, 0, "retain clear buffer for Frost: OpenCL error -6"},
    {"RenderFrostEnqueue", "enqueue:kx_pixelf_blur_horizontal", -36, 5.0,
     "enqueue Frost blur horizontal: OpenCL error -36"},
    {"RenderReadBack", "enqueueReadBuffer", -30, 0, "read output buffer: OpenCL error -30"},
};

INSTANTIATE_TEST_SUITE_P(Calls, WindowsGpuFailureRecord, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
