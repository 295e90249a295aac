// The Bind List panel's drawing through the simulated host: the header, the title, the add
// button, every state a row can be in at its place and in its colours, how many rows fit, and
// that the drawing state, brushes, font, name handles and the block's lock go back on every
// path, when a suite is missing or a host call fails included.
#include <algorithm>
#include <cmath>

#include "e2e/test_bind_panel_host.h"

namespace {

class KXBindPanelDrawTest : public KXBindPanelTest {};

TEST_P(KXBindPanelDrawTest, EmptyListDrawsHeaderTitleAndAddButton)
{
  KXSimPanelOutcome outcome;
  const std::vector<KXSimDrawCall> calls = drawCalls(&outcome);
  EXPECT_EQ(outcome.err, PF_Err_NONE);
  EXPECT_EQ(outcome.eventFlags, PF_EO_HANDLED_EVENT);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front().kind, KXSimDrawCall::kPushState);
  EXPECT_EQ(calls.back().kind, KXSimDrawCall::kPopState);
  // The whole frame, then the header band.
  EXPECT_EQ(calls[1].kind, KXSimDrawCall::kPaintRect);
  EXPECT_EQ(kxTestColorName(calls[1].color), "background");
  EXPECT_EQ(calls[1].rect.left, L);
  EXPECT_EQ(calls[1].rect.top, T);
  EXPECT_EQ(calls[1].rect.width, R - L);
  EXPECT_EQ(calls[1].rect.height, B - T);
  EXPECT_EQ(calls[2].kind, KXSimDrawCall::kPaintRect);
  EXPECT_EQ(kxTestColorName(calls[2].color), "header");
  EXPECT_EQ(calls[2].rect.height, 22);

  const KXSimDrawCall* title = kxTestTextAt(calls, L + 8, T + 15);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->utf8, "Bind List  (0 / 32)");
  EXPECT_EQ(kxTestColorName(title->color), "text");
  EXPECT_EQ(title->fontSize, 11.0f);
  EXPECT_EQ(title->alignment, kDRAWBOT_TextAlignment_Left);
  // cut with an ellipsis before the add button
  EXPECT_EQ(title->truncation, kDRAWBOT_TextTruncation_EndEllipsis);
  EXPECT_EQ(title->truncationWidth, (R - 78) - (L + 8) - 4);

  const KXSimDrawCall* add = kxTestRectAt(calls, R - 78, T + 2, 70, 18);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(kxTestColorName(add->color), "button");
  const KXSimDrawCall* label = kxTestTextAt(calls, R - 68, T + 15);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->utf8, "+ Bind");
  EXPECT_EQ(kxTestColorName(label->color), "text");

  // Three brushes and one font, each released again.
  EXPECT_EQ(kxTestCountKind(calls, KXSimDrawCall::kNewBrush), 3);
  EXPECT_EQ(kxTestCountKind(calls, KXSimDrawCall::kNewFont), 1);
  EXPECT_EQ(kxTestCountKind(calls, KXSimDrawCall::kRelease), 4);
  EXPECT_EQ(panel->canvas().depth(), 0);
}

TEST_P(KXBindPanelDrawTest, TitleCountsRowsAndAFullListDimsTheAddButton)
{
  setBlock(kxTestBlock(12));
  std::vector<KXSimDrawCall> calls = drawCalls();
  ASSERT_NE(kxTestTextAt(calls, L + 8, T + 15), nullptr);
  EXPECT_EQ(kxTestTextAt(calls, L + 8, T + 15)->utf8, "Bind List  (12 / 32)");

  setBlock(kxTestBlock(32));
  calls = drawCalls();
  EXPECT_EQ(kxTestTextAt(calls, L + 8, T + 15)->utf8, "Bind List  (32 / 32)");
  ASSERT_NE(kxTestRectAt(calls, R - 78, T + 2, 70, 18), nullptr);
  EXPECT_EQ(kxTestColorName(kxTestRectAt(calls, R - 78, T + 2, 70, 18)->color), "background");
  EXPECT_EQ(kxTestColorName(kxTestTextAt(calls, R - 68, T + 15)->color), "dim text");
}

