// Glass from a matte layer through the simulated host, for both forms: "Silhouette From" set to
// Matte Layer draws glass where the matte layer is opaque and leaves the picture alone elsewhere,
// with the matte stretched over the layer ("Fit Matte to Layer") or centred at its own size, in
// the smart and the classic render (which reads no "Fit Matte to Layer" and always centres).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "test_prerender_host.h"

namespace {

const A_long kW = 480;
const A_long kH = 270;

// A box of layer pixels, end exclusive.
struct Box {
  double left, top, right, bottom;
};

// A clear matte picture with one opaque block.
std::shared_ptr<KXSimPicture> sMatte(A_long width, A_long height, int bitDepth, const Box& block)
{
  auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(width, height, bitDepth));
  for (A_long y = static_cast<A_long>(block.top); y < block.bottom; ++y) {
    for (A_long x = static_cast<A_long>(block.left); x < block.right; ++x) matte->setUnit(x, y, PF_PixelFloat{1, 1, 1, 1});
  }
  return matte;
}

// The render fixture's host with a smaller layer, in Matte Layer mode.
class MatteLayer : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    setUpLayer(kW, kH);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, 2));
  }
  // Glass without light or shadow: what changes is the glass itself (refracted and frosted).
  void glassOnly() { ASSERT_TRUE(effect->setCheckbox(kKXParamEnableVisualEffects, false)); }
  void useMatte(std::shared_ptr<KXSimPicture> matte, bool fit)
  {
    ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer, matte));
    ASSERT_TRUE(effect->setCheckbox(kKXParamFitMatteToLayer, fit));
  }
  KXSimPicture smart(const KXSimRenderOptions& options = {})
  {
    const PF_LRect layer = kxSimLayerRequest(*effect, options);
    const KXSimSmartResult r = kxSimRenderSmart(*effect, layer, options);
    EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
    EXPECT_EQ(r.render.leftCheckedOut, 0);
    return kxSimCropPicture(r.output, PF_LRect{layer.left - r.output.originX, layer.top - r.output.originY,
                                               layer.right - r.output.originX, layer.bottom - r.output.originY});
  }
  bool changed(const KXSimPicture& out, A_long x, A_long y) const
  {
    const PF_PixelFloat a = out.unit(x, y);
    const PF_PixelFloat b = layerPicture->unit(x, y);
    return a.alpha != b.alpha || a.red != b.red || a.green != b.green || a.blue != b.blue;
  }
  // The glass covers `want` (within `slack` pixels on every side): nothing changes outside it and
  // nearly everything inside it.
  void expectGlassAt(const KXSimPicture& out, const Box& want, double slack)
  {
    ASSERT_EQ(out.width, kW);
    ASSERT_EQ(out.height, kH);
    long inside = 0, changedInside = 0;
    A_long left = kW, top = kH, right = -1, bottom = -1;
    for (A_long y = 0; y < kH; ++y) {
      for (A_long x = 0; x < kW; ++x) {
        const bool c = changed(out, x, y);
        if (c) {
          left = std::min(left, x);
          top = std::min(top, y);
          right = std::max(right, x + 1);
          bottom = std::max(bottom, y + 1);
        }
        if (x >= want.left + 3 && x < want.right - 3 && y >= want.top + 3 && y < want.bottom - 3) {
          ++inside;
          changedInside += c;
        }
      }
    }
    EXPECT_NEAR(left, want.left, slack);
    EXPECT_NEAR(top, want.top, slack);
    EXPECT_NEAR(right, want.right, slack);
    EXPECT_NEAR(bottom, want.bottom, slack);
    EXPECT_GT(changedInside, inside * 9 / 10) << "the frosted glass shows over the picture's fine lines";
  }
};

