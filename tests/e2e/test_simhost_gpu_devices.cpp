// The simulated host's GPU devices: the device table and PF GPU Device Suite 1 (information,
// exclusive access as a per-device lock with its holder thread, device memory), its call log,
// scripted failures per call and the counters that catch misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The tests acquire the device suite's function table from the basic suite and call it against
// devices they register on a fresh host, then compare its answers with the host's counters, call
// log and misuse log. Device indices start at 0 and follow the order of registration. Most calls
// come straight from the test thread; two tests send commands through an effect entry point
// defined here. The fixture takes the table once the host exists and gives it back before the host
// goes. The macro has to precede the OpenCL header, which reads it to decide which API version to
// declare, here 1.2.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "hostsdk.h"
#include "simhost/KXSimHost.h"

namespace {

// The effect these hosts run: whatever the test puts here, for any command.
std::function<PF_Err(PF_InData*)>& sScript()
{
  // Built on first use and shared by every host in the process, so a script left behind by one
  // test would run in the next; TearDown empties it.
  static std::function<PF_Err(PF_InData*)> script;
  return script;
}

PF_Err sEffectMain(PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  // Calling an empty std::function throws, so without a script the command simply succeeds. The
  // fixture's host is loaded in that state, before a test sets its script.
  return sScript() ? sScript()(in_data) : PF_Err_NONE;
}

// Registers one effect and hands the callback's answer back, so that a refused registration
// reaches the host. "EffectMain" is only the registered name here: the function itself goes to the
// host's constructor.
PF_Err sDataEntry(PF_PluginDataPtr data, PF_PluginDataCB cb, SPBasicSuite*, const char*, const char*)
{
  return cb(data, "GpuScripted", "GpuScripted", "Test", "EffectMain", PF_KIND_EFFECT, 13, 28, 0);
}

class SimHostGpuDevices : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The two entry points are passed as functions, so no plug-in binary has to be loaded.
    host.reset(new KXSimHost(sDataEntry, sEffectMain));
    ASSERT_TRUE(host->loaded());
    const void* table = nullptr;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the table
    // without checking it for null.
    ASSERT_EQ(kxSimBasicSuite()->AcquireSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &table), kSPNoError);
    suite = static_cast<const PF_GPUDeviceSuite1*>(table);
    ref = host->globalRef();
  }
  void TearDown() override
  {
    // Pairs with the acquire in SetUp and comes while the host still exists.
    kxSimBasicSuite()->ReleaseSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
    // A script may capture the fixture, as the held-access test does, so it must not outlive the
    // fixture.
    sScript() = nullptr;
    host.reset();
  }
  std::unique_ptr<KXSimHost> host;
  const PF_GPUDeviceSuite1* suite = nullptr;
  PF_ProgPtr ref = nullptr;
};

TEST_F(SimHostGpuDevices, OpenCLDevicesCarryRealHandlesOthersTokens)
{
  // Receives the reason when no OpenCL device can be added, which the failed assertion then
  // prints.
  std::string why;
  const long cl = host->gpuDevices().addOpenCLDevice(true, &why);
  ASSERT_EQ(cl, 0) << why;
  const long cuda = host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  const long metal = host->gpuDevices().addTokenDevice(PF_GPU_Framework_METAL, false);
  A_u_long count = 0;
  ASSERT_EQ(suite->GetDeviceCount(ref, &count), PF_Err_NONE);
  EXPECT_EQ(count, 3u);

  PF_GPUDeviceInfo info{};
  ASSERT_EQ(suite->GetDeviceInfo(ref, 0, &info), PF_Err_NONE);
  EXPECT_EQ(info.device_framework, PF_GPU_Framework_OPENCL);
  EXPECT_EQ(info.compatibleB, 1);
  // The handles are OpenCL's own: the context answers for its one device.
  cl_device_id device = nullptr;
  // The buffer has room for one id and OpenCL refuses a buffer too small for the list, so success
  // also shows that the context has no second device.
  ASSERT_EQ(clGetContextInfo(static_cast<cl_context>(info.contextPV), CL_CONTEXT_DEVICES, sizeof(device), &device,
                             nullptr),
            CL_SUCCESS);
  EXPECT_EQ(device, info.devicePV);
  cl_context queueContext = nullptr;
  ASSERT_EQ(clGetCommandQueueInfo(static_cast<cl_command_queue>(info.command_queuePV), CL_QUEUE_CONTEXT,
                                  sizeof(queueContext), &queueContext, nullptr),
            CL_SUCCESS);
  // Buffers made in the context can be used on the queue only if both belong together.
  EXPECT_EQ(queueContext, info.contextPV);

  ASSERT_EQ(suite->GetDeviceInfo(ref, static_cast<A_u_long>(cuda), &info), PF_Err_NONE);
  EXPECT_EQ(info.device_framework, PF_GPU_Framework_CUDA);
  // This is the only CUDA device, yet its value is 1: the number equals its index in the host's
  // table, where the OpenCL device took 0.
  EXPECT_EQ(info.devicePV, reinterpret_cast<void*>(1));  // the ordinal
  EXPECT_NE(info.contextPV, nullptr);
  EXPECT_NE(info.command_queuePV, nullptr);
  ASSERT_EQ(suite->GetDeviceInfo(ref, static_cast<A_u_long>(metal), &info), PF_Err_NONE);
  // A device added as incompatible is still counted and described; only this flag tells the effect
  // to pass it over.
  EXPECT_EQ(info.compatibleB, 0);
  // Three devices have the indices 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(suite->GetDeviceInfo(ref, 3, &info), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(SimHostGpuDevices, CallsAreLoggedAndFailAsScriptedInSequence)
{
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  // Starts the log empty, so the exact comparison below sees this test's calls alone.
  host->clearCaptures();
  // The second and third GetDeviceInfo fail, the others go ahead.
  host->faults().failCall("GetDeviceInfo", PF_Err_OUT_OF_MEMORY, 1, 2);
  // The last two arguments are the calls to let through first and the calls to fail after that: 0
  // and 1 fail the very next call.
  host->faults().failCall("AcquireExclusiveDeviceAccess", 7, 0, 1);
  PF_GPUDeviceInfo info{};
  // PF_Err_OUT_OF_MEMORY is 4. With one call let through and two failed, four calls answer 0, 4,
  // 4, 0.
  const PF_Err expected[] = {0, 4, 4, 0};
  for (PF_Err e : expected) EXPECT_EQ(suite->GetDeviceInfo(ref, 0, &info), e);
  EXPECT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), 7);
  // A refused acquire must not leave a hold behind, or the retry below would count as a second
  // acquire by the holder.
  EXPECT_EQ(host->gpuDevices().held(), 0);
  EXPECT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  const std::vector<std::string> calls = host->captures().calls;
  // Failed calls are logged as well: four queries, two acquires and one release.
  const std::vector<std::string> want = {"GetDeviceInfo", "GetDeviceInfo", "GetDeviceInfo", "GetDeviceInfo",
                                         "AcquireExclusiveDeviceAccess", "AcquireExclusiveDeviceAccess",
                                         "ReleaseExclusiveDeviceAccess"};
  EXPECT_EQ(calls, want);
}

