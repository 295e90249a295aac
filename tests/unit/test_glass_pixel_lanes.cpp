// The glass pixel's two-channel reads and sums give the bytes of the one-channel forms: the
// bilinear read against its scalar form, the pair of reads against two single reads at any
// position, and whole composites gathered both ways over a table of frames, depths and
// silhouettes, and on one thread against eight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteSDF.h"
#include "test_composite_fast_cases.h"
#include "test_cpu_worlds.h"
#include "test_matte_sdf_grids.h"
#include "kx_test_switch.h"

using namespace kx_fast_cases;

namespace {

const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

std::string depthName(KXGlassDepth depth)
{
  return depth == kKXGlassDepth8u ? "8u" : depth == kKXGlassDepth16u ? "16u" : "32f";
}

bool sameBits(const KXColor& a, const KXColor& b) { return std::memcmp(&a, &b, sizeof(KXColor)) == 0; }

// Switches the two-channel gather for one scope and back on at its end.
using LaneSwitch = KXTestSwitch<bool, kxSetGlassLaneFetchForTest, true>;

template <int Depth>
void expectPairIsTwoSingleReads(const PF_LayerDef* a, const PF_LayerDef* b, double x, double y)
{
  KXColor pa, pb;
  kxSampleArgbLayerPixelPairAt<Depth>(a, b, x, y, &pa, &pb);
  EXPECT_TRUE(sameBits(pa, kxSampleArgbLayerPixelAt<Depth>(a, x, y))) << x << ", " << y;
  EXPECT_TRUE(sameBits(pb, kxSampleArgbLayerPixelAt<Depth>(b, x, y))) << x << ", " << y;
}

template <int Depth>
void checkReads(int width, int height, int originX, int originY)
{
  KXTestWorld a(width, height, static_cast<KXGlassDepth>(Depth), originX, originY);
  KXTestWorld b(width, height, static_cast<KXGlassDepth>(Depth), originX, originY);
  kxTestFillBusy(a, 17);
  kxTestFillBusy(b, 91);
  std::mt19937 rng(4711 + width * 31 + height);
  std::uniform_real_distribution<double> pos(-8.0, width + 8.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> special{nan, inf, -inf, -0.0, 0.0, 0.5, 1.0, width - 1.0, width - 0.5, 1e300, -1e300};
  for (double sx : special)
    for (double sy : special) expectPairIsTwoSingleReads<Depth>(a.world(), b.world(), originX + sx, originY + sy);
  for (int i = 0; i < 4000; ++i) {
    // every fourth position on the pixel grid itself, where the floor matters most
    const double x = i % 4 == 0 ? std::floor(pos(rng)) : pos(rng);
    const double y = i % 4 == 0 ? std::floor(pos(rng) * height / width) : pos(rng) * height / width;
    expectPairIsTwoSingleReads<Depth>(a.world(), b.world(), originX + x, originY + y);
  }
  // the two-channel bilinear read against the scalar one at arbitrary taps, fractions included
  for (int i = 0; i < 2000; ++i) {
    const int x0 = static_cast<int>(unit(rng) * width) % width, y0 = static_cast<int>(unit(rng) * height) % height;
    const KXBilinearTaps taps{x0, std::min(x0 + 1, width - 1), y0, std::min(y0 + 1, height - 1), unit(rng),
                              i % 7 == 0 ? 0.0 : unit(rng)};
    EXPECT_TRUE(sameBits(kxBilinearRead<Depth>(a.world(), taps), kxBilinearReadScalar<Depth>(a.world(), taps)));
  }
}

std::vector<uint8_t> composite(const KXGlassRenderFrame& frame, KXGlassDepth depth, uint32_t granted)
{
  KXTestWorld out(frame.width, frame.height, depth);
  uint8_t* bytes = static_cast<uint8_t*>(out.world()->data);
  std::fill(bytes, bytes + static_cast<size_t>(out.world()->rowbytes) * frame.height, 0xCD);
  EXPECT_EQ(kxCompositeGlassOutput(frame, out.world(), depth, frame.width, frame.height, granted), PF_Err_NONE);
  return kxTestPacked(out);
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Frames of the shortcut table that reach every fetch of the gather (frosted world, spiral, no
// frost, edge frost, mirrored and shrunk magnification, projected normals, an input that does not
// cover the output, a thin output), each also with strong dispersion.
std::vector<FastCase> gatherCases()
{
  const std::vector<std::string> wanted{"default look", "magnification mirrored", "magnification half",
                                        "frost by spiral", "no frost", "edge frost only", "projected normals",
                                        "output origin beyond the input", "affine slots", "one row"};
  std::vector<FastCase> cases;
  for (const FastCase& c : fastCases())
    for (const std::string& name : wanted)
      if (c.name == name) cases.push_back(c);
  const size_t picked = cases.size();
  for (size_t i = 0; i < picked; ++i) {
    FastCase c = cases[i];
    c.name += ", split 60";
    auto tweak = c.tweak;
    c.tweak = [tweak](KXGlassRenderFrame& f) {
      tweak(f);
      f.spectralSplit = 60.0;
      f.refractionThicknessPx = 35.0;
    };
    cases.push_back(c);
  }
  EXPECT_EQ(cases.size(), 2 * wanted.size());
  return cases;
}

}  // namespace

TEST(GlassPixelLanes, PairOfReadsIsTwoSingleReads)
{
  checkReads<kKXGlassDepth8u>(37, 23, 0, 0);
  checkReads<kKXGlassDepth16u>(37, 23, -5, 9);
  checkReads<kKXGlassDepth32f>(37, 23, 12, -3);
  checkReads<kKXGlassDepth8u>(2, 2, 3, 4);
  checkReads<kKXGlassDepth32f>(2, 5, 0, 0);
}

TEST(GlassPixelLanes, PairOfReadsOnWorldsTooSmallIsTransparent)
{
  KXTestWorld a(1, 5, kKXGlassDepth8u), b(1, 5, kKXGlassDepth8u);
  kxTestFillBusy(a, 3);
  kxTestFillBusy(b, 4);
  KXColor pa{1, 1, 1, 1}, pb{1, 1, 1, 1};
  kxSampleArgbLayerPixelPairAt<kKXGlassDepth8u>(a.world(), b.world(), 0.0, 2.0, &pa, &pb);
  EXPECT_TRUE(kxTestSameColor(pa, KXColor{0, 0, 0, 0}));
  EXPECT_TRUE(kxTestSameColor(pb, KXColor{0, 0, 0, 0}));
}

class GlassPixelLanesFrames : public ::testing::TestWithParam<KXGlassDepth> {};

TEST_P(GlassPixelLanesFrames, SameBytesGatheredByTwoChannelsOrOne)
{
  const KXGlassDepth depth = GetParam();
  for (const FastCase& c : gatherCases()) {
    SCOPED_TRACE(c.name);
    FastScene scene(c, depth);
    EXPECT_GT(scene.frame.spectralSplit, 0.0);
    std::vector<uint8_t> lanes, scalar;
    {
      LaneSwitch on(true);
      lanes = composite(scene.frame, depth, 3);
    }
    {
      LaneSwitch off(false);
      scalar = composite(scene.frame, depth, 3);
    }
    EXPECT_EQ(differingBytes(lanes, scalar), 0u);
  }
}

TEST_P(GlassPixelLanesFrames, MatteFieldSilhouetteSameBytesBothWaysAndOnAnyThreads)
{
  // A Matte Layer silhouette: a soft disc joined with a block, read through the CPU field.
  const KXGlassDepth depth = GetParam();
  const int W = 320, H = 200;
  KXTestWorld input(W, H, depth);
  kxTestFillBusy(input, 5);
  KXTestWorld matte(W, H, depth);
  kxTestDrawMatte(matte, [](int x, int y) {
    const double disc = std::fmin(std::fmax(70.0 - std::hypot(x - 120.0, y - 100.0) + 0.5, 0.0), 1.0);
    return (x >= 190 && x < 280 && y >= 40 && y < 150) ? 1.0 : disc;
  });
  KXMatteSDF field;
  ASSERT_TRUE(kxTestBuildAligned(field, matte, W, H, 40, 4));
  KXGlassRenderFrame frame = kxTestDefaultFrame(W, H);
  frame.shapeSource = 2;
  frame.spectralSplit = 30.0;
  frame.refractionThicknessPx = 25.0;
  kxTestAttachBackdrop(&frame, input);
  frame.matteSdf = &field;
  KXBlurredBackdrop frost;
  frost.acquireOwned(input.world(), depth, 6.0);
  ASSERT_TRUE(frost.valid);
  frame.frostedWorld = &frost.world;

  kxSetCpuHardwareThreadsForTest(8);
  std::vector<uint8_t> one, eight, scalar;
  {
    LaneSwitch on(true);
    one = composite(frame, depth, 0);
    eight = composite(frame, depth, 7);
  }
  {
    LaneSwitch off(false);
    scalar = composite(frame, depth, 0);
  }
  kxSetCpuHardwareThreadsForTest(-1);
  EXPECT_EQ(differingBytes(one, scalar), 0u);
  EXPECT_EQ(differingBytes(one, eight), 0u);
}

INSTANTIATE_TEST_SUITE_P(Depths, GlassPixelLanesFrames, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<KXGlassDepth>& info) { return depthName(info.param); });
