// What a failed GPU step of the Windows form leaves for diagnosis: every OpenCL call of the render
// and of the distance field that can fail (buffers, programs, kernel arguments, enqueues, writes,
// reads, retains) leaves a text that names its stage and the platform's error, so a failed attempt
// never reads as a bare error code; so does every other failure of the render, in place of an
// earlier one's text. Every step of the device lease on both routes keeps its stop with the lease
// (the render's record carries it), out of the back ends' texts.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "Windows/KXPrismVeil_GpuDeviceLease.h"
#include "Windows/KXPrismVeil_OpenCLMatteSDF.h"
#include "Windows/KXPrismVeil_OpenCLRender.h"
#include "test_host_in_process.h"
#include "test_opencl_device_offer.h"
#include "test_opencl_fakes.h"

namespace {

enum class Step {
  DeviceRecord,  // the render thread's device record for the host's device
  Render,        // the OpenCL render, its record made beforehand
  SdfAttach,     // the distance field bound to the device, the record made beforehand
  SdfBuild,      // a build of the distance field, bound beforehand
  OpenCLLease,   // the device lease of the OpenCL route
  CudaLease,     // the device lease of the CUDA route
};

struct DiagnosticRow {
  const char* name;
  Step step;
  const char* failCall;  // an OpenCL call of the table, or a host suite call for the leases
  int status;            // what it returns
  double frostRadiusPx;  // the render's frost radius (a pre-pass above 0.01)
  const char* text;      // the diagnostic that names the stage and the error
};

void PrintTo(const DiagnosticRow& r, std::ostream* os) { *os << r.name; }

// The host with an OpenCL and a CUDA device, and an 8 x 6 frame over 8-bit worlds.
class WindowsGpuDiagnosticsHost : public ::testing::Test {
 protected:
  void SetUp() override
  {
    host = kxTestHostInProcess();
    ASSERT_NO_FATAL_FAILURE(kxTestOfferOpenCLDevice(*host, &openCLDevice, &input));
    cudaDevice = host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
    ASSERT_GE(cudaDevice, 0);
    in_data = kxTestInDataOf(*host);
    kxInitRenderFrame(&frame);
    frame.width = frame.layerWidth = 8;
    frame.height = frame.layerHeight = 6;
    frame.postBlurRadiusPx = 0.0;
    gKXLastOpenCLCompileError.clear();
    gKXLastCudaError.clear();
  }
  void TearDown() override
  {
    EXPECT_EQ(kxFakeOpenCL().memLive, 0);
    EXPECT_EQ(kxFakeOpenCL().kernelsLive, 0);
    EXPECT_EQ(kxFakeOpenCL().contextBalance, 0);
    EXPECT_EQ(kxFakeOpenCL().queueBalance, 0);
    gKXLastOpenCLCompileError.clear();
    gKXLastCudaError.clear();
  }

  // Runs the row's step with its call failing, on a thread of its own so the thread's device
  // record and distance field start empty and go with it; the step's result.
  PF_Err runOpenCL(const DiagnosticRow& row)
  {
    PF_Err err = PF_Err_NONE;
    std::thread t([&] {
      PF_SmartRenderExtra extra{&input, nullptr};
      PF_Err made = PF_Err_NONE;
      if (row.step != Step::DeviceRecord && !kxOpenCLThreadDeviceData(&in_data, input.device_index, &made)) {
        err = -1;
        return;
      }
      std::unique_ptr<KXOpenCLMatteSDF> sdf(new KXOpenCLMatteSDF);
      if (row.step == Step::SdfBuild && kxOpenCLSdfAttachToAEDevice(sdf.get(), &in_data, &extra) != PF_Err_NONE) {
        err = -1;
        return;
      }
      gKXLastOpenCLCompileError.clear();
      kxFakeOpenCL().fail[row.failCall] = row.status;
      switch (row.step) {
        case Step::DeviceRecord:
        case Step::Render: {
          frame.frostRadiusPx = row.frostRadiusPx;
          err = KXOpenCLRenderCPUWorld(&in_data, &extra, &clear, nullptr, nullptr, &output, &frame, kKXGlassDepth8u,
                                       kKXGlassDepth8u);
          break;
        }
        case Step::SdfAttach:
          err = kxOpenCLSdfAttachToAEDevice(sdf.get(), &in_data, &extra);
          break;
        case Step::SdfBuild: {
          std::vector<float> coverage(16, 0.0f);
          coverage[5] = coverage[6] = 1.0f;
          KXMatteSDFGpuBuildInput in{};
          in.coverage = coverage.data();
          in.width = in.fullWidth = 4;
          in.height = in.fullHeight = 4;
          in.normalBlurPasses = 2;
          in.blendCoverageNormals = 1;
          err = KXOpenCLMatteSDFBuild(sdf.get(), &in);
          break;
        }
        default:
          break;
      }
      kxFakeOpenCL().fail.clear();
    });
    t.join();
    return err;
  }

