// The frosted backdrop: when a copy is made, the Gaussian it applies, its borders, depths and the
// independence of its result from the number of worker threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "test_cpu_worlds.h"

namespace {

const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

class BlurredBackdrop : public ::testing::Test {
 protected:
  // The forced thread count and form would otherwise carry over into later tests. TearDown also
  // runs after a failed ASSERT, so the reset does not depend on how the test ended.
  void TearDown() override {
    kxSetCpuHardwareThreadsForTest(-1);
    kxSetCpuFormForTest(-1);
  }
};

// The blur written straight from its definition, in double precision, for a float world.
std::vector<double> referenceBlur(KXTestWorld& w, double radiusPx, int channel) {
  // The blur runs across the rows first and then down the columns of that result. A radius of 4.3
  // gives ceil(4.3) = 5 taps on each side, 11 weights in all, with sigma 4.3 / 3, about 1.43.
  // Sigma never drops below 0.5, which keeps the division in the exponent away from zero.
  const int W = w.world()->width, H = w.world()->height;
  const int taps = std::min(static_cast<int>(std::ceil(radiusPx)), 200);
  const double sigma = std::max(radiusPx / 3.0, 0.5);
  std::vector<double> k(2 * taps + 1);
  double S = 0;
  for (int i = -taps; i <= taps; ++i) S += (k[i + taps] = std::exp(-i * i * 0.5 / (sigma * sigma)));
  std::vector<double> across(W * H), out(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sum = 0;
      for (int i = -taps; i <= taps; ++i)
        if (x + i >= 0 && x + i < W) sum += k[i + taps] * kxTestRaw(w, x + i, y, channel);
      // The divisor is the sum of all weights, even where taps fell outside the picture. Those
      // taps thus count as transparent black, and values fade towards the borders.
      across[y * W + x] = sum / S;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sum = 0;
      for (int i = -taps; i <= taps; ++i)
        if (y + i >= 0 && y + i < H) sum += k[i + taps] * across[(y + i) * W + x];
      // Only the final result is limited to 0..1. The values between the two passes stay as they
      // are, so input above 1 still adds its full weight to the second pass.
      out[y * W + x] = std::min(std::max(sum / S, 0.0), 1.0);
    }
  return out;
}

// Channels are numbered 0 alpha, 1 red, 2 green, 3 blue. The depth passed to readPixel is fixed to
// 32-bit float, so the helper must only be given copies made at that depth.
float frostedChannel(const KXBlurredBackdrop& b, int x, int y, int channel) {
  const KXBlurredBackdrop::KXRgbaF p = KXBlurredBackdrop::readPixel(
      b.world.data, b.world.rowbytes, b.world.width, b.world.height, kKXGlassDepth32f, x, y);
  const float c[4] = {p.alpha, p.red, p.green, p.blue};
  return c[channel];
}

}  // namespace

TEST_F(BlurredBackdrop, RadiusThresholdAndMissingWorlds) {
  KXTestWorld w(16, 16, kKXGlassDepth8u);
  kxTestFillFlat(w, KXColor{1, 1, 1, 1});
  // The radius must be greater than 0.01 for a copy to be made: 0.01 itself gives none, while
  // 0.011 below does. NaN is on the rejected side too, since it compares false with every number.
  const double none[] = {0.01, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN()};
  for (double r : none) {
    KXBlurredBackdrop b(w.world(), kKXGlassDepth8u, r);
    EXPECT_FALSE(b.valid) << r;
    EXPECT_TRUE(b.pixels.empty());
    EXPECT_EQ(b.world.data, nullptr);
  }
  EXPECT_TRUE(KXBlurredBackdrop(w.world(), kKXGlassDepth8u, 0.011).valid);
  EXPECT_FALSE(KXBlurredBackdrop(nullptr, kKXGlassDepth8u, 5).valid);
  // The descriptor is copied by value, so clearing its data pointer leaves the test world itself
  // intact.
  PF_LayerDef noData = *w.world();
  noData.data = nullptr;
  EXPECT_FALSE(KXBlurredBackdrop(&noData, kKXGlassDepth8u, 5).valid);
}

