// Through the simulated host for both forms: a render of the whole maximum result, which reaches
// beyond the layer by the glass and its shadow, is transparent beyond the layer except for the
// shadow (and the glass itself); and the drop shadow of a downsampled render is the full render's
// shadow carried to render pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_bindlist_host.h"

namespace {

KXSimRenderOptions sAt(int den, int bitDepth)
{
  KXSimRenderOptions o;
  o.bitDepth = bitDepth;
  o.downsampleX = o.downsampleY = PF_RationalScale{1, static_cast<A_u_long>(den)};
  return o;
}

// A smart render of the instance's whole maximum result rectangle.
KXSimPicture sRenderMaxResult(KXSimEffect& effect, const KXSimRenderOptions& o)
{
  PF_LRect maxResult{0, 0, 0, 0};
  {
    KXSimSmartRender pre(effect, kxSimLayerRequest(effect, o), o);
    EXPECT_EQ(pre.preRender(), PF_Err_NONE);
    maxResult = pre.preRecord().output.max_result_rect;
  }
  const KXSimSmartResult r = kxSimRenderSmart(effect, maxResult, o);
  EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  EXPECT_EQ(r.render.leftCheckedOut, 0);
  return r.output;
}

class GlassBeyondLayer : public KXEffectOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
  }
  // The layer the effect is applied to; the host takes its size as the layer's.
  void useLayer(const KXSimPicture& picture)
  {
    host->config().layerWidth = picture.width;
    host->config().layerHeight = picture.height;
    ASSERT_TRUE(effect->setLayerPicture(0, std::make_shared<KXSimPicture>(picture)));
  }
  void placeGlass(double cx, double cy, double w, double h)
  {
    ASSERT_TRUE(effect->setPoint(kKXParamRectAAnchor, PF_Fixed(cx * 65536), PF_Fixed(cy * 65536)));
    ASSERT_TRUE(effect->setFloat(kKXParamRectAWidth, w));
    ASSERT_TRUE(effect->setFloat(kKXParamRectAHeight, h));
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, GlassBeyondLayer, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

TEST_P(GlassBeyondLayer, BeyondTheLayerOnlyTheGlassAndItsShadowShow)
{
  // An opaque grey layer; a 120 x 60 glass across its bottom edge (rows 170 to 230 of a layer 200
  // high) with a black shadow of factor 60, so at most 0.36 opaque, reaching 411 pixels.
  const double kShadowReach = 411.0, kShadowMax = 0.36;
  const A_long kW = 320, kH = 200;
  useLayer(kxSimMakePicture(kW, kH, 16, PF_PixelFloat{1, 0.5f, 0.5f, 0.5f}));
  placeGlass(160, 200, 120, 60);
  ASSERT_TRUE(effect->setFloat(kKXParamShadowFactor, 60.0));
  for (int den : {1, 2}) {
    SCOPED_TRACE("1/" + std::to_string(den));
    const KXSimRenderOptions o = sAt(den, 16);
    const KXSimPicture out = sRenderMaxResult(*effect, o);
    ASSERT_FALSE(out.empty());
    const double s = 1.0 / den;
    const A_long layerW = kxSimScaledSize(kW, o.downsampleX);
    const A_long layerH = kxSimScaledSize(kH, o.downsampleY);
    // the output reaches well beyond the layer on every side
    ASSERT_LT(out.originX, -100 * s);
    ASSERT_GT(out.originY + out.height, layerH + 100 * s);
    long shadowed = 0, clear = 0;
    for (A_long y = 0; y < out.height; ++y) {
      for (A_long x = 0; x < out.width; ++x) {
        const A_long lx = x + out.originX, ly = y + out.originY;
        if (lx >= 0 && ly >= 0 && lx < layerW && ly < layerH) continue;
        // full-resolution distance from the glass's box, grown by 2 pixels for its rim
        const double fx = (lx + 0.5) * den, fy = (ly + 0.5) * den;
        const double dx = std::max({100.0 - 2 - fx, fx - 220.0 - 2, 0.0});
        const double dy = std::max({170.0 - 2 - fy, fy - 230.0 - 2, 0.0});
        if (dx == 0.0 && dy == 0.0) continue;
        const PF_PixelFloat p = out.unit(x, y);
        // nothing of the layer: only black shadow over nothing
        ASSERT_EQ(p.red, 0.0f) << lx << "," << ly;
        ASSERT_EQ(p.green, 0.0f) << lx << "," << ly;
        ASSERT_EQ(p.blue, 0.0f) << lx << "," << ly;
        ASSERT_LE(p.alpha, kShadowMax + 1e-3) << lx << "," << ly;
        if (std::hypot(dx, dy) > kShadowReach + 2 * den) {
          ASSERT_EQ(p.alpha, 0.0f) << lx << "," << ly;
        }
        if (p.alpha == 0.0f) ++clear;
        if (fx > 130.0 && fx < 190.0 && fy > 232.0 && fy < 240.0) {
          EXPECT_GT(p.alpha, 0.1) << "the shadow falls below the glass beyond the layer " << lx << "," << ly;
          ++shadowed;
        }
      }
    }
    EXPECT_GT(shadowed, 0);
    EXPECT_GT(clear, 0);
    // far from the glass the layer shows as it is
    const PF_PixelFloat corner = out.unit(-out.originX, -out.originY);
    EXPECT_EQ(corner.alpha, 1.0f);
    EXPECT_NEAR(corner.red, 0.5, 1e-4);
  }
}

TEST_P(GlassBeyondLayer, DownsampledShadowIsTheFullShadowScaled)
{
  // A 1280 x 720 layer, clear but for an opaque 200 x 100 block at its centre, and a shadow of
  // factor 100 falling on the clear part: the shadow's alpha is read straight from the output.
  // The silhouette is the built-in rectangle over the block, or the block itself (Self Layer,
  // through the distance field). Along the column through the centre, each render pixel of the
  // 1/2 and 1/3 renders holds the mean of the full render's pixels it covers, within 0.01 (the
  // render pixel grid lies up to half a render pixel off the full one; the shadow changes by
  // less than 0.006 per full pixel).
  const A_long W = 1280, H = 720;
  const A_long kBottom = 410;  // the block's and the glass's last row is 409
  KXSimPicture layer = kxSimMakePicture(W, H, 32);
  for (A_long y = 310; y < kBottom; ++y) {
    for (A_long x = 540; x < 740; ++x) layer.setUnit(x, y, PF_PixelFloat{1, 1, 1, 1});
  }
  useLayer(layer);
  placeGlass(640, 360, 200, 100);
  ASSERT_TRUE(effect->setFloat(kKXParamShadowFactor, 100.0));
  for (A_long source : {1, 3}) {
    SCOPED_TRACE("silhouette from " + std::to_string(source));
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, source));
    const KXSimSmartResult full = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, sAt(1, 32)), sAt(1, 32));
    ASSERT_EQ(full.err, PF_Err_NONE);
    ASSERT_EQ(full.output.originY, 0);
    // the shadow reaches far below the glass at full resolution
    EXPECT_GT(full.output.unit(640, kBottom + 100).alpha, 0.01);
    for (int den : {2, 3}) {
      SCOPED_TRACE("1/" + std::to_string(den));
      const KXSimSmartResult part =
          kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, sAt(den, 32)), sAt(den, 32));
      ASSERT_EQ(part.err, PF_Err_NONE);
      ASSERT_EQ(part.output.originY, 0);
      const A_long cx = 640 / den;
      double worst = 0.0, strongest = 0.0;
      for (A_long k = (kBottom + 8) / den + 1; (k + 1) * den <= H; ++k) {
        double mean = 0.0;
        for (int i = 0; i < den; ++i) mean += full.output.unit(640, k * den + i).alpha;
        mean /= den;
        const double got = part.output.unit(cx, k).alpha;
        worst = std::max(worst, std::fabs(got - mean));
        strongest = std::max(strongest, got);
      }
      EXPECT_LE(worst, 0.01);
      EXPECT_GT(strongest, 0.25) << "the profile starts in the strong part of the shadow";
    }
  }
}
