// The parameter commands through the simulated host, for both platform forms: the Bind List
// panel height at UPDATE_PARAMS_UI, the clean-up of "Refraction Thickness (px)" at
// USER_CHANGED_PARAM, and every value saved by id and restored into a fresh instance.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_bindlist_host.h"

namespace {

// Position in the declared parameter list, not the saved id: this parameter has index 103 and id
// 1001, and kThickness has index 49 and id 1201. Adding or moving a parameter ahead of either one
// shifts these numbers.
const PF_ParamIndex kBoundShapes = 103;
const PF_ParamIndex kThickness = 49;

// Each test starts with the parameters declared and the captures emptied, so the calls it counts
// come from its own commands and not from setup.
class ParamsCommands : public KXEffectOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // lines below would go on with an effect that was not loaded.
    if (HasFatalFailure()) return;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    host->clearCaptures();
  }
};

}  // namespace

// The expected height is 36 * rows + 22, with at least 380 and with rows counted up to 32: 9 rows
// give 346 and so 380, 10 give 382, and 40 give the same 1174 as 32. The host is asked only when
// the result differs from the height shown now. The steps therefore depend on their order, each
// starting from the height the one before it left.
TEST_P(ParamsCommands, PanelHeightFollowsTheRowCount)
{
  // Rows claimed, and the height the host is asked for (0: no call, the height stays).
  const struct {
    uint16_t rows;
    A_short asked;
    A_short shown;
  } steps[] = {
      {0, 0, 380},     {9, 0, 380},     {10, 382, 382}, {10, 0, 382},  {32, 1174, 1174},
      {40, 0, 1174},   {1, 380, 380},   {40, 1174, 1174}, {11, 418, 418}, {5, 380, 380},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.rows);
    ASSERT_TRUE(effect->setArbitraryBytes(kBoundShapes, kxTestBlock(s.rows)));
    host->clearCaptures();
    EXPECT_EQ(effect->updateParamsUI(), PF_Err_NONE);
    const std::vector<KXSimUpdateParamUICall> calls = host->captures().updateParamUI;
    if (s.asked == 0) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].index, kBoundShapes);
      EXPECT_EQ(calls[0].uiHeight, s.asked);
      EXPECT_EQ(calls[0].uiWidth, 400);
      EXPECT_EQ(calls[0].uiFlags, PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL);
    }
    // Checked on both paths: after a call the host has taken the new height, and without one the
    // height of the step before still stands.
    EXPECT_EQ(effect->param(kBoundShapes).current.ui_height, s.shown);
    expectNothingLeft();
  }
}

// A block that cannot be read is no error for the command: it returns PF_Err_NONE and asks for
// nothing. The 20 rows would give 742 if they were read, so a height still at 380 shows that no
// row count was taken from the block.
TEST_P(ParamsCommands, PanelHeightLeftAloneWhenTheBlockCannotBeRead)
{
  const std::vector<uint8_t> full = kxTestBlock(20);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool failLock;
  } cases[] = {
      {"lock fails", full, true},
      {"block shorter than a full block", std::vector<uint8_t>(full.begin(), full.begin() + 523),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(effect->setArbitraryBytes(kBoundShapes, c.bytes));
    // The failure is tied to one handle, so it is set after the bytes are in, on the handle the
    // value holds then. It is lifted again at the end of the case.
    host->handles().failLockOf(effect->arbitraryValue(kBoundShapes), c.failLock);
    host->clearCaptures();
    EXPECT_EQ(effect->updateParamsUI(), PF_Err_NONE);
    EXPECT_TRUE(host->captures().updateParamUI.empty());
    EXPECT_EQ(effect->param(kBoundShapes).current.ui_height, 380);
    host->handles().failLockOf(effect->arbitraryValue(kBoundShapes), false);
    expectNothingLeft();
  }
}

