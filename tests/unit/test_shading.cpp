// The glass pixel: backdrop pass-through, magnification, refraction model, spectrum, the visual
// effect switches and the per-frame context.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_Compositor.h"
#include "kx_test_frames.h"

namespace {

double sMaxDiff(const KXColor& a, const KXColor& b)
{
  return std::fmax(std::fmax(std::fabs(a.r - b.r), std::fabs(a.g - b.g)),
                   std::fmax(std::fabs(a.b - b.b), std::fabs(a.a - b.a)));
}

// 8-bit store of the composite: v * 255 truncated.
int sStore8(double v) { return static_cast<int>(v * 255.0); }

// A 160 x 100 output with a 100 x 70 rounded rectangle in the middle over `backdrop`.
KXGlassRenderFrame sGlassFrame(KXTestWorld& backdrop)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(backdrop.width(), backdrop.height());
  kxTestSetRoundedRect(&f, 0, 0.5 * backdrop.width(), 0.5 * backdrop.height(), 100.0, 70.0, 30.0);
  kxTestAttachBackdrop(&f, backdrop);
  return f;
}

// The base pixels of a whole output.
std::vector<KXGlassBasePixel> sBaseOutput(const KXGlassRenderFrame& f, int depth)
{
  const auto ctx = std::make_unique<KXGlassFrameContext>();
  kxPrepareGlassFrameContext(f, depth, ctx.get());
  std::vector<KXGlassBasePixel> out;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      out.push_back(kxComputeGlassBasePixel(*ctx, x, y));
    }
  }
  return out;
}

TEST(Shading, FarOutsideReturnsTheBackdropExactly)
{
  KXTestWorld backdrop(1000, 60, kKXGlassDepth8u);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = kxTestDefaultFrame(1000, 60);
  kxTestSetRoundedRect(&f, 0, 60.0, 30.0, 80.0, 40.0);
  kxTestAttachBackdrop(&f, backdrop);
  f.aquaFactor = 100.0;  // every shadow and layer on
  f.tintOpacity = 50.0;
  const auto ctx = std::make_unique<KXGlassFrameContext>();
  kxPrepareGlassFrameContext(f, kKXGlassDepth8u, ctx.get());
  for (int x = 700; x < 1000; ++x) {
    for (const int y : {0, 17, 59}) {
      const KXColor c = kxComputeGlassPixel(*ctx, x, y);
      const KXColor expected = backdrop.get(x, y);
      EXPECT_TRUE(kxTestSameColor(c, expected)) << x << "," << y;
      const PF_Pixel8& stored = reinterpret_cast<const PF_Pixel8*>(
          static_cast<const uint8_t*>(backdrop.world()->data) + y * backdrop.world()->rowbytes)[x];
      EXPECT_EQ(sStore8(c.r), stored.red);
      EXPECT_EQ(sStore8(c.g), stored.green);
      EXPECT_EQ(sStore8(c.b), stored.blue);
      EXPECT_EQ(sStore8(c.a), stored.alpha);
    }
  }
}

TEST(Shading, MagnificationOneWithoutRefractionLeavesTheContentUnshifted)
{
  KXTestWorld backdrop(160, 100, kKXGlassDepth32f);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = sGlassFrame(backdrop);
  kxTestPlainGlass(&f);
  f.refractionModel = 0.5;  // the modern model faded out: no offset, no dispersion
  const std::vector<KXGlassBasePixel> base = sBaseOutput(f, kKXGlassDepth32f);
  int glass = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const KXGlassBasePixel& b = base[y * f.width + x];
      if (b.active) {
        ++glass;
        EXPECT_LT(sMaxDiff(b.content, backdrop.get(x, y)), 1e-9) << x << "," << y;
      }
    }
  }
  EXPECT_GT(glass, 100 * 70 * 3 / 4);
  // and the final pixels are the backdrop everywhere
  const std::vector<KXColor> out = kxTestShadeOutput(f, kKXGlassDepth32f);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      ASSERT_LT(sMaxDiff(out[y * f.width + x], backdrop.get(x, y)), 1e-9) << x << "," << y;
    }
  }
}

