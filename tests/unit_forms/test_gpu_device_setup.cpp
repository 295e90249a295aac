// GPU device setup and setdown through the simulated host, in both forms: which framework gets
// device data, what the capability flag says, how the host's failures pass through, and the
// OpenCL program set-up's failure paths (its OpenCL calls scripted, so no compiler runs here).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_OpenCL.h"
#include "test_host_in_process.h"
#include "test_opencl_fakes.h"

#if defined(KX_PLATFORM_WINDOWS)
#include "Windows/KXPrismVeil_CudaDevice.h"
#else
#include "kx_metal.h"
#endif

namespace {

// Drives GPU device setup and setdown through the simulated host and checks three answers
// together: the result code, the device data and the GPU render flag. A test adds a device to the
// host's table, breaks one thing, runs setup, then compares those answers with what it expects.
// Where setdown follows, the scripted OpenCL counters must be back at zero, so a reference kept by
// a failed step shows up. Two tables carry most cases: one crosses frameworks with what the host
// reports, the other fails one step of the OpenCL program set-up at a time. The last test leaves
// the scripted calls out and builds on the real device.
constexpr PF_OutFlags2 kGpuFlag = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;

#if defined(KX_PLATFORM_WINDOWS)
// Picks the expected column at run time, so both columns of the table are compiled in either form.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Adds one device of the framework: OpenCL devices are the machine's own, and so is a Metal device
// of the macOS form (its Metal-like device's default device, with a queue of the host's); others
// are tokens.
A_u_long sAddDevice(KXSimHost& host, PF_GPU_Framework framework)
{
  std::string why;
  long index = -1;
  if (framework == PF_GPU_Framework_OPENCL) {
    index = host.gpuDevices().addOpenCLDevice(true, &why);
#if defined(KX_PLATFORM_MACOS)
  } else if (framework == PF_GPU_Framework_METAL) {
    KXSimMetalCalls calls;
    calls.newDefaultDevice = kxMtlStandInNewDefaultDevice;
    calls.newCommandQueue = kxMtlStandInNewCommandQueue;
    calls.release = kxMtlStandInRelease;
    index = host.gpuDevices().addMetalDevice(calls, true, true, &why);
#endif
  } else {
    index = host.gpuDevices().addTokenDevice(framework);
  }
  // A non-fatal check, because gtest's ASSERT macros need a function returning void. On failure
  // the index becomes 0, since casting -1 to the unsigned type would give a huge table index.
  EXPECT_GE(index, 0) << why;
  return static_cast<A_u_long>(index < 0 ? 0 : index);
}

// ---- Framework x what the back end finds ------------------------------------------------------

enum class Outcome { Data, NoData, Error };

// One row holds the answers of both forms, and the test reads only the pair for the form it is
// built in. The name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
struct SetupRow {
  const char* name;
  PF_GPU_Framework framework;
  Outcome outcome;
  // What the form answers: the result and whether device data (and so the flag) came back.
  PF_Err windowsResult;
  // Stands for the flag too: the test expects the flag exactly when data comes back.
  bool windowsData;
  PF_Err macResult;
  bool macData;
};

// 512 is PF_Err_INTERNAL_STRUCT_DAMAGED, the code the Error rows make GetDeviceInfo fail with. A
// framework the form does not serve answers 0 without data even then: Metal_Error is 0 on Windows
// but 512 on macOS, and Cuda_Error is the reverse.
const SetupRow kSetupRows[] = {
    {"None_Data", PF_GPU_Framework_NONE, Outcome::Data, 0, false, 0, false},
    {"None_Error", PF_GPU_Framework_NONE, Outcome::Error, 0, false, 0, false},
    {"OpenCL_Data", PF_GPU_Framework_OPENCL, Outcome::Data, 0, true, 0, true},
    {"OpenCL_NoData", PF_GPU_Framework_OPENCL, Outcome::NoData, 0, false, 0, false},
    {"OpenCL_Error", PF_GPU_Framework_OPENCL, Outcome::Error, 512, false, 512, false},
    {"Metal_Data", PF_GPU_Framework_METAL, Outcome::Data, 0, false, 0, true},
    {"Metal_NoData", PF_GPU_Framework_METAL, Outcome::NoData, 0, false, 0, false},
    {"Metal_Error", PF_GPU_Framework_METAL, Outcome::Error, 0, false, 512, false},
    {"Cuda_Data", PF_GPU_Framework_CUDA, Outcome::Data, 0, true, 0, false},
    {"Cuda_NoData", PF_GPU_Framework_CUDA, Outcome::NoData, 0, false, 0, false},
    {"Cuda_Error", PF_GPU_Framework_CUDA, Outcome::Error, 512, false, 0, false},
    {"DirectX_Data", PF_GPU_Framework_DIRECTX, Outcome::Data, 0, false, 0, false},
    {"DirectX_Error", PF_GPU_Framework_DIRECTX, Outcome::Error, 0, false, 0, false},
};

class GpuDeviceSetupTable : public ::testing::TestWithParam<SetupRow> {};

TEST_P(GpuDeviceSetupTable, ResultDataAndFlag)
{
  const SetupRow& row = GetParam();
  // Declared before the host, so it is destroyed after it and the scripted calls stay in place for
  // the host's whole life.
  KXFakeOpenCLScope fake;
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = sAddDevice(*host, row.framework);
  // The device is added as usable and only then marked incompatible, so NoData rows differ from
  // Data rows in this one field. Error rows leave the device alone and make the query about it
  // fail.
  if (row.outcome == Outcome::NoData) host->gpuDevices().device(index).compatible = false;
  if (row.outcome == Outcome::Error) host->faults().failCall("GetDeviceInfo", PF_Err_INTERNAL_STRUCT_DAMAGED);
  // An earlier device's support must not show through: setup clears the flag first.
  PF_OutData previous{};
  previous.out_flags2 = kGpuFlag;
  host->setOutDataTemplate(previous);

  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  const PF_Err err = kxSimGpuDeviceSetup(*host, index, &data, &flags2);

  const PF_Err expectedResult = kWindows ? row.windowsResult : row.macResult;
  const bool expectedData = kWindows ? row.windowsData : row.macData;
  EXPECT_EQ(err, expectedResult);
  EXPECT_EQ(data != nullptr, expectedData);
  EXPECT_EQ((flags2 & kGpuFlag) != 0, expectedData);

  // Setdown runs on each row, including those whose setup failed or gave no data; it must succeed
  // there as well. The counters below then have to read zero whichever way setup ended.
  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, index), PF_Err_NONE);
  EXPECT_EQ(kxFakeOpenCL().contextBalance, 0);
  EXPECT_EQ(kxFakeOpenCL().queueBalance, 0);
  EXPECT_EQ(kxFakeOpenCL().programsLive, 0);
  EXPECT_EQ(kxFakeOpenCL().kernelsLive, 0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

// The generator turns the row name into the last part of the test name, as in
// FrameworkByOutcome/GpuDeviceSetupTable.ResultDataAndFlag/OpenCL_Data, which lets a filter pick a
// single row.
INSTANTIATE_TEST_SUITE_P(FrameworkByOutcome, GpuDeviceSetupTable, ::testing::ValuesIn(kSetupRows),
                         [](const ::testing::TestParamInfo<SetupRow>& info) { return std::string(info.param.name); });

// ---- Null records ------------------------------------------------------------------------------

TEST(GpuDeviceSetup, NullRecordsAreBadArguments)
{
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  PF_GPUDeviceSetupInput input{PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetupOutput output{nullptr};
  // The commands are sent directly so that the test controls the records itself. Setup is tried
  // with no extra record, then with an extra lacking its input, then with one lacking its output;
  // setdown has no output, so it needs only two cases.
  PF_GPUDeviceSetupExtra noInput{nullptr, &output};
  PF_GPUDeviceSetupExtra noOutput{&input, nullptr};
  EXPECT_EQ(host->command(PF_Cmd_GPU_DEVICE_SETUP, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->command(PF_Cmd_GPU_DEVICE_SETUP, &noInput), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->command(PF_Cmd_GPU_DEVICE_SETUP, &noOutput), PF_Err_BAD_CALLBACK_PARAM);

  PF_GPUDeviceSetdownExtra setdownNoInput{nullptr};
  EXPECT_EQ(host->command(PF_Cmd_GPU_DEVICE_SETDOWN, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->command(PF_Cmd_GPU_DEVICE_SETDOWN, &setdownNoInput), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST(GpuDeviceSetup, SetdownWithoutDeviceDataIsSuccessInEveryFramework)
{
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  // Walks the raw framework values 0 to 5 with null device data. Setup may succeed without data,
  // so a setdown that finds none has to be a success and not an error.
  for (PF_GPU_Framework framework = 0; framework <= 5; ++framework) {
    PF_GPUDeviceSetdownInput input{nullptr, framework, 0};
    PF_GPUDeviceSetdownExtra extra{&input};
    EXPECT_EQ(host->command(PF_Cmd_GPU_DEVICE_SETDOWN, &extra), PF_Err_NONE) << framework;
  }
}

TEST(GpuDeviceSetup, MissingDeviceSuiteFailsTheOpenCLSetupWithoutData)
{
  KXFakeOpenCLScope fake;
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = sAddDevice(*host, PF_GPU_Framework_OPENCL);
  host->faults().removeSuite(kPFGPUDeviceSuite);
  void* data = nullptr;
  // Starts with the flag set, so the check below passes only if the failed setup's cleared flag
  // was really written back.
  PF_OutFlags2 flags2 = kGpuFlag;
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, index, &data, &flags2), kKXErrSuiteNotAcquired);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(flags2 & kGpuFlag, 0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST(GpuDeviceSetup, OpenCLDeviceLackingAHandleGetsNoData)
{
  // Round 0 takes away the device, round 1 the context and round 2 the queue. The fake and the
  // host are made anew each time, so one round's counts cannot hide another's.
  for (int missing = 0; missing < 3; ++missing) {
    KXFakeOpenCLScope fake;
    std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
    const A_u_long index = sAddDevice(*host, PF_GPU_Framework_OPENCL);
    KXSimGpuDevice& d = host->gpuDevices().device(index);
    void* saved = nullptr;
    void** slot = missing == 0 ? &d.device : missing == 1 ? &d.context : &d.queue;
    saved = *slot;
    *slot = nullptr;
    void* data = nullptr;
    // Non-fatal on purpose: an ASSERT would leave the test at once, before the handle is put back,
    // and the table could then no longer release it.
    EXPECT_EQ(kxSimGpuDeviceSetup(*host, index, &data), PF_Err_NONE) << missing;
    EXPECT_EQ(data, nullptr) << missing;
    // A handle may be missing while the context is present, as in rounds 0 and 2. No reference to
    // that context may then remain, because without device data no setdown could give it back.
    EXPECT_EQ(kxFakeOpenCL().contextBalance, 0);
    *slot = saved;  // the table releases the handles it made
  }
}

TEST(GpuDeviceSetup, OpenCLDataHoldsTheHostsHandlesAndItsProgram)
{
  KXFakeOpenCLScope fake;
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = sAddDevice(*host, PF_GPU_Framework_OPENCL);
  void* data = nullptr;
  ASSERT_EQ(kxSimGpuDeviceSetup(*host, index, &data), PF_Err_NONE);
  // Fatal, because the lines below read through the pointer.
  ASSERT_NE(data, nullptr);
  const KXOpenCLGpuData* record = static_cast<const KXOpenCLGpuData*>(data);
  const KXSimGpuDevice& d = host->gpuDevices().device(index);
  EXPECT_EQ(record->context, d.context);
  EXPECT_EQ(record->device, d.device);
  EXPECT_EQ(record->queue, d.queue);
  EXPECT_EQ(record->program, kx_fake_opencl::programToken());
  // The record holds one reference of its own to the context and one to the queue, on top of the
  // host's. Setdown must return both, which is why the balances go from 1 to 0.
  EXPECT_EQ(kxFakeOpenCL().contextBalance, 1);
  EXPECT_EQ(kxFakeOpenCL().queueBalance, 1);
  EXPECT_EQ(kxFakeOpenCL().lastBuildOptions, "");
  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, index), PF_Err_NONE);
  EXPECT_EQ(kxFakeOpenCL().contextBalance, 0);
  EXPECT_EQ(kxFakeOpenCL().queueBalance, 0);
  EXPECT_EQ(kxFakeOpenCL().programsLive, 0);
}

#if defined(KX_PLATFORM_WINDOWS)
TEST(GpuDeviceSetup, CudaDataBorrowsTheHostsOrdinalAndStream)
{
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  // A first device whose index is not kept: it pushes the tested one to ordinal 1, so a record
  // that merely held a zero would not pass.
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  const A_u_long index = static_cast<A_u_long>(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA));
  // Old text is planted so that the empty string expected after setup shows that a successful
  // setup clears it.
  gKXLastCudaError.set("an older failure");
  void* data = nullptr;
  ASSERT_EQ(kxSimGpuDeviceSetup(*host, index, &data), PF_Err_NONE);
  ASSERT_NE(data, nullptr);
  const KXCudaGpuData* record = static_cast<const KXCudaGpuData*>(data);
  EXPECT_EQ(record->device, 1);
  EXPECT_EQ(record->reserved, 0);
  EXPECT_EQ(record->stream, host->gpuDevices().device(index).queue);
  EXPECT_STREQ(KXGetLastCudaError(), "");
  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, index), PF_Err_NONE);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST(GpuDeviceSetup, CudaDeviceNeedsAContextAndAStreamButNoDeviceHandle)
{
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = static_cast<A_u_long>(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA));
  KXSimGpuDevice& d = host->gpuDevices().device(index);
  // For CUDA the device handle carries the ordinal, so null is the valid device 0. The OpenCL rule
  // that a null device handle means no data must not be applied here.
  d.device = nullptr;  // ordinal 0
  void* data = nullptr;
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, index, &data), PF_Err_NONE);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, index), PF_Err_NONE);
  d.queue = nullptr;
  // The local pointer still has its value from the first setup, so reading null afterwards shows
  // that this setup wrote its own answer.
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, index, &data), PF_Err_NONE);
  EXPECT_EQ(data, nullptr);
}
#endif