  PF_Err runLease(const DiagnosticRow& row, std::string* stop)
  {
    PF_SmartRenderInput bound{};
    const bool cuda = row.step == Step::CudaLease;
    bound.what_gpu = cuda ? PF_GPU_Framework_CUDA : PF_GPU_Framework_OPENCL;
    bound.device_index = static_cast<A_u_long>(cuda ? cudaDevice : openCLDevice);
    PF_SmartRenderExtra binding{&bound, nullptr};
    host->faults().failCall(row.failCall, row.status);
    const KXGpuDeviceLease lease(&in_data, &binding, true);
    EXPECT_FALSE(lease.ready());
    char text[kKXLeaseStopTextSize];
    kxLeaseStopText(lease, text, sizeof(text));
    *stop = text;
    return lease.status;
  }

  KXFakeOpenCLScope fake;
  std::unique_ptr<KXSimHost> host;
  long openCLDevice = -1;
  long cudaDevice = -1;
  PF_InData in_data{};
  PF_SmartRenderInput input{};
  KXGlassRenderFrame frame;
  std::vector<uint8_t> clearBytes = std::vector<uint8_t>(8 * 6 * 4, 200);
  std::vector<uint8_t> outputBytes = std::vector<uint8_t>(8 * 6 * 4, 77);
  PF_LayerDef clear = sWorld(clearBytes);
  PF_LayerDef output = sWorld(outputBytes);

  static PF_LayerDef sWorld(std::vector<uint8_t>& bytes)
  {
    PF_LayerDef w{};
    w.width = 8;
    w.height = 6;
    w.rowbytes = 8 * 4;
    w.data = bytes.data();
    return w;
  }
};

class WindowsGpuDiagnostics : public WindowsGpuDiagnosticsHost, public ::testing::WithParamInterface<DiagnosticRow> {};

TEST_P(WindowsGpuDiagnostics, AFailureNamesItsStageAndError)
{
  const DiagnosticRow& row = GetParam();
  if (row.step == Step::CudaLease || row.step == Step::OpenCLLease) {
    std::string stop;
    EXPECT_NE(runLease(row, &stop), PF_Err_NONE);
    EXPECT_EQ(stop, row.text);
    // A failed attempt on another thread that read the shared texts would take this stop for its own.
    EXPECT_STREQ(KXGetLastOpenCLCompileError(), "") << "a lease's stop is no back end's failure";
    EXPECT_STREQ(KXGetLastCudaError(), "") << "a lease's stop is no back end's failure";
    return;
  }
  const PF_Err err = runOpenCL(row);
  ASSERT_NE(err, -1) << "the step's preparation failed";
  EXPECT_NE(err, PF_Err_NONE);
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), row.text);
  EXPECT_STREQ(KXGetLastCudaError(), "") << "the other route's text";
}

constexpr Step Record = Step::DeviceRecord;
constexpr Step Render = Step::Render;
constexpr Step Attach = Step::SdfAttach;
constexpr Step Build = Step::SdfBuild;