TEST_F(SimHostGpuDevices, AccessTakenTwiceByItsHolderIsAMisuse)
{
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  ASSERT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  EXPECT_EQ(host->counters().gpuDevicesHeld, 1);
  // Waiting here would block the thread on itself for good, so the host answers with an error. The
  // lock does not nest: one release ends the hold.
  EXPECT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  EXPECT_EQ(host->counters().gpuDevicesHeld, 0);
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 1);
  // Nothing is held any more, but the recorded misuse alone keeps the host out of balance.
  EXPECT_FALSE(host->balanced());
}

TEST_F(SimHostGpuDevices, AccessGivenBackWithoutHoldIsAMisuse)
{
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_BAD_CALLBACK_PARAM);
  ASSERT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  // Joined at once, so its refused release is over before the hold is checked.
  std::thread other([&] { EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_BAD_CALLBACK_PARAM); });
  other.join();
  EXPECT_EQ(host->gpuDevices().held(), 1);  // only the holder gives it back
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  // One for the release without a hold and one for the release from the wrong thread.
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 2);
}

TEST_F(SimHostGpuDevices, AnotherThreadWaitsForTheHolder)
{
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  ASSERT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  // Written by one thread and read by the other, hence atomic.
  std::atomic<bool> got{false};
  std::thread other([&] {
    // Blocks until the main thread releases the device.
    EXPECT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
    got = true;
    EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  });
  // Not a timing assertion: the other thread cannot have the device while this one holds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Holds even if the other thread has not started yet, so a slow machine cannot make it fail.
  EXPECT_FALSE(got.load());
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  // Joining before the release above would deadlock, because the other thread waits for that
  // release.
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(host->counters().gpuDevicesHeld, 0);
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 0);
}

TEST_F(SimHostGpuDevices, ACommandThatReturnsHoldingAccessIsCaughtAndTheAccessTakenBack)
{
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  // The command itself reports success while the device stays held, so only the host's check after
  // the command can notice it.
  sScript() = [this](PF_InData* in_data) { return suite->AcquireExclusiveDeviceAccess(in_data->effect_ref, 0); };
  EXPECT_EQ(host->command(PF_Cmd_SMART_RENDER), PF_Err_NONE);
  EXPECT_EQ(host->counters().gpuDevicesHeld, 0);
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 1);
  ASSERT_EQ(host->gpuDevices().misuseLog().size(), 1u);
  // Matches part of the message, which leaves the text around it free to change.
  EXPECT_NE(host->gpuDevices().misuseLog()[0].find("returned holding exclusive access to device 0"), std::string::npos);
}

