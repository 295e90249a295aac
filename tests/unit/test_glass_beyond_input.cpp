// Output pixels that lie outside the input world's pixels: the output reaches beyond the layer by
// the glass and its shadows, and there the unrefracted colour is transparent, so nothing but the
// shadow (and the glass itself) shows. The refracted fetches still read the clamped backdrop, and
// the composite's unshaded blocks store the same transparent pixel as the shaded path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_Compositor.h"
#include "kx_test_frames.h"

namespace {

const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

// A 240 x 160 output at origin (0, 0) over an opaque input world of 120 x 80 pixels whose first
// pixel lies at layer pixel (60, 40): the output reaches 60 pixels beyond it left and right and
// 40 above and below. A 60 x 30 glass sits at the input's centre.
constexpr int kW = 240, kH = 160;
constexpr int kInX = 60, kInY = 40, kInW = 120, kInH = 80;

struct Scene {
  explicit Scene(KXGlassDepth depth) : input(kInW, kInH, depth, kInX, kInY)
  {
    input.fill(kxTestPattern);
    frame = kxTestDefaultFrame(kW, kH);
    kxTestSetRoundedRect(&frame, 0, 120.0, 80.0, 60.0, 30.0);
    kxTestAttachBackdrop(&frame, input);
  }
  bool onInput(int x, int y) const { return x >= kInX && x < kInX + kInW && y >= kInY && y < kInY + kInH; }

  KXTestWorld input;
  KXGlassRenderFrame frame;
};

bool sTransparent(const KXColor& c) { return c.r == 0.0 && c.g == 0.0 && c.b == 0.0 && c.a == 0.0; }

// The composite's output read back as colours of its depth, row-major.
std::vector<KXColor> sComposite(const KXGlassRenderFrame& frame, KXGlassDepth depth)
{
  KXTestWorld out(kW, kH, depth);
  EXPECT_EQ(kxCompositeGlassOutput(frame, out.world(), depth, kW, kH, 2), PF_Err_NONE);
  std::vector<KXColor> colours;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) colours.push_back(out.get(x, y));
  }
  return colours;
}

// A shaded colour as the output world of the depth stores it.
KXColor sStored(const KXColor& c, KXGlassDepth depth)
{
  KXTestWorld one(1, 1, depth);
  PF_LayerDef* w = one.world();
  if (depth == kKXGlassDepth32f) {
    kxStoreGlassPixelFloat(c, static_cast<PF_PixelFloat*>(w->data));
  } else if (depth == kKXGlassDepth16u) {
    kxStoreGlassPixel16(c, static_cast<PF_Pixel16*>(w->data));
  } else {
    kxStoreGlassPixel8(c, static_cast<PF_Pixel8*>(w->data));
  }
  return one.get(0, 0);
}

}  // namespace

TEST(GlassBeyondInput, UnrefractedColourIsTransparentOutsideTheInputWorld)
{
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Scene s(depth);
    s.frame.shadowFactor = 0.0;
    const auto ctx = std::make_unique<KXGlassFrameContext>();
    kxPrepareGlassFrameContext(s.frame, depth, ctx.get());
    const std::vector<KXColor> shaded = kxTestShadeOutput(s.frame, depth);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const KXColor unrefracted = kxComputeGlassUnrefractedPixel(*ctx, x, y);
        const KXColor base = kxComputeGlassBasePixel(*ctx, x, y).bgShadowed;
        if (s.onInput(x, y)) {
          ASSERT_TRUE(kxTestSameColor(unrefracted, s.input.get(x - kInX, y - kInY))) << x << "," << y;
        } else {
          ASSERT_TRUE(sTransparent(unrefracted)) << x << "," << y;
          ASSERT_TRUE(sTransparent(base)) << x << "," << y;
          // the glass lies wholly on the input: nothing at all is drawn out here
          ASSERT_TRUE(sTransparent(shaded[static_cast<size_t>(y) * kW + x])) << x << "," << y;
        }
      }
    }
  }
}

