// Frosting only what the glass reads: the frosted copy made over a region gives, inside it, the
// whole copy's bits and transparent black elsewhere; whole renders are byte for byte the same with
// the region and without it over many frames (every analytic look of the composite's cases, the
// refraction models, dispersion, magnification, large radii, post blur, origins, mattes and the
// Self Layer's alpha), at 8, 16 and 32 bits, on one thread and on many.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_FrostRegion.h"
#include "KXPrismVeil_Orchestration.h"
#include "test_composite_fast_cases.h"
#include "test_cpu_worlds.h"
#include "kx_test_render_compare.h"
#include "kx_test_switch.h"

using namespace kx_fast_cases;

namespace {

const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

// Switches the region for one scope and back on at its end, also when an assertion leaves early.
using RegionSwitch = KXTestSwitch<bool, kxSetFrostRegionForTest, true>;

using ThreadsSwitch = KXTestSwitch<int, kxSetCpuHardwareThreadsForTest, -1>;

// A frame of the look over its own busy input, rendered by the orchestration on the CPU, as the
// classic render does: the orchestration makes the frosted copy itself.
struct RegionScene {
  RegionScene(const FastCase& c, KXGlassDepth depth)
      : input(c.width + c.inputExtra, c.height + c.inputExtra, depth, c.inputOriginX, c.inputOriginY),
        matte(c.width, c.height, depth) {
    kxTestFillBusy(input, c.width * 7 + c.height);
    frame = smallDefaultFrame(c.width, c.height);
    c.tweak(frame);
    frame.inputWorld = input.world();
    if (c.frost == kFrostOff) frame.frostRadiusPx = 0.0;
  }
  std::vector<uint8_t> render(KXGlassDepth depth, int width, int height, bool region) {
    RegionSwitch use(region);
    KXGlassRenderFrame f = frame;
    if (f.shapeSource == 2) f.matteWorld = matte.world();
    return kxTestRenderCommonBytes(f, depth, width, height);
  }
  KXTestWorld input;
  KXTestWorld matte;
  KXGlassRenderFrame frame;
};

// Looks that push how far the glass reads its frosted copy.
std::vector<FastCase> reachCases() {
  std::vector<FastCase> cases;
  auto add = [&cases](const std::string& name, int W, int H, std::function<void(KXGlassRenderFrame&)> tweak) {
    cases.push_back(FastCase{name, W, H, std::move(tweak), kFrostWorld, true, 0, 0, 0});
  };
  add("dispersion at its largest", 260, 180, [](KXGlassRenderFrame& f) {
    f.spectralSplit = 100.0;
    f.refractionThicknessPx = 80.0;
  });
  add("legacy model doubled, dense glass", 260, 180, [](KXGlassRenderFrame& f) {
    f.refractionModel = 0.01;
    f.indexOfRefraction = 3.0;
    f.refractionThicknessPx = 60.0;
    f.spectralSplit = 40.0;
  });
  add("blended model", 240, 160, [](KXGlassRenderFrame& f) {
    f.refractionModel = 0.1;
    f.refractionThicknessPx = 45.0;
  });
  add("no refraction", 240, 160, [](KXGlassRenderFrame& f) { f.refractionModel = 0.5; });
  add("magnification 4", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = 4.0; });
  add("magnification a quarter", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = 0.25; });
  add("magnification mirrored 4", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = -4.0; });
  add("magnification nearly 0", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = 0.0015; });
  add("small glass far from the centre, magnified", 320, 200, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 260, 40, 40, 30, 50.0);
    f.magnification = 1.7;
  });
  add("glass over the corner", 240, 160, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 230, 5, 80, 60, 50.0, 15.0);
    f.spectralSplit = 60.0;
  });
  add("glass over the whole output", 200, 140, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 100, 70, 400, 300, 10.0);
  });
  add("frost radius 200", 240, 160, [](KXGlassRenderFrame& f) { f.frostRadiusPx = 200.0; });
  add("frost radius just above 0.01", 240, 160, [](KXGlassRenderFrame& f) { f.frostRadiusPx = 0.011; });
  add("post blur", 240, 160, [](KXGlassRenderFrame& f) { f.postBlurRadiusPx = 6.0; });
  add("small glass in a large input", 300, 200, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 150, 100, 40, 30, 50.0);
    f.outputOriginX = 40;
    f.outputOriginY = 25;
  });
  cases.back().inputExtra = 140;
  add("matte layer", 240, 160, [](KXGlassRenderFrame& f) { f.shapeSource = 2; });
  add("Self Layer from the layer's alpha", 240, 160, [](KXGlassRenderFrame& f) { f.shapeSource = 3; });
  return cases;
}

std::vector<FastCase> allCases() {
  std::vector<FastCase> cases = fastCases();
  const std::vector<FastCase> more = reachCases();
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

void sFillMatte(KXTestWorld& matte) {
  // a disc of alpha with a soft rim
  const double cx = 0.45 * matte.width(), cy = 0.55 * matte.height(), r = 0.3 * matte.height();
  for (int y = 0; y < matte.height(); ++y)
    for (int x = 0; x < matte.width(); ++x) {
      const double d = std::hypot(x - cx, y - cy);
      const double a = std::clamp(r - d, 0.0, 1.0);
      matte.set(x, y, KXColor{a, a, a, a});
    }
}

}  // namespace

