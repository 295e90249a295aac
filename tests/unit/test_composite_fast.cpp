// The composite's shortcut for pixels beyond the glass's reach: the lower bound of the shape union
// never exceeds the union, blocks taken as unreached hold only pixels whose glass pixel is the
// input pixel, and whole renders are byte for byte the same with the shortcut and without it over
// many frames, depths, sizes and origins.
#include <gtest/gtest.h>

#include <cmath>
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
#include "test_cpu_worlds.h"

namespace {

const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Switches the shortcut for one scope and back on at its end, also when an assertion leaves early.
struct ShortcutSwitch {
  explicit ShortcutSwitch(bool enabled) { kxSetGlassReachShortcutForTest(enabled); }
  ~ShortcutSwitch() { kxSetGlassReachShortcutForTest(true); }
};

// Slot `slot` drawn by an affine record: the rounded rectangle of size (sizeX, sizeY) and radius r
// under the linear map with columns (a, b) and (c, d), anchored at (cx, cy) layer pixels (y down).
void setAffineSlot(KXGlassRenderFrame* f, int slot, double cx, double cy, double sizeX, double sizeY, double r, double a,
                   double b, double c, double d) {
  kxTestSetRoundedRect(f, slot, cx, cy, sizeX, sizeY);
  KXAffineRRect rect;
  ASSERT_TRUE(kx_shape_list_geometry::makeAffineRRect(sizeX, sizeY, r, {a, b}, {c, d}, &rect));
  rect.enabled = 1;
  f->shapes[slot].affine = rect;
}

// One render setting: the output size, how the frame differs from the default, where the input
// world sits, and how the backdrop is frosted.
enum Frost { kFrostWorld, kFrostSpiral, kFrostOff };

struct FastCase {
  std::string name;
  int width;
  int height;
  std::function<void(KXGlassRenderFrame&)> tweak;
  Frost frost;
  bool expectShortcut;  // some blocks are beyond the glass's reach
  int inputOriginX;     // the input world's origin and its extra size around the output
  int inputOriginY;
  int inputExtra;
};

// The default look scaled down to a small output: one 40 % x 40 % rectangle, a short shadow.
KXGlassRenderFrame smallDefaultFrame(int W, int H) {
  KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
  kxTestSetRoundedRect(&f, 0, 0.5 * W, 0.5 * H, 0.4 * W, 0.4 * H, 80.0);
  kxTestSetRoundedRect(&f, 1, 0.7 * W, 0.45 * H, 0.25 * W, 0.25 * W, 100.0);
  kxTestSetRoundedRect(&f, 2, 0.3 * W, 0.55 * H, 0.25 * W, 0.25 * W, 100.0);
  f.shapes[1].enabled = 0;
  f.shapes[2].enabled = 0;
  f.shadowExpandPx = 4.0;
  return f;
}

std::vector<FastCase> fastCases() {
  std::vector<FastCase> cases;
  auto add = [&cases](const std::string& name, int W, int H, std::function<void(KXGlassRenderFrame&)> tweak,
                      Frost frost = kFrostWorld, bool expectShortcut = true) {
    cases.push_back(FastCase{name, W, H, std::move(tweak), frost, expectShortcut, 0, 0, 0});
  };
  add("default look", 240, 160, [](KXGlassRenderFrame&) {});
  add("default shadow softness", 320, 200, [](KXGlassRenderFrame& f) { f.shadowExpandPx = 25.0; }, kFrostWorld, false);
  add("rotated 30 degrees", 240, 160,
      [](KXGlassRenderFrame& f) { kxTestSetRoundedRect(&f, 0, 120, 80, 110, 60, 60.0, 30.0); });
  add("rotated superellipse corners", 240, 160, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 110, 85, 100, 70, 100.0, -47.0);
    f.shapes[0].roundness = 5.0;
  });
  add("squarest corners", 240, 160, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 120, 80, 90, 90, 100.0, 12.0);
    f.shapes[0].roundness = 16.0;
  });
  add("three shapes merged", 300, 180, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 150, 90, 80, 50, 80.0);
    kxTestSetRoundedRect(&f, 1, 200, 70, 60, 60, 100.0);
    kxTestSetRoundedRect(&f, 2, 95, 110, 50, 50, 100.0, 20.0);
  });
  add("three shapes hard union", 300, 180, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 150, 90, 80, 50, 80.0);
    kxTestSetRoundedRect(&f, 1, 230, 60, 40, 40, 100.0);
    kxTestSetRoundedRect(&f, 2, 60, 130, 40, 40, 100.0, 20.0);
    f.mergeRatePx = 0.0;
  });
  add("wide merge", 300, 180, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 1, 190, 90, 40, 40, 100.0);
    f.shapes[1].enabled = 1;
    f.mergeRatePx = 120.0;
  });
  add("large shadow offset", 260, 180, [](KXGlassRenderFrame& f) {
    f.shadowOffsetXPx = 70.0;
    f.shadowOffsetYPx = 55.0;
    f.shadowFactor = 100.0;
  });
  add("negative shadow offset, no softness", 260, 180, [](KXGlassRenderFrame& f) {
    f.shadowOffsetXPx = -90.0;
    f.shadowOffsetYPx = -40.0;
    f.shadowExpandPx = 0.0;
  });
  add("faint shadow", 240, 160, [](KXGlassRenderFrame& f) { f.shadowFactor = 0.0012; });
  add("no shadow", 240, 160, [](KXGlassRenderFrame& f) { f.shadowFactor = 0.0; });
  add("coloured shadow", 320, 220, [](KXGlassRenderFrame& f) {
    f.shadowR = 0.9;
    f.shadowG = 0.2;
    f.shadowB = 0.4;
    f.shadowExpandPx = 9.0;
  });
  add("aqua 27", 400, 300, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 100.0;
    kxTestSetRoundedRect(&f, 0, 200, 150, 80, 60, 70.0);
  });
  add("aqua 27 turned and wide", 300, 220, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 60.0;
    f.aquaAngleDeg = 90.0;
    f.aquaWidth = 250.0;
    kxTestSetRoundedRect(&f, 0, 150, 110, 70, 50, 70.0);
  }, kFrostWorld, false);  // the softest outer layer reaches past the output
  add("aqua 27 some layers", 260, 200, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 100.0;
    f.aquaWidth = 40.0;
    f.aquaLayerEnabled[3] = 0;
    f.aquaLayerEnabled[1] = 0;
    kxTestSetRoundedRect(&f, 0, 130, 100, 60, 40, 70.0);
  });
  add("aqua 27 width 0", 240, 160, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 100.0;
    f.aquaWidth = 0.0;
  });
  add("magnification half", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = 0.5; });
  add("magnification mirrored", 240, 160, [](KXGlassRenderFrame& f) {
    f.magnification = -1.0;
    f.magnificationCenterU = 0.4;
  });
  add("magnification 0", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = 0.0; });
  add("frost by spiral", 200, 140, [](KXGlassRenderFrame&) {}, kFrostSpiral);
  add("no frost", 240, 160, [](KXGlassRenderFrame& f) { f.frostRadiusPx = 0.0; }, kFrostOff);
  add("edge frost only", 240, 160, [](KXGlassRenderFrame& f) { f.frostBlurEdge = 0; });
  add("tint, strong lights", 240, 160, [](KXGlassRenderFrame& f) {
    f.tintOpacity = 70.0;
    f.tintR = 0.2;
    f.fresnelFactor = 100.0;
    f.glareIntensity = 100.0;
  });
  add("odd size", 157, 93, [](KXGlassRenderFrame&) {});
  add("shape over the border", 171, 119, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 10, 100, 90, 60, 50.0, 10.0);
  });
  add("one row", 230, 1, [](KXGlassRenderFrame& f) { kxTestSetRoundedRect(&f, 0, 115, 0, 60, 60, 50.0); }, kFrostOff,
      true);
  add("one column", 1, 150, [](KXGlassRenderFrame& f) { kxTestSetRoundedRect(&f, 0, 0, 75, 60, 40, 50.0); }, kFrostOff,
      true);
  add("tiny", 3, 3, [](KXGlassRenderFrame&) {}, kFrostOff, false);
  add("half resolution", 200, 120, [](KXGlassRenderFrame& f) {
    f.layerWidth = 400;
    f.layerHeight = 240;
    f.surfaceRenderToFullX = 2.0;
    f.surfaceRenderToFullY = 2.0;
    kxTestSetRoundedRect(&f, 0, 200, 120, 150, 90, 80.0);
  });
  add("unequal render factors", 200, 160, [](KXGlassRenderFrame& f) {
    f.layerWidth = 600;
    f.layerHeight = 160;
    f.surfaceRenderToFullX = 3.0;
    f.surfaceRenderToFullY = 1.0;
    kxTestSetRoundedRect(&f, 0, 300, 80, 200, 60, 80.0);
  });
  add("render factor not usable", 200, 140, [](KXGlassRenderFrame& f) { f.surfaceRenderToFullX = 0.0; });
  add("projected normals", 240, 160, [](KXGlassRenderFrame& f) {
    f.surfaceProjected = 1;
    f.surfaceLayerToView.mat[0][3] = 0.0008;
    f.surfaceLayerToView.mat[1][0] = 0.3;
  });
  add("affine slots", 260, 180, [](KXGlassRenderFrame& f) {
    setAffineSlot(&f, 0, 130, 90, 80, 40, 12, 1.0, 0.4, 0.3, 1.1);       // sheared
    setAffineSlot(&f, 1, 200, 60, 30, 30, 10, 0.8, 0.6, -0.6, 0.8);      // a turned similarity
  });
  add("affine mirrored", 260, 180, [](KXGlassRenderFrame& f) {
    setAffineSlot(&f, 0, 120, 100, 70, 50, 20, -1.2, 0.0, 0.5, 0.9);
  });
  add("no slot taking part", 240, 160, [](KXGlassRenderFrame& f) { f.shapeCount = 0; }, kFrostWorld, false);
  add("slot that is not a number", 240, 160, [](KXGlassRenderFrame& f) {
    f.shapes[1].enabled = 1;
    f.shapes[1].anchorU = kNaN;
  }, kFrostWorld, false);
  add("output origin", 220, 150, [](KXGlassRenderFrame& f) {
    f.outputOriginX = 37;
    f.outputOriginY = -12;
  });
  cases.back().inputOriginX = -20;
  cases.back().inputOriginY = -30;
  cases.back().inputExtra = 90;
  add("output origin beyond the input", 220, 150, [](KXGlassRenderFrame& f) {
    f.outputOriginX = 300;
    f.outputOriginY = 5;
  });
  cases.back().inputOriginX = 10;
  return cases;
}

// A frame of the case over a busy input world of the depth, frosted as the case says.
struct FastScene {
  FastScene(const FastCase& c, KXGlassDepth depth)
      : input(c.width + c.inputExtra, c.height + c.inputExtra, depth, c.inputOriginX, c.inputOriginY) {
    kxTestFillBusy(input, c.width * 7 + c.height);
    frame = smallDefaultFrame(c.width, c.height);
    c.tweak(frame);
    kxTestAttachBackdrop(&frame, input);
    if (c.frost == kFrostOff) frame.frostRadiusPx = 0.0;
    if (c.frost == kFrostWorld && frame.frostRadiusPx > 0.0) {
      frost.acquireOwned(input.world(), depth, frame.frostRadiusPx);
      if (frost.valid) frame.frostedWorld = &frost.world;
    }
  }
  KXTestWorld input;
  KXGlassRenderFrame frame;
  KXBlurredBackdrop frost;
};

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
