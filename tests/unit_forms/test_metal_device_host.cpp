// The macOS form's Metal device data through the simulated host: the machine's Metal device,
// announced at GPU device setup with or without a command queue of the host's, gets a
// KXMetalGpuData that setdown gives back in full; the device's failures give their codes and leave
// nothing behind; and a render never uses that data, only the process's own Metal objects.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_MACOS)

#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil_GpuTrace.h"
#include "KXPrismVeil_Metal.h"
#include "kx_metal.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

constexpr PF_OutFlags2 kGpuFlag = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;

KXSimMetalCalls sStandInCalls()
{
  KXSimMetalCalls calls;
  calls.newDefaultDevice = kxMtlStandInNewDefaultDevice;
  calls.newCommandQueue = kxMtlStandInNewCommandQueue;
  calls.release = kxMtlStandInRelease;
  return calls;
}

// Counts over the half-open range from "from" up to but not including "to", so two calls that
// share a boundary cover the pipeline array without counting an entry twice.
long sNonNull(KXMtlComputePipeline* const* pipelines, int from, int to)
{
  long n = 0;
  for (int i = from; i < to; ++i) n += pipelines[i] ? 1 : 0;
  return n;
}

struct MetalSetupRow {
  const char* name;
  // True when the host hands over a queue with the device; false makes setup create its own.
  bool hostQueue;
  // Fills in the faults that are active during setup only; the device and the host's queue are
  // made before them.
  void (*faults)(KXMtlStandInFaults&);
  PF_Err expected;
  bool data;
  long optionalPipelines;  // of four, when data comes back
};

// gtest finds this by its name and prints the row's name in messages; without it, it would dump
// the bytes of the struct.
void PrintTo(const MetalSetupRow& row, std::ostream* os) { *os << row.name; }

// Each fault shows where setup depends on something. With noQueue the row that has a host queue
// still succeeds, while the one needing its own fails. Losing the four optional functions costs
// only their pipelines, but losing one required kernel fails the whole setup.
const MetalSetupRow kMetalSetupRows[] = {
    {"HostQueue", true, [](KXMtlStandInFaults&) {}, PF_Err_NONE, true, 4},
    {"OwnQueue", false, [](KXMtlStandInFaults&) {}, PF_Err_NONE, true, 4},
    {"HostQueueWhileTheDeviceMakesNone", true, [](KXMtlStandInFaults& f) { f.noQueue = true; }, PF_Err_NONE, true,
     4},
    {"OptionalPacksMissing", false,
     [](KXMtlStandInFaults& f) {
       f.missingFunctions = {"kx_pack_argb8_to_pixelf", "kx_pack_argb16_to_pixelf", "kx_pack_bgra128_to_pixelf",
                             "kx_unpack_pixelf_to_bgra128"};
     },
     PF_Err_NONE, true, 0},
    {"OwnQueueCannotBeMade", false, [](KXMtlStandInFaults& f) { f.noQueue = true; }, PF_Err_INTERNAL_STRUCT_DAMAGED,
     false, 0},
    {"CompileErrorHostQueue", true, [](KXMtlStandInFaults& f) { f.compileError = 1; }, PF_Err_INTERNAL_STRUCT_DAMAGED,
     false, 0},
    {"CompileErrorWithoutTextOwnQueue", false, [](KXMtlStandInFaults& f) { f.compileError = 2; },
     PF_Err_INTERNAL_STRUCT_DAMAGED, false, 0},
    {"RequiredKernelMissingHostQueue", true,
     [](KXMtlStandInFaults& f) { f.missingFunctions = {"kx_prism_veil_kernel"}; }, PF_Err_INTERNAL_STRUCT_DAMAGED,
     false, 0},
    {"RequiredKernelMissingOwnQueue", false,
     [](KXMtlStandInFaults& f) { f.missingFunctions = {"kx_prism_veil_post_composite"}; },
     PF_Err_INTERNAL_STRUCT_DAMAGED, false, 0},
};

class MetalDeviceSetupThroughHost : public ::testing::TestWithParam<MetalSetupRow> {
 protected:
  void SetUp() override
  {
    kxMtlResetFaults();
    kxMtlResetKernelCatalog();
    // Made and released once so that the device is already part of the first baseline. Otherwise
    // adding a device in the test would raise the total for good, and the final comparison with
    // the start would fail.
    kxMtlReleaseAs(kxMtlCreateSystemDefaultDevice());  // the system's own device exists from here on
    host = kxTestHostInProcess();
  }
  void TearDown() override
  {
    // gtest runs this even after a fatal failure in the test body, so faults left active there do
    // not reach the next test.
    kxMtlResetFaults();
    host.reset();
  }
  std::unique_ptr<KXSimHost> host;
};