TEST(Shading, MagnificationScalesAboutTheCentreAndMirrorsWhenNegative)
{
  // a linear ramp samples bilinearly without error: the content tells where it was fetched
  KXTestWorld backdrop(161, 101, kKXGlassDepth32f);
  backdrop.fill([](int x, int y) { return KXColor{x / 1024.0, y / 1024.0, 0.5, 1.0}; });
  KXGlassRenderFrame f = sGlassFrame(backdrop);
  kxTestPlainGlass(&f);
  f.refractionModel = 0.5;
  struct Case {
    double m;
    double scale;  // fetched offset from the centre per output offset
  };
  for (const Case& c : {Case{2.0, 0.5}, Case{-1.0, -1.0}, Case{-2.0, -0.5}, Case{4.0, 0.25}, Case{9.0, 0.25}}) {
    f.magnification = c.m;
    const std::vector<KXGlassBasePixel> base = sBaseOutput(f, kKXGlassDepth32f);
    for (const int x : {40, 70, 80, 100, 125}) {
      for (const int y : {25, 50, 70}) {
        const KXGlassBasePixel& b = base[y * f.width + x];
        ASSERT_TRUE(b.active) << x << "," << y;
        EXPECT_NEAR(b.content.r * 1024.0, 80.0 + (x - 80.0) * c.scale, 1e-4) << c.m << " " << x;
        EXPECT_NEAR(b.content.g * 1024.0, 50.0 + (y - 50.0) * c.scale, 1e-4) << c.m << " " << y;
      }
    }
  }
  // -1 mirrors the picture point for point about the centre
  KXTestWorld pattern(161, 101, kKXGlassDepth8u);
  pattern.fill(kxTestPattern);
  KXGlassRenderFrame g = sGlassFrame(pattern);
  kxTestPlainGlass(&g);
  g.refractionModel = 0.5;
  g.magnification = -1.0;
  const std::vector<KXGlassBasePixel> mirrored = sBaseOutput(g, kKXGlassDepth8u);
  for (const int x : {40, 61, 80, 113}) {
    for (const int y : {30, 50, 67}) {
      EXPECT_LT(sMaxDiff(mirrored[y * g.width + x].content, pattern.get(160 - x, 100 - y)), 1e-9) << x << "," << y;
    }
  }
}

TEST(Shading, MagnificationNearZeroMakesTheGlassTransparent)
{
  KXTestWorld backdrop(160, 100, kKXGlassDepth8u);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = sGlassFrame(backdrop);
  kxTestPlainGlass(&f);
  for (const double m : {0.0, 0.0005, -0.0009}) {
    f.magnification = m;
    const KXColor c = kxComputeGlassPixel(80, 50, f, kKXGlassDepth8u);
    EXPECT_TRUE(kxTestSameColor(c, KXColor{0.0, 0.0, 0.0, 0.0})) << m;
  }
}

TEST(Shading, BackdropFetchVisibility)
{
  // X = 150 lies right of the backdrop bounds (0, 0, 100, 100) and inside a 120-pixel world
  KXTestWorld backdrop(120, 11, kKXGlassDepth8u);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = kxTestDefaultFrame(201, 11);
  kxTestAttachBackdrop(&f, backdrop);
  f.backdropBoundsRight = 100;
  f.backdropBoundsBottom = 100;
  const KXColor edge = backdrop.get(119, 5);
  struct Case {
    double m;
    bool visible;
  };
  for (const Case& c : {Case{0.5, false}, Case{-2.0, false}, Case{2.0, true}, Case{1.0, true}, Case{0.0005, false}}) {
    f.magnification = c.m;
    const KXColor q = kxFetchMagnifiedBackdropPB(0.75, 0.5, 0.0, 0.0, f, kKXGlassDepth8u, false);
    EXPECT_TRUE(kxTestSameColor(q, c.visible ? edge : KXColor{0.0, 0.0, 0.0, 0.0})) << c.m;
  }
  // inside the bounds a shrinking magnification reads the world; offsets move the point
  f.magnification = 0.5;
  EXPECT_TRUE(kxTestSameColor(kxFetchMagnifiedBackdropPB(0.25, 0.5, 0.0, 0.0, f, kKXGlassDepth8u, false),
                              backdrop.get(50, 5)));
  EXPECT_LT(sMaxDiff(kxFetchMagnifiedBackdropPB(0.25, 0.5, 0.05, 0.1, f, kKXGlassDepth8u, false),
                     backdrop.get(60, 4)),
            1e-12);
  // empty bounds show everything
  f.backdropBoundsRight = 0;
  EXPECT_TRUE(kxTestSameColor(kxFetchMagnifiedBackdropPB(0.75, 0.5, 0.0, 0.0, f, kKXGlassDepth8u, false), edge));
}

