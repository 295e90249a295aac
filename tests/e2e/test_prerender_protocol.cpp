// Smart pre-render through the simulated host, for both platform forms: the padded input
// request and the result rectangles, an empty request, the matte checkouts, the cache identity
// and the snapshot handed over.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_CacheIdentity.h"
#include "KXPrismVeil/KXPrismVeil_RenderFrame.h"
#include "test_prerender_host.h"

namespace {

const PF_ParamIndex kSilhouetteFrom = 5;
const PF_ParamIndex kMatteLayer = 7;
const PF_ParamIndex kFitMatte = 8;
const PF_ParamIndex kShadowEnable = 82;

class PreRenderProtocol : public KXRenderOnHostTest {};

template <class T>
T sAt(const std::vector<uint8_t>& bytes, size_t offset)
{
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The frame pre-render handed over, read back from its snapshot (the record layouts come from
// the effect's headers; the plug-in itself is only reached through the host).
KXGlassRenderFrame sHandedOver(KXSimSmartRender& render)
{
  KXGlassRenderFrame frame;
  std::memset(&frame, 0, sizeof(frame));
  const void* data = render.renderInput().pre_render_data;
  if (data) std::memcpy(&frame, data, kKXRenderFrameSnapshotBytes);
  return frame;
}

// The record one pre-render of the whole layer mixes into the cache identity.
std::vector<uint8_t> sMixedIn(KXSimEffect& effect)
{
  KXSimSmartRender render(effect, kxSimLayerRequest(effect));
  if (render.preRender() != PF_Err_NONE || render.preRecord().mixIns.size() != 1) return {};
  return render.preRecord().mixIns[0];
}

TEST_P(PreRenderProtocol, DefaultFullLayerRequest)
{
  KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(render.preRender(), PF_Err_NONE);
  const KXSimPreRenderRecord& pre = render.preRecord();

  // The input is asked for as far as the shadow reaches: 411 pixels on every side.
  ASSERT_EQ(pre.checkouts.size(), 1u);
  const KXSimLayerCheckout& input = pre.checkouts[0];
  EXPECT_EQ(input.index, 0);
  EXPECT_EQ(input.checkoutId, 10001);
  EXPECT_EQ(input.request.rect, (PF_LRect{-411, -411, 2331, 1491}));
  EXPECT_EQ(input.request.channel_mask, PF_ChannelMask_ARGB);
  EXPECT_EQ(input.whatTime, host->config().currentTime);
  EXPECT_EQ(input.timeStep, host->config().timeStep);
  EXPECT_EQ(input.timeScale, host->config().timeScale);

  // The glass's footprint (shape A with the merge pad, 679..1241 x 384..696) grown by 411 sticks
  // out above and below the layer: the maximum result grows, the result stays the request.
  EXPECT_EQ(pre.output.result_rect, (PF_LRect{0, 0, 1920, 1080}));
  EXPECT_EQ(pre.output.max_result_rect, (PF_LRect{0, -27, 1920, 1107}));
  EXPECT_EQ(pre.output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE, 0);
  EXPECT_TRUE(pre.dataHandedOver);
  ASSERT_EQ(pre.mixIns.size(), 1u);
  EXPECT_EQ(pre.mixIns[0].size(), sizeof(KXPreRenderDigest));

  const KXGlassRenderFrame frame = sHandedOver(render);
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.layerHeight, 1080);
  EXPECT_EQ(frame.bitDepth, 8);
  EXPECT_EQ(frame.shapeSource, 1);
  EXPECT_EQ(frame.shapeCount, 3);
  EXPECT_EQ(frame.opticsReferenceLocked, 1);
  EXPECT_EQ(frame.opticsReferenceWidth, 1920);
  EXPECT_EQ(frame.backdropBoundsRight, 1920);
  EXPECT_EQ(frame.aegpIdValid, 1);
  EXPECT_DOUBLE_EQ(frame.shapes[0].anchorU, 0.5);
  EXPECT_DOUBLE_EQ(frame.shapes[1].anchorU, 0.65);
  EXPECT_EQ(frame.inputWorld, nullptr);

  render.dropPreRenderData();
  EXPECT_EQ(render.preRecord().deleterCalls, 1);
  expectRenderLeftNothing();
}

TEST_P(PreRenderProtocol, PartOfTheLayerAndDownsampled)
{
  KXSimRenderOptions half;
  half.downsampleX = half.downsampleY = PF_RationalScale{1, 2};
  // The layer's centre, set in layer pixels; pre-render checks it out in render pixels.
  ASSERT_TRUE(effect->setPoint(13, 960 << 16, 540 << 16));
  KXSimSmartRender render(*effect, PF_LRect{0, 0, 480, 270}, half);
  ASSERT_EQ(render.preRender(), PF_Err_NONE);
  const KXSimPreRenderRecord& pre = render.preRecord();
  ASSERT_EQ(pre.checkouts.size(), 1u);
  // 411 full-resolution pixels are 206 render pixels at half resolution.
  EXPECT_EQ(pre.checkouts[0].request.rect, (PF_LRect{-206, -206, 686, 476}));
  EXPECT_EQ(pre.output.result_rect, (PF_LRect{0, 0, 480, 270}));
  const KXGlassRenderFrame frame = sHandedOver(render);
  EXPECT_DOUBLE_EQ(frame.surfaceRenderToFullX, 2.0);
  EXPECT_DOUBLE_EQ(frame.shapes[0].anchorU, 0.5);  // anchors normalised by the render size
  EXPECT_DOUBLE_EQ(frame.shapes[0].anchorV, 0.5);
  EXPECT_EQ(frame.layerWidth, 1920);
  // The host's rectangles are in render pixels; the frame keeps the backdrop at full resolution.
  EXPECT_EQ(frame.backdropBoundsRight, 1920);
  EXPECT_EQ(frame.backdropBoundsBottom, 1080);
  EXPECT_EQ(frame.backdropBoundsAtRenderScale, 0);
  render.dropPreRenderData();
  expectRenderLeftNothing();
}

TEST_P(PreRenderProtocol, EmptyRequestSucceedsWithAnEmptyResult)
{
  for (const PF_LRect& request : {PF_LRect{0, 0, 0, 0}, PF_LRect{100, 100, 100, 400}, PF_LRect{500, 10, 20, 30}}) {
    SCOPED_TRACE(::testing::PrintToString(request));
    KXSimSmartRender render(*effect, request);
    ASSERT_EQ(render.preRender(), PF_Err_NONE);
    const KXSimPreRenderRecord& pre = render.preRecord();
    ASSERT_EQ(pre.checkouts.size(), 1u);
    EXPECT_EQ(pre.checkouts[0].request.rect, (PF_LRect{0, 0, 0, 0}));
    EXPECT_EQ(pre.output.result_rect, (PF_LRect{0, 0, 0, 0}));
    EXPECT_TRUE(pre.dataHandedOver);
    EXPECT_EQ(render.render(), PF_Err_NONE);  // nothing to render: the host sends no render
    EXPECT_FALSE(render.renderRecord().ran);
  }
  expectRenderLeftNothing();
}

TEST_P(PreRenderProtocol, CacheIdentityIsStableAndSeesTheMattePlacement)
{
  ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, 2));
  ASSERT_TRUE(effect->setLayerPicture(kMatteLayer, kxTestPicture(800, 600, 8)));
  const std::vector<uint8_t> bytes = sMixedIn(*effect);
  ASSERT_EQ(bytes.size(), sizeof(KXPreRenderDigest));
  EXPECT_EQ(bytes, sMixedIn(*effect));

