// The CPU composite: channel stores per depth, whole outputs independent of the thread count, and
// refusal of output worlds that cannot hold the image.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "test_cpu_worlds.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

// A default render of a busy layer, frosted as the CPU render frosts it.
struct GlassScene {
  // Order matters here: the frost is made from the filled input and from the radius the frame
  // carries, so both must be ready before it. The frame then points at this object's own frost
  // world, so a scene has to stay where it was built and outlive every render of its frame.
  GlassScene(int W, int H, KXGlassDepth depth) : input(W, H, depth) {
    kxTestFillBusy(input, W * 31 + H);
    frame = kxTestDefaultFrame(W, H);
    // Smaller than the default 500 x 250 pixels, so that a small output shows inside, rim and outside.
    frame.shapes[0].halfWidthUV = 0.3;
    frame.shapes[0].halfHeightUV = 0.25;
    kxTestAttachBackdrop(&frame, input);
    frost.acquireOwned(input.world(), depth, frame.frostRadiusPx);
    // When the frost fails, the frame keeps the frosted world it already had. A test that depends
    // on frosting must therefore assert frost.valid itself.
    if (frost.valid) frame.frostedWorld = &frost.world;
  }
  KXTestWorld input;
  KXGlassRenderFrame frame;
  KXBlurredBackdrop frost;
};

}  // namespace

TEST(Composite, EightBitStoreTruncates) {
  // Scaling is by 255 with the fraction dropped: 0.999 gives 254.745 and stores 254, 0.5 gives
  // 127.5 and stores 127. NaN needs its own row because it fails every ordered comparison, so it
  // can slip past a range check, and converting it to an integer is undefined in C++.
  const std::pair<double, int> table[] = {{0.0, 0},  {1.0, 255}, {0.999, 254}, {0.5, 127},
                                          {-0.2, 0}, {1.7, 255}, {kNaN, 0},     {kInf, 255}};
  for (const auto& row : table) {
    PF_Pixel8 p;
    kxStoreGlassPixel8({row.first, row.first, row.first, row.first}, &p);
    EXPECT_EQ(p.alpha, row.second) << row.first;
    EXPECT_EQ(p.red, row.second) << row.first;
  }
  PF_Pixel8 p;
  kxStoreGlassPixel8({0.2, 0.4, 0.6, 0.8}, &p);  // red, green, blue, alpha in; host order out
  EXPECT_EQ(p.alpha, 204);
  EXPECT_EQ(p.red, 51);
  EXPECT_EQ(p.green, 102);
  EXPECT_EQ(p.blue, 153);
}

TEST(Composite, SixteenBitStoreTruncatesAndLimits) {
  // One is 32768, but the upper limit is the 16-bit range and not one: 1.99995 scales to about
  // 65534.4 and stores 65534, while 2.5 would be 81920 and stops at 65535.
  const std::pair<double, int> table[] = {{1.0, 32768}, {2.5, 65535}, {-0.5, 0},   {0.5, 16384},
                                          {0.99999, 32767}, {kNaN, 0},  {-kInf, 0}, {1.99995, 65534}};
  for (const auto& row : table) {
    PF_Pixel16 p;
    kxStoreGlassPixel16({row.first, 0.0, 0.0, row.first}, &p);
    EXPECT_EQ(p.alpha, row.second) << row.first;
    EXPECT_EQ(p.red, row.second) << row.first;
    EXPECT_EQ(p.green, 0);
  }
}

TEST(Composite, FloatStoreKeepsTheValue) {
  PF_PixelFloat p;
  kxStoreGlassPixelFloat({0.1, -2.0, 3.5, 1.0}, &p);
  EXPECT_EQ(p.red, 0.1f);
  EXPECT_EQ(p.green, -2.0f);
  EXPECT_EQ(p.blue, 3.5f);
  EXPECT_EQ(p.alpha, 1.0f);
  // Nothing is clamped at this depth: 1e300 exceeds the float range and becomes infinity with its
  // sign kept, and NaN stays NaN.
  kxStoreGlassPixelFloat({1e300, -1e300, kNaN, kInf}, &p);
  EXPECT_TRUE(std::isinf(p.red) && p.red > 0);
  EXPECT_TRUE(std::isinf(p.green) && p.green < 0);
  EXPECT_TRUE(std::isnan(p.blue));
}

