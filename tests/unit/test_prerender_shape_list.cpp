// Shape List at pre-render: which Bind List rows are visited, when the collection runs, the end
// state of the frame, and the limit of 256 rectangles with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_ShapeList.h"

namespace {

// One Bind List block in a handle the test's utility callbacks lock.
struct FakeHandles {
  KXShapeListData block;
  A_u_LLong size = sizeof(KXShapeListData);
  bool refuseLock = false;
  int locks = 0;
  int unlocks = 0;
};
// The host callbacks carry no context pointer, so SetUp publishes the fixture's record here. The
// callbacks ignore the handle they are given and dereference this pointer without a null check, so
// they work only between SetUp and TearDown.
FakeHandles* g_handles = nullptr;

// Only a granted lock is counted. After a refusal locks stays as it was, so a stray unlock would
// show up as unlocks exceeding locks.
void* sLock(PF_Handle) { return g_handles->refuseLock ? nullptr : (++g_handles->locks, &g_handles->block); }
void sUnlock(PF_Handle) { ++g_handles->unlocks; }
A_u_LLong sSize(PF_Handle) { return g_handles->size; }

class ShapeListTest : public ::testing::Test {
 protected:
  // The looping tests call this again before each case. The lock counters run on across those
  // calls, so such tests compare locks with unlocks, not with a fixed number.
  void SetUp() override
  {
    g_handles = &handles;
    kxShapeListFillDefault(&handles.block);
    std::memset(&utils, 0, sizeof(utils));
    utils.host_lock_handle = sLock;
    utils.host_unlock_handle = sUnlock;
    utils.host_get_handle_size = sSize;
    std::memset(&in, 0, sizeof(in));
    in.utils = &utils;
    // Clearing the record on every call keeps a message or flag left by one case from satisfying
    // the next.
    std::memset(&out, 0, sizeof(out));
    std::memset(&def, 0, sizeof(def));
    def.param_type = PF_Param_ARBITRARY_DATA;
    def.u.arb_d.value = &handles;  // any non-null handle
    frame.reset(new KXGlassRenderFrame);
    kxInitRenderFrame(frame.get());
    frame->layerWidth = 1920;
    frame->layerHeight = 1080;
    // Source 4 with three enabled slots is the starting state: a skipped or failed collection must
    // leave it, and a finished one replaces it.
    frame->shapeSource = 4;
    frame->shapeCount = 3;
    for (int i = 0; i < 3; ++i) frame->shapes[i].enabled = 1;
    savedValid = g_kxAegpPluginIdValid;
    g_kxAegpPluginIdValid = true;
  }
  void TearDown() override
  {
    g_kxAegpPluginIdValid = savedValid;
    g_handles = nullptr;
  }

 public:
  // Appends at block.count without a bounds check, so a test must not add more than
  // kKXShapeListMaxRows rows. It is public, like the data below, because the spoil lambdas work
  // through a ShapeListTest reference, where a derived test class has no protected access.
  void addRow(uint32_t layerId, bool enabled)
  {
    KXShapeListEntry& row = handles.block.rows[handles.block.count++];
    row.layerId = layerId;
    row.enabled = enabled ? 1 : 0;
  }

  FakeHandles handles;
  PF_UtilCallbacks utils;
  PF_InData in;
  PF_OutData out;
  PF_ParamDef def;
  std::unique_ptr<KXGlassRenderFrame> frame;
  bool savedValid = false;
};

TEST_F(ShapeListTest, VisitsEnabledBoundRowsInOrder)
{
  addRow(11, true);
  addRow(0, true);    // unbound
  addRow(12, false);  // disabled
  addRow(13, true);
  const std::vector<KXShapeListEntry> rows = kxActiveBindRows(handles.block);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].layerId, 11u);
  EXPECT_EQ(rows[1].layerId, 13u);

  // A block claiming more than 32 rows is read as 32.
  KXShapeListData full;
  kxShapeListFillDefault(&full);
  // Every row is bound and enabled, so the filter drops none and the result's size shows the clamp
  // alone.
  for (uint32_t i = 0; i < kKXShapeListMaxRows; ++i) {
    full.rows[i].layerId = 100 + i;
    full.rows[i].enabled = 1;
  }
  full.count = 500;
  EXPECT_EQ(kxActiveBindRows(full).size(), 32u);
}

