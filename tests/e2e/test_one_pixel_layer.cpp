// Layers one pixel wide or high, at full resolution or left so by downsampling: every pixel the
// glass does not reach passes through exactly, in the smart render at every depth and in the
// classic render.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_bindlist_host.h"

namespace {

struct KXThinLayerCase {
  const char* name;
  A_long width, height;
  int den;  // downsample 1/den
};

const KXThinLayerCase kThinLayers[] = {
    {"OneColumn", 1, 40, 1},       {"OneRow", 40, 1, 1},          {"OnePixel", 1, 1, 1},
    {"OneRowAtOneHalf", 64, 2, 2}, {"OneRowAt1Of48", 64, 48, 48},
};

// Opaque pixels that differ from their neighbours, so a read of the wrong pixel shows.
KXSimPicture sPattern(A_long w, A_long h, int bitDepth)
{
  KXSimPicture p = kxSimMakePicture(w, h, bitDepth);
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      p.setUnit(x, y, PF_PixelFloat{1.0f, float((x * 37 + y * 11) % 256) / 255.0f,
                                    float((x * 5 + y * 71) % 256) / 255.0f, 0.25f + 0.5f * float((x + y) % 2)});
    }
  }
  return p;
}

class OnePixelLayer : public KXEffectOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    // The only glass lies far from the layer and casts no shadow.
    ASSERT_TRUE(effect->setPoint(kKXParamRectAAnchor, PF_Fixed(4000 * 65536), PF_Fixed(4000 * 65536)));
    ASSERT_TRUE(effect->setFloat(kKXParamShadowFactor, 0.0));
  }
  KXSimPicture useLayer(const KXThinLayerCase& c, int bitDepth)
  {
    host->config().layerWidth = c.width;
    host->config().layerHeight = c.height;
    const KXSimPicture picture = sPattern(c.width, c.height, bitDepth);
    EXPECT_TRUE(effect->setLayerPicture(0, std::make_shared<KXSimPicture>(picture)));
    return picture;
  }
  static KXSimRenderOptions sOptions(const KXThinLayerCase& c, int bitDepth)
  {
    KXSimRenderOptions o;
    o.bitDepth = bitDepth;
    o.downsampleX = o.downsampleY = PF_RationalScale{1, static_cast<A_u_long>(c.den)};
    return o;
  }
};

// The output over the layer's own pixels equals the layer at render resolution.
void sExpectPassesThrough(const KXSimPicture& out, const KXSimPicture& layer)
{
  ASSERT_FALSE(out.empty());
  for (A_long y = 0; y < layer.height; ++y) {
    for (A_long x = 0; x < layer.width; ++x) {
      const A_long ox = x - out.originX, oy = y - out.originY;
      ASSERT_TRUE(ox >= 0 && oy >= 0 && ox < out.width && oy < out.height) << x << "," << y;
      const PF_PixelFloat a = out.raw(ox, oy), b = layer.raw(x, y);
      ASSERT_EQ(a.alpha, b.alpha) << x << "," << y;
      ASSERT_EQ(a.red, b.red) << x << "," << y;
      ASSERT_EQ(a.green, b.green) << x << "," << y;
      ASSERT_EQ(a.blue, b.blue) << x << "," << y;
    }
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, OnePixelLayer, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

TEST_P(OnePixelLayer, SmartRenderPassesTheLayerThroughAtEveryDepth)
{
  for (const KXThinLayerCase& c : kThinLayers) {
    for (int depth : {8, 16, 32}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(depth) + " bits");
      const KXSimPicture picture = useLayer(c, depth);
      const KXSimRenderOptions o = sOptions(c, depth);
      const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, o), o);
      ASSERT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
      sExpectPassesThrough(r.output, kxSimDownsamplePicture(picture, o.downsampleX, o.downsampleY));
    }
  }
}

TEST_P(OnePixelLayer, ClassicRenderPassesTheLayerThrough)
{
  for (const KXThinLayerCase& c : kThinLayers) {
    for (int depth : {8, 16}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(depth) + " bits");
      const KXSimPicture picture = useLayer(c, depth);
      const KXSimRenderOptions o = sOptions(c, depth);
      const KXSimClassicResult r = kxSimRenderClassic(*effect, o);
      ASSERT_EQ(r.err, PF_Err_NONE) << r.returnMessage;
      sExpectPassesThrough(r.output, kxSimDownsamplePicture(picture, o.downsampleX, o.downsampleY));
    }
  }
}
