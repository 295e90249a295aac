// The simulated host's render protocol on its own, driven by the scripted effect of
// test_simhost_smart_effect.h: pictures and worlds, PF World Suite 2, the pre-render's layer
// checkouts and what the host answers, the pre-render data and its deleter, smart render's
// pixel and output checkouts, faults by name, misuse counters and renders on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_simhost_smart_effect.h"

namespace {

// Compares the four edges as numbers, so two empty rectangles at different places count as
// different. Tests that expect an empty answer therefore pin it to exactly {0, 0, 0, 0}.
bool sSameRect(const PF_LRect& a, const PF_LRect& b)
{
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string sRect(const PF_LRect& r)
{
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// A braced PF_LRect passed here must stand in parentheses, as in EXPECT_RECT((PF_LRect{0, 0, 0,
// 0}), x), because the preprocessor would split it at its commas. On failure the actual expression
// is evaluated a second time for the message, so it should have no side effects.
#define EXPECT_RECT(expected, actual) EXPECT_TRUE(sSameRect(expected, actual)) << sRect(actual)

// ---- Pictures ------------------------------------------------------------------------------

TEST(SimHostPicture, DepthsKeepUnitValuesAndRoundTripExactly)
{
  KXSimPicture p = kxSimMakePicture(3, 1, 8);
  // setRaw takes channel values in the units of the depth, 0 to 255 here, while setUnit takes 0 to
  // 1. The fields run alpha, red, green, blue.
  p.setRaw(0, 0, PF_PixelFloat{255, 0, 128, 1});
  p.setRaw(1, 0, PF_PixelFloat{17, 200, 3, 254});
  p.setUnit(2, 0, PF_PixelFloat{1.5f, -0.5f, 0.5f, 1.0f});  // clamped and rounded
  EXPECT_EQ(255.0f, p.raw(2, 0).alpha);
  EXPECT_EQ(0.0f, p.raw(2, 0).red);
  // 0.5 * 255 = 127.5, and the half goes away from zero to 128. The alpha of 1.5 stops at 255 and
  // the red of -0.5 at 0.
  EXPECT_EQ(128.0f, p.raw(2, 0).green);
  const KXSimPicture deep = kxSimConvertPicture(p, 16);
  // Full scale at 16 bits is 32768, not 65535, so 255 must land exactly there.
  EXPECT_EQ(32768.0f, deep.raw(0, 0).alpha);
  const KXSimPicture flt = kxSimConvertPicture(p, 32);
  EXPECT_FLOAT_EQ(200.0f / 255.0f, flt.raw(1, 0).red);
  EXPECT_LE(kxSimMaxUnitDifference(p, deep), 0.5 / 32768.0);  // within 16-bit rounding
  // Going up to a finer depth and back must return the very same values: the rounding error made
  // at 16 bits or in float is far below half an 8-bit step.
  EXPECT_EQ(p.argb, kxSimConvertPicture(deep, 8).argb);
  EXPECT_EQ(p.argb, kxSimConvertPicture(flt, 8).argb);
  // -1 marks pictures that can't be compared, here 3x1 against 2x1, so a size mismatch can't be
  // mistaken for a difference of 0.
  EXPECT_EQ(-1.0, kxSimMaxUnitDifference(p, kxSimMakePicture(2, 1, 8)));
}

// Whole rows are converted without a library call per value: the results must be std::round's
// and the clamp's, at every value a conversion can meet.
TEST(SimHostPicture, RowConversionRoundsAndClampsAsStdRound)
{
  // The values sit where rounding shortcuts go wrong. Adding 0.5 and truncating turns 0.49999997
  // into 1, because the float sum rounds up to 1.0; rounding halves to even turns 0.5 into 0 and
  // 2.5 into 2, where std::round gives 1 and 3. The infinities and the NaN test the clamp.
  const float kValues[] = {0.0f,      -0.0f,      -3.0f,     0.49999997f, 0.5f,     1.5f,     2.5f,
                           254.49998f, 254.5f,    255.0f,    255.00002f,  300.0f,   32767.5f, 32768.0f,
                           65535.4f,  1e30f,     -1e30f,    std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                           std::nextafter(0.5f, 0.0f), std::nextafter(127.5f, 0.0f), 127.5f};
  for (float max : {255.0f, 32768.0f}) {
    for (float v : kValues) {
      float expected = std::round(v);
      // The test is negated so that NaN, for which each comparison is false, also becomes 0.
      // Writing it as expected <= 0 would let NaN through.
      if (!(expected > 0.0f)) expected = 0.0f;
      if (expected > max) expected = max;
      EXPECT_EQ(expected, kxSimRoundChannel(v, max)) << v << " at " << max;
    }
  }
  // Every 16-bit value to 8 bits, every 8-bit value to 16 bits and 32, as one value at a time would go.
  for (const auto& depths : {std::pair<int, int>{16, 8}, {8, 16}, {8, 32}, {32, 16}, {16, 32}}) {
    // A float source runs over 0 to 1, an integer source over each value its depth can hold.
    const float top = depths.first == 32 ? 1.0f : kxSimChannelMax(depths.first);
    std::vector<float> in;
    // The sum stays exact: 1/4096 is a power of two, so the float loop hits 1.0 and gives 4097
    // values, and whole numbers up to 32768 fit a float without loss.
    for (float v = 0.0f; v <= top; v += depths.first == 32 ? 1.0f / 4096.0f : 1.0f) in.push_back(v);
    std::vector<float> out(in.size());
    kxSimConvertRow(in.data(), in.size(), depths.first, depths.second, out.data());
    for (size_t i = 0; i < in.size(); ++i) {
      // The reference goes through the unit value. For example 128 at 8 bits is 128 / 255 * 32768
      // = 16448.25, which rounds to 16448 at 16 bits.
      const float unit = in[i] / kxSimChannelMax(depths.first);
      float expected = unit;
      // A 32-bit target keeps the unit value as it is, with no rounding and no clamp.
      if (depths.second != 32) {
        const float max = kxSimChannelMax(depths.second);
        expected = std::round(unit * max);
        expected = !(expected > 0.0f) ? 0.0f : std::min(expected, max);
      }
      // An assertion that stops at the first mismatch, since a broken conversion could otherwise
      // report tens of thousands of values.
      ASSERT_EQ(expected, out[i]) << in[i] << ": " << depths.first << " to " << depths.second << " bits";
    }
  }
}

TEST(SimHostPicture, FormatsAndSizes)
{
  const struct {
    int depth;
    PF_PixelFormat format;
    int bytes;
  } kDepths[] = {{8, PF_PixelFormat_ARGB32, 4}, {16, PF_PixelFormat_ARGB64, 8}, {32, PF_PixelFormat_ARGB128, 16}};
  for (const auto& d : kDepths) {
    EXPECT_EQ(d.format, kxSimPixelFormatOfDepth(d.depth));
    EXPECT_EQ(d.depth, kxSimDepthOfPixelFormat(d.format));
    EXPECT_EQ(d.bytes, kxSimBytesPerPixel(d.depth));
  }
  // A GPU format has no depth here, and 0 is the answer for it.
  EXPECT_EQ(0, kxSimDepthOfPixelFormat(PF_PixelFormat_GPU_BGRA128));
  EXPECT_FALSE(kxSimValidDepth(12));
  const struct {
    A_long size;
    PF_RationalScale factor;
    A_long scaled;
  } kSizes[] = {{1920, {1, 1}, 1920}, {1920, {1, 2}, 960}, {1081, {1, 2}, 541}, {1920, {1, 3}, 640},
                {100, {2, 3}, 67},    {0, {1, 2}, 0},      {7, {0, 0}, 7}};
  // Sizes round up so that a partly covered last pixel is kept: 1081 / 2 = 540.5 gives 541, and
  // 100 * 2 / 3 = 66.7 gives 67. An empty size stays 0, and the factor 0/0 leaves the size
  // unchanged instead of dividing by zero.
  for (const auto& s : kSizes) EXPECT_EQ(s.scaled, kxSimScaledSize(s.size, s.factor)) << s.size;
}

TEST(SimHostPicture, DownsampleAveragesTheCoveredPixels)
{
  // Both sides are odd, so halving leaves a last column and a last row that have no partner.
  KXSimPicture p = kxSimMakePicture(5, 3, 8);
  for (A_long y = 0; y < 3; ++y) {
    // Red depends only on the column and green only on the row, so an average tells which pixels
    // went into it.
    for (A_long x = 0; x < 5; ++x) p.setRaw(x, y, PF_PixelFloat{255, float(10 * x), float(20 * y), 7});
  }
  // 5 columns give 3 and 3 rows give 2. The edge pixels average only what exists: red at column 2
  // is 40, from source column 4 alone, and not 20, as it would be if a missing column counted as
  // zero.
  const KXSimPicture half = kxSimDownsamplePicture(p, PF_RationalScale{1, 2}, PF_RationalScale{1, 2});
  ASSERT_EQ(3, half.width);
  ASSERT_EQ(2, half.height);
  EXPECT_EQ(5.0f, half.raw(0, 0).red);     // columns 0 and 1
  EXPECT_EQ(10.0f, half.raw(0, 0).green);  // rows 0 and 1
  EXPECT_EQ(40.0f, half.raw(2, 1).red);    // the last column alone
  EXPECT_EQ(40.0f, half.raw(2, 1).green);  // the last row alone
  EXPECT_EQ(7.0f, half.raw(1, 1).blue);
  // 1/1 and 2/2 are the same factor, and both must leave the pixels untouched.
  EXPECT_EQ(p.argb, kxSimDownsamplePicture(p, PF_RationalScale{1, 1}, PF_RationalScale{2, 2}).argb);
}

TEST(SimHostPicture, CropPlacesItsOriginAndLeavesOutsideTransparent)
{
  std::shared_ptr<KXSimPicture> p = kxTestPattern(4, 4);
  // The crop is 4 by 2, but only its first two pixels in row 0 lie on the 4 by 4 source. Crop
  // pixel (1, 0) is source pixel (2 + 1, 3 + 0) = (3, 3).
  const KXSimPicture c = kxSimCropPicture(*p, PF_LRect{2, 3, 6, 5});
  ASSERT_EQ(4, c.width);
  ASSERT_EQ(2, c.height);
  EXPECT_EQ(2, c.originX);
  EXPECT_EQ(3, c.originY);
  EXPECT_EQ(p->raw(3, 3).red, c.raw(1, 0).red);
  EXPECT_EQ(0.0f, c.raw(2, 0).alpha);  // x = 4 lies outside
  EXPECT_EQ(0.0f, c.raw(0, 1).alpha);  // y = 4 lies outside
  // A rectangle without width gives an empty picture, even though it has a height of 2.
  EXPECT_TRUE(kxSimCropPicture(*p, PF_LRect{1, 1, 1, 3}).empty());
}

// ---- Worlds and PF World Suite 2 ---------------------------------------------------------------

class SimHostWorlds : public KXTestScriptedFixture {
 protected:
  // The check inside doesn't stop the test, since a fatal assertion can't be used in a function
  // that returns a value. The result may therefore be null, and the caller has to test it before
  // use.
  const PF_WorldSuite2* acquire()
  {
    const void* suite = nullptr;
    EXPECT_EQ(kSPNoError, kxSimBasicSuite()->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite));
    return static_cast<const PF_WorldSuite2*>(suite);
  }
  void release() { kxSimBasicSuite()->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2); }
};

TEST_F(SimHostWorlds, RowsArePaddedAndPixelsRoundTrip)
{
  for (int depth : {8, 16, 32}) {
    // Without a last argument the world starts out filled with kFreshByte. The worlds made with
    // false below are given their pixels by fill before these are read.
    KXSimWorld w(host->worlds(), 5, 3, depth);
    const PF_EffectWorld& def = *w.world();
    EXPECT_EQ(0, def.rowbytes % 16);
    // Rows are longer than their pixels, so code that steps by width times pixel size instead of
    // rowbytes gives wrong pixels here instead of passing by luck. At 8 bits the pixels take 5 * 4
    // = 20 bytes, then comes the padding.
    EXPECT_GE(def.rowbytes, 5 * kxSimBytesPerPixel(depth) + host->worlds().rowPadding());
    // The flag marks 16-bit worlds only. A 32-bit world doesn't carry it, so the flags alone can't
    // tell 32 bits from 8; the pixel format has to be asked for.
    EXPECT_EQ(depth == 16, (def.world_flags & PF_WorldFlag_DEEP) != 0);
    EXPECT_EQ(KXSimWorld::kFreshByte, static_cast<const uint8_t*>(def.data)[0]);
    std::shared_ptr<KXSimPicture> p = kxTestPattern(5, 3, depth);
    ASSERT_TRUE(w.fill(*p));
    w.setOrigin(7, -2);
    const KXSimPicture back = w.picture();
    EXPECT_EQ(p->argb, back.argb);
    EXPECT_EQ(7, back.originX);
    EXPECT_EQ(-2, back.originY);
    // A picture of another size is refused, not stretched or partly copied.
    EXPECT_FALSE(w.fill(*kxTestPattern(4, 3, depth)));
    // A rect reaching beyond the picture: what lies outside is transparent black, as a crop.
    KXSimWorld part(host->worlds(), 5, 3, depth, false);
    const PF_LRect rect{-2, 1, 3, 4};
    // The rectangle has the world's size of 5 by 3, but its first two columns and its last row lie
    // off the picture.
    ASSERT_TRUE(part.fill(*p, rect));
    EXPECT_EQ(kxSimCropPicture(*p, rect).argb, part.picture().argb);
    EXPECT_EQ(KXSimWorld::kFreshByte,
              static_cast<const uint8_t*>(part.world()->data)[part.world()->rowbytes - 1]);  // row padding
    // This rectangle lies inside the picture but is 5 by 2, which doesn't match the world's 3
    // rows.
    EXPECT_FALSE(part.fill(*p, PF_LRect{0, 0, 5, 2}));
  }
  // Each world dies with its turn of the loop, so none may be left in the count.
  EXPECT_EQ(0, host->worlds().live());
}

// Memory of a world that died serves the next world of its size: it must come back fresh (or
// wholly written by the fill), never with the pixels of the world before.
TEST_F(SimHostWorlds, ReusedMemoryStartsFreshOrWhollyFilled)
{
  const std::shared_ptr<KXSimPicture> pattern = kxTestPattern(6, 4, 16);
  const void* first = nullptr;
  {
    KXSimWorld w(host->worlds(), 6, 4, 16, false);
    ASSERT_TRUE(w.fill(*pattern));
    // The address is kept only to be compared after the world has died; it is not read through.
    first = w.world()->data;
  }
  {
    // Half of it outside the picture: where the pattern lay before, transparent black now.
    const PF_LRect beyond{-3, 2, 3, 6};
    KXSimWorld filled(host->worlds(), 6, 4, 16, false);
    EXPECT_EQ(first, filled.world()->data);  // the same memory, taken again
    // Only source columns 0 to 2 of rows 2 and 3 exist. They go to columns 3 to 5 of rows 0 and 1,
    // and each other pixel must be overwritten with zeros, or the pattern written before would
    // show through.
    ASSERT_TRUE(filled.fill(*pattern, beyond));
    EXPECT_EQ(kxSimCropPicture(*pattern, beyond).argb, filled.picture().argb);
  }
  KXSimWorld fresh(host->worlds(), 6, 4, 16);
  EXPECT_EQ(first, fresh.world()->data);
  const uint8_t* bytes = static_cast<const uint8_t*>(fresh.world()->data);
  const size_t size = size_t(fresh.world()->rowbytes) * fresh.world()->height;
  // The whole block is compared, row padding included, so leftovers between the rows are found as
  // well.
  EXPECT_EQ(std::vector<uint8_t>(size, KXSimWorld::kFreshByte), std::vector<uint8_t>(bytes, bytes + size));
  EXPECT_EQ(1, host->worlds().live());
}

TEST_F(SimHostWorlds, SuiteMakesWorldsTellsFormatsAndTakesThemBack)
{
  const PF_WorldSuite2* suite = acquire();
  ASSERT_NE(nullptr, suite);
  PF_EffectWorld w{};
  // The 1 after the height asks for cleared memory, so the first byte is 0 here and not
  // kFreshByte.
  ASSERT_EQ(PF_Err_NONE, suite->PF_NewWorld(effect->effectRef(), 9, 4, 1, PF_PixelFormat_ARGB64, &w));
  EXPECT_EQ(9, w.width);
  EXPECT_EQ(0, static_cast<const uint8_t*>(w.data)[0]);  // cleared when asked
  PF_PixelFormat format = 0;
  EXPECT_EQ(PF_Err_NONE, suite->PF_GetPixelFormat(&w, &format));
  EXPECT_EQ(PF_PixelFormat_ARGB64, format);
  PF_EffectWorld copy = w;  // a copy of the record names the same world
  EXPECT_EQ(PF_Err_NONE, suite->PF_GetPixelFormat(&copy, &format));
  EXPECT_EQ(1, host->counters().worldsOutstanding);
  EXPECT_FALSE(host->balanced());
  EXPECT_EQ(PF_Err_NONE, suite->PF_DisposeWorld(effect->effectRef(), &w));
  // Disposing clears the pointer in the record it was given. The copy still holds the old address,
  // so the next calls check that a dead world is recognized and refused, once for the query and
  // once for a second disposal, each with its own counter.
  EXPECT_EQ(nullptr, w.data);
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, suite->PF_GetPixelFormat(&copy, &format));
  EXPECT_EQ(1, host->worlds().unknownWorldQueries());
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, suite->PF_DisposeWorld(effect->effectRef(), &copy));
  EXPECT_EQ(1, host->counters().worldBadDisposals);

  // The 70000 by 70000 case has valid arguments but needs 70000 * 70000 * 16 bytes, about 78 GB,
  // and the pixel count alone overflows 32 bits. It must be answered as out of memory, not as a
  // bad parameter.
  const struct {
    A_long width, height;
    PF_PixelFormat format;
    PF_Err err;
  } kRefused[] = {{0, 4, PF_PixelFormat_ARGB32, PF_Err_BAD_CALLBACK_PARAM},
                  {4, -1, PF_PixelFormat_ARGB32, PF_Err_BAD_CALLBACK_PARAM},
                  {4, 4, PF_PixelFormat_GPU_BGRA128, PF_Err_BAD_CALLBACK_PARAM},
                  {70000, 70000, PF_PixelFormat_ARGB128, PF_Err_OUT_OF_MEMORY}};
  for (const auto& r : kRefused) {
    PF_EffectWorld none{};
    EXPECT_EQ(r.err, suite->PF_NewWorld(effect->effectRef(), r.width, r.height, 0, r.format, &none));
  }
  // Given no limit, the fault lasts until clearCall. The same query then succeeds, which shows
  // that the failed call left the world as it was.
  host->faults().failCall("PF_GetPixelFormat", 21);
  KXSimWorld own(host->worlds(), 2, 2, 32);
  EXPECT_EQ(21, suite->PF_GetPixelFormat(own.world(), &format));
  host->faults().clearCall("PF_GetPixelFormat");
  EXPECT_EQ(PF_Err_NONE, suite->PF_GetPixelFormat(own.world(), &format));
  EXPECT_EQ(PF_PixelFormat_ARGB128, format);
  release();
  // The world named own is still alive at this point, so this counter covers only the worlds made
  // through the suite.
  EXPECT_EQ(0, host->counters().worldsOutstanding);
}

