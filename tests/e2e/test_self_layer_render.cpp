// "Silhouette From: Self Layer" through the simulated host, for both forms: glass in the shape of
// the effect layer's own shape contents, masks (add, subtract, inverted, none) and text outlines,
// the backdrop passed through elsewhere, at 8, 16 and 32 bits; the layer's alpha when a suite is
// missing or the registration failed; and after every render, failures included, nothing the
// effect took from the host is left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Paths.h"
#include "test_host_call_count.h"
#include "test_prerender_host.h"
#include "test_small_stack.h"
#include "unit/kx_test_bad_coordinates.h"

namespace {

const A_long kW = 320;
const A_long kH = 200;
const A_long kSelfLayer = 3;

struct Box {
  A_long left, top, right, bottom;
};

KXSimPath sBoxPath(const Box& b)
{
  return kxTestPolygon({{double(b.left), double(b.top)},
                   {double(b.right), double(b.top)},
                   {double(b.right), double(b.bottom)},
                   {double(b.left), double(b.bottom)}});
}

class SelfLayerRender : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    setUpLayer(kW, kH);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kSelfLayer));
    // Glass without light or shadow: what changes is the glass itself (refracted and frosted).
    ASSERT_TRUE(effect->setCheckbox(kKXParamEnableVisualEffects, false));
    comp = &host->model().addComp("Main", kW, kH);
  }
  void releaseBeforeTearDown() override { host->model().unplaceEffect(*effect); }

  // The effect on a layer of this kind, whose transform is the identity.
  KXSimLayer& effectLayer(KXSimLayerKind kind)
  {
    KXSimLayer* layer = comp->addLayer(kind, "Self");
    host->model().placeEffect(*effect, comp->id(), layer->id);
    return *layer;
  }

  KXSimPicture smart(int bitDepth = 8, PF_Err expected = PF_Err_NONE)
  {
    KXSimRenderOptions options;
    options.bitDepth = bitDepth;
    if (bitDepth != 8) {
      layerPicture = std::make_shared<KXSimPicture>(kxSimConvertPicture(*kxTestPicture(kW, kH, 8), bitDepth));
      EXPECT_TRUE(effect->setLayerPicture(kKXParamInput, layerPicture));
    }
    const PF_LRect layer = kxSimLayerRequest(*effect, options);
    const KXSimSmartResult r = kxSimRenderSmart(*effect, layer, options);
    EXPECT_EQ(r.err, expected) << r.render.returnMessage;
    EXPECT_EQ(r.render.leftCheckedOut, 0);
    expectNothingOut();
    if (r.output.empty()) return r.output;
    return kxSimCropPicture(r.output, PF_LRect{layer.left - r.output.originX, layer.top - r.output.originY,
                                               layer.right - r.output.originX, layer.bottom - r.output.originY});
  }

  // Every stream, value, path, outline object and quiet-error scope went back.
  void expectNothingOut() { expectProjectReadsGivenBack(); }

  bool changed(const KXSimPicture& out, A_long x, A_long y) const
  {
    const PF_PixelFloat a = out.unit(x, y);
    const PF_PixelFloat b = layerPicture->unit(x, y);
    return std::fabs(a.alpha - b.alpha) > 1e-6f || std::fabs(a.red - b.red) > 1e-6f ||
           std::fabs(a.green - b.green) > 1e-6f || std::fabs(a.blue - b.blue) > 1e-6f;
  }

  // The share of pixels of a box (shrunk by 3 on every side) that the glass changed.
  double changedShare(const KXSimPicture& out, const Box& b) const
  {
    long inside = 0, hit = 0;
    for (A_long y = b.top + 3; y < b.bottom - 3; ++y) {
      for (A_long x = b.left + 3; x < b.right - 3; ++x) {
        ++inside;
        hit += changed(out, x, y) ? 1 : 0;
      }
    }
    return inside ? static_cast<double>(hit) / inside : 0.0;
  }

  // The glass lies within `b` (plus `slack`): nothing changes beyond it.
  void expectNothingBeyond(const KXSimPicture& out, const Box& b, A_long slack)
  {
    long outside = 0;
    for (A_long y = 0; y < kH; ++y) {
      for (A_long x = 0; x < kW; ++x) {
        const bool near = x >= b.left - slack && x < b.right + slack && y >= b.top - slack && y < b.bottom + slack;
        if (!near && changed(out, x, y)) ++outside;
      }
    }
    EXPECT_EQ(outside, 0);
  }

  KXSimComp* comp = nullptr;
};