// A missing suite ends the command with 13 and without the error message flag. The second half
// shows that the failed attempt left nothing behind: once the suite is back, the same block brings
// the height to 454.
TEST_P(ParamsCommands, PanelHeightWithoutParamUtilsSuiteRaises13)
{
  ASSERT_TRUE(effect->setArbitraryBytes(kBoundShapes, kxTestBlock(12)));
  host->faults().removeSuite(kPFParamUtilsSuite);
  EXPECT_EQ(effect->updateParamsUI(), 13);
  EXPECT_TRUE(host->captures().updateParamUI.empty());
  EXPECT_EQ(host->lastOut().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  expectNothingLeft();
  host->faults().restoreSuite(kPFParamUtilsSuite);
  EXPECT_EQ(effect->updateParamsUI(), PF_Err_NONE);
  EXPECT_EQ(effect->param(kBoundShapes).current.ui_height, 36 * 12 + 22);
}

// Twelve rows ask for 454 against the 380 shown, so the call is really made and the host's own
// error code comes back unchanged.
TEST_P(ParamsCommands, PanelUpdateRefusedIsTheCommandsResult)
{
  ASSERT_TRUE(effect->setArbitraryBytes(kBoundShapes, kxTestBlock(12)));
  host->faults().failCall("PF_UpdateParamUI", PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(effect->updateParamsUI(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  expectNothingLeft();
}

// The typed value is rounded to a whole number and then held to 1 to 500: 0.4 rounds to 0 and
// becomes 1, and 123.45 becomes 123. A value that is a whole number but for a tiny rest, such as
// 20.0000004, is kept as typed and not reported as changed.
TEST_P(ParamsCommands, RefractionThicknessCleanUp)
{
  const struct {
    double typed;
    double kept;
    bool changed;
  } cases[] = {
      {37.5, 38, true},           {-2.5, 1, true},  {600, 500, true}, {0.4, 1, true},
      {20.0000004, 20.0000004, false}, {20, 20, false}, {123.45, 123, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(effect->setFloat(kThickness, c.typed));
    EXPECT_EQ(effect->userChangedParam(kThickness), PF_Err_NONE);
    EXPECT_EQ(effect->floatValue(kThickness), c.kept);
    const std::vector<PF_ParamIndex> changed = effect->lastChanged();
    EXPECT_EQ(changed.size(), c.changed ? 1u : 0u);
    // EXPECT does not stop the test, so the emptiness check keeps changed[0] from being read when
    // the change was not reported.
    if (c.changed && !changed.empty()) {
      EXPECT_EQ(changed[0], kThickness);
    }
    expectNothingLeft();
  }
}

// 37.5 would become 38 if the clean-up ran, so it shows whether a change to the group start at 48,
// the slider at 50 or the popup at 105 sets it off.
TEST_P(ParamsCommands, OtherUserChangesLeaveTheThicknessAlone)
{
  ASSERT_TRUE(effect->setFloat(kThickness, 37.5));
  for (PF_ParamIndex index : {48, 50, 105}) {
    EXPECT_EQ(effect->userChangedParam(index), PF_Err_NONE);
    EXPECT_EQ(effect->floatValue(kThickness), 37.5);
    EXPECT_TRUE(effect->lastChanged().empty());
  }
}

TEST_P(ParamsCommands, EveryValueSavedByIdComesBack)
{
  // Change every value away from its default.
  for (int i = 1; i < effect->numParams(); ++i) {
    const PF_ParamDef& d = effect->param(i).current;
    switch (d.param_type) {
      // The index goes into the value so that a mix-up shows: slider 14 gets 15.5 and slider 15
      // gets 16.5. The sum is not held to valid_max.
      case PF_Param_FLOAT_SLIDER: effect->setFloat(i, d.u.fs_d.valid_min + 0.5 + i); break;
      case PF_Param_CHECKBOX: effect->setCheckbox(i, d.u.bd.value == 0); break;
      case PF_Param_POPUP: effect->setPopup(i, d.u.pd.num_choices); break;
      // Angles and points are 16.16 fixed point, so the shift by 16 makes whole units: index 98
      // gets 105 degrees.
      case PF_Param_ANGLE: effect->setAngle(i, (i + 7) << 16); break;
      case PF_Param_POINT: effect->setPoint(i, (i * 3) << 16, (i * 5) << 16); break;
      case PF_Param_COLOR: effect->setColor(i, PF_Pixel{255, A_u_char(i), 17, 99}); break;
      default: break;
    }
  }
  const KXTestBytes block = kxTestBlock(3, 2);
  ASSERT_TRUE(effect->setArbitraryBytes(kBoundShapes, block));

  KXSimSavedProject project;
  ASSERT_EQ(kxSimSaveProject(*effect, &project), PF_Err_NONE);
  expectNothingLeft();

  // The second instance starts from its defaults on the same host, while the first stays alive to
  // be compared with it.
  KXSimEffect fresh(*host);
  ASSERT_EQ(fresh.paramsSetup(), PF_Err_NONE);
  int restored = 0;
  int skipped = 0;
  ASSERT_EQ(kxSimRestoreProject(fresh, project, &restored, &skipped), PF_Err_NONE);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(restored, static_cast<int>(project.values.size()));
  expectNothingLeft();

  int compared = 0;
  for (int i = 1; i < effect->numParams(); ++i) {
    const PF_ParamDef& was = effect->param(i).current;
    const PF_ParamDef& now = fresh.param(fresh.indexOfId(was.uu.id)).current;
    // Values are restored by id, but the tests and the plug-in's list address them by index, so
    // the lookup must lead back to the same place.
    ASSERT_EQ(fresh.indexOfId(was.uu.id), i) << "an id never changes its index";
    const PF_ParamDefUnion& a = was.u;
    const PF_ParamDefUnion& b = now.u;
    switch (was.param_type) {
      case PF_Param_FLOAT_SLIDER: EXPECT_EQ(a.fs_d.value, b.fs_d.value) << i; break;
      case PF_Param_CHECKBOX: EXPECT_EQ(a.bd.value, b.bd.value) << i; break;
      case PF_Param_POPUP: EXPECT_EQ(a.pd.value, b.pd.value) << i; break;
      case PF_Param_ANGLE: EXPECT_EQ(a.ad.value, b.ad.value) << i; break;
      case PF_Param_POINT:
        EXPECT_EQ(a.td.x_value, b.td.x_value) << i;
        EXPECT_EQ(a.td.y_value, b.td.y_value) << i;
        break;
      case PF_Param_COLOR:
        EXPECT_EQ(std::memcmp(&a.cd.value, &b.cd.value, sizeof(PF_Pixel)), 0) << i;
        break;
      case PF_Param_ARBITRARY_DATA: {
        // Starts as unequal, so a compare command that returns without writing its result fails
        // the test. The bytes are then checked as well, independently of the plug-in's own idea of
        // equality.
        PF_ArbCompareResult result = PF_ArbCompare_NOT_EQUAL;
        EXPECT_EQ(effect->arbCompare(a.arb_d.value, b.arb_d.value, &result), PF_Err_NONE);
        EXPECT_EQ(result, PF_ArbCompare_EQUAL);
        EXPECT_EQ(fresh.arbitraryBytes(i), block);
        break;
      }
      default:
        // Groups, buttons and the layer parameter have no value compared here, so they skip the
        // count below.
        continue;
    }
    ++compared;
  }
  // Ties the switch above to the saved project: a type that is saved and restored but has no case
  // here would leave compared short of restored.
  EXPECT_EQ(compared, restored);
}

INSTANTIATE_TEST_SUITE_P(Forms, ParamsCommands, ::testing::ValuesIn(kKXTestForms), kxTestFormName);