TEST(GpuDeviceSetup, DeviceOfAnotherFrameworkThanAnnouncedGetsNoData)
{
  KXFakeOpenCLScope fake;
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = static_cast<A_u_long>(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA));
  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  // The last argument is the framework announced to the effect, here different from the one the
  // device was added with. The mismatch must end as success without data, so that a CUDA token is
  // never taken for an OpenCL handle.
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, index, &data, &flags2, PF_GPU_Framework_OPENCL), PF_Err_NONE);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(flags2 & kGpuFlag, 0);
}

// ---- OpenCL program set-up, scripted --------------------------------------------------------

struct ProgramFailureRow {
  const char* name;
  const char* failCall;  // a call of the table that fails, or null
  // Used only when failCall names a call; the build status below is applied in each row, with 0
  // meaning the build succeeds.
  cl_int failStatus;
  cl_int buildStatus;
  const char* buildLog;
  // The kernel whose creation goes wrong, or null when all can be created.
  const char* failKernel;
  cl_int kernelStatus;
  // Whether the failing creation still returns an object. If it does, set-up has to release that
  // object although it rejects the kernel.
  bool kernelObject;
  PF_Err expected;
  const char* diagnostic;  // what the OpenCL diagnostic reads after; null: left as it was
  // How many kernels creation was attempted for, counting the failing one; 0 when set-up stops
  // before the kernels.
  size_t kernelsTried;
};

