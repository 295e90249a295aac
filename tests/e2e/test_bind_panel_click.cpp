// Clicks and the cursor on the Bind List panel through the simulated host: one table of points
// (every zone, outside, below the last row, exactly on each half-open border) with the block,
// the selection, the flags and the redraw each click leaves behind.
#include "e2e/test_bind_panel_host.h"

namespace {

constexpr A_long L = 10, T = 20, R = 410;
// Middles of rows 0 to 2 in the panel at (10, 20)-(410, 400).
constexpr A_long kM0 = T + 22 + 18, kM1 = kM0 + 36, kM2 = kM1 + 36;

// The list every click starts from: row 0 unbound, rows 1 and 2 bound to "Shape A" and
// "Shape B", row 2 switched off; row 0 stored as selected.
const std::vector<KXTestRow> kStartRows = {{0, 1, 0}, {2, 1, 0}, {3, 0, 0}};

enum class KXClickEffect { kNothing, kSelection, kBlock, kRows };

struct KXClickCase {
  const char* name;
  A_long x, y;
  KXClickEffect effect;
  std::vector<KXTestRow> rowsAfter;  // layer id and enabled of the rows in use afterwards
  uint16_t storedSelectedAfter;
  int shownSelectionAfter;
};

void PrintTo(const KXClickCase& c, std::ostream* os) { *os << c.name; }

const KXClickCase kClicks[] = {
    {"AddButton", R - 78, T + 2, KXClickEffect::kRows, {{0, 1, 0}, {2, 1, 0}, {3, 0, 0}, {0, 1, 0}}, 3, 3},
    {"AddButtonLastPixel", R - 9, T + 19, KXClickEffect::kRows, {{0, 1, 0}, {2, 1, 0}, {3, 0, 0}, {0, 1, 0}}, 3, 3},
    {"AddRightBorderIsOutside", R - 8, T + 10, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"AddLeftOfButton", R - 79, T + 10, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"AddBottomBorderIsOutside", R - 40, T + 20, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"AddAboveButton", R - 40, T + 1, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"HeaderLastLine", 200, T + 21, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"SelectOtherRow", 200, kM1, KXClickEffect::kSelection, kStartRows, 0, 1},
    {"SelectSelectedRow", 200, kM0, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"RowTopBorderBelongsToRow", 200, T + 22 + 36, KXClickEffect::kSelection, kStartRows, 0, 1},
    {"RowLeftBorder", L, kM2, KXClickEffect::kSelection, kStartRows, 0, 2},
    {"RowRightBorderIsOutside", R, kM2, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"LeftOfFrame", L - 1, kM1, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"ToggleOn", L + 8, kM2, KXClickEffect::kBlock, {{0, 1, 0}, {2, 1, 0}, {3, 1, 0}}, 0, 0},
    {"ToggleOff", L + 21, kM1 - 7, KXClickEffect::kBlock, {{0, 1, 0}, {2, 0, 0}, {3, 0, 0}}, 0, 0},
    {"ToggleRightBorderSelects", L + 22, kM2, KXClickEffect::kSelection, kStartRows, 0, 2},
    {"ToggleBottomBorderSelects", L + 8, kM2 + 7, KXClickEffect::kSelection, kStartRows, 0, 2},
    {"RemoveRow", R - 30, kM1, KXClickEffect::kRows, {{0, 1, 0}, {3, 0, 0}}, 0, 0},
    {"RemoveLastPixel", R - 9, kM2 + 8, KXClickEffect::kRows, {{0, 1, 0}, {2, 1, 0}}, 0, 0},
    {"RemoveRightBorderSelects", R - 8, kM1, KXClickEffect::kSelection, kStartRows, 0, 1},
    {"RemoveTopBorderSelects", R - 20, kM1 - 10, KXClickEffect::kSelection, kStartRows, 0, 1},
    {"BetweenBindAndRemoveSelects", R - 32, kM1, KXClickEffect::kSelection, kStartRows, 0, 1},
    {"BindCancelled", R - 90, kM1, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"BindRightBorderSelects", R - 34, kM1, KXClickEffect::kSelection, kStartRows, 0, 1},
    {"BelowLastRow", 200, T + 22 + 36 * 3, KXClickEffect::kNothing, kStartRows, 0, 0},
    {"FarBelow", 200, 399, KXClickEffect::kNothing, kStartRows, 0, 0},
};

class KXBindPanelClickTest : public KXBindPanelCaseTest<KXClickCase> {};

TEST_P(KXBindPanelClickTest, ClickLeavesBlockSelectionFlagsAndRedraw)
{
  const KXClickCase& c = GetParam();
  setBlock(kxTestRowsBlock(kStartRows, 0));
  const KXTestBytes before = block();
  const KXSimPanelOutcome outcome = panel->click(c.x, c.y);
  EXPECT_EQ(outcome.err, PF_Err_NONE);

  const KXTestBytes after = block();
  ASSERT_EQ(kxTestCount(after), c.rowsAfter.size());
  for (size_t r = 0; r < c.rowsAfter.size(); ++r) {
    EXPECT_EQ(kxTestRowOf(after, static_cast<int>(r)).layerId, c.rowsAfter[r].layerId) << "row " << r;
    EXPECT_EQ(kxTestRowOf(after, static_cast<int>(r)).enabled, c.rowsAfter[r].enabled) << "row " << r;
    EXPECT_EQ(kxTestRowOf(after, static_cast<int>(r)).broken, 0) << "row " << r;
    EXPECT_EQ(kxTestRowFloat(after, static_cast<int>(r)), 2.0f) << "row " << r;
  }
  EXPECT_EQ(kxTestSelected(after), c.storedSelectedAfter);

  const bool blockChanged = c.effect == KXClickEffect::kBlock || c.effect == KXClickEffect::kRows;
  if (!blockChanged) {
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(!outcome.changed.empty(), blockChanged);
  if (blockChanged) {
    EXPECT_EQ(outcome.changed, std::vector<PF_ParamIndex>{kKXTestBoundShapes});
  }
  EXPECT_EQ(outcome.outFlags & PF_OutFlag_REFRESH_UI, c.effect == KXClickEffect::kRows ? PF_OutFlag_REFRESH_UI : 0);
  PF_EventOutFlags flags = PF_EO_HANDLED_EVENT;
  if (c.effect != KXClickEffect::kNothing) flags |= PF_EO_UPDATE_NOW;
  if (c.effect == KXClickEffect::kSelection) flags |= PF_EO_NEVER_UPDATE;
  EXPECT_EQ(outcome.eventFlags, flags);
  if (c.effect == KXClickEffect::kNothing) {
    EXPECT_TRUE(outcome.invalidated.empty());
  } else {
    ASSERT_EQ(outcome.invalidated.size(), 1u);
    EXPECT_EQ(outcome.invalidated[0].left, L);
    EXPECT_EQ(outcome.invalidated[0].top, T);
    EXPECT_EQ(outcome.invalidated[0].right, R);
    EXPECT_EQ(outcome.invalidated[0].bottom, B);
  }
  EXPECT_EQ(drawnSelection(), c.shownSelectionAfter);
}

INSTANTIATE_TEST_SUITE_P(Zones, KXBindPanelClickTest, ::testing::ValuesIn(kClicks),
                         [](const ::testing::TestParamInfo<KXClickCase>& info) { return info.param.name; });

// ---- The cursor ---------------------------------------------------------------------------------

struct KXCursorCase {
  const char* name;
  A_long x, y;
  bool hand;
};

void PrintTo(const KXCursorCase& c, std::ostream* os) { *os << c.name; }

const KXCursorCase kCursors[] = {
    {"Add", R - 50, T + 10, true},          {"AddRightBorder", R - 8, T + 10, false},
    {"Header", 100, T + 10, false},         {"Row", 200, kM1, true},
    {"Toggle", L + 10, kM0, true},          {"Bind", R - 60, kM2, true},
    {"Remove", R - 20, kM2, true},          {"BelowLastRow", 200, T + 22 + 36 * 3, false},
    {"RightOfFrame", R, kM0, false},
};

class KXBindPanelCursorTest : public KXBindPanelCaseTest<KXCursorCase> {};

TEST_P(KXBindPanelCursorTest, HandOverEveryZone)
{
  const KXCursorCase& c = GetParam();
  setBlock(kxTestRowsBlock(kStartRows, 0));
  const KXTestBytes before = block();
  const KXSimPanelOutcome outcome = panel->cursor(c.x, c.y);
  EXPECT_EQ(outcome.err, PF_Err_NONE);
  EXPECT_EQ(outcome.eventFlags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(outcome.cursor, c.hand ? PF_Cursor_HAND : PF_Cursor_NONE);
  EXPECT_EQ(block(), before);
  EXPECT_TRUE(outcome.invalidated.empty());
}

INSTANTIATE_TEST_SUITE_P(Points, KXBindPanelCursorTest, ::testing::ValuesIn(kCursors),
                         [](const ::testing::TestParamInfo<KXCursorCase>& info) { return info.param.name; });

// ---- Edges of the list ------------------------------------------------------------------------

class KXBindPanelEdgeTest : public KXBindPanelTest {};

TEST_P(KXBindPanelEdgeTest, RemovingTheSelectedLastRowSelectsTheNewLastRow)
{
  setBlock(kxTestRowsBlock(kStartRows, 2));
  panel->click(R - 20, kM2);
  EXPECT_EQ(kxTestCount(block()), 2);
  EXPECT_EQ(kxTestSelected(block()), 1);
  EXPECT_EQ(drawnSelection(), 1);
}

TEST_P(KXBindPanelEdgeTest, RemovingTheOnlyRowSelectsZero)
{
  setBlock(kxTestRowsBlock({{2, 1, 0}}, 0));
  const KXSimPanelOutcome outcome = panel->click(R - 20, kM0);
  EXPECT_EQ(kxTestCount(block()), 0);
  EXPECT_EQ(kxTestSelected(block()), 0);
  EXPECT_EQ(outcome.outFlags & PF_OutFlag_REFRESH_UI, PF_OutFlag_REFRESH_UI);
  EXPECT_EQ(drawnSelection(), -1);
}

TEST_P(KXBindPanelEdgeTest, AFullListAddsNothing)
{
  setBlock(kxTestBlock(32));
  const KXTestBytes before = block();
  const KXSimPanelOutcome outcome = panel->click(R - 50, T + 10);
  EXPECT_EQ(block(), before);
  EXPECT_EQ(outcome.eventFlags, PF_EO_HANDLED_EVENT);
  EXPECT_TRUE(outcome.changed.empty());
}

// A stored count above 32 is read as 32: no row beyond the block is hit, none is added, and a
// removal leaves a sound count.
TEST_P(KXBindPanelEdgeTest, StoredCountAboveTheRowsIsCapped)
{
  panel.reset(new KXSimPanel(*effect, PF_Rect{L, T, R, T + 22 + 36 * 40}));
  setBlock(kxTestRowsBlock({{2, 1, 0}}, 0, 40));
  const KXTestBytes before = block();
  EXPECT_EQ(panel->click(R - 50, T + 10).eventFlags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(panel->click(L + 10, T + 22 + 36 * 33 + 18).eventFlags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(panel->cursor(200, T + 22 + 36 * 33 + 18).cursor, PF_Cursor_NONE);
  EXPECT_EQ(block(), before);
  panel->click(R - 20, T + 22 + 36 * 31 + 18);
  EXPECT_EQ(kxTestCount(block()), 31);
}

// A panel 100 pixels tall with 5 rows shows 2 of them, yet the partly visible third row's area
// still answers as row 2.
TEST_P(KXBindPanelEdgeTest, PartlyVisibleRowStillAnswers)
{
  panel.reset(new KXSimPanel(*effect, PF_Rect{L, T, R, T + 100}));
  setBlock(kxTestBlock(5));
  const KXSimPanelOutcome outcome = panel->click(L + 10, T + 22 + 72 + 2);
  EXPECT_EQ(outcome.eventFlags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW | PF_EO_NEVER_UPDATE);
  // At the frame's bottom edge nothing is hit.
  EXPECT_EQ(panel->click(L + 10, T + 100).eventFlags, PF_EO_HANDLED_EVENT);
}

// Clicks need the block: without one that locks nothing is done and no flag set; the cursor
// still turns to a hand over the add button.
TEST_P(KXBindPanelEdgeTest, WithoutABlockClicksDoNothing)
{
  setBlock(kxTestBlock(2));
  host->handles().failLockOf(effect->arbitraryValue(kKXTestBoundShapes), true);
  const KXSimPanelOutcome add = panel->click(R - 50, T + 10);
  const KXSimPanelOutcome hand = panel->cursor(R - 50, T + 10);
  const KXSimPanelOutcome row = panel->cursor(200, kM0);
  host->handles().failLockOf(effect->arbitraryValue(kKXTestBoundShapes), false);
  EXPECT_EQ(add.err, PF_Err_NONE);
  EXPECT_EQ(add.eventFlags, 0);
  EXPECT_EQ(kxTestCount(block()), 2);
  EXPECT_EQ(hand.cursor, PF_Cursor_HAND);
  EXPECT_EQ(row.cursor, PF_Cursor_NONE);
}

// The redraw asked for after a change needs PF AE App Suite 6; without it the command fails.
TEST_P(KXBindPanelEdgeTest, MissingAppSuiteFailsTheClickWithNothingLeft)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  host->faults().removeSuite(kPFAppSuite);
  const KXSimPanelOutcome outcome = panel->click(L + 10, kM2);
  host->faults().clear();
  EXPECT_EQ(outcome.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->counters().locksOutstanding, 0);
  EXPECT_EQ(host->counters().suitesOutstanding, 0);
}

// Selections are kept per instance: two instances of the effect select rows of their own.
TEST_P(KXBindPanelEdgeTest, SelectionsArePerInstance)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  KXSecondInstance other(*host, *comp, kxTestRowsBlock(kStartRows, 0), PF_Rect{L, T, R, B});
  ASSERT_TRUE(other.ready);
  panel->click(200, kM2);
  other.panel->click(200, kM1);
  EXPECT_EQ(drawnSelection(), 2);
  EXPECT_EQ(drawnSelection(other.panel.get()), 1);
  // Sequence setdown forgets the instance's row: it starts again from the stored row.
  EXPECT_EQ(effect->sequenceSetdown(), PF_Err_NONE);
  EXPECT_EQ(drawnSelection(), 0);
  EXPECT_EQ(drawnSelection(other.panel.get()), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, KXBindPanelEdgeTest, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
