// Shape List through the simulated host's project, for both platform forms: the rectangles of
// bound shape layers drawn as glass like the built-in rectangles, group transforms and hidden
// elements, the limit of 256, rows whose layer is gone, a saved and restored project, an effect
// layer that cannot be read, and every stream reference given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_RenderFrame.h"
#include "test_prerender_host.h"
#include "test_small_stack.h"

namespace {

const PF_ParamIndex kSilhouetteFrom = 5;
const PF_ParamIndex kAnchorA = 13, kWidthA = 14, kHeightA = 15, kUseCornerPxA = 17, kCornerPxA = 18;
const PF_ParamIndex kRotationA = 20;
const PF_ParamIndex kBoundShapes = 103;
const A_long kBuiltIn = 1, kShapeList = 4;
const A_long kW = 640;
const A_long kH = 360;
const char* const kLimitMessage =
    "Shape List supports up to 256 active rectangles per effect. Reduce the rectangle count or split the glass "
    "across effects.";

// A Bind List block whose rows are bound to the layer ids, enabled.
KXTestBytes sBlock(const std::vector<AEGP_LayerIDVal>& ids)
{
  KXTestBytes block = kxTestDefaultBlock();
  block[8] = static_cast<uint8_t>(ids.size());
  for (size_t r = 0; r < ids.size(); ++r) {
    std::memcpy(&block[12 + 16 * r], &ids[r], 4);
    block[12 + 16 * r + 8] = 1;
  }
  return block;
}

struct KXListFrame {
  PF_Err preErr = PF_Err_NONE;
  PF_Err renderErr = PF_Err_NONE;
  std::string message;
  PF_OutFlags outFlags = 0;
  bool dataHandedOver = false;
  KXGlassRenderFrame frame;
  KXSimPicture output;
};

double sMaxDifference(const KXSimPicture& a, const KXSimPicture& b)
{
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  double worst = 0.0;
  for (size_t i = 0; i < std::min(a.argb.size(), b.argb.size()); ++i) {
    worst = std::max(worst, static_cast<double>(std::fabs(a.argb[i] - b.argb[i])));
  }
  return worst;
}

bool sSame(const KXSimPicture& a, const KXSimPicture& b)
{
  return a.width == b.width && a.height == b.height && a.originX == b.originX && a.originY == b.originY &&
         a.argb == b.argb;
}

class ShapeListRender : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    KXRenderOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    host->config().layerWidth = kW;  // a smaller layer than the host's own
    host->config().layerHeight = kH;
    picture = kxTestPicture(kW, kH, 32);
    ASSERT_TRUE(effect->setLayerPicture(0, picture));
    KXSimModel& model = host->model();
    KXSimItem& footage = model.addFootage("Picture", kW, kH);
    comp = &model.addComp("Main", kW, kH);
    KXSimLayer* glass = comp->addLayer(KXSimLayerKind::kFootage, "Glass");
    glass->source = footage.id;
    glassId = glass->id;
    model.placeEffect(*effect, comp->id(), glassId);
    ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, kShapeList));
  }
  void releaseBeforeTearDown() override
  {
    if (restored) {
      host->model().unplaceEffect(*restored);
      restored.reset();
    }
    host->model().unplaceEffect(*effect);
  }

  // A 2D shape layer placed at (x, y); its contents list.
  KXSimStream& shapeLayer(double x, double y, AEGP_LayerIDVal* id, KXSimLayer** layer = nullptr)
  {
    KXSimLayer* l = comp->addLayer(KXSimLayerKind::kShape, "Shapes");
    l->position.set(x, y, 0);
    *id = l->id;
    if (layer) *layer = l;
    return *kxSimShapeContents(*l);
  }

  void bind(const std::vector<AEGP_LayerIDVal>& ids, KXSimEffect* on = nullptr)
  {
    ASSERT_TRUE((on ? on : effect.get())->setArbitraryBytes(kBoundShapes, sBlock(ids)));
  }

  // Built-in rectangle A at (x, y) render pixels with a corner radius in pixels and a rotation.
  void useBuiltInRect(int x, int y, double width, double height, double cornerPx, double rotation = 0.0)
  {
    ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, kBuiltIn));
    ASSERT_TRUE(effect->setPoint(kAnchorA, x << 16, y << 16));
    ASSERT_TRUE(effect->setFloat(kWidthA, width));
    ASSERT_TRUE(effect->setFloat(kHeightA, height));
    ASSERT_TRUE(effect->setCheckbox(kUseCornerPxA, true));
    ASSERT_TRUE(effect->setFloat(kCornerPxA, cornerPx));
    ASSERT_TRUE(effect->setFloat(kRotationA, rotation));
  }

  // Pre-render and render of the whole layer in 32 bits, at full resolution or downsampled; the
  // snapshot pre-render handed over. Whatever happened, no stream reference or value is left.
  KXListFrame run(KXSimEffect* on = nullptr, A_long downsample = 1)
  {
    KXListFrame out;
    std::memset(&out.frame, 0, sizeof(out.frame));
    KXSimRenderOptions options;
    options.bitDepth = 32;
    options.downsampleX = options.downsampleY = PF_RationalScale{1, static_cast<A_u_long>(downsample)};
    KXSimEffect& target = on ? *on : *effect;
    {
      KXSimSmartRender smart(target, kxSimLayerRequest(target, options), options);
      out.preErr = smart.preRender();
      out.message = smart.preRecord().returnMessage;
      out.outFlags = smart.preRecord().outFlags;
      out.dataHandedOver = smart.preRecord().dataHandedOver;
      if (out.preErr == PF_Err_NONE) {
        const void* data = smart.renderInput().pre_render_data;
        if (data) std::memcpy(&out.frame, data, kKXRenderFrameSnapshotBytes);
        out.renderErr = smart.render();
        out.output = smart.output();
      }
    }
    expectRenderLeftNothing();
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.streamRefsOutstanding, 0);
    EXPECT_EQ(c.streamValuesOutstanding, 0);
    EXPECT_EQ(c.aegpBadCalls, 0);
    return out;
  }

  // Expects a successful frame of `count` list shapes.
  static void expectList(const KXListFrame& f, int count)
  {
    EXPECT_EQ(f.preErr, PF_Err_NONE) << f.message;
    EXPECT_EQ(f.renderErr, PF_Err_NONE);
    EXPECT_EQ(f.frame.shapeSource, kBuiltIn);
    EXPECT_EQ(f.frame.shapeCount, count);
    EXPECT_FALSE(f.output.empty());
  }

  // Binds one layer, then the other: both frames hold `count` list shapes and the same pixels.
  void expectSameRender(AEGP_LayerIDVal a, AEGP_LayerIDVal b, int count, KXGlassShape* firstSlots = nullptr,
                        KXGlassShape* secondSlots = nullptr)
  {
    bind({a});
    const KXListFrame first = run();
    expectList(first, count);
    bind({b});
    const KXListFrame second = run();
    expectList(second, count);
    EXPECT_TRUE(sSame(first.output, second.output));
    if (firstSlots) *firstSlots = first.frame.shapes[0];
    if (secondSlots) *secondSlots = second.frame.shapes[0];
  }

  std::shared_ptr<KXSimPicture> picture;
  KXSimComp* comp = nullptr;
  AEGP_LayerIDVal glassId = 0;
  std::unique_ptr<KXSimEffect> restored;
};