// ---- Pre-render: what the host answers -------------------------------------------------------

class SimHostPreRender : public KXTestScriptedFixture {};

TEST_F(SimHostPreRender, LayerCheckoutsAreAnsweredAsARealHostDoes)
{
  ASSERT_TRUE(effect->setLayerPicture(0, kxTestPattern(64, 48)));
  // Rectangles are in pixels of the render resolution. The layer's answer is the padded request
  // clipped to the layer: {20, 20, 30, 30} with pad 5 asks for {15, 15, 35, 35} and gets it whole,
  // while the result stays at the request. An empty request stays empty despite its pad of 3,
  // instead of growing to {2, 2, 8, 12}. At a third, 64 / 3 = 21.3 rounds up to 22 columns.
  const struct {
    const char* name;
    PF_LRect request;
    A_long pad;
    PF_RationalScale ds;
    PF_LRect inputResult, max;
    PF_LRect result;
  } kCases[] = {
      {"whole layer", {0, 0, 64, 48}, 0, {1, 1}, {0, 0, 64, 48}, {0, 0, 64, 48}, {0, 0, 64, 48}},
      {"padded past the edges", {0, 0, 64, 48}, 10, {1, 1}, {0, 0, 64, 48}, {0, 0, 64, 48}, {0, 0, 64, 48}},
      {"padded inside", {20, 20, 30, 30}, 5, {1, 1}, {15, 15, 35, 35}, {0, 0, 64, 48}, {20, 20, 30, 30}},
      {"partly outside", {50, 40, 100, 100}, 0, {1, 1}, {50, 40, 64, 48}, {0, 0, 64, 48}, {50, 40, 64, 48}},
      {"wholly outside", {100, 100, 120, 120}, 0, {1, 1}, {0, 0, 0, 0}, {0, 0, 64, 48}, {0, 0, 0, 0}},
      {"empty", {5, 5, 5, 9}, 3, {1, 1}, {0, 0, 0, 0}, {0, 0, 64, 48}, {0, 0, 0, 0}},
      {"half resolution", {0, 0, 32, 24}, 4, {1, 2}, {0, 0, 32, 24}, {0, 0, 32, 24}, {0, 0, 32, 24}},
      {"third resolution", {-3, -3, 40, 40}, 0, {1, 3}, {0, 0, 22, 16}, {0, 0, 22, 16}, {0, 0, 22, 16}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    kxTestScript().plan.pad = c.pad;
    KXSimRenderOptions options;
    options.downsampleX = options.downsampleY = c.ds;
    // Each frame goes only as far as the pre-render. Leaving the loop body destroys it, and that
    // has to free the data handed over, or the balance check at the end fails.
    KXSimSmartRender frame(*effect, c.request, options);
    ASSERT_EQ(PF_Err_NONE, frame.preRender());
    const KXSimPreRenderRecord& pre = frame.preRecord();
    ASSERT_EQ(1u, pre.checkouts.size());
    const KXSimLayerCheckout& in = pre.checkouts[0];
    EXPECT_EQ(0, in.index);
    EXPECT_EQ(kKXTestInputId, in.checkoutId);
    EXPECT_EQ(host->config().currentTime, in.whatTime);
    EXPECT_EQ(host->config().timeScale, in.timeScale);
    EXPECT_RECT(c.inputResult, in.result.result_rect);
    EXPECT_RECT(c.max, in.result.max_result_rect);
    // The reference size is the layer's size at render resolution. The maximum rectangle starts at
    // 0, 0, so its right and bottom edges are that size.
    EXPECT_EQ(c.max.right, in.result.ref_width);
    EXPECT_EQ(c.max.bottom, in.result.ref_height);
    EXPECT_RECT(c.result, pre.output.result_rect);
    // The effect sees the request as it was made, not clipped to the layer; clipping shows only in
    // the answers.
    EXPECT_RECT(c.request, pre.input.output_request.rect);
    EXPECT_EQ(8, pre.input.bitdepth);
    EXPECT_TRUE(pre.dataHandedOver);
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(SimHostPreRender, MatteAnswersForItsOwnPictureAndNothingWhenAbsent)
{
  ASSERT_TRUE(effect->setLayerPicture(0, kxTestPattern(64, 48)));
  kxTestScript().plan.matte = true;
  KXSimSmartResult absent = kxSimRenderSmart(*effect, PF_LRect{0, 0, 64, 48});
  ASSERT_EQ(PF_Err_NONE, absent.err);
  // Checking out a layer parameter that has no picture succeeds and is recorded. The effect learns
  // of the absence from the empty rectangles and the zero reference size, not from an error.
  const KXSimLayerCheckout* none = absent.pre.checkout(kKXTestMatteId);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(kKXTestMatte, none->index);
  EXPECT_RECT((PF_LRect{0, 0, 0, 0}), none->result.result_rect);
  EXPECT_RECT((PF_LRect{0, 0, 0, 0}), none->result.max_result_rect);
  EXPECT_EQ(0, none->result.ref_width);

  ASSERT_TRUE(effect->setLayerPicture(kKXTestMatte, kxTestPattern(20, 10)));
  EXPECT_FALSE(effect->setLayerPicture(3, kxTestPattern(2, 2)));  // not a layer parameter
  KXSimRenderOptions half;
  half.downsampleX = half.downsampleY = PF_RationalScale{1, 2};
  // At half resolution the 20 by 10 matte is 10 by 5, so the request {5, 2, 30, 20} is clipped to
  // {5, 2, 10, 5}. The input's size of 32 by 24 plays no part in it.
  KXSimSmartResult present = kxSimRenderSmart(*effect, PF_LRect{5, 2, 30, 20}, half);
  ASSERT_EQ(PF_Err_NONE, present.err);
  const KXSimLayerCheckout* matte = present.pre.checkout(kKXTestMatteId);
  ASSERT_NE(nullptr, matte);
  EXPECT_RECT((PF_LRect{5, 2, 10, 5}), matte->result.result_rect);
  EXPECT_RECT((PF_LRect{0, 0, 10, 5}), matte->result.max_result_rect);
  EXPECT_EQ(10, matte->result.ref_width);
  EXPECT_EQ(5, matte->result.ref_height);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(SimHostPreRender, InDataAndRequestCarryTheRenderFacts)
{
  ASSERT_TRUE(effect->setLayerPicture(0, kxTestPattern(64, 48)));
  // Only the address counts: the host has to pass the pointer on unchanged to both commands.
  int gpuFacts = 5;
  KXSimRenderOptions o;
  o.bitDepth = 32;
  // The two factors differ so that a mix-up of the axes would show. The 64 by 48 layer becomes 32
  // by 12, which is the request below.
  o.downsampleX = PF_RationalScale{1, 2};
  o.downsampleY = PF_RationalScale{1, 4};
  o.field = PF_Field_UPPER;
  o.channelMask = PF_ChannelMask_ALPHA;
  o.preserveRgbOfZeroAlpha = 1;
  o.gpuData = &gpuFacts;
  o.whatGpu = PF_GPU_Framework_METAL;
  o.deviceIndex = 3;
  KXSimSmartRender frame(*effect, PF_LRect{0, 0, 32, 12}, o);
  ASSERT_EQ(PF_Err_NONE, frame.preRender());
  {
    // What the effect saw is kept in one shared record, so it is read under the lock, and the
    // braces let go of the lock again at once.
    std::lock_guard<std::mutex> lock(kxTestSeenMutex());
    EXPECT_EQ(64, kxTestSeen().width);  // the full-resolution layer
    EXPECT_EQ(48, kxTestSeen().height);
    EXPECT_EQ(2u, kxTestSeen().downsampleX.den);
    EXPECT_EQ(4u, kxTestSeen().downsampleY.den);
    EXPECT_RECT((PF_LRect{0, 0, 32, 12}), kxTestSeen().extentHint);
    EXPECT_NE(effect->effectRef(), kxTestSeen().ref);  // each render has its own reference
  }
  const PF_PreRenderInput& in = frame.preRecord().input;
  EXPECT_EQ(32, in.bitdepth);
  EXPECT_EQ(PF_Field_UPPER, in.output_request.field);
  EXPECT_EQ(PF_ChannelMask_ALPHA, in.output_request.channel_mask);
  EXPECT_EQ(1, in.output_request.preserve_rgb_of_zero_alpha);
  EXPECT_EQ(&gpuFacts, in.gpu_data);
  EXPECT_EQ(PF_GPU_Framework_METAL, in.what_gpu);
  EXPECT_EQ(3u, in.device_index);
  ASSERT_EQ(1u, frame.preRecord().mixIns.size());
  // The key has 12 characters, and the 13th byte is its terminating zero, which the effect mixes
  // in too. The explicit length keeps that zero in the expected string.
  EXPECT_EQ(std::string("scripted-key", 13),
            std::string(frame.preRecord().mixIns[0].begin(), frame.preRecord().mixIns[0].end()));
  // The input of the coming render is filled in as soon as the pre-render is done, so a test can
  // inspect or change it before it calls render().
  const PF_SmartRenderInput& next = frame.renderInput();
  EXPECT_EQ(&gpuFacts, next.gpu_data);
  EXPECT_EQ(3u, next.device_index);
  EXPECT_NE(nullptr, next.pre_render_data);
}

// ---- The pre-render data and its deleter ------------------------------------------------------

class SimHostPreRenderData : public KXTestScriptedFixture {};

TEST_F(SimHostPreRenderData, DeletedOnceAfterTheRenderWhenDroppedOrWhenTheFrameGoes)
{
  kxSimRenderSmart(*effect, PF_LRect{0, 0, 64, 48});
  EXPECT_EQ(1, kxTestDeletes());
  {
    KXSimSmartRender frame(*effect, PF_LRect{0, 0, 8, 8});
    ASSERT_EQ(PF_Err_NONE, frame.preRender());
    EXPECT_TRUE(frame.holdsPreRenderData());
    EXPECT_EQ(1, host->counters().preRenderDataOutstanding);
    frame.dropPreRenderData();
    // The second drop must do nothing. Calling the deleter twice on the same pointer would free it
    // twice.
    frame.dropPreRenderData();
    EXPECT_FALSE(frame.holdsPreRenderData());
    EXPECT_EQ(1, frame.preRecord().deleterCalls);
    EXPECT_EQ(PF_Err_NONE, frame.render());  // the render still runs, without the data
    EXPECT_EQ(nullptr, frame.renderInput().pre_render_data);
  }
  EXPECT_EQ(2, kxTestDeletes());
  {
    // This frame is never rendered, so its destructor is the last place where the data can be
    // deleted.
    KXSimSmartRender frame(*effect, PF_LRect{0, 0, 8, 8});
    ASSERT_EQ(PF_Err_NONE, frame.preRender());
  }
  EXPECT_EQ(3, kxTestDeletes());
  // An empty result ends the frame after the pre-render without an error. The data was still
  // handed over, so it has to be deleted on this path too.
  KXSimSmartResult empty = kxSimRenderSmart(*effect, PF_LRect{3, 3, 3, 3});
  EXPECT_EQ(PF_Err_NONE, empty.err);
  EXPECT_FALSE(empty.render.ran);  // nothing to render
  EXPECT_TRUE(empty.output.empty());
  EXPECT_EQ(1, empty.pre.deleterCalls);
  EXPECT_EQ(4, kxTestDeletes());
  // The host's count of deleter calls must agree with the effect's own: one full render, one drop,
  // one abandoned frame and one empty frame make 4.
  EXPECT_EQ(4, host->counters().preRenderDeletes);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(SimHostPreRenderData, WrongHandOversAreCountedAndNothingLeaks)
{
  // Static storage lets the lambda below use it without a capture. It comes without a deleter, so
  // the host must leave it alone, and the expected number of deletes is 0.
  static KXTestData sNotOwned;
  const struct {
    const char* name;
    std::function<PF_Err(PF_InData*, PF_OutData*, PF_PreRenderExtra*)> preRender;
    PF_Err err;
    int deletes;
  } kCases[] = {
      {"data left on failure",
       [](PF_InData* in, PF_OutData* out, PF_PreRenderExtra* e) {
         // The normal pre-render runs to its end and leaves its data in the output before the
         // error is returned, so the host has to delete data that came with a failure.
         kxTestPreRender(in, out, e);
         return PF_Err(PF_Err_OUT_OF_MEMORY);
       },
       PF_Err_OUT_OF_MEMORY, 1},
      {"data without a deleter",
       [](PF_InData*, PF_OutData*, PF_PreRenderExtra* e) {
         e->output->pre_render_data = &sNotOwned;
         return PF_Err(PF_Err_NONE);
       },
       PF_Err_NONE, 0},
      {"result outside the maximum result",
       [](PF_InData* in, PF_OutData* out, PF_PreRenderExtra* e) {
         kxTestPreRender(in, out, e);
         // The result covers 20 by 20 pixels, so a maximum of 10 by 10 no longer contains it. This
         // is counted, but the render still goes on.
         e->output->max_result_rect = PF_LRect{0, 0, 10, 10};
         return PF_Err(PF_Err_NONE);
       },
       PF_Err_NONE, 1},
  };
  long misuses = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    kxTestDeletes() = 0;
    kxTestScript().preRender = c.preRender;
    KXSimSmartResult r = kxSimRenderSmart(*effect, PF_LRect{0, 0, 20, 20});
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.deletes, kxTestDeletes());
    EXPECT_FALSE(r.pre.dataHandedOver && c.err != PF_Err_NONE);
    // The host's counter isn't reset between the cases, so each case has to add exactly one.
    EXPECT_EQ(++misuses, host->counters().renderMisuses);
    EXPECT_EQ(0, host->counters().preRenderDataOutstanding);
  }
}

// ---- Smart render ------------------------------------------------------------------------------

class SimHostSmartRender : public KXTestScriptedFixture {};

TEST_F(SimHostSmartRender, OutputCoversTheResultWithTheInputAtRenderResolution)
{
  std::shared_ptr<KXSimPicture> layer = kxTestPattern(64, 48);
  ASSERT_TRUE(effect->setLayerPicture(0, layer));
  // With a pad the input world is larger than the output and starts elsewhere, so an effect that
  // ignores the origins would copy shifted pixels.
  kxTestScript().plan.pad = 6;
  const struct {
    int depth;
    PF_RationalScale ds;
    PF_LRect request;
  } kCases[] = {{8, {1, 1}, {10, 4, 40, 30}}, {16, {1, 1}, {-5, -5, 70, 60}}, {32, {1, 1}, {0, 0, 64, 48}},
                {8, {1, 2}, {3, 2, 30, 20}},  {32, {1, 2}, {0, 0, 32, 24}},   {16, {1, 3}, {1, 1, 9, 9}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, 1/" + std::to_string(c.ds.den) + " " + sRect(c.request));
    KXSimRenderOptions o;
    o.bitDepth = c.depth;
    o.downsampleX = o.downsampleY = c.ds;
    KXSimSmartResult r = kxSimRenderSmart(*effect, c.request, o);
    ASSERT_EQ(PF_Err_NONE, r.err);
    ASSERT_TRUE(r.render.ran);
    const PF_LRect result = r.pre.output.result_rect;
    EXPECT_RECT(result, r.render.outputRect);
    EXPECT_EQ(result.left, r.output.originX);
    EXPECT_EQ(result.top, r.output.originY);
    EXPECT_EQ(result.left, r.render.context.outputOriginX);
    EXPECT_EQ(c.depth, r.output.bitDepth);
    EXPECT_EQ(1, r.render.outputCheckouts);
    ASSERT_EQ(1u, r.render.pixelCheckouts.size());
    const KXSimPixelCheckout& in = r.render.pixelCheckouts[0];
    // The pixels handed out cover exactly the rectangle promised at pre-render, which is what lets
    // an effect work out its offsets from that answer.
    EXPECT_RECT(r.pre.checkout(kKXTestInputId)->result.result_rect, in.rect);
    EXPECT_EQ(kxSimPixelFormatOfDepth(c.depth), in.format);
    EXPECT_TRUE(in.checkedIn);
    // The order matters. Scaling comes before the depth change, since averages are rounded at the
    // layer's own depth, and the crop comes last, because the result rectangle is in pixels of the
    // scaled picture.
    const KXSimPicture expected = kxSimCropPicture(
        kxSimConvertPicture(kxSimDownsamplePicture(*layer, c.ds, c.ds), c.depth), result);
    EXPECT_EQ(0.0, kxSimMaxUnitDifference(expected, r.output));
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

// The host keeps a layer's render-resolution form between renders: each render must still hand
// out the picture set now, at the downsampling and depth asked now.
TEST_F(SimHostSmartRender, KeptLayerFormsFollowThePictureTheFactorsAndTheDepth)
{
  const std::shared_ptr<KXSimPicture> a = kxTestPattern(64, 48);
  const std::shared_ptr<KXSimPicture> b = kxTestPattern(64, 48, 16);
  for (A_long y = 0; y < b->height; ++y) {
    // The second picture has the same size but different values in its channels, so a kept form of
    // the first can't pass for it.
    for (A_long x = 0; x < b->width; ++x) b->setUnit(x, y, PF_PixelFloat{0.5f, 1.0f - a->unit(x, y).red, 0.25f, 0.0f});
  }
  // The rows build on each other and must stay in this order. Neighbouring rows mostly change just
  // one thing, the picture, the factor or the depth, so a form kept under too few of these would
  // be handed out wrongly in the next row.
  const struct {
    const char* name;
    std::shared_ptr<KXSimPicture> picture;  // set before the render; null: keep the one set
    int depth;
    PF_RationalScale ds;
  } kRenders[] = {
      {"a, half, 8 bits", a, 8, {1, 2}},           {"a again, half, 8 bits", nullptr, 8, {1, 2}},
      {"b replaces a", b, 8, {1, 2}},              {"b, a third", nullptr, 8, {1, 3}},
      {"b, a third, 32 bits", nullptr, 32, {1, 3}}, {"b, full size, 16 bits", nullptr, 16, {1, 1}},
      {"b, full size, 8 bits", nullptr, 8, {1, 1}}, {"a set again, a third", a, 8, {1, 3}},
      {"a, a third, 16 bits", nullptr, 16, {1, 3}}, {"a, a third, 8 bits", nullptr, 8, {1, 3}},
  };
  for (const auto& r : kRenders) {
    SCOPED_TRACE(r.name);
    if (r.picture) {
      ASSERT_TRUE(effect->setLayerPicture(0, r.picture));
    }
    KXSimRenderOptions o;
    o.bitDepth = r.depth;
    o.downsampleX = o.downsampleY = r.ds;
    const KXSimSmartResult result = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, o), o);
    ASSERT_EQ(PF_Err_NONE, result.err);
    // The reference is worked out anew from the picture set at this moment, so it can't share a
    // stale form with the host.
    const KXSimPicture expected =
        kxSimConvertPicture(kxSimDownsamplePicture(*effect->layerPicture(0), r.ds, r.ds), r.depth);
    EXPECT_EQ(expected.width, result.output.width);
    EXPECT_EQ(expected.argb, result.output.argb);
  }
  // No layer: a transparent one of the configured size, whatever was kept before.
  ASSERT_TRUE(effect->setLayerPicture(0, nullptr));
  const KXSimSmartResult none = kxSimRenderSmart(*effect, PF_LRect{0, 0, 64, 48});
  ASSERT_EQ(PF_Err_NONE, none.err);
  EXPECT_EQ(kxSimMakePicture(64, 48, 8).argb, none.output.argb);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(SimHostSmartRender, PixelsExistOnlyForIdsCheckedOutAtPreRender)
{
  kxTestScript().plan.matte = true;  // no matte layer is set: its checkout reports nothing
  kxTestScript().smartRender = [](PF_InData* in, PF_OutData*, PF_SmartRenderExtra* e) {
    PF_EffectWorld* w = nullptr;
    // 99 was not checked out at pre-render, so there is no rectangle to give pixels for. This is
    // the first of the three misuses counted below; the others are the check-in before a checkout
    // and the second checkout of the same id.
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, e->cb->checkout_layer_pixels(in->effect_ref, 99, &w));
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, e->cb->checkin_layer_pixels(in->effect_ref, kKXTestInputId));
    EXPECT_EQ(PF_Err_NONE, e->cb->checkout_layer_pixels(in->effect_ref, kKXTestInputId, &w));
    EXPECT_NE(nullptr, w);
    PF_EffectWorld* again = nullptr;
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, e->cb->checkout_layer_pixels(in->effect_ref, kKXTestInputId, &again));
    PF_EffectWorld dummy{};
    // The pointer starts out non-null, so the null found afterwards proves that the host wrote it.
    PF_EffectWorld* matte = &dummy;
    EXPECT_EQ(PF_Err_NONE, e->cb->checkout_layer_pixels(in->effect_ref, kKXTestMatteId, &matte));
    EXPECT_EQ(nullptr, matte);  // an empty result gives no world
    EXPECT_EQ(PF_Err_NONE, e->cb->checkin_layer_pixels(in->effect_ref, kKXTestMatteId));
    EXPECT_EQ(PF_Err_NONE, e->cb->checkin_layer_pixels(in->effect_ref, kKXTestInputId));
    return PF_Err(PF_Err_NONE);
  };
  KXSimSmartResult r = kxSimRenderSmart(*effect, PF_LRect{0, 0, 16, 16});
  EXPECT_EQ(PF_Err_NONE, r.err);
  EXPECT_EQ(3, host->counters().renderMisuses);
  EXPECT_EQ(0, r.render.leftCheckedOut);
  EXPECT_EQ(0, host->counters().layerPixelsOutstanding);
  // Refused check-ins are listed as well: the first entry is the one made too early, followed by
  // the two that succeeded, in the order of the calls.
  EXPECT_EQ((std::vector<A_long>{kKXTestInputId, kKXTestMatteId, kKXTestInputId}), r.render.checkins);
}

TEST_F(SimHostSmartRender, CallbacksOutsideTheirCommandAreRefused)
{
  static PF_PreRenderCallbacks sKept;
  kxTestScript().preRender = [](PF_InData* in, PF_OutData* out, PF_PreRenderExtra* e) {
    // The callback table is copied, not just its address, so that it can still be called once the
    // pre-render command is over.
    sKept = *e->cb;
    return kxTestPreRender(in, out, e);
  };
  kxTestScript().smartRender = [](PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* e) {
    PF_RenderRequest req{};
    req.rect = PF_LRect{0, 0, 4, 4};
    PF_CheckoutResult result{};
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, sKept.checkout_layer(in->effect_ref, 0, 5, &req, 0, 1, 30, &result));
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, sKept.GuidMixInPtr(in->effect_ref, 1, "x"));
    // After the refused calls the ordinary render runs, which shows that a misuse doesn't spoil
    // the rest of the frame.
    return kxTestSmartRender(in, out, e);
  };
  EXPECT_EQ(PF_Err_NONE, kxSimRenderSmart(*effect, PF_LRect{0, 0, 16, 16}).err);
  EXPECT_EQ(2, host->counters().renderMisuses);
}

