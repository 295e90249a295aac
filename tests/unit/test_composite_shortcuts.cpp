// The composite's per-pixel shortcuts (the shape union worked out once per point, the blocks the
// glass leaves as the input copied row by row, the spectral gather's shared cell reads, the runs of
// shaded pixels) give the bytes of the reference path, which evaluates every step of every pixel on
// its own: over the composite's table of looks at 8, 16 and 32 bits, over every input value the
// copy can meet, and through the whole CPU render for every silhouette source (built-in shapes,
// 3D, Matte Layer, Self Layer, Shape List), with Aqua 27, post blur, frost 0 and the effects off,
// on one thread and on eight, through the baseline and the AVX2 form of the spectral gather.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_Orchestration.h"
#include "KXPrismVeil_Shadow.h"
#include "KXPrismVeil_ShapeSDF.h"
#include "kx_test_case_name.h"
#include "test_camera_helpers.h"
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

// Switches the shortcuts for one scope and back on at its end, also when an assertion leaves early.
using ShortcutsSwitch = KXTestSwitch<bool, kxSetGlassPixelShortcutsForTest, true>;

// Forces an instruction-set form for one scope (a form the processor lacks gives the baseline).
using FormSwitch = KXTestSwitch<int, kxSetCpuFormForTest, -1>;

using ThreadsSwitch = KXTestSwitch<int, kxSetCpuHardwareThreadsForTest, -1>;

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The composite alone, every output byte first set to a marker so that a pixel left unwritten shows.
std::vector<uint8_t> composite(const KXGlassRenderFrame& frame, KXGlassDepth depth, bool shortcuts, uint32_t granted,
                               int form = -1)
{
  ShortcutsSwitch use(shortcuts);
  FormSwitch inForm(form);
  KXTestWorld out(frame.width, frame.height, depth);
  uint8_t* bytes = static_cast<uint8_t*>(out.world()->data);
  std::fill(bytes, bytes + static_cast<size_t>(out.world()->rowbytes) * frame.height, 0xCD);
  EXPECT_EQ(kxCompositeGlassOutput(frame, out.world(), depth, frame.width, frame.height, granted), PF_Err_NONE);
  return kxTestPacked(out);
}

}  // namespace

// ---- the composite alone over the table of looks ----------------------------------------------

class CompositeShortcutsLooks : public ::testing::TestWithParam<KXGlassDepth> {};

TEST_P(CompositeShortcutsLooks, SameBytesWithAndWithoutTheShortcuts)
{
  const KXGlassDepth depth = GetParam();
  for (const FastCase& c : fastCases()) {
    SCOPED_TRACE(c.name);
    FastScene scene(c, depth);
    EXPECT_EQ(differingBytes(composite(scene.frame, depth, true, 3), composite(scene.frame, depth, false, 3)), 0u);
  }
}

TEST_P(CompositeShortcutsLooks, StrongDispersionSameBytesBothWays)
{
  // Many taps per band, spread wide: the shared cell reads meet every tap count and cross cells.
  const KXGlassDepth depth = GetParam();
  for (const FastCase& c : fastCases()) {
    if (c.name != "default look" && c.name != "affine slots" && c.name != "magnification mirrored" &&
        c.name != "output origin beyond the input" && c.name != "edge frost only")
      continue;
    SCOPED_TRACE(c.name);
    FastCase strong = c;
    strong.tweak = [c](KXGlassRenderFrame& f) {
      c.tweak(f);
      f.spectralSplit = 100.0;
      f.refractionThicknessPx = 60.0;
    };
    FastScene scene(strong, depth);
    EXPECT_EQ(differingBytes(composite(scene.frame, depth, true, 0), composite(scene.frame, depth, false, 0)), 0u);
  }
}