TEST_P(ShapeListRender, OneBoundRectangleRendersLikeTheBuiltInRectangle)
{
  AEGP_LayerIDVal id = 0;
  kxSimAddRect(shapeLayer(300, 170, &id), 200, 100, 0, 0, 30);
  bind({id});
  const KXListFrame list = run();
  expectList(list, 1);
  const KXGlassShape& slot = list.frame.shapes[0];
  EXPECT_EQ(slot.affine.enabled, 1);
  EXPECT_NEAR(slot.anchorU, 300.0 / kW, 1e-12);
  EXPECT_NEAR(slot.anchorV, 1.0 - 170.0 / kH, 1e-12);
  EXPECT_FLOAT_EQ(slot.affine.halfWidth, 100.0f);
  EXPECT_FLOAT_EQ(slot.affine.radius, 30.0f);

  useBuiltInRect(300, 170, 200, 100, 30);
  const KXListFrame builtIn = run();
  expectList(builtIn, 3);

  // The glass is there: inside the rectangle the picture is refracted.
  KXSimPicture input = kxSimCropPicture(*picture, PF_LRect{0, 0, kW, kH});
  EXPECT_GT(sMaxDifference(builtIn.output, input), 0.1);
  // The listed rectangle's distance runs in single precision, the built-in one's in double: the
  // two frames agree to well within one 8-bit step.
  EXPECT_LT(sMaxDifference(list.output, builtIn.output), 1.0 / 255.0);
}

