// The composite's shortcut for pixels beyond the glass's reach: the lower bound of the shape union
// never exceeds the union, blocks taken as unreached hold only pixels whose glass pixel is the
// input pixel, and whole renders are byte for byte the same with the shortcut and without it over
// many frames, depths, sizes and origins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_GlassReach.h"
#include "KXPrismVeil_ShapeListGeometry.h"
#include "KXPrismVeil_ShapeSDF.h"
#include "test_composite_fast_cases.h"
#include "test_cpu_worlds.h"
#include "kx_test_switch.h"

using namespace kx_fast_cases;

namespace {

const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

// Switches the shortcut for one scope and back on at its end, also when an assertion leaves early.
using ShortcutSwitch = KXTestSwitch<bool, kxSetGlassReachShortcutForTest, true>;

// The whole output as bytes; every pixel starts as a marker so that one left unwritten shows.
std::vector<uint8_t> renderBytes(const KXGlassRenderFrame& frame, KXGlassDepth depth, int W, int H, bool shortcut) {
  ShortcutSwitch use(shortcut);
  KXTestWorld out(W, H, depth);
  uint8_t* bytes = static_cast<uint8_t*>(out.world()->data);
  std::fill(bytes, bytes + static_cast<size_t>(out.world()->rowbytes) * H, 0xCD);
  EXPECT_EQ(kxCompositeGlassOutput(frame, out.world(), depth, W, H, 3), PF_Err_NONE);
  return kxTestPacked(out);
}

// 8 x 8 blocks of the output that the prepared frame takes as beyond the glass's reach.
int unreachedBlocks(const KXGlassRenderFrame& frame, KXGlassDepth depth, int* total) {
  const auto ctx = std::make_unique<KXGlassFrameContext>();
  kxPrepareGlassFrameContext(frame, depth, ctx.get());
  int unreached = 0;
  *total = 0;
  for (int y0 = 0; y0 < frame.height; y0 += 8)
    for (int x0 = 0; x0 < frame.width; x0 += 8) {
      ++*total;
      if (kxGlassBlockUnreached(ctx->reach, ctx->silhouette, x0, y0, std::min(x0 + 7, frame.width - 1),
                                std::min(y0 + 7, frame.height - 1)))
        ++unreached;
    }
  return unreached;
}

}  // namespace

TEST(CompositeFast, SameBytesWithAndWithoutTheShortcut) {
  for (const FastCase& c : fastCases()) {
    for (KXGlassDepth depth : kDepths) {
      SCOPED_TRACE(c.name + ", depth " + std::to_string(depth));
      FastScene scene(c, depth);
      if (c.name.find("affine") != std::string::npos) {
        EXPECT_EQ(scene.frame.shapes[0].affine.enabled, 1);
      }
      int total = 0;
      const int unreached = unreachedBlocks(scene.frame, depth, &total);
      if (c.expectShortcut) {
        EXPECT_GT(unreached, 0);
        EXPECT_LT(unreached, total);  // the glass shows somewhere
      }
      const std::vector<uint8_t> fast = renderBytes(scene.frame, depth, c.width, c.height, true);
      const std::vector<uint8_t> full = renderBytes(scene.frame, depth, c.width, c.height, false);
      ASSERT_EQ(fast.size(), full.size());
      size_t differing = 0;
      for (size_t i = 0; i < fast.size(); ++i) differing += fast[i] != full[i];
      EXPECT_EQ(differing, 0u);
    }
  }
}

TEST(CompositeFast, SwitchedOffShortcutTakesNoBlock) {
  FastScene scene(fastCases()[0], kKXGlassDepth8u);
  int total = 0;
  EXPECT_GT(unreachedBlocks(scene.frame, kKXGlassDepth8u, &total), 0);
  ShortcutSwitch off(false);
  EXPECT_EQ(unreachedBlocks(scene.frame, kKXGlassDepth8u, &total), 0);
}