TEST_P(SelfLayerRender, GlassWhereTheShapeLayerHasContentAtEveryDepth)
{
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kShape);
  // Contents are placed relative to the layer's anchor point (0, 0 here).
  kxSimAddRect(*kxSimShapeContents(layer), 120, 80, 100, 90, 10);
  const Box glass{40, 50, 160, 130};
  for (int bitDepth : {8, 16, 32}) {
    SCOPED_TRACE(bitDepth);
    const KXSimPicture out = smart(bitDepth);
    ASSERT_EQ(out.width, kW);
    EXPECT_GT(changedShare(out, glass), 0.9);
    expectNothingBeyond(out, glass, 2);
  }
}

TEST_P(SelfLayerRender, ASubtractMaskCutsAHoleAndAnInvertedOneKeepsOnlyWhatItLeavesOut)
{
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kShape);
  kxSimAddRect(*kxSimShapeContents(layer), 200, 140, 160, 100);
  const Box outer{60, 30, 260, 170};
  const Box hole{130, 80, 190, 120};
  kxSimAddMask(layer, sBoxPath(hole), PF_MaskMode_SUBTRACT);
  const KXSimPicture cut = smart();
  EXPECT_GT(changedShare(cut, Box{60, 30, 120, 170}), 0.9);
  EXPECT_EQ(changedShare(cut, Box{140, 90, 180, 110}), 0.0) << "the backdrop passes through the hole";

  // The same hole as an inverted add mask removes the same pixels.
  KXSimLayer& other = *comp->addLayer(KXSimLayerKind::kShape, "Other");
  kxSimAddRect(*kxSimShapeContents(other), 200, 140, 160, 100);
  kxSimAddMask(other, sBoxPath(hole), PF_MaskMode_ADD, true);
  host->model().placeEffect(*effect, comp->id(), other.id);
  const KXSimPicture inverted = smart();
  EXPECT_EQ(inverted.argb, cut.argb);
  expectNothingBeyond(cut, outer, 2);
}

TEST_P(SelfLayerRender, MasksAloneMakeTheSilhouetteAndAMaskSetToNoneIsGivenBackUnused)
{
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kSolid);
  const Box a{20, 20, 120, 100};
  kxSimAddMask(layer, sBoxPath(a));
  kxSimAddMask(layer, sBoxPath(Box{200, 40, 300, 160}), PF_MaskMode_NONE);
  KXSimPath open = sBoxPath(Box{200, 40, 300, 160});
  open.closed = false;
  kxSimAddMask(layer, open);
  const KXSimPicture out = smart();
  EXPECT_GT(changedShare(out, a), 0.9);
  expectNothingBeyond(out, a, 2);
  EXPECT_EQ(kxTestCallCount(*host, "PF_CheckoutPath"), kxTestCallCount(*host, "PF_CheckinPath"));
  EXPECT_GE(kxTestCallCount(*host, "PF_CheckoutPath"), 3);
}

TEST_P(SelfLayerRender, TextOutlinesBecomeGlassWhereTheHostPlacesThem)
{
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kText);
  // Two letter-like contours, one with a counter that winds the other way.
  const Box letter{40, 60, 100, 140};
  const Box second{150, 60, 230, 140};
  KXSimPath counter = sBoxPath(Box{170, 80, 210, 120});
  std::reverse(counter.vertices.begin(), counter.vertices.end());
  kxSimSetTextOutlines(layer, {sBoxPath(letter), sBoxPath(second), counter});
  const KXSimPicture out = smart();
  EXPECT_GT(changedShare(out, letter), 0.9);
  EXPECT_GT(changedShare(out, Box{150, 60, 170, 140}), 0.8);
  EXPECT_EQ(changedShare(out, Box{180, 90, 200, 110}), 0.0) << "the counter stays open";
  expectNothingBeyond(out, Box{40, 60, 230, 140}, 2);
}

TEST_P(SelfLayerRender, AMissingSuiteOrAFailedRegistrationRendersWithTheLayersAlpha)
{
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kShape);
  kxSimAddRect(*kxSimShapeContents(layer), 120, 80, 100, 90);
  const KXSimPicture glass = smart();
  EXPECT_GT(changedShare(glass, Box{40, 50, 160, 130}), 0.9);

  // Without any geometry the opaque layer itself is the silhouette.
  KXSimLayer& bare = *comp->addLayer(KXSimLayerKind::kFootage, "Bare");
  host->model().placeEffect(*effect, comp->id(), bare.id);
  const KXSimPicture alpha = smart();
  host->model().placeEffect(*effect, comp->id(), layer.id);

  for (const char* suite : {kAEGPMaskOutlineSuite, kPFPathQuerySuite, kAEGPDynamicStreamSuite}) {
    SCOPED_TRACE(suite);
    host->faults().removeSuite(suite);
    const KXSimPicture out = smart();
    host->faults().restoreSuite(suite);
    EXPECT_NE(out.argb, glass.argb);
    EXPECT_EQ(out.argb, alpha.argb) << "the layer's own alpha is the matte";
  }
}