// A stored count above 32 is read as 32, and nothing beyond the block is read.
TEST_P(KXBindPanelDrawTest, StoredCountAboveTheRowsIsReadAsThirtyTwo)
{
  panel.reset(new KXSimPanel(*effect, PF_Rect{L, T, R, T + 22 + 36 * 40}));
  setBlock(kxTestRowsBlock({{2, 1, 0}}, 0, 40));
  const std::vector<KXSimDrawCall> calls = drawCalls();
  EXPECT_EQ(kxTestTextAt(calls, L + 8, T + 15)->utf8, "Bind List  (32 / 32)");
  EXPECT_NE(kxTestRectAt(calls, L, rowTop(31), R - L, 36), nullptr);
  EXPECT_EQ(kxTestRectAt(calls, L, rowTop(32), R - L, 36), nullptr);
}

// A handle smaller than a block is never read: the panel shows an empty list.
TEST_P(KXBindPanelDrawTest, ShortHandleIsNotRead)
{
  KXTestBytes shortBlock = kxTestBlock(3);
  shortBlock.resize(12 + 16);
  setBlock(shortBlock);
  const std::vector<KXSimDrawCall> calls = drawCalls();
  EXPECT_EQ(kxTestTextAt(calls, L + 8, T + 15)->utf8, "Bind List  (0 / 32)");
  EXPECT_EQ(kxTestRectAt(calls, L, rowTop(0), R - L, 36), nullptr);
}

TEST_P(KXBindPanelDrawTest, OnlyRowsTheFrameHasRoomForAreDrawn)
{
  panel.reset(new KXSimPanel(*effect, PF_Rect{L, T, R, T + 100}));
  setBlock(kxTestBlock(5));
  const std::vector<KXSimDrawCall> calls = drawCalls();
  EXPECT_NE(kxTestRectAt(calls, L, rowTop(1), R - L, 36), nullptr);
  EXPECT_EQ(kxTestRectAt(calls, L, rowTop(2), R - L, 36), nullptr);
  // A frame shorter than its header draws no row at all.
  panel.reset(new KXSimPanel(*effect, PF_Rect{L, T, R, T + 10}));
  EXPECT_EQ(kxTestRectAt(drawCalls(), L, rowTop(0), R - L, 36), nullptr);
}

// ---- Rows in each state ------------------------------------------------------------------------

struct KXRowLook {
  const char* name;
  std::vector<KXTestRow> rows;
  uint16_t selected;
  int row;  // the row looked at
  const char* band;
  const char* box;
  const char* firstLine;
  const char* firstColor;
  const char* secondLine;
  const char* secondColor;
  const char* bindLabel;
};

void PrintTo(const KXRowLook& c, std::ostream* os) { *os << c.name; }

class KXBindPanelRowTest : public KXBindPanelCaseTest<KXRowLook> {};

const KXRowLook kRowLooks[] = {
    {"UnboundEnabledEvenRow", {{0, 1, 0}, {2, 1, 0}}, 1, 0, "background", "box on", "#1  unbound", "text",
     "(click Bind to attach a Shape Layer)", "dim text", "Bind"},
    {"BoundFoundDisabledOddRow", {{0, 1, 0}, {2, 0, 0}}, 0, 1, "odd row", "button", "#2  layer #2", "text",
     "2. Shape A", "dim text", "Re-bind"},
    {"BoundMissingLayer", {{99, 1, 0}, {2, 1, 0}}, 1, 0, "background", "box on", "#1  layer #99", "text",
     "(layer not in comp)", "red", "Re-bind"},
    {"BrokenUnbound", {{0, 1, 0}, {0, 0, 1}}, 0, 1, "odd row", "button", "#2  unbound", "red",
     "(click Bind to attach a Shape Layer)", "dim text", "Bind"},
    {"BrokenBoundMissing", {{7, 0, 1}}, 0, 0, "selected row", "button", "#1  layer #7  [broken]", "red",
     "(layer not in comp)", "red", "Re-bind"},
    {"SelectedFoundRow", {{0, 1, 0}, {2, 1, 0}, {3, 1, 0}}, 2, 2, "selected row", "box on", "#3  layer #3",
     "text", "3. Shape B", "dim text", "Re-bind"},
};