TEST(CompositeFast, DefaultFrameAtFullSize) {
  // The benchmark's frame: 1920 x 1080 with the default 500 x 250 rectangle and soft shadow.
  const int W = 1920, H = 1080;
  KXTestWorld input(W, H, kKXGlassDepth8u);
  input.fill(kxTestPattern);
  KXGlassRenderFrame frame = kxTestDefaultFrame(W, H);
  kxTestAttachBackdrop(&frame, input);
  KXBlurredBackdrop frost(input.world(), kKXGlassDepth8u, frame.frostRadiusPx);
  ASSERT_TRUE(frost.valid);
  frame.frostedWorld = &frost.world;
  int total = 0;
  const int unreached = unreachedBlocks(frame, kKXGlassDepth8u, &total);
  EXPECT_GT(unreached, total / 2);
  EXPECT_EQ(renderBytes(frame, kKXGlassDepth8u, W, H, true), renderBytes(frame, kKXGlassDepth8u, W, H, false));
}

TEST(CompositeFast, UnreachedBlocksHoldOnlyInputPixels) {
  // Straight from the glass pixel: every pixel of a block taken as unreached is inactive, and its
  // shadowed backdrop is the unrefracted input, bit for bit.
  for (const FastCase& c : fastCases()) {
    SCOPED_TRACE(c.name);
    FastScene scene(c, kKXGlassDepth32f);
    const auto ctx = std::make_unique<KXGlassFrameContext>();
    kxPrepareGlassFrameContext(scene.frame, kKXGlassDepth32f, ctx.get());
    for (int y0 = 0; y0 < c.height; y0 += 4)
      for (int x0 = 0; x0 < c.width; x0 += 4) {
        const int x1 = std::min(x0 + 3, c.width - 1), y1 = std::min(y0 + 3, c.height - 1);
        if (!kxGlassBlockUnreached(ctx->reach, ctx->silhouette, x0, y0, x1, y1)) continue;
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            const KXGlassBasePixel base = kxComputeGlassBasePixel(*ctx, x, y);
            ASSERT_EQ(base.active, 0) << x << "," << y;
            ASSERT_TRUE(kxTestSameColor(base.bgShadowed, kxComputeGlassUnrefractedPixel(*ctx, x, y))) << x << "," << y;
          }
      }
  }
}

TEST(CompositeFast, UnionLowerBoundNeverExceedsTheUnion) {
  std::mt19937 rng(20240607);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  const int W = 400, H = 300;
  for (int trial = 0; trial < 200; ++trial) {
    KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
    f.shapeCount = 1 + trial % 4;
    f.mergeRatePx = trial % 5 == 0 ? 0.0 : in(1.0, 150.0);
    for (int s = 0; s < f.shapeCount; ++s) {
      kxTestSetRoundedRect(&f, s, in(0, W), in(0, H), in(8, 250), in(8, 200), in(0, 100), in(-180, 180));
      f.shapes[s].roundness = in(1.0, 18.0);
      if (trial % 3 == 1 && s % 2 == 0) {
        // a general map, or a similarity (turned and scaled)
        const double t = in(-3.0, 3.0), k = in(0.3, 2.0);
        if (s == 0) setAffineSlot(&f, s, in(0, W), in(0, H), in(10, 150), in(10, 150), in(0, 40), in(-2, 2), in(-2, 2),
                                  in(-2, 2), in(-2, 2));
        else setAffineSlot(&f, s, in(0, W), in(0, H), in(10, 150), in(10, 150), in(0, 40), k * std::cos(t),
                           k * std::sin(t), -k * std::sin(t), k * std::cos(t));
      }
    }
    KXShapeUnionContext ctx;
    kxPrepareShapeUnion(f, &ctx);
    ASSERT_TRUE(kxShapeUnionBoundable(ctx));
    for (int disc = 0; disc < 80; ++disc) {
      const double u = in(-0.3, 1.3), v = in(-0.3, 1.3), radius = disc % 4 == 0 ? 0.0 : in(0.0, 60.0);
      const double bound = kxShapeUnionLowerBound_UV(u, v, radius, ctx);
      for (int k = 0; k < 12; ++k) {
        const double a = in(0.0, 6.283185307179586), r = radius * std::sqrt(unit(rng));
        const double pu = u + r * std::cos(a) / ctx.W, pv = v + r * std::sin(a) / ctx.H;
        const double exact = kxShapeUnionSDF_UV(pu, pv, ctx);
        ASSERT_FALSE(bound > exact) << "trial " << trial << " bound " << bound << " union " << exact;
      }
    }
  }
}

