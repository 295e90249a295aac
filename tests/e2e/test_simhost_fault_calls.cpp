// The simulated host's one way of failing any call by name: names it does not know are refused,
// one AcquireSuite call fails while the others go ahead, a failed ReleaseSuite still takes the
// suite back, and the handle calls fail on demand without the host's leftovers counting against
// the effect.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hostsdk.h"
#include "simhost/KXSimHost.h"

namespace {

class SimHostFaultCalls : public ::testing::Test {
 protected:
  SimHostFaultCalls() : host("/nonexistent/plugin.so")
  {
    in.pica_basicP = kxSimBasicSuite();
    in.utils = kxSimUtilCallbacks();
  }
  KXSimHost host;
  PF_InData in{};
};

}  // namespace

TEST(SimHostFaultNames, AFaultOnANameNoFileDeclaredIsAnError)
{
  KXSimFaults faults;
  for (const char* wrong : {"x", "AcquireSuites", "AEGP_GetLayerFromLayerId", ""}) {
    EXPECT_THROW(faults.failCall(wrong, 7), std::invalid_argument) << wrong;
  }
  // every kind of call the effect makes is known: callbacks, the basic suite, handles, smart
  // render callbacks and suite functions
  for (const char* known : {"checkout_param", "AcquireSuite", "ReleaseSuite", "host_unlock_handle",
                            "host_dispose_handle", "host_get_handle_size", "checkout_layer_pixels",
                            "AEGP_GetLayerFromLayerID", "PF_NewWorld", "PF_UpdateParamUI"}) {
    EXPECT_NO_THROW(faults.failCall(known, 7)) << known;
  }
}

TEST_F(SimHostFaultCalls, OneAcquireSuiteCallFailsAndTheOthersGoAhead)
{
  host.faults().failCall("AcquireSuite", kSPSuiteNotFoundError, 1, 1);
  const void* first = nullptr;
  const void* second = reinterpret_cast<const void*>(1);
  const void* third = nullptr;
  EXPECT_EQ(kSPNoError, in.pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &first));
  EXPECT_EQ(kSPSuiteNotFoundError, in.pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &second));
  EXPECT_EQ(kSPNoError, in.pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &third));
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ(first, third);
  EXPECT_EQ(2, host.suites().outstanding());
  in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_F(SimHostFaultCalls, AFailedReleaseSuiteAnswersTheCodeAndStillTakesTheSuiteBack)
{
  const void* suite = nullptr;
  ASSERT_EQ(kSPNoError, in.pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite));
  host.faults().failCall("ReleaseSuite", 9, 0, 1);
  EXPECT_EQ(9, in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2));
  EXPECT_EQ(0, host.suites().outstanding());
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_F(SimHostFaultCalls, HandleCallsFailOnDemand)
{
  PF_Handle h = in.utils->host_new_handle(16);
  ASSERT_NE(nullptr, h);

  host.faults().failCall("host_get_handle_size", 1, 0, 1);
  EXPECT_EQ(0u, in.utils->host_get_handle_size(h));
  EXPECT_EQ(16u, in.utils->host_get_handle_size(h));

  host.faults().failCall("host_lock_handle", 1, 0, 1);
  EXPECT_EQ(nullptr, in.utils->host_lock_handle(h));
  ASSERT_NE(nullptr, in.utils->host_lock_handle(h));

  // a refused unlock leaves the block locked: it cannot move, yet the effect owes nothing
  host.faults().failCall("host_unlock_handle", 1, 0, 1);
  in.utils->host_unlock_handle(h);
  EXPECT_EQ(0, host.counters().locksOutstanding);
  EXPECT_EQ(0, host.counters().handleBadCalls);
  EXPECT_FALSE(host.handles().setBytes(h, {1, 2, 3}));  // the host cannot change a locked block
  in.utils->host_unlock_handle(h);  // an unlock more than the locks is still the effect's mistake
  EXPECT_EQ(1, host.counters().handleBadCalls);

  // a refused disposal keeps the block alive on the host's side only
  host.faults().failCall("host_dispose_handle", 1, 0, 1);
  in.utils->host_dispose_handle(h);
  EXPECT_EQ(0, host.counters().handlesOutstanding);
  EXPECT_FALSE(host.handles().valid(h));
  EXPECT_EQ(1, host.counters().handleBadCalls);
}

TEST_F(SimHostFaultCalls, RefusedCallsLeaveTheEffectsAccountsBalanced)
{
  PF_Handle h = in.utils->host_new_handle(8);
  ASSERT_NE(nullptr, in.utils->host_lock_handle(h));
  host.faults().failCall("host_unlock_handle", 1);
  in.utils->host_unlock_handle(h);
  host.faults().failCall("host_dispose_handle", 1);
  in.utils->host_dispose_handle(h);
  host.faults().clear();
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}
