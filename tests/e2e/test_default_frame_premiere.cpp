// The default frame in the editing host, which may supply a background frame behind the layer:
// the glass refracts that frame when it comes in the render's own format, and the layer when it
// comes in any other (reading it at the render's pixel size would read past its buffer).
#include <gtest/gtest.h>

#include <memory>

#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_bindlist_host.h"
#include "test_host_start.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kW = 480;
const A_long kH = 270;

class DefaultFramePremiere : public ::testing::TestWithParam<KXTestForm> {
 protected:
  void SetUp() override
  {
    KXSimHostConfig config;
    config.applId = PF_APPL_ID_PRMR;
    ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, GetParam().path, kW, kH, config));
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
  }
  void TearDown() override
  {
    effect.reset();
    if (host) {
      EXPECT_TRUE(host->balanced()) << host->describeCounters();
    }
  }

  KXSimPicture render(int bitDepth, const std::shared_ptr<const KXSimPicture>& background,
                      PF_PixelFormat backgroundFormat)
  {
    effect->setLayerPicture(0, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, bitDepth)));
    KXSimRenderOptions options;
    options.bitDepth = bitDepth;
    options.background = background;
    options.backgroundFormat = backgroundFormat;
    const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, options), options);
    EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
    EXPECT_EQ(r.render.leftCheckedOut, 0);
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.suitesOutstanding, 0);
    EXPECT_EQ(c.worldsOutstanding, 0);
    return r.output;
  }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, DefaultFramePremiere, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

TEST_P(DefaultFramePremiere, BackgroundFrameOnlyInTheRenderFormat)
{
  // A plain blue background frame, full resolution.
  auto blue = std::make_shared<KXSimPicture>(kxSimMakePicture(kW, kH, 32, PF_PixelFloat{1.0f, 0.0f, 0.0f, 1.0f}));
  struct Case {
    int bitDepth;
    PF_PixelFormat format;  // 0: the render's own
    bool used;
  };
  const Case cases[] = {
      {8, 0, true},
      {16, 0, true},
      {32, 0, true},
      {8, PF_PixelFormat_ARGB128, false},
      {32, PF_PixelFormat_ARGB32, false},
      {16, PF_PixelFormat_ARGB32, false},
  };
  for (const Case& c : cases) {
    const KXSimPicture layerOnly = render(c.bitDepth, nullptr, 0);
    const KXSimPicture withFrame = render(c.bitDepth, blue, c.format);
    ASSERT_EQ(withFrame.width, layerOnly.width);
    // The centre of the glass shows blue when the background frame is the backdrop.
    const PF_PixelFloat centre = withFrame.unit(kW / 2, kH / 2);
    if (c.used) {
      EXPECT_GT(centre.blue, 0.8f) << c.bitDepth;
      EXPECT_LT(centre.red, 0.2f) << c.bitDepth;
      // Far from the glass the layer still passes through.
      EXPECT_EQ(withFrame.raw(2, 2).red, layerOnly.raw(2, 2).red);
    } else {
      EXPECT_EQ(withFrame.argb, layerOnly.argb) << c.bitDepth << " bits, format " << c.format;
    }
  }
}