TEST(GlassBeyondInput, TheShadowStillFallsBeyondTheInput)
{
  // Glass across the input's bottom edge (rows 93 to 123; the input ends at row 120) with a strong
  // shadow in a colour: below the glass the output is the shadow colour at the shadow's own alpha
  // over nothing, fading towards transparent.
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Scene s(depth);
    kxTestSetRoundedRect(&s.frame, 0, 120.0, 108.0, 60.0, 30.0);
    s.frame.shadowFactor = 100.0;
    s.frame.shadowR = 0.25;
    s.frame.shadowG = 0.5;
    s.frame.shadowB = 0.75;
    const auto ctx = std::make_unique<KXGlassFrameContext>();
    kxPrepareGlassFrameContext(s.frame, depth, ctx.get());
    const int x = 120;
    double previous = 1.0;
    for (int y = 128; y < kH; ++y) {
      const KXGlassBasePixel base = kxComputeGlassBasePixel(*ctx, x, y);
      ASSERT_EQ(base.active, 0) << y;
      const double u = x / (kW - 1.0), v = 1.0 - y / (kH - 1.0);
      const double alpha = kxShadowMaskAlpha(ctx->silhouette, ctx->shadow, u, v);
      const KXColor c = kxComputeGlassPixel(*ctx, x, y);
      if (alpha <= 1e-5) {
        EXPECT_TRUE(sTransparent(c)) << y;
        continue;
      }
      EXPECT_DOUBLE_EQ(c.a, alpha) << y;
      EXPECT_NEAR(c.r, 0.25, 1e-12) << y;
      EXPECT_NEAR(c.g, 0.5, 1e-12) << y;
      EXPECT_NEAR(c.b, 0.75, 1e-12) << y;
      EXPECT_LE(c.a, previous) << y;
      previous = c.a;
    }
    // right below the glass the shadow is plainly there
    EXPECT_GT(kxComputeGlassPixel(*ctx, x, 128).a, 0.2);
  }
}

TEST(GlassBeyondInput, RefractedFetchesStillReadTheClampedBackdrop)
{
  // Clear glass straddling the input's right edge: its inside beyond the input shows the input's
  // nearest pixels (the backdrop fetch clamps), not the transparent unrefracted colour.
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Scene s(depth);
    kxTestPlainGlass(&s.frame);
    s.frame.spectralSplit = 0.0;
    kxTestSetRoundedRect(&s.frame, 0, 180.0, 80.0, 60.0, 30.0);
    const auto ctx = std::make_unique<KXGlassFrameContext>();
    kxPrepareGlassFrameContext(s.frame, depth, ctx.get());
    for (int x = kInX + kInW + 2; x < 200; ++x) {
      const KXGlassBasePixel base = kxComputeGlassBasePixel(*ctx, x, 80);
      ASSERT_EQ(base.active, 1) << x;
      EXPECT_TRUE(sTransparent(base.bgShadowed)) << x;
      EXPECT_GT(kxComputeGlassPixel(*ctx, x, 80).a, 0.99) << x;
    }
  }
}

TEST(GlassBeyondInput, CompositeStoresWhatTheShadedPixelsGive)
{
  // The composite stores unshaded blocks beyond the glass's reach directly; there, as everywhere,
  // it stores exactly what the glass pixel gives, transparent outside the input included.
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    for (double shadow : {0.0, 100.0}) {
      Scene s(depth);
      s.frame.shadowFactor = shadow;
      kxTestSetRoundedRect(&s.frame, 0, 120.0, 112.0, 60.0, 30.0);
      const std::vector<KXColor> shaded = kxTestShadeOutput(s.frame, depth);
      const std::vector<KXColor> stored = sComposite(s.frame, depth);
      ASSERT_EQ(shaded.size(), stored.size());
      long transparent = 0;
      for (size_t i = 0; i < shaded.size(); ++i) {
        ASSERT_TRUE(kxTestSameColor(sStored(shaded[i], depth), stored[i])) << "pixel " << i << ", shadow " << shadow;
        transparent += sTransparent(stored[i]);
      }
      // without the shadow most of the output beyond the input holds nothing; the strong shadow
      // reaches over all of this small output
      if (shadow == 0.0) {
        EXPECT_GT(transparent, (kW * kH - kInW * kInH) / 2);
      }
    }
  }
}