TEST(Shading, FrostedFetch)
{
  KXTestWorld clear(64, 64, kKXGlassDepth32f);
  clear.fill([](int, int) { return KXColor{0.25, 0.5, 0.75, 1.0}; });
  KXTestWorld frosted(64, 64, kKXGlassDepth32f);
  frosted.fill([](int, int) { return KXColor{0.1, 0.2, 0.3, 0.4}; });
  KXGlassRenderFrame f = kxTestDefaultFrame(64, 64);
  kxTestAttachBackdrop(&f, clear);
  // the per-pixel spiral over a flat picture gives the flat colour
  const KXColor spiral = kxFetchMagnifiedBackdropPB(0.5, 0.5, 0.0, 0.0, f, kKXGlassDepth32f, true);
  EXPECT_LT(sMaxDiff(spiral, clear.get(0, 0)), 1e-12);
  // taps that fall outside the bounds of a shrinking magnification count as transparent
  f.magnification = 0.5;
  f.backdropBoundsRight = 32;
  const KXColor faded = kxFetchMagnifiedBackdropPB(31.0 / 63.0, 0.5, 0.0, 0.0, f, kKXGlassDepth32f, true);
  EXPECT_GT(faded.a, 0.1);
  EXPECT_LT(faded.a, 0.9);
  // an attached frosted world replaces the spiral
  f.frostedWorld = frosted.world();
  EXPECT_TRUE(kxTestSameColor(kxFetchMagnifiedBackdropPB(0.25, 0.5, 0.0, 0.0, f, kKXGlassDepth32f, true),
                              frosted.get(0, 0)));
  EXPECT_TRUE(kxTestSameColor(kxFetchMagnifiedBackdropPB(0.25, 0.5, 0.0, 0.0, f, kKXGlassDepth32f, false),
                              clear.get(0, 0)));
  // no frosted world and no frost radius: the clear sample
  f.frostedWorld = nullptr;
  f.frostRadiusPx = 0.0;
  EXPECT_TRUE(kxTestSameColor(kxFetchMagnifiedBackdropPB(0.25, 0.5, 0.0, 0.0, f, kKXGlassDepth32f, true),
                              clear.get(0, 0)));
}

TEST(Shading, GlassOverAFlatBackdropStaysFlat)
{
  // refraction, dispersion, frost and magnification only move where the backdrop is read
  KXTestWorld backdrop(160, 100, kKXGlassDepth32f);
  backdrop.fill([](int, int) { return KXColor{0.2, 0.6, 0.4, 1.0}; });
  KXGlassRenderFrame f = sGlassFrame(backdrop);
  kxTestPlainGlass(&f);
  f.frostRadiusPx = 20.0;
  f.spectralSplit = 80.0;
  f.magnification = 1.5;
  f.backdropBoundsRight = 0;  // no bounds: nothing fades
  const std::vector<KXGlassBasePixel> base = sBaseOutput(f, kKXGlassDepth32f);
  for (const KXGlassBasePixel& b : base) {
    if (b.active) {
      EXPECT_LT(sMaxDiff(b.content, KXColor{0.2, 0.6, 0.4, 1.0}), 1e-6);
    }
  }
}

TEST(Shading, EdgePixelIsHalfCoveredAndShadedAsGlass)
{
  // the square's right edge passes exactly through the centre of pixel (75, 50)
  KXTestWorld backdrop(101, 101, kKXGlassDepth8u);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = kxTestDefaultFrame(101, 101);
  kxTestSetRoundedRect(&f, 0, 50.5, 50.5, 50.5, 50.5, 0.0);
  kxTestAttachBackdrop(&f, backdrop);
  const KXGlassBasePixel b = kxComputeGlassBasePixel(75, 50, f, kKXGlassDepth8u);
  EXPECT_EQ(b.probe.distance, 0.0);
  EXPECT_EQ(b.edgeAA, 0.5);
  EXPECT_EQ(b.active, 1);
  // within two edge widths (2 / 101) a pixel is still glass, beyond them backdrop
  EXPECT_EQ(kxComputeGlassBasePixel(76, 50, f, kKXGlassDepth8u).active, 1);
  EXPECT_EQ(kxComputeGlassBasePixel(77, 50, f, kKXGlassDepth8u).active, 0);
  EXPECT_EQ(kxComputeGlassBasePixel(70, 50, f, kKXGlassDepth8u).edgeAA, 1.0);
}

TEST(Shading, OutputsOnePixelWideOrHighGiveFiniteColours)
{
  for (const auto& size : {std::pair<int, int>{1, 1}, {1, 40}, {40, 1}}) {
    KXTestWorld backdrop(size.first, size.second, kKXGlassDepth16u);
    backdrop.fill(kxTestPattern);
    KXGlassRenderFrame f = kxTestDefaultFrame(size.first, size.second);
    kxTestAttachBackdrop(&f, backdrop);
    f.aquaFactor = 100.0;
    f.tintOpacity = 30.0;
    for (const KXColor& c : kxTestShadeOutput(f, kKXGlassDepth16u)) {
      for (const double v : {c.r, c.g, c.b, c.a}) {
        ASSERT_TRUE(std::isfinite(v)) << size.first << "x" << size.second;
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 1.0);
      }
    }
  }
}