TEST_F(SimHostSmartRender, PixelsLeftCheckedOutAreTakenBackAndCounted)
{
  kxTestScript().smartRender = [](PF_InData* in, PF_OutData*, PF_SmartRenderExtra* e) {
    PF_EffectWorld* w = nullptr;
    // Returns with the input still checked out and without ever asking for the output. The command
    // itself reports success.
    return e->cb->checkout_layer_pixels(in->effect_ref, kKXTestInputId, &w);
  };
  KXSimSmartResult r = kxSimRenderSmart(*effect, PF_LRect{0, 0, 16, 16});
  EXPECT_EQ(PF_Err_NONE, r.err);
  EXPECT_EQ(1, r.render.leftCheckedOut);
  EXPECT_FALSE(r.render.pixelCheckouts[0].checkedIn);
  EXPECT_EQ(1, host->counters().commandsLeavingLayerPixels);
  EXPECT_EQ(0, host->counters().layerPixelsOutstanding);
  // Nothing is outstanding any more, yet the host isn't balanced: taking the pixels back doesn't
  // wipe out the count of the command that left them.
  EXPECT_FALSE(host->balanced());
  EXPECT_EQ(1, kxTestDeletes());
}

TEST_F(SimHostSmartRender, TheRenderInputMayLoseItsDataAndTheGpuCommandRunsTheSameWay)
{
  // A non-null start value that is never read through, so the null seen later can only come from
  // the render having run.
  static void* sSeen = reinterpret_cast<void*>(1);
  kxTestScript().smartRender = [](PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* e) {
    sSeen = e->input->pre_render_data;
    return kxTestSmartRender(in, out, e);
  };
  KXSimSmartRender frame(*effect, PF_LRect{0, 0, 16, 16});
  ASSERT_EQ(PF_Err_NONE, frame.preRender());
  frame.renderInput().pre_render_data = nullptr;
  EXPECT_EQ(PF_Err_NONE, frame.render(PF_Cmd_SMART_RENDER_GPU));
  EXPECT_EQ(nullptr, sSeen);
  EXPECT_EQ(PF_Cmd_SMART_RENDER_GPU, frame.renderRecord().command);
  EXPECT_EQ(1, kxTestDeletes());  // the host still frees what it kept
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, frame.render());  // one render per pre-render
  // A frame is good for one pre-render followed by one render. Repeated or out-of-order steps are
  // refused and don't run the effect again.
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, frame.preRender());
  KXSimSmartRender early(*effect, PF_LRect{0, 0, 16, 16});
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, early.render());  // no render before a pre-render
  KXSimRenderOptions bad;
  bad.bitDepth = 12;
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, kxSimRenderSmart(*effect, PF_LRect{0, 0, 4, 4}, bad).err);
  bad.bitDepth = 8;
  // A factor above 1 would enlarge the layer, and it is refused before anything is rendered.
  bad.downsampleX = PF_RationalScale{2, 1};
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, kxSimRenderSmart(*effect, PF_LRect{0, 0, 4, 4}, bad).err);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