TEST_P(CompositeShortcutsLooks, SameBytesThroughTheBaselineAndTheAvx2Forms)
{
  // The looks as they come and with a strong, wide dispersion, whose taps cross cells: the AVX2
  // gather and single frost mix fetch against the two-channel baseline forms, which the tests
  // above hold to the reference path.
  const KXGlassDepth depth = GetParam();
  for (const bool strong : {false, true}) {
    for (const FastCase& c : fastCases()) {
      SCOPED_TRACE(c.name + (strong ? " strong" : ""));
      if (strong && c.name != "default look" && c.name != "affine slots" && c.name != "magnification mirrored")
        continue;
      FastCase look = c;
      if (strong) {
        look.tweak = [c](KXGlassRenderFrame& f) {
          c.tweak(f);
          f.spectralSplit = 100.0;
          f.refractionThicknessPx = 60.0;
        };
      }
      FastScene scene(look, depth);
      EXPECT_EQ(differingBytes(composite(scene.frame, depth, true, 3, kKXCpuFormAvx2),
                               composite(scene.frame, depth, true, 3, kKXCpuFormBaseline)),
                0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, CompositeShortcutsLooks, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<KXGlassDepth>& info) { return depthName(info.param); });

// ---- the copied blocks over every input value ---------------------------------------------------

namespace {

// Channel value number i of a depth, running through every 8-bit value, the 16-bit values around
// black, white and the top, and floats that are not plain (not a number, signalling or quiet,
// infinities, negative zero, subnormals, values beyond 1 and below 0).
void setValue(KXTestWorld& w, int x, int y, int channel, unsigned i)
{
  uint8_t* p = static_cast<uint8_t*>(w.world()->data) + static_cast<size_t>(y) * w.world()->rowbytes;
  if (w.depth() == kKXGlassDepth8u) {
    p[x * 4 + channel] = static_cast<uint8_t>(i);
  } else if (w.depth() == kKXGlassDepth16u) {
    static const uint16_t kSpecial[] = {0, 1, 2, 32767, 32768, 32769, 65533, 65534, 65535};
    const uint16_t v = i % 4 == 0 ? kSpecial[(i / 4) % 9] : static_cast<uint16_t>(i * 2654435761u >> 16);
    std::memcpy(p + x * 8 + channel * 2, &v, 2);
  } else {
    const float inf = std::numeric_limits<float>::infinity();
    const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::signaling_NaN(),
                              inf, -inf, -0.0f, std::numeric_limits<float>::denorm_min(), 1e-40f, 2.5f, -1.0f,
                              std::numeric_limits<float>::max(), 1.0f, 0.0f};
    const float v = i % 3 == 0 ? kSpecial[(i / 3) % 12] : static_cast<float>((i * 37u) % 1000) / 997.0f;
    std::memcpy(p + x * 16 + channel * 4, &v, 4);
  }
}

}  // namespace

namespace {

// A small glass in one corner of a frame large enough that most blocks over the input lie beyond
// the reach of the glass and its shadows, so they go to the copy; the input is shifted against the
// output so that rows and columns beyond it are transparent, and every channel sees every value.
struct KXCopiedBlocksScene {
  explicit KXCopiedBlocksScene(KXGlassDepth depth) : input(W - 20, H - 30, depth, 15, -10)
  {
    unsigned n = 0;
    for (int y = 0; y < input.height(); ++y)
      for (int x = 0; x < input.width(); ++x)
        for (int c = 0; c < 4; ++c) setValue(input, x, y, c, (n++ * 7 + c * 61) % 1021);
    frame = kxTestDefaultFrame(W, H);
    kxTestSetRoundedRect(&frame, 0, 40, 35, 50, 40, 60.0);
    kxTestAttachBackdrop(&frame, input);
    frame.frostRadiusPx = 0.0;
  }
  static const int W = 700, H = 420;
  KXTestWorld input;
  KXGlassRenderFrame frame;
};

#if KX_SAMPLING_SSE2
// Sets the calling thread's floating-point control bits for one scope (the workers a stage starts
// take them over from it), the previous bits back at its end.
struct KXScopedMxcsr {
  explicit KXScopedMxcsr(unsigned bits) : saved(_mm_getcsr()) { _mm_setcsr(saved | bits); }
  ~KXScopedMxcsr() { _mm_setcsr(saved); }
  unsigned saved;
};
#endif

}  // namespace

TEST_P(CompositeShortcutsLooks, CopiedBlocksKeepEveryInputValue)
{
  const KXGlassDepth depth = GetParam();
  KXCopiedBlocksScene scene(depth);
  EXPECT_EQ(differingBytes(composite(scene.frame, depth, true, 2), composite(scene.frame, depth, false, 2)), 0u);
}

#if KX_SAMPLING_SSE2
TEST_P(CompositeShortcutsLooks, CopiedBlocksKeepEveryInputValueWithSubnormalsFlushed)
{
  // A host may render with subnormals read as zero (DAZ) and results flushed to zero (FTZ): the
  // float copy, which keeps bits, must then give way to the round trip the reference path takes.
  const KXGlassDepth depth = GetParam();
  KXCopiedBlocksScene scene(depth);
  for (const unsigned bits : {0x0040u, 0x8000u, 0x8040u}) {
    SCOPED_TRACE(::testing::Message() << "control bits " << std::hex << bits);
    const KXScopedMxcsr mode(bits);
    for (const uint32_t granted : {0u, 2u}) {
      EXPECT_EQ(differingBytes(composite(scene.frame, depth, true, granted), composite(scene.frame, depth, false, granted)),
                0u);
    }
  }
}
#endif

TEST(CompositeShortcuts, EveryEightBitValueCopiesAsTheStoreOfItsRead)
{
  // The copy's table against the store of the read, value by value.
  for (int i = 0; i < 256; ++i) {
    PF_Pixel8 stored;
    const double v = kx_sampling::kxUnit8.v[i];
    kxStoreGlassPixel8(KXColor{v, v, v, v}, &stored);
    KXTestWorld input(1, 1, kKXGlassDepth8u);
    std::memset(input.world()->data, i, 4);
    KXGlassRenderFrame frame = kxTestDefaultFrame(1, 1);
    frame.shapeCount = 0;
    frame.shadowFactor = 0.0;
    kxTestAttachBackdrop(&frame, input);
    const std::vector<uint8_t> bytes = composite(frame, kKXGlassDepth8u, true, 0);
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], stored.alpha) << i;
    EXPECT_EQ(bytes[1], stored.red) << i;
  }
}