TEST(Shading, RefractionModelEnds)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(160, 100);
  const KXGlassScale scale = kxOpticalGlassScale(f);
  // Shape A (500 x 250 px) on a 160 x 100 layer: 500 and 250 full pixels, rendered at full size
  EXPECT_DOUBLE_EQ(scale.shortFull, 250.0);
  EXPECT_DOUBLE_EQ(scale.longRender, 500.0);
  const double legacy = 0.18604331435406635 * 0.05f * 100.0;  // 5 px below a 20 px edge, ior 1.4
  struct Case {
    double model, offset, gain;
  };
  for (const Case& c : {Case{0.01, 2.0 * legacy, 1.0}, Case{0.05, legacy, 1.0}, Case{0.5, 0.0, 0.0}}) {
    f.refractionModel = c.model;
    KXRefractionContext ctx;
    kxPrepareRefraction(f, scale, &ctx);
    const KXRefractionEval e = kxEvaluateRefractionModel(ctx, -5.0 / 160.0, 5.0, 1.0);
    EXPECT_NEAR(e.offsetPx, c.offset, 1e-9) << c.model;
    // The segment limits are single-precision literals: 0.5 leaves a gain of about 1e-14.
    EXPECT_NEAR(e.dispersionGain, c.gain, 1e-12) << c.model;
    EXPECT_EQ(e.edgeH, 0.25) << c.model;
  }
  // outside the glass or deeper than the thickness nothing bends
  KXRefractionContext ctx;
  kxPrepareRefraction(f, scale, &ctx);
  EXPECT_EQ(kxEvaluateRefractionModel(ctx, 0.01, -1.6, 1.0).offsetPx, 0.0);
  EXPECT_EQ(kxEvaluateRefractionModel(ctx, -0.5, 80.0, 1.0).offsetPx, 0.0);
}