TEST(CompositeFast, BoundIsRefusedForValuesThatAreNotFinite) {
  KXGlassRenderFrame f = kxTestDefaultFrame(200, 100);
  KXShapeUnionContext ctx;
  kxPrepareShapeUnion(f, &ctx);
  EXPECT_TRUE(kxShapeUnionBoundable(ctx));
  EXPECT_EQ(kxShapeUnionLowerBound_UV(0.3, 0.3, 5.0, KXShapeUnionContext{1.0, 1.0, 0.0, 0, {}}), 1.0);
  for (auto spoil : std::vector<std::function<void(KXGlassRenderFrame&)>>{
           [](KXGlassRenderFrame& g) { g.shapes[0].anchorV = kNaN; },
           [](KXGlassRenderFrame& g) { g.shapes[0].halfWidthUV = std::numeric_limits<double>::infinity(); },
           [](KXGlassRenderFrame& g) { g.shapes[0].rotationRad = kNaN; },
           [](KXGlassRenderFrame& g) { g.mergeRatePx = kNaN; },
       }) {
    KXGlassRenderFrame g = f;
    spoil(g);
    kxPrepareShapeUnion(g, &ctx);
    EXPECT_FALSE(kxShapeUnionBoundable(ctx));
  }
}

TEST(CompositeFast, OnlyTheAnalyticSilhouetteTakesTheShortcut) {
  FastScene scene(fastCases()[0], kKXGlassDepth8u);
  scene.frame.shapeSource = 2;  // Matte Layer mode without a field: the input's alpha
  int total = 0;
  EXPECT_EQ(unreachedBlocks(scene.frame, kKXGlassDepth8u, &total), 0);
  scene.frame.shapeSource = 1;
  scene.frame.shadowOffsetXPx = kNaN;  // a shadow that cannot be placed
  EXPECT_EQ(unreachedBlocks(scene.frame, kKXGlassDepth8u, &total), 0);
}

TEST(CompositeFast, EightBitTableIsTheDivision) {
  for (int i = 0; i < 256; ++i) {
    const double divided = i / 255.0;
    EXPECT_EQ(std::memcmp(&kx_sampling::kxUnit8.v[i], &divided, sizeof(double)), 0) << i;
  }
}

TEST(CompositeFast, PairedReadGivesEachSingleRead) {
  // Two worlds of one size and origin but different row padding, read at one position together.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-30.0, 150.0);
  for (KXGlassDepth depth : kDepths) {
    KXTestWorld a(97, 61, depth, -5, 8, 0), b(97, 61, depth, -5, 8, 40);
    kxTestFillBusy(a, 3);
    kxTestFillBusy(b, 4);
    ASSERT_TRUE(kxSameWorldGeometry(a.world(), b.world()));
    std::vector<std::pair<double, double>> points = {{kNaN, 3.0}, {2.0, kNaN}, {-1e300, 1e300}, {91.0, 68.0}};
    for (int i = 0; i < 500; ++i) points.emplace_back(pos(rng), pos(rng));
    for (const auto& p : points) {
      KXColor pa, pb;
      switch (depth) {
        case kKXGlassDepth8u: kxSampleArgbLayerPixelPairAt<kKXGlassDepth8u>(a.world(), b.world(), p.first, p.second, &pa, &pb); break;
        case kKXGlassDepth16u: kxSampleArgbLayerPixelPairAt<kKXGlassDepth16u>(a.world(), b.world(), p.first, p.second, &pa, &pb); break;
        default: kxSampleArgbLayerPixelPairAt<kKXGlassDepth32f>(a.world(), b.world(), p.first, p.second, &pa, &pb); break;
      }
      ASSERT_TRUE(kxTestSameColor(pa, kxSampleArgbLayerPixel(a.world(), p.first, p.second, depth))) << p.first << "," << p.second;
      ASSERT_TRUE(kxTestSameColor(pb, kxSampleArgbLayerPixel(b.world(), p.first, p.second, depth))) << p.first << "," << p.second;
    }
  }
  KXTestWorld a(20, 10, kKXGlassDepth8u), wider(21, 10, kKXGlassDepth8u), moved(20, 10, kKXGlassDepth8u, 1, 0);
  EXPECT_FALSE(kxSameWorldGeometry(a.world(), wider.world()));
  EXPECT_FALSE(kxSameWorldGeometry(a.world(), moved.world()));
  EXPECT_FALSE(kxSameWorldGeometry(a.world(), nullptr));
}
