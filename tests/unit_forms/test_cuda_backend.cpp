// The Windows form's CUDA back end on the stand-in runtime, inside the test process: the launch
// grid, the per-render allocator over the host's device memory, and the render's failure paths,
// each of which ends with every block given back to the host.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "Windows/KXPrismVeil_CudaLaunch.h"
#include "Windows/KXPrismVeil_CudaMemory.h"
#include "Windows/KXPrismVeil_CudaRender.h"
#include "kx_cuda_standin.h"
#include "test_host_in_process.h"
#include "unit/kx_test_frames.h"

namespace {

TEST(CudaLaunchGrid, SixteenByBlocksRoundedUp)
{
  // A group covers 16 x 16 pixels and a started one counts in full: 16 needs 1, 17 needs 2 and 33
  // needs 3. A size of 0 gives no group instead of being raised to 1.
  const KXCudaDim3 g16 = kxCudaGridFor(16, 16);
  EXPECT_EQ(g16.x, 1u);
  EXPECT_EQ(g16.y, 1u);
  EXPECT_EQ(g16.z, 1u);
  const KXCudaDim3 g17 = kxCudaGridFor(17, 33);
  EXPECT_EQ(g17.x, 2u);
  EXPECT_EQ(g17.y, 3u);
  EXPECT_EQ(kxCudaGridFor(1, 1).x, 1u);
  EXPECT_EQ(kxCudaGridFor(0, 0).x, 0u);
}

// A host with one CUDA device (ordinal 0) and the stand-in runtime at its defaults.
class CudaOnHost : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The runtime's state and the error text are shared by the whole process, so both are cleared
    // before the host is built and no message from an earlier test can satisfy a check.
    kxCudaStandInReset();
    gKXLastCudaError.clear();
    host = kxTestHostInProcess();
    ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), 0);
    in_data = kxTestInDataOf(*host);
    // The allocator needs the stream that belongs to the host's device, so it is taken from there
    // and not made up.
    stream = host->gpuDevices().device(0).queue;
  }
  void TearDown() override { kxCudaStandInReset(); }
  // Blocks the host has handed out and not got back; 0 at the end of a test means nothing leaked.
  long live() const { return host->gpuDevices().liveBlocks(); }

  std::unique_ptr<KXSimHost> host;
  PF_InData in_data{};
  void* stream = nullptr;
};

using CudaAllocator = CudaOnHost;