TEST_P(KXBindPanelRowTest, RowIsDrawnAtItsPlaceInItsColours)
{
  const KXRowLook& c = GetParam();
  setBlock(kxTestRowsBlock(c.rows, c.selected));
  const std::vector<KXSimDrawCall> calls = drawCalls();
  const float t = rowTop(c.row), m = rowMiddle(c.row);

  const KXSimDrawCall* band = kxTestRectAt(calls, L, t, R - L, 36);
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(kxTestColorName(band->color), c.band);
  const KXSimDrawCall* box = kxTestRectAt(calls, L + 8, m - 7, 14, 14);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kxTestColorName(box->color), c.box);

  const KXSimDrawCall* first = kxTestTextAt(calls, L + 30, t + 14);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->utf8, c.firstLine);
  EXPECT_EQ(kxTestColorName(first->color), c.firstColor);
  const KXSimDrawCall* second = kxTestTextAt(calls, L + 30, t + 28);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->utf8, c.secondLine);
  EXPECT_EQ(kxTestColorName(second->color), c.secondColor);

  EXPECT_EQ(kxTestColorName(kxTestRectAt(calls, R - 90, m - 9, 56, 18)->color), "button");
  const KXSimDrawCall* bind = kxTestTextAt(calls, R - 84, m + 4);
  ASSERT_NE(bind, nullptr);
  EXPECT_EQ(bind->utf8, c.bindLabel);
  EXPECT_EQ(kxTestColorName(bind->color), "text");
  EXPECT_EQ(kxTestColorName(kxTestRectAt(calls, R - 30, m - 9, 22, 18)->color), "button");
  const KXSimDrawCall* remove = kxTestTextAt(calls, R - 22, m + 5);
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->utf8, "x");
  EXPECT_EQ(kxTestColorName(remove->color), "red");
}

INSTANTIATE_TEST_SUITE_P(States, KXBindPanelRowTest, ::testing::ValuesIn(kRowLooks),
                         [](const ::testing::TestParamInfo<KXRowLook>& info) { return info.param.name; });

// A layer name is drawn in UTF-16 as the host gives it, at most 63 units of it.
TEST_P(KXBindPanelDrawTest, LayerNamesKeepTheirCharactersAndAreCut)
{
  comp->layer(2)->name = "Gl\xC3\xA4s \xE2\x86\x92 " + std::string(80, 'n');
  setBlock(kxTestRowsBlock({{2, 1, 0}}));
  const std::vector<KXSimDrawCall> calls = drawCalls();
  const KXSimDrawCall* second = kxTestTextAt(calls, L + 30, rowTop(0) + 28);
  ASSERT_NE(second, nullptr);
  const std::u16string expected = u"2. Gl\u00e4s \u2192 " + std::u16string(63 - 7, u'n');
  EXPECT_EQ(second->text, expected);
}

// Every text line of a row, and the title, ends before the buttons at its right: the host cuts
// it there with an ellipsis, in a wide panel and in one narrower than the lines, while the
// buttons' own labels are drawn whole.
TEST_P(KXBindPanelDrawTest, TextLinesEndBeforeTheButtons)
{
  comp->layer(2)->name = std::string(5000, 'W');
  setBlock(kxTestRowsBlock({{2, 1, 0}, {0, 1, 0}, {9, 1, 1}, {8, 1, 0}}));
  for (const A_long right : {R, L + 180, L + 100}) {
    KXSimPanel narrow(*effect, PF_Rect{L, T, right, B});
    const std::vector<KXSimDrawCall> calls = drawCalls(nullptr, &narrow);
    int lines = 0;
    for (const KXSimDrawCall& c : calls) {
      if (c.kind != KXSimDrawCall::kDrawString) continue;
      const bool title = c.origin.y == T + 15 && c.origin.x == L + 8;
      const bool row = c.origin.x == L + 30;
      if (!title && !row) {
        EXPECT_EQ(c.truncation, kDRAWBOT_TextTruncation_None) << c.utf8;  // a button's label
        continue;
      }
      ++lines;
      const float button = title ? right - 78 : right - 90;
      EXPECT_EQ(c.truncation, kDRAWBOT_TextTruncation_EndEllipsis) << c.utf8;
      EXPECT_EQ(c.truncationWidth, std::max(0.0f, button - 4 - c.origin.x)) << right << ": " << c.utf8;
    }
    EXPECT_EQ(lines, 1 + 2 * 4) << right;
  }
}