// The OpenCL status decides the result, whichever step it comes from: -5 gives 4 both from
// retaining the context and from creating a kernel, and -30 gives 516 from the program and from
// the last kernel. A null kernel counts as missing even with status 0. Kernels are tried in a
// fixed order up to the first failure, so a failure at the third leaves a count of 3, while a full
// pass makes 22.
const ProgramFailureRow kProgramRows[] = {
    {"RetainContextOutOfResources", "retainContext", -5, 0, "", nullptr, 0, false, 4,
     "retain device context: OpenCL error -5", 0},
    {"RetainQueueOutOfHostMemory", "retainCommandQueue", -6, 0, "", nullptr, 0, false, 4,
     "retain device command queue: OpenCL error -6", 0},
    {"CreateProgramInvalidValue", "createProgramWithSource", -30, 0, "", nullptr, 0, false, 516,
     "create program: OpenCL error -30", 0},
    {"BuildFailsWithLog", nullptr, 0, -11, "kernel.cl:3: error: unknown type", nullptr, 0, false, 512,
     "kernel.cl:3: error: unknown type", 0},
    {"BuildFailsWithEmptyLog", nullptr, 0, -11, "", nullptr, 0, false, 512, "(empty build log)", 0},
    {"BuildInvalidOperation", nullptr, 0, -59, "log", nullptr, 0, false, 516, "log", 0},
    {"ThirdKernelMissing", nullptr, 0, 0, "", "kx_pixelf_blur_vertical", -46, false, 512,
     "OpenCL kernel unavailable: kx_pixelf_blur_vertical (error -46)", 3},
    {"KernelNullWithStatusZero", nullptr, 0, 0, "", "kx_sdf_jfa_step", 0, false, 512,
     "OpenCL kernel unavailable: kx_sdf_jfa_step (error 0)", 16},
    {"KernelMadeButStatusOutOfResources", nullptr, 0, 0, "", "kx_prism_veil_kernel", -5, true, 4,
     "OpenCL kernel unavailable: kx_prism_veil_kernel (error -5)", 1},
    {"LastKernelInvalidValue", nullptr, 0, 0, "", "kx_sdf_pack_to_pixelf", -30, false, 516,
     "OpenCL kernel unavailable: kx_sdf_pack_to_pixelf (error -30)", 22},
    {"EveryKernelCreated", nullptr, 0, 0, "", nullptr, 0, false, 0, "", 22},
};