TEST_P(SelfLayerRender, ARefusedRegistrationLeavesTheSelfLayerToTheLayersAlpha)
{
  KXSimHost refused(GetParam().path);
  ASSERT_TRUE(refused.loaded());
  refused.failAegpRegistration(PF_Err_INTERNAL_STRUCT_DAMAGED);
  refused.config().layerWidth = kW;
  refused.config().layerHeight = kH;
  ASSERT_EQ(refused.globalSetup(), PF_Err_NONE);
  {
    KXSimEffect e(refused);
    ASSERT_EQ(e.paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(e.setLayerPicture(kKXParamInput, layerPicture));
    ASSERT_TRUE(e.setPopup(kKXParamSilhouetteFrom, kSelfLayer));
    ASSERT_TRUE(e.setCheckbox(kKXParamEnableVisualEffects, false));
    KXSimComp& c = refused.model().addComp("Main", kW, kH);
    KXSimLayer* layer = c.addLayer(KXSimLayerKind::kShape, "Self");
    kxSimAddRect(*kxSimShapeContents(*layer), 120, 80, 100, 90);
    refused.model().placeEffect(e, c.id(), layer->id);
    const KXSimSmartResult r = kxSimRenderSmart(e, kxSimLayerRequest(e), KXSimRenderOptions{});
    EXPECT_EQ(r.err, PF_Err_NONE);
    // The whole opaque layer turns to glass: pixels far from the rectangle change too.
    long far = 0;
    for (A_long y = 150; y < 190; ++y) {
      for (A_long x = 200; x < 300; ++x) {
        const PF_PixelFloat a = r.output.unit(x - r.output.originX, y - r.output.originY);
        const PF_PixelFloat b = layerPicture->unit(x, y);
        far += std::fabs(a.red - b.red) + std::fabs(a.green - b.green) + std::fabs(a.blue - b.blue) > 1e-6f;
      }
    }
    EXPECT_GT(far, 0);
    refused.model().unplaceEffect(e);
  }
  EXPECT_TRUE(refused.balanced()) << refused.describeCounters();
}

// Every host call the geometry collection makes, failed in turn after a few successes, on a small
// layer to keep the many renders quick.
TEST_P(SelfLayerRender, AFailingHostCallSkipsItsElementAndEverythingGoesBack)
{
  host->config().layerWidth = 96;
  host->config().layerHeight = 64;
  layerPicture = kxTestPicture(96, 64, 8);
  ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, layerPicture));
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kShape);
  KXSimStream& contents = *kxSimShapeContents(layer);
  KXSimShapeTransform t;
  t.positionX = 60;
  t.positionY = 30;
  t.rotation = 30;
  t.skew = 15;
  KXSimStream& group = kxSimAddShapeGroup(contents, t);
  kxSimAddEllipse(group, 20, 12, 0, 0);
  kxSimAddStar(contents, 1, 5, 24, 18, 0, 5, 11);
  KXSimPath curve = sBoxPath(Box{6, 36, 27, 54});
  curve.vertices[0].outX = 6;
  curve.vertices[1].inX = -6;
  kxSimAddPath(contents, curve);
  kxSimAddRect(contents, 15, 12, 80, 48, 3);
  kxSimAddMask(layer, sBoxPath(Box{30, 6, 48, 18}));
  kxSimAddMask(layer, sBoxPath(Box{75, 42, 87, 54}), PF_MaskMode_SUBTRACT);
  const KXSimPicture whole = smart();

  const char* const calls[] = {"AEGP_GetNewStreamRefForLayer", "AEGP_GetMatchName", "AEGP_GetDynamicStreamFlags",
                               "AEGP_GetNumStreamsInGroup", "AEGP_GetNewStreamRefByIndex", "AEGP_GetStreamType",
                               "AEGP_GetNewStreamValue", "AEGP_GetLayerStreamValue",
                               "AEGP_IsMaskOutlineOpen", "AEGP_GetMaskOutlineNumSegments",
                               "AEGP_GetMaskOutlineVertexInfo", "AEGP_StartQuietErrors", "AEGP_EndQuietErrors",
                               "PF_NumPaths", "PF_PathInfo", "PF_CheckoutPath", "PF_CheckinPath", "PF_PathIsOpen",
                               "PF_PathNumSegments", "PF_PathVertexInfo", "PF_PathGetMaskMode", "PF_PathIsInverted",
                               "AEGP_GetLayerObjectType", "AEGP_GetLayerFlags", "AEGP_GetLayerToWorldXform",
                               "AEGP_GetLayerParent", "AEGP_GetEffectLayer"};
  for (const char* call : calls) {
    for (int after : {0, 3}) {
      SCOPED_TRACE(std::string(call) + " after " + std::to_string(after));
      host->faults().failCall(call, PF_Err_INTERNAL_STRUCT_DAMAGED, after);
      // The Windows form must know whether the layer shows a composition: when it cannot, the
      // frame fails with its message instead of losing that composition's matte.
      const std::string name = call;
      if (std::string(GetParam().name) == "windows" &&
          (name == "AEGP_GetLayerFlags" || name == "AEGP_GetLayerObjectType")) {
        const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect), KXSimRenderOptions{});
        host->faults().clearCall(call);
        EXPECT_TRUE(r.err == PF_Err_NONE || r.err == PF_Err_BAD_CALLBACK_PARAM) << r.err;
        if (r.err != PF_Err_NONE) {
          EXPECT_NE(r.pre.returnMessage + r.render.returnMessage, "");
        }
        expectNothingOut();
        continue;
      }
      const KXSimPicture out = smart();
      host->faults().clearCall(call);
      EXPECT_EQ(out.width, 96);
    }
  }
  EXPECT_EQ(smart().argb, whole.argb) << "the same frame once the host answers again";
}

