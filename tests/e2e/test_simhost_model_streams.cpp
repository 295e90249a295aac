// The simulated project's streams: shape contents as a tree of dynamic streams (match names,
// eyeballs, values at a time), a layer's fixed streams, and the counting of every reference and
// value until it is disposed.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_simhost_model.h"

namespace {

// A closed square outline of the given side, its left edge at x.
KXSimPath sSquare(double x, double side) {
  // The corners go round the unit square, so neighbours in the list share an edge. They are scaled
  // by the side and only x is shifted: sSquare(30, 20) gives (30,0), (50,0), (50,20), (30,20).
  const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  KXSimPath path;
  for (const auto& corner : corners) {
    KXSimPathVertex v;
    v.x = x + corner[0] * side;
    v.y = corner[1] * side;
    path.vertices.push_back(v);
  }
  return path;
}

// Gives each test an empty shape layer and helpers that differ in who owns the references. What
// child() and contents() return belongs to the caller and has to be disposed before the test
// checks the balance; matchName(), walk() and leafValue() leave nothing behind when their calls
// succeed. Helpers that return a value use EXPECT, because a fatal ASSERT needs a void function.
class SimHostModelStreams : public KXTestModelFixture {
 protected:
  // A shape layer "Shapes" bound in the effect's composition; returns its handle.
  AEGP_LayerH shapeLayer() {
    // The suites take handles and not model pointers, so the layer is looked up by its id in the
    // composition that holds the effect layer. If either call fails, h stays null and the failure
    // is recorded.
    AEGP_CompH compH = nullptr;
    AEGP_LayerH h = nullptr;
    EXPECT_EQ(0, layerSuite->AEGP_GetLayerParentComp(effectLayer(), &compH));
    EXPECT_EQ(0, layerSuite->AEGP_GetLayerFromLayerID(compH, shapes->id, &h));
    return h;
  }

  std::string matchName(AEGP_StreamRefH s) {
    char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1];
    // The buffer has one byte more than the longest name, for the terminator. Filling it with a
    // letter means the terminator has to come from the host; zeroed memory would hide one that was
    // not written.
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(0, dynSuite->AEGP_GetMatchName(s, name));
    return name;
  }

  // The caller owns the reference. When the name is not found the test is marked as failed, with
  // the name in the message, and null comes back.
  AEGP_StreamRefH child(AEGP_StreamRefH parent, const char* match) {
    AEGP_StreamRefH s = nullptr;
    EXPECT_EQ(0, dynSuite->AEGP_GetNewStreamRefByMatchname(0, parent, match, &s)) << match;
    return s;
  }

