// The simulated project and the suites that read it: items and compositions, layers by id and
// index, the layer an effect is applied to, times, flags, layer transforms and the camera.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "test_simhost_model.h"

namespace {

// The tests build small projects and check them from two sides: directly on the model objects, and
// through the suites, whose handles lead from the effect to its layer, the layer's composition and
// that composition's item. Changes made to the model show in the next suite call, so a test can
// edit a layer between two queries. Times reach the suites as value over scale and the model as
// seconds. Matrices are laid out for row vectors, with the translation in the last row. Suite
// tests end by checking that the host's accounts balance, apart from those that provoke an
// imbalance or a missing suite.
const double kPi = 3.14159265358979323846;

TEST(SimHostModel, LayerIdsAreUniqueWithinTheirCompositionAndNeverReused) {
  KXSimModel model;
  // Both compositions are used again after more has been added, so the references must stay valid
  // while the model grows.
  KXSimComp& a = model.addComp("A", 100, 50);
  KXSimComp& b = model.addComp("B", 100, 50);
  EXPECT_NE(a.id(), b.id());
  KXSimLayer* one = a.addLayer(KXSimLayerKind::kSolid, "one");
  KXSimLayer* two = a.addLayer(KXSimLayerKind::kShape, "two");
  EXPECT_EQ(1u, one->id);
  EXPECT_EQ(2u, two->id);
  // Numbering is per composition: the first layer of B is 1 although A has already given out 1 and
  // 2.
  EXPECT_EQ(1u, b.addLayer(KXSimLayerKind::kText, "other comp")->id);
  // An id in use is refused with null, not replaced by a free one.
  EXPECT_EQ(nullptr, a.addLayer(KXSimLayerKind::kSolid, "taken", 2));
  EXPECT_EQ(40u, a.addLayer(KXSimLayerKind::kSolid, "chosen", 40)->id);
  EXPECT_TRUE(a.removeLayer(40));
  EXPECT_FALSE(a.removeLayer(40));
  // The chosen id 40 moved the numbering on, and removing that layer does not move it back, so the
  // next id is 41. An effect that remembers 40 can never find another layer under it.
  EXPECT_EQ(41u, a.addLayer(KXSimLayerKind::kSolid, "after")->id);
  EXPECT_EQ(0, a.indexOf(1));
  // Indices close up after a removal while ids stay: layers 1, 2 and 41 sit at 0, 1 and 2.
  EXPECT_EQ(2, a.indexOf(41));
  EXPECT_EQ(-1, a.indexOf(40));
}

TEST(SimHostModel, KindsGiveTheirObjectTypesFlagsAndContents) {
  KXSimModel model;
  KXSimComp& comp = model.addComp("C", 100, 50);
  // One row per kind, with what a newly made layer must report before any switch is touched.
  struct Case {
    KXSimLayerKind kind;
    AEGP_ObjectType type;
    bool adjustment;
    bool threeD;
    bool contents;
  } cases[] = {
      {KXSimLayerKind::kFootage, AEGP_ObjectType_AV, false, false, false},
      {KXSimLayerKind::kSolid, AEGP_ObjectType_AV, false, false, false},
      {KXSimLayerKind::kAdjustment, AEGP_ObjectType_AV, true, false, false},
      {KXSimLayerKind::kShape, AEGP_ObjectType_VECTOR, false, false, true},
      {KXSimLayerKind::kText, AEGP_ObjectType_TEXT, false, false, false},
      {KXSimLayerKind::kCamera, AEGP_ObjectType_CAMERA, false, true, false},
  };
  for (const Case& c : cases) {
    KXSimLayer* l = comp.addLayer(c.kind, "layer");
    EXPECT_EQ(c.type, l->objectType());
    EXPECT_EQ(c.adjustment, (l->flags() & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0);
    EXPECT_EQ(c.threeD, (l->flags() & AEGP_LayerFlag_LAYER_IS_3D) != 0);
    // A new layer is switched on, whatever its kind.
    EXPECT_TRUE(l->flags() & AEGP_LayerFlag_VIDEO_ACTIVE);
    EXPECT_EQ(c.contents, l->contents() != nullptr);
  }
  KXSimLayer* l = comp.addLayer(KXSimLayerKind::kSolid, "switches");
  l->videoActive = false;
  l->collapse = true;
  l->timeRemapping = true;
  // Compared as a whole, so it also shows that switching the video off removed the active flag and
  // that no other flag crept in.
  EXPECT_EQ(AEGP_LayerFlag_COLLAPSE | AEGP_LayerFlag_TIME_REMAPPING, l->flags());
}

TEST(SimHostModel, KeyedValuesInterpolateLinearlyAndHoldOutside) {
  // Without keys the value is constant: the time is ignored and the second argument of at() picks
  // the dimension.
  KXSimValue v(5, 6);
  EXPECT_EQ(6.0, v.at(123.0, 1));
  v.key(1.0, 10, 100);
  v.key(3.0, 30, 300);
  // Added after the key at 3.0 on purpose: keys must be kept in order of time, or interpolation
  // would pair the wrong neighbours.
  v.key(2.0, 0, 0);
  v.key(2.0, 20, 200);  // replaces the key at the same time
  // Four calls leave three keys, because the second key at 2.0 took the place of the first.
  ASSERT_EQ(3u, v.keys.size());
  EXPECT_EQ(10.0, v.at(0.0, 0));
  // Halfway between 10 at second 1 and 20 at second 2. The next check does the same between 200
  // and 300 in the second dimension.
  EXPECT_EQ(15.0, v.at(1.5, 0));
  EXPECT_EQ(250.0, v.at(2.5, 1));
  EXPECT_EQ(30.0, v.at(9.0, 0));
  // Setting a constant drops the keys, which would otherwise go on deciding the value.
  v.set(7);
  EXPECT_TRUE(v.keys.empty());
  EXPECT_EQ(7.0, v.at(2.0, 0));
}

TEST(SimHostModel, ACopyIsASavedProjectWithTheSameIds) {
  KXSimModel model;
  KXSimComp& comp = model.addComp("C", 100, 50);
  KXSimLayer* shape = comp.addLayer(KXSimLayerKind::kShape, "shape");
  kxSimAddRect(*shape->contents(), 10, 20, 30, 40, 5);
  // Kept apart because the layer pointer is dead once the layer is removed.
  const AEGP_LayerIDVal id = shape->id;
  // The copy has to be deep: the removal below touches only the original, and the shape contents
  // must survive in the copy.
  KXSimModel saved = model;
  comp.removeLayer(id);
  const KXSimComp* restored = saved.comp(comp.id());
  ASSERT_NE(nullptr, restored);
  const KXSimLayer* back = restored->layer(id);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ("shape", back->name);
  EXPECT_EQ(1u, back->contents()->children.size());
  EXPECT_EQ(nullptr, model.comp(comp.id())->layer(id));
  // The numbering is copied too, so a restored project goes on at the next id and does not hand
  // out a used one.
  EXPECT_EQ(id + 1, saved.comp(comp.id())->addLayer(KXSimLayerKind::kSolid, "next")->id);
}

TEST_F(KXTestModelFixture, TheEffectLayerIsTheLayerTheInstanceIsAppliedTo) {
  AEGP_LayerH layer = nullptr;
  // With no composition made yet the effect is applied to no layer. The query then fails and
  // leaves the output null.
  EXPECT_NE(0, pf->AEGP_GetEffectLayer(effect->effectRef(), &layer)) << "applied to no layer";
  EXPECT_EQ(nullptr, layer);
  KXSimComp& comp = compWithEffectLayer(320, 240);
  // Not square, so the ratio read back further down cannot be a default of 1 to 1.
  comp.item.pixelAspect = A_Ratio{2, 1};
  layer = effectLayer();
  ASSERT_NE(nullptr, layer);
  AEGP_LayerH again = effectLayer();
  // Callers may compare handles to tell whether two layers are the same one.
  EXPECT_EQ(layer, again) << "one handle per layer";

  AEGP_LayerIDVal id = 0;
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerID(layer, &id));
  EXPECT_EQ(1u, id);
  AEGP_CompH compH = nullptr;
  // The size and pixel aspect belong to the item, so the way there is layer, composition, item.
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerParentComp(layer, &compH));
  AEGP_ItemH itemH = nullptr;
  ASSERT_EQ(0, compSuite->AEGP_GetItemFromComp(compH, &itemH));
  AEGP_ItemID itemId = 0;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  A_long w = 0, h = 0;
  A_Ratio par{0, 0};
  EXPECT_EQ(0, itemSuite->AEGP_GetItemID(itemH, &itemId));
  EXPECT_EQ(0, itemSuite->AEGP_GetItemType(itemH, &type));
  EXPECT_EQ(0, itemSuite->AEGP_GetItemDimensions(itemH, &w, &h));
  EXPECT_EQ(0, itemSuite->AEGP_GetItemPixelAspectRatio(itemH, &par));
  EXPECT_EQ(comp.id(), itemId);
  EXPECT_EQ(AEGP_ItemType_COMP, type);
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  EXPECT_EQ(2, par.num);
  EXPECT_EQ(1u, par.den);
  AEGP_CompH fromItem = nullptr;
  EXPECT_EQ(0, compSuite->AEGP_GetCompFromItem(itemH, &fromItem));
  // Going from composition to item and back gives the same handle, not a second one for the same
  // composition.
  EXPECT_EQ(compH, fromItem);

