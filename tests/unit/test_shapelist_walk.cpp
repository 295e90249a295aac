// The walk of shape contents: which elements count, the group chain they are collected under,
// the limit of 256, the results 0, 1 and 2, and every stream reference given back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPrismVeil_ShapeListWalk.h"
#include "test_shapelist_fakes.h"

namespace {

// Builds small trees of fake streams, runs kxWalkShapeListRects over them and compares the
// collected rectangles and the result code with hand-worked values. The trees are read through
// fake suites that share one global fake host; SetUp replaces that host, walk() checks its count
// of live references after the walk, and TearDown checks its count of live values. Tests that loop
// over cases call SetUp themselves, so each case begins with a fresh host. The walk appends to the
// vector it is given and does not empty it, which matters wherever one vector serves several
// walks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class ShapeListWalk : public ::testing::Test {
 protected:
  void SetUp() override { kxFakeShapeHost() = KXFakeShapeHost(); }
  void TearDown() override { EXPECT_EQ(kxFakeShapeHost().liveValues, 0); }

  // Walks `contents` with the root chain at layer time 5/30; every reference is back afterwards.
  int walk(KXFakeStream* contents, std::vector<KXShapeListRectGeometry>& out) {
    // The test owns this reference and gives it back itself. A live count of 0 afterwards
    // therefore means the walk released what it took and left its root reference to the caller.
    AEGP_StreamRefH ref = kxFakeStreamRef(contents);
    const int result = kxWalkShapeListRects(1, ref, A_Time{5, 30}, kxShapeListRootChain(), kxFakeDynamicStreamSuite(),
                                            kxFakeStreamSuite(), out);
    kxFakeStreamSuite()->AEGP_DisposeStream(ref);
    EXPECT_EQ(kxFakeShapeHost().liveRefs, 0);
    return result;
  }

  // googletest builds a new fixture object for each test, so this tree starts empty every time.
  KXFakeStream root;
};

// The centres show how the chain is built and undone. The group moves its contents by 100, so 2
// becomes 102; the plain group inside it adds nothing, so 3 becomes 103; the last rectangle stands
// outside the group and stays at 4, which fails if the group's transform is not dropped on the way
// out.
TEST_F(ShapeListWalk, RectanglesInIndexOrderDepthFirst)
{
  kxFakeRect(&root, 10, 10, 1, 0, 2);
  KXFakeGroupValues moved;
  moved.positionX = 100;
  KXFakeStream* g = kxFakeGroup(&root, moved);
  kxFakeRect(g, 20, 20, 2, 0);
  kxFakeRect(kxFakeGroup(g), 30, 30, 3, 0);
  kxFakeRect(&root, 40, 40, 4, 0);
  std::vector<KXShapeListRectGeometry> rects;
  ASSERT_EQ(walk(&root, rects), kKXShapeListWalkDone);
  ASSERT_EQ(rects.size(), 4u);
  // Only four rectangles are added, yet room for the full limit is expected, so the vector need
  // not grow while the walk appends.
  EXPECT_GE(rects.capacity(), 256u);
  const double sizes[] = {10, 20, 30, 40};
  const double centres[] = {1, 102, 103, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(rects[i].size.x, sizes[i]) << i;
    EXPECT_DOUBLE_EQ(rects[i].center.x, centres[i]) << i;
  }
  EXPECT_DOUBLE_EQ(rects[0].roundness, 2.0);
  // Each value read must carry the caller's time unchanged. Value and scale are compared
  // separately, so an equal but reduced time such as 1/6 would not pass.
  for (const A_Time& t : kxFakeShapeHost().valueTimes) {
    EXPECT_EQ(t.value, 5);
    EXPECT_EQ(t.scale, 30u);
  }
}

// The scales multiply along the chain: 0.5 * 2 = 1, so 120 x 60 and the radius 9 come out as they
// went in. Applying just the outer group would give a width of 60, just the inner one 240.
TEST_F(ShapeListWalk, NestedScaledGroupsKeepTheSizeAndScaleTheRadius)
{
  KXFakeGroupValues half, twice;
  half.scaleX = half.scaleY = 50;
  twice.scaleX = twice.scaleY = 200;
  kxFakeRect(kxFakeGroup(kxFakeGroup(&root, half), twice), 120, 60, 0, 0, 9);
  std::vector<KXShapeListRectGeometry> rects;
  ASSERT_EQ(walk(&root, rects), kKXShapeListWalkDone);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_DOUBLE_EQ(rects[0].scaledSize.x, 120.0);
  EXPECT_DOUBLE_EQ(rects[0].scaledSize.y, 60.0);
  EXPECT_DOUBLE_EQ(rects[0].scaledRadius, 9.0);
  EXPECT_DOUBLE_EQ(rects[0].linear.a, 1.0);
}