// Three misuses are refused before the host is asked: a size of 0, a pointer that already holds an
// address, and no place to store the result. Accepting the second would overwrite the address of a
// block someone may still own.
TEST_F(CudaAllocator, ZeroBytesOrAPointerAlreadySetAsksTheHostForNothing)
{
  KXAEGpuAllocator a(&in_data, 0, stream);
  void* p = nullptr;
  EXPECT_EQ(a.allocate(&p, 0, "zero"), PF_Err_BAD_CALLBACK_PARAM);
  int local = 0;
  void* set = &local;
  EXPECT_EQ(a.allocate(&set, 64, "set"), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(a.allocate(nullptr, 64, "none"), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);
  EXPECT_TRUE(a.records().empty());
}

TEST_F(CudaAllocator, CountsBytesAndReusesEmptySlots)
{
  KXAEGpuAllocator a(&in_data, 0, stream);
  void* p = nullptr;
  void* q = nullptr;
  ASSERT_EQ(a.allocate(&p, 100, "p"), PF_Err_NONE);
  ASSERT_EQ(a.allocate(&q, 50, "q"), PF_Err_NONE);
  EXPECT_EQ(live(), 2);
  // The pointer is passed by address so that it can be set to null, which lets the same variable
  // be used for the next allocation.
  EXPECT_EQ(a.freePointer(&p, "free p"), PF_Err_NONE);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(a.allocate(&p, 10, "p again"), PF_Err_NONE);
  EXPECT_EQ(a.records().size(), 2u);  // the emptied slot took the new block
  // 100 + 50 + 10 = 160 bytes were handed out in total. The peak is 150, because the first 100 had
  // gone back before the last 10 came, leaving 60 in use.
  EXPECT_EQ(a.bytesAllocated(), 160u);
  EXPECT_EQ(a.bytesFreed(), 100u);
  EXPECT_EQ(a.peakBytes(), 150u);
  EXPECT_EQ(a.allocations(), 3u);
  EXPECT_EQ(a.frees(), 1u);
  EXPECT_EQ(a.releaseAll(), PF_Err_NONE);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(a.frees(), 3u);
}

struct AllocationFaultCase {
  const char* name;
  KXSimGpuDevices::MemoryFault fault;
  // The code the host is told to fail with; the field after it is what the allocator must return.
  // They differ where the host gives no code: a null pointer without an error and a thrown
  // bad_alloc both become out of memory.
  PF_Err code;
  PF_Err expected;
};

void PrintTo(const AllocationFaultCase& c, std::ostream* os) { *os << c.name; }

// CudaOnHost is already a googletest fixture, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CudaAllocatorFaults : public CudaOnHost, public ::testing::WithParamInterface<AllocationFaultCase> {};

TEST_P(CudaAllocatorFaults, FailureIsReportedWithItsStageAndNothingIsRecorded)
{
  const AllocationFaultCase& c = GetParam();
  KXAEGpuAllocator a(&in_data, 0, stream);
  host->gpuDevices().failAllocation(c.fault, 0, c.code);
  void* p = nullptr;
  EXPECT_EQ(a.allocate(&p, 64, "allocate probe"), c.expected);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(a.liveBlocks(), 0u);
  // The message carries the stage name given by the caller, the code after translation, the
  // requested size and the device, so it can be checked in full.
  EXPECT_EQ(std::string(KXGetLastCudaError()),
            "AE GPU memory allocate probe: err=" + std::to_string(c.expected) + " bytes=64 device=0");
}

const AllocationFaultCase kAllocationFaults[] = {
    {"HostError", KXSimGpuDevices::MemoryFault::Error, 7, 7},
    {"NoPointerWithoutError", KXSimGpuDevices::MemoryFault::NoPointer, 0, PF_Err_OUT_OF_MEMORY},
    {"ThrownInteger", KXSimGpuDevices::MemoryFault::ThrowInteger, 9, 9},
    {"ThrownBadAlloc", KXSimGpuDevices::MemoryFault::ThrowBadAlloc, 0, PF_Err_OUT_OF_MEMORY},
};

INSTANTIATE_TEST_SUITE_P(Host, CudaAllocatorFaults, ::testing::ValuesIn(kAllocationFaults),
                         [](const ::testing::TestParamInfo<AllocationFaultCase>& info) {
                           return std::string(info.param.name);
                         });

// A pointer the allocator did not hand out is refused but still set to null. The error is also
// kept, so releaseAll returns it although it has no block to free.
TEST_F(CudaAllocator, UnknownFreeIsReportedAndKeptAsTheCleanupError)
{
  KXAEGpuAllocator a(&in_data, 0, stream);
  int local = 0;
  void* stranger = &local;
  EXPECT_EQ(a.freePointer(&stranger, "free stranger"), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(stranger, nullptr);
  EXPECT_STREQ(KXGetLastCudaError(), "AE GPU memory free-unowned-pointer: err=516 bytes=0 device=0");
  EXPECT_EQ(a.cleanupError(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(a.releaseAll(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->gpuDevices().misuses(), 0);  // the host never saw it
}

TEST_F(CudaAllocator, FailingFreeKeepsTheFirstErrorAndTheRecordMarkedFreed)
{
  KXAEGpuAllocator a(&in_data, 0, stream);
  void* p = nullptr;
  void* q = nullptr;
  ASSERT_EQ(a.allocate(&p, 32, "p"), PF_Err_NONE);
  ASSERT_EQ(a.allocate(&q, 32, "q"), PF_Err_NONE);
  host->gpuDevices().failFree(7);
  host->gpuDevices().failFree(7);
  EXPECT_EQ(a.freePointer(&p, "free p"), 7);
  EXPECT_STREQ(KXGetLastCudaError(), "AE GPU memory free p: err=7 bytes=32 device=0");
  // A block whose free failed is still marked as freed, so it is not offered to the host again.
  EXPECT_EQ(a.records()[0].freed, 1);
  host->gpuDevices().failFree(8);
  EXPECT_EQ(a.freePointer(&q, "free q"), 8);
  EXPECT_EQ(a.cleanupError(), 7);  // the first one stays
  // The kept error is what comes back, not the result of this call's own work. frees() stays 0
  // because it counts the frees that succeeded.
  EXPECT_EQ(a.releaseAll(), 7);
  EXPECT_EQ(a.frees(), 0u);
}

TEST_F(CudaAllocator, DestructionSynchronisesThenFreesEveryLiveBlockAsRenderCleanup)
{
  {
    KXAEGpuAllocator a(&in_data, 0, stream);
    void* p = nullptr;
    void* q = nullptr;
    ASSERT_EQ(a.allocate(&p, 32, "p"), PF_Err_NONE);
    ASSERT_EQ(a.allocate(&q, 48, "q"), PF_Err_NONE);
    // The second argument lets one free pass first, so the fault hits the block of 48 bytes, and
    // the size in the message shows which one it was.
    host->gpuDevices().failFree(5, 1);  // the second free reports, so the stage shows
    EXPECT_EQ(kxCudaStandInSynchronisations(), 0);
  }
  // The destructor has to wait for the device before freeing, since queued work may still use the
  // blocks.
  EXPECT_EQ(kxCudaStandInSynchronisations(), 1);
  EXPECT_EQ(live(), 0);
  EXPECT_STREQ(KXGetLastCudaError(), "AE GPU memory render cleanup: err=5 bytes=48 device=0");
  // The host suites taken by the allocator must be given back as well, also when a free has
  // failed.
  EXPECT_EQ(host->suites().outstanding(), 0);
}

// The constructor cannot return a code, so the missing stream is kept as a setup error, and each
// later allocation fails with it without reaching the host.
TEST_F(CudaAllocator, NoStreamIsASetupErrorForEveryAllocation)
{
  KXAEGpuAllocator a(&in_data, 0, nullptr);
  EXPECT_EQ(a.setupError(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_STREQ(KXGetLastCudaError(), "AE GPU memory allocator-suite: err=516 bytes=0 device=0");
  void* p = nullptr;
  EXPECT_EQ(a.allocate(&p, 16, "p"), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);
}

TEST_F(CudaAllocator, CheckNamesTheStageAndTheRuntimeText)
{
  EXPECT_EQ(kxCudaCheck(0, "fine"), PF_Err_NONE);
  EXPECT_EQ(kxCudaCheck(2, "grow"), PF_Err_OUT_OF_MEMORY);
  EXPECT_STREQ(KXGetLastCudaError(), "grow: out of memory");
  // Without a stage name the text starts with "cuda". Code 2 is the one checked here that becomes
  // out of memory; the others become the general internal error.
  EXPECT_EQ(kxCudaCheck(35, nullptr), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "cuda: CUDA driver version is insufficient for CUDA runtime version");
  // The runtime has no text for this code, and the message must cope with that.
  EXPECT_EQ(kxCudaCheck(12345, "odd"), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "odd: (null)");
  kxCudaStandInSetLastError(700);
  // Reading the launch error also clears it in the runtime, so the same check succeeds the second
  // time. A caller that drops the first result loses the error.
  EXPECT_EQ(kxCudaCheckLaunch("launch x"), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "launch x: an illegal memory access was encountered");
  EXPECT_EQ(kxCudaCheckLaunch("launch x"), PF_Err_NONE);  // the runtime cleared it
}

TEST_F(CudaAllocator, DeviceLookupOfTheSmartRenderInput)
{
  PF_SmartRenderInput input{};
  input.what_gpu = PF_GPU_Framework_OPENCL;
  // The extra record points at the input, so the changes made to the input further down are seen
  // by the later calls.
  PF_SmartRenderExtra extra{&input, nullptr};
  KXCudaGpuData data;
  EXPECT_EQ(kxCudaQueryAEDevice(&in_data, &extra, &data), PF_Err_BAD_CALLBACK_PARAM);
  input.what_gpu = PF_GPU_Framework_CUDA;
  ASSERT_EQ(kxCudaQueryAEDevice(&in_data, &extra, &data), PF_Err_NONE);
  EXPECT_EQ(data.device, 0);
  EXPECT_EQ(data.stream, stream);
  // An unusable device gives the general internal error, while a failing query below hands on the
  // host's own code 7.
  host->gpuDevices().device(0).compatible = false;
  EXPECT_EQ(kxCudaQueryAEDevice(&in_data, &extra, &data), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(),
               "CUDA device 0 is not usable: not compatible, not CUDA, or without its context or stream");
  host->gpuDevices().device(0).compatible = true;
  host->faults().failCall("GetDeviceInfo", 7, 0, 1);
  EXPECT_EQ(kxCudaQueryAEDevice(&in_data, &extra, &data), 7);
  EXPECT_STREQ(KXGetLastCudaError(), "CUDA device 0: device information failed (error 7)");
  // Checked after the failures too, so no path may return while still holding a suite.
  EXPECT_EQ(host->suites().outstanding(), 0);
}

// ---- The render's failure paths ----------------------------------------------------------------
const int kW = 48;
const int kH = 32;

// Prepares a render that succeeds as it stands, so each test adds a single fault and a failure can
// be put down to that fault.
class CudaRenderFailures : public CudaOnHost {
 protected:
  void SetUp() override
  {
    // The override hides the base version, which builds the host and the stream, so it has to be
    // called first.
    CudaOnHost::SetUp();
    input.reset(new KXTestWorld(kW, kH, kKXGlassDepth8u));
    output.reset(new KXTestWorld(kW, kH, kKXGlassDepth8u));
    input->fill(kxTestPattern);
    frame = kxTestDefaultFrame(kW, kH);
    kxTestAttachBackdrop(&frame, *input);
    frame.shapeCount = 1;
    kxTestSetRoundedRect(&frame, 0, 0.5 * kW, 0.5 * kH, 30.0, 20.0, 6.0);
    // Both blurs are off to keep the sequence of device calls short; the allocation stage tests
    // switch them on.
    frame.frostRadiusPx = 0.0;
    frame.postBlurRadiusPx = 0.0;
    smartInput.what_gpu = PF_GPU_Framework_CUDA;
    smartInput.device_index = 0;
    // The device data in the input stays null, so by default the render has to look the device up
    // through the host.
    extra.input = &smartInput;
    // A mark the render must not overwrite when it fails.
    output->fill([](int, int) { return KXColor{0.2, 0.4, 0.6, 1.0}; });
  }
  PF_Err render()
  {
    return KXCudaRender(&in_data, &extra, input->world(), nullptr, nullptr, output->world(), &frame, kKXGlassDepth8u,
                        kKXGlassDepth8u, nullptr);
  }
  // Compares every pixel with the mark set in SetUp, so the two colours must be changed together.
  // The mark survives 8-bit storage exactly: 0.2, 0.4 and 0.6 are 51, 102 and 153 of 255.
  bool outputUntouched() const
  {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (!kxTestSameColor(output->get(x, y), KXColor{0.2, 0.4, 0.6, 1.0})) return false;
      }
    }
    return true;
  }

  std::unique_ptr<KXTestWorld> input;
  std::unique_ptr<KXTestWorld> output;
  KXGlassRenderFrame frame;
  PF_SmartRenderInput smartInput{};
  PF_SmartRenderExtra extra{nullptr, nullptr};
};

TEST_F(CudaRenderFailures, RendersTheFrameAndGivesEverythingBack)
{
  ASSERT_EQ(render(), PF_Err_NONE) << KXGetLastCudaError();
  EXPECT_FALSE(outputUntouched());
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(host->gpuDevices().misuses(), 0);
  EXPECT_GT(kxCudaStandInLaunches(), 1);
}

TEST_F(CudaRenderFailures, CurrentDeviceNotTheOrdinalIs516NamingBothWithoutAllocation)
{
  // The runtime is now on device 1 while the host names device 0. The render must notice before it
  // allocates, and it reports the mismatch instead of switching devices.
  kxCudaStandInSetCurrentDevice(1);
  EXPECT_EQ(render(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_STREQ(KXGetLastCudaError(), "CUDA current device: 1, not the host's device 0");
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);
  EXPECT_TRUE(outputUntouched());
}

TEST_F(CudaRenderFailures, CurrentDeviceQueryFailingNamesTheStage)
{
  kxCudaStandInFailCall("getDevice", 35);
  EXPECT_EQ(render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "CUDA current device: CUDA driver version is insufficient for CUDA runtime version");
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);
}

TEST_F(CudaRenderFailures, StaleOutOfMemoryIsClearedByASynchronisation)
{
  // An error left behind by earlier work is already pending when the render starts. Out of memory
  // is cleared and the render goes on; the next test shows that another pending code stops it.
  kxCudaStandInSetLastError(2);
  ASSERT_EQ(render(), PF_Err_NONE) << KXGetLastCudaError();
  EXPECT_GE(kxCudaStandInSynchronisations(), 1);
  EXPECT_EQ(live(), 0);
}

TEST_F(CudaRenderFailures, StaleOtherErrorFailsThePreflight)
{
  kxCudaStandInSetLastError(700);
  EXPECT_EQ(render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "CUDA render preflight: an illegal memory access was encountered");
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);
}

TEST_F(CudaRenderFailures, FreeFailingAfterAGoodReadBackReturnsItsErrorAndLeavesTheOutput)
{
  // Two frees pass and the third fails, after the pixels have been read back. The output must
  // still hold its mark, so the world may be written only once the blocks have been given back
  // without error.
  host->gpuDevices().failFree(7, 2);
  EXPECT_EQ(render(), 7);
  EXPECT_TRUE(outputUntouched());
  EXPECT_EQ(live(), 0);
}

TEST_F(CudaRenderFailures, LaunchFailureNamesItsStage)
{
  // The first launch fails, and the message shows that this is the world pack.
  kxCudaStandInFailCall("launchKernel", 700);
  EXPECT_EQ(render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "launch world pack: an illegal memory access was encountered");
  EXPECT_EQ(live(), 0);
  EXPECT_TRUE(outputUntouched());
}

TEST_F(CudaRenderFailures, ReadBackSynchronisationFailureReleasesEverything)
{
  // Three copies pass and the fourth fails. An extra upload before the read-back would shift the
  // fault to another stage, and this number would have to follow.
  kxCudaStandInFailCall("memcpyAsync", 700, 3);  // raw world, matte pixel, params, then the read-back
  EXPECT_EQ(render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "cpy output back: an illegal memory access was encountered");
  EXPECT_EQ(live(), 0);
  EXPECT_TRUE(outputUntouched());
}

TEST_F(CudaRenderFailures, OnePixelOutputIsDeclinedForTheCpu)
{
  // Just the frame's size changes; the worlds keep theirs. The check must come before the first
  // allocation.
  frame.width = 1;
  EXPECT_EQ(render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "CUDA render declined: output 1x32 is one pixel wide or high");
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);
  EXPECT_TRUE(outputUntouched());
  frame.width = kW;
  frame.height = 1;
  EXPECT_EQ(render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "CUDA render declined: output 48x1 is one pixel wide or high");
}

TEST_F(CudaRenderFailures, SetupDataOfTheCurrentDeviceIsUsedWithoutALookup)
{
  KXCudaGpuData data;
  data.device = 0;
  data.stream = stream;
  smartInput.gpu_data = &data;
  // A lookup would now fail, so a successful render proves that the device and stream came from
  // the setup data.
  host->faults().failCall("GetDeviceInfo", 7);
  ASSERT_EQ(render(), PF_Err_NONE) << KXGetLastCudaError();
  EXPECT_EQ(live(), 0);
}

// Allocation failing at each stage of an 8-bit frame with a frost pre-pass and the post path.
struct AllocationStageCase {
  const char* name;
  // How many allocations succeed before the one that fails, which picks the stage under test.
  int successesFirst;
  const char* stage;
};

void PrintTo(const AllocationStageCase& c, std::ostream* os) { *os << c.name; }

class CudaRenderAllocationStages : public CudaRenderFailures,
                                   public ::testing::WithParamInterface<AllocationStageCase> {};

TEST_P(CudaRenderAllocationStages, FailsWithTheStageAndGivesEverythingBack)
{
  const AllocationStageCase& c = GetParam();
  // These three settings bring in the optional buffers: the frost pre-pass and the post path need
  // blocks that the plain frame does not ask for.
  frame.frostRadiusPx = 3.0;
  frame.postBlurRadiusPx = 2.0;
  frame.debugView = 1;
  host->gpuDevices().failAllocation(KXSimGpuDevices::MemoryFault::Error, c.successesFirst, 7);
  EXPECT_EQ(render(), 7);
  // rfind with position 0 matches at the start of the text alone, so this is a prefix test and the
  // byte count after the stage stays open.
  EXPECT_EQ(std::string(KXGetLastCudaError()).rfind(std::string("AE GPU memory ") + c.stage + ":", 0), 0u)
      << KXGetLastCudaError();
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(host->gpuDevices().misuses(), 0);
  EXPECT_TRUE(outputUntouched());
}

// The numbers follow the order in which the renderer allocates: with 4 successes the fifth
// request, the blur scratch, fails. Adding, dropping or moving an allocation means renumbering the
// entries after it.
const AllocationStageCase kAllocationStages[] = {
    {"Clear", 0, "allocate clear"},
    {"RawWorld", 1, "allocate raw world"},
    {"Blurred", 2, "allocate blurred"},
    {"Matte", 3, "allocate matte"},
    {"BlurScratch", 4, "allocate blur scratch"},
    {"PostPremul", 5, "allocate post premul"},
    {"PostWeight", 6, "allocate post weight"},
    {"PostPremulScratch", 7, "allocate post premul scratch"},
    {"PostWeightScratch", 8, "allocate post weight scratch"},
    {"Output", 9, "allocate output"},
    {"Params", 10, "allocate params"},
};

INSTANTIATE_TEST_SUITE_P(Stages, CudaRenderAllocationStages, ::testing::ValuesIn(kAllocationStages),
                         [](const ::testing::TestParamInfo<AllocationStageCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#endif
