// What the pre-render and render tests through the simulated host share: an effect instance
// with its parameters declared, on a host that ran global setup, over a test picture; and the
// checks that a command left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host_smart.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_bindlist_host.h"

// Colour bars with fine lines, opaque, in the unit scale.
inline PF_PixelFloat kxTestPictureColor(A_long x, A_long y)
{
  const float bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  const float* c = bars[(x / 64) % 8];
  const float line = ((x % 16) == 0 || (y % 16) == 0) ? 0.5f : 1.0f;
  return PF_PixelFloat{1.0f, c[0] * line, c[1] * line, c[2] * line};
}

inline std::shared_ptr<KXSimPicture> kxTestPicture(A_long width, A_long height, int bitDepth)
{
  auto picture = std::make_shared<KXSimPicture>(kxSimMakePicture(width, height, bitDepth));
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      picture->setUnit(x, y, kxTestPictureColor(x, y));
    }
  }
  return picture;
}

class KXRenderOnHostTest : public KXEffectOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(0, kxTestPicture(host->config().layerWidth,
                                                         host->config().layerHeight, 8)));
    host->clearCaptures();
  }

  // SetUp over a layer of width x height holding the test picture: the host takes the size
  // before the parameters are declared, since point defaults are percent of it.
  void setUpLayer(A_long width, A_long height)
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    host->config().layerWidth = width;
    host->config().layerHeight = height;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(0, kxTestPicture(width, height, 8)));
    host->clearCaptures();
  }

  // Nothing a render took is left: parameters, layer pixels, suites, worlds, pre-render data.
  void expectRenderLeftNothing()
  {
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.checkoutsOutstanding, 0);
    EXPECT_EQ(c.layerPixelsOutstanding, 0);
    EXPECT_EQ(c.commandsLeavingLayerPixels, 0);
    EXPECT_EQ(c.suitesOutstanding, 0);
    EXPECT_EQ(c.commandsLeavingSuites, 0);
    EXPECT_EQ(c.preRenderDataOutstanding, 0);
    EXPECT_EQ(c.worldsOutstanding, 0);
    EXPECT_EQ(c.renderMisuses, 0);
    EXPECT_EQ(c.escapedExceptions, 0);
  }
};

inline bool operator==(const PF_LRect& a, const PF_LRect& b)
{
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& os, const PF_LRect& r)
{
  return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