// Unreadable flags count as visible, so that case expects one rectangle, while a refused child
// reference expects none. A group without a transform group still passes its contents on.
TEST_F(ShapeListWalk, HiddenAndForeignElementsAddNothing)
{
  struct Case {
    const char* what;
    void (*build)(KXFakeStream*);
    size_t count;
  } cases[] = {
      {"eyeball off rectangle", [](KXFakeStream* r) { kxFakeRect(r, 10, 10)->flags = 0; }, 0},
      {"eyeball off group",
       [](KXFakeStream* r) {
         KXFakeStream* element = nullptr;
         // kxFakeGroup returns the stream that holds the group's contents; the group's own
         // element, whose flags are the ones to switch off, comes back through the last argument.
         kxFakeRect(kxFakeGroup(r, KXFakeGroupValues(), &element), 10, 10);
         element->flags = 0;
       },
       0},
      {"flags unreadable", [](KXFakeStream* r) { kxFakeRect(r, 10, 10)->flagsFail = true; }, 1},
      {"ellipse, star, path",
       [](KXFakeStream* r) {
         r->add(AEGP_MATCH_VECTOR_ELLIPSE);
         r->add(AEGP_MATCH_VECTOR_STAR);
         r->add(AEGP_MATCH_VECTOR_PATH);
       },
       0},
      {"child reference refused", [](KXFakeStream* r) { kxFakeRect(r, 10, 10)->refFail = true; }, 0},
      {"group without contents", [](KXFakeStream* r) { r->add(AEGP_MATCH_VECTOR_GROUP); }, 0},
      {"group without transform",
       [](KXFakeStream* r) {
         KXFakeGroupValues none;
         none.transform = false;
         none.opacity = 0;  // not read without a transform group
         kxFakeRect(kxFakeGroup(r, none), 10, 10);
       },
       1},
  };
  for (const Case& c : cases) {
    // All cases run inside one test, so googletest does not reset the fake host between them; this
    // call does.
    SetUp();
    KXFakeStream tree;
    c.build(&tree);
    std::vector<KXShapeListRectGeometry> rects;
    EXPECT_EQ(walk(&tree, rects), kKXShapeListWalkDone) << c.what;
    EXPECT_EQ(rects.size(), c.count) << c.what;
  }
}

// NaN has to be refused along with 0 and negative values, and infinity needs a check of its own
// because it is greater than 0. The 0.001 case shows that a tiny opacity is not rounded down to
// nothing.
TEST_F(ShapeListWalk, GroupOpacityMustBePositiveAndFinite)
{
  const struct {
    double opacity;
    size_t count;
  } cases[] = {{0.0, 0}, {-5.0, 0}, {kNaN, 0}, {kInf, 0}, {0.001, 1}, {100.0, 1}};
  for (const auto& c : cases) {
    SetUp();
    KXFakeStream tree;
    KXFakeGroupValues v;
    v.opacity = c.opacity;
    kxFakeRect(kxFakeGroup(&tree, v), 10, 10);
    std::vector<KXShapeListRectGeometry> rects;
    EXPECT_EQ(walk(&tree, rects), kKXShapeListWalkDone) << c.opacity;
    EXPECT_EQ(rects.size(), c.count) << c.opacity;
  }
}

TEST_F(ShapeListWalk, InvalidRectanglesAreSkippedAndDefaultsApply)
{
  kxFakeRect(&root, 0, 10);
  kxFakeRect(&root, 10, 0);
  kxFakeRect(&root, kNaN, 10);
  // A position that can be read but is infinite rejects the rectangle, unlike one that cannot be
  // read, which falls back to 0. The NaN roundness on the next line follows the same rule.
  kxFakeRect(&root, 10, 10, kInf, 0);
  kxFakeRect(&root, 10, 10, 0, 0, kNaN);
  // The size has no default: a failed read here and a missing size stream just below both drop the
  // rectangle.
  kxFakeRect(&root, 10, 10)->child(AEGP_MATCH_VECTOR_RECT_SIZE)->valueFail = true;
  KXFakeStream* noSize = root.add(AEGP_MATCH_VECTOR_RECT);
  noSize->add2D(AEGP_MATCH_VECTOR_RECT_POSITION, 1, 1);
  // Position and roundness that cannot be read are 0.
  KXFakeStream* defaults = kxFakeRect(&root, -30, 20, 7, 7, 5);
  // The two faults strike at different points: here the reference is handed out and the value read
  // fails, on the next line the reference itself is refused. Both must end in the default.
  defaults->child(AEGP_MATCH_VECTOR_RECT_POSITION)->valueFail = true;
  defaults->child(AEGP_MATCH_VECTOR_RECT_ROUNDNESS)->refFail = true;
  std::vector<KXShapeListRectGeometry> rects;
  ASSERT_EQ(walk(&root, rects), kKXShapeListWalkDone);
  ASSERT_EQ(rects.size(), 1u);
  // A negative width is valid and keeps its sign; zero and non-finite sizes are what get rejected.
  EXPECT_DOUBLE_EQ(rects[0].size.x, -30.0);
  EXPECT_DOUBLE_EQ(rects[0].center.x, 0.0);
  EXPECT_DOUBLE_EQ(rects[0].roundness, 0.0);
}