TEST(Shading, SpectrumWeightsAndAxis)
{
  EXPECT_NEAR(kxSpectralAxis(400.0), -1.0, 1e-12);
  EXPECT_NEAR(kxSpectralAxis(550.0), 0.0, 1e-12);
  EXPECT_NEAR(kxSpectralAxis(700.0), 1.0, 1e-12);
  EXPECT_LT(kxSpectralAxis(500.0), 0.0);
  struct Case {
    double lambda, r, g, b;
  };
  const Case cases[] = {
      {450.0, 0.174392482706, 0.0, 1.895254316924},
      {550.0, 0.0, 1.445550178195, 0.0},
      {600.0, 2.447020127384, 0.166426712686, 0.0},
      {650.0, 0.749975367202, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    double r, g, b;
    kxWavelengthLinearRgb(c.lambda, &r, &g, &b);
    EXPECT_NEAR(r, c.r, 1e-9) << c.lambda;
    EXPECT_NEAR(g, c.g, 1e-9) << c.lambda;
    EXPECT_NEAR(b, c.b, 1e-9) << c.lambda;
  }
}

TEST(Shading, TintOpacityHundredMovesEightyPercent)
{
  KXTestWorld backdrop(160, 100, kKXGlassDepth8u);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = sGlassFrame(backdrop);
  kxTestPlainGlass(&f);
  f.tintOpacity = 100.0;
  f.tintR = 1.0;
  f.tintG = 0.0;
  f.tintB = 0.5;
  const KXGlassBasePixel b = kxComputeGlassBasePixel(80, 50, f, kKXGlassDepth8u);
  ASSERT_EQ(b.edgeAA, 1.0);
  const KXColor c = kxComputeGlassPixel(80, 50, f, kKXGlassDepth8u);
  const double k = 0.8f;
  EXPECT_NEAR(c.r, b.content.r + (1.0 - b.content.r) * k, 1e-12);
  EXPECT_NEAR(c.g, b.content.g + (0.0 - b.content.g) * k, 1e-12);
  EXPECT_NEAR(c.b, b.content.b + (0.5 - b.content.b) * k, 1e-12);
  EXPECT_NEAR(c.a, b.content.a + (1.0 - b.content.a) * k, 1e-12);
}

// A 120 x 80 output over the test pattern with a 60 x 40 rounded rectangle (80 % corners) in the
// middle, every light, shadow and frost off.
struct KXSmallGlass {
  KXTestWorld backdrop;
  KXGlassRenderFrame frame;
  explicit KXSmallGlass(int depth) : backdrop(120, 80, depth), frame(kxTestDefaultFrame(120, 80))
  {
    backdrop.fill(kxTestPattern);
    kxTestSetRoundedRect(&frame, 0, 60.0, 40.0, 60.0, 40.0, 80.0);
    kxTestAttachBackdrop(&frame, backdrop);
    kxTestPlainGlass(&frame);
  }
};

// Which pixels a visual effect may change, judged on the base pixels of the frame without it.
enum class KXReach { GlassOnly, BackdropOnly };

struct KXSwitchCase {
  const char* name;
  std::function<void(KXGlassRenderFrame*)> enable;
  KXReach reach;
  double untouchedBelowPx;  // glass pixels deeper than this (in pixels) must not change; 0 = no limit
};

TEST(Shading, EachVisualEffectChangesOnlyItsPixels)
{
  KXSmallGlass rig(kKXGlassDepth8u);
  KXGlassRenderFrame& plain = rig.frame;
  const std::vector<KXColor> before = kxTestShadeOutput(plain, kKXGlassDepth8u);
  const std::vector<KXGlassBasePixel> base = sBaseOutput(plain, kKXGlassDepth8u);

  const auto aquaRows = [](KXGlassRenderFrame* f, int first, int last) {
    f->aquaFactor = 100.0;
    for (int i = 0; i < kKXAqua27LayerCount; ++i) {
      f->aquaLayerEnabled[i] = i >= first && i <= last;
    }
  };
  const KXSwitchCase cases[] = {
      // Fresnel: b = 1 + dpx / 1500 * 100 + 0.2 is below 0 deeper than 18 px
      {"fresnel", [](KXGlassRenderFrame* f) { f->fresnelFactor = 30.0; }, KXReach::GlassOnly, 18.0},
      // highlight: 1 + dpx / 1500 * (500 / 30)^2 + 0.2 is below 0 deeper than 6.48 px
      {"highlight", [](KXGlassRenderFrame* f) { f->glareIntensity = 90.0; }, KXReach::GlassOnly, 6.5},
      {"tint", [](KXGlassRenderFrame* f) { f->tintOpacity = 40.0; f->tintG = 0.0; }, KXReach::GlassOnly, 0.0},
      {"shadow", [](KXGlassRenderFrame* f) { f->shadowFactor = 15.0; }, KXReach::BackdropOnly, 0.0},
      {"aqua inner", [&](KXGlassRenderFrame* f) { aquaRows(f, 0, 2); }, KXReach::GlassOnly, 0.0},
      {"aqua outer", [&](KXGlassRenderFrame* f) { aquaRows(f, 3, 5); }, KXReach::BackdropOnly, 0.0},
  };
  for (const KXSwitchCase& c : cases) {
    KXGlassRenderFrame f = plain;
    c.enable(&f);
    const std::vector<KXColor> after = kxTestShadeOutput(f, kKXGlassDepth8u);
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (sMaxDiff(after[i], before[i]) <= 1e-12) {
        continue;  // the blend over the backdrop rounds in the last bit
      }
      ++changed;
      const KXGlassBasePixel& b = base[i];
      const int x = static_cast<int>(i % 120), y = static_cast<int>(i / 120);
      if (c.reach == KXReach::GlassOnly) {
        EXPECT_EQ(b.active, 1) << c.name << " changed backdrop pixel " << x << "," << y;
        if (c.untouchedBelowPx > 0.0) {
          EXPECT_GT(b.probe.distance * 120.0, -c.untouchedBelowPx) << c.name << " " << x << "," << y;
        }
      } else {
        EXPECT_LT(b.edgeAA, 1.0) << c.name << " changed covered glass pixel " << x << "," << y;
      }
    }
    EXPECT_GT(changed, 20) << c.name;
  }
}

TEST(Shading, TintChangesEveryGlassPixel)
{
  KXSmallGlass rig(kKXGlassDepth32f);
  KXGlassRenderFrame& f = rig.frame;
  const std::vector<KXColor> before = kxTestShadeOutput(f, kKXGlassDepth32f);
  const std::vector<KXGlassBasePixel> base = sBaseOutput(f, kKXGlassDepth32f);
  f.tintOpacity = 40.0;
  f.tintR = f.tintG = f.tintB = 0.0;
  const std::vector<KXColor> after = kxTestShadeOutput(f, kKXGlassDepth32f);
  for (size_t i = 0; i < after.size(); ++i) {
    const double brightness = before[i].r + before[i].g + before[i].b;
    if (base[i].active && base[i].edgeAA > 0.1 && brightness > 0.01) {
      EXPECT_LT(after[i].r + after[i].g + after[i].b, brightness - 1e-4) << i;
    }
  }
}