  AEGP_ItemH source = nullptr;
  AEGP_ItemID sourceId = 0;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerSourceItem(layer, &source));
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerSourceItemID(layer, &sourceId));
  EXPECT_EQ(0, itemSuite->AEGP_GetItemType(source, &type));
  EXPECT_EQ(AEGP_ItemType_FOOTAGE, type);
  EXPECT_EQ(0, itemSuite->AEGP_GetItemID(source, &itemId));
  EXPECT_EQ(sourceId, itemId);
  // Starts non-null, so the null below must come from the call. Asking about footage is a valid
  // question: it succeeds with null and is not an error.
  AEGP_CompH none = reinterpret_cast<AEGP_CompH>(1);
  EXPECT_EQ(0, compSuite->AEGP_GetCompFromItem(source, &none));
  EXPECT_EQ(nullptr, none) << "footage is no composition";
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, LayersAreFoundByIdAndIndexAndLostWhenRemoved) {
  KXSimComp& comp = compWithEffectLayer();
  // The effect layer already has id 1 and index 0, so this layer gets index 1 although its id is
  // 7.
  KXSimLayer* shape = comp.addLayer(KXSimLayerKind::kShape, "Shape", 7);
  KXSimLayer* text = comp.addLayer(KXSimLayerKind::kText, "Text");
  AEGP_CompH compH = nullptr;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerParentComp(effectLayer(), &compH));
  A_long count = 0;
  EXPECT_EQ(0, layerSuite->AEGP_GetCompNumLayers(compH, &count));
  EXPECT_EQ(3, count);
  AEGP_LayerH byIndex = nullptr;
  AEGP_LayerH byId = nullptr;
  ASSERT_EQ(0, layerSuite->AEGP_GetCompLayerByIndex(compH, 1, &byIndex));
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerFromLayerID(compH, 7, &byId));
  // Lookup by index and lookup by id meet in one handle.
  EXPECT_EQ(byIndex, byId);
  A_long index = -1;
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerIndex(byId, &index));
  EXPECT_EQ(1, index);
  AEGP_LayerIDVal textId = 0;
  AEGP_LayerH last = nullptr;
  ASSERT_EQ(0, layerSuite->AEGP_GetCompLayerByIndex(compH, 2, &last));
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerID(last, &textId));
  EXPECT_EQ(text->id, textId);
  // Three layers have the indices 0 to 2, so 3 is the first one past the end.
  EXPECT_NE(0, layerSuite->AEGP_GetCompLayerByIndex(compH, 3, &last));
  EXPECT_NE(0, layerSuite->AEGP_GetLayerFromLayerID(compH, 99, &last));

  // The handle taken earlier is kept on purpose: the host must answer it with an error once its
  // layer is gone.
  comp.removeLayer(shape->id);
  AEGP_LayerFlags flags = 0;
  EXPECT_NE(0, layerSuite->AEGP_GetLayerFlags(byId, &flags)) << "a removed layer is not found";
  EXPECT_NE(0, layerSuite->AEGP_GetLayerFromLayerID(compH, 7, &last));
  // A failed lookup clears the output, so a caller that ignores the error does not go on with an
  // older handle.
  EXPECT_EQ(nullptr, last);
  // The address of a local plays the foreign handle. It must be refused, not read as a layer.
  EXPECT_NE(0, layerSuite->AEGP_GetLayerFlags(reinterpret_cast<AEGP_LayerH>(&flags), &flags))
      << "a handle the host never gave";
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, ProjectItemsActiveItemAndMostRecentComposition) {
  KXSimComp& comp = compWithEffectLayer();
  AEGP_ItemH active = reinterpret_cast<AEGP_ItemH>(1);
  AEGP_CompH recent = reinterpret_cast<AEGP_CompH>(1);
  EXPECT_EQ(0, itemSuite->AEGP_GetActiveItem(&active));
  EXPECT_EQ(0, compSuite->AEGP_GetMostRecentlyUsedComp(&recent));
  // No active item and no recent composition are ordinary states: both calls succeed with null.
  EXPECT_EQ(nullptr, active);
  EXPECT_EQ(nullptr, recent);
  // The model names both by id, and the suites turn the ids into handles.
  host.model().activeItem = comp.id();
  host.model().mostRecentComp = comp.id();
  EXPECT_EQ(0, itemSuite->AEGP_GetActiveItem(&active));
  EXPECT_EQ(0, compSuite->AEGP_GetMostRecentlyUsedComp(&recent));
  AEGP_ItemID id = 0;
  EXPECT_EQ(0, itemSuite->AEGP_GetItemID(active, &id));
  EXPECT_EQ(comp.id(), id);
  AEGP_CompH effectComp = nullptr;
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerParentComp(effectLayer(), &effectComp));
  EXPECT_EQ(effectComp, recent);

  // Items in the order they were made, the footage first.
  const AEGP_ProjectH project = host.aegp().projectHandle();
  std::vector<AEGP_ItemType> types;
  AEGP_ItemH item = nullptr;
  // A fatal check, as is the one inside the loop: after a failed call the item could stay the same
  // and the loop would never end.
  ASSERT_EQ(0, itemSuite->AEGP_GetFirstProjItem(project, &item));
  while (item) {
    AEGP_ItemType type = AEGP_ItemType_NONE;
    EXPECT_EQ(0, itemSuite->AEGP_GetItemType(item, &type));
    types.push_back(type);
    // The same variable is input and output. The item after the last one is null, which ends the
    // loop.
    ASSERT_EQ(0, itemSuite->AEGP_GetNextProjItem(project, item, &item));
  }
  EXPECT_EQ((std::vector<AEGP_ItemType>{AEGP_ItemType_FOOTAGE, AEGP_ItemType_COMP}), types);
  EXPECT_NE(0, itemSuite->AEGP_GetFirstProjItem(nullptr, &item));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, TimesFollowTheLayersStartAndStretch) {
  KXSimComp& comp = compWithEffectLayer();
  KXSimLayer& glass = comp.layers.front();
  glass.startTime = 2.0;
  // Composition time is start plus layer time times stretch: 2 + 1 * 2 = 4 seconds, or 120 at a
  // scale of 30.
  glass.stretch = 2.0;  // layer second 1 shows at composition second 4
  A_Time t{0, 0};
  EXPECT_EQ(0, pf->AEGP_ConvertEffectToCompTime(effect->effectRef(), 30, 30, &t));
  EXPECT_EQ(120, t.value);
  EXPECT_EQ(30u, t.scale);
  // A scale of zero gives no time at all, so it is refused before it can be divided by.
  EXPECT_NE(0, pf->AEGP_ConvertEffectToCompTime(effect->effectRef(), 30, 0, &t));

  AEGP_LayerH layer = effectLayer();
  const A_Time compTime{120, 30};
  A_Time layerTime{0, 0};
  A_Time back{0, 0};
  // The inverse: (4 - 2) / 2 = 1 second, or 30 at a scale of 30. Converting that back must return
  // the 120 it came from.
  EXPECT_EQ(0, layerSuite->AEGP_ConvertCompToLayerTime(layer, &compTime, &layerTime));
  EXPECT_EQ(30, layerTime.value);
  EXPECT_EQ(0, layerSuite->AEGP_ConvertLayerToCompTime(layer, &layerTime, &back));
  EXPECT_EQ(120, back.value);

  // Shown from its in point up to (not including) its out point, while switched on.
  glass.inPoint = 2.0;
  glass.outPoint = 5.0;
  // In and out points are in composition seconds. At a scale of 30, 60 is second 2 and inside,
  // while 150 is second 5 and outside. Layer times are converted first: 45 is 1.5 layer seconds,
  // and 2 + 1.5 * 2 = 5 is outside again.
  struct Case {
    A_Time time;
    AEGP_LTimeMode mode;
    A_Boolean active;
  } cases[] = {{{59, 30}, AEGP_LTimeMode_CompTime, 0},
               {{60, 30}, AEGP_LTimeMode_CompTime, 1},
               {{149, 30}, AEGP_LTimeMode_CompTime, 1},
               {{150, 30}, AEGP_LTimeMode_CompTime, 0},
               {{0, 30}, AEGP_LTimeMode_LayerTime, 1},    // composition second 2
               {{45, 30}, AEGP_LTimeMode_LayerTime, 0}};  // composition second 5
  for (const Case& c : cases) {
    // Neither 0 nor 1, so a call that wrote nothing would be noticed.
    A_Boolean active = 7;
    EXPECT_EQ(0, layerSuite->AEGP_IsVideoActive(layer, c.mode, &c.time, &active));
    EXPECT_EQ(c.active, active) << c.time.value << " mode " << c.mode;
  }
  glass.videoActive = false;
  A_Boolean active = 7;
  // Second 3 lies within the span, so only the video switch can make the layer inactive.
  const A_Time inside{90, 30};
  EXPECT_EQ(0, layerSuite->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &inside, &active));
  EXPECT_EQ(0, active);
  const A_Time noScale{1, 0};
  EXPECT_NE(0, layerSuite->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &noScale, &active));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, FlagsObjectTypeAndMaskedBounds) {
  KXSimComp& comp = compWithEffectLayer(200, 100);
  KXSimLayer& glass = comp.layers.front();
  glass.threeD = true;
  glass.adjustment = true;
  AEGP_LayerH layer = effectLayer();
  AEGP_LayerFlags flags = 0;
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerFlags(layer, &flags));
  // An exact match: the two switches add their flags to the active flag and bring no others.
  EXPECT_EQ(AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER |
                AEGP_LayerFlag_LAYER_IS_3D,
            flags);
  AEGP_ObjectType type = AEGP_ObjectType_NONE;
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerObjectType(layer, &type));
  // The adjustment and 3D switches change flags only, not the object type.
  EXPECT_EQ(AEGP_ObjectType_AV, type);

  KXSimItem& small = host.model().addFootage("Small", 40, 30);
  // The source alone decides the bounds: 40 by 30, although the composition is 200 by 100.
  glass.source = small.id;
  const A_Time t{0, 30};
  A_FloatRect bounds{};
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerMaskedBounds(layer, AEGP_LTimeMode_CompTime, &t, &bounds));
  EXPECT_EQ(40.0, bounds.right);
  EXPECT_EQ(30.0, bounds.bottom);
  glass.source = 0;  // no source: the composition's size
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerMaskedBounds(layer, AEGP_LTimeMode_CompTime, &t, &bounds));
  EXPECT_EQ(200.0, bounds.right);
  EXPECT_EQ(100.0, bounds.bottom);
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, CallsAreLoggedAndFailByName) {
  compWithEffectLayer();
  AEGP_LayerH layer = effectLayer();
  // Lets one call through and fails the next one, so three calls answer 0, 21, 0.
  host.faults().failCall("AEGP_GetLayerFlags", 21, 1, 1);
  AEGP_LayerFlags flags = 0;
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerFlags(layer, &flags));
  EXPECT_EQ(21, layerSuite->AEGP_GetLayerFlags(layer, &flags));
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerFlags(layer, &flags));
  // The failed call is in the log like the other two.
  EXPECT_EQ(3, callCount("AEGP_GetLayerFlags"));
  // The fixture's helper asked for the effect layer once, and the layer suite calls since then
  // added nothing to that count.
  EXPECT_EQ(1, callCount("AEGP_GetEffectLayer"));
  host.faults().failCall("AEGP_GetEffectLayer", 5);
  AEGP_LayerH none = reinterpret_cast<AEGP_LayerH>(1);
  // Without a skip or a count the fault meets the very next call. The suite is called directly
  // here because the code itself is what matters.
  EXPECT_EQ(5, pf->AEGP_GetEffectLayer(effect->effectRef(), &none));

  // A null output is the caller's mistake and is counted.
  EXPECT_NE(0, layerSuite->AEGP_GetLayerFlags(layer, nullptr));
  EXPECT_EQ(1, host.counters().aegpBadCalls);
  // The suites are given back first, so the imbalance below comes from the counted bad call and
  // not from suites still held.
  suites.reset();
  EXPECT_FALSE(host.balanced());
}

