// What a failed GPU step of the Windows form leaves for diagnosis: every OpenCL call of the render
// and of the distance field that can fail (buffers, programs, kernel arguments, enqueues, writes,
// reads, retains) and every step of the device lease on both routes leaves a text that names its
// stage and the platform's error, so a failed attempt never reads as a bare error code.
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

class WindowsGpuDiagnostics : public ::testing::TestWithParam<DiagnosticRow> {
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

  PF_Err runLease(const DiagnosticRow& row)
  {
    PF_SmartRenderInput bound{};
    const bool cuda = row.step == Step::CudaLease;
    bound.what_gpu = cuda ? PF_GPU_Framework_CUDA : PF_GPU_Framework_OPENCL;
    bound.device_index = static_cast<A_u_long>(cuda ? cudaDevice : openCLDevice);
    PF_SmartRenderExtra binding{&bound, nullptr};
    host->faults().failCall(row.failCall, row.status);
    const KXGpuDeviceLease lease(&in_data, &binding, true);
    EXPECT_FALSE(lease.ready());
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

TEST_P(WindowsGpuDiagnostics, AFailureNamesItsStageAndError)
{
  const DiagnosticRow& row = GetParam();
  const bool cuda = row.step == Step::CudaLease;
  const bool lease = cuda || row.step == Step::OpenCLLease;
  const PF_Err err = lease ? runLease(row) : runOpenCL(row);
  ASSERT_NE(err, -1) << "the step's preparation failed";
  EXPECT_NE(err, PF_Err_NONE);
  EXPECT_STREQ(cuda ? KXGetLastCudaError() : KXGetLastOpenCLCompileError(), row.text);
  EXPECT_STREQ(cuda ? KXGetLastOpenCLCompileError() : KXGetLastCudaError(), "") << "the other route's text";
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

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