TEST_P(SelfLayerRender, AFailingTextQuerySkipsTheOutlinesAndGivesThemBack)
{
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kText);
  kxSimSetTextOutlines(layer, {sBoxPath(Box{40, 60, 100, 140})});
  for (const char* call : {"AEGP_GetNewTextOutlines", "AEGP_GetNumTextOutlines", "AEGP_GetIndexedTextOutline",
                           "AEGP_DisposeTextOutlines", "PF_PathVertexInfo"}) {
    SCOPED_TRACE(call);
    host->faults().failCall(call, PF_Err_INTERNAL_STRUCT_DAMAGED);
    smart();
    host->faults().clearCall(call);
  }
}

// A mask outline with one vertex that is not a number, infinite or beyond the float range (a
// broken project or expression) is left out: its finite edges would flood or cut a half-plane. The
// frame equals the frame without that mask. (The GPU segment routes: test_self_outline_segments.)
TEST_P(SelfLayerRender, AMaskWithAPointThatCannotBeDrawnIsLeftOut)
{
  auto layerWithBox = [&]() -> KXSimLayer& {
    KXSimLayer& layer = *comp->addLayer(KXSimLayerKind::kShape, "Self");
    kxSimAddRect(*kxSimShapeContents(layer), 150, 100, 90, 80);  // 15..165 x 30..130
    host->model().placeEffect(*effect, comp->id(), layer.id);
    return layer;
  };
  layerWithBox();
  const KXSimPicture without = smart();
  EXPECT_GT(changedShare(without, Box{15, 30, 165, 130}), 0.9);
  for (const KXTestBadCoordinate& c : kKXTestBadCoordinates) {
    for (PF_MaskMode mode : {PF_MaskMode_ADD, PF_MaskMode_SUBTRACT}) {
      SCOPED_TRACE(std::string(c.name) + (mode == PF_MaskMode_ADD ? ", added" : ", cut"));
      KXSimLayer& layer = layerWithBox();
      // A triangle beside the box, or across it for a cut.
      const bool cut = mode == PF_MaskMode_SUBTRACT;
      kxSimAddMask(layer, kxTestPolygon({{cut ? 60.0 : 200.0, 40.0}, kxTestBadVertex(c, cut ? 85.0 : 250.0, 90.0),
                                         {cut ? 110.0 : 300.0, 150.0}}),
                   mode);
      const KXSimPicture out = smart();
      ASSERT_EQ(out.width, kW);
      long differing = 0;
      for (size_t i = 0; i < out.argb.size(); ++i) differing += out.argb[i] != without.argb[i];
      EXPECT_EQ(differing, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, SelfLayerRender, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace

namespace {

// A hidden group takes its contents with it; a group's opacity does not matter to the silhouette.
TEST_P(SelfLayerRender, HiddenGroupsAddNothingAndGroupOpacityIsNotRead)
{
  auto render = [&](bool withGroup, bool visible, double opacity) {
    KXSimLayer& layer = *comp->addLayer(KXSimLayerKind::kShape, "Self");
    KXSimStream& contents = *kxSimShapeContents(layer);
    kxSimAddRect(contents, 80, 60, 70, 60);
    if (withGroup) {
      KXSimShapeTransform t;
      t.positionX = 220;
      t.positionY = 120;
      t.opacity = opacity;
      KXSimStream& group = kxSimAddShapeGroup(contents, t);
      KXSimStream& inner = kxSimAddShapeGroupWithoutTransform(group);
      kxSimAddEllipse(inner, 70, 50, 0, 0);
      group.setVisible(visible);
    }
    host->model().placeEffect(*effect, comp->id(), layer.id);
    return smart();
  };
  const KXSimPicture alone = render(false, true, 100);
  EXPECT_EQ(render(true, false, 100).argb, alone.argb) << "a hidden group and its nested groups add nothing";
  const KXSimPicture shown = render(true, true, 100);
  EXPECT_NE(shown.argb, alone.argb);
  EXPECT_GT(changedShare(shown, Box{195, 105, 245, 135}), 0.9);
  EXPECT_EQ(render(true, true, 0).argb, shown.argb) << "opacity 0 still gives glass";
}

}  // namespace

namespace {

// A 3D shape layer turning about its centre in front of the default camera: facing it, the glass
// lies on the contents; turned across the camera plane close to the camera, its footprint cannot
// be placed, the silhouette is switched off at pre-render and the picture passes through.
TEST_P(SelfLayerRender, AThreeDLayerWhoseFootprintCannotBePlacedPassesThePictureThrough)
{
  KXSimLayer& layer = effectLayer(KXSimLayerKind::kShape);
  layer.threeD = true;
  layer.anchor.set(kW / 2.0, kH / 2.0, 0);
  layer.position.set(kW / 2.0, kH / 2.0, 0);
  // Contents sit relative to the anchor point: this rectangle is centred on the layer.
  kxSimAddRect(*kxSimShapeContents(layer), 100, 60, 0, 0);
  const Box glass{110, 70, 210, 130};
  const KXSimPicture facing = smart();
  EXPECT_GT(changedShare(facing, glass), 0.9);
  expectNothingBeyond(facing, glass, 2);

  layer.rotationY.set(35.0);
  layer.position.set(kW / 2.0, kH / 2.0, -comp->defaultCameraZoom + 40.0);  // its near edge behind the camera
  const KXSimPicture edgeOn = smart();
  ASSERT_EQ(edgeOn.width, kW);
  EXPECT_EQ(changedShare(edgeOn, Box{0, 0, kW, kH}), 0.0);
}

}  // namespace

namespace {

// Artwork nests groups ten thousand deep, and hosts render on threads with small stacks: the
// contents are still read whole, every stream and value goes back, and the glass is that of the
// same rectangle without the nesting.
TEST_P(SelfLayerRender, TenThousandNestedGroupsRenderOnASmallStackLikeTheShapeWithoutThem)
{
  KXSimLayer& flat = effectLayer(KXSimLayerKind::kShape);
  kxSimAddRect(*kxSimShapeContents(flat), 120, 80, 100, 90);
  const KXSimPicture expected = smart();

  KXSimLayer& deep = *comp->addLayer(KXSimLayerKind::kShape, "Deep");
  KXSimShapeTransform moved;
  moved.positionX = 30;
  moved.positionY = 20;
  KXSimStream& outer = kxSimGroupContents(kxSimAddShapeGroup(*kxSimShapeContents(deep), moved));
  kxSimAddRect(kxSimAddNestedGroups(outer, 10000, KXSimShapeTransform()), 120, 80, 70, 70);
  host->model().placeEffect(*effect, comp->id(), deep.id);
  KXSimPicture out;
  ASSERT_TRUE(kxTestRunOnStack(kKXTestSmallStackBytes, [&] { out = smart(); }));
  ASSERT_EQ(out.width, kW);
  EXPECT_GT(changedShare(out, Box{40, 50, 160, 130}), 0.9);
  EXPECT_EQ(out.argb, expected.argb);
}

}  // namespace