const DiagnosticRow kRows[] = {
    // The render thread's device record: the host's context and queue are retained and the
    // kernel library is made from its text.
    {"RecordRetainContext", Record, "retainContext", -5, 0, "retain device context: OpenCL error -5"},
    {"RecordRetainQueue", Record, "retainCommandQueue", -6, 0, "retain device command queue: OpenCL error -6"},
    {"RecordProgram", Record, "createProgramWithSource", -30, 0, "create program: OpenCL error -30"},
    // The render.
    {"RenderBuffer", Render, "createBuffer", -4, 0, "create raw world buffer: OpenCL error -4"},
    {"RenderArgument", Render, "setKernelArg", -38, 0, "set argument 0 of kx_pack_argb8_to_pixelf: OpenCL error -38"},
    {"RenderPackEnqueue", Render, "enqueue:kx_pack_argb8_to_pixelf", -5, 0,
     "enqueue kx_pack_argb8_to_pixelf: OpenCL error -5"},
    {"RenderRetain", Render, "retainMemObject", -6, 0, "retain clear buffer for Frost: OpenCL error -6"},
    {"RenderFrostEnqueue", Render, "enqueue:kx_pixelf_blur_horizontal", -36, 5.0,
     "enqueue Frost blur horizontal: OpenCL error -36"},
    {"RenderReadBack", Render, "enqueueReadBuffer", -30, 0, "read output buffer: OpenCL error -30"},
    // The distance field: bound to the device, then built.
    {"SdfRetainContext", Attach, "retainContext", -5, 0, "retain SDF context: OpenCL error -5"},
    {"SdfRetainQueue", Attach, "retainCommandQueue", -6, 0, "retain SDF command queue: OpenCL error -6"},
    {"SdfProgram", Attach, "createProgramWithSource", -6, 0, "create SDF program: OpenCL error -6"},
    {"SdfBuffer", Build, "createBuffer", -4, 0, "create SDF buffer dCoverage: OpenCL error -4"},
    {"SdfWrite", Build, "enqueueWriteBuffer", -5, 0, "write SDF coverage: OpenCL error -5"},
    {"SdfArgument", Build, "setKernelArg", -38, 0, "set argument 0 of kx_sdf_copy_float: OpenCL error -38"},
    {"SdfEnqueue", Build, "enqueue:kx_sdf_jfa_init", -5, 0, "enqueue kx_sdf_jfa_init: OpenCL error -5"},
    {"SdfReadBack", Build, "enqueueReadBuffer", -30, 0, "read SDF readback: OpenCL error -30"},
    // The device lease, on each route in its own route's text.
    {"OpenCLLeaseCount", Step::OpenCLLease, "GetDeviceCount", 7, 0,
     "GPU device lease: lease-count (error 7, OpenCL device 0)"},
    {"OpenCLLeaseAcquire", Step::OpenCLLease, "AcquireExclusiveDeviceAccess", 9, 0,
     "GPU device lease: lease-acquire (error 9, OpenCL device 0)"},
    {"OpenCLLeaseInfo", Step::OpenCLLease, "GetDeviceInfo", 11, 0,
     "GPU device lease: lease-info (error 11, OpenCL device 0)"},
    {"CudaLeaseCount", Step::CudaLease, "GetDeviceCount", 7, 0, "GPU device lease: lease-count (error 7, CUDA device 1)"},
    {"CudaLeaseAcquire", Step::CudaLease, "AcquireExclusiveDeviceAccess", 4, 0,
     "GPU device lease: lease-acquire (error 4, CUDA device 1)"},
    {"CudaLeaseInfo", Step::CudaLease, "GetDeviceInfo", 11, 0, "GPU device lease: lease-info (error 11, CUDA device 1)"},
};

INSTANTIATE_TEST_SUITE_P(Failures, WindowsGpuDiagnostics, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<DiagnosticRow>& info) {
                           return std::string(info.param.name);
                         });

// Failures of the render that are no OpenCL call, each after a failure that left a text on the
// same thread: each names itself, never the earlier failure.
enum class Quiet { NoOpenCLDevice, NoInData, NoFrame, EmptyWorld, NoPixels, OutputWithoutPixels };

struct QuietRow {
  const char* name;
  Quiet which;
  PF_Err err;
  const char* text;
};

void PrintTo(const QuietRow& r, std::ostream* os) { *os << r.name; }

class WindowsGpuDiagnosticsAfterAFailure : public WindowsGpuDiagnosticsHost,
                                           public ::testing::WithParamInterface<QuietRow> {};

