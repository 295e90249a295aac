// Every host call of pre-render and smart render failing in turn, for both platform forms: the
// command returns that call's code (or the documented one), nothing stays checked out, and the
// pre-render data is handed over only on success and then freed exactly once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_prerender_host.h"

namespace {

const PF_ParamIndex kSilhouetteFrom = 5;
const PF_ParamIndex kMatteLayer = 7;

enum class Phase { kPreRender, kRender };

struct FailureCase {
  const char* what;
  int silhouette;        // "Silhouette From" item
  const char* call;      // the host call that fails ("" for a missing suite)
  int successesFirst;    // calls of it that succeed before the failing one
  PF_Err code;           // what the host answers
  Phase failsIn;
  PF_Err expected;       // what the command returns
};

const FailureCase kCases[] = {
    {"input layer checkout", 1, "checkout_layer", 0, 601, Phase::kPreRender, 601},
    {"matte extent probe", 2, "checkout_layer", 1, 602, Phase::kPreRender, 602},
    {"matte pixels checkout", 2, "checkout_layer", 2, 603, Phase::kPreRender, 603},
    {"first parameter checkout", 1, "checkout_param", 0, 604, Phase::kPreRender, 604},
    {"a middle parameter checkout", 1, "checkout_param", 33, 605, Phase::kPreRender, 605},
    {"last parameter checkout", 1, "checkout_param", 66, 606, Phase::kPreRender, 606},
    {"Bound Shapes checkout", 4, "checkout_param", 67, 607, Phase::kPreRender, 607},
    // The check-in of the last parameter read is reported like any other, not lost at the end.
    {"last parameter check-in", 1, "checkin_param", 66, 617, Phase::kPreRender, 617},
    {"Bound Shapes check-in", 4, "checkin_param", 67, 618, Phase::kPreRender, 618},
    {"cache identity mix-in", 1, "GuidMixInPtr", 0, 609, Phase::kPreRender, 609},
    {"input pixels checkout", 1, "checkout_layer_pixels", 0, 610, Phase::kRender, 610},
    {"matte pixels at render", 2, "checkout_layer_pixels", 1, 611, Phase::kRender, 611},
    {"output checkout", 1, "checkout_output", 0, 612, Phase::kRender, 612},
    {"input pixel format", 1, "PF_GetPixelFormat", 0, 613, Phase::kRender, 613},
    {"input check-in", 1, "checkin_layer_pixels", 0, 614, Phase::kRender, 614},
    {"matte check-in", 2, "checkin_layer_pixels", 0, 615, Phase::kRender, 615},
    // The matte's own format query failing leaves the input's depth and the render goes on.
    {"matte pixel format", 2, "PF_GetPixelFormat", 1, 616, Phase::kRender, PF_Err_NONE},
};

class PreRenderFailures : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    KXRenderOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    // A small matte keeps the Matte Layer renders quick.
    ASSERT_TRUE(effect->setLayerPicture(kMatteLayer, kxTestPicture(320, 200, 8)));
  }

  // Renders the whole layer at half resolution and checks what every failure must leave.
  KXSimSmartResult renderAndCheck(const char* what)
  {
    KXSimRenderOptions half;
    half.downsampleX = half.downsampleY = PF_RationalScale{1, 2};
    const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, half), half);
    host->faults().clear();
    kxTestExpectNothingLeft(*host, what);
    EXPECT_EQ(r.pre.deleterCalls, r.pre.dataHandedOver ? 1 : 0) << what;
    EXPECT_EQ(r.render.leftCheckedOut, 0) << what;
    return r;
  }
};

TEST_P(PreRenderFailures, EachHostCallFailingInTurn)
{
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, c.silhouette));
    host->faults().failCall(c.call, c.code, c.successesFirst, 1);
    const KXSimSmartResult r = renderAndCheck(c.what);
    EXPECT_EQ(r.err, c.expected);
    if (c.failsIn == Phase::kPreRender) {
      EXPECT_EQ(r.pre.err, c.expected);
      EXPECT_FALSE(r.pre.dataHandedOver);
      EXPECT_EQ(r.pre.output.pre_render_data, nullptr);
      EXPECT_FALSE(r.render.ran);
    } else {
      EXPECT_EQ(r.pre.err, PF_Err_NONE);
      EXPECT_TRUE(r.pre.dataHandedOver);
      EXPECT_EQ(r.render.err, c.expected);
    }
  }
}

TEST_P(PreRenderFailures, MissingWorldSuite)
{
  host->faults().removeSuite(kPFWorldSuite);
  const KXSimSmartResult r = renderAndCheck("no world suite");
  host->faults().restoreSuite(kPFWorldSuite);
  EXPECT_EQ(r.err, 13);
  EXPECT_EQ(r.render.returnMessage, "Not able to acquire AEFX Suite.");
  EXPECT_NE(r.render.outFlags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
}

TEST_P(PreRenderFailures, TheRendersErrorComesBeforeACheckinError)
{
  host->faults().failCall("PF_GetPixelFormat", 613, 0, 1);
  host->faults().failCall("checkin_layer_pixels", 614, 0, 1);
  const KXSimSmartResult r = renderAndCheck("format query and check-in");
  EXPECT_EQ(r.err, 613);
  EXPECT_EQ(r.render.checkins, std::vector<A_long>{10001});
}

TEST_P(PreRenderFailures, TheRenderSucceedsAgainOnceTheHostDoes)
{
  host->faults().failCall("checkout_output", 612, 0, 1);
  EXPECT_EQ(renderAndCheck("failing once").err, 612);
  const KXSimSmartResult r = renderAndCheck("then succeeding");
  EXPECT_EQ(r.err, PF_Err_NONE);
  EXPECT_TRUE(r.render.ran);
}

INSTANTIATE_TEST_SUITE_P(Forms, PreRenderFailures, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
