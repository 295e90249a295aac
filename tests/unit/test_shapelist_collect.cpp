// The Shape List collection through the host: bound layers found by id, their rectangles as
// slots, the view mapping of the effect layer, the limit of 256 with its message, rows that add
// nothing, and a collection that cannot run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_ShapeList.h"
#include "test_shapelist_fakes.h"

namespace {

// Slot positions are fractions of this layer size. Horizontal ones are x / kW, while vertical ones
// are flipped because layer y runs down and slot v runs up: y = 200 gives 1 - 200 / 500 = 0.6.
constexpr int kW = 1000;
constexpr int kH = 500;
const char* const kLimitMessage =
    "Shape List supports up to 256 active rectangles per effect. Reduce the rectangle count or split the glass "
    "across effects.";

// The handle callbacks are lambdas without captures, since they must convert to plain function
// pointers, so they reach the fixture's block through this global. SetUp points it at the current
// block and TearDown clears it.
KXShapeListData* g_block = nullptr;

// Runs the collection against a fake host, with one effect layer (id 1) and an empty row list to
// start from. A test adds layers, binds their ids, calls collect() and reads the frame. Tests with
// several cases call SetUp() again for each round, which replaces the host with all its layers and
// counters, so layers must be added and bound anew.
class ShapeListCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    kxFakeShapeHost() = KXFakeShapeHost();
    host().effect = host().addLayer(1);
    kxShapeListFillDefault(&block);
    g_block = &block;
    // With the table zeroed, the three handle callbacks below are the only ones that can be
    // called; the lock ignores its argument and gives back g_block.
    std::memset(&utils, 0, sizeof(utils));
    utils.host_lock_handle = [](PF_Handle) -> void* { return g_block; };
    utils.host_unlock_handle = [](PF_Handle) {};
    utils.host_get_handle_size = [](PF_Handle) -> A_u_LLong { return sizeof(KXShapeListData); };
    std::memset(&in, 0, sizeof(in));
    in.utils = &utils;
    in.pica_basicP = kxFakeShapeBasicSuite();
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(0x1);
    // 40 / 20 is 2 seconds, unlike the 90 / 30 composition time used in the time test, so the
    // recorded queries show which clock was used.
    in.current_time = 40;
    in.time_scale = 20;
    in.width = kW;
    in.height = kH;
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
    std::memset(&out, 0, sizeof(out));
    std::memset(&def, 0, sizeof(def));
    def.param_type = PF_Param_ARBITRARY_DATA;
    def.u.arb_d.value = &block;  // any non-null handle
    frame.reset(new KXGlassRenderFrame);
    kxInitRenderFrame(frame.get());
    frame->layerWidth = kW;
    frame->layerHeight = kH;
    // A source and a count of 3 that a successful collection has to overwrite. If they are still
    // there afterwards, the frame was left alone.
    frame->shapeSource = kKXSilhouetteShapeList;
    frame->shapeCount = 3;
    savedValid = g_kxAegpPluginIdValid;
    g_kxAegpPluginIdValid = true;
  }
  // These checks see the host of the last SetUp() only, so tests with several rounds repeat the
  // balance checks they need inside the loop.
  void TearDown() override {
    g_kxAegpPluginIdValid = savedValid;
    g_block = nullptr;
    // Every reference, value and suite the collection took is given back.
    EXPECT_EQ(host().liveRefs, 0);
    EXPECT_EQ(host().liveValues, 0);
    EXPECT_EQ(host().acquired, host().released);
  }

  static KXFakeShapeHost& host() { return kxFakeShapeHost(); }

  // Rows are filled in call order, which is the order the slots are expected in. Only the id is
  // stored, so a layer can still be changed after binding.
  void bind(AEGP_LayerIDVal id, bool enabled = true) {
    KXShapeListEntry& row = block.rows[block.count++];
    row.layerId = id;
    row.enabled = enabled ? 1 : 0;
  }

  PF_Err collect() { return kxCollectBindShapes(&in, &out, frame.get(), &def); }

  KXShapeListData block;
  PF_UtilCallbacks utils;
  PF_InData in;
  PF_OutData out;
  PF_ParamDef def;
  std::unique_ptr<KXGlassRenderFrame> frame;
  bool savedValid = false;
};