TEST_F(BlurredBackdrop, StripesAndTooShortRowsAreNeverFrosted) {
  // The radius of 5 would be enough for a copy, so it is the single pixel of width or height that
  // rules it out.
  for (auto size : {std::make_pair(1, 40), std::make_pair(40, 1), std::make_pair(1, 1)}) {
    KXTestWorld w(size.first, size.second, kKXGlassDepth8u);
    EXPECT_FALSE(KXBlurredBackdrop(w.world(), kKXGlassDepth8u, 5).valid);
  }
  KXTestWorld w(16, 16, kKXGlassDepth16u);
  PF_LayerDef shortRows = *w.world();
  // A 16-bit pixel takes 8 bytes, so 16 pixels need 128 and 127 is one short. A negative row size
  // of the same magnitude is refused as well.
  shortRows.rowbytes = 16 * 8 - 1;  // less than a row of 16-bit pixels
  EXPECT_FALSE(KXBlurredBackdrop(&shortRows, kKXGlassDepth16u, 5).valid);
  shortRows.rowbytes = -16 * 8;
  EXPECT_FALSE(KXBlurredBackdrop(&shortRows, kKXGlassDepth16u, 5).valid);
}

TEST_F(BlurredBackdrop, SmallestRadiusUsesThreeTaps) {
  KXTestWorld w(9, 9, kKXGlassDepth32f);
  w.set(4, 4, KXColor{1, 1, 1, 1});
  KXBlurredBackdrop b(w.world(), kKXGlassDepth32f, 0.011);
  ASSERT_TRUE(b.valid);
  // sigma = 0.5: w(+-1) = exp(-2) against w(0) = 1.
  const double S = 1 + 2 * std::exp(-2.0);
  // The radius 0.011 rounds up to one tap on each side, and sigma is held at 0.5. S is about
  // 1.2707, so the lit pixel keeps 1 / S^2, about 0.619. Its direct neighbour gets about 0.084 and
  // the diagonal one about 0.011, as the two passes multiply their weights.
  EXPECT_NEAR(frostedChannel(b, 4, 4, 0), 1 / (S * S), 1e-6);
  EXPECT_NEAR(frostedChannel(b, 5, 4, 0), std::exp(-2.0) / (S * S), 1e-6);
  EXPECT_NEAR(frostedChannel(b, 5, 5, 1), std::exp(-4.0) / (S * S), 1e-6);
  for (int i = 0; i < 9; ++i) {
    // Column 6 and row 2 are two pixels from the lit one, beyond the single tap, so they must be
    // exactly zero and not merely small.
    EXPECT_EQ(frostedChannel(b, 6, i, 0), 0.0f);
    EXPECT_EQ(frostedChannel(b, i, 2, 3), 0.0f);
  }
}

TEST_F(BlurredBackdrop, LargeRadiusIsCappedAtTwoHundredTaps) {
  KXTestWorld w(450, 2, kKXGlassDepth32f);
  w.set(224, 0, KXColor{1, 1, 1, 1});
  KXBlurredBackdrop b(w.world(), kKXGlassDepth32f, 500);
  ASSERT_TRUE(b.valid);
  // The cap limits the taps but not sigma, which still follows the radius of 500. The Gaussian is
  // therefore cut off while its weight is still exp(-0.72), about 0.487 of the centre.
  const double sigma = 500 * 0.33333334;  // about 166.7
  const double centre = frostedChannel(b, 224, 0, 2);
  ASSERT_GT(centre, 0.0);
  // Dividing by the centre cancels the sum of the weights, so only the Gaussian ratio at distance
  // 200 is left. The pixel checked in row 1 has one extra vertical step, which lowers its ratio by
  // about 9e-6 and still fits the tolerance of 1e-5.
  EXPECT_NEAR(frostedChannel(b, 424, 0, 2) / centre, std::exp(-200.0 * 200.0 * 0.5 / (sigma * sigma)), 1e-5);
  EXPECT_NEAR(frostedChannel(b, 24, 1, 2) / centre, std::exp(-200.0 * 200.0 * 0.5 / (sigma * sigma)), 1e-5);
  // Columns 425 and 23 are 201 pixels from the lit column, one past the last tap, and so receive
  // nothing.
  EXPECT_EQ(frostedChannel(b, 425, 0, 2), 0.0f);
  EXPECT_EQ(frostedChannel(b, 23, 1, 2), 0.0f);
}