TEST(CompositeShortcuts, ShadowLeftOutOnlyWhereItWouldNotBeLaid)
{
  // Where the shown alpha is 0 the full alpha lays nothing either; elsewhere the two are one value.
  // Gains from below the skip to the strongest shadow, sigmas from 1 to wide, unions from deep
  // inside to far outside, around the skip bound and not a number.
  for (const double shadowFactor : {0.001, 0.0016, 0.002, 1.0, 30.0, 100.0}) {
    for (const double expandPx : {0.0, 1.0, 7.5, 40.0, 300.0}) {
      KXGlassRenderFrame frame = kxTestDefaultFrame(400, 300);
      frame.shadowFactor = shadowFactor;
      frame.shadowExpandPx = expandPx;
      KXShadowContext shadow;
      kxPrepareShadowContext(frame, &shadow);
      KXSilhouetteContext silhouette;
      kxPrepareSilhouetteContext(frame, kKXGlassDepth8u, &silhouette);
      const double bound = shadow.unseenFrom * shadow.sigma / silhouette.layerW;
      std::vector<double> unions = {-1.0, -0.01, 0.0, 1e-4, 0.01, 0.1, 1.0, 5.0, std::nan("")};
      if (std::isfinite(bound)) {
        for (const double k : {0.999, 1.0, 1.001}) unions.push_back(bound * k);
        unions.push_back(std::nextafter(bound, -HUGE_VAL));
      }
      for (const double d : unions) {
        SCOPED_TRACE(::testing::Message() << "factor " << shadowFactor << " expand " << expandPx << " union " << d);
        const double full = kxShadowAlphaFromUnion(silhouette, shadow, d);
        const double shown = kxShadowShownAlphaFromUnion(silhouette, shadow, d);
        if (shown == 0.0) {
          EXPECT_FALSE(std::clamp(full, 0.0, 1.0) > 1e-5f) << full;
        } else {
          EXPECT_EQ(std::memcmp(&shown, &full, sizeof full), 0) << shown << " " << full;
        }
      }
    }
  }
}