  // Zero where no field is, the layout version, and the matte placement (centred 800 x 600).
  for (size_t pad : {offsetof(KXPreRenderDigest, pad0), offsetof(KXPreRenderDigest, pad1),
                     offsetof(KXPreRenderDigest, pad2), offsetof(KXPreRenderDigest, pad3),
                     offsetof(KXPreRenderDigest, pad4)}) {
    EXPECT_EQ(sAt<int32_t>(bytes, pad), 0) << pad;
  }
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXSelfOccurrenceKey, kind)), 3);
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, layoutVersion)), 9);
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, externalMappingValid)), 1);
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, externalSourceWidth)), 800);
  EXPECT_EQ(sAt<double>(bytes, offsetof(KXPreRenderDigest, externalEffectX)), 560.0);

  // The same parameter values with a matte layer of another size: only the record tells.
  ASSERT_TRUE(effect->setLayerPicture(kMatteLayer, kxTestPicture(640, 600, 8)));
  const std::vector<uint8_t> moved = sMixedIn(*effect);
  ASSERT_EQ(moved.size(), sizeof(KXPreRenderDigest));
  EXPECT_NE(bytes, moved);
  EXPECT_EQ(sAt<double>(moved, offsetof(KXPreRenderDigest, externalEffectX)), 640.0);

  // Stretched onto the layer instead of centred.
  ASSERT_TRUE(effect->setCheckbox(kFitMatte, true));
  const std::vector<uint8_t> fitted = sMixedIn(*effect);
  ASSERT_EQ(fitted.size(), sizeof(KXPreRenderDigest));
  EXPECT_EQ(sAt<double>(fitted, offsetof(KXPreRenderDigest, externalEffectWidth)), 1920.0);
  expectRenderLeftNothing();
}