TEST(Shading, FarSideHighlightFollowsTheOppositeStrength)
{
  // highlight angle -45: a normal (1, 0) lies on the far side, a normal (0, 1) on the near side
  KXTestWorld backdrop(120, 81, kKXGlassDepth32f);
  backdrop.fill([](int, int) { return KXColor{0.3, 0.3, 0.3, 1.0}; });
  KXGlassRenderFrame f = kxTestDefaultFrame(120, 81);
  kxTestSetRoundedRect(&f, 0, 60.0, 40.5, 60.0, 40.0, 0.0);
  kxTestAttachBackdrop(&f, backdrop);
  kxTestPlainGlass(&f);
  const KXColor rightBefore = kxComputeGlassPixel(88, 40, f, kKXGlassDepth32f);
  const KXColor topBefore = kxComputeGlassPixel(60, 22, f, kKXGlassDepth32f);
  ASSERT_NEAR(kxComputeGlassBasePixel(88, 40, f, kKXGlassDepth32f).probe.normalX, 1.0, 1e-9);
  ASSERT_NEAR(kxComputeGlassBasePixel(60, 22, f, kKXGlassDepth32f).probe.normalY, 1.0, 1e-9);
  f.glareIntensity = 90.0;
  f.glareOpposite = 0.0;
  EXPECT_TRUE(kxTestSameColor(kxComputeGlassPixel(88, 40, f, kKXGlassDepth32f), rightBefore));
  EXPECT_GT(kxComputeGlassPixel(60, 22, f, kKXGlassDepth32f).r, topBefore.r + 0.01);
  f.glareOpposite = 80.0;
  EXPECT_GT(kxComputeGlassPixel(88, 40, f, kKXGlassDepth32f).r, rightBefore.r + 0.01);
}

TEST(Shading, FresnelNeedsARange)
{
  KXSmallGlass rig(kKXGlassDepth8u);
  KXGlassRenderFrame& f = rig.frame;
  const std::vector<KXColor> off = kxTestShadeOutput(f, kKXGlassDepth8u);
  f.fresnelFactor = 100.0;
  f.fresnelRangePx = 0.0;
  const std::vector<KXColor> noRange = kxTestShadeOutput(f, kKXGlassDepth8u);
  for (size_t i = 0; i < off.size(); ++i) {
    ASSERT_TRUE(kxTestSameColor(off[i], noRange[i])) << i;
  }
}

TEST(Shading, SurfaceProjectionTurnsTheNormal)
{
  // a circle (square with full corners); the pixel lies on its 45-degree diagonal
  KXTestWorld backdrop(101, 101, kKXGlassDepth8u);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = kxTestDefaultFrame(101, 101);
  kxTestSetRoundedRect(&f, 0, 50.5, 50.5, 60.0, 60.0, 100.0);
  kxTestAttachBackdrop(&f, backdrop);
  const KXGlassProbe flat = kxComputeGlassBasePixel(71, 29, f, kKXGlassDepth8u).probe;
  EXPECT_NEAR(flat.normalX, std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(flat.normalY, std::sqrt(0.5), 1e-3);
  // a singular projection (every w' = 0) keeps the normal
  f.surfaceProjected = 1;
  f.surfaceLayerToView.mat[3][3] = 0.0;
  const KXGlassProbe singular = kxComputeGlassBasePixel(71, 29, f, kKXGlassDepth8u).probe;
  EXPECT_EQ(singular.normalX, flat.normalX);
  EXPECT_EQ(singular.normalY, flat.normalY);
  // a view stretched twice in x: the normal of the stretched circle is steeper
  f.surfaceLayerToView.mat[3][3] = 1.0;
  f.surfaceLayerToView.mat[0][0] = 2.0;
  const KXGlassProbe view = kxComputeGlassBasePixel(71, 29, f, kKXGlassDepth8u).probe;
  const double len = std::hypot(flat.normalX / 2.0, flat.normalY);
  EXPECT_NEAR(view.normalX, flat.normalX / 2.0 / len, 1e-12);
  EXPECT_NEAR(view.normalY, flat.normalY / len, 1e-12);
  EXPECT_EQ(view.distance, flat.distance);
}

TEST(Shading, PostBlurredContentReplacesTheGlassColour)
{
  KXSmallGlass rig(kKXGlassDepth8u);
  KXGlassRenderFrame& f = rig.frame;
  const std::vector<KXColor> plain = kxTestShadeOutput(f, kKXGlassDepth8u);
  const std::vector<KXGlassBasePixel> base = sBaseOutput(f, kKXGlassDepth8u);
  std::vector<double> blurred(static_cast<size_t>(120) * 80 * 4);
  for (size_t i = 0; i < blurred.size(); i += 4) {
    blurred[i] = 0.1;
    blurred[i + 1] = 0.9;
    blurred[i + 2] = 0.5;
    blurred[i + 3] = 1.0;
  }
  f.postBlurSource = blurred.data();
  const std::vector<KXColor> out = kxTestShadeOutput(f, kKXGlassDepth8u);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!base[i].active) {
      EXPECT_TRUE(kxTestSameColor(out[i], plain[i])) << i;
    } else if (base[i].edgeAA == 1.0) {
      EXPECT_LT(sMaxDiff(out[i], KXColor{0.1, 0.9, 0.5, 1.0}), 1e-12) << i;
    }
  }
  // the post-blur source: content, with coverage only for glass pixels
  f.postBlurSource = nullptr;
  for (const int x : {60, 20, 31}) {
    double coverage = -1.0;
    const KXColor c = kxComputeGlassPostSourcePixel(x, 40, f, kKXGlassDepth8u, &coverage);
    const KXGlassBasePixel& b = base[40 * 120 + x];
    EXPECT_TRUE(kxTestSameColor(c, b.content)) << x;
    EXPECT_EQ(coverage, b.active ? b.edgeAA : 0.0) << x;
  }
}

