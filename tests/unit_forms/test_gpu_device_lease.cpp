// The GPU device lease of the Windows form, against the simulated host's device suite: every
// point where it can stop, with its status text, its status, whether the access was given back,
// and whether the lease is ready; the release message.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <memory>
#include <string>

#include "Windows/KXPrismVeil_GpuDeviceLease.h"
#include "e2e/test_host_call_count.h"
#include "test_host_in_process.h"

namespace {

// Which handle of the simulated device is set to null before the lease is made. CUDA needs the
// context and the queue, OpenCL the device handle as well.
enum class Missing { None, Device, Context, Queue };
// How the host offers the device suite: as usual, not at all, as a null table, or as a table whose
// calls are null. Each of the last three stops the lease with a text of its own.
enum class SuiteForm { Served, Removed, NullTable, NoCountCall };

// One scripted run of the lease constructor. The first part sets up the host and the binding, the
// second part states what the lease must report afterwards.
struct LeaseRow {
  const char* name;
  bool requested;
  bool withInput;
  PF_GPU_Framework bound;     // the binding's framework
  A_u_long boundIndex;
  PF_GPU_Framework device;    // the host's device 0
  bool compatible;
  Missing missing;
  SuiteForm suite;
  const char* failCall;  // a suite call scripted to fail, or null
  PF_Err failCode;
  const char* failCall2;
  PF_Err failCode2;
  // Expected.
  const char* text;
  PF_Err status;
  // Counts attempts, failed ones included: InfoFailsThenReleaseFails expects 1 although the access
  // was not given back.
  int releases;  // ReleaseExclusiveDeviceAccess calls during construction
  bool ready;
  bool releaseFailed;
};

// Short names that keep each row of the table below readable.
constexpr PF_GPU_Framework CL = PF_GPU_Framework_OPENCL;
constexpr PF_GPU_Framework CU = PF_GPU_Framework_CUDA;
constexpr PF_GPU_Framework MT = PF_GPU_Framework_METAL;
constexpr Missing NoGap = Missing::None;
constexpr SuiteForm Served = SuiteForm::Served;

// The rows follow the order in which the lease can stop. A failing host call passes its own code
// on, such as 7 from GetDeviceCount, while a stop decided by the lease itself reports 516. Access
// is given back only from lease-info on, because before that it was not acquired. If giving it
// back fails, that code and text replace the first ones: 11 becomes 12.
const LeaseRow kLeaseRows[] = {
    {"NotRequested", false, true, CL, 0, CL, true, NoGap, Served, nullptr, 0, nullptr, 0, "lease-not-requested", 516, 0,
     false, false},
    {"NoInputRecord", true, false, CL, 0, CL, true, NoGap, Served, nullptr, 0, nullptr, 0, "lease-input", 516, 0, false,
     false},
    {"SuiteMissing", true, true, CL, 0, CL, true, NoGap, SuiteForm::Removed, nullptr, 0, nullptr, 0, "lease-suite", 516, 0,
     false, false},
    {"SuiteNull", true, true, CL, 0, CL, true, NoGap, SuiteForm::NullTable, nullptr, 0, nullptr, 0, "lease-suite-null",
     516, 0, false, false},
    {"SuiteLacksACall", true, true, CL, 0, CL, true, NoGap, SuiteForm::NoCountCall, nullptr, 0, nullptr, 0,
     "lease-suite-api", 516, 0, false, false},
    {"CountFails", true, true, CL, 0, CL, true, NoGap, Served, "GetDeviceCount", 7, nullptr, 0, "lease-count", 7, 0,
     false, false},
    {"IndexEqualsCount", true, true, CL, 1, CL, true, NoGap, Served, nullptr, 0, nullptr, 0, "lease-index", 516, 0,
     false, false},
    {"AcquireFails", true, true, CL, 0, CL, true, NoGap, Served, "AcquireExclusiveDeviceAccess", 9, nullptr, 0,
     "lease-acquire", 9, 0, false, false},
    {"InfoFails", true, true, CL, 0, CL, true, NoGap, Served, "GetDeviceInfo", 11, nullptr, 0, "lease-info", 11, 1,
     false, false},
    {"InfoFailsThenReleaseFails", true, true, CL, 0, CL, true, NoGap, Served, "GetDeviceInfo", 11,
     "ReleaseExclusiveDeviceAccess", 12, "lease-release", 12, 1, false, true},
    {"Incompatible", true, true, CL, 0, CL, false, NoGap, Served, nullptr, 0, nullptr, 0, "lease-incompatible", 516, 1,
     false, false},
    {"IncompatibleThenReleaseFails", true, true, CL, 0, CL, false, NoGap, Served, "ReleaseExclusiveDeviceAccess", 13,
     nullptr, 0, "lease-release", 13, 1, false, true},
    {"FrameworkDiffers", true, true, CU, 0, CL, true, NoGap, Served, nullptr, 0, nullptr, 0, "lease-framework", 516, 1,
     false, false},
    {"OpenCLWithoutDevice", true, true, CL, 0, CL, true, Missing::Device, Served, nullptr, 0, nullptr, 0,
     "lease-opencl-info", 516, 1, false, false},
    {"OpenCLWithoutContext", true, true, CL, 0, CL, true, Missing::Context, Served, nullptr, 0, nullptr, 0,
     "lease-opencl-info", 516, 1, false, false},
    {"OpenCLWithoutQueue", true, true, CL, 0, CL, true, Missing::Queue, Served, nullptr, 0, nullptr, 0,
     "lease-opencl-info", 516, 1, false, false},
    {"OpenCLReady", true, true, CL, 0, CL, true, NoGap, Served, nullptr, 0, nullptr, 0, "lease-ready", 0, 0, true, false},
    {"CudaWithoutContext", true, true, CU, 0, CU, true, Missing::Context, Served, nullptr, 0, nullptr, 0,
     "lease-cuda-info", 516, 1, false, false},
    {"CudaWithoutQueue", true, true, CU, 0, CU, true, Missing::Queue, Served, nullptr, 0, nullptr, 0, "lease-cuda-info",
     516, 1, false, false},
    {"CudaWithoutDeviceHandleReady", true, true, CU, 0, CU, true, Missing::Device, Served, nullptr, 0, nullptr, 0,
     "lease-ready", 0, 0, true, false},
    {"OtherFrameworkReady", true, true, MT, 0, MT, true, NoGap, Served, nullptr, 0, nullptr, 0, "lease-ready", 0, 0,
     true, false},
};

// A table that exists but has no calls in it, unlike the NullTable form, where the table pointer
// itself is null.
const PF_GPUDeviceSuite1 kSuiteWithoutCount = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Gives each test a fresh host and an in_data made from it, so scripted faults and counters do not
// carry over from one row to the next.
class GpuDeviceLeaseTable : public ::testing::TestWithParam<LeaseRow> {
 protected:
  void SetUp() override
  {
    host = kxTestHostInProcess();
    in_data = PF_InData{};
    in_data = kxTestInDataOf(*host);
  }
  std::unique_ptr<KXSimHost> host;
  PF_InData in_data;
};

// Prepares host and binding from the row, constructs the lease, checks its state, and after its
// destruction checks what the host still counts as held.
TEST_P(GpuDeviceLeaseTable, StopsWhereScripted)
{
  const LeaseRow& row = GetParam();
  // The only device on the host, so the count is 1 and a bound index of 1 is the first one out of
  // range, as IndexEqualsCount needs.
  const A_u_long index = static_cast<A_u_long>(host->gpuDevices().addTokenDevice(row.device, row.compatible));
  KXSimGpuDevice& d = host->gpuDevices().device(index);
  // The handles are cleared before the lease exists, because its constructor is what reads and
  // judges them.
  if (row.missing == Missing::Device) d.device = nullptr;
  if (row.missing == Missing::Context) d.context = nullptr;
  if (row.missing == Missing::Queue) d.queue = nullptr;
  if (row.suite == SuiteForm::Removed) host->faults().removeSuite(kPFGPUDeviceSuite);
  if (row.suite == SuiteForm::NullTable) host->suites().add(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, nullptr);
  if (row.suite == SuiteForm::NoCountCall) {
    host->suites().add(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &kSuiteWithoutCount);
  }
  // Two faults can be scripted in one row, so that a first failure leads to the release and the
  // release then fails too.
  if (row.failCall) host->faults().failCall(row.failCall, row.failCode, 0, 1);
  if (row.failCall2) host->faults().failCall(row.failCall2, row.failCode2, 0, 1);

  PF_SmartRenderInput input{};
  input.what_gpu = row.bound;
  input.device_index = row.boundIndex;
  PF_SmartRenderExtra binding{row.withInput ? &input : nullptr, nullptr};
  // Drops the calls recorded during setup, so the counts below belong to the lease alone.
  host->clearCaptures();
  {
    // The whole acquisition happens in this constructor. The block around it makes the destructor
    // run before the host's counters are checked.
    KXGpuDeviceLease lease(&in_data, &binding, row.requested);
    EXPECT_STREQ(lease.statusText, row.text);
    EXPECT_EQ(lease.status, row.status);
    EXPECT_EQ(lease.ready(), row.ready);
    EXPECT_EQ(lease.releaseFailed, row.releaseFailed);
    // The lease holds access exactly when it is ready. After a failed release this is false
    // although the host still counts the device as held, so the destructor does not try a second
    // time.
    EXPECT_EQ(lease.accessHeld, row.ready);
    const std::vector<std::string> calls = host->captures().calls;
    EXPECT_EQ(kxTestCallCount(*host, "ReleaseExclusiveDeviceAccess"), row.releases);
    // Without a request the lease must not touch the host at all, not even to ask for the suite.
    if (!row.requested) {
      EXPECT_TRUE(calls.empty());
    }
    if (row.ready) {
      EXPECT_EQ(host->gpuDevices().held(), 1);
      // Released by hand here, so the destructor that follows must find nothing left to release;
      // the misuse count below would expose a second one.
      EXPECT_EQ(lease.release(), PF_Err_NONE);
      EXPECT_FALSE(lease.accessHeld);
      EXPECT_STREQ(lease.statusText, "lease-ready");  // a good release leaves text and status
      EXPECT_EQ(lease.status, PF_Err_NONE);
    }
  }
  // The destructor gives back the suite; the access is given back unless giving back failed.
  EXPECT_EQ(host->counters().suitesOutstanding, 0);
  EXPECT_EQ(host->counters().suiteBadReleases, 0);
  // A scripted release failure leaves the simulated device held, hence 1 in those rows.
  EXPECT_EQ(host->gpuDevices().held(), row.releaseFailed ? 1 : 0);
  EXPECT_EQ(host->counters().gpuDeviceMisuses, 0);
  // Gives the access back directly on the simulated device, so the host does not end the test with
  // it still held.
  if (row.releaseFailed) host->gpuDevices().release(index);
}

INSTANTIATE_TEST_SUITE_P(FailurePoints, GpuDeviceLeaseTable, ::testing::ValuesIn(kLeaseRows),
                         [](const ::testing::TestParamInfo<LeaseRow>& info) { return std::string(info.param.name); });

// Reuses the host setup for plain TEST_F cases under a suite name of its own. These tests have no
// parameter, so they must not call GetParam.
class GpuDeviceLease : public GpuDeviceLeaseTable {};

// Covers a failure after construction succeeded: the lease goes from ready to failed, and its
// status and text change from those of the good lease to those of the release.
TEST_F(GpuDeviceLease, ReadyLeaseWhoseReleaseFailsReportsIt)
{
  host->gpuDevices().addTokenDevice(CU);
  PF_SmartRenderInput input{};
  input.what_gpu = CU;
  PF_SmartRenderExtra binding{&input, nullptr};
  KXGpuDeviceLease lease(&in_data, &binding, true);
  ASSERT_TRUE(lease.ready());
  // Scripted only after the lease is ready, so that the fault strikes the explicit release below.
  host->faults().failCall("ReleaseExclusiveDeviceAccess", 21, 0, 1);
  EXPECT_EQ(lease.release(), 21);
  EXPECT_TRUE(lease.releaseFailed);
  EXPECT_EQ(lease.status, 21);
  EXPECT_STREQ(lease.statusText, "lease-release");
  EXPECT_FALSE(lease.ready());
  EXPECT_EQ(lease.release(), PF_Err_NONE);  // nothing is held any more: no second call
  // The failed call left device 0 held on the host, so the test gives it back itself.
  host->gpuDevices().release(0);
}

// The lease is not released by hand, so the single release call counted after the block must come
// from the destructor, which also returns the suite.
TEST_F(GpuDeviceLease, DestructorGivesBackAccessStillHeld)
{
  host->gpuDevices().addTokenDevice(CL);
  PF_SmartRenderInput input{};
  input.what_gpu = CL;
  PF_SmartRenderExtra binding{&input, nullptr};
  host->clearCaptures();
  {
    KXGpuDeviceLease lease(&in_data, &binding, true);
    ASSERT_TRUE(lease.ready());
  }
  EXPECT_EQ(kxTestCallCount(*host, "ReleaseExclusiveDeviceAccess"), 1);
  EXPECT_EQ(host->gpuDevices().held(), 0);
  EXPECT_EQ(host->counters().suitesOutstanding, 0);
}

// One expected release message. The framework, index and data fields matter only when withInput is
// set.
struct MessageRow {
  const char* name;
  PF_Err status;
  PF_GPU_Framework framework;
  A_u_long index;
  bool data;
  bool withInput;
  const char* message;
};

class GpuDeviceLeaseMessage : public ::testing::TestWithParam<MessageRow> {};

// Formats a message from a status and an input record alone; no host is involved, and the input
// and output data are zeroed.
TEST_P(GpuDeviceLeaseMessage, NamesStatusFrameworkDeviceAndData)
{
  const MessageRow& row = GetParam();
  PF_InData in{};
  PF_OutData out{};
  int token = 0;
  PF_SmartRenderInput input{};
  input.what_gpu = row.framework;
  input.device_index = row.index;
  // The message shows only whether the pointer is set, as data=0 or data=1, so the address of any
  // local will do.
  input.gpu_data = row.data ? &token : nullptr;
  kxSetLeaseReleaseMessage(&in, &out, row.status, row.withInput ? &input : nullptr);
  EXPECT_STREQ(out.return_msg, row.message);
}

// Joins adjacent string literals, so both arguments must be literals themselves. For "21" and
// "fw=CUDA dev=2 data=0" the text ends in "cur={fw=CUDA dev=2 data=0}".
#define KX_LEASE_MESSAGE(status, rest)                                                                             \
  "GPU device lease release failed " status "; CPU fallback disabled because ownership is ambiguous. cur={" rest \
  "}"

// Besides the plain cases, a status of 0 is reported as 516, so a failed release does not read as
// success, while a negative status is printed as it is. A framework value without a name reads
// Unknown. A null input record reads fw=None dev=-1 data=0, whatever framework and index its row
// lists.
INSTANTIATE_TEST_SUITE_P(
    Messages, GpuDeviceLeaseMessage,
    ::testing::Values(MessageRow{"Cuda", 21, CU, 2, false, true, KX_LEASE_MESSAGE("21", "fw=CUDA dev=2 data=0")},
                      MessageRow{"OpenCLWithData", 512, CL, 0, true, true, KX_LEASE_MESSAGE("512", "fw=OpenCL dev=0 data=1")},
                      MessageRow{"StatusZeroReads516", 0, MT, 1, false, true, KX_LEASE_MESSAGE("516", "fw=Metal dev=1 data=0")},
                      MessageRow{"NoneFramework", 7, 0, 0, false, true, KX_LEASE_MESSAGE("7", "fw=None dev=0 data=0")},
                      MessageRow{"DirectX", 7, 4, 3, false, true, KX_LEASE_MESSAGE("7", "fw=DirectX dev=3 data=0")},
                      MessageRow{"UnknownFramework", 7, 9, 3, false, true, KX_LEASE_MESSAGE("7", "fw=Unknown dev=3 data=0")},
                      MessageRow{"NegativeStatus", -1, CU, 0, false, true, KX_LEASE_MESSAGE("-1", "fw=CUDA dev=0 data=0")},
                      MessageRow{"NoInputRecord", 9, CU, 0, false, false, KX_LEASE_MESSAGE("9", "fw=None dev=-1 data=0")}),
    [](const ::testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

}  // namespace

#endif