// The plain tests further down use the same suite name without this fixture. The two do not clash,
// because the parameterised ones are registered under the prefix Steps.
class OpenCLProgramSetupScripted : public ::testing::TestWithParam<ProgramFailureRow> {};

TEST_P(OpenCLProgramSetupScripted, ResultDiagnosticAndNothingLeftBehind)
{
  const ProgramFailureRow& row = GetParam();
  KXFakeOpenCLScope fake;
  // The script has to be filled in after the scope begins and before setup runs, since setup is
  // what makes the calls.
  KXFakeOpenCL& f = kxFakeOpenCL();
  if (row.failCall) f.fail[row.failCall] = row.failStatus;
  f.buildStatus = row.buildStatus;
  f.buildLog = row.buildLog;
  if (row.failKernel) {
    f.failKernel = row.failKernel;
    f.failKernelStatus = row.kernelStatus;
    f.failKernelReturnsObject = row.kernelObject;
  }
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = sAddDevice(*host, PF_GPU_Framework_OPENCL);
  // Planted so that a row passes only if setup replaced the text, or emptied it as the row with
  // all kernels created expects.
  gKXLastOpenCLCompileError.set("an older failure");

  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, index, &data, &flags2), row.expected);
  EXPECT_EQ(data != nullptr, row.expected == PF_Err_NONE);
  EXPECT_EQ((flags2 & kGpuFlag) != 0, row.expected == PF_Err_NONE);
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), row.diagnostic ? row.diagnostic : "an older failure");
  EXPECT_EQ(f.kernelsTried.size(), row.kernelsTried);
  EXPECT_EQ(f.kernelsLive, 0);  // each kernel tried is released at once

  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, index), PF_Err_NONE);
  EXPECT_EQ(f.contextBalance, 0);
  EXPECT_EQ(f.queueBalance, 0);
  EXPECT_EQ(f.programsLive, 0);
  // Leaves no text of this row behind for the next test.
  gKXLastOpenCLCompileError.clear();
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenCLProgramSetupScripted, ::testing::ValuesIn(kProgramRows),
                         [](const ::testing::TestParamInfo<ProgramFailureRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(OpenCLProgramSetupScripted, BuildLogLongerThanTheDiagnosticKeepsItsStart)
{
  KXFakeOpenCLScope fake;
  KXFakeOpenCL& f = kxFakeOpenCL();
  f.buildStatus = -11;
  f.buildLog.assign(5000, 'e');
  // Marks the last character that should survive. Of 5000 characters the diagnostic keeps 4095,
  // indexes 0 to 4094, so it must end in L; had the end of the log been kept instead, it would
  // finish with e.
  f.buildLog[4094] = 'L';
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = sAddDevice(*host, PF_GPU_Framework_OPENCL);
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, index), PF_Err_INTERNAL_STRUCT_DAMAGED);
  const std::string diagnostic = KXGetLastOpenCLCompileError();
  EXPECT_EQ(diagnostic.size(), 4095u);
  EXPECT_EQ(diagnostic.back(), 'L');
  gKXLastOpenCLCompileError.clear();
}