TEST_P(PreRenderProtocol, MatteLayerChecksOutTheProbeThenThePixels)
{
  ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, 2));
  ASSERT_TRUE(effect->setLayerPicture(kMatteLayer, kxTestPicture(800, 600, 8)));
  KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(render.preRender(), PF_Err_NONE);
  const KXSimPreRenderRecord& pre = render.preRecord();
  ASSERT_EQ(pre.checkouts.size(), 3u);
  EXPECT_EQ(pre.checkouts[0].checkoutId, 10001);
  EXPECT_EQ(pre.checkouts[1].checkoutId, 10003);
  EXPECT_EQ(pre.checkouts[1].index, kMatteLayer);
  EXPECT_EQ(pre.checkouts[1].request.rect, (PF_LRect{0, 0, 0, 0}));
  EXPECT_EQ(pre.checkouts[1].request.channel_mask, PF_ChannelMask_ARGB);
  EXPECT_EQ(pre.checkouts[2].checkoutId, 10002);
  EXPECT_EQ(pre.checkouts[2].index, kMatteLayer);
  EXPECT_EQ(pre.checkouts[2].request.rect, (PF_LRect{0, 0, 800, 600}));  // all the matte the request needs

  const KXGlassRenderFrame frame = sHandedOver(render);
  EXPECT_EQ(frame.shapeSource, 2);
  EXPECT_EQ(frame.externalMappingValid, 1);
  EXPECT_EQ(frame.externalContentValid, 1);
  EXPECT_DOUBLE_EQ(frame.externalContentX, 560.0);
  EXPECT_EQ(frame.silhouetteDisabled, 0);

  ASSERT_EQ(render.render(), PF_Err_NONE);
  bool matteAsked = false;
  for (const KXSimPixelCheckout& c : render.renderRecord().pixelCheckouts) matteAsked |= c.checkoutId == 10002;
  EXPECT_TRUE(matteAsked);
  expectRenderLeftNothing();
}

TEST_P(PreRenderProtocol, MatteLayerWithoutALayerDisablesTheSilhouette)
{
  ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, 2));
  KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(render.preRender(), PF_Err_NONE);
  const KXSimPreRenderRecord& pre = render.preRecord();
  ASSERT_EQ(pre.checkouts.size(), 2u);  // input and probe; the matte pixels are not requested
  EXPECT_EQ(pre.checkouts[1].checkoutId, 10003);
  const KXGlassRenderFrame frame = sHandedOver(render);
  EXPECT_EQ(frame.silhouetteDisabled, 1);
  EXPECT_EQ(frame.shapeSource, 1);
  EXPECT_EQ(frame.shapeCount, 0);
  EXPECT_DOUBLE_EQ(frame.shadowFactor, 0.0);
  ASSERT_EQ(pre.mixIns.size(), 1u);
  EXPECT_EQ(sAt<int32_t>(pre.mixIns[0], offsetof(KXPreRenderDigest, silhouetteDisabled)), 1);
  // No glass, no shadow: the result is what the input gives.
  EXPECT_EQ(pre.output.max_result_rect, (PF_LRect{0, 0, 1920, 1080}));

  // The smart render does not ask for the matte of a disabled silhouette.
  ASSERT_EQ(render.render(), PF_Err_NONE);
  for (const KXSimPixelCheckout& c : render.renderRecord().pixelCheckouts) {
    EXPECT_NE(c.checkoutId, 10002);
  }
  expectRenderLeftNothing();
}

TEST_P(PreRenderProtocol, GpuFirstPreRendersLikeAuto)
{
  std::vector<std::vector<uint8_t>> snapshots;
  for (int item : {1, 3}) {
    ASSERT_TRUE(effect->setPopup(105, item));
    KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
    ASSERT_EQ(render.preRender(), PF_Err_NONE);
    const uint8_t* data = static_cast<const uint8_t*>(render.renderInput().pre_render_data);
    ASSERT_NE(data, nullptr);
    snapshots.emplace_back(data, data + kKXRenderFrameSnapshotBytes);
    render.dropPreRenderData();
  }
  EXPECT_EQ(snapshots[0], snapshots[1]);
  ASSERT_TRUE(effect->setPopup(105, 2));
  KXSimSmartRender cpuOnly(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(cpuOnly.preRender(), PF_Err_NONE);
  EXPECT_EQ(sHandedOver(cpuOnly).renderPath, 2);
  cpuOnly.dropPreRenderData();
  expectRenderLeftNothing();
}

TEST_P(PreRenderProtocol, ShadowOffReachesLess)
{
  ASSERT_TRUE(effect->setCheckbox(kShadowEnable, false));
  KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(render.preRender(), PF_Err_NONE);
  // Without the shadow the optics reach max(50 + 32, 120, 96) = 120 pixels.
  EXPECT_EQ(render.preRecord().checkouts.at(0).request.rect, (PF_LRect{-120, -120, 2040, 1200}));
  EXPECT_EQ(render.preRecord().output.max_result_rect, (PF_LRect{0, 0, 1920, 1080}));
  render.dropPreRenderData();
}

INSTANTIATE_TEST_SUITE_P(Forms, PreRenderProtocol, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
