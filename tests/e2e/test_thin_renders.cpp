// Smart renders one pixel wide or one pixel high are fitted like any other: a column or a row of
// the layer rendered on its own shows the glass where the render of the whole layer has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "test_prerender_host.h"

namespace {

constexpr A_long kW = 960;
constexpr A_long kH = 540;

// One strip of the layer: a column (width 1) or a row (height 1) at `at`.
struct KXThinStrip {
  const char* name;
  bool column;
  A_long at;
};

const KXThinStrip kStrips[] = {
    {"column at the centre", true, kW / 2},
    {"column off centre", true, kW / 2 - 117},
    {"row at the centre", false, kH / 2},
    {"row off centre", false, kH / 2 + 51},
};

class ThinRenders : public KXRenderOnHostTest {
 protected:
  void SetUp() override { setUpLayer(kW, kH); }
  void expectStripMatches(const KXSimPicture& whole, const KXThinStrip& strip);
};

double sMaxChannelDiff(const PF_PixelFloat& a, const PF_PixelFloat& b)
{
  return std::max({std::fabs(a.alpha - b.alpha), std::fabs(a.red - b.red), std::fabs(a.green - b.green),
                   std::fabs(a.blue - b.blue)});
}

}  // namespace

// Stated tolerance: a strip's texture coordinates span one pixel where the whole render spans the
// layer, so its positions differ from the whole render's by less than one pixel; each strip pixel
// lies within 0.1 of the whole render or of a neighbour of the same pixel along the strip's
// length, and no more than 2 % of the strip exceed 0.1 against the pixel itself. Before strips
// were fitted, about a quarter of a column landed elsewhere.
TEST_P(ThinRenders, StripsShowTheGlassOfTheWholeRender)
{
  const KXSimRenderOptions o;
  const KXSimSmartResult whole = kxSimRenderSmart(*effect, PF_LRect{0, 0, kW, kH}, o);
  ASSERT_EQ(whole.err, PF_Err_NONE) << whole.render.returnMessage;
  ASSERT_EQ(whole.output.width, kW);
  ASSERT_EQ(whole.output.height, kH);
  for (const KXThinStrip& s : kStrips) {
    SCOPED_TRACE(s.name);
    expectStripMatches(whole.output, s);
  }
}

void ThinRenders::expectStripMatches(const KXSimPicture& whole, const KXThinStrip& s)
{
  const KXSimRenderOptions o;

  const PF_LRect strip = s.column ? PF_LRect{s.at, 0, s.at + 1, kH} : PF_LRect{0, s.at, kW, s.at + 1};
  const KXSimSmartResult thin = kxSimRenderSmart(*effect, strip, o);
  ASSERT_EQ(thin.err, PF_Err_NONE) << thin.render.returnMessage;
  ASSERT_EQ(thin.output.width, strip.right - strip.left);
  ASSERT_EQ(thin.output.height, strip.bottom - strip.top);
  expectRenderLeftNothing();

  const A_long length = s.column ? kH : kW;
  long apart = 0, glass = 0;
  for (A_long i = 0; i < length; ++i) {
    const A_long x = s.column ? s.at : i;
    const A_long y = s.column ? i : s.at;
    const PF_PixelFloat got = thin.output.unit(x - strip.left, y - strip.top);
    const PF_PixelFloat want = whole.unit(x, y);
    double best = sMaxChannelDiff(got, want);
    for (int d : {-1, 1}) {
      const A_long nx = s.column ? x : std::clamp<A_long>(x + d, 0, kW - 1);
      const A_long ny = s.column ? std::clamp<A_long>(y + d, 0, kH - 1) : y;
      best = std::min(best, sMaxChannelDiff(got, whole.unit(nx, ny)));
    }
    EXPECT_LE(best, 0.1) << "pixel " << x << "," << y;
    apart += sMaxChannelDiff(got, want) > 0.1 ? 1 : 0;
    glass += sMaxChannelDiff(want, kxTestPictureColor(x, y)) > 0.1 ? 1 : 0;
  }
  EXPECT_GE(glass, 10) << "the strip crosses what the effect paints";
  EXPECT_LE(apart, length / 50);
}

INSTANTIATE_TEST_SUITE_P(Forms, ThinRenders, ::testing::ValuesIn(kKXTestForms), kxTestFormName);
