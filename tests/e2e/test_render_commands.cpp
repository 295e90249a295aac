// The render commands through the simulated host, for both platform forms: the default frame
// with pixels untouched beyond the glass's reach, 8, 16 and 32 bits, the classic render against
// the smart render, a downsampled render against the full one, the GPU smart-render command and
// a smart render without pre-render data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "test_prerender_host.h"

namespace {

class RenderCommands : public KXRenderOnHostTest {};

struct Difference {
  double max = 0.0;
  double mean = 0.0;
  double share = 0.0;  // of channel values more than 4/255 apart
};

// Channel differences on the unit scale over the pixels both pictures cover (layer coordinates
// at the pictures' resolution), within `region` of `a` when it is not empty.
Difference sDifference(const KXSimPicture& a, const KXSimPicture& b, PF_LRect region = PF_LRect{0, 0, 0, 0})
{
  if (region.right <= region.left || region.bottom <= region.top) region = PF_LRect{0, 0, a.width, a.height};
  Difference d;
  long count = 0;
  for (A_long y = std::max<A_long>(region.top, 0); y < std::min(region.bottom, a.height); ++y) {
    for (A_long x = std::max<A_long>(region.left, 0); x < std::min(region.right, a.width); ++x) {
      const A_long bx = x + a.originX - b.originX;
      const A_long by = y + a.originY - b.originY;
      if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
      const PF_PixelFloat p = a.unit(x, y);
      const PF_PixelFloat q = b.unit(bx, by);
      for (double c : {p.alpha - q.alpha, p.red - q.red, p.green - q.green, p.blue - q.blue}) {
        d.max = std::max(d.max, std::fabs(c));
        d.mean += std::fabs(c);
        d.share += std::fabs(c) > 4.0 / 255.0 ? 1.0 : 0.0;
        ++count;
      }
    }
  }
  if (count) {
    d.mean /= count;
    d.share /= count;
  }
  return d;
}

// Each 2 x 2 block of a picture averaged into one pixel.
KXSimPicture sHalve(const KXSimPicture& full)
{
  KXSimPicture half = kxSimMakePicture(full.width / 2, full.height / 2, 32);
  half.originX = full.originX / 2;
  half.originY = full.originY / 2;
  for (A_long y = 0; y < half.height; ++y) {
    for (A_long x = 0; x < half.width; ++x) {
      PF_PixelFloat sum{0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const PF_PixelFloat p = full.unit(2 * x + (k & 1), 2 * y + (k >> 1));
        sum.alpha += p.alpha / 4;
        sum.red += p.red / 4;
        sum.green += p.green / 4;
        sum.blue += p.blue / 4;
      }
      half.setUnit(x, y, sum);
    }
  }
  return half;
}

TEST_P(RenderCommands, DefaultFrameLeavesEverythingBeyondTheGlassAlone)
{
  const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  ASSERT_TRUE(r.render.ran);
  EXPECT_EQ(r.render.outputRect, (PF_LRect{0, 0, 1920, 1080}));
  ASSERT_EQ(r.output.width, 1920);
  ASSERT_EQ(r.output.height, 1080);

  // The input, and nothing else, was checked out and back in; the data was freed once.
  ASSERT_EQ(r.render.pixelCheckouts.size(), 1u);
  EXPECT_EQ(r.render.pixelCheckouts[0].checkoutId, 10001);
  EXPECT_EQ(r.render.checkins, std::vector<A_long>{10001});
  EXPECT_EQ(r.render.outputCheckouts, 1);
  EXPECT_EQ(r.render.leftCheckedOut, 0);
  EXPECT_EQ(r.pre.deleterCalls, 1);

  // Shape A with its merge pad covers 679..1241 x 384..696; with the shadow's reach of 411
  // pixels nothing left of 268 or right of 1652 may change.
  const std::shared_ptr<const KXSimPicture> input = effect->layerPicture(0);
  long changedInside = 0;
  for (A_long y = 0; y < 1080; ++y) {
    for (A_long x = 0; x < 1920; ++x) {
      const PF_PixelFloat in = input->raw(x, y);
      const PF_PixelFloat out = r.output.raw(x, y);
      const bool same = in.alpha == out.alpha && in.red == out.red && in.green == out.green && in.blue == out.blue;
      if (x < 268 || x >= 1652) {
        ASSERT_TRUE(same) << "pixel " << x << ", " << y;
      } else if (x >= 700 && x < 1220 && y >= 400 && y < 680) {
        changedInside += same ? 0 : 1;
      }
    }
  }
  EXPECT_GT(changedInside, 100000);  // the glass refracts and frosts what lies under it
  expectRenderLeftNothing();
}

TEST_P(RenderCommands, DepthsAgreeWithinQuantisation)
{
  std::vector<KXSimPicture> outputs;
  for (int depth : {8, 16, 32}) {
    KXSimRenderOptions options;
    options.bitDepth = depth;
    const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect), options);
    ASSERT_EQ(r.err, PF_Err_NONE) << depth;
    ASSERT_EQ(r.output.bitDepth, depth);
    outputs.push_back(r.output);
  }
  // A channel step is 1/255 in 8 bits and 1/32768 in 16 bits. The frosted copy of the backdrop
  // is kept at the world's depth and the output is rounded again, so a pixel may be up to two
  // steps from the float render, and on average well below one.
  const Difference d8 = sDifference(outputs[0], outputs[2]);
  const Difference d16 = sDifference(outputs[1], outputs[2]);
  EXPECT_LE(d8.max, 2.0 / 255.0) << "8 bits against 32 bits";
  EXPECT_LE(d8.mean, 0.25 / 255.0) << "8 bits against 32 bits";
  EXPECT_LE(d16.max, 2.0 / 32768.0) << "16 bits against 32 bits";
  EXPECT_LE(d16.mean, 0.25 / 32768.0) << "16 bits against 32 bits";
  expectRenderLeftNothing();
}