TEST_P(ShapeListRender, NestedScaledGroupsKeepTheRectangle)
{
  AEGP_LayerIDVal plainId = 0, nestedId = 0;
  kxSimAddRect(shapeLayer(320, 180, &plainId), 160, 90, 0, 0, 12);
  KXSimShapeTransform half, twice;
  half.scaleX = half.scaleY = 50;
  twice.scaleX = twice.scaleY = 200;
  KXSimStream& outer = kxSimAddShapeGroup(shapeLayer(320, 180, &nestedId), half);
  KXSimStream& inner = kxSimAddShapeGroup(kxSimGroupContents(outer), twice);
  kxSimAddRect(kxSimGroupContents(inner), 160, 90, 0, 0, 12);

  KXGlassShape plain, nested;
  expectSameRender(plainId, nestedId, 1, &plain, &nested);
  EXPECT_EQ(std::memcmp(&plain, &nested, sizeof(KXGlassShape)), 0);
}

// Artwork nests groups ten thousand deep, and hosts render on threads with small stacks: the
// rectangle at the bottom is still found, every stream goes back, and the frame is that of the
// same rectangle without the nesting.
TEST_P(ShapeListRender, TenThousandNestedGroupsCollectOnASmallStackLikeTheRectangleWithoutThem)
{
  AEGP_LayerIDVal plainId = 0, deepId = 0;
  kxSimAddRect(shapeLayer(320, 180, &plainId), 160, 90, 0, 0, 12);
  KXSimShapeTransform moved;
  moved.positionX = 30;
  moved.positionY = -20;
  KXSimStream& outer = kxSimGroupContents(kxSimAddShapeGroup(shapeLayer(320, 180, &deepId), moved));
  kxSimAddRect(kxSimAddNestedGroups(outer, 10000, KXSimShapeTransform()), 160, 90, -30, 20, 12);

  bind({plainId});
  const KXListFrame plain = run();
  expectList(plain, 1);
  bind({deepId});
  KXListFrame deep;
  ASSERT_TRUE(kxTestRunOnStack(kKXTestSmallStackBytes, [&] { deep = run(); }));
  expectList(deep, 1);
  EXPECT_EQ(std::memcmp(&plain.frame.shapes[0], &deep.frame.shapes[0], sizeof(KXGlassShape)), 0);
  EXPECT_TRUE(sSame(plain.output, deep.output));
}

TEST_P(ShapeListRender, HiddenGroupsAndOtherElementsAddNothing)
{
  AEGP_LayerIDVal plainId = 0, busyId = 0;
  kxSimAddRect(shapeLayer(0, 0, &plainId), 150, 80, 320, 180, 10);

  KXSimStream& busy = shapeLayer(0, 0, &busyId);
  KXSimShapeTransform off;
  KXSimStream& eyeballOff = kxSimAddShapeGroup(busy, off);
  eyeballOff.setVisible(false);
  kxSimAddRect(kxSimGroupContents(eyeballOff), 100, 100, 100, 100);
  for (double opacity : {0.0, std::numeric_limits<double>::quiet_NaN(), -1.0}) {
    KXSimShapeTransform t;
    t.opacity = opacity;
    kxSimAddRect(kxSimGroupContents(kxSimAddShapeGroup(busy, t)), 100, 100, 500, 100);
  }
  kxSimAddRect(busy, 60, 60, 80, 280).setVisible(false);
  kxSimAddEllipse(busy, 100, 100, 500, 280);
  kxSimAddStar(busy, 1, 5, 100, 280, 0, 20, 50);
  kxSimAddFill(busy, 1, 0, 0);
  kxSimAddRect(busy, 150, 80, 320, 180, 10);

  expectSameRender(plainId, busyId, 1);

  // A nearly transparent group still counts.
  KXSimShapeTransform faint;
  faint.opacity = 0.001;
  kxSimAddRect(kxSimGroupContents(kxSimAddShapeGroup(busy, faint)), 40, 40, 60, 60);
  expectList(run(), 2);
}