TEST_F(ShapeListTest, WithoutTheHostSuitesTheCollectionFailsAfterUnlocking)
{
  addRow(11, true);
  try {
    // The zeroed input record offers no suites, and this error arrives as a thrown PF_Err, not as
    // a return value.
    kxCollectBindShapes(&in, &out, frame.get(), &def);
    ADD_FAILURE() << "no error raised";
  } catch (PF_Err err) {
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_EQ(frame->shapeSource, 4);
  EXPECT_EQ(frame->shapeCount, 3);
  EXPECT_EQ(handles.locks, 1);
  EXPECT_EQ(handles.unlocks, 1);
  EXPECT_EQ(out.return_msg[0], '\0');
}

TEST_F(ShapeListTest, CollectionRunsOnlyWhenEverythingIsThere)
{
  struct Case {
    const char* what;
    void (*spoil)(ShapeListTest&);
  } cases[] = {
      {"no AEGP id", [](ShapeListTest&) { g_kxAegpPluginIdValid = false; }},
      {"zero layer width", [](ShapeListTest& t) { t.frame->layerWidth = 0; }},
      {"negative layer height", [](ShapeListTest& t) { t.frame->layerHeight = -1; }},
      {"not arbitrary data", [](ShapeListTest& t) { t.def.param_type = PF_Param_POPUP; }},
      {"no handle", [](ShapeListTest& t) { t.def.u.arb_d.value = nullptr; }},
      {"short block", [](ShapeListTest& t) { t.handles.size = 12; }},
  };
  for (const Case& c : cases) {
    SetUp();
    // With a usable row and no suites, a collection that went ahead would throw as in the test
    // above. PF_Err_NONE therefore shows that the spoiled condition stopped it first.
    addRow(11, true);
    c.spoil(*this);
    EXPECT_EQ(kxCollectBindShapes(&in, &out, frame.get(), &def), PF_Err_NONE) << c.what;
    EXPECT_EQ(frame->shapeSource, 4) << c.what;  // Shape List, with the built-in slots
    EXPECT_EQ(frame->shapeCount, 3) << c.what;
    EXPECT_EQ(frame->shapes[2].enabled, 1) << c.what;
    EXPECT_EQ(handles.locks, handles.unlocks) << c.what;
  }
  EXPECT_EQ(kxCollectBindShapes(&in, &out, frame.get(), nullptr), PF_Err_NONE);
}

// A block the host will not lock, or whose size it does not answer, holds rows that cannot be
// read: the command fails with out of memory instead of rendering the frame without them.
TEST_F(ShapeListTest, ABlockThatCannotBeReadFailsTheCollection)
{
  struct Case {
    const char* what;
    void (*spoil)(ShapeListTest&);
  } cases[] = {
      {"lock refused", [](ShapeListTest& t) { t.handles.refuseLock = true; }},
      {"no size", [](ShapeListTest& t) { t.handles.size = 0; }},
  };
  for (const Case& c : cases) {
    SetUp();
    addRow(11, true);
    c.spoil(*this);
    EXPECT_EQ(kxCollectBindShapes(&in, &out, frame.get(), &def), PF_Err_OUT_OF_MEMORY) << c.what;
    EXPECT_EQ(handles.locks, handles.unlocks) << c.what;
  }
}

TEST_F(ShapeListTest, FinishingACollection)
{
  struct Case {
    int collected;
    bool layer3D;
    int32_t count;
    // Set only for a 3D layer that collected something: {0, true} gives 0, {5, true} gives 1.
    uint8_t viewSpace;
  } cases[] = {{0, false, 0, 0}, {0, true, 0, 0}, {5, false, 5, 0}, {5, true, 5, 1}, {256, true, 256, 1}};
  for (const Case& c : cases) {
    SetUp();
    // Enabling every slot first makes the clearing of the unused ones visible.
    for (int i = 0; i < kKXMaxGlassShapes; ++i) frame->shapes[i].enabled = 1;
    EXPECT_EQ(kxFinishBindShapes(&in, &out, frame.get(), c.collected, false, c.layer3D), PF_Err_NONE);
    EXPECT_EQ(frame->shapeSource, 1);
    EXPECT_EQ(frame->shapeCount, c.count);
    EXPECT_EQ(frame->shapesInViewSpace, c.viewSpace);
    // For count 5, slot 4 stays enabled and slot 5 is cleared; for count 0, slot 0 itself must be
    // cleared.
    EXPECT_EQ(frame->shapes[c.count > 0 ? c.count - 1 : 0].enabled, c.count > 0 ? 1 : 0);
    // At 256 there is no slot after the last, so the check would read past the array.
    if (c.count < kKXMaxGlassShapes) {
      EXPECT_EQ(frame->shapes[c.count].enabled, 0);
    }
    EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  }
}

TEST_F(ShapeListTest, TheRectangleBeyond256FailsWithAMessage)
{
  // Either sign of overflow is enough: a count of 257, or the flag with only 12 collected.
  for (const auto& over : {std::make_pair(257, false), std::make_pair(12, true)}) {
    SetUp();
    EXPECT_EQ(kxFinishBindShapes(&in, &out, frame.get(), over.first, over.second, false), PF_Err_BAD_CALLBACK_PARAM);
    // The three slots set up before are dropped too, so no partial list remains.
    EXPECT_EQ(frame->shapeCount, 0);
    EXPECT_EQ(std::string(out.return_msg),
              "Shape List supports up to 256 active rectangles per effect. Reduce the rectangle count or split the "
              "glass across effects.");
    EXPECT_NE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  }
  // Without an output record there is no message, but the same failure.
  SetUp();
  EXPECT_EQ(kxFinishBindShapes(&in, nullptr, frame.get(), 300, false, false), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
