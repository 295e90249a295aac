// The default frame through the simulated host and a built plug-in: glass over the built-in test
// picture of kxpv-render, and how renders of it in other depths, with the classic command, at
// half resolution and on several threads at once compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_bindlist_host.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kW = 1920;
const A_long kH = 1080;
// The default rounded rectangle: 500 x 250 pixels about the layer's centre.
const A_long kGlassLeft = 710, kGlassTop = 415, kGlassRight = 1210, kGlassBottom = 665;
// How far the default drop shadow may paint beyond the glass: 25 x 16 + hypot(0, -10) + 1 pixels.
const A_long kShadowReach = 411;
// Parameter indices.
const PF_ParamIndex kBlurRadius = 58, kEnableVisualEffects = 62;
const PF_ParamIndex kAnchors[] = {13, 24, 35};

double sLuma(const PF_PixelFloat& p) { return 0.2126 * p.red + 0.7152 * p.green + 0.0722 * p.blue; }

double sDifference(const PF_PixelFloat& a, const PF_PixelFloat& b)
{
  return std::max({std::fabs(a.alpha - b.alpha), std::fabs(a.red - b.red), std::fabs(a.green - b.green),
                   std::fabs(a.blue - b.blue)});
}

// Full-resolution pixels farther than `reach` from the glass rectangle on either axis.
bool sBeyond(A_long x, A_long y, A_long reach)
{
  return x < kGlassLeft - reach || x >= kGlassRight + reach || y < kGlassTop - reach || y >= kGlassBottom + reach;
}

bool sInsideGlass(A_long x, A_long y, A_long inset)
{
  return x >= kGlassLeft + inset && x < kGlassRight - inset && y >= kGlassTop + inset && y < kGlassBottom - inset;
}

// One effect instance over the test picture in the depth of the render.
class DefaultFrame : public KXEffectOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    usePicture(8);
  }
  void usePicture(int bitDepth)
  {
    picture = std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, bitDepth));
    ASSERT_TRUE(effect->setLayerPicture(0, picture));
  }
  // The whole layer through the smart protocol, the output cut to the layer's rectangle.
  static KXSimPicture smart(KXSimEffect& on, const KXSimRenderOptions& options = {})
  {
    const PF_LRect layer = kxSimLayerRequest(on, options);
    const KXSimSmartResult r = kxSimRenderSmart(on, layer, options);
    EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
    EXPECT_EQ(r.render.leftCheckedOut, 0);
    EXPECT_EQ(r.pre.deleterCalls, 1);
    return kxSimCropPicture(r.output, PF_LRect{layer.left - r.output.originX, layer.top - r.output.originY,
                                               layer.right - r.output.originX, layer.bottom - r.output.originY});
  }
  KXSimPicture smart(const KXSimRenderOptions& options = {}) { return smart(*effect, options); }
  void expectNothingOutstanding()
  {
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.checkoutsOutstanding, 0);
    EXPECT_EQ(c.layerPixelsOutstanding, 0);
    EXPECT_EQ(c.suitesOutstanding, 0);
    EXPECT_EQ(c.preRenderDataOutstanding, 0);
    EXPECT_EQ(c.worldsOutstanding, 0);
    EXPECT_EQ(c.escapedExceptions, 0);
  }

  std::shared_ptr<KXSimPicture> picture;
};