TEST_P(RenderCommands, ClassicRenderAgreesWithTheSmartRender)
{
  for (int depth : {8, 16}) {
    KXSimRenderOptions options;
    options.bitDepth = depth;
    const KXSimSmartResult smart = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect), options);
    const KXSimClassicResult classic = kxSimRenderClassic(*effect, options);
    ASSERT_EQ(smart.err, PF_Err_NONE);
    ASSERT_TRUE(classic.ran);
    ASSERT_EQ(classic.err, PF_Err_NONE) << classic.returnMessage;
    ASSERT_EQ(classic.output.bitDepth, depth);
    const Difference d = sDifference(classic.output, smart.output);
    EXPECT_EQ(d.max, 0.0) << depth << " bits";
  }
  expectRenderLeftNothing();
}

TEST_P(RenderCommands, ClassicRenderAtAnOutputOrigin)
{
  KXSimRenderOptions options;
  options.outputOriginX = 40;
  options.outputOriginY = 24;
  const KXSimClassicResult classic = kxSimRenderClassic(*effect, options);
  ASSERT_EQ(classic.err, PF_Err_NONE) << classic.returnMessage;
  EXPECT_EQ(classic.output.originX, 40);
  EXPECT_EQ(classic.output.originY, 24);
  expectRenderLeftNothing();
}

TEST_P(RenderCommands, ClassicRenderInMatteLayerMode)
{
  ASSERT_TRUE(effect->setPopup(5, 2));
  ASSERT_TRUE(effect->setLayerPicture(7, kxTestPicture(320, 200, 8)));
  const KXSimClassicResult classic = kxSimRenderClassic(*effect);
  EXPECT_EQ(classic.err, PF_Err_NONE) << classic.returnMessage;
  expectRenderLeftNothing();

  // The matte cannot be checked out: that code, and no render.
  host->faults().failCall("checkout_param", 617, 0, 1);
  const KXSimClassicResult failed = kxSimRenderClassic(*effect);
  host->faults().clear();
  EXPECT_EQ(failed.err, 617);
  expectRenderLeftNothing();
}

TEST_P(RenderCommands, HalfResolutionMatchesTheFullRenderScaled)
{
  // A shrinking or mirroring magnification shows no backdrop beyond the backdrop's bounds, so
  // those bounds must come out right at half resolution too.
  for (double magnification : {1.0, 0.5, -1.0}) {
    SCOPED_TRACE(magnification);
    ASSERT_TRUE(effect->setFloat(54, magnification));
    // The anchor is set in layer pixels once; the host hands it to the half render in render
    // pixels.
    ASSERT_TRUE(effect->setPoint(13, 960 << 16, 540 << 16));
    const KXSimSmartResult full = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect));
    KXSimRenderOptions half;
    half.downsampleX = half.downsampleY = PF_RationalScale{1, 2};
    const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, half), half);
    ASSERT_EQ(full.err, PF_Err_NONE);
    ASSERT_EQ(r.err, PF_Err_NONE);
    ASSERT_EQ(r.output.width, 960);
    ASSERT_EQ(r.output.height, 540);
    const KXSimPicture halved = sHalve(full.output);
    const Difference glass = sDifference(r.output, halved, PF_LRect{300, 160, 660, 380});
    const Difference all = sDifference(r.output, halved);
    // Tolerance: under the glass the mean channel difference stays below 1/255 and at most 2 %
    // of the channel values are more than 4/255 apart (the glass edge and the picture's
    // one-pixel lines alias differently at the two resolutions); over the whole frame the same.
    EXPECT_LE(glass.mean, 1.0 / 255.0);
    EXPECT_LE(glass.share, 0.02);
    EXPECT_LE(all.mean, 1.0 / 255.0);
    EXPECT_LE(all.share, 0.02);
    // Without the glass the same region is far off: the comparison sees the glass.
    const Difference noGlass =
        sDifference(r.output, sHalve(*effect->layerPicture(0)), PF_LRect{300, 160, 660, 380});
    EXPECT_GT(noGlass.mean, 5.0 / 255.0);
  }
  expectRenderLeftNothing();
}

TEST_P(RenderCommands, GpuSmartRenderIsAnsweredWithoutRendering)
{
  KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(render.preRender(), PF_Err_NONE);
  EXPECT_EQ(render.render(PF_Cmd_SMART_RENDER_GPU), PF_Err_BAD_CALLBACK_PARAM);
  const KXSimSmartRenderRecord& rec = render.renderRecord();
  EXPECT_TRUE(rec.ran);
  EXPECT_EQ(rec.checkins, std::vector<A_long>{10001});
  EXPECT_EQ(rec.leftCheckedOut, 0);
  EXPECT_EQ(render.preRecord().deleterCalls, 1);
  expectRenderLeftNothing();
}

TEST_P(RenderCommands, SmartRenderWithoutPreRenderData)
{
  KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(render.preRender(), PF_Err_NONE);
  render.renderInput().pre_render_data = nullptr;
  EXPECT_EQ(render.render(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(render.renderRecord().pixelCheckouts.empty());
  EXPECT_EQ(render.renderRecord().outputCheckouts, 0);
  EXPECT_EQ(render.preRecord().deleterCalls, 1);  // the host still frees what it kept
  expectRenderLeftNothing();
}

INSTANTIATE_TEST_SUITE_P(Forms, RenderCommands, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