TEST_F(SimHostGpuDevices, ScriptedReleaseFailureLeavesTheAccessHeld)
{
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  host->faults().failCall("ReleaseExclusiveDeviceAccess", PF_Err_INTERNAL_STRUCT_DAMAGED, 0, 1);
  ASSERT_EQ(suite->AcquireExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  // Unlike a failed ReleaseSuite, this failure changes nothing, so the effect still owes a release
  // and the second try succeeds.
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->gpuDevices().held(), 1);
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(ref, 0), PF_Err_NONE);
  EXPECT_EQ(host->counters().gpuDevicesHeld, 0);
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 0);
}

TEST_F(SimHostGpuDevices, DeviceMemoryIsCountedPerBlock)
{
  std::string why;
  ASSERT_EQ(host->gpuDevices().addOpenCLDevice(true, &why), 0) << why;
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  void* clBlock = nullptr;
  void* cudaBlock = nullptr;
  ASSERT_EQ(suite->AllocateDeviceMemory(ref, 0, 256, &clBlock), PF_Err_NONE);
  ASSERT_EQ(suite->AllocateDeviceMemory(ref, 1, 64, &cudaBlock), PF_Err_NONE);
  size_t size = 0;
  // The block of an OpenCL device is a real cl_mem, so OpenCL itself can confirm its size.
  ASSERT_EQ(clGetMemObjectInfo(static_cast<cl_mem>(clBlock), CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_SUCCESS);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(host->counters().gpuDeviceBlocksOutstanding, 2);
  void* none = nullptr;
  // A request for zero bytes is refused but is not a misuse; the single misuse counted at the end
  // is the free on the wrong device.
  EXPECT_EQ(suite->AllocateDeviceMemory(ref, 1, 0, &none), PF_Err_BAD_CALLBACK_PARAM);
  host->faults().failCall("AllocateDeviceMemory", PF_Err_OUT_OF_MEMORY, 0, 1);
  EXPECT_EQ(suite->AllocateDeviceMemory(ref, 1, 64, &none), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(none, nullptr);
  // The refused free leaves the block allocated, so freeing it on its own device still works.
  EXPECT_EQ(suite->FreeDeviceMemory(ref, 0, cudaBlock), PF_Err_BAD_CALLBACK_PARAM);  // wrong device
  EXPECT_EQ(suite->FreeDeviceMemory(ref, 1, cudaBlock), PF_Err_NONE);
  EXPECT_EQ(suite->FreeDeviceMemory(ref, 0, clBlock), PF_Err_NONE);
  EXPECT_EQ(host->counters().gpuDeviceBlocksOutstanding, 0);
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 1);
}

TEST_F(SimHostGpuDevices, GpuWorldDataOfAHostWorldIsNull)
{
  PF_EffectWorld world{};
  // Starts non-null, so a null afterwards was written by the call.
  void* data = &world;
  EXPECT_EQ(suite->GetGPUWorldData(ref, &world, &data), PF_Err_NONE);
  EXPECT_EQ(data, nullptr);
}

TEST_F(SimHostGpuDevices, DeviceSetupCommandKeepsTheEffectsDataUntilSetdown)
{
  host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
  // Static, as is the record below, because the entry point is a lambda without captures and can
  // reach no automatic variable.
  static int token = 0;
  PF_Cmd lastCmd = -1;
  void* seenData = nullptr;
  // A scripted effect answering the two commands by hand.
  struct Seen {
    PF_Cmd* cmd;
    void** data;
  };
  static Seen seen;
  // Set on every run, since the static record would otherwise point at locals of an earlier run.
  // Those locals are declared before the host, so they outlive it.
  seen = Seen{&lastCmd, &seenData};
  KXSimHost scripted(sDataEntry, [](PF_Cmd cmd, PF_InData*, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*,
                                    void* extra) -> PF_Err {
    *seen.cmd = cmd;
    if (cmd == PF_Cmd_GPU_DEVICE_SETUP) {
      PF_GPUDeviceSetupExtra* e = static_cast<PF_GPUDeviceSetupExtra*>(extra);
      e->output->gpu_data = &token;
      // Adds the bit without clearing flags that are already set.
      out->out_flags2 |= PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
    } else if (cmd == PF_Cmd_GPU_DEVICE_SETDOWN) {
      *seen.data = static_cast<PF_GPUDeviceSetdownExtra*>(extra)->input->gpu_data;
    }
    return PF_Err_NONE;
  });
  scripted.gpuDevices().addTokenDevice(PF_GPU_Framework_METAL);
  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  ASSERT_EQ(kxSimGpuDeviceSetup(scripted, 0, &data, &flags2), PF_Err_NONE);
  EXPECT_EQ(data, &token);
  EXPECT_NE(flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0);
  // The host keeps the pointer with the device. Setdown passes it back to the effect and then
  // clears it.
  EXPECT_EQ(scripted.gpuDevices().device(0).gpuData, &token);
  ASSERT_EQ(kxSimGpuDeviceSetdown(scripted, 0), PF_Err_NONE);
  EXPECT_EQ(lastCmd, PF_Cmd_GPU_DEVICE_SETDOWN);
  EXPECT_EQ(seenData, &token);
  EXPECT_EQ(scripted.gpuDevices().device(0).gpuData, nullptr);
}

}  // namespace