// A 5,000-character layer name, painted: the text stops before the bind button, so no text
// pixel lies between its end and the button, in the gap between the buttons or right of them.
TEST_P(KXBindPanelDrawTest, ALongLayerNameIsNotPaintedUnderTheButtons)
{
  if (!KXSimCanvas::paints()) GTEST_SKIP() << "this build paints no pictures";
  comp->layer(2)->name = std::string(5000, 'W');
  setBlock(kxTestRowsBlock({{2, 1, 0}}));
  const std::vector<KXSimDrawCall> calls = drawCalls();
  ASSERT_NE(kxTestTextAt(calls, L + 30, rowTop(0) + 28), nullptr);
  const KXSimPicture picture = panel->canvas().picture();
  const A_long top = static_cast<A_long>(rowTop(0)) - T;
  const PF_PixelFloat empty = picture.raw(2, top + 2);  // the row's band, left of its box
  auto band = [&](A_long x, A_long y) {
    const PF_PixelFloat p = picture.raw(x, y);
    return std::abs(p.red - empty.red) <= 1 && std::abs(p.green - empty.green) <= 1 &&
           std::abs(p.blue - empty.blue) <= 1;
  };
  int lit = 0, stray = 0;
  for (A_long y = top + 18; y < top + 36; ++y) {  // the second line's glyphs
    for (A_long x = 30; x < R - L; ++x) {
      const bool beforeButtons = x < (R - 90 - 4) - L;
      const bool clear = (x >= (R - 90 - 4) - L && x < (R - 90) - L) || (x >= (R - 34) - L && x < (R - 30) - L) ||
                         x >= (R - 8) - L || y >= top + 27;
      if (beforeButtons && !band(x, y)) ++lit;
      if (!beforeButtons && clear && !band(x, y)) ++stray;
    }
  }
  EXPECT_GT(lit, 100) << "the name is drawn up to the buttons";
  EXPECT_EQ(stray, 0) << "text pixels under or beside the buttons";
}

// ---- Everything goes back, whatever fails ------------------------------------------------------

struct KXDrawFault {
  const char* name;
  const char* missingSuite;  // removed from the host, or null
  const char* failingCall;   // failed by the host, or null
  PF_Err err;                // what the command returns
  bool drawsRects;           // the background was painted
  bool drawsText;            // some text was drawn
  const char* secondLine;    // of row 1 ("Shape A"), when text is drawn
};

void PrintTo(const KXDrawFault& c, std::ostream* os) { *os << c.name; }

class KXBindPanelFaultTest : public KXBindPanelCaseTest<KXDrawFault> {};