// One look of the table: the composite's own looks at one depth each in turn, those pushing the
// frost's reach at all three.
struct RegionFrameCase {
  FastCase look;
  std::vector<KXGlassDepth> depths;
};

void PrintTo(const RegionFrameCase& c, std::ostream* os) { *os << c.look.name; }

std::vector<RegionFrameCase> sFrameCases() {
  std::vector<RegionFrameCase> cases;
  int turn = 0;
  for (const FastCase& c : fastCases()) {
    if (c.frost == kFrostOff || c.width < 2 || c.height < 2) continue;
    cases.push_back(RegionFrameCase{c, {kDepths[turn++ % 3]}});
  }
  for (const FastCase& c : reachCases()) {
    cases.push_back(RegionFrameCase{c, {kDepths[0], kDepths[1], kDepths[2]}});
  }
  return cases;
}

class FrostRegionFrames : public ::testing::TestWithParam<RegionFrameCase> {};

TEST_P(FrostRegionFrames, SameBytesWithAndWithoutTheRegion) {
  const FastCase& c = GetParam().look;
  for (KXGlassDepth depth : GetParam().depths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    RegionScene scene(c, depth);
    sFillMatte(scene.matte);
    const std::vector<uint8_t> region = scene.render(depth, c.width, c.height, true);
    const std::vector<uint8_t> whole = scene.render(depth, c.width, c.height, false);
    EXPECT_EQ(kxTestDifferingBytes(region, whole), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, FrostRegionFrames, ::testing::ValuesIn(sFrameCases()),
                         [](const ::testing::TestParamInfo<RegionFrameCase>& info) {
                           return kxTestCaseName(info.param.look.name) + "_" + std::to_string(info.index);
                         });

TEST(FrostRegion, SameFramesOnOneThreadAndOnEight) {
  const int W = 480, H = 320;  // large enough for the render and the frost to take workers
  for (const char* name : {"default look", "dispersion at its largest", "post blur", "magnification a quarter"}) {
    std::vector<FastCase> cases = allCases();
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const FastCase& k) { return k.name == name; });
    ASSERT_NE(c, cases.end());
    FastCase big = *c;  // shape sizes are fractions of the layer: they grow with it
    big.width = W;
    big.height = H;
    for (KXGlassDepth depth : {kKXGlassDepth8u, kKXGlassDepth32f}) {
      SCOPED_TRACE(std::string(name) + ", depth " + std::to_string(depth));
      RegionScene scene(big, depth);
      std::vector<uint8_t> one, eight;
      {
        ThreadsSwitch t(1);
        one = scene.render(depth, W, H, true);
      }
      {
        ThreadsSwitch t(8);
        eight = scene.render(depth, W, H, true);
      }
      EXPECT_EQ(kxTestDifferingBytes(one, eight), 0u);
    }
  }
}

TEST(FrostRegion, DefaultLookFrostsOnlyAroundTheGlass) {
  // A small glass in a large picture: the region is a small part of the world, and holds the
  // glass's own pixels.
  const int W = 960, H = 540;
  KXTestWorld input(W, H, kKXGlassDepth8u);
  KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
  kxTestSetRoundedRect(&f, 0, 0.5 * W, 0.5 * H, 120.0, 80.0, 80.0);
  kxTestAttachBackdrop(&f, input);
  const KXFrostRegion region = kxFrostReadRegion(f, kKXGlassDepth8u, input.world(), W, H);
  ASSERT_FALSE(region.whole);
  ASSERT_GE(region.count, 1);
  const KXFrostRect& main = region.rects[0];
  EXPECT_LE(main.left, W / 2 - 60);
  EXPECT_GE(main.right, W / 2 + 60);
  EXPECT_LE(main.top, H / 2 - 40);
  EXPECT_GE(main.bottom, H / 2 + 40);
  const double area = double(main.right - main.left) * (main.bottom - main.top);
  EXPECT_LT(area, 0.5 * W * H);
}