namespace {

// Frames of one to four slots of every kind the union meets: plain, rotated, superellipse corners,
// affine records, merged softly and hard, none at all, and a slot that is not a number; with
// moreKinds, also circular corners and a slot whose v is not a number.
KXGlassRenderFrame randomUnionFrame(int trial, std::mt19937& rng, bool moreKinds)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  const int W = 400, H = 300;
  KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
  f.shapeCount = trial % 11 == 0 ? 0 : 1 + trial % 4;
  f.mergeRatePx = trial % 5 == 0 ? 0.0 : in(1.0, 150.0);
  for (int s = 0; s < f.shapeCount; ++s) {
    kxTestSetRoundedRect(&f, s, in(0, W), in(0, H), in(8, 250), in(8, 200), in(0, 100), trial % 2 ? in(-180, 180) : 0.0);
    f.shapes[s].roundness = in(1.0, 18.0);
    if (moreKinds && trial % 4 == 2) f.shapes[s].roundness = 2.0;
    f.shapes[s].enabled = trial % 7 == 3 && s == 2 ? 0 : 1;
    if (trial % 3 == 1 && s % 2 == 0)
      setAffineSlot(&f, s, in(0, W), in(0, H), in(10, 150), in(10, 150), in(0, 40), in(-2, 2), in(-2, 2), in(-2, 2),
                    in(-2, 2));
  }
  if (trial % 13 == 6) f.shapes[0].anchorU = std::numeric_limits<double>::quiet_NaN();
  if (moreKinds && trial % 17 == 8) f.shapes[0].anchorV = std::numeric_limits<double>::quiet_NaN();
  return f;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

TEST(CompositeShortcuts, UnionAtTwoPointsIsTheUnionAtEach)
{
  std::mt19937 rng(90210);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int trial = 0; trial < 150; ++trial) {
    const KXGlassRenderFrame f = randomUnionFrame(trial, rng, false);
    KXShapeUnionContext ctx;
    kxPrepareShapeUnion(f, &ctx);
    std::vector<std::pair<double, double>> points{{nan, 0.5}, {0.5, nan}, {inf, 0.2}, {-inf, -inf}, {-0.0, -0.0}};
    for (int i = 0; i < 60; ++i) points.emplace_back(in(-0.3, 1.3), in(-0.3, 1.3));
    for (size_t i = 0; i < points.size(); ++i) {
      const auto& a = points[i];
      const auto& b = points[(i * 7 + 3) % points.size()];
      double da, db;
      kxShapeUnionSDF_UV2(a.first, a.second, b.first, b.second, ctx, &da, &db);
      const double ea = kxShapeUnionSDF_UV(a.first, a.second, ctx), eb = kxShapeUnionSDF_UV(b.first, b.second, ctx);
      ASSERT_EQ(std::memcmp(&da, &ea, sizeof(double)), 0) << "trial " << trial << ": " << da << " vs " << ea;
      ASSERT_EQ(std::memcmp(&db, &eb, sizeof(double)), 0) << "trial " << trial << ": " << db << " vs " << eb;
    }
  }
}