TEST_F(BlurredBackdrop, MatchesTheDefinitionOnABusyPicture) {
  KXTestWorld w(61, 47, kKXGlassDepth32f);
  kxTestFillBusy(w, 7);
  for (double radius : {1.0, 4.3, 12.0}) {
    KXBlurredBackdrop b(w.world(), kKXGlassDepth32f, radius);
    ASSERT_TRUE(b.valid);
    for (int channel = 0; channel < 4; ++channel) {
      const std::vector<double> ref = referenceBlur(w, radius, channel);
      // The tolerance allows for single precision in the blur against double precision in the
      // reference. Bit-exact results are checked further down, in
      // SumsTheWeightedTapsBeforeDividing.
      for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 61; ++x) ASSERT_NEAR(frostedChannel(b, x, y, channel), ref[y * 61 + x], 2e-6);
    }
  }
}

TEST_F(BlurredBackdrop, WhiteWorldStaysWhiteInsideAndFadesAtItsBorders) {
  KXTestWorld w(64, 48, kKXGlassDepth8u);
  kxTestFillFlat(w, KXColor{1, 1, 1, 1});
  KXBlurredBackdrop b(w.world(), kKXGlassDepth8u, 10);
  ASSERT_TRUE(b.valid);
  KXTestWorld out(64, 48, kKXGlassDepth8u);
  kxTestUnpack(out, b.pixels);
  // Pixels at least 10 from every border have all their taps inside the world, so the division
  // gives full white: columns 10 to 53 and rows 10 to 37.
  for (int y = 10; y < 38; ++y)
    for (int x = 10; x < 54; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(kxTestRaw(out, x, y, c), 255) << x << "," << y;
  // Towards the border the copy turns transparent: beyond the world counts as transparent black.
  EXPECT_LT(kxTestRaw(out, 0, 24, 0), kxTestRaw(out, 5, 24, 0));
  EXPECT_LT(kxTestRaw(out, 5, 24, 0), kxTestRaw(out, 9, 24, 0));
  EXPECT_LT(kxTestRaw(out, 0, 0, 0), kxTestRaw(out, 0, 24, 0));
  // At the middle of the left border the taps to the left are lost. The centre tap and the right
  // half remain, about 0.56 of the weights, which puts alpha near 143. In the corner this loss
  // applies in both directions.
  EXPECT_GT(kxTestRaw(out, 0, 24, 0), 100);
  EXPECT_LT(kxTestRaw(out, 0, 24, 0), 160);
}

TEST_F(BlurredBackdrop, FlatPictureStaysTheSameFlatPicture) {
  for (KXGlassDepth depth : kDepths) {
    KXTestWorld w(70, 60, depth);
    kxTestFillFlat(w, KXColor{30 / 255.0, 140 / 255.0, 90 / 255.0, 0.8});
    KXBlurredBackdrop b(w.world(), depth, 20);
    ASSERT_TRUE(b.valid);
    KXTestWorld out(70, 60, depth);
    kxTestUnpack(out, b.pixels);
    // The margin equals the 20 taps of the radius, so no pixel checked here loses weight at a
    // border.
    for (int y = 20; y < 40; ++y)
      for (int x = 20; x < 50; ++x)
        for (int c = 0; c < 4; ++c) {
          // At the integer depths rounding brings a flat value back to exactly where it started.
          // Float keeps the small error of summing and dividing, so it gets a tolerance.
          if (depth == kKXGlassDepth32f) {
            ASSERT_NEAR(kxTestRaw(out, x, y, c), kxTestRaw(w, x, y, c), 1e-6);
          } else {
            ASSERT_EQ(kxTestRaw(out, x, y, c), kxTestRaw(w, x, y, c)) << "depth " << depth;
          }
        }
  }
}

TEST_F(BlurredBackdrop, WritesBackLimitedToTheDepth) {
  KXTestWorld deep(20, 20, kKXGlassDepth16u);
  // KXColor is given as red, green, blue, alpha, whereas the channel numbers start with alpha.
  // Channel 2 is thus the green 0.5, stored as 16384 of 32768.
  kxTestFillFlat(deep, KXColor{1, 0.5, 0, 1});
  KXBlurredBackdrop b16(deep.world(), kKXGlassDepth16u, 2);
  ASSERT_TRUE(b16.valid);
  KXTestWorld out16(20, 20, kKXGlassDepth16u);
  kxTestUnpack(out16, b16.pixels);
  EXPECT_EQ(kxTestRaw(out16, 10, 10, 0), 32768);
  EXPECT_EQ(kxTestRaw(out16, 10, 10, 2), 16384);

  KXTestWorld bright(20, 20, kKXGlassDepth32f);
  kxTestFillFlat(bright, KXColor{1.5, -0.5, 0.25, 3.0});
  KXBlurredBackdrop bf(bright.world(), kKXGlassDepth32f, 2);
  ASSERT_TRUE(bf.valid);
  // Alpha 3.0 and red 1.5 come down to 1 and green -0.5 comes up to 0. Float worlds are limited to
  // 0..1 just like the integer depths, so brighter values do not survive the blur.
  EXPECT_EQ(frostedChannel(bf, 10, 10, 0), 1.0f);
  EXPECT_EQ(frostedChannel(bf, 10, 10, 1), 1.0f);
  EXPECT_EQ(frostedChannel(bf, 10, 10, 2), 0.0f);
  EXPECT_NEAR(frostedChannel(bf, 10, 10, 3), 0.25f, 1e-6);
}

TEST_F(BlurredBackdrop, PixelReadersAndWriters) {
  KXTestWorld w8(4, 3, kKXGlassDepth8u);
  KXBlurredBackdrop::writePixel(w8.world()->data, w8.world()->rowbytes, kKXGlassDepth8u, 2, 1,
                                {0.5f, 1.7f, -1.0f, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(kxTestRaw(w8, 2, 1, 0), 128);  // trunc(127.5 + 0.5)
  EXPECT_EQ(kxTestRaw(w8, 2, 1, 1), 255);
  EXPECT_EQ(kxTestRaw(w8, 2, 1, 2), 0);
  // NaN is written as 0, so an undefined value can't turn into an arbitrary byte.
  EXPECT_EQ(kxTestRaw(w8, 2, 1, 3), 0);
  const KXBlurredBackdrop::KXRgbaF p = KXBlurredBackdrop::readPixel(w8.world()->data, w8.world()->rowbytes, 4, 3, kKXGlassDepth8u, 2, 1);
  // The value read back is 128 / 255, about 0.502, rather than the 0.5 written. The exact
  // comparison also pins the reader to multiplying by the reciprocal of 255.
  EXPECT_EQ(p.alpha, 128 * (1.0f / 255.0f));
  EXPECT_EQ(p.red, 1.0f);
  // One step outside on each of the four sides reads as transparent black, which matches how the
  // blur treats its borders.
  for (auto xy : {std::make_pair(-1, 0), std::make_pair(4, 0), std::make_pair(0, 3), std::make_pair(0, -1)}) {
    const KXBlurredBackdrop::KXRgbaF o =
        KXBlurredBackdrop::readPixel(w8.world()->data, w8.world()->rowbytes, 4, 3, kKXGlassDepth8u, xy.first, xy.second);
    EXPECT_EQ(o.alpha + o.red + o.green + o.blue, 0.0f);
  }
  KXTestWorld w16(2, 2, kKXGlassDepth16u);
  KXBlurredBackdrop::writePixel(w16.world()->data, w16.world()->rowbytes, kKXGlassDepth16u, 1, 1, {1.0f, 0.5f, 2.0f, 0.0f});
  EXPECT_EQ(kxTestRaw(w16, 1, 1, 0), 32768);
  EXPECT_EQ(kxTestRaw(w16, 1, 1, 1), 16384);
  EXPECT_EQ(kxTestRaw(w16, 1, 1, 2), 32768);
  EXPECT_EQ(KXBlurredBackdrop::readPixel(w16.world()->data, w16.world()->rowbytes, 2, 2, kKXGlassDepth16u, 1, 1).alpha, 1.0f);
}

TEST_F(BlurredBackdrop, DescriptorOfTheCopy) {
  for (KXGlassDepth depth : kDepths) {
    KXTestWorld padded(33, 21, depth, 0, 0, 12);
    kxTestFillBusy(padded, 3);
    padded.world()->origin_x = 7;
    padded.world()->origin_y = -4;
    padded.world()->world_flags = PF_WorldFlag_RESERVED0;  // the copy adds what it is
    KXTestWorld tight(padded.world()->width, padded.world()->height, depth);
    // The rows are copied one at a time because the two worlds have different row sizes. Only the
    // 33 pixels are taken, which leaves the padding behind.
    for (int y = 0; y < 21; ++y) std::memcpy(kxTestPixelBytes(tight, 0, y), kxTestPixelBytes(padded, 0, y), 33 * kxTestBytesPerPixel(tight.depth()));

    KXBlurredBackdrop a(padded.world(), depth, 3.5);
    KXBlurredBackdrop b(tight.world(), depth, 3.5);
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(a.pixels, b.pixels) << "row padding of the source must not matter";
    // The descriptor points into the object's own pixels, so it is usable only as long as that
    // object lives and its buffer is not reallocated.
    EXPECT_EQ(a.world.data, a.pixels.data());
    EXPECT_EQ(a.world.rowbytes, 33 * kxTestBytesPerPixel(tight.depth()));
    EXPECT_EQ(a.pixels.size(), size_t(33 * 21 * kxTestBytesPerPixel(tight.depth())));
    EXPECT_EQ(a.world.width, 33);
    EXPECT_EQ(a.world.height, 21);
    EXPECT_EQ(a.world.origin_x, 7);
    EXPECT_EQ(a.world.origin_y, -4);
    EXPECT_TRUE(a.world.world_flags & PF_WorldFlag_WRITEABLE);
    // The flags of the source are kept and the copy's own are added to them. The deep flag must be
    // set for both 16-bit and float copies.
    EXPECT_TRUE(a.world.world_flags & PF_WorldFlag_RESERVED0);
    EXPECT_EQ((a.world.world_flags & PF_WorldFlag_DEEP) != 0, depth != kKXGlassDepth8u);
  }
}

TEST_F(BlurredBackdrop, SameBytesOnOneThreadAndOnMany) {
  for (KXGlassDepth depth : kDepths) {
    KXTestWorld w(401, 237, depth);  // above the worker threshold
    kxTestFillBusy(w, 11);
    for (double radius : {2.5, 20.0}) {
      // The blur runs inside the constructor, so the thread count has to be set before each object
      // is built.
      kxSetCpuHardwareThreadsForTest(1);
      KXBlurredBackdrop one(w.world(), depth, radius);
      kxSetCpuHardwareThreadsForTest(8);
      KXBlurredBackdrop many(w.world(), depth, radius);
      kxSetCpuHardwareThreadsForTest(3);
      KXBlurredBackdrop three(w.world(), depth, radius);
      ASSERT_TRUE(one.valid && many.valid && three.valid);
      EXPECT_EQ(one.pixels, many.pixels) << "depth " << depth << " radius " << radius;
      EXPECT_EQ(one.pixels, three.pixels) << "depth " << depth << " radius " << radius;
      // The count of workers in use must be back at 0 once the blurs are done, or later work would
      // find fewer of them free.
      EXPECT_EQ(kxCpuWorkersInUse().load(), 0u);
    }
  }
}

// Every instruction-set form frosts to the baseline's bytes, on one thread and on several, over
// widths that leave every remainder of the forms' pixel groups and pictures that reach both ends
// of the 0..1 range exactly (the clamp, the rounding and the packs' saturation).
TEST_F(BlurredBackdrop, SameBytesThroughEveryForm) {
  for (KXGlassDepth depth : kDepths) {
    // Divided by 4 these widths leave 1, 2, 3, 0 and 3; divided by 8 they leave 5, 6, 7, 0 and 3.
    for (int width : {397, 398, 399, 400, 403}) {
      KXTestWorld w(width, 131, depth);
      // a busy picture with a flat white band and a flat black one: sums that divide to exactly 1
      // and 0
      w.fill([width](int x, int y) {
        // The white band is 20 rows high. Radius 7.5 uses 8 taps each way, so rows 28 to 31 see
        // nothing but white and can reach exactly 1 away from the left and right borders.
        if (y >= 20 && y < 40) return KXColor{1, 1, 1, 1};
        if (y >= 40 && y < 60) return KXColor{0, 0, 0, 0};
        // The unsigned product wraps by definition, so each position gets the same four bytes on
        // every run, one for each channel.
        const unsigned h = static_cast<unsigned>(x * 7919 + y * 104729 + width) * 2654435761u;
        return KXColor{(h & 255) / 255.0, ((h >> 8) & 255) / 255.0, ((h >> 16) & 255) / 255.0, (h >> 24) / 255.0};
      });
      for (double radius : {1.0, 7.5, 20.0}) {
        std::vector<uint8_t> baseline;
        for (int form : {kKXCpuFormBaseline, kKXCpuFormAvx2}) {
          if (!kxCpuFormSupported(static_cast<KXCpuForm>(form))) continue;
          kxSetCpuFormForTest(form);
          for (int threads : {1, 3, 8}) {
            kxSetCpuHardwareThreadsForTest(threads);
            KXBlurredBackdrop b(w.world(), depth, radius);
            ASSERT_TRUE(b.valid);
            const std::vector<uint8_t> bytes(b.pixels.begin(), b.pixels.end());
            // The first run that is not skipped supplies the reference bytes, and the later forms
            // and thread counts are compared with it. This starts afresh for each depth, width and
            // radius.
            if (baseline.empty()) {
              baseline = bytes;
            } else {
              EXPECT_EQ(bytes, baseline) << "depth " << depth << " width " << width << " radius " << radius
                                         << (form == kKXCpuFormAvx2 ? " AVX2" : " baseline") << " threads " << threads;
            }
          }
        }
        kxSetCpuFormForTest(-1);
      }
    }
  }
}

TEST_F(BlurredBackdrop, BlurInPlaceLeavesTrivialCasesAlone) {
  KXTestWorld w(8, 8, kKXGlassDepth8u);
  kxTestFillBusy(w, 5);
  const std::vector<uint8_t> before = kxTestPacked(w);
  // True means that nothing went wrong, not that a blur took place: a radius at the threshold, a
  // one pixel stripe and null data all return true and change nothing.
  EXPECT_TRUE(KXBlurredBackdrop::blurRgbaWorld(w.world()->data, w.world()->rowbytes, 8, 8, kKXGlassDepth8u, 0.01));
  EXPECT_TRUE(KXBlurredBackdrop::blurRgbaWorld(w.world()->data, w.world()->rowbytes, 1, 8, kKXGlassDepth8u, 5));
  EXPECT_TRUE(KXBlurredBackdrop::blurRgbaWorld(nullptr, w.world()->rowbytes, 8, 8, kKXGlassDepth8u, 5));
  EXPECT_EQ(kxTestPacked(w), before);
  // Eight 8-bit pixels need 32 bytes, so a row size of 8 is an error and returns false. The
  // picture must still be untouched afterwards.
  EXPECT_FALSE(KXBlurredBackdrop::blurRgbaWorld(w.world()->data, 8, 8, 8, kKXGlassDepth8u, 5));  // rows too short
  EXPECT_EQ(kxTestPacked(w), before);
}

namespace {

// The blur in single precision in the order the definition gives: each pass sums the weighted
// taps, ascending, then divides by the weights' sum. Channel values in the depth's float unit.
std::vector<float> singlePrecisionBlur(KXTestWorld& w, double radiusPx, int channel) {
  // This version is compared bit for bit, so the order of operations matters as much as the
  // formula. Sigma is the radius times 0.33333334f, not the radius divided by 3, as the two can
  // round differently.
  const int W = w.world()->width, H = w.world()->height;
  const int taps = std::min(static_cast<int>(std::ceil(radiusPx)), 200);
  const float sigma = std::max(static_cast<float>(radiusPx) * 0.33333334f, 0.5f);
  std::vector<float> k(2 * taps + 1);
  float S = 0.0f;
  for (int i = -taps; i <= taps; ++i) {
    const float kf = static_cast<float>(i);
    S += (k[i + taps] = std::exp(-(kf * kf) * 0.5f / (sigma * sigma)));
  }
  // The 8-bit case multiplies by a rounded reciprocal, as readPixel does. Dividing by 32768 only
  // changes the exponent of a 16-bit value, so that step is exact.
  auto read = [&](int x, int y) {
    const double raw = kxTestRaw(w, x, y, channel);
    switch (w.depth()) {
      case kKXGlassDepth8u: return static_cast<float>(raw) * (1.0f / 255.0f);
      case kKXGlassDepth16u: return static_cast<float>(raw) / 32768.0f;
      default: return static_cast<float>(raw);
    }
  };
  std::vector<float> across(W * H), out(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float sum = 0.0f;
      for (int i = -taps; i <= taps; ++i)
        if (x + i >= 0 && x + i < W) sum += k[i + taps] * read(x + i, y);
      across[y * W + x] = sum / S;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float sum = 0.0f;
      for (int i = -taps; i <= taps; ++i)
        if (y + i >= 0 && y + i < H) sum += k[i + taps] * across[(y + i) * W + x];
      const float v = sum / S;
      // Written this way, a NaN would fail the first comparison and become 0, the same result that
      // writePixel gives for it.
      out[y * W + x] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    }
  return out;
}

}  // namespace

// The weighted taps are summed before the division, not the weights divided first: the two
// orders round differently (in about one 8-bit channel in 10^5, and in most float values).
TEST_F(BlurredBackdrop, SumsTheWeightedTapsBeforeDividing) {
  struct Case {
    KXGlassDepth depth;
    int width, height;
    double radius;
  };
  const Case cases[] = {Case{kKXGlassDepth8u, 300, 200, 3.7}, Case{kKXGlassDepth16u, 120, 90, 6.2},
                        Case{kKXGlassDepth32f, 120, 90, 6.2}, Case{kKXGlassDepth8u, 301, 203, 20.0},
                        // more taps than the picture has rows, and bands of 7 rows on eight threads
                        Case{kKXGlassDepth8u, 1000, 50, 60.0}};
  for (const Case& c : cases) {
    KXTestWorld source(c.width, c.height, c.depth);
    kxTestFillBusy(source, 23);
    std::vector<float> expected[4];
    // The expected values are computed once per case from the source, which none of the runs
    // modify.
    for (int channel = 0; channel < 4; ++channel) expected[channel] = singlePrecisionBlur(source, c.radius, channel);
    // Through every form, on one thread and on the leased workers (the 8-bit pictures are above
    // the worker threshold).
    for (int form : {kKXCpuFormBaseline, kKXCpuFormAvx2}) {
      if (!kxCpuFormSupported(static_cast<KXCpuForm>(form))) continue;
      kxSetCpuFormForTest(form);
      for (int threads : {1, 8}) {
        kxSetCpuHardwareThreadsForTest(threads);
        KXTestWorld w(c.width, c.height, c.depth);
        // blurRgbaWorld overwrites its input, so each form and thread count starts from a fresh
        // copy of the source. Without it the second run would blur a picture already blurred.
        kxTestUnpack(w, kxTestPacked(source));
        ASSERT_TRUE(KXBlurredBackdrop::blurRgbaWorld(w.world()->data, w.world()->rowbytes, c.width, c.height,
                                                     c.depth, c.radius));
        size_t differing = 0;
        for (int channel = 0; channel < 4; ++channel) {
          for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
              const float e = expected[channel][y * c.width + x];
              double want = e;
              // Adding 0.5 and truncating rounds to the nearest step: 0.5 gives 127.5 + 0.5 and is
              // stored as 128. Float pictures skip this and must match exactly.
              if (c.depth == kKXGlassDepth8u) want = static_cast<uint8_t>(e * 255.0f + 0.5f);
              if (c.depth == kKXGlassDepth16u) want = static_cast<uint16_t>(e * 32768.0f + 0.5f);
              if (kxTestRaw(w, x, y, channel) != want) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u) << "depth " << c.depth << " radius " << c.radius << " threads " << threads
                                 << (form == kKXCpuFormAvx2 ? " AVX2" : " baseline");
      }
    }
  }
}