TEST(Shading, OneContextPerFrameGivesThePerPixelResult)
{
  // every effect on: the frame constants worked out once give the same bits as worked out anew
  // for each pixel
  KXTestWorld backdrop(48, 36, kKXGlassDepth16u);
  backdrop.fill(kxTestPattern);
  KXGlassRenderFrame f = kxTestDefaultFrame(48, 36);
  kxTestSetRoundedRect(&f, 0, 24.0, 18.0, 30.0, 20.0, 60.0, 20.0);
  kxTestSetRoundedRect(&f, 1, 34.0, 24.0, 12.0, 12.0, 100.0);
  kxTestAttachBackdrop(&f, backdrop);
  f.aquaFactor = 200.0;
  f.aquaWidth = 20.0;
  f.aquaAngleDeg = 30.0;
  f.tintOpacity = 25.0;
  f.tintG = 0.3;
  f.magnification = 1.4;
  f.spectralSplit = 60.0;
  f.refractionModel = 0.12;
  f.shadowOffsetXPx = 3.0;
  const std::vector<KXColor> once = kxTestShadeOutput(f, kKXGlassDepth16u);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      ASSERT_TRUE(kxTestSameColor(once[y * f.width + x], kxComputeGlassPixel(x, y, f, kKXGlassDepth16u)))
          << x << "," << y;
    }
  }
}

TEST(Shading, TheSamePictureInEveryDepthShadesAlike)
{
  const int W = 96, H = 64;
  KXTestWorld w8(W, H, kKXGlassDepth8u), w16(W, H, kKXGlassDepth16u), w32(W, H, kKXGlassDepth32f);
  for (KXTestWorld* w : {&w8, &w16, &w32}) {
    w->fill(kxTestPattern);
  }
  std::vector<std::vector<KXColor>> outs;
  for (KXTestWorld* w : {&w8, &w16, &w32}) {
    KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
    kxTestSetRoundedRect(&f, 0, 48.0, 32.0, 60.0, 36.0);
    kxTestAttachBackdrop(&f, *w);
    f.aquaFactor = 100.0;
    outs.push_back(kxTestShadeOutput(f, w->depth()));
  }
  double worst = 0.0;
  for (size_t i = 0; i < outs[0].size(); ++i) {
    worst = std::fmax(worst, std::fmax(sMaxDiff(outs[0][i], outs[2][i]), sMaxDiff(outs[1][i], outs[2][i])));
  }
  EXPECT_LT(worst, 1e-4);  // the 16-bit picture differs from the others by its rounding only
}

}  // namespace

namespace {

// Highlight angles a whole number of turns apart; Aqua 27's offset carries the angle anywhere.
struct KXGlareTurnCase {
  const char* name;
  double angle, sameAngle;
};

void PrintTo(const KXGlareTurnCase& c, std::ostream* os) { *os << c.name; }

class ShadingGlareTurns : public ::testing::TestWithParam<KXGlareTurnCase> {};

}  // namespace