TEST_P(MetalDeviceSetupThroughHost, DeviceDataIsPreparedAndGivenBackInFull)
{
  const MetalSetupRow& row = GetParam();
  // The outer baseline, taken before the host has a device. The inner one below is taken after, so
  // the two separate what setup leaves behind from what the host does.
  const long liveAtStart = kxMtlLiveObjectsTotal();
  std::string why;
  const long index = host->gpuDevices().addMetalDevice(sStandInCalls(), row.hostQueue, true, &why);
  ASSERT_GE(index, 0) << why;
  const KXSimGpuDevice& d = host->gpuDevices().device(static_cast<A_u_long>(index));
  ASSERT_NE(d.device, nullptr);
  EXPECT_EQ(d.queue != nullptr, row.hostQueue);
  const long queuesBefore = kxMtlLiveObjects(kKXMtlCommandQueue);
  const long liveBefore = kxMtlLiveObjectsTotal();

  KXMtlStandInFaults faults;
  row.faults(faults);
  // Has to come after the device was added: with noQueue set earlier, the host could not have made
  // the queue that the third row relies on.
  kxMtlSetFaults(faults);
  // An earlier device's support must not show through: setup clears the flag first.
  PF_OutData previous{};
  previous.out_flags2 = kGpuFlag;
  host->setOutDataTemplate(previous);
  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, static_cast<A_u_long>(index), &data, &flags2), row.expected);
  EXPECT_EQ(data != nullptr, row.data);
  EXPECT_EQ((flags2 & kGpuFlag) != 0, row.data);
  // Checked on failing rows too, so a library or function left over from an interrupted setup is
  // caught here.
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlLibrary), 0) << "the library goes once the pipelines are made";
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlFunction), 0);

  if (data) {
    const KXMetalGpuData* record = static_cast<const KXMetalGpuData*>(data);
    EXPECT_EQ(record->device, d.device);
    if (row.hostQueue) {
      EXPECT_EQ(record->queue, d.queue) << "the host's queue is taken";
      // An unchanged count shows that no second queue was made beside the host's; the other branch
      // expects exactly one more.
      EXPECT_EQ(kxMtlLiveObjects(kKXMtlCommandQueue), queuesBefore);
    } else {
      EXPECT_NE(record->queue, nullptr) << "a queue of its own";
      EXPECT_EQ(kxMtlLiveObjects(kKXMtlCommandQueue), queuesBefore + 1);
    }
    // Required pipelines come first in the array and optional ones fill the rest. All required
    // ones must be there whenever data is returned, while a missing optional one is simply a null
    // entry.
    EXPECT_EQ(sNonNull(record->pipelines, 0, kKXMetalRequiredPipelines), kKXMetalRequiredPipelines);
    EXPECT_EQ(sNonNull(record->pipelines, kKXMetalRequiredPipelines, kKXMetalPipelineCount), row.optionalPipelines);
  } else {
    EXPECT_EQ(kxMtlLiveObjectsTotal(), liveBefore) << "a failed setup leaves nothing behind";
  }

  kxMtlResetFaults();
  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, static_cast<A_u_long>(index)), PF_Err_NONE);
  EXPECT_EQ(kxMtlLiveObjectsTotal(), liveBefore) << "setdown gives back everything setup made";
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlCommandQueue), queuesBefore);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
  // Destroyed here and not in TearDown, so that what the host itself gives back can still be
  // counted.
  host.reset();
  EXPECT_EQ(kxMtlLiveObjectsTotal(), liveAtStart) << "the host gives back its device and queue";
}