const KXDrawFault kDrawFaults[] = {
    {"NoDrawSuite", kDRAWBOT_DrawSuite, nullptr, PF_Err_BAD_CALLBACK_PARAM, false, false, nullptr},
    {"NoSupplierSuite", kDRAWBOT_SupplierSuite, nullptr, PF_Err_BAD_CALLBACK_PARAM, false, false, nullptr},
    {"NoSurfaceSuite", kDRAWBOT_SurfaceSuite, nullptr, PF_Err_BAD_CALLBACK_PARAM, false, false, nullptr},
    {"NoLayerSuite", kAEGPLayerSuite, nullptr, PF_Err_BAD_CALLBACK_PARAM, true, false, nullptr},
    {"NoMemorySuite", kAEGPMemorySuite, nullptr, PF_Err_BAD_CALLBACK_PARAM, true, false, nullptr},
    {"NoInterfaceSuite", kAEGPPFInterfaceSuite, nullptr, PF_Err_BAD_CALLBACK_PARAM, true, false, nullptr},
    {"DrawingReferenceFails", nullptr, "get_drawing_reference", PF_Err_NONE, false, false, nullptr},
    {"SupplierFails", nullptr, "GetSupplier", PF_Err_NONE, false, false, nullptr},
    {"SurfaceFails", nullptr, "GetSurface", PF_Err_NONE, false, false, nullptr},
    {"PushFails", nullptr, "PushStateStack", PF_Err_NONE, true, true, "2. Shape A"},
    {"BrushFails", nullptr, "NewBrush", PF_Err_NONE, true, false, nullptr},
    {"FontFails", nullptr, "NewDefaultFont", PF_Err_NONE, true, false, nullptr},
    {"PaintFails", nullptr, "PaintRect", PF_Err_NONE, false, true, "2. Shape A"},
    {"TextFails", nullptr, "DrawString", PF_Err_NONE, true, false, nullptr},
    {"EffectLayerFails", nullptr, "AEGP_GetEffectLayer", PF_Err_NONE, true, true, "(layer not in comp)"},
    {"LayerLookupFails", nullptr, "AEGP_GetLayerFromLayerID", PF_Err_NONE, true, true, "(layer not in comp)"},
    {"LayerIndexFails", nullptr, "AEGP_GetLayerIndex", PF_Err_NONE, true, true, "0. Shape A"},
    {"LayerNameFails", nullptr, "AEGP_GetLayerName", PF_Err_NONE, true, true, "2. "},
    {"NameSizeFails", nullptr, "AEGP_GetMemHandleSize", PF_Err_NONE, true, true, "2. "},
    {"NameLockFails", nullptr, "AEGP_LockMemHandle", PF_Err_NONE, true, true, "2. "},
    {"NameFreeFails", nullptr, "AEGP_FreeMemHandle", PF_Err_NONE, true, true, "2. Shape A"},
};

TEST_P(KXBindPanelFaultTest, DrawGivesEverythingBack)
{
  const KXDrawFault& c = GetParam();
  setBlock(kxTestRowsBlock({{2, 1, 0}, {0, 1, 0}}));
  if (c.missingSuite) host->faults().removeSuite(c.missingSuite);
  if (c.failingCall) host->faults().failCall(c.failingCall, PF_Err_BAD_CALLBACK_PARAM);
  KXSimPanelOutcome outcome;
  const std::vector<KXSimDrawCall> calls = drawCalls(&outcome);
  host->faults().clear();

  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.eventFlags, c.err == PF_Err_NONE ? PF_EO_HANDLED_EVENT : 0);
  EXPECT_EQ(kxTestCountKind(calls, KXSimDrawCall::kPaintRect) > 0, c.drawsRects);
  EXPECT_EQ(kxTestCountKind(calls, KXSimDrawCall::kDrawString) > 0, c.drawsText);
  if (c.secondLine) {
    ASSERT_NE(kxTestTextAt(calls, L + 30, rowTop(0) + 28), nullptr);
    EXPECT_EQ(kxTestTextAt(calls, L + 30, rowTop(0) + 28)->utf8, c.secondLine);
  }
  // Every push popped, every brush and font released, the block unlocked, no suite held.
  EXPECT_EQ(panel->canvas().depth(), 0);
  EXPECT_EQ(kxTestCountKind(calls, KXSimDrawCall::kPushState), kxTestCountKind(calls, KXSimDrawCall::kPopState));
  const KXSimCounters counters = host->counters();
  EXPECT_EQ(counters.brushesLive, 0);
  EXPECT_EQ(counters.fontsLive, 0);
  EXPECT_EQ(counters.statesPushed, 0);
  EXPECT_EQ(counters.locksOutstanding, 0);
  EXPECT_EQ(counters.memLocksOutstanding, 0);
  EXPECT_EQ(counters.suitesOutstanding, 0);
  // Name handles go back too, except where the host refused to take one back.
  EXPECT_EQ(counters.memHandlesOutstanding, std::string(c.name) == "NameFreeFails" ? 1 : 0);
  host->memory().freeAll();
}

INSTANTIATE_TEST_SUITE_P(Faults, KXBindPanelFaultTest, ::testing::ValuesIn(kDrawFaults),
                         [](const ::testing::TestParamInfo<KXDrawFault>& info) { return info.param.name; });

