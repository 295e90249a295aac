// The scoped layer-pixel checkout of smart render and the depth a pixel format gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KXPrismVeil_SmartLayerPixels.h"

namespace {

// Plays the host's side of the checkout: it lends one world, gives the answers a test sets, and
// keeps the ids it was called with in order, so a test can check both how often and for which
// layer it was asked.
struct PixelHost {
  PF_EffectWorld world{};
  PF_Err checkoutAnswer = PF_Err_NONE;
  PF_Err checkinAnswer = PF_Err_NONE;
  std::vector<A_long> checkouts;
  std::vector<A_long> checkins;
};
// The callbacks are plain functions and cannot capture the fixture, so they reach its host through
// this pointer. It is valid from SetUp to TearDown.
PixelHost* g_host = nullptr;

PF_Err sCheckout(PF_ProgPtr, A_long id, PF_EffectWorld** pixels)
{
  // Recorded before the answer is looked at, so refused checkouts count as well.
  g_host->checkouts.push_back(id);
  *pixels = g_host->checkoutAnswer == PF_Err_NONE ? &g_host->world : nullptr;
  return g_host->checkoutAnswer;
}

PF_Err sCheckin(PF_ProgPtr, A_long id)
{
  g_host->checkins.push_back(id);
  return g_host->checkinAnswer;
}

// Wires extra to cb and cb to the two recording functions. Since extra holds a pointer to cb, a
// test can swap or remove a callback later and the change takes effect at once.
class LayerPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    g_host = &host;
    std::memset(&in, 0, sizeof(in));
    cb.checkout_layer_pixels = sCheckout;
    cb.checkin_layer_pixels = sCheckin;
    extra.cb = &cb;
  }
  void TearDown() override { g_host = nullptr; }

  PixelHost host;
  PF_InData in;
  PF_SmartRenderCallbacks cb{};
  PF_SmartRenderExtra extra{};
};

// The inner block ends the object's life before the lists are read; the single check-in recorded
// comes from its destructor. The refused second checkout must not reach the host, hence one entry
// there too.
TEST_F(LayerPixelsTest, ChecksInAtScopeExit)
{
  {
    KXScopedSmartLayerPixels pixels(&in, &extra, kKXCheckoutInput);
    EXPECT_EQ(pixels.checkout(), PF_Err_NONE);
    EXPECT_TRUE(pixels.checkedOut());
    EXPECT_EQ(pixels.world(), &host.world);
    EXPECT_EQ(pixels.checkout(), PF_Err_BAD_CALLBACK_PARAM);  // once only
  }
  EXPECT_EQ(host.checkouts, std::vector<A_long>{10001});
  EXPECT_EQ(host.checkins, std::vector<A_long>{10001});
}

TEST_F(LayerPixelsTest, ExplicitCheckinReportsTheHostsAnswerOnce)
{
  host.checkinAnswer = 519;
  {
    KXScopedSmartLayerPixels pixels(&in, &extra, kKXCheckoutMattePixels);
    EXPECT_EQ(pixels.checkin(), PF_Err_NONE);  // nothing checked out yet
    ASSERT_EQ(pixels.checkout(), PF_Err_NONE);
    // The host's error is passed on, yet the pixels count as returned: the state is cleared, and
    // neither the next call nor the destructor asks the host again. The list below therefore holds
    // one id.
    EXPECT_EQ(pixels.checkin(), 519);
    EXPECT_FALSE(pixels.checkedOut());
    EXPECT_EQ(pixels.world(), nullptr);
    EXPECT_EQ(pixels.checkin(), PF_Err_NONE);
  }
  EXPECT_EQ(host.checkins, std::vector<A_long>{10002});
}

TEST_F(LayerPixelsTest, AFailedCheckoutHoldsNothing)
{
  host.checkoutAnswer = 4;
  {
    KXScopedSmartLayerPixels pixels(&in, &extra, kKXCheckoutInput);
    EXPECT_EQ(pixels.checkout(), 4);
    EXPECT_FALSE(pixels.checkedOut());
  }
  // Read after the scope has closed, so it covers the destructor: pixels that were refused must
  // not be handed back.
  EXPECT_TRUE(host.checkins.empty());
}

// Removes one link at a time: the input data, the extra, its callback table, the checkout
// function. Each gives the same error before the host is called, as the empty list shows.
TEST_F(LayerPixelsTest, MissingPiecesAreABadCallback)
{
  KXScopedSmartLayerPixels noIn(nullptr, &extra, kKXCheckoutInput);
  EXPECT_EQ(noIn.checkout(), PF_Err_BAD_CALLBACK_PARAM);
  KXScopedSmartLayerPixels noExtra(&in, nullptr, kKXCheckoutInput);
  EXPECT_EQ(noExtra.checkout(), PF_Err_BAD_CALLBACK_PARAM);
  PF_SmartRenderExtra bare{};
  KXScopedSmartLayerPixels noCallbacks(&in, &bare, kKXCheckoutInput);
  EXPECT_EQ(noCallbacks.checkout(), PF_Err_BAD_CALLBACK_PARAM);
  cb.checkout_layer_pixels = nullptr;
  KXScopedSmartLayerPixels noCheckout(&in, &extra, kKXCheckoutInput);
  EXPECT_EQ(noCheckout.checkout(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(host.checkouts.empty());

  cb.checkout_layer_pixels = sCheckout;
  KXScopedSmartLayerPixels pixels(&in, &extra, kKXCheckoutInput);
  ASSERT_EQ(pixels.checkout(), PF_Err_NONE);
  // Taken away after a successful checkout, so the check-in has pixels to return but no function
  // to call. It reports the error and still lets go of them.
  cb.checkin_layer_pixels = nullptr;
  EXPECT_EQ(pixels.checkin(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_FALSE(pixels.checkedOut());
}

// Two formats give 32-bit float and one gives 16-bit; the invalid format and the unlisted value 0
// fall back to 8-bit.
TEST(LayerPixelsDepth, FromPixelFormat)
{
  EXPECT_EQ(kxGlassDepthFromPixelFormat(PF_PixelFormat_ARGB128), kKXGlassDepth32f);
  EXPECT_EQ(kxGlassDepthFromPixelFormat(PF_PixelFormat_GPU_BGRA128), kKXGlassDepth32f);
  EXPECT_EQ(kxGlassDepthFromPixelFormat(PF_PixelFormat_ARGB64), kKXGlassDepth16u);
  EXPECT_EQ(kxGlassDepthFromPixelFormat(PF_PixelFormat_ARGB32), kKXGlassDepth8u);
  EXPECT_EQ(kxGlassDepthFromPixelFormat(PF_PixelFormat_INVALID), kKXGlassDepth8u);
  EXPECT_EQ(kxGlassDepthFromPixelFormat(0), kKXGlassDepth8u);
}

}  // namespace