TEST(CompositeShortcuts, UnionOverRowsIsTheUnionAtEachPointInEveryForm)
{
  // Each lane of the rows against the union worked out at its point, through the two-lane form and
  // the four-lane forms (AVX2 where the processor has it), one set or a batch of them; rows and
  // points also beyond the layer, on a slot's centre line and not a number.
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const bool avx2 = kxCpuFormSupported(kKXCpuFormAvx2);
  for (int trial = 0; trial < 150; ++trial) {
    const KXGlassRenderFrame f = randomUnionFrame(trial, rng, true);
    KXShapeUnionContext ctx;
    kxPrepareShapeUnion(f, &ctx);
    auto rows = std::make_unique<KXShapeUnionRows>();
    for (int r = 0; r < 12; ++r) {
      double v[4];
      for (double& x : v) x = in(-0.3, 1.3);
      if (r == 1 && f.shapeCount > 0) v[2] = f.shapes[0].anchorV;
      if (r == 2) v[3] = nan;
      if (r == 3) v[1] = -inf;
      if (r == 4) v[0] = -0.0;
      kxPrepareShapeUnionRows(ctx, v[0], v[1], v[2], v[3], rows.get());
      for (int p = 0; p < 10; ++p) {
        double u[4];
        for (double& x : u) x = in(-0.3, 1.3);
        if (p == 1) u[0] = nan;
        if (p == 2) u[3] = inf;
        if (p == 3 && f.shapeCount > 0) u[1] = f.shapes[0].anchorU;
        double two[4], four[4], wide[4] = {0.0, 0.0, 0.0, 0.0};
        kxShapeUnionSDF_Rows2(ctx, *rows, 0, u[0], u[1], &two[0], &two[1]);
        kxShapeUnionSDF_Rows2(ctx, *rows, 2, u[2], u[3], &two[2], &two[3]);
        kxShapeUnionSDF_Rows4(ctx, *rows, u, false, four);
        if (avx2) kxShapeUnionSDF_Rows4(ctx, *rows, u, true, wide);
        // the same points as the last of a batch of sets, and their pairs in a mixed batch
        const int sets = 1 + p % kKXShapeUnionQuads;
        double batchU[4 * kKXShapeUnionQuads], batchD[4 * kKXShapeUnionQuads], wideD[4 * kKXShapeUnionQuads] = {};
        for (int i = 0; i < 4 * sets; ++i) batchU[i] = i >= 4 * (sets - 1) ? u[i % 4] : in(-0.3, 1.3);
        kxShapeUnionSDF_RowQuads(ctx, *rows, sets, batchU, false, batchD);
        if (avx2) kxShapeUnionSDF_RowQuads(ctx, *rows, sets, batchU, true, wideD);
        const int pairFirst[4] = {2, 0, 2, 0};
        const double pairU[8] = {u[2], u[3], u[0], u[1], u[2], u[3], u[0], u[1]};
        double pairD[8];
        kxShapeUnionSDF_RowPairs(ctx, *rows, 4, pairFirst, pairU, pairD);
        for (int i = 0; i < 4 * (sets - 1); ++i) {
          const double expected = kxShapeUnionSDF_UV(batchU[i], v[i % 4], ctx);
          ASSERT_TRUE(sameBits(batchD[i], expected)) << "trial " << trial << " set lane " << i;
          if (avx2) {
            ASSERT_TRUE(sameBits(wideD[i], expected)) << "trial " << trial << " set lane " << i;
          }
        }
        for (int lane = 0; lane < 4; ++lane) {
          const double expected = kxShapeUnionSDF_UV(u[lane], v[lane], ctx);
          ASSERT_TRUE(sameBits(batchD[4 * (sets - 1) + lane], expected)) << "trial " << trial << " lane " << lane;
          if (avx2) {
            ASSERT_TRUE(sameBits(wideD[4 * (sets - 1) + lane], expected)) << "trial " << trial << " lane " << lane;
          }
          ASSERT_TRUE(sameBits(pairD[(lane + 2) % 4], expected)) << "trial " << trial << " lane " << lane;
          ASSERT_TRUE(sameBits(pairD[4 + (lane + 2) % 4], expected)) << "trial " << trial << " lane " << lane;
          ASSERT_TRUE(sameBits(two[lane], expected)) << "trial " << trial << " lane " << lane << ": " << two[lane];
          ASSERT_TRUE(sameBits(four[lane], expected)) << "trial " << trial << " lane " << lane << ": " << four[lane];
          if (avx2) {
            ASSERT_TRUE(sameBits(wide[lane], expected)) << "trial " << trial << " lane " << lane << ": " << wide[lane];
          }
        }
      }
    }
  }
}

TEST(CompositeShortcuts, UnionOverRowsOfAnotherRowIsCaught)
{
  // The comparison above is sharp: rows made for a v one step away give other unions.
  KXGlassRenderFrame f = kxTestDefaultFrame(400, 300);
  kxTestSetRoundedRect(&f, 0, 200, 150, 200, 100, 50.0);
  f.shapeCount = 1;
  KXShapeUnionContext ctx;
  kxPrepareShapeUnion(f, &ctx);
  auto rows = std::make_unique<KXShapeUnionRows>();
  const double v = 0.3;
  const double off = std::nextafter(v, 1.0);
  kxPrepareShapeUnionRows(ctx, off, off, off, off, rows.get());
  int differing = 0;
  for (int i = 0; i < 100; ++i) {
    double u[4] = {i / 99.0, i / 99.0 + 1e-3, i / 99.0 + 2e-3, i / 99.0 + 3e-3};
    double d[4];
    kxShapeUnionSDF_Rows4(ctx, *rows, u, false, d);
    for (int lane = 0; lane < 4; ++lane) differing += !sameBits(d[lane], kxShapeUnionSDF_UV(u[lane], v, ctx));
  }
  EXPECT_GT(differing, 0);
}