TEST_F(KXTestModelFixture, AMissingSuiteIsRefusedByNameAndVersion) {
  host.faults().removeSuite(kAEGPDynamicStreamSuite);
  KXSuiteHandler handler(&in);
  // The handler reports a missing suite by throwing a PF_Err, so a caller gets no null table to
  // check for.
  EXPECT_THROW(handler.acquire<AEGP_DynamicStreamSuite4>(kAEGPDynamicStreamSuite,
                                                         kAEGPDynamicStreamSuiteVersion4),
               PF_Err);
  // The number in the type's name is not the version the suite is registered under, so asking with
  // it finds nothing.
  EXPECT_THROW(handler.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, 9), PF_Err)
      << "served under its version number only";
  // Removing one suite leaves the others in service.
  EXPECT_NE(nullptr, handler.acquire<AEGP_CameraSuite2>(kAEGPCameraSuite,
                                                       kAEGPCameraSuiteVersion2));
}

// ---- Transforms ----

struct XformCase {
  // Printed with a failed expectation, to tell which row went wrong.
  const char* what;
  // The point lies in the layer's plane: its depth is passed as 0.
  double px, py;        // a layer point
  double wx, wy, wz;    // where it lands in the world
};

// Takes the array by reference so that its length is deduced and no count has to be kept in step
// with the rows.
template <size_t N>
void sExpectLands(const A_Matrix4& m, const XformCase (&cases)[N]) {
  for (const XformCase& c : cases) {
    double w[3];
    kxTestMapPoint(m, c.px, c.py, 0, w);
    // Sines and cosines of right angles are not exact in floating point, hence the small
    // tolerance.
    EXPECT_NEAR(c.wx, w[0], 1e-9) << c.what;
    EXPECT_NEAR(c.wy, w[1], 1e-9) << c.what;
    EXPECT_NEAR(c.wz, w[2], 1e-9) << c.what;
  }
}