// Without a drawing context, a drawing reference or the block, the panel still answers.
TEST_P(KXBindPanelDrawTest, MissingContextOrReferenceDrawsNothing)
{
  setBlock(kxTestBlock(2));
  panel->withContext = false;
  KXSimPanelOutcome outcome;
  EXPECT_TRUE(drawCalls(&outcome).empty());
  EXPECT_EQ(outcome.eventFlags, PF_EO_HANDLED_EVENT);
  panel->withContext = true;
  panel->withCallback = false;
  EXPECT_TRUE(drawCalls(&outcome).empty());
  panel->withCallback = true;
  panel->withDrawingRef = false;
  EXPECT_TRUE(drawCalls(&outcome).empty());
  EXPECT_EQ(outcome.err, PF_Err_NONE);
  EXPECT_EQ(outcome.eventFlags, PF_EO_HANDLED_EVENT);
}

TEST_P(KXBindPanelDrawTest, UnlockableBlockDrawsAnEmptyList)
{
  setBlock(kxTestBlock(4));
  host->handles().failLockOf(effect->arbitraryValue(kKXTestBoundShapes), true);
  const std::vector<KXSimDrawCall> calls = drawCalls();
  host->handles().failLockOf(effect->arbitraryValue(kKXTestBoundShapes), false);
  EXPECT_EQ(kxTestTextAt(calls, L + 8, T + 15)->utf8, "Bind List  (0 / 32)");
  EXPECT_EQ(kxTestColorName(kxTestRectAt(calls, R - 78, T + 2, 70, 18)->color), "button");
  EXPECT_EQ(kxTestRectAt(calls, L, rowTop(0), R - L, 36), nullptr);
}

// Events for other controls, other parts of the row and other event types are not the panel's.
TEST_P(KXBindPanelDrawTest, OtherControlsAndEventTypesAreLeftAlone)
{
  panel->index = 102;
  KXSimPanelOutcome outcome = panel->draw();
  EXPECT_EQ(outcome.eventFlags, 0);
  panel->index = kKXTestBoundShapes;
  panel->area = PF_EA_TITLE;
  EXPECT_EQ(panel->draw().eventFlags, 0);
  panel->area = PF_EA_CONTROL;
  outcome = panel->send(PF_Event_IDLE);
  EXPECT_EQ(outcome.err, PF_Err_NONE);
  EXPECT_EQ(outcome.eventFlags, 0);
  EXPECT_TRUE(panel->canvas().calls().empty());
}

// The painted picture shows the panel: the header band above the rows, text pixels in the title.
TEST_P(KXBindPanelDrawTest, PaintsThePanelIntoAPicture)
{
  if (!KXSimCanvas::paints()) GTEST_SKIP() << "this build paints no pictures";
  setBlock(kxTestRowsBlock({{2, 1, 0}, {0, 0, 0}}, 1));
  drawCalls();
  const KXSimPicture picture = panel->canvas().picture();
  ASSERT_EQ(picture.width, R - L);
  ASSERT_EQ(picture.height, B - T);
  auto near = [](const PF_PixelFloat& p, const KXTestColor& c) {
    return std::abs(p.red - c.r * 255) <= 1 && std::abs(p.green - c.g * 255) <= 1 &&
           std::abs(p.blue - c.b * 255) <= 1 && p.alpha == 255;
  };
  EXPECT_TRUE(near(picture.raw(2, 2), kTestHeader));
  EXPECT_TRUE(near(picture.raw(200, 22 + 36 + 2), kTestSelectedRow));
  EXPECT_TRUE(near(picture.raw(200, 22 + 2), kTestBackground));
  EXPECT_TRUE(near(picture.raw(200, 22 + 72 + 2), kTestBackground));
  // Some pixel of the title's first letters is lighter than the header band.
  bool lit = false;
  for (A_long y = 5; y < 17 && !lit; ++y) {
    for (A_long x = 8; x < 40 && !lit; ++x) lit = picture.raw(x, y).red > 120;
  }
  EXPECT_TRUE(lit);
}

INSTANTIATE_TEST_SUITE_P(Forms, KXBindPanelDrawTest, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