TEST(CompositeShortcuts, ProbeOverRowsIsTheAnalyticProbe)
{
  std::mt19937 rng(777);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const bool avx2 = kxCpuFormSupported(kKXCpuFormAvx2);
  for (int trial = 0; trial < 60; ++trial) {
    const KXGlassRenderFrame f = randomUnionFrame(trial, rng, true);
    KXSilhouetteContext silhouette;
    kxPrepareSilhouetteContext(f, kKXGlassDepth8u, &silhouette);
    auto rows = std::make_unique<KXShapeUnionRows>();
    for (int r = 0; r < 6; ++r) {
      const double v = -0.2 + 1.4 * unit(rng);
      kxPrepareAnalyticProbeRows(silhouette, v, rows.get());
      for (int p = 0; p < 12; ++p) {
        const double u = -0.2 + 1.4 * unit(rng);
        const KXGlassProbe expected = kxDistanceProbe(silhouette, u, v);
        for (const bool wide : {false, true}) {
          if (wide && !avx2) continue;
          const KXGlassProbe got = kxAnalyticProbeFromRows(silhouette, *rows, u, expected.distance, wide);
          ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "trial " << trial << " u " << u << " v " << v;
        }
      }
    }
  }
}

#if KX_SAMPLING_SSE2
TEST(CompositeShortcuts, EightBitStoreTwoChannelsAtATimeGivesTheBytesOfTheScalarStore)
{
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values{std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             inf, -inf, 0.0, -0.0, 1e-300, -1e-300, 0.999, 1.0, std::nextafter(1.0, 2.0),
                             std::nextafter(1.0, 0.0), 1.5, 255.0, 1e300, -1e300, -0.5};
  for (int i = 0; i <= 256; ++i) {
    values.push_back(i / 255.0);
    values.push_back(std::nextafter(i / 255.0, 0.0));
    values.push_back(std::nextafter(i / 255.0, 2.0));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // every value in every channel, beside other values
    const KXColor c{values[i], values[(i + 1) % values.size()], values[(i + 7) % values.size()],
                    values[(i + 13) % values.size()]};
    for (const KXColor& turn : {c, KXColor{c.a, c.r, c.g, c.b}, KXColor{c.b, c.a, c.r, c.g}, KXColor{c.g, c.b, c.a, c.r}}) {
      PF_Pixel8 scalar, lanes;
      kxStoreGlassPixel8(turn, &scalar);
      kxStoreGlassPixel8Lanes(turn, &lanes);
      ASSERT_EQ(std::memcmp(&scalar, &lanes, sizeof(PF_Pixel8)), 0) << turn.r << " " << turn.g << " " << turn.b << " " << turn.a;
    }
  }
}