TEST_F(KXTestModelFixture, TwoDimensionalLayerTransformsAsAHostDerivesThem) {
  KXSimComp& comp = compWithEffectLayer(200, 100);
  KXSimLayer& glass = comp.layers.front();
  glass.anchor.set(10, 20);
  glass.position.set(100, 50);
  // In percent: 200 doubles x and 50 halves y.
  glass.scale.set(200, 50);
  glass.rotation.set(90);  // x turns toward y: clockwise on screen
  AEGP_LayerH layer = effectLayer();
  const A_Time t{0, 30};
  A_Matrix4 m;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXform(layer, &t, &m));
  // The order is anchor off, scale, rotate, move to the position. Point (11, 20) becomes (1, 0),
  // then (2, 0), then (0, 2), and lands on (100, 52). Point (10, 21) becomes (0, 1), (0, 0.5),
  // (-0.5, 0) and lands on (99.5, 50). Any other order would miss these numbers.
  const XformCase cases[] = {
      {"anchor lands on the position", 10, 20, 100, 50, 0},
      {"one pixel right: scaled 2, turned down", 11, 20, 100, 52, 0},
      {"one pixel down: scaled 0.5, turned left", 10, 21, 99.5, 50, 0},
  };
  sExpectLands(m, cases);
  // Points are row vectors, so the last column stays 0, 0, 0, 1 in an affine transform and the
  // translation sits in the last row.
  EXPECT_EQ(0.0, m.mat[0][3]);
  EXPECT_EQ(0.0, m.mat[1][3]);
  EXPECT_EQ(1.0, m.mat[3][3]);

  // A 2D layer ignores depth, its x and y rotations and its orientation.
  glass.position.set(100, 50, 400);
  // Together with the depth of 400 these would move and tilt the layer if it were 3D. The matrix
  // must come out as before.
  glass.rotationY.set(45);
  glass.orientation.set(10, 20, 30);
  A_Matrix4 same;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXform(layer, &t, &same));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.mat[i][j], same.mat[i][j], 1e-12);
  }
  // The view's transform is the world transform in the simulated host.
  A_Matrix4 view;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXformFromView(layer, &t, &t, &view));
  // Both calls must reach the same result bit for bit, so no tolerance is needed.
  EXPECT_EQ(0, std::memcmp(&view, &same, sizeof(view)));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, ThreeDimensionalRotationsAndParentsCompose) {
  KXSimComp& comp = compWithEffectLayer(200, 100);
  KXSimLayer& glass = comp.layers.front();
  glass.threeD = true;
  glass.rotationY.set(90);  // z turns toward x, x toward −z
  glass.position.set(0, 0, 50);
  KXSimLayer* parent = comp.addLayer(KXSimLayerKind::kSolid, "Parent");
  parent->position.set(1000, 0);
  // Parents are named by id, not by pointer, so the link can outlive the layer it names.
  glass.parent = parent->id;
  AEGP_LayerH layer = effectLayer();
  const A_Time t{0, 30};
  A_Matrix4 m;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXform(layer, &t, &m));
  // The layer's own transform comes first, the parent's after it. Point (1, 0) turns to z = -1,
  // the position makes that 49, and the parent adds 1000 to x.
  const XformCase cases[] = {
      {"origin", 0, 0, 1000, 0, 50},
      {"x axis turns away from the viewer", 1, 0, 1000, 0, 49},
      {"y axis stays", 0, 1, 1000, 1, 50},
  };
  sExpectLands(m, cases);
  // Rotation about x turns y toward z.
  glass.rotationY.set(0);
  glass.rotationX.set(90);
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXform(layer, &t, &m));
  double w[3];
  kxTestMapPoint(m, 0, 1, 0, w);
  // The point one down turns to z = 1, and the position adds 50.
  EXPECT_NEAR(51.0, w[2], 1e-9);

  // A parent that is gone, or a loop, fails the query.
  parent->parent = glass.id;
  EXPECT_NE(0, layerSuite->AEGP_GetLayerToWorldXform(layer, &t, &m));
  AEGP_LayerH parentH = nullptr;
  // Asking for the direct parent takes a single step, so the loop does not disturb it.
  EXPECT_EQ(0, layerSuite->AEGP_GetLayerParent(layer, &parentH));
  EXPECT_NE(nullptr, parentH);
  // The child still carries the id of the removed layer. Both queries must then fail and not treat
  // the layer as one without a parent.
  comp.removeLayer(parent->id);
  EXPECT_NE(0, layerSuite->AEGP_GetLayerToWorldXform(layer, &t, &m));
  EXPECT_NE(0, layerSuite->AEGP_GetLayerParent(layer, &parentH));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, AMatrixSetDirectlyStandsForTheLayerAndItsParents) {
  KXSimComp& comp = compWithEffectLayer();
  KXSimLayer& glass = comp.layers.front();
  // No layer has this id, so the query can succeed only if the matrix that was set replaces the
  // whole chain.
  glass.parent = 99;  // would fail if the streams were used
  A_Matrix4 set{};
  for (int i = 0; i < 4; ++i) {
    // Every element gets a different value, so a swapped row or column would show.
    for (int j = 0; j < 4; ++j) set.mat[i][j] = i * 4 + j + 0.5;
  }
  // NaN never compares equal to itself, which is why the result is compared byte by byte.
  set.mat[2][1] = std::numeric_limits<double>::quiet_NaN();
  glass.setWorld(set);
  const A_Time t{0, 30};
  A_Matrix4 m;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXform(effectLayer(), &t, &m));
  EXPECT_EQ(0, std::memcmp(&set, &m, sizeof(m))) << "handed over as set, NaN included";
  // A child of that layer follows it.
  KXSimLayer* child = comp.addLayer(KXSimLayerKind::kSolid, "Child");
  child->parent = glass.id;
  child->position.set(1, 0);
  const KXSimLayer* c = comp.layer(child->id);
  A_Matrix4 cm;
  ASSERT_TRUE(kxSimLayerToWorld(comp, *c, 0.0, &cm));
  // The child's move by 1 in x adds the first row to the last: 0.5 + 12.5 = 13. The NaN sits in
  // another column and does not reach this element.
  EXPECT_DOUBLE_EQ(set.mat[0][0] + set.mat[3][0], cm.mat[3][0]);
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, KeyedStreamsAreReadAtTheLayersOwnTime) {
  KXSimComp& comp = compWithEffectLayer();
  KXSimLayer& glass = comp.layers.front();
  // Shifts layer time against composition time, so that reading the keys with the wrong clock
  // gives a wrong number.
  glass.startTime = 1.0;
  glass.position.key(0.0, 0, 0);
  glass.position.key(2.0, 100, 0);
  const A_Time compTime{60, 30};  // layer second 1
  A_Matrix4 m;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXform(effectLayer(), &compTime, &m));
  // Composition second 2 is layer second 1, halfway from 0 to 100. Reading at composition time
  // would give 100.
  EXPECT_DOUBLE_EQ(50.0, m.mat[3][0]);
  AEGP_StreamVal2 v{};
  AEGP_StreamType type = AEGP_StreamType_NO_DATA;
  const A_Time layerTime{60, 30};  // layer second 2
  // The time is already the layer's own here and must not be converted again: second 2 gives the
  // last key's 100, not 50.
  ASSERT_EQ(0, streamSuite->AEGP_GetLayerStreamValue(effectLayer(), AEGP_LayerStream_POSITION,
                                                     AEGP_LTimeMode_LayerTime, &layerTime, 0, &v,
                                                     &type));
  // The position is a three-dimensional value even though this layer is 2D.
  EXPECT_EQ(AEGP_StreamType_ThreeD_SPATIAL, type);
  EXPECT_DOUBLE_EQ(100.0, v.three_d.x);
  EXPECT_TRUE(releasedAndBalanced());
}

