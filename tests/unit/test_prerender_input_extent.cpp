// What pre-render takes from the input checkout at downsampled renders, with and without a
// reference size from the host: the same layer gives the same backdrop bounds and optics
// reference at full resolution and the same support in render pixels either way.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "KXPrismVeil_PreRender.h"
#include "kx_test_rects.h"

namespace {

namespace kpb = kx_prerender_bounds;

struct KXExtentCase {
  const char* name;
  A_long layerW, layerH;  // full resolution, as in_data reports it
  int den;                // downsampling 1/den on both axes
  bool hostReference;     // the host reports the reference size (render pixels)
  A_long renderW, renderH;
};

void PrintTo(const KXExtentCase& c, std::ostream* os) { *os << c.name; }

class PreRenderInputExtent : public ::testing::TestWithParam<KXExtentCase> {};

PF_CheckoutResult sInputCheckout(const KXExtentCase& c)
{
  PF_CheckoutResult r;
  std::memset(&r, 0, sizeof(r));
  r.max_result_rect = PF_LRect{0, 0, c.renderW, c.renderH};
  r.result_rect = r.max_result_rect;
  if (c.hostReference) {
    r.ref_width = c.renderW;
    r.ref_height = c.renderH;
  }
  return r;
}

}  // namespace

TEST_P(PreRenderInputExtent, UnitsStayStraight)
{
  const KXExtentCase& c = GetParam();
  const double ds = 1.0 / c.den;
  const KXPreRenderInputExtent e =
      kxPreRenderInputExtent(sInputCheckout(c), c.layerW, c.layerH, ds, ds, double(c.den), double(c.den));
  EXPECT_EQ(e.supportRender, (kpb::Rect{0, 0, c.renderW, c.renderH}));
  EXPECT_EQ(e.backdropFull, (kpb::Rect{0, 0, c.renderW * c.den, c.renderH * c.den}));
  EXPECT_EQ(e.opticsReferenceWidth, c.renderW * c.den);
  EXPECT_EQ(e.opticsReferenceHeight, c.renderH * c.den);
}

// Without a maximum result the reference frame alone gives the backdrop, in the same units.
TEST_P(PreRenderInputExtent, ReferenceFrameAloneWhenTheMaximumResultIsEmpty)
{
  const KXExtentCase& c = GetParam();
  PF_CheckoutResult r = sInputCheckout(c);
  r.max_result_rect = PF_LRect{0, 0, 0, 0};
  const double ds = 1.0 / c.den;
  const KXPreRenderInputExtent e = kxPreRenderInputExtent(r, c.layerW, c.layerH, ds, ds, double(c.den), double(c.den));
  EXPECT_EQ(e.supportRender, (kpb::Rect{0, 0, c.renderW, c.renderH}));
  EXPECT_EQ(e.backdropFull, (kpb::Rect{0, 0, c.renderW * c.den, c.renderH * c.den}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreRenderInputExtent,
    ::testing::Values(KXExtentCase{"Full_HostReference", 1000, 600, 1, true, 1000, 600},
                      KXExtentCase{"Full_NoHostReference", 1000, 600, 1, false, 1000, 600},
                      KXExtentCase{"Half_HostReference", 1000, 600, 2, true, 500, 300},
                      KXExtentCase{"Half_NoHostReference", 1000, 600, 2, false, 500, 300},
                      KXExtentCase{"Quarter_HostReference", 1000, 600, 4, true, 250, 150},
                      KXExtentCase{"Quarter_NoHostReference", 1000, 600, 4, false, 250, 150},
                      // an odd size: the render rounds its pixels up, 501 x 301 at 1/2
                      KXExtentCase{"HalfOddSize_HostReference", 1001, 601, 2, true, 501, 301},
                      KXExtentCase{"HalfOddSize_NoHostReference", 1001, 601, 2, false, 501, 301}),
    [](const ::testing::TestParamInfo<KXExtentCase>& info) { return std::string(info.param.name); });