  // The contents list of the shape layer (root disposed).
  AEGP_StreamRefH contents() {
    // The root is needed only to reach the list. Disposing it here leaves exactly one reference
    // outstanding for the caller, which the counting test relies on.
    AEGP_StreamRefH root = nullptr;
    EXPECT_EQ(0, dynSuite->AEGP_GetNewStreamRefForLayer(0, shapeLayer(), &root));
    AEGP_StreamRefH list = child(root, AEGP_MATCH_ROOT_VECTORS_GROUP);
    EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(root));
    return list;
  }

  // Every element below `s`, depth first, as "match name:eyeball"; every reference disposed.
  void walk(AEGP_StreamRefH s, std::vector<std::string>* out) {
    // The grouping decides how the stream is questioned: a leaf has to refuse the child count, and
    // a group has to give it. The function is void so that a failed ASSERT can stop this level of
    // the walk.
    AEGP_StreamGroupingType grouping = AEGP_StreamGroupingType_NONE;
    ASSERT_EQ(0, dynSuite->AEGP_GetStreamGroupingType(s, &grouping));
    if (grouping == AEGP_StreamGroupingType_LEAF) {
      A_long n = 0;
      EXPECT_NE(0, dynSuite->AEGP_GetNumStreamsInGroup(s, &n)) << "a leaf has no children";
      return;
    }
    A_long n = 0;
    ASSERT_EQ(0, dynSuite->AEGP_GetNumStreamsInGroup(s, &n));
    for (A_long i = 0; i < n; ++i) {
      AEGP_StreamRefH c = nullptr;
      ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, s, i, &c));
      AEGP_DynStreamFlags flags = 0;
      EXPECT_EQ(0, dynSuite->AEGP_GetDynamicStreamFlags(c, &flags));
      AEGP_StreamGroupingType g = AEGP_StreamGroupingType_NONE;
      EXPECT_EQ(0, dynSuite->AEGP_GetStreamGroupingType(c, &g));
      // Only groups are written to the list, before their children are visited, so a parent comes
      // ahead of its contents. Leaves are still walked below, which checks that they refuse a
      // child count.
      if (g != AEGP_StreamGroupingType_LEAF) {
        out->push_back(matchName(c) + ((flags & AEGP_DynStreamFlag_ACTIVE_EYEBALL) ? ":on" : ":off"));
      }
      // The child's reference has to stay held until its whole subtree is done, since the
      // recursion asks it for its own children. At any moment one reference is held for each level
      // of depth.
      walk(c, out);
      EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(c));
    }
  }

  // The value of a leaf of an element at a time; the value and the reference are disposed.
  AEGP_StreamVal2 leafValue(AEGP_StreamRefH element, const char* match, AEGP_LTimeMode mode,
                            const A_Time& t, AEGP_StreamType* type = nullptr) {
    // Works in a strict order: take the leaf, read its type, read its value, copy the value out,
    // then give back value and leaf. The caller keeps the element's reference.
    AEGP_StreamRefH leaf = child(element, match);
    AEGP_StreamType ty = AEGP_StreamType_NO_DATA;
    EXPECT_EQ(0, streamSuite->AEGP_GetStreamType(leaf, &ty));
    if (type) *type = ty;
    AEGP_StreamValue2 value{};
    EXPECT_EQ(0, streamSuite->AEGP_GetNewStreamValue(0, leaf, mode, &t, 0, &value));
    EXPECT_EQ(leaf, value.streamH);
    // The copy is taken before the value is disposed. That is enough for numbers, but a mask
    // handle in the copy would be dead on return, so the path test reads its value directly
    // instead of calling this helper.
    const AEGP_StreamVal2 v = value.val;
    EXPECT_EQ(0, streamSuite->AEGP_DisposeStreamValue(&value));
    EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(leaf));
    return v;
  }

  void SetUp() override {
    // The composition has to exist before a layer can be added to it, and shapeLayer() later finds
    // that composition through the effect layer.
    KXSimComp& comp = compWithEffectLayer();
    shapes = comp.addLayer(KXSimLayerKind::kShape, "Shapes");
  }

  // Points into the composition's model, which owns the layer. A test that removes the layer must
  // not use this pointer afterwards.
  KXSimLayer* shapes = nullptr;
};

TEST_F(SimHostModelStreams, ContentsAreATreeOfElementsWithMatchNamesAndEyeballs) {
  KXSimStream& list = *kxSimShapeContents(*shapes);
  KXSimShapeTransform half;
  half.scaleX = half.scaleY = 50;
  KXSimStream& outer = kxSimAddShapeGroup(list, half);
  // This group gets no transform, so the expected list has no transform entry after its fill. The
  // outer group has one, and it is listed after that group's contents although it was given when
  // the group was made.
  KXSimStream& inner = kxSimAddShapeGroupWithoutTransform(outer);
  kxSimAddRect(inner, 10, 20, 1, 2, 3);
  kxSimAddFill(inner, 1, 0, 0);
  // The only hidden element. Its entry alone has to read ":off", which shows that the flag is the
  // element's own and does not spread to the group around it or to its siblings.
  kxSimAddEllipse(outer, 5, 6, 0, 0).setVisible(false);
  kxSimAddStar(list, 1, 5, 0, 0, 0, 10, 20);
  KXSimPath path;
  path.vertices.resize(3);
  kxSimAddPath(list, path);

  std::vector<std::string> seen;
  AEGP_StreamRefH c = contents();
  walk(c, &seen);
  EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(c));
  // Reads depth first: outer group and its contents, inner group and its contents, rectangle,
  // fill, then back out to the ellipse and the outer transform, and last the star and the path.
  // The list that the walk starts from is not named, because walk() reports only what lies below
  // its argument.
  const std::vector<std::string> expected = {
      "ADBE Vector Group:on",          "ADBE Vectors Group:on",
      "ADBE Vector Group:on",          "ADBE Vectors Group:on",
      "ADBE Vector Shape - Rect:on",   "ADBE Vector Graphic - Fill:on",
      "ADBE Vector Shape - Ellipse:off", "ADBE Vector Transform Group:on",
      "ADBE Vector Shape - Star:on",   "ADBE Vector Shape - Group:on"};
  EXPECT_EQ(expected, seen);
  EXPECT_TRUE(releasedAndBalanced());
}