// ---- Camera ----

TEST_F(KXTestModelFixture, WithoutACameraLayerTheDefaultCameraLooksAtTheCentre) {
  KXSimComp& comp = compWithEffectLayer(200, 100);
  const A_Time t{0, 30};
  A_Matrix4 c;
  A_FpLong zoom = 0;
  A_short w = 0, h = 0;
  ASSERT_EQ(0, pf->AEGP_GetEffectCameraMatrix(effect->effectRef(), &t, &c, &zoom, &w, &h));
  EXPECT_DOUBLE_EQ(200 * KXSimModel::kDefaultZoomPerWidth, zoom);
  // The same zoom derived from an angle of view of 39.6 degrees across the width: 100 / tan(19.8°)
  // is about 277.8. The tolerance allows for the rounded angle.
  EXPECT_NEAR(200.0 / (2.0 * std::tan(39.6 / 2 * kPi / 180)), zoom, 0.1);
  EXPECT_EQ(200, w);
  EXPECT_EQ(100, h);
  A_Matrix4 expected = kxSimIdentity4();
  // The camera stands unrotated in front of the centre, one zoom length back, so the plane z = 0
  // appears at its natural size.
  expected.mat[3][0] = 100;
  expected.mat[3][1] = 50;
  expected.mat[3][2] = -zoom;
  EXPECT_EQ(0, std::memcmp(&expected, &c, sizeof(c)));
  A_FpLong dist = 0;
  AEGP_CompH compH = nullptr;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerParentComp(effectLayer(), &compH));
  EXPECT_EQ(0, cameraSuite->AEGP_GetDefaultCameraDistanceToImagePlane(compH, &dist));
  EXPECT_EQ(zoom, dist);
  // A zoom of zero is passed on with success, so the effect has to cope with it itself.
  comp.defaultCameraZoom = 0;  // a test may make the default camera unusable
  ASSERT_EQ(0, pf->AEGP_GetEffectCameraMatrix(effect->effectRef(), &t, &c, &zoom, &w, &h));
  EXPECT_EQ(0.0, zoom);
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, TheTopmostCameraShowingAtTheTimeIsUsed) {
  KXSimComp& comp = compWithEffectLayer(200, 100);
  KXSimLayer* off = comp.addLayer(KXSimLayerKind::kCamera, "Off");
  // This camera comes first in the layer order, so the host must skip it because it is switched
  // off.
  off->videoActive = false;
  KXSimLayer* later = comp.addLayer(KXSimLayerKind::kCamera, "Later");
  // Above the third camera but not showing before second 1, so it is passed over at second 0 and
  // wins at second 1.5.
  later->inPoint = 1.0;
  later->position.set(5, 5, -10);
  KXSimLayer* cam = comp.addLayer(KXSimLayerKind::kCamera, "Camera");
  EXPECT_DOUBLE_EQ(comp.defaultCameraZoom, cam->camera.zoom.at(0, 0)) << "made at the default";
  cam->position.set(100, 50, -300);
  cam->rotationY.set(30);
  cam->camera.zoom.key(0.0, 300);
  cam->camera.zoom.key(1.0, 600);
  // Only the width is changed, so the height below still comes from the default of 100.
  cam->camera.planeWidth = 0;
  cam->startTime = -0.5;  // composition second 0 is its layer second 0.5

  const A_Time t{0, 30};
  A_Matrix4 c;
  A_FpLong zoom = 0;
  A_short w = -1, h = -1;
  ASSERT_EQ(0, pf->AEGP_GetEffectCameraMatrix(effect->effectRef(), &t, &c, &zoom, &w, &h));
  // Layer second 0.5 is halfway between the keys 300 and 600.
  EXPECT_DOUBLE_EQ(450.0, zoom);
  EXPECT_EQ(0, w) << "the camera's own image plane size";
  EXPECT_EQ(100, h);
  A_Matrix4 world;
  ASSERT_TRUE(kxSimLayerToWorld(comp, *cam, 0.0, &world));
  // The camera matrix is the camera layer's own world transform, not its inverse; an effect has to
  // invert it to get from world to camera.
  EXPECT_EQ(0, std::memcmp(&world, &c, sizeof(c)));

  const A_Time t2{45, 30};  // "Later" shows from second 1 on
  ASSERT_EQ(0, pf->AEGP_GetEffectCameraMatrix(effect->effectRef(), &t2, &c, &zoom, &w, &h));
  // The depth of the camera "Later", where the third camera would give -300.
  EXPECT_DOUBLE_EQ(-10.0, c.mat[3][2]);
  EXPECT_EQ(200, w);

  // The Zoom stream of a camera layer; other layers have none.
  AEGP_CompH compH = nullptr;
  AEGP_LayerH camH = nullptr;
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerParentComp(effectLayer(), &compH));
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerFromLayerID(compH, cam->id, &camH));
  AEGP_StreamVal2 v{};
  // The time is composition second 0 and is converted to layer second 0.5, so it agrees with the
  // 450 above. The type output may be null.
  ASSERT_EQ(0, streamSuite->AEGP_GetLayerStreamValue(camH, AEGP_LayerStream_ZOOM,
                                                     AEGP_LTimeMode_CompTime, &t, 0, &v, nullptr));
  EXPECT_DOUBLE_EQ(450.0, v.one_d);
  // A layer without a zoom gets an error, so its caller cannot mistake a zero for a real zoom.
  EXPECT_NE(0, streamSuite->AEGP_GetLayerStreamValue(effectLayer(), AEGP_LayerStream_ZOOM,
                                                     AEGP_LTimeMode_CompTime, &t, 0, &v, nullptr));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(KXTestModelFixture, IdentityPlacementThroughTheDefaultCameraLandsOnItself) {
  // Layer-to-camera = world · camera⁻¹; with the default camera that is a shift by
  // (−w/2, −h/2, zoom), so zoom·X/Z + w/2 gives back every layer point.
  KXSimComp& comp = compWithEffectLayer(200, 100);
  comp.layers.front().threeD = true;
  const A_Time t{0, 30};
  A_Matrix4 c, l;
  A_FpLong zoom = 0;
  A_short w = 0, h = 0;
  ASSERT_EQ(0, pf->AEGP_GetEffectCameraMatrix(effect->effectRef(), &t, &c, &zoom, &w, &h));
  ASSERT_EQ(0, layerSuite->AEGP_GetLayerToWorldXform(effectLayer(), &t, &l));
  // Covers both edges of the width and a point off the centre, so a wrong sign or a missing half
  // width cannot cancel out.
  for (double x : {0.0, 37.0, 200.0}) {
    for (double y : {0.0, 81.0}) {
      double world[3];
      kxTestMapPoint(l, x, y, 0, world);
      // The default camera has no rotation, so subtracting its position is the whole inverse.
      const double cx = world[0] - c.mat[3][0], cy = world[1] - c.mat[3][1],
                   cz = world[2] - c.mat[3][2];
      // For x = 37, cx is 37 - 100 = -63 and cz equals the zoom, so the division cancels and -63 +
      // 100 gives 37 again.
      EXPECT_NEAR(x, zoom * cx / cz + w / 2.0, 1e-9);
      EXPECT_NEAR(y, zoom * cy / cz + h / 2.0, 1e-9);
    }
  }
  EXPECT_TRUE(releasedAndBalanced());
}

}  // namespace