TEST(Composite, SameBytesOnOneThreadAndOnMany) {
  for (KXGlassDepth depth : kDepths) {
    GlassScene scene(320, 200, depth);  // 64000 pixels: above the worker threshold
    ASSERT_TRUE(scene.frost.valid);
    KXTestWorld one(320, 200, depth), many(320, 200, depth), leased(320, 200, depth);
    ASSERT_EQ(kxCompositeGlassOutput(scene.frame, one.world(), depth, 320, 200, 0), PF_Err_NONE);
    ASSERT_EQ(kxCompositeGlassOutput(scene.frame, many.world(), depth, 320, 200, 7), PF_Err_NONE);
    {
      // The thread count is fixed before the lease is requested, so that the grant of 4 does not
      // depend on the machine running the test. The lease stays alive through the composite that
      // uses its workers.
      kxSetCpuHardwareThreadsForTest(5);
      KXCpuWorkerLease lease(kxCpuWorkerRequest(320, 200));
      EXPECT_EQ(lease.granted, 4u);
      ASSERT_EQ(kxCompositeGlassOutput(scene.frame, leased.world(), depth, 320, 200, lease.granted), PF_Err_NONE);
      kxSetCpuHardwareThreadsForTest(-1);
    }
    EXPECT_EQ(kxTestPacked(one), kxTestPacked(many)) << "depth " << depth;
    EXPECT_EQ(kxTestPacked(one), kxTestPacked(leased)) << "depth " << depth;

    // The glass changed the picture (the default rectangle sits in the middle) and the composite
    // wrote what the glass pixel gives.
    EXPECT_NE(kxTestPacked(one), kxTestPacked(scene.input));
    KXTestWorld expected(320, 200, depth);
    for (int y : {0, 100, 137, 199})
      for (int x : {0, 60, 160, 233, 319}) {
        const KXColor c = kxComputeGlassPixel(x, y, scene.frame, depth);
        // This store runs at every depth. At 16 and 32 bits, the matching store below then
        // overwrites its four bytes completely, since those pixels take 8 and 16 bytes.
        kxStoreGlassPixel8(c, reinterpret_cast<PF_Pixel8*>(kxTestPixelBytes(expected, x, y)));
        if (depth == kKXGlassDepth16u) kxStoreGlassPixel16(c, reinterpret_cast<PF_Pixel16*>(kxTestPixelBytes(expected, x, y)));
        if (depth == kKXGlassDepth32f) kxStoreGlassPixelFloat(c, reinterpret_cast<PF_PixelFloat*>(kxTestPixelBytes(expected, x, y)));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(kxTestRaw(one, x, y, i), kxTestRaw(expected, x, y, i)) << x << "," << y;
      }
  }
}

TEST(Composite, RowPaddingOfTheOutputStaysUntouched) {
  GlassScene scene(40, 30, kKXGlassDepth8u);
  KXTestWorld out(40, 30, kKXGlassDepth8u, 0, 0, 24);
  uint8_t* bytes = static_cast<uint8_t*>(out.world()->data);
  // The marker fills whole rows, padding included. A row holds 40 pixels of 4 bytes, so its
  // padding is bytes 160 to 183, the range checked below.
  std::fill(bytes, bytes + 30 * out.world()->rowbytes, 0xAB);
  ASSERT_EQ(kxCompositeGlassOutput(scene.frame, out.world(), kKXGlassDepth8u, 40, 30, 3), PF_Err_NONE);
  for (int y = 0; y < 30; ++y)
    for (int b = 0; b < 24; ++b) ASSERT_EQ(bytes[y * out.world()->rowbytes + 160 + b], 0xAB);
}

TEST(Composite, RefusesWorldsThatCannotHoldTheImage) {
  GlassScene scene(40, 30, kKXGlassDepth16u);
  KXTestWorld out(40, 30, kKXGlassDepth16u);
  const std::vector<uint8_t> untouched = kxTestPacked(out);
  EXPECT_EQ(kxCompositeGlassOutput(scene.frame, nullptr, kKXGlassDepth16u, 40, 30, 0), PF_Err_BAD_CALLBACK_PARAM);
  // One column too many here and one row too many on the next line: each dimension is checked by
  // itself, with no tolerance.
  EXPECT_EQ(kxCompositeGlassOutput(scene.frame, out.world(), kKXGlassDepth16u, 41, 30, 0), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(kxCompositeGlassOutput(scene.frame, out.world(), kKXGlassDepth16u, 40, 31, 0), PF_Err_BAD_CALLBACK_PARAM);
  // 16-bit pixels written into a world laid out for 8-bit rows would overrun every row.
  KXTestWorld narrow(40, 30, kKXGlassDepth8u);
  EXPECT_EQ(kxCompositeGlassOutput(scene.frame, narrow.world(), kKXGlassDepth16u, 40, 30, 0), PF_Err_BAD_CALLBACK_PARAM);
  // Only the header is copied; the pixels still belong to out, and clearing the pointer in the
  // copy leaves out usable for the checks that follow.
  PF_LayerDef noData = *out.world();
  noData.data = nullptr;
  EXPECT_EQ(kxCompositeGlassOutput(scene.frame, &noData, kKXGlassDepth16u, 40, 30, 0), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(kxTestPacked(out), untouched);
  // An empty image is no error: it succeeds and writes nothing, even though the world is valid.
  EXPECT_EQ(kxCompositeGlassOutput(scene.frame, out.world(), kKXGlassDepth16u, 0, 30, 0), PF_Err_NONE);
  EXPECT_EQ(kxTestPacked(out), untouched);
}

TEST(Composite, OnePixelWideOrHighOutputsAreDefined) {
  for (auto size : {std::make_pair(1, 300), std::make_pair(300, 1), std::make_pair(1, 1)}) {
    // Float depth is needed to see a failure, because the 8-bit and 16-bit stores turn NaN into 0.
    // A size of 1 is the risky case for any mapping that divides by width - 1 or height - 1: pixel
    // 0 would become 0/0, and that NaN would spread into the colour.
    GlassScene scene(size.first, size.second, kKXGlassDepth32f);
    KXTestWorld out(size.first, size.second, kKXGlassDepth32f);
    ASSERT_EQ(kxCompositeGlassOutput(scene.frame, out.world(), kKXGlassDepth32f, size.first, size.second, 2),
              PF_Err_NONE);
    for (int y = 0; y < size.second; ++y)
      for (int x = 0; x < size.first; ++x)
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(std::isfinite(kxTestRaw(out, x, y, i))) << x << "," << y;
  }
}
