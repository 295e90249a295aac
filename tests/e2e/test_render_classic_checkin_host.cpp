// The classic render through the simulated host, for both platform forms: the matte parameter
// is checked in once before the command returns, and a check-in the host fails is the command's
// result when the render itself succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_host_call_count.h"
#include "test_prerender_host.h"

namespace {

class ClassicRenderCheckin : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    KXRenderOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    // A small layer and matte keep the renders quick.
    ASSERT_TRUE(effect->setLayerPicture(0, kxTestPicture(320, 200, 8)));
    ASSERT_TRUE(effect->setLayerPicture(7, kxTestPicture(160, 100, 8)));
  }

  long calls(const std::string& name) const { return kxTestCallCount(*host, name); }
};

}  // namespace

TEST_P(ClassicRenderCheckin, AFailedMatteCheckinIsTheResult)
{
  ASSERT_TRUE(effect->setPopup(5, 2));  // Matte Layer
  for (int downsample : {1, 2}) {
    SCOPED_TRACE(downsample);
    KXSimRenderOptions o;
    o.downsampleX = o.downsampleY = PF_RationalScale{1, static_cast<A_u_long>(downsample)};
    host->clearCaptures();
    const KXSimClassicResult ok = kxSimRenderClassic(*effect, o);
    ASSERT_TRUE(ok.ran);
    EXPECT_EQ(ok.err, PF_Err_NONE) << ok.returnMessage;
    EXPECT_EQ(calls("checkout_param"), 1);
    EXPECT_EQ(calls("checkin_param"), 1);

    host->clearCaptures();
    host->faults().failCall("checkin_param", 618, 0, 1);
    const KXSimClassicResult failed = kxSimRenderClassic(*effect, o);
    host->faults().clear();
    ASSERT_TRUE(failed.ran);
    EXPECT_EQ(failed.err, 618);
    // The render itself ran: its output is the successful render's.
    EXPECT_EQ(failed.output.argb, ok.output.argb);
    EXPECT_EQ(calls("checkin_param"), 1);  // not handed back a second time
    EXPECT_EQ(host->counters().badCheckins, 0);
    expectRenderLeftNothing();
  }
}

TEST_P(ClassicRenderCheckin, BuiltInShapesCheckNothingOut)
{
  host->faults().failCall("checkin_param", 618);
  const KXSimClassicResult r = kxSimRenderClassic(*effect);
  host->faults().clear();
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.err, PF_Err_NONE) << r.returnMessage;
  EXPECT_EQ(calls("checkout_param"), 0);
  EXPECT_EQ(calls("checkin_param"), 0);
  expectRenderLeftNothing();
}

INSTANTIATE_TEST_SUITE_P(Forms, ClassicRenderCheckin, ::testing::ValuesIn(kKXTestForms), kxTestFormName);