TEST_F(ShapeListCollect, OneRectangleBecomesAnAffineSlotAtItsPlace)
{
  KXFakeLayer* shapes = host().addLayer(7);
  shapes->world = kxFakeTranslation(300, 200);
  // A 200 x 100 rectangle centred at (50, 0) in the layer, moved by (300, 200), has its centre at
  // (350, 200): u = 0.35, v = 1 - 0.4 = 0.6. Both half sizes come to 0.1, from 100 / 1000 and 50 /
  // 500.
  kxFakeRect(shapes->contents(), 200, 100, 50, 0, 20);
  bind(7);
  ASSERT_EQ(collect(), PF_Err_NONE);
  EXPECT_EQ(frame->shapeSource, kKXSilhouetteBuiltIn);
  EXPECT_EQ(frame->shapeCount, 1);
  EXPECT_EQ(frame->shapesInViewSpace, 0);
  const KXGlassShape& s = frame->shapes[0];
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.affine.enabled, 1);
  EXPECT_DOUBLE_EQ(s.anchorU, 350.0 / kW);
  EXPECT_DOUBLE_EQ(s.anchorV, 1.0 - 200.0 / kH);
  EXPECT_DOUBLE_EQ(s.halfWidthUV, 100.0 / kW);
  EXPECT_DOUBLE_EQ(s.halfHeightUV, 50.0 / kH);
  EXPECT_FLOAT_EQ(s.affine.radius, 20.0f);
  EXPECT_EQ(frame->shapes[1].enabled, 0);
  EXPECT_EQ(out.return_msg[0], '\0');
}

TEST_F(ShapeListCollect, TimesOfTheQueries)
{
  KXFakeLayer* shapes = host().addLayer(7);
  // Stream values are read in the bound layer's time, 90 - 15 = 75, whereas the transforms are
  // read at composition time 90.
  shapes->startOffset = 15;
  kxFakeRect(shapes->contents(), 10, 10);
  bind(7);
  host().compTime = A_Time{90, 30};
  ASSERT_EQ(collect(), PF_Err_NONE);
  ASSERT_FALSE(host().valueTimes.empty());
  for (const A_Time& t : host().valueTimes) {
    EXPECT_EQ(t.value, 75);  // the bound layer's own time
    EXPECT_EQ(t.scale, 30u);
  }
  ASSERT_EQ(host().xformTimes.size(), 2u);  // the effect layer, then the bound layer
  for (const A_Time& t : host().xformTimes) EXPECT_EQ(t.value, 90);

  // A composition time that cannot be had, or has no scale, is the effect's own time.
  for (bool fail : {true, false}) {
    SetUp();
    shapes = host().addLayer(7);
    kxFakeRect(shapes->contents(), 10, 10);
    bind(7);
    host().compTimeFail = fail;
    // The zero scale is set in both rounds: first the query itself fails, then it succeeds with a
    // time that cannot be used. Both must fall back to 40 / 20 from the effect's input.
    host().compTime = A_Time{90, 0};
    ASSERT_EQ(collect(), PF_Err_NONE);
    ASSERT_FALSE(host().xformTimes.empty());
    EXPECT_EQ(host().xformTimes[0].value, 40);
    EXPECT_EQ(host().xformTimes[0].scale, 20u);
  }
}

// The spoiled layer sits between two good ones, and the rectangles lie at x = 1, 2 and 3. Anchors
// of 0.001 and 0.003 in slots 0 and 1 therefore show that just the middle row dropped out, that
// the walk went on, and that no empty slot was left behind.
TEST_F(ShapeListCollect, RowsThatAddNothing)
{
  struct Case {
    const char* what;
    void (*spoil)(KXFakeLayer*);
  } cases[] = {
      {"layer deleted from the composition", [](KXFakeLayer* l) { l->id = 99; }},
      {"time cannot be had", [](KXFakeLayer* l) { l->timeFail = true; }},
      {"root stream refused", [](KXFakeLayer* l) { l->rootFail = true; }},
      {"no contents", [](KXFakeLayer* l) { l->contents()->match = "ADBE Mask Parade"; }},
      {"child count unreadable", [](KXFakeLayer* l) { l->contents()->countFail = true; }},
      {"transform fails", [](KXFakeLayer* l) { l->worldFail = true; }},
      {"transform not finite", [](KXFakeLayer* l) { l->world.mat[2][2] = std::numeric_limits<double>::quiet_NaN(); }},
      {"3D transform fails", [](KXFakeLayer* l) { l->is3D = true, l->fromViewFail = true; }},
  };
  for (const Case& c : cases) {
    SetUp();
    KXFakeLayer* before = host().addLayer(5);
    kxFakeRect(before->contents(), 10, 10, 1, 0);
    KXFakeLayer* broken = host().addLayer(6);
    kxFakeRect(broken->contents(), 10, 10, 2, 0);
    KXFakeLayer* after = host().addLayer(7);
    kxFakeRect(after->contents(), 10, 10, 3, 0);
    bind(5);
    bind(6);
    bind(7);
    c.spoil(broken);
    ASSERT_EQ(collect(), PF_Err_NONE) << c.what;
    EXPECT_EQ(frame->shapeCount, 2) << c.what;
    EXPECT_DOUBLE_EQ(frame->shapes[0].anchorU, 1.0 / kW) << c.what;
    EXPECT_DOUBLE_EQ(frame->shapes[1].anchorU, 3.0 / kW) << c.what;
    // Checked in each round, because the next SetUp() discards the counters.
    EXPECT_EQ(host().liveRefs, 0) << c.what;
  }
}