TEST_P(ShadingGlareTurns, EqualAnglesGiveEqualPixels)
{
  const KXGlareTurnCase& c = GetParam();
  KXTestWorld backdrop(120, 81, kKXGlassDepth32f);
  backdrop.fill([](int, int) { return KXColor{0.3, 0.3, 0.3, 1.0}; });
  KXGlassRenderFrame f = kxTestDefaultFrame(120, 81);
  kxTestSetRoundedRect(&f, 0, 60.0, 40.5, 60.0, 40.0, 12.0);
  kxTestAttachBackdrop(&f, backdrop);
  kxTestPlainGlass(&f);
  f.glareIntensity = 90.0;
  f.glareOpposite = 80.0;
  f.glareAngleDeg = c.angle;
  const std::vector<KXColor> a = kxTestShadeOutput(f, kKXGlassDepth32f);
  f.glareAngleDeg = c.sameAngle;
  const std::vector<KXColor> b = kxTestShadeOutput(f, kKXGlassDepth32f);
  ASSERT_EQ(a.size(), b.size());
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) differing += kxTestSameColor(a[i], b[i]) ? 0 : 1;
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShadingGlareTurns,
                         ::testing::Values(KXGlareTurnCase{"Plus225AndMinus135", 225.0, -135.0},
                                           KXGlareTurnCase{"Plus45AndPlus765", 45.0, 45.0 + 720.0},
                                           KXGlareTurnCase{"Minus90AndPlus270", -90.0, 270.0},
                                           KXGlareTurnCase{"Plus170AndMinus550", 170.0, -550.0}),
                         [](const ::testing::TestParamInfo<KXGlareTurnCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Shading, GlareAngleReducesToOneTurn)
{
  EXPECT_EQ(kxReduceGlareAngleDeg(-45.0), -45.0);
  EXPECT_EQ(kxReduceGlareAngleDeg(180.0), 180.0);
  EXPECT_EQ(kxReduceGlareAngleDeg(-180.0), -180.0);
  EXPECT_EQ(kxReduceGlareAngleDeg(225.0), -135.0);
  EXPECT_EQ(kxReduceGlareAngleDeg(765.0), 45.0);
  EXPECT_EQ(kxReduceGlareAngleDeg(-550.0), 170.0);
  EXPECT_TRUE(std::isnan(kxReduceGlareAngleDeg(std::nan(""))));
}

// The refraction offsets multiply in the order the kernels use, with the single-precision
// constants: edge factor times 0.05 times the reference height, edge factor times 0.20 times the
// travel, and the results agree to the last bit.
TEST(Shading, RefractionOffsetsKeepTheKernelsProductOrder)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(160, 100);
  f.opticsReferenceHeight = 1037;  // a reference height that makes the regrouped products round apart
  const KXGlassScale scale = kxOpticalGlassScale(f);
  const double ior = std::max(f.indexOfRefraction, 1.0);
  const double tL = std::max(f.refractionThicknessPx, 1.0);
  const double tM = std::min(tL, std::max(1.0, 0.5 * scale.longFull));
  const double travel = std::min(std::max(scale.shortRender, tM * scale.shortRender / std::max(1.0, scale.shortFull)),
                                 std::max(scale.shortRender, 0.5 * scale.longRender));
  const double refRenderH = static_cast<double>(std::max(f.opticsReferenceHeight, 1)) * std::max(f.height, 1) /
                            std::max(f.layerHeight, 1);
  auto edgeFactor = [&](double T, double depthPx) {
    const double q = depthPx / T;
    const double sinI = (1.0 - q) * (1.0 - q);
    const double sinT = sinI / ior;
    const double cosI = std::sqrt(std::max(0.0, 1.0 - sinI * sinI));
    const double cosT = std::sqrt(std::max(0.0, 1.0 - sinT * sinT));
    return (sinI * cosT - cosI * sinT) / (cosI * cosT + sinI * sinT);
  };
  int differing = 0;
  for (double depthPx = 0.125; depthPx < std::min(tL, tM); depthPx += 0.25) {
    f.refractionModel = 0.0;  // the legacy model at its lower end: the offset exactly doubled
    KXRefractionContext ctx;
    kxPrepareRefraction(f, scale, &ctx);
    const double legacy = edgeFactor(tL, depthPx) * 0.05f * refRenderH;
    differing += kxEvaluateRefractionModel(ctx, -0.1, depthPx, 1.0).offsetPx == legacy * 2.0 ? 0 : 1;

    f.refractionModel = 0.20f;  // the modern model at full strength
    kxPrepareRefraction(f, scale, &ctx);
    const double modern = edgeFactor(tM, depthPx) * 0.7 * 0.20f * travel;
    differing += kxEvaluateRefractionModel(ctx, -0.1, depthPx, 0.7).offsetPx == modern ? 0 : 1;
  }
  EXPECT_EQ(differing, 0);
}