TEST(CompositeShortcuts, FloatStoreTwoChannelsAtATimeGivesTheBytesOfTheScalarStore)
{
  // Around the float range's ends (rounding there reaches the largest float, beyond it the scalar
  // store gives infinity), subnormal results, signed zeros, not-a-number of both signs, and values
  // whose rounding ties; also with subnormals flushed and read as zero.
  const double inf = std::numeric_limits<double>::infinity();
  const double fltMax = std::numeric_limits<float>::max();
  const double fltMin = std::numeric_limits<float>::min();
  const double fltTrue = std::numeric_limits<float>::denorm_min();
  std::vector<double> values{std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             inf, -inf, 0.0, -0.0, 1e-300, -1e-300, 1e300, -1e300, 0.5, 1.0, -2.5,
                             1.0 + std::ldexp(1.0, -24), 1.0 + 3.0 * std::ldexp(1.0, -24), 0.1, 1.0 / 3.0};
  for (const double v : {fltMax, fltMin, fltTrue, fltTrue / 2.0, fltTrue * 1.5}) {
    for (const double s : {1.0, -1.0}) {
      values.push_back(s * v);
      values.push_back(s * std::nextafter(v, 0.0));
      values.push_back(s * std::nextafter(v, inf));
    }
  }
  values.push_back(fltMax + std::ldexp(1.0, 103));  // a tie between the largest float and the next step
  values.push_back(-(fltMax + std::ldexp(1.0, 103)));
  for (const unsigned bits : {0x0000u, 0x8040u}) {
    SCOPED_TRACE(::testing::Message() << "control bits " << std::hex << bits);
    const KXScopedMxcsr mode(bits);
    for (size_t i = 0; i < values.size(); ++i) {
      // every value in every channel, beside other values
      const KXColor c{values[i], values[(i + 1) % values.size()], values[(i + 5) % values.size()],
                      values[(i + 11) % values.size()]};
      for (const KXColor& turn :
           {c, KXColor{c.a, c.r, c.g, c.b}, KXColor{c.b, c.a, c.r, c.g}, KXColor{c.g, c.b, c.a, c.r}}) {
        PF_PixelFloat scalar, lanes;
        kxStoreGlassPixelFloat(turn, &scalar);
        kxStoreGlassPixelFloatLanes(turn, &lanes);
        ASSERT_EQ(std::memcmp(&scalar, &lanes, sizeof(PF_PixelFloat)), 0)
            << turn.r << " " << turn.g << " " << turn.b << " " << turn.a;
      }
    }
  }
}
#endif

// ---- whole CPU renders for every silhouette source ----------------------------------------------