// A contents list of thousands of elements: each index names its own element, every reference
// built while more were added still names what it did, a copy of the project is a copy (changing
// it leaves the original as it was), and a removed element's siblings keep their order.
TEST_F(SimHostModelStreams, ALargeContentsListIsWalkedByIndex) {
  KXSimStream& list = *kxSimShapeContents(*shapes);
  const int count = 5000;
  std::vector<KXSimStream*> built;
  // The width is the index plus one, so an element can be recognised by its size alone: index 0 is
  // 1 wide and index 4999 is 5000 wide.
  for (int i = 0; i < count; ++i) built.push_back(&kxSimAddRect(list, 1 + i, 2, 0, 0));
  // Compares addresses taken while the list was still growing. Adding elements must therefore not
  // move those already there, or these pointers, and the references that kxSimAddRect() returns
  // elsewhere, would go stale.
  for (int i = 0; i < count; ++i) EXPECT_EQ(built[i], list.childAt(i)) << i;
  EXPECT_EQ(nullptr, list.childAt(count));
  EXPECT_EQ(nullptr, list.childAt(-1));

  AEGP_StreamRefH c = contents();
  A_long n = 0;
  ASSERT_EQ(0, dynSuite->AEGP_GetNumStreamsInGroup(c, &n));
  ASSERT_EQ(count, n);
  // Reading each element through the suites would be slow and add little, so indexes 0, 499, 998
  // and so on up to 4990 are sampled, eleven in all, spread over the whole list.
  for (A_long i = 0; i < n; i += 499) {
    AEGP_StreamRefH element = nullptr;
    ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, i, &element));
    const AEGP_StreamVal2 size = leafValue(element, "ADBE Vector Rect Size", AEGP_LTimeMode_LayerTime, A_Time{0, 1});
    EXPECT_EQ(1.0 + i, size.two_d.x) << i;
    EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(element));
  }
  // The count itself is the first index out of range. The call has to fail and leave the output
  // null, so there is nothing to dispose for it.
  AEGP_StreamRefH none = nullptr;
  EXPECT_NE(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, count, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(c));

  KXSimStream copy = list;
  // Takes out the widths 1 and 2, which leaves 4998 elements with width 3 in front.
  copy.children.remove_if([](const KXSimStream& s) { return s.child("ADBE Vector Rect Size")->value.v[0] < 3; });
  // Written after the removal, so it changes the element that was third in the original. If the
  // copy shared its children with the original, the width of 3 checked there at index 2 would have
  // become -1.
  kxSimElementValue(copy.children[0], "ADBE Vector Rect Size")->set(-1, -1);
  ASSERT_EQ(static_cast<size_t>(count - 2), copy.children.size());
  EXPECT_EQ(-1.0, copy.childAt(0)->child("ADBE Vector Rect Size")->value.v[0]);
  // Width 4 directly follows the changed element, so the removal closed the gap without reordering
  // the rest.
  EXPECT_EQ(4.0, copy.childAt(1)->child("ADBE Vector Rect Size")->value.v[0]);
  ASSERT_EQ(static_cast<size_t>(count), list.children.size());
  EXPECT_EQ(1.0, list.childAt(0)->child("ADBE Vector Rect Size")->value.v[0]);
  EXPECT_EQ(3.0, list.childAt(2)->child("ADBE Vector Rect Size")->value.v[0]);
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(SimHostModelStreams, ElementValuesHaveTheirTypesAndDefaults) {
  KXSimStream& list = *kxSimShapeContents(*shapes);
  KXSimShapeTransform t;
  t.anchorX = 1;
  t.positionY = 2;
  t.scaleX = 50;
  t.rotation = 30;
  t.skew = 20;
  t.skewAxis = 90;
  // A very small opacity that has to come back exactly. Rounding it, or turning it into a fraction
  // of one, would fail the comparison below.
  t.opacity = 0.001;
  kxSimAddShapeGroup(list, t);
  kxSimAddRect(list, 100, 40, 7, 8, 12);

  const A_Time t0{0, 30};
  AEGP_StreamRefH c = contents();
  AEGP_StreamRefH group = nullptr;
  AEGP_StreamRefH rect = nullptr;
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 0, &group));
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 1, &rect));
  AEGP_StreamRefH xf = child(group, AEGP_MATCH_VECTOR_TRANSFORM_GROUP);

  // One row for each leaf: the element to ask, the name to ask for, and the type and numbers due.
  // For a OneD stream only x is compared and y is filler.
  struct Leaf {
    AEGP_StreamRefH element;
    const char* match;
    AEGP_StreamType type;
    double x, y;
  } leaves[] = {
      {xf, AEGP_MATCH_VECTOR_ANCHOR, AEGP_StreamType_TwoD_SPATIAL, 1, 0},
      {xf, AEGP_MATCH_VECTOR_POSITION, AEGP_StreamType_TwoD_SPATIAL, 0, 2},
      {xf, AEGP_MATCH_VECTOR_SCALE, AEGP_StreamType_TwoD, 50, 100},
      {xf, AEGP_MATCH_VECTOR_ROTATION, AEGP_StreamType_OneD, 30, 0},
      {xf, AEGP_MATCH_VECTOR_SKEW, AEGP_StreamType_OneD, 20, 0},
      {xf, AEGP_MATCH_VECTOR_SKEW_AXIS, AEGP_StreamType_OneD, 90, 0},
      {xf, AEGP_MATCH_VECTOR_GROUP_OPACITY, AEGP_StreamType_OneD, 0.001, 0},
      {rect, AEGP_MATCH_VECTOR_RECT_SIZE, AEGP_StreamType_TwoD, 100, 40},
      {rect, AEGP_MATCH_VECTOR_RECT_POSITION, AEGP_StreamType_TwoD_SPATIAL, 7, 8},
      {rect, AEGP_MATCH_VECTOR_RECT_ROUNDNESS, AEGP_StreamType_OneD, 12, 0},
  };
  for (const Leaf& l : leaves) {
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    const AEGP_StreamVal2 v = leafValue(l.element, l.match, AEGP_LTimeMode_LayerTime, t0, &type);
    EXPECT_EQ(l.type, type) << l.match;
    if (type == AEGP_StreamType_OneD) {
      EXPECT_EQ(l.x, v.one_d) << l.match;
    } else {
      EXPECT_EQ(l.x, v.two_d.x) << l.match;
      EXPECT_EQ(l.y, v.two_d.y) << l.match;
    }
  }
  // Groups hold no value; a name that is not there gives no reference.
  AEGP_StreamType type = AEGP_StreamType_ARB;
  EXPECT_EQ(0, streamSuite->AEGP_GetStreamType(group, &type));
  EXPECT_EQ(AEGP_StreamType_NO_DATA, type);
  AEGP_StreamValue2 value{};
  EXPECT_NE(0, streamSuite->AEGP_GetNewStreamValue(0, group, AEGP_LTimeMode_LayerTime, &t0, 0,
                                                   &value));
  AEGP_StreamRefH none = nullptr;
  // A rectangle has a size, but under another name. The lookup has to match the whole name and not
  // just the kind of property.
  EXPECT_NE(0, dynSuite->AEGP_GetNewStreamRefByMatchname(0, rect, "ADBE Vector Ellipse Size", &none));
  EXPECT_NE(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 2, &none));
  EXPECT_EQ(nullptr, none);
  for (AEGP_StreamRefH s : {xf, group, rect, c}) EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(SimHostModelStreams, ValuesAreReadAtTheLayerTimeOrConvertedFromTheComposition) {
  // With a start of 1 s and a stretch of 2, a layer time is (composition time - 1) / 2. Both
  // numbers differ from their neutral values, so leaving out either step changes the results.
  shapes->startTime = 1.0;
  shapes->stretch = 2.0;
  KXSimStream& rect = kxSimAddRect(*kxSimShapeContents(*shapes), 10, 10, 0, 0);
  KXSimValue* size = kxSimElementValue(rect, AEGP_MATCH_VECTOR_RECT_SIZE);
  ASSERT_NE(nullptr, size);
  // Between these keys the width grows by 10 for each layer second, and outside them it holds the
  // nearest key's value.
  size->key(0.0, 10, 10);
  size->key(2.0, 30, 50);
  AEGP_StreamRefH c = contents();
  AEGP_StreamRefH r = nullptr;
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 0, &r));
  // The first two rows reach the same layer second by different routes. Composition second 1 is
  // layer second 0 and gives 10; 500/100 is composition second 5, so layer second 2, and gives 30.
  // That row also uses another time scale, so the scale has to be divided out.
  struct Case {
    A_Time time;
    AEGP_LTimeMode mode;
    double x;
  } cases[] = {{{30, 30}, AEGP_LTimeMode_LayerTime, 20},  // layer second 1
               {{90, 30}, AEGP_LTimeMode_CompTime, 20},   // (3 − 1) / 2
               {{30, 30}, AEGP_LTimeMode_CompTime, 10},   // before the first key
               {{500, 100}, AEGP_LTimeMode_CompTime, 30}};
  for (const Case& k : cases) {
    EXPECT_DOUBLE_EQ(k.x, leafValue(r, AEGP_MATCH_VECTOR_RECT_SIZE, k.mode, k.time).two_d.x)
        << k.time.value << "/" << k.time.scale << " mode " << k.mode;
  }
  AEGP_StreamValue2 value{};
  // A time scale of zero cannot be turned into seconds, so the read has to be refused. Nothing is
  // handed out, and the value needs no disposal.
  const A_Time bad{1, 0};
  AEGP_StreamRefH sizeRef = child(r, AEGP_MATCH_VECTOR_RECT_SIZE);
  EXPECT_NE(0, streamSuite->AEGP_GetNewStreamValue(0, sizeRef, AEGP_LTimeMode_LayerTime, &bad, 0,
                                                   &value));
  for (AEGP_StreamRefH s : {sizeRef, r, c}) EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(SimHostModelStreams, EveryReferenceAndValueIsCountedUntilDisposed) {
  kxSimAddRect(*kxSimShapeContents(*shapes), 10, 10, 0, 0);
  AEGP_StreamRefH c = contents();
  EXPECT_EQ(1, host.counters().streamRefsOutstanding);
  AEGP_StreamRefH r = nullptr;
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 0, &r));
  // Asks for the same element a second time. The two references have to differ, because each is
  // disposed on its own; a shared one would be given back twice.
  AEGP_StreamRefH again = nullptr;
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 0, &again));
  EXPECT_NE(r, again) << "each reference is a new one";
  AEGP_StreamRefH size = child(r, AEGP_MATCH_VECTOR_RECT_SIZE);
  const A_Time t{0, 1};
  AEGP_StreamValue2 a{}, b{};
  ASSERT_EQ(0, streamSuite->AEGP_GetNewStreamValue(0, size, AEGP_LTimeMode_LayerTime, &t, 0, &a));
  ASSERT_EQ(0, streamSuite->AEGP_GetNewStreamValue(0, size, AEGP_LTimeMode_LayerTime, &t, 0, &b));
  KXSimCounters n = host.counters();
  // The four are the list, the element taken twice, and its size. The two values were read from
  // one stream and are still counted separately.
  EXPECT_EQ(4, n.streamRefsOutstanding);
  EXPECT_EQ(2, n.streamValuesOutstanding);
  suites.reset();
  // Six things are still held, so a balance that came out true here would mean that leaks go
  // unnoticed.
  EXPECT_FALSE(host.balanced());

  // A value outlives the disposal of its stream until it is disposed itself.
  EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(size));
  EXPECT_EQ(0, streamSuite->AEGP_DisposeStreamValue(&a));
  EXPECT_EQ(0, streamSuite->AEGP_DisposeStreamValue(&b));
  EXPECT_EQ(0, host.counters().streamValuesOutstanding);
  for (AEGP_StreamRefH s : {r, again, c}) EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
  EXPECT_TRUE(host.balanced()) << host.describeCounters();

  // Giving back twice, or what was never handed out, is a bad call.
  EXPECT_NE(0, streamSuite->AEGP_DisposeStream(c));
  EXPECT_NE(0, streamSuite->AEGP_DisposeStreamValue(&a));
  EXPECT_NE(0, streamSuite->AEGP_DisposeStreamValue(nullptr));
  EXPECT_EQ(3, host.counters().aegpBadCalls);
  // Nothing is outstanding any more, so the bad calls alone tip the balance. That is why this test
  // cannot end with releasedAndBalanced() as the others do.
  EXPECT_FALSE(host.balanced());
}

