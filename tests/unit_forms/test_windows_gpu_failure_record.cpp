// A failed OpenCL call of the Windows form's render, through the whole smart render in this
// process: the record a tool reads after the frame (kxpv-render --verbose prints it) carries the
// failed stage and the platform's error, not a bare host error code, and the frame is rendered
// again on the CPU.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <condition_variable>
#include <memory>
#include <mutex>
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

// The host with an OpenCL device and the effect over the test picture, with the fake OpenCL calls.
class WindowsGpuFailureRecordHost : public ::testing::Test {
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

class WindowsGpuFailureRecord : public WindowsGpuFailureRecordHost, public ::testing::WithParamInterface<FailureRow> {};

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

// ---- Two renders that fail differently at once ------------------------------------------------
// The first render's read-back fails; it then waits, its failure written but its record not yet
// taken, while a second render on another thread fails its own way. Each record names its own
// failure.
enum class Second {
  LeaseStops,    // the second render's device lease stops (the host's device count fails)
  BufferFails,   // the second render's first buffer fails, on a device of its own
};

struct TwoThreadsRow {
  const char* name;
  Second second;
  const char* secondText;  // what the second render's record says
};

void PrintTo(const TwoThreadsRow& r, std::ostream* os) { *os << r.name; }

// The script of the two renders, read by the calls below on each render's thread.
struct KXTwoRenders {
  std::mutex m;
  std::condition_variable cv;
  bool firstFailed = false;  // the first render's read-back failed
  bool secondDone = false;   // the second render has taken its record
};

KXTwoRenders* sTwo = nullptr;
thread_local int tRole = 0;               // 1: the first render's thread, 2: the second's
thread_local bool tReadBackFailed = false;

cl_int sReadBuffer(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size, void* out, cl_uint n,
                   const cl_event* wait, cl_event* event)
{
  if (tRole == 1) {
    tReadBackFailed = true;
    return CL_INVALID_VALUE;
  }
  return kx_fake_opencl::enqueueReadBuffer(q, m, blocking, offset, size, out, n, wait, event);
}

cl_mem sCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* status)
{
  if (tRole == 2) {
    if (status) *status = CL_MEM_OBJECT_ALLOCATION_FAILURE;
    return nullptr;
  }
  return kx_fake_opencl::createBuffer(context, flags, size, host, status);
}

// The first render's buffers go back after its failure was written: there it waits for the second.
cl_int sReleaseMemObject(cl_mem mem)
{
  if (tRole == 1 && tReadBackFailed) {
    tReadBackFailed = false;
    std::unique_lock<std::mutex> lock(sTwo->m);
    sTwo->firstFailed = true;
    sTwo->cv.notify_all();
    sTwo->cv.wait(lock, [] { return sTwo->secondDone; });
  }
  return kx_fake_opencl::releaseMemObject(mem);
}

class WindowsGpuFailureRecordTwoThreads : public WindowsGpuFailureRecordHost,
                                          public ::testing::WithParamInterface<TwoThreadsRow> {};

TEST_P(WindowsGpuFailureRecordTwoThreads, EachRecordNamesItsOwnFailure)
{
  const TwoThreadsRow& row = GetParam();
  std::string why;
  ASSERT_EQ(host->gpuDevices().addOpenCLDevice(true, &why), 1) << why;
  ASSERT_TRUE(effect->setPopup(kKXParamRenderPath, kKXRenderPathCpuOnly));
  KXSimRenderOptions options;
  options.whatGpu = PF_GPU_Framework_OPENCL;
  const KXSimSmartResult cpu = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, options), options);
  ASSERT_EQ(cpu.err, PF_Err_NONE);
  ASSERT_TRUE(effect->setPopup(kKXParamRenderPath, kKXRenderPathAuto));

  KXOpenCLCalls calls = kxOpenCL();
  calls.enqueueReadBuffer = sReadBuffer;
  calls.createBuffer = sCreateBuffer;
  calls.releaseMemObject = sReleaseMemObject;
  kxSetOpenCLCalls(&calls);
  KXTwoRenders two;
  sTwo = &two;

  KXSimSmartResult first, second;
  KXGpuRenderTrace firstTrace{}, secondTrace{};
  std::thread firstThread([&] {
    tRole = 1;
    first = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, options), options);
    kxCopyGpuRenderTrace(&firstTrace);
  });
  {
    std::unique_lock<std::mutex> lock(two.m);
    two.cv.wait(lock, [&] { return two.firstFailed; });
  }
  std::thread secondThread([&] {
    tRole = 2;
    KXSimRenderOptions own = options;
    if (row.second == Second::BufferFails) own.deviceIndex = 1;
    if (row.second == Second::LeaseStops) host->faults().failCall("GetDeviceCount", 7);
    second = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, own), own);
    host->faults().clear();
    kxCopyGpuRenderTrace(&secondTrace);
  });
  secondThread.join();
  {
    std::lock_guard<std::mutex> lock(two.m);
    two.secondDone = true;
    two.cv.notify_all();
  }
  firstThread.join();
  kxSetOpenCLCalls(nullptr);
  sTwo = nullptr;

  ASSERT_EQ(first.err, PF_Err_NONE) << first.render.returnMessage;
  ASSERT_EQ(second.err, PF_Err_NONE) << second.render.returnMessage;
  EXPECT_EQ(firstTrace.attempted, 1);
  EXPECT_STREQ(firstTrace.diagnostic, "read output buffer: OpenCL error -30");
  EXPECT_STREQ(secondTrace.diagnostic, row.secondText);
  EXPECT_EQ(first.output.argb, cpu.output.argb) << "the first render's retry is the CPU Only frame";
  EXPECT_EQ(second.output.argb, cpu.output.argb) << "the second render's CPU frame";
  EXPECT_EQ(kxFakeOpenCL().memLive, 0);
  EXPECT_EQ(kxFakeOpenCL().kernelsLive, 0);
}

const TwoThreadsRow kTwoThreadsRows[] = {
    {"SecondLeaseStops", Second::LeaseStops, "GPU device lease: lease-count (error 7, OpenCL device 0)"},
    {"SecondBufferFails", Second::BufferFails, "create raw world buffer: OpenCL error -4"},
};

INSTANTIATE_TEST_SUITE_P(Renders, WindowsGpuFailureRecordTwoThreads, ::testing::ValuesIn(kTwoThreadsRows),
                         [](const ::testing::TestParamInfo<TwoThreadsRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