// The scale of 50 is set but cannot be read, so 100 applies and the width stays 10 instead of 5.
// The rotation is still read: a quarter turn carries the centre (10, 0) to (0, 10).
TEST_F(ShapeListWalk, GroupTransformDefaultsWhenValuesAreMissing)
{
  KXFakeGroupValues v;
  v.scaleX = 50;
  v.rotation = 90;
  KXFakeStream* element = nullptr;
  kxFakeRect(kxFakeGroup(&root, v, &element), 10, 10, 10, 0);
  KXFakeStream* t = element->child(AEGP_MATCH_VECTOR_TRANSFORM_GROUP);
  t->child(AEGP_MATCH_VECTOR_SCALE)->valueFail = true;     // (100, 100)
  t->child(AEGP_MATCH_VECTOR_GROUP_OPACITY)->refFail = true;  // 100
  std::vector<KXShapeListRectGeometry> rects;
  ASSERT_EQ(walk(&root, rects), kKXShapeListWalkDone);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_DOUBLE_EQ(rects[0].scaledSize.x, 10.0);
  EXPECT_DOUBLE_EQ(rects[0].rotation, 90.0);
  // The cosine of 90 degrees is not exactly 0 in double arithmetic, hence a tolerance here and
  // exact comparison for the size.
  EXPECT_NEAR(rects[0].center.x, 0.0, 1e-12);
  EXPECT_NEAR(rects[0].center.y, 10.0, 1e-12);
}

TEST_F(ShapeListWalk, ChildCountFailures)
{
  std::vector<KXShapeListRectGeometry> rects;
  // An unreadable count is an error of its own at the root alone, where nothing can be walked at
  // all.
  root.countFail = true;
  EXPECT_EQ(walk(&root, rects), kKXShapeListWalkNoChildCount);

  // A nested group whose count cannot be read adds nothing; the walk goes on.
  KXFakeStream tree;
  kxFakeGroup(&tree)->countFail = true;
  kxFakeRect(&tree, 10, 10);
  EXPECT_EQ(walk(&tree, rects), kKXShapeListWalkDone);
  EXPECT_EQ(rects.size(), 1u);

  KXFakeStream empty;
  EXPECT_EQ(walk(&empty, rects), kKXShapeListWalkDone);
  // The one rectangle is left from the walk before; an empty tree succeeds and leaves the vector
  // as it was.
  EXPECT_EQ(rects.size(), 1u);
}

TEST_F(ShapeListWalk, TheLimitOf256)
{
  KXFakeStream* inner = kxFakeGroup(&root);
  for (int i = 0; i < 255; ++i) kxFakeRect(inner, 10, 10, i, 0);
  kxFakeRect(&root, 10, 10)->flags = 0;  // hidden ones never count
  kxFakeRect(&root, 0, 10);              // nor invalid ones
  // This is the 256th valid rectangle after the 255 in the group, so the limit is reached but not
  // passed and the walk still reports success.
  kxFakeRect(&root, 10, 10, 255, 0);
  std::vector<KXShapeListRectGeometry> rects;
  ASSERT_EQ(walk(&root, rects), kKXShapeListWalkDone);
  EXPECT_EQ(rects.size(), 256u);

  // The 257th, also deep inside a group, ends the whole walk with 2 and is not added.
  kxFakeRect(kxFakeGroup(kxFakeGroup(&root)), 10, 10);
  kxFakeRect(&root, 10, 10);
  // The walk appends, so the 256 rectangles of the first run have to go before the second.
  rects.clear();
  EXPECT_EQ(walk(&root, rects), kKXShapeListWalkOverflow);
  EXPECT_EQ(rects.size(), 256u);
}

}  // namespace