// ---- Faults by name ------------------------------------------------------------------------------

class SimHostSmartFaults : public KXTestScriptedFixture {};

TEST_F(SimHostSmartFaults, EachNamedCallFailsWithItsCodeAndNothingStaysOut)
{
  // Pre-render also reads a parameter, so its checkout can fail too.
  kxTestScript().plan.matte = true;
  kxTestScript().preRender = [](PF_InData* in, PF_OutData* out, PF_PreRenderExtra* e) {
    PF_ParamDef def;
    if (PF_Err err = in->inter.checkout_param(in->effect_ref, 1, in->current_time, in->time_step,
                                              in->time_scale, &def)) {
      return err;
    }
    // The parameter goes back before the layers are checked out, so a failure later in the
    // pre-render can't leave it outstanding.
    in->inter.checkin_param(in->effect_ref, &def);
    return kxTestPreRender(in, out, e);
  };
  ASSERT_TRUE(effect->setLayerPicture(kKXTestMatte, kxTestPattern(8, 8)));
  // The middle number is how many calls succeed before the fault. With checkout_layer at 1 the
  // input goes through and the matte fails, which tests a pre-render that breaks off halfway.
  const struct {
    const char* call;
    int successesFirst;
    bool preRenderFails;
  } kCases[] = {{"checkout_param", 0, true},          {"checkout_layer", 0, true},
                {"checkout_layer", 1, true},          {"GuidMixInPtr", 0, true},
                {"checkout_layer_pixels", 0, false},  {"checkout_output", 0, false},
                {"PF_GetPixelFormat", 0, false},      {"checkin_layer_pixels", 0, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.successesFirst));
    kxTestDeletes() = 0;
    host->faults().failCall(c.call, 777, c.successesFirst, 1);
    KXSimSmartResult r = kxSimRenderSmart(*effect, PF_LRect{0, 0, 32, 32});
    host->faults().clearCall(c.call);
    EXPECT_EQ(777, r.err);
    EXPECT_EQ(c.preRenderFails ? 777 : 0, r.pre.err);
    // A pre-render that failed handed over no data, so there is nothing to delete. A failure in
    // the render itself comes after the handover, and the data must still be deleted once.
    EXPECT_EQ(c.preRenderFails ? 0 : 1, kxTestDeletes());
    EXPECT_EQ(!c.preRenderFails, r.render.ran);
    // This has to hold even for checkin_layer_pixels, where the very call that gives the pixels
    // back is the one that fails.
    EXPECT_TRUE(host->balanced()) << host->describeCounters();
  }
  KXSimSmartResult failedCheckout;
  host->faults().failCall("checkout_layer", 31, 1, 1);
  failedCheckout = kxSimRenderSmart(*effect, PF_LRect{0, 0, 32, 32});
  ASSERT_EQ(2u, failedCheckout.pre.checkouts.size());
  EXPECT_EQ(31, failedCheckout.pre.checkouts[1].err);  // failed calls are recorded too
  // A lookup by id finds only checkouts that succeeded, so a failed one can't be taken for a
  // usable answer. To see it, go through the list itself.
  EXPECT_EQ(nullptr, failedCheckout.pre.checkout(kKXTestMatteId));
}