namespace {

struct SourceLook {
  std::string name;  // the test's name
  std::function<void(KXGlassRenderFrame&, PF_InData&)> tweak;
  bool matte;  // a matte layer world is attached
};

void PrintTo(const SourceLook& look, std::ostream* os) { *os << look.name; }

std::vector<SourceLook> sourceLooks()
{
  std::vector<SourceLook> looks;
  auto add = [&looks](const std::string& name, std::function<void(KXGlassRenderFrame&, PF_InData&)> tweak,
                      bool matte = false) { looks.push_back(SourceLook{name, std::move(tweak), matte}); };
  add("BuiltInDefault", [](KXGlassRenderFrame&, PF_InData&) {});
  add("BuiltInRotatedSuperellipse", [](KXGlassRenderFrame& f, PF_InData&) {
    kxTestSetRoundedRect(&f, 0, 110, 80, 110, 70, 100.0, -33.0);
    f.shapes[0].roundness = 6.0;
  });
  add("BuiltInThreeRectanglesMerged", [](KXGlassRenderFrame& f, PF_InData&) {
    kxTestSetRoundedRect(&f, 0, 110, 80, 90, 50, 80.0);
    kxTestSetRoundedRect(&f, 1, 160, 60, 60, 60, 100.0);
    kxTestSetRoundedRect(&f, 2, 70, 105, 50, 50, 100.0, 20.0);
    f.mergeRatePx = 40.0;
  });
  add("Layer3DTurned", [](KXGlassRenderFrame& f, PF_InData&) {
    f.surfaceProjected = 1;
    kxTestChain(kxTestLayerTurnedAboutY(f.width, f.height, 25.0, 0.0),
                kxTestDefaultCamera(f.width, f.height, 1.3888888888888888 * f.width), 1.3888888888888888 * f.width,
                f.width, f.height, &f.surfaceLayerToView);
  });
  add("MatteLayer", [](KXGlassRenderFrame& f, PF_InData&) { f.shapeSource = 2; }, true);
  add("SelfLayerFromTheLayersAlpha", [](KXGlassRenderFrame& f, PF_InData&) { f.shapeSource = 3; });
  add("ShapeListSlots", [](KXGlassRenderFrame& f, PF_InData&) {
    setAffineSlot(&f, 0, 100, 80, 90, 50, 12, 1.0, 0.3, 0.2, 1.1);
    setAffineSlot(&f, 1, 160, 60, 40, 40, 10, 0.8, 0.6, -0.6, 0.8);
    f.shapeCount = 2;
  });
  add("BuiltInShadowOffsetOnBothAxesOverMergedTurnedSlots", [](KXGlassRenderFrame& f, PF_InData&) {
    kxTestSetRoundedRect(&f, 0, 100, 80, 100, 60, 90.0, 17.0);
    f.shapes[0].roundness = 5.0;
    kxTestSetRoundedRect(&f, 1, 150, 90, 60, 70, 40.0);
    f.shapeCount = 2;
    f.shapes[1].enabled = 1;
    f.mergeRatePx = 25.0;
    f.shadowOffsetXPx = 13.0;
    f.shadowOffsetYPx = -7.0;
    f.shadowExpandPx = 6.0;
  });
  add("Aqua27On", [](KXGlassRenderFrame& f, PF_InData&) {
    f.aquaFactor = 100.0;
    f.aquaWidth = 60.0;
  });
  add("PostBlur", [](KXGlassRenderFrame& f, PF_InData&) { f.postBlurRadiusPx = 5.0; });
  add("EffectsOff", [](KXGlassRenderFrame& f, PF_InData&) { kxTestPlainGlass(&f); });
  add("Frost0", [](KXGlassRenderFrame& f, PF_InData&) { f.frostRadiusPx = 0.0; });
  add("StrongDispersionLegacyModel", [](KXGlassRenderFrame& f, PF_InData&) {
    f.refractionModel = 0.01;
    f.spectralSplit = 80.0;
    f.refractionThicknessPx = 40.0;
  });
  return looks;
}

std::vector<uint8_t> renderLook(const SourceLook& look, KXGlassDepth depth, bool shortcuts, int hardwareThreads,
                                int form = -1)
{
  ShortcutsSwitch use(shortcuts);
  FormSwitch inForm(form);
  ThreadsSwitch threads(hardwareThreads);
  const int W = 220, H = 160;
  KXTestWorld input(W, H, depth);
  kxTestFillBusy(input, 29);
  // an alpha with a soft disc, for the sources that read the layer's alpha
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      KXColor c = input.get(x, y);
      c.a = std::clamp(45.0 - std::hypot(x - 100.0, y - 85.0), 0.0, 1.0) * 0.9 + 0.1;
      input.set(x, y, c);
    }
  KXTestWorld matte(W, H, depth);
  kxTestDrawMatte(matte, [](int x, int y) {
    return (x >= 120 && x < 190 && y >= 40 && y < 120) ? 1.0
                                                       : std::clamp(40.0 - std::hypot(x - 70.0, y - 80.0), 0.0, 1.0);
  });
  KXGlassRenderFrame frame = smallDefaultFrame(W, H);
  frame.spectralSplit = 30.0;
  frame.refractionThicknessPx = 25.0;
  PF_InData in{};
  in.width = W;
  in.height = H;
  in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  look.tweak(frame, in);
  frame.inputWorld = input.world();
  if (look.matte) frame.matteWorld = matte.world();
  KXTestWorld out(W, H, depth);
  EXPECT_EQ(kxRenderGlassCommonOn(kxPlatformRenderBackEnd(), &in, nullptr, frame, out.world(), depth, depth, 0,
                                  nullptr),
            PF_Err_NONE);
  return kxTestPacked(out);
}

}  // namespace

class CompositeShortcutsSources : public ::testing::TestWithParam<SourceLook> {};

TEST_P(CompositeShortcutsSources, SameRenderWithAndWithoutShortcutsOnOneThreadAndOnEightInEveryForm)
{
  const SourceLook& look = GetParam();
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE(depthName(depth));
    const std::vector<uint8_t> fastOne = renderLook(look, depth, true, 1);
    const std::vector<uint8_t> fastEight = renderLook(look, depth, true, 8);
    const std::vector<uint8_t> baselineOne = renderLook(look, depth, true, 1, kKXCpuFormBaseline);
    const std::vector<uint8_t> reference = renderLook(look, depth, false, 1);
    EXPECT_EQ(differingBytes(fastOne, reference), 0u);
    EXPECT_EQ(differingBytes(fastOne, fastEight), 0u);
    EXPECT_EQ(differingBytes(baselineOne, reference), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, CompositeShortcutsSources, ::testing::ValuesIn(sourceLooks()), KXTestCaseName());