TEST_P(MatteLayer, GlassWhereTheMatteIsOpaque)
{
  glassOnly();
  struct Case {
    const char* name;
    A_long matteWidth, matteHeight;
    Box block;  // opaque in the matte's pixels
    bool fit;
    Box want;  // where the glass lies on the layer
  };
  // A matte of half the layer's size, stretched by 2 when fitted, else centred with its corner at
  // (120, 68) on the layer.
  const double sy = static_cast<double>(kH) / 134;
  const Case cases[] = {
      {"layer-sized, fitted", kW, kH, {120, 60, 360, 210}, true, {120, 60, 360, 210}},
      {"layer-sized, not fitted", kW, kH, {120, 60, 360, 210}, false, {120, 60, 360, 210}},
      {"half size, fitted", 240, 134, {60, 30, 180, 100}, true, {120, 30 * sy, 360, 100 * sy}},
      {"half size, centred", 240, 134, {60, 30, 180, 100}, false, {180, 98, 300, 168}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useMatte(sMatte(c.matteWidth, c.matteHeight, 8, c.block), c.fit);
    // a stretched block's edge pixels are partly covered: a pixel either way
    expectGlassAt(smart(), c.want, c.fit && c.matteWidth != kW ? 2.0 : 1.0);
  }
  expectRenderLeftNothing();
}

TEST_P(MatteLayer, DeepMattesAndRendersPlaceTheGlassAlike)
{
  glassOnly();
  const Box block{60, 30, 180, 100};
  const double sy = static_cast<double>(kH) / 134;
  for (int bitDepth : {16, 32}) {
    SCOPED_TRACE(bitDepth);
    useMatte(sMatte(240, 134, bitDepth, block), true);
    KXSimRenderOptions options;
    options.bitDepth = bitDepth;
    layerPicture = std::make_shared<KXSimPicture>(kxSimConvertPicture(*kxTestPicture(kW, kH, 8), bitDepth));
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, layerPicture));
    expectGlassAt(smart(options), Box{120, 30 * sy, 360, 100 * sy}, 2.0);
  }
  // The classic render reads the same matte, centred at its own size.
  layerPicture = kxTestPicture(kW, kH, 8);
  ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, layerPicture));
  useMatte(sMatte(240, 134, 8, block), false);
  const KXSimClassicResult classic = kxSimRenderClassic(*effect);
  ASSERT_TRUE(classic.ran);
  ASSERT_EQ(classic.err, PF_Err_NONE) << classic.returnMessage;
  expectGlassAt(classic.output, Box{180, 98, 300, 168}, 1.0);
  expectRenderLeftNothing();
}

TEST_P(MatteLayer, ClearOrMissingMatteLeavesThePicture)
{
  // Every switch at its default: glass, light, frost and shadow would all show.
  useMatte(sMatte(kW, kH, 8, Box{0, 0, 0, 0}), true);
  const KXSimPicture clear = smart();
  EXPECT_EQ(kxSimMaxUnitDifference(clear, *layerPicture), 0.0) << "a matte without any opaque pixel";
  ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer, nullptr));
  const KXSimPicture none = smart();
  EXPECT_EQ(kxSimMaxUnitDifference(none, *layerPicture), 0.0) << "no matte layer chosen";
  expectRenderLeftNothing();
}

TEST_P(MatteLayer, ShadowAndLightFollowTheMatte)
{
  // With the default optics the drop shadow falls below the glass (offset 10 pixels down) and
  // darkens the picture there, and the picture far from the glass stays as it is.
  useMatte(sMatte(kW, kH, 8, Box{160, 80, 320, 170}), true);
  const KXSimPicture out = smart();
  ASSERT_EQ(out.width, kW);
  double below = 0.0, above = 0.0;
  for (A_long x = 200; x < 280; ++x) {
    for (A_long y = 172; y < 182; ++y) below += layerPicture->unit(x, y).green - out.unit(x, y).green;
    for (A_long y = 68; y < 78; ++y) above += layerPicture->unit(x, y).green - out.unit(x, y).green;
  }
  EXPECT_GT(below, above) << "the shadow is offset downward";
  EXPECT_GT(below, 0.0);
  long changedInside = 0;
  for (A_long y = 90; y < 160; ++y) {
    for (A_long x = 170; x < 310; ++x) changedInside += changed(out, x, y);
  }
  EXPECT_GT(changedInside, 140 * 70 * 9 / 10);
  expectRenderLeftNothing();
}

INSTANTIATE_TEST_SUITE_P(Forms, MatteLayer, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