TEST(OpenCLProgramSetupScripted, RecordWithoutContextOrDeviceIsABadArgument)
{
  KXOpenCLGpuData data;
  // A null record and a record with neither handle filled in get the same answer, so a caller need
  // not tell the two apart.
  EXPECT_EQ(kxOpenCLBuildAndValidateProgram(nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(kxOpenCLBuildAndValidateProgram(&data, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  kxOpenCLReleaseGpuData(nullptr);  // ignored
}

TEST(OpenCLProgramSetupScripted, ProgramThatBuildsButIsNullIsABadArgument)
{
  KXFakeOpenCLScope fake;
  kxFakeOpenCL().programNull = true;
  KXOpenCLGpuData data;
  // Made-up non-null values that only have to get past the argument check of the previous test.
  // They are not real handles and may reach nothing but the scripted calls.
  data.context = reinterpret_cast<cl_context>(static_cast<uintptr_t>(1));
  data.device = reinterpret_cast<cl_device_id>(static_cast<uintptr_t>(2));
  EXPECT_EQ(kxOpenCLBuildAndValidateProgram(&data, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(kxFakeOpenCL().lastBuildOptions, "");  // null options are the empty text
  // The null program is caught before the first kernel is asked for.
  EXPECT_TRUE(kxFakeOpenCL().kernelsTried.empty());
}

}  // namespace

// ---- OpenCL program set-up on the machine's OpenCL device (PoCL) -------------------------------

namespace {

// Useful only for comparing two moments: the absolute number depends on who else holds the
// context, and OpenCL makes no promise that it stays current.
cl_uint sReferenceCount(cl_context context)
{
  cl_uint count = 0;
  clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
  return count;
}

// The one test of this binary that compiles the kernel library.
TEST(OpenCLProgramSetupOnPoCL, BuildsTheLibraryAndChecksEveryKernel)
{
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  const A_u_long index = sAddDevice(*host, PF_GPU_Framework_OPENCL);
  const KXSimGpuDevice& d = host->gpuDevices().device(index);
  // Taken after the device was added, so the host's own references are already in it and any rise
  // comes from setup.
  const cl_uint before = sReferenceCount(static_cast<cl_context>(d.context));
  gKXLastOpenCLCompileError.set("an older failure");

  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  // A failed build prints the compiler's log as the test's message.
  ASSERT_EQ(kxSimGpuDeviceSetup(*host, index, &data, &flags2), PF_Err_NONE) << KXGetLastOpenCLCompileError();
  ASSERT_NE(data, nullptr);
  EXPECT_NE(flags2 & kGpuFlag, 0);
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), "");
  const KXOpenCLGpuData* record = static_cast<const KXOpenCLGpuData*>(data);
  ASSERT_NE(record->program, nullptr);
  // Every kernel of the library exists in the built program, by its name.
  size_t count = 0;
  ASSERT_EQ(clGetProgramInfo(record->program, CL_PROGRAM_NUM_KERNELS, sizeof(count), &count, nullptr), CL_SUCCESS);
  // Ties the library to the constant in both directions: a kernel added to the source without
  // raising the count fails here, and so does a count raised without a kernel.
  EXPECT_EQ(count, static_cast<size_t>(kKXKernelCount));
  // Only a rise is required, not exactly one, because how many references the program itself adds
  // is up to the OpenCL implementation. After setdown the count must match exactly.
  EXPECT_GT(sReferenceCount(static_cast<cl_context>(d.context)), before);  // the record holds the context

  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, index), PF_Err_NONE);
  EXPECT_EQ(sReferenceCount(static_cast<cl_context>(d.context)), before);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

}  // namespace