INSTANTIATE_TEST_SUITE_P(QueueAndFaults, MetalDeviceSetupThroughHost, ::testing::ValuesIn(kMetalSetupRows),
                         [](const ::testing::TestParamInfo<MetalSetupRow>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MetalDeviceSetupThroughHost, IncompatibleDeviceOrAnotherFrameworkGetsNoData)
{
  std::string why;
  const long metal = host->gpuDevices().addMetalDevice(sStandInCalls(), true, false, &why);
  ASSERT_GE(metal, 0) << why;
  const long live = kxMtlLiveObjectsTotal();
  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, static_cast<A_u_long>(metal), &data, &flags2), PF_Err_NONE);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(flags2 & kGpuFlag, 0);
  // The Metal device announced as another framework, and a token device announced as Metal.
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, static_cast<A_u_long>(metal), &data, &flags2, PF_GPU_Framework_OPENCL),
            PF_Err_NONE);
  EXPECT_EQ(data, nullptr);
  const long cuda = host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  // A token is no Metal object, so setup has to notice the mismatch before using its handles as
  // such.
  EXPECT_EQ(kxSimGpuDeviceSetup(*host, static_cast<A_u_long>(cuda), &data, &flags2, PF_GPU_Framework_METAL),
            PF_Err_NONE);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(kxMtlLiveObjectsTotal(), live);
}

TEST_F(MetalDeviceSetupThroughHost, AMachineWithoutAMetalDeviceHasNoneToAnnounce)
{
  KXMtlStandInFaults faults;
  faults.noDevice = true;
  kxMtlSetFaults(faults);
  const long live = kxMtlLiveObjectsTotal();
  std::string why;
  EXPECT_EQ(host->gpuDevices().addMetalDevice(sStandInCalls(), true, true, &why), -1);
  EXPECT_EQ(why, "the machine has no Metal device");
  EXPECT_EQ(host->gpuDevices().count(), 0u);
  // Calls without any functions give the same -1 but a different reason, so the text tells a
  // missing Metal layer from a machine without a device.
  EXPECT_EQ(host->gpuDevices().addMetalDevice(KXSimMetalCalls(), true, true, &why), -1);
  EXPECT_EQ(why, "no Metal-like device to take the machine's device from");
  EXPECT_EQ(kxMtlLiveObjectsTotal(), live);
}

// The device data is prepared but no render uses it: the render makes the process's own device
// objects, which stay after setdown.
TEST_F(MetalDeviceSetupThroughHost, ARenderUsesTheProcesssOwnObjectsNeverTheDeviceData)
{
  // Drops objects left by earlier renders, so the render below has to build its own set and the
  // pipeline count can show it.
  kxMetalReleaseManualData();
  const A_long w = 64, h = 48;
  host->config().layerWidth = w;
  host->config().layerHeight = h;
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  std::string why;
  const long index = host->gpuDevices().addMetalDevice(sStandInCalls(), true, true, &why);
  ASSERT_GE(index, 0) << why;
  const long pipelinesBefore = kxMtlLiveObjects(kKXMtlComputePipeline);
  void* data = nullptr;
  ASSERT_EQ(kxSimGpuDeviceSetup(*host, static_cast<A_u_long>(index), &data), PF_Err_NONE);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlComputePipeline), pipelinesBefore + kKXMetalPipelineCount);

  {
    KXSimEffect effect(*host);
    ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect.setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(w, h, 8))));
    // Makes the render try the GPU first; the trace is read below because a good picture alone
    // would not show which route produced it.
    ASSERT_TRUE(effect.setPopup(kKXParamRenderPath, kKXRenderPathGpuFirst));
    const KXSimSmartResult r = kxSimRenderSmart(effect, kxSimLayerRequest(effect));
    ASSERT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  }
  KXGpuRenderTrace trace;
  ASSERT_EQ(kxCopyGpuRenderTrace(&trace), 0);
  EXPECT_STREQ(trace.path, "Metal");
  EXPECT_EQ(trace.attempted, 1);
  EXPECT_EQ(trace.result, PF_Err_NONE) << trace.diagnostic;
  // With n pipelines in a set, the count goes from the baseline to n more after setup and 2n more
  // after the render. Had the render borrowed the device data, it would have stayed at n.
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlComputePipeline), pipelinesBefore + 2 * kKXMetalPipelineCount)
      << "the render made a set of its own";

  ASSERT_EQ(kxSimGpuDeviceSetdown(*host, static_cast<A_u_long>(index)), PF_Err_NONE);
  // Setdown takes away only the set made for the device, so the count falls from 2n to n above the
  // baseline.
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlComputePipeline), pipelinesBefore + kKXMetalPipelineCount)
      << "the process's own set stays for the next render";
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
  // Releases the process's set, which setdown does not touch, so it does not outlive this test.
  kxMetalReleaseManualData();
}

}  // namespace

#endif