TEST(FrostRegion, WholeWorldWhereNoBoundIsProven) {
  const int W = 200, H = 120;
  KXTestWorld input(W, H, kKXGlassDepth8u);
  KXTestWorld matte(W, H, kKXGlassDepth8u);
  const auto region = [&](void (*tweak)(KXGlassRenderFrame&)) {
    KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
    kxTestAttachBackdrop(&f, input);
    tweak(f);
    if (f.shapeSource == 2) f.matteWorld = matte.world();
    return kxFrostReadRegion(f, kKXGlassDepth8u, input.world(), W, H);
  };
  EXPECT_FALSE(region([](KXGlassRenderFrame&) {}).whole);
  EXPECT_TRUE(region([](KXGlassRenderFrame& f) { f.shapeSource = 2; }).whole) << "a matte without a distance field";
  EXPECT_TRUE(region([](KXGlassRenderFrame& f) { f.shapeSource = 3; }).whole) << "the Self Layer without a distance field";
  EXPECT_TRUE(region([](KXGlassRenderFrame& f) { f.shapes[0].anchorU = kNaN; }).whole) << "a slot not a number";
  EXPECT_TRUE(region([](KXGlassRenderFrame& f) { f.indexOfRefraction = kNaN; }).whole);
  EXPECT_TRUE(region([](KXGlassRenderFrame& f) { f.spectralSplit = kNaN; }).whole);
  EXPECT_TRUE(region([](KXGlassRenderFrame& f) { f.magnificationCenterU = kNaN; f.magnification = 2.0; }).whole);
  {
    RegionSwitch off(false);
    EXPECT_TRUE(region([](KXGlassRenderFrame&) {}).whole) << "switched off";
  }
  // No slot taking part: no pixel is glass and nothing reads the frosted copy.
  const KXFrostRegion none = region([](KXGlassRenderFrame& f) { f.shapeCount = 0; });
  EXPECT_FALSE(none.whole);
  EXPECT_EQ(none.count, 0);
}

// Rectangles of a world: inside each the region copy holds the whole copy's bits, outside all of
// them transparent black.
struct RegionCopyCase {
  const char* name;
  int width, height;
  double radius;
  std::vector<KXFrostRect> rects;
};

void PrintTo(const RegionCopyCase& c, std::ostream* os) { *os << c.name; }

class FrostRegionCopy : public ::testing::TestWithParam<RegionCopyCase> {};

TEST_P(FrostRegionCopy, InsideTheWholeCopysBitsOutsideTransparent) {
  const RegionCopyCase& c = GetParam();
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE(depth);
    KXTestWorld input(c.width, c.height, depth, 3, -2, 12);  // rows padded, world off the origin
    kxTestFillBusy(input, 97);
    const KXBlurredBackdrop whole(input.world(), depth, c.radius);
    KXFrostRegion region{};
    region.count = static_cast<int>(c.rects.size());
    std::copy(c.rects.begin(), c.rects.end(), region.rects);
    const KXBlurredBackdrop part(input.world(), depth, c.radius, &region);
    ASSERT_TRUE(whole.valid);
    ASSERT_TRUE(part.valid);
    ASSERT_EQ(part.pixels.size(), whole.pixels.size());
    EXPECT_EQ(part.world.origin_x, 3);
    EXPECT_EQ(part.world.origin_y, -2);
    const size_t bpp = kxTestBytesPerPixel(depth);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        bool inside = false;
        for (const KXFrostRect& r : c.rects) inside |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        const size_t at = (static_cast<size_t>(y) * c.width + x) * bpp;
        for (size_t i = 0; i < bpp; ++i) {
          ASSERT_EQ(part.pixels[at + i], inside ? whole.pixels[at + i] : 0) << x << "," << y;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrostRegionCopy,
    ::testing::Values(
        RegionCopyCase{"MiddleRectangle_Radius5", 60, 40, 5.0, {{20, 12, 41, 30}}},
        RegionCopyCase{"TouchingEveryEdge_Radius3", 37, 23, 3.0, {{0, 0, 37, 23}}},
        RegionCopyCase{"TapsLongerThanTheWorld_Radius200", 30, 20, 200.0, {{4, 3, 9, 19}}},
        RegionCopyCase{"OneColumnAndOneRow_Radius7", 50, 35, 7.0, {{24, 0, 25, 35}, {0, 17, 50, 18}}},
        RegionCopyCase{"OverlappingAndBeyondTheWorld_Radius11", 64, 48, 11.4, {{-5, -7, 30, 20}, {20, 10, 80, 60}}},
        RegionCopyCase{"EmptyAndInvertedRectangles_Radius2", 20, 20, 2.0, {{5, 5, 5, 9}, {9, 9, 3, 3}, {1, 1, 4, 4}}},
        RegionCopyCase{"SmallestRadius", 16, 12, 0.011, {{2, 2, 14, 10}}}),
    [](const ::testing::TestParamInfo<RegionCopyCase>& info) { return std::string(info.param.name); });

TEST(FrostRegion, RegionCopyIsTheSameOnOneThreadAndOnMany) {
  KXTestWorld input(700, 400, kKXGlassDepth32f);
  kxTestFillBusy(input, 5);
  KXFrostRegion region{};
  region.count = 2;
  region.rects[0] = KXFrostRect{100, 50, 600, 390};
  region.rects[1] = KXFrostRect{0, 0, 2, 400};
  KXFrostPixels one, many;
  {
    ThreadsSwitch t(1);
    one = KXBlurredBackdrop(input.world(), kKXGlassDepth32f, 30.0, &region).pixels;
  }
  {
    ThreadsSwitch t(8);
    many = KXBlurredBackdrop(input.world(), kKXGlassDepth32f, 30.0, &region).pixels;
  }
  EXPECT_EQ(one, many);
}