TEST_F(SimHostModelStreams, AReferenceToAStreamOfARemovedLayerFindsNothing) {
  kxSimAddRect(*kxSimShapeContents(*shapes), 10, 10, 0, 0);
  AEGP_StreamRefH c = contents();
  // The id is read before the layer goes, and shapes is not touched after this. The reference in c
  // was taken earlier and is held across the removal on purpose.
  host.model().comp(host.model().itemOrder()[1])->removeLayer(shapes->id);
  A_long n = 0;
  EXPECT_NE(0, dynSuite->AEGP_GetNumStreamsInGroup(c, &n));
  // A reference stays the caller's to return even when its stream is gone. If disposal failed too,
  // the count could never get back to zero.
  EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(c)) << "still given back";
  EXPECT_TRUE(releasedAndBalanced());
}

// References held to streams that are then removed from their layer (a shape layer's elements
// taken out of its contents, a text layer's outlines replaced with their group) fail every call
// cleanly, as a host's do, even once new streams stand where the old ones were; they are still
// given back, and what was not removed still answers.
TEST_F(SimHostModelStreams, AReferenceToARemovedStreamFailsCleanly) {
  // Each row gives a way to fill a new layer and a way to replace what was filled in. The loop
  // relies on fill leaving exactly one element in the group and on remove leaving more than one.
  struct Case {
    const char* what;
    KXSimLayerKind kind;
    const char* group;  // the group under the root that holds the elements
    bool groupGoes;     // the group goes with its elements, or only the elements go
    std::function<void(KXSimLayer&)> fill;
    std::function<void(KXSimLayer&)> remove;
  } cases[] = {
      {"shape elements taken out", KXSimLayerKind::kShape, AEGP_MATCH_ROOT_VECTORS_GROUP, false,
       [](KXSimLayer& layer) { kxSimAddRect(*kxSimShapeContents(layer), 10, 10, 0, 0); },
       [](KXSimLayer& layer) {
         KXSimStream& list = *kxSimShapeContents(layer);
         list.children.remove_if([](const KXSimStream&) { return true; });
         // Index 0 is occupied again after this, by an element of the same kind. A reference that
         // remembered only its position in the list would now answer for the new rectangle instead
         // of failing.
         for (int i = 0; i < 4; ++i) kxSimAddRect(list, 20, 20, 0, 0);
       }},
      {"text outlines replaced", KXSimLayerKind::kText, "KXSim Text Outlines", true,
       [](KXSimLayer& layer) { kxSimSetTextOutlines(layer, {sSquare(0, 10)}); },
       [](KXSimLayer& layer) { kxSimSetTextOutlines(layer, {sSquare(0, 20), sSquare(30, 20)}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own layer in the composition that also holds the effect layer, so the
    // lookup by id below can find it. The layer from SetUp() is not used here.
    KXSimLayer& layer = *host.model().comp(host.model().itemOrder()[1])->addLayer(c.kind, "Held");
    c.fill(layer);
    AEGP_CompH compH = nullptr;
    ASSERT_EQ(0, layerSuite->AEGP_GetLayerParentComp(effectLayer(), &compH));
    AEGP_LayerH layerH = nullptr;
    ASSERT_EQ(0, layerSuite->AEGP_GetLayerFromLayerID(compH, layer.id, &layerH));
    AEGP_StreamRefH root = nullptr;
    ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefForLayer(0, layerH, &root));
    AEGP_StreamRefH group = child(root, c.group);
    AEGP_StreamRefH element = nullptr;
    ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, group, 0, &element));
    AEGP_StreamRefH first = nullptr;  // the element's first child (the outline has none)
    A_long n = 0;
    ASSERT_EQ(0, dynSuite->AEGP_GetNumStreamsInGroup(group, &n));
    ASSERT_EQ(1, n);
    // A reference below the removed element is held as well where there is one, since a child has
    // to go dead together with its parent.
    if (c.kind == KXSimLayerKind::kShape) {
      ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, element, 0, &first));
    }

    c.remove(layer);
    // Only references whose stream was removed belong here. A group that stayed is left out,
    // because it still has to answer and is checked further down.
    std::vector<AEGP_StreamRefH> gone = {element};
    if (first) gone.push_back(first);
    if (c.groupGoes) gone.push_back(group);
    for (AEGP_StreamRefH held : gone) {
      char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
      EXPECT_NE(0, dynSuite->AEGP_GetMatchName(held, name));
      AEGP_StreamGroupingType grouping = AEGP_StreamGroupingType_NONE;
      EXPECT_NE(0, dynSuite->AEGP_GetStreamGroupingType(held, &grouping));
      EXPECT_NE(0, dynSuite->AEGP_GetNumStreamsInGroup(held, &n));
      AEGP_StreamType type = AEGP_StreamType_NO_DATA;
      EXPECT_NE(0, streamSuite->AEGP_GetStreamType(held, &type));
      AEGP_StreamValue2 value{};
      const A_Time t{0, 1};
      EXPECT_NE(0, streamSuite->AEGP_GetNewStreamValue(0, held, AEGP_LTimeMode_LayerTime, &t, 0, &value));
      AEGP_StreamRefH below = nullptr;
      // Looking for a child must fail too, and must not hand out a new reference below a dead one,
      // which would add to the count.
      EXPECT_NE(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, held, 0, &below));
      EXPECT_EQ(nullptr, below);
    }
    // The root (and a group that stayed) still answer, with what stands there now.
    AEGP_StreamRefH fresh = child(root, c.group);
    // Where the group stayed, the old reference has to see the new contents as well as the fresh
    // one does. Where it went, fresh is simply checked twice. The shape case finds four elements
    // and the text case two, up from one.
    for (AEGP_StreamRefH now : {fresh, c.groupGoes ? fresh : group}) {
      EXPECT_EQ(0, dynSuite->AEGP_GetNumStreamsInGroup(now, &n));
      EXPECT_GT(n, 1);
    }
    for (AEGP_StreamRefH s : {fresh, first, element, group, root}) {
      // first is null in the text case, so there is nothing to give back for it.
      if (s) {
        EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
      }
    }
    // Checked inside the loop so that a leak is reported under the case that caused it.
    EXPECT_EQ(0, host.counters().streamRefsOutstanding);
    EXPECT_EQ(0, host.counters().streamValuesOutstanding);
  }
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(SimHostModelStreams, StreamCallsFailByName) {
  kxSimAddRect(*kxSimShapeContents(*shapes), 10, 10, 0, 0);
  AEGP_StreamRefH c = contents();
  AEGP_StreamRefH r = nullptr;
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 0, &r));
  // The faults are set only after contents() and the lookup by index, because contents() itself
  // uses the lookup by match name and would fail. With no further arguments a fault applies from
  // the next call on.
  host.faults().failCall("AEGP_GetDynamicStreamFlags", 33);
  host.faults().failCall("AEGP_GetNewStreamRefByMatchname", 34);
  AEGP_DynStreamFlags flags = 0;
  EXPECT_EQ(33, dynSuite->AEGP_GetDynamicStreamFlags(r, &flags));
  AEGP_StreamRefH none = nullptr;
  EXPECT_EQ(34, dynSuite->AEGP_GetNewStreamRefByMatchname(0, r, AEGP_MATCH_VECTOR_RECT_SIZE, &none));
  EXPECT_EQ(2, host.counters().streamRefsOutstanding) << "a failed call hands out nothing";
  // The refused call is counted like any other, so a test can tell a call that failed from one
  // that was not made.
  EXPECT_EQ(1, callCount("AEGP_GetDynamicStreamFlags"));
  for (AEGP_StreamRefH s : {r, c}) EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(SimHostModelStreams, AMatchNameIsCutToItsLongestLength) {
  KXSimStream& list = *kxSimShapeContents(*shapes);
  // Sixty characters are more than a match name may have. The host has to cut the name and still
  // terminate it within the buffer that matchName() provides.
  list.addGroup(std::string(60, 'n'), AEGP_StreamGroupingType_NAMED_GROUP);
  AEGP_StreamRefH c = contents();
  AEGP_StreamRefH r = nullptr;
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 0, &r));
  EXPECT_EQ(std::string(AEGP_MAX_STREAM_MATCH_NAME_SIZE, 'n'), matchName(r));
  // A name that fits comes back whole.
  EXPECT_EQ("ADBE Root Vectors Group", matchName(c));
  for (AEGP_StreamRefH s : {r, c}) EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(SimHostModelStreams, APathValueCarriesItsOutlineUntilDisposed) {
  KXSimPath path;
  path.vertices.resize(4);
  // One vertex is marked, so the check below sees both that the coordinates arrive and that the
  // vertices keep their order.
  path.vertices[2].x = 9;
  KXSimStream& element = kxSimAddPath(*kxSimShapeContents(*shapes), path);
  (void)element;
  AEGP_StreamRefH c = contents();
  AEGP_StreamRefH e = nullptr;
  ASSERT_EQ(0, dynSuite->AEGP_GetNewStreamRefByIndex(0, c, 0, &e));
  AEGP_StreamRefH shape = child(e, AEGP_MATCH_VECTOR_PATH_SHAPE);
  AEGP_StreamType type = AEGP_StreamType_NO_DATA;
  EXPECT_EQ(0, streamSuite->AEGP_GetStreamType(shape, &type));
  EXPECT_EQ(AEGP_StreamType_MASK, type);
  const A_Time t{0, 1};
  AEGP_StreamValue2 value{};
  ASSERT_EQ(0, streamSuite->AEGP_GetNewStreamValue(0, shape, AEGP_LTimeMode_LayerTime, &t, 0,
                                                   &value));
  // The value carries only a handle, and the host translates it into the outline. This works only
  // while the value is held, so the checks come before the disposal.
  const KXSimPath* outline = host.aegp().outlineOf(value.val.mask);
  ASSERT_NE(nullptr, outline);
  EXPECT_EQ(4u, outline->vertices.size());
  EXPECT_EQ(9.0, outline->vertices[2].x);
  EXPECT_EQ(0, streamSuite->AEGP_DisposeStreamValue(&value));
  // The same handle must no longer lead anywhere. An outline that could still be reached would
  // mean that the value's data outlived it.
  EXPECT_EQ(nullptr, host.aegp().outlineOf(value.val.mask));
  for (AEGP_StreamRefH s : {shape, e, c}) EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
  EXPECT_TRUE(releasedAndBalanced());
}