KXSimRenderOptions sDepth(int bitDepth)
{
  KXSimRenderOptions o;
  o.bitDepth = bitDepth;
  return o;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, DefaultFrame, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

TEST_P(DefaultFrame, GlassWithShadowAndHighlightOverTheTestPicture)
{
  const KXSimPicture out = smart();
  ASSERT_EQ(out.width, kW);
  ASSERT_EQ(out.height, kH);
  long glassChanged = 0, glassPixels = 0;
  double highlight = 0.0;
  double shadowIn = 0.0, shadowOut = 0.0;
  for (A_long y = 0; y < kH; ++y) {
    for (A_long x = 0; x < kW; ++x) {
      const PF_PixelFloat o = out.unit(x, y);
      const PF_PixelFloat i = picture->unit(x, y);
      if (sBeyond(x, y, kShadowReach)) {
        // Beyond the reach of the glass and its shadow every pixel is the picture's own.
        ASSERT_EQ(sDifference(out.raw(x, y), picture->raw(x, y)), 0.0) << x << "," << y;
      }
      if (sInsideGlass(x, y, 8)) {
        ++glassPixels;
        glassChanged += sDifference(o, i) > 2.0 / 255;
      }
      if (sInsideGlass(x, y, 0) && !sInsideGlass(x, y, 10)) highlight = std::max(highlight, sLuma(o) - sLuma(i));
      if (x >= 860 && x < 1060 && y >= kGlassBottom + 2 && y < kGlassBottom + 20) {
        shadowIn += sLuma(i);
        shadowOut += sLuma(o);
      }
    }
  }
  EXPECT_GT(glassChanged, glassPixels / 2) << "the glass frosts and refracts what lies behind it";
  EXPECT_GT(highlight, 0.15) << "the rim lights up";
  EXPECT_LT(shadowOut, shadowIn * 0.97) << "the drop shadow darkens the picture below the glass";
  expectNothingOutstanding();
}

TEST_P(DefaultFrame, ClearGlassOnlyBendsThePictureAtItsEdge)
{
  // Without frost and the visual effects the glass changes the picture only by refraction, which
  // moves content near the edge; nothing outside the glass changes.
  ASSERT_TRUE(effect->setFloat(kBlurRadius, 0.0));
  ASSERT_TRUE(effect->setCheckbox(kEnableVisualEffects, false));
  const KXSimPicture out = smart();
  long edgeChanged = 0, edgePixels = 0;
  for (A_long y = 0; y < kH; ++y) {
    for (A_long x = 0; x < kW; ++x) {
      if (!sInsideGlass(x, y, -2)) {
        ASSERT_EQ(sDifference(out.raw(x, y), picture->raw(x, y)), 0.0) << x << "," << y;
      } else if (!sInsideGlass(x, y, 20)) {
        ++edgePixels;
        edgeChanged += sDifference(out.unit(x, y), picture->unit(x, y)) > 2.0 / 255;
      }
    }
  }
  EXPECT_GT(edgeChanged, edgePixels / 4);
  expectNothingOutstanding();
}

TEST_P(DefaultFrame, DepthsAgreeWithinQuantisation)
{
  // The picture itself differs by up to half a step of 8 bits between the depths, the 8-bit output
  // truncates, and the frosted copy is kept in the render depth: 2 steps of 8 bits in all.
  const double kTolerance = 2.0 / 255;
  std::vector<KXSimPicture> renders;
  for (int depth : {8, 16, 32}) {
    usePicture(depth);
    renders.push_back(smart(sDepth(depth)));
    EXPECT_EQ(renders.back().bitDepth, depth);
  }
  for (size_t a = 0; a < renders.size(); ++a) {
    for (size_t b = a + 1; b < renders.size(); ++b) {
      double worst = 0.0;
      for (A_long y = 0; y < kH; ++y) {
        for (A_long x = 0; x < kW; ++x) worst = std::max(worst, sDifference(renders[a].unit(x, y), renders[b].unit(x, y)));
      }
      EXPECT_LE(worst, kTolerance) << "renders " << a << " and " << b;
    }
  }
  expectNothingOutstanding();
}

TEST_P(DefaultFrame, SmartAndClassicRendersAgree)
{
  // Built-in shapes on a 2D layer: the classic render fills the same frame from the parameter
  // array that pre-render builds, so the pixels are the same.
  for (int depth : {8, 16}) {
    usePicture(depth);
    const KXSimPicture viaSmart = smart(sDepth(depth));
    const KXSimClassicResult classic = kxSimRenderClassic(*effect, sDepth(depth));
    ASSERT_TRUE(classic.ran);
    ASSERT_EQ(classic.err, PF_Err_NONE) << classic.returnMessage;
    ASSERT_EQ(classic.output.width, kW);
    ASSERT_EQ(classic.output.height, kH);
    EXPECT_EQ(classic.output.argb, viaSmart.argb) << depth << " bits";
  }
  expectNothingOutstanding();
}

TEST_P(DefaultFrame, HalfResolutionMatchesTheFullRenderScaled)
{
  const KXSimPicture full = smart();
  KXSimRenderOptions half;
  half.downsampleX = half.downsampleY = PF_RationalScale{1, 2};
  // The anchors of the three rectangles stay in layer pixels; the host hands them to the half
  // render in render pixels and keeps them as they are.
  std::vector<PF_PointDef> anchors;
  for (PF_ParamIndex anchor : kAnchors) anchors.push_back(effect->param(anchor).current.u.td);
  const KXSimPicture small = smart(half);
  for (size_t i = 0; i < anchors.size(); ++i) {
    EXPECT_EQ(effect->param(kAnchors[i]).current.u.td.x_value, anchors[i].x_value);
    EXPECT_EQ(effect->param(kAnchors[i]).current.u.td.y_value, anchors[i].y_value);
  }
  const KXSimPicture scaled = kxSimDownsamplePicture(full, half.downsampleX, half.downsampleY);
  ASSERT_EQ(small.width, kW / 2);
  ASSERT_EQ(small.height, kH / 2);
  // Tolerance: beyond the reach of the glass and its shadow the two are the same picture. Within
  // it the mean difference stays under 0.2 %, 99 % of the pixels differ by at most 2 steps of
  // 8 bits and none by more than 0.2: the half render refracts and frosts a picture whose
  // one-pixel lines were already averaged, so single pixels on the rim may differ more.
  std::vector<double> within;
  double sum = 0.0;
  for (A_long y = 0; y < small.height; ++y) {
    for (A_long x = 0; x < small.width; ++x) {
      const double d = sDifference(small.unit(x, y), scaled.unit(x, y));
      if (sBeyond(2 * x, 2 * y, kShadowReach + 2)) {
        ASSERT_EQ(d, 0.0) << x << "," << y;
      } else {
        within.push_back(d);
        sum += d;
      }
    }
  }
  ASSERT_FALSE(within.empty());
  std::sort(within.begin(), within.end());
  EXPECT_LT(sum / within.size(), 0.002);
  EXPECT_LE(within[within.size() * 99 / 100], 2.0 / 255 + 1e-6);
  EXPECT_LE(within.back(), 0.2);
  expectNothingOutstanding();
}

TEST_P(DefaultFrame, FourSmartRendersAtOnceEqualSerialRenders)
{
  const int depths[4] = {8, 16, 32, 8};
  std::vector<KXSimPicture> serial;
  for (int depth : depths) serial.push_back(smart(sDepth(depth)));
  std::vector<KXSimPicture> together(4);
  std::vector<std::thread> threads;
  KXSimEffect& shared = *effect;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&together, &shared, &depths, i]() { together[i] = smart(shared, sDepth(depths[i])); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(together[i].bitDepth, depths[i]);
    EXPECT_EQ(together[i].argb, serial[i].argb) << "render " << i;
  }
  expectNothingOutstanding();
}

TEST(DefaultFrameForms, BothFormsDrawTheSamePixels)
{
  std::vector<KXSimPicture> outputs;
  for (const KXTestForm& form : kKXTestForms) {
    KXSimHost host(form.path);
    ASSERT_TRUE(host.loaded()) << host.loadError();
    ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
    KXSimEffect effect(host);
    ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect.setLayerPicture(0, std::make_shared<KXSimPicture>(kxpvTestPicture(640, 360, 16))));
    const KXSimSmartResult r = kxSimRenderSmart(effect, kxSimLayerRequest(effect, sDepth(16)), sDepth(16));
    ASSERT_EQ(r.err, PF_Err_NONE) << form.name;
    outputs.push_back(r.output);
  }
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].argb, outputs[1].argb);
}