TEST_P(ShapeListRender, Exactly256RectanglesRenderAndThe257thFails)
{
  AEGP_LayerIDVal first = 0, second = 0;
  KXSimStream& a = shapeLayer(0, 0, &first);
  KXSimStream& b = shapeLayer(0, 0, &second);
  for (int i = 0; i < 256; ++i) {
    kxSimAddRect(i < 200 ? a : b, 12, 12, 20 + (i % 32) * 19, 20 + (i / 32) * 40, 3);
  }
  bind({first, second});
  const KXListFrame full = run(nullptr, 4);  // a quarter of the pixels: 256 shapes are slow to shade
  expectList(full, 256);
  EXPECT_EQ(full.frame.shapes[255].enabled, 1);
  EXPECT_EQ(full.outFlags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);

  kxSimAddRect(b, 12, 12, 600, 340);
  const KXListFrame over = run(nullptr, 4);
  EXPECT_EQ(over.preErr, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(over.message, kLimitMessage);
  EXPECT_NE(over.outFlags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  EXPECT_FALSE(over.dataHandedOver);
}

TEST_P(ShapeListRender, ARowWhoseLayerWasDeletedIsSkipped)
{
  AEGP_LayerIDVal goneId = 0, keptId = 0;
  kxSimAddRect(shapeLayer(200, 180, &goneId), 120, 120, 0, 0, 20);
  kxSimAddRect(shapeLayer(440, 180, &keptId), 120, 120, 0, 0, 20);
  bind({keptId});
  const KXListFrame kept = run();
  expectList(kept, 1);

  bind({goneId, keptId});
  expectList(run(), 2);
  ASSERT_TRUE(comp->removeLayer(goneId));
  const KXListFrame skipped = run();
  expectList(skipped, 1);
  EXPECT_TRUE(sSame(kept.output, skipped.output));
}

// A 3D shape layer turned 30 degrees about z (clockwise on screen, y down) and facing the
// composition's camera gives a rotated-rectangle slot: the same glass as the built-in rectangle
// turned by -30 degrees (counter-clockwise with y up).
TEST_P(ShapeListRender, ATurnedThreeDLayerRendersLikeTheBuiltInRectangleTurnedTheSameWay)
{
  AEGP_LayerIDVal id = 0;
  KXSimLayer* deep = nullptr;
  kxSimAddRect(shapeLayer(320, 180, &id, &deep), 220, 90, 0, 0, 0);
  deep->rotation.set(30);
  deep->threeD = true;
  bind({id});
  const KXListFrame list = run();
  expectList(list, 1);
  const KXGlassShape& slot = list.frame.shapes[0];
  EXPECT_EQ(slot.affine.enabled, 0);
  EXPECT_NEAR(slot.rotationRad, -30.0 * 3.14159265358979323846 / 180.0, 1e-9);
  EXPECT_NEAR(slot.halfWidthUV, 110.0 / kW, 1e-9);
  EXPECT_NEAR(slot.halfHeightUV, 45.0 / kH, 1e-9);

  useBuiltInRect(320, 180, 220, 90, 0, -30);
  const KXListFrame builtIn = run();
  expectList(builtIn, 3);
  // The camera's view of the facing layer differs from the identity only by rounding.
  EXPECT_LT(sMaxDifference(list.output, builtIn.output), 1e-3);
}

TEST_P(ShapeListRender, ThreeDEffectLayerKeepsTheShapesInViewSpace)
{
  comp->layer(glassId)->threeD = true;
  AEGP_LayerIDVal id = 0;
  kxSimAddRect(shapeLayer(300, 150, &id), 100, 60, 0, 0, 0);
  bind({id});
  const KXListFrame view = run();
  expectList(view, 1);
  EXPECT_EQ(view.frame.shapesInViewSpace, 1);
  EXPECT_EQ(view.frame.shapes[0].affine.enabled, 0);
  EXPECT_NEAR(view.frame.shapes[0].anchorU, 300.0 / kW, 1e-9);
  EXPECT_NEAR(view.frame.shapes[0].anchorV, 1.0 - 150.0 / kH, 1e-9);
}

TEST_P(ShapeListRender, ASavedProjectRendersTheSameAfterRestore)
{
  AEGP_LayerIDVal a = 0, b = 0;
  kxSimAddRect(shapeLayer(220, 160, &a), 140, 100, 0, 0, 25);
  KXSimShapeTransform turn;
  turn.rotation = 20;
  kxSimAddRect(kxSimGroupContents(kxSimAddShapeGroup(shapeLayer(430, 200, &b), turn)), 120, 70, 0, 0, 15);
  bind({a, b});
  const KXListFrame before = run();
  expectList(before, 2);

  KXSimSavedProject saved;
  ASSERT_EQ(kxSimSaveProject(*effect, &saved), PF_Err_NONE);
  restored.reset(new KXSimEffect(*host));
  ASSERT_EQ(restored->paramsSetup(), PF_Err_NONE);
  int count = 0, skipped = 0;
  ASSERT_EQ(kxSimRestoreProject(*restored, saved, &count, &skipped), PF_Err_NONE);
  EXPECT_EQ(skipped, 0);
  ASSERT_TRUE(restored->setLayerPicture(0, picture));
  host->model().placeEffect(*restored, comp->id(), glassId);
  EXPECT_EQ(restored->arbitraryBytes(kBoundShapes), effect->arbitraryBytes(kBoundShapes));
  const KXListFrame after = run(restored.get());
  expectList(after, 2);
  EXPECT_TRUE(sSame(before.output, after.output));
}

// The effect's own layer or its composition cannot be read: the frame keeps the Shape List
// source without list shapes, as when the AEGP registration is missing, and the frame renders.
TEST_P(ShapeListRender, AnUnreadableEffectLayerLeavesNoListShapesAndTheFrameRenders)
{
  AEGP_LayerIDVal id = 0;
  kxSimAddRect(shapeLayer(320, 180, &id), 100, 100, 0, 0);
  bind({id});
  for (const char* call : {"AEGP_GetEffectLayer", "AEGP_GetLayerParentComp"}) {
    host->faults().clear();
    host->faults().failCall(call, 7);
    const KXListFrame f = run();
    EXPECT_EQ(f.preErr, PF_Err_NONE) << call;
    EXPECT_EQ(f.renderErr, PF_Err_NONE) << call;
    EXPECT_TRUE(f.dataHandedOver) << call;
    EXPECT_EQ(f.frame.shapeSource, kShapeList) << call;
    EXPECT_EQ(f.frame.shapeCount, 3) << call;
    EXPECT_FALSE(f.output.empty()) << call;
  }
}

// A row the host cannot answer for is skipped, but a cancel (517) or out of memory (4) from any
// call of the collection ends the pre-render with that code: a frame without the row's glass
// would be a wrong frame the host may keep.
TEST_P(ShapeListRender, ACancelOrOutOfMemoryFromAnyCollectionCallEndsThePreRender)
{
  AEGP_LayerIDVal id = 0;
  KXSimShapeTransform turn;
  turn.rotation = 10;
  kxSimAddRect(kxSimGroupContents(kxSimAddShapeGroup(shapeLayer(320, 180, &id), turn)), 100, 100, 0, 0);
  bind({id});
  const char* const kCalls[] = {
      "AEGP_GetEffectLayer",        "AEGP_GetLayerParentComp",        "AEGP_ConvertEffectToCompTime",
      "AEGP_GetLayerFlags",         "AEGP_GetLayerToWorldXform",      "AEGP_GetLayerFromLayerID",
      "AEGP_ConvertCompToLayerTime", "AEGP_GetNewStreamRefForLayer",  "AEGP_GetNewStreamRefByMatchname",
      "AEGP_GetNumStreamsInGroup",  "AEGP_GetNewStreamRefByIndex",    "AEGP_GetMatchName",
      "AEGP_GetDynamicStreamFlags", "AEGP_GetNewStreamValue",
  };
  for (const char* call : kCalls) {
    for (PF_Err code : {PF_Interrupt_CANCEL, PF_Err_OUT_OF_MEMORY}) {
      SCOPED_TRACE(std::string(call) + " answering " + std::to_string(code));
      host->faults().clear();
      host->faults().failCall(call, code);
      const KXListFrame f = run();
      EXPECT_EQ(f.preErr, code);
      EXPECT_FALSE(f.dataHandedOver);
      EXPECT_TRUE(f.output.empty());
    }
    SCOPED_TRACE(std::string(call) + " answering 7");
    host->faults().clear();
    host->faults().failCall(call, 7);
    const KXListFrame ordinary = run();
    EXPECT_EQ(ordinary.preErr, PF_Err_NONE);
    EXPECT_EQ(ordinary.renderErr, PF_Err_NONE);
  }
}

// A Bind List block the host will not lock cannot be read at all: the pre-render fails rather
// than render the frame without its glass.
TEST_P(ShapeListRender, ABindListBlockThatCannotBeLockedFailsThePreRender)
{
  AEGP_LayerIDVal id = 0;
  kxSimAddRect(shapeLayer(320, 180, &id), 100, 100, 0, 0);
  bind({id});
  host->faults().failCall("host_lock_handle", 1);
  const KXListFrame f = run();
  host->faults().clear();
  EXPECT_EQ(f.preErr, PF_Err_OUT_OF_MEMORY);
  EXPECT_FALSE(f.dataHandedOver);
  expectList(run(), 1);
}

TEST_P(ShapeListRender, AMissingProjectSuiteFailsThePreRender)
{
  AEGP_LayerIDVal id = 0;
  kxSimAddRect(shapeLayer(320, 180, &id), 100, 100, 0, 0);
  bind({id});
  for (const char* suite : {kAEGPPFInterfaceSuite, kAEGPLayerSuite, kAEGPDynamicStreamSuite, kAEGPStreamSuite}) {
    host->faults().clear();
    host->faults().removeSuite(suite);
    const KXListFrame f = run();
    EXPECT_EQ(f.preErr, PF_Err_BAD_CALLBACK_PARAM) << suite;
    EXPECT_FALSE(f.dataHandedOver) << suite;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ShapeListRender, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