// ---- Renders on several threads ----------------------------------------------------------------------

TEST_F(SimHostSmartRender, FourRendersAtOnceMatchSerialRenders)
{
  ASSERT_TRUE(effect->setLayerPicture(0, kxTestPattern(64, 48)));
  // The script is shared by all renders, so it is set before the threads start and not changed
  // while they run.
  kxTestScript().plan.pad = 3;
  const PF_LRect requests[4] = {{0, 0, 64, 48}, {10, 10, 50, 40}, {0, 0, 32, 24}, {-4, 8, 20, 60}};
  std::vector<KXSimPicture> serial;
  for (const PF_LRect& r : requests) serial.push_back(kxSimRenderSmart(*effect, r).output);
  // The vector has its full size from the start, so each thread writes to an element of its own,
  // without a lock and without the storage moving.
  std::vector<KXSimSmartResult> parallel(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value. By reference, a thread could read it after the loop has
    // moved on and write to another thread's slot.
    threads.emplace_back([&, i] { parallel[i] = kxSimRenderSmart(*effect, requests[i]); });
  }
  // The results may be read only after each thread has ended.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(PF_Err_NONE, parallel[i].err);
    EXPECT_EQ(serial[i].argb, parallel[i].output.argb) << i;
    EXPECT_EQ(1, parallel[i].pre.deleterCalls);
  }
  // Four serial and four parallel renders, with one delete each.
  EXPECT_EQ(8, kxTestDeletes());
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

}  // namespace