TEST_P(WindowsGpuDiagnosticsAfterAFailure, AFailureNamesItselfNotAnEarlierOne)
{
  const QuietRow& row = GetParam();
  PF_Err err = -1;
  std::string earlier, text, own;
  std::thread t([&] {
    PF_SmartRenderExtra extra{&input, nullptr};
    PF_Err made = PF_Err_NONE;
    const KXOpenCLGpuData* data = kxOpenCLThreadDeviceData(&in_data, input.device_index, &made);
    if (!data) return;
    kxFakeOpenCL().fail["createBuffer"] = -4;
    KXOpenCLRenderCPUWorld(&in_data, &extra, &clear, nullptr, nullptr, &output, &frame, kKXGlassDepth8u,
                           kKXGlassDepth8u);
    kxFakeOpenCL().fail.clear();
    earlier = KXGetLastOpenCLCompileError();
    PF_SmartRenderInput cuda = input;
    cuda.what_gpu = PF_GPU_Framework_CUDA;
    PF_SmartRenderExtra cudaExtra{&cuda, nullptr};
    PF_LayerDef noPixels = output;
    noPixels.data = nullptr;
    KXOpenCLWorldBuffer buffer;
    switch (row.which) {
      case Quiet::NoOpenCLDevice:
        err = KXOpenCLRenderCPUWorld(&in_data, &cudaExtra, &clear, nullptr, nullptr, &output, &frame, kKXGlassDepth8u,
                                     kKXGlassDepth8u);
        break;
      case Quiet::NoInData:
        err = KXOpenCLRenderCPUWorld(nullptr, &extra, &clear, nullptr, nullptr, &output, &frame, kKXGlassDepth8u,
                                     kKXGlassDepth8u);
        break;
      case Quiet::NoFrame:
        err = kxRunOpenCLKernel(data, &in_data, &extra, &clear, nullptr, nullptr, &output, nullptr, kKXGlassDepth8u,
                                kKXGlassDepth8u);
        break;
      case Quiet::EmptyWorld:
        err = kxOpenCLUploadWorld(data, &in_data, &extra, &clear, 0, 6, kKXGlassDepth8u, &buffer);
        break;
      case Quiet::NoPixels:
        err = kxOpenCLUploadPixelF(data, nullptr, 0, &buffer);
        break;
      case Quiet::OutputWithoutPixels:
        err = KXOpenCLRenderCPUWorld(&in_data, &extra, &clear, nullptr, nullptr, &noPixels, &frame, kKXGlassDepth8u,
                                     kKXGlassDepth8u);
        break;
    }
    kxOpenCLReleaseWorldBuffer(&buffer);
    text = KXGetLastOpenCLCompileError();
    own = gKXLastOpenCLCompileError.ownText();
  });
  t.join();
  ASSERT_EQ(earlier, "create raw world buffer: OpenCL error -4") << "the earlier failure and its text";
  EXPECT_EQ(err, row.err);
  EXPECT_EQ(text, row.text);
  EXPECT_EQ(own, row.text) << "the thread's own record";
}

const QuietRow kQuietRows[] = {
    {"NoOpenCLDevice", Quiet::NoOpenCLDevice, PF_Err_BAD_CALLBACK_PARAM,
     "OpenCL render: the render names no OpenCL device (error 516)"},
    {"NoInData", Quiet::NoInData, PF_Err_BAD_CALLBACK_PARAM, "OpenCL render: no host input data (error 516)"},
    {"NoFrame", Quiet::NoFrame, PF_Err_BAD_CALLBACK_PARAM,
     "OpenCL render: a device record, world or frame is missing (error 516)"},
    {"EmptyWorld", Quiet::EmptyWorld, PF_Err_BAD_CALLBACK_PARAM,
     "OpenCL render: a world to upload is missing or empty (error 516)"},
    {"NoPixels", Quiet::NoPixels, PF_Err_BAD_CALLBACK_PARAM,
     "OpenCL render: no pixels or no place to upload them (error 516)"},
    {"OutputWithoutPixels", Quiet::OutputWithoutPixels, PF_Err_BAD_CALLBACK_PARAM,
     "OpenCL render: the output world cannot take the read-back (error 516)"},
};

INSTANTIATE_TEST_SUITE_P(Failures, WindowsGpuDiagnosticsAfterAFailure, ::testing::ValuesIn(kQuietRows),
                         [](const ::testing::TestParamInfo<QuietRow>& info) { return std::string(info.param.name); });


}  // namespace

#endif  // KX_PLATFORM_WINDOWS