TEST_F(ShapeListCollect, RowsInBlockOrderAndOnlyEnabledOnes)
{
  // The id doubles as the x position, so an anchor tells which layer filled a slot.
  for (AEGP_LayerIDVal id : {5u, 6u, 7u}) {
    kxFakeRect(host().addLayer(id)->contents(), 10, 10, id, 0);
  }
  bind(7);
  bind(6, false);
  // An enabled row whose id matches no layer; it must take no slot.
  bind(0);
  bind(5);
  ASSERT_EQ(collect(), PF_Err_NONE);
  ASSERT_EQ(frame->shapeCount, 2);
  EXPECT_DOUBLE_EQ(frame->shapes[0].anchorU, 7.0 / kW);
  EXPECT_DOUBLE_EQ(frame->shapes[1].anchorU, 5.0 / kW);
}

// An empty list is a successful result: the count goes from 3 to 0 and the source is switched,
// unlike a failed effect layer query, which leaves both untouched.
TEST_F(ShapeListCollect, NoEnabledRowsCollectNothing)
{
  ASSERT_EQ(collect(), PF_Err_NONE);
  EXPECT_EQ(frame->shapeSource, kKXSilhouetteBuiltIn);
  EXPECT_EQ(frame->shapeCount, 0);
}

// 200 + 56 rectangles fill the 256 slots exactly. One more makes 257 although neither layer
// exceeds the limit by itself, so the count has to carry over from layer to layer.
TEST_F(ShapeListCollect, Exactly256AcrossLayersAndThe257thFails)
{
  for (int extra : {0, 1}) {
    SetUp();
    KXFakeLayer* a = host().addLayer(5);
    KXFakeLayer* b = host().addLayer(6);
    for (int i = 0; i < 200; ++i) kxFakeRect(a->contents(), 4, 4, i, 0);
    for (int i = 0; i < 56 + extra; ++i) kxFakeRect(b->contents(), 4, 4, i, 10);
    bind(5);
    bind(6);
    const PF_Err err = collect();
    if (extra == 0) {
      EXPECT_EQ(err, PF_Err_NONE);
      EXPECT_EQ(frame->shapeCount, 256);
      EXPECT_EQ(frame->shapes[255].enabled, 1);
      EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    } else {
      EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
      // Going over the limit empties the frame instead of keeping the first 256.
      EXPECT_EQ(frame->shapeCount, 0);
      EXPECT_EQ(std::string(out.return_msg), kLimitMessage);
      EXPECT_NE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    }
    EXPECT_EQ(host().liveRefs, 0);
  }
  // Within one layer the walk itself reports the 257th.
  SetUp();
  KXFakeLayer* big = host().addLayer(5);
  for (int i = 0; i < 257; ++i) kxFakeRect(big->contents(), 4, 4, i, 0);
  bind(5);
  EXPECT_EQ(collect(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(frame->shapeCount, 0);
  EXPECT_EQ(std::string(out.return_msg), kLimitMessage);
}

TEST_F(ShapeListCollect, DegenerateRectanglesDoNotCountTowardsTheLimit)
{
  KXFakeLayer* a = host().addLayer(5);
  KXFakeLayer* b = host().addLayer(6);
  KXFakeGroupValues flat;
  // A zero scale makes the matrix impossible to invert. The flat rectangle is added first, so if
  // it counted, the total would be 1 + 200 + 56 = 257 and the collection would fail.
  flat.scaleY = 0;  // no affine slot: dropped without a message
  kxFakeRect(kxFakeGroup(a->contents(), flat), 10, 10);
  for (int i = 0; i < 200; ++i) kxFakeRect(a->contents(), 4, 4, i, 0);
  for (int i = 0; i < 56; ++i) kxFakeRect(b->contents(), 4, 4, i, 0);
  bind(5);
  bind(6);
  EXPECT_EQ(collect(), PF_Err_NONE);
  EXPECT_EQ(frame->shapeCount, 256);
}

TEST_F(ShapeListCollect, ThreeDLayersGiveRotatedSlots)
{
  // A 3D bound layer under a 2D effect layer: placed by its transform from the view.
  KXFakeLayer* shapes = host().addLayer(7);
  shapes->is3D = true;
  // The rectangle is centred on its layer's origin, so this offset alone sets the anchors: 400 /
  // 1000 = 0.4 and 1 - 250 / 500 = 0.5.
  shapes->fromView = kxFakeTranslation(400, 250);
  KXFakeGroupValues turn;
  turn.rotation = 30;
  kxFakeRect(kxFakeGroup(shapes->contents(), turn), 100, 40);
  bind(7);
  ASSERT_EQ(collect(), PF_Err_NONE);
  ASSERT_EQ(frame->shapeCount, 1);
  const KXGlassShape& s = frame->shapes[0];
  EXPECT_EQ(s.affine.enabled, 0);
  EXPECT_NEAR(s.anchorU, 0.4, 1e-12);
  EXPECT_NEAR(s.anchorV, 0.5, 1e-12);
  EXPECT_NEAR(s.halfWidthUV, 50.0 / kW, 1e-12);
  EXPECT_NEAR(s.halfHeightUV, 20.0 / kH, 1e-12);
  // The sign turns because layer y points down and slot y points up.
  EXPECT_NEAR(s.rotationRad, -30.0 * 3.14159265358979323846 / 180.0, 1e-12);
  EXPECT_EQ(frame->shapesInViewSpace, 0);

  // A 3D effect layer keeps the slots in view space.
  SetUp();
  host().effect->is3D = true;
  // Applying this would move the centre from x = 400 to 300 and give an anchor of 0.3 instead of
  // the expected 0.4.
  host().effect->fromView = kxFakeTranslation(-100, -100);  // not applied to view-space points
  shapes = host().addLayer(7);
  shapes->world = kxFakeTranslation(400, 250);
  kxFakeRect(shapes->contents(), 100, 40);
  bind(7);
  ASSERT_EQ(collect(), PF_Err_NONE);
  ASSERT_EQ(frame->shapeCount, 1);
  EXPECT_EQ(frame->shapes[0].affine.enabled, 0);
  EXPECT_NEAR(frame->shapes[0].anchorU, 0.4, 1e-12);
  EXPECT_EQ(frame->shapesInViewSpace, 1);
}

// These failures come before any row is handled, so the call still reports no error and the frame
// keeps its starting source and count. No reference may have been handed out by then.
TEST_F(ShapeListCollect, AnEffectLayerThatCannotBeReadLeavesTheFrameWithoutListShapes)
{
  struct Case {
    const char* what;
    void (*spoil)(KXFakeShapeHost&);
  } cases[] = {
      {"effect layer query fails", [](KXFakeShapeHost& h) { h.effectLayerFail = true; }},
      {"no effect layer", [](KXFakeShapeHost& h) { h.effectLayerNull = true; }},
      {"composition query fails", [](KXFakeShapeHost& h) { h.compFail = true; }},
  };
  for (const Case& c : cases) {
    SetUp();
    kxFakeRect(host().addLayer(7)->contents(), 10, 10);
    bind(7);
    c.spoil(host());
    EXPECT_EQ(collect(), PF_Err_NONE) << c.what;
    EXPECT_EQ(frame->shapeSource, kKXSilhouetteShapeList) << c.what;
    EXPECT_EQ(frame->shapeCount, 3) << c.what;
    EXPECT_EQ(out.return_msg[0], '\0') << c.what;
    EXPECT_EQ(host().refsHanded, 0) << c.what;
  }
}

// A missing suite is reported by throwing a PF_Err, not through the return value, so getting past
// collect() is itself a failure.
TEST_F(ShapeListCollect, AMissingSuiteEndsTheCommandWith516)
{
  for (const char* suite : {kAEGPPFInterfaceSuite, kAEGPLayerSuite, kAEGPDynamicStreamSuite, kAEGPStreamSuite}) {
    SetUp();
    kxFakeRect(host().addLayer(7)->contents(), 10, 10);
    bind(7);
    host().missingSuites.insert(suite);
    try {
      collect();
      ADD_FAILURE() << suite << ": no error raised";
    } catch (PF_Err err) {
      EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM) << suite;
    }
    // Suites acquired before the missing one must be released while the exception unwinds.
    EXPECT_EQ(host().acquired, host().released) << suite;
  }
}

}  // namespace