TEST_F(SimHostModelStreams, FixedLayerStreamsHaveTheirTypes) {
  // The first components all differ, so a mix-up between streams shows. Position and the rotations
  // are left alone and are expected to read 0.
  shapes->anchor.set(1, 2, 3);
  shapes->scale.set(50, 60, 70);
  shapes->orientation.set(4, 5, 6);
  shapes->opacity.set(40);
  const A_Time t{0, 1};
  struct Case {
    AEGP_LayerStream which;
    AEGP_StreamType type;
    double x;
    const char* match;
  } cases[] = {
      {AEGP_LayerStream_ANCHORPOINT, AEGP_StreamType_ThreeD_SPATIAL, 1, "ADBE Anchor Point"},
      {AEGP_LayerStream_POSITION, AEGP_StreamType_ThreeD_SPATIAL, 0, "ADBE Position"},
      {AEGP_LayerStream_SCALE, AEGP_StreamType_ThreeD, 50, "ADBE Scale"},
      {AEGP_LayerStream_ROTATION, AEGP_StreamType_OneD, 0, "ADBE Rotate Z"},
      {AEGP_LayerStream_OPACITY, AEGP_StreamType_OneD, 40, "ADBE Opacity"},
      {AEGP_LayerStream_ORIENTATION, AEGP_StreamType_ThreeD, 4, "ADBE Orientation"},
      {AEGP_LayerStream_ROTATE_X, AEGP_StreamType_OneD, 0, "ADBE Rotate X"},
      {AEGP_LayerStream_ROTATE_Y, AEGP_StreamType_OneD, 0, "ADBE Rotate Y"},
  };
  AEGP_LayerH layer = shapeLayer();
  for (const Case& c : cases) {
    AEGP_StreamVal2 v{};
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    // Reads the value in one call, with no reference or disposal. The same stream is then read
    // through a reference, and both routes have to agree.
    ASSERT_EQ(0, streamSuite->AEGP_GetLayerStreamValue(layer, c.which, AEGP_LTimeMode_CompTime,
                                                       &t, 0, &v, &type));
    EXPECT_EQ(c.type, type) << c.match;
    // Which member holds the number depends on the type, so the type is checked first.
    EXPECT_EQ(c.x, type == AEGP_StreamType_OneD ? v.one_d : v.three_d.x) << c.match;
    AEGP_StreamRefH s = nullptr;
    ASSERT_EQ(0, streamSuite->AEGP_GetNewLayerStream(0, layer, c.which, &s));
    EXPECT_EQ(c.match, matchName(s));
    AEGP_StreamValue2 value{};
    ASSERT_EQ(0, streamSuite->AEGP_GetNewStreamValue(0, s, AEGP_LTimeMode_CompTime, &t, 0, &value));
    // Compares the whole union byte for byte. This covers y and z, which the table leaves out, and
    // it needs both sides to start zeroed so that unused bytes agree.
    EXPECT_EQ(0, std::memcmp(&v, &value.val, sizeof(v))) << c.match;
    EXPECT_EQ(0, streamSuite->AEGP_DisposeStreamValue(&value));
    EXPECT_EQ(0, streamSuite->AEGP_DisposeStream(s));
  }
  // Zoom belongs to a camera, so a shape layer has to refuse it, and so does a number that names
  // no stream. Neither call leaves a reference to dispose.
  AEGP_StreamRefH zoom = nullptr;
  EXPECT_NE(0, streamSuite->AEGP_GetNewLayerStream(0, layer, AEGP_LayerStream_ZOOM, &zoom));
  EXPECT_NE(0, streamSuite->AEGP_GetNewLayerStream(0, layer, 77, &zoom));
  EXPECT_TRUE(releasedAndBalanced());
}

}  // namespace
