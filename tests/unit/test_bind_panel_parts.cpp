// The pieces of the Bind List panel and its dialog that need no host: the bounded UTF-8 to
// UTF-16 decoder, the hit test with its half-open zones, the per-instance selection map, the
// dialog's answer and layer-id parsing and the dialog's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KXPrismVeil_BindDialog.h"
#include "KXPrismVeil_BindHitTest.h"
#include "KXPrismVeil_BindSelection.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Utf8ToUtf16.h"

namespace {

// ---- kxUtf8ToUtf16 ------------------------------------------------------------------------------

struct KXDecodeCase {
  // The name becomes the last part of the test's name, so it has to be unique within the table and
  // made of letters, digits and underscores: GoogleTest refuses other parameter names.
  const char* name;
  const char* text;
  // Counted in UTF-16 units and including the terminator, so a capacity of 4 leaves room for three
  // characters.
  size_t capacity;
  std::u16string expected;
};

// GoogleTest finds this by argument lookup and prints the case's name for a parameter; without it
// a failure would show the struct as raw bytes.
void PrintTo(const KXDecodeCase& c, std::ostream* os) { *os << c.name; }

const KXDecodeCase kDecodes[] = {
    {"Ascii", "Bind List", 64, u"Bind List"},
    {"TwoBytes", "Gl\xC3\xA4s", 16, u"Gl\u00e4s"},
    {"ThreeBytes", "a\xE2\x86\x92z", 16, u"a\u2192z"},
    {"FourBytesGiveOneQuestionMark", "a\xF0\x9F\x98\x80z", 16, u"a?z"},
    {"FourByteLeadWithFewerContinuations", "a\xF0\x9F" "z", 16, u"a?z"},
    {"TwoByteLeadWithoutContinuation", "\xC3z", 16, u"?z"},
    {"ThreeByteLeadWithOneContinuation", "\xE2\x86z", 16, u"??z"},
    {"LoneContinuationByte", "\x80x", 16, u"?x"},
    {"ByteAboveFourByteLeads", "\xF8x", 16, u"?x"},
    {"LeadAtTheEnd", "ab\xE2", 16, u"ab?"},
    {"CapacityOneWritesOnlyTheTerminator", "abc", 1, u""},
    {"OutputStopsWhenFull", "abcdef", 4, u"abc"},
    {"NullText", nullptr, 8, u""},
};

class KXDecodeTest : public ::testing::TestWithParam<KXDecodeCase> {};

TEST_P(KXDecodeTest, Decodes)
{
  const KXDecodeCase& c = GetParam();
  // Two units more than the decoder is told about, all preset to 0x7777, so that out[capacity]
  // exists and shows a write one past the end.
  std::vector<DRAWBOT_UTF16Char> out(c.capacity + 2, 0x7777);
  const size_t n = kxUtf8ToUtf16(c.text, out.data(), c.capacity);
  // The returned count leaves the terminator out, which is why out[n] must be the zero.
  EXPECT_EQ(n, c.expected.size());
  EXPECT_EQ(std::u16string(out.begin(), out.begin() + n), c.expected);
  EXPECT_EQ(out[n], 0);
  // Nothing is written beyond the capacity.
  EXPECT_EQ(out[c.capacity], 0x7777);
}

// The tests run as Texts/KXDecodeTest.Decodes/Ascii and so on, so one row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Texts, KXDecodeTest, ::testing::ValuesIn(kDecodes),
                         [](const ::testing::TestParamInfo<KXDecodeCase>& info) { return info.param.name; });

// With no capacity there is no room even for the terminator, so a result of 0 does not promise a
// terminated string here. A null output is refused in the same way, whatever capacity comes with
// it.
TEST(KXDecode, ZeroCapacityWritesNothing)
{
  DRAWBOT_UTF16Char out[2] = {0x7777, 0x7777};
  EXPECT_EQ(kxUtf8ToUtf16("abc", out, 0), 0u);
  EXPECT_EQ(out[0], 0x7777);
  EXPECT_EQ(kxUtf8ToUtf16("abc", nullptr, 4), 0u);
}

// ---- kxShapeListHitTest -----------------------------------------------------------------------

const PF_Rect kFrame = {100, 50, 500, 300};  // L, T, R, B
// These repeat the left, top and right of kFrame and have to change with it.
constexpr A_long L = 100, T = 50, R = 500;
// The middle lines of the first two rows: a 22 pixel header, then rows 36 high. Row 0 covers y 72
// to 107 with its middle at 90, row 1 covers 108 to 143 with its middle at 126.
constexpr A_long kM0 = T + 22 + 18, kM1 = kM0 + 36;

struct KXHitCase {
  const char* name;
  A_long count, x, y;
  KXShapeListHitKind kind;
  // -1 wherever the hit belongs to no row, which includes the Add button.
  A_long row;
};

void PrintTo(const KXHitCase& c, std::ostream* os) { *os << c.name; }

// Left and top edges belong to a zone, right and bottom edges do not: Add takes x 422 to 491 and y
// 52 to 69, so 492 and 70 miss. A point in a row that misses its buttons selects the row. A row
// cut off by the frame can still be hit: at y 299, (299 - 72) / 36 gives row 6.
const KXHitCase kHits[] = {
    {"AddTopLeftCorner", 2, R - 78, T + 2, kKXShapeListHitAdd, -1},
    {"AddLastPixel", 2, R - 9, T + 19, kKXShapeListHitAdd, -1},
    {"AddRightBorder", 2, R - 8, T + 10, kKXShapeListHitNone, -1},
    {"AddBottomBorder", 2, R - 40, T + 20, kKXShapeListHitNone, -1},
    {"AddWithNoRows", 0, R - 40, T + 10, kKXShapeListHitAdd, -1},
    {"AddWithFullList", 32, R - 40, T + 10, kKXShapeListHitAdd, -1},
    {"HeaderLastLine", 2, L + 50, T + 21, kKXShapeListHitNone, -1},
    {"FirstRowTopLine", 2, L + 50, T + 22, kKXShapeListHitSelect, 0},
    {"RowBorderBelongsToLowerRow", 2, L + 50, T + 58, kKXShapeListHitSelect, 1},
    {"BelowLastRow", 2, L + 50, T + 22 + 72, kKXShapeListHitNone, -1},
    {"BottomBorder", 10, L + 50, 300, kKXShapeListHitNone, -1},
    {"AboveBottomBorder", 10, L + 50, 299, kKXShapeListHitSelect, 6},
    {"ToggleCorner", 2, L + 8, kM1 - 7, kKXShapeListHitToggle, 1},
    {"ToggleRightBorder", 2, L + 22, kM1, kKXShapeListHitSelect, 1},
    {"ToggleBottomBorder", 2, L + 8, kM1 + 7, kKXShapeListHitSelect, 1},
    {"RemoveCorner", 2, R - 30, kM0 - 9, kKXShapeListHitRemove, 0},
    {"RemoveLastPixel", 2, R - 9, kM0 + 8, kKXShapeListHitRemove, 0},
    {"RemoveRightBorder", 2, R - 8, kM0, kKXShapeListHitSelect, 0},
    {"BindCorner", 2, R - 90, kM0 - 9, kKXShapeListHitBind, 0},
    {"BindRightBorder", 2, R - 34, kM0, kKXShapeListHitSelect, 0},
    {"BindBottomBorder", 2, R - 60, kM0 + 9, kKXShapeListHitSelect, 0},
    {"RowLeftBorder", 2, L, kM0, kKXShapeListHitSelect, 0},
    {"LeftOfFrame", 2, L - 1, kM0, kKXShapeListHitNone, -1},
    {"RightBorder", 2, R, kM0, kKXShapeListHitNone, -1},
    {"CountAboveThirtyTwo", 40, L + 50, T + 22 + 36 * 32, kKXShapeListHitNone, -1},
    {"NegativeCount", -3, L + 50, kM0, kKXShapeListHitNone, -1},
};

class KXHitTest : public ::testing::TestWithParam<KXHitCase> {};

TEST_P(KXHitTest, Zone)
{
  const KXHitCase& c = GetParam();
  // Cases with exactly 10 rows keep the bottom at 300, because they test that border. For 40 rows
  // the bottom moves to 1512, so the miss at y 1224 comes from the limit of 32 rows and not from
  // the frame.
  PF_Rect frame = kFrame;
  // A frame tall enough for every row, where the case is about rows beyond the first few.
  if (c.count > 10) frame.bottom = T + 22 + 36 * 40;
  const KXShapeListHit hit = kxShapeListHitTest(frame, c.count, c.x, c.y);
  EXPECT_EQ(hit.kind, c.kind);
  EXPECT_EQ(hit.row, c.row);
}

INSTANTIATE_TEST_SUITE_P(Points, KXHitTest, ::testing::ValuesIn(kHits),
                         [](const ::testing::TestParamInfo<KXHitCase>& info) { return info.param.name; });

TEST(KXHitTestFrames, FramesFarOutDoNotWrap)
{
  // The coordinates lie just below the 32-bit maximum, where adding offsets to an edge could
  // overflow.
  const PF_Rect far = {2147483000, 2147483000, 2147483600, 2147483640};
  EXPECT_EQ(kxShapeListHitTest(far, 1, 0, 0).kind, kKXShapeListHitNone);
  EXPECT_EQ(kxBindPanelVisibleRows(far, 5), 5);
  // The height, 4294967294, does not fit a signed 32-bit number; the answer is the 32 row limit,
  // not the 40 asked for.
  EXPECT_EQ(kxBindPanelVisibleRows(PF_Rect{0, -2147483647, 10, 2147483647}, 40), 32);
  // Only whole rows count: (100 - 22) / 36 leaves two. A frame lower than the header, as in the
  // next check, gives 0 and not a negative count.
  EXPECT_EQ(kxBindPanelVisibleRows(PF_Rect{0, 0, 10, 100}, 5), 2);
  EXPECT_EQ(kxBindPanelVisibleRows(PF_Rect{0, 0, 10, 10}, 5), 0);
}

// Text lines end 4 pixels before the button to their right, never with a negative width, and
// frames far out do not wrap.
TEST(KXBindPanelTextRoom, LinesEndBeforeTheButtons)
{
  // Expected widths are written as button left edge, minus text left edge, minus the gap: for the
  // first frame 332 - 18 - 4 = 310 for the title and 320 - 40 - 4 = 276 for a row. At width 124
  // the row's room is exactly 0. In the widest frame the margins vanish in single precision, so
  // that case checks the wrap alone; the reversed frame must give 0.
  struct Case {
    PF_Rect frame;
    float title;
    float row;
  } cases[] = {
      {{10, 20, 410, 400}, 410 - 78 - (10 + 8) - 4, 410 - 90 - (10 + 30) - 4},
      {{0, 0, 128, 100}, 128 - 78 - 8 - 4, 128 - 90 - 30 - 4},
      {{0, 0, 124, 100}, 124 - 78 - 8 - 4, 0},
      {{0, 0, 60, 100}, 0, 0},
      {{0, 0, 0, 0}, 0, 0},
      {{-2147483647, 0, 2147483647, 100}, 4294967294.0f - 78 - 8 - 4, 4294967294.0f - 90 - 30 - 4},
      {{2147483647, 0, -2147483647, 100}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kxBindPanelTitleRoom(c.frame), c.title) << c.frame.left << ".." << c.frame.right;
    EXPECT_EQ(kxBindPanelRowTextRoom(c.frame), c.row) << c.frame.left << ".." << c.frame.right;
  }
}

// ---- The selection map --------------------------------------------------------------------------

class KXSelectionMap : public ::testing::Test {
 protected:
  // The map is shared by the whole process and an existing entry wins over the stored row, so one
  // left by another test under the same key would change the results.
  void SetUp() override { kxClearShapeListUISelections(); }
  void TearDown() override { kxClearShapeListUISelections(); }
  // Made-up addresses that serve only as two distinct map keys; the tests never dereference them.
  PF_ProgPtr a = reinterpret_cast<PF_ProgPtr>(0x1000);
  PF_ProgPtr b = reinterpret_cast<PF_ProgPtr>(0x2000);
};

// Reading is enough to create an entry, hence the size of 2 after two reads and no set.
TEST_F(KXSelectionMap, FirstUseSeedsFromTheStoredRow)
{
  EXPECT_EQ(kxShapeListGetUISelection(a, 2, 5), 2);
  EXPECT_EQ(kxShapeListGetUISelection(b, 9, 5), 4);  // beyond the list: the last row
  EXPECT_EQ(g_kxShapeListUISelections.size(), 2u);
  // Once an entry exists the stored row no longer counts.
  EXPECT_EQ(kxShapeListGetUISelection(a, 0, 5), 2);
}

TEST_F(KXSelectionMap, EntryIsBroughtWithinTheList)
{
  EXPECT_TRUE(kxShapeListSetUISelection(a, 7, 10));
  // The read writes the clamped row back: 7 becomes 3 in the map itself, and the empty list then
  // brings it to 0. The last read returns 0 although 40 rows would have room for the earlier
  // choices.
  EXPECT_EQ(kxShapeListGetUISelection(a, 0, 4), 3);
  EXPECT_EQ(g_kxShapeListUISelections[a], 3);
  EXPECT_EQ(kxShapeListGetUISelection(a, 0, 0), 0);
  EXPECT_EQ(kxShapeListGetUISelection(a, 0, 40), 0);
}

// Without a key the stored row is handed straight back, and a set reports no change.
TEST_F(KXSelectionMap, NullReferenceLeavesTheMapAlone)
{
  EXPECT_EQ(kxShapeListGetUISelection(nullptr, 3, 5), 3);
  EXPECT_FALSE(kxShapeListSetUISelection(nullptr, 1, 5));
  EXPECT_TRUE(g_kxShapeListUISelections.empty());
}

TEST_F(KXSelectionMap, SetReportsWhetherTheMapChanged)
{
  EXPECT_TRUE(kxShapeListSetUISelection(a, 1, 3));
  EXPECT_FALSE(kxShapeListSetUISelection(a, 1, 3));
  // The comparison is made after clamping: -4 becomes 0, which differs from the 1 held. Below, 50
  // in a list of 40 becomes 31, since the list counts as 32 rows at most.
  EXPECT_TRUE(kxShapeListSetUISelection(a, -4, 3));
  EXPECT_EQ(g_kxShapeListUISelections[a], 0);
  EXPECT_TRUE(kxShapeListSetUISelection(a, 50, 40));
  EXPECT_EQ(g_kxShapeListUISelections[a], 31);
  // For an empty list either answer passes, but if a change is reported the row held must be 0.
  // The map is looked up only in that case.
  EXPECT_FALSE(kxShapeListSetUISelection(b, 0, 0) && g_kxShapeListUISelections[b] != 0);
}

// ---- The dialog's answer ------------------------------------------------------------------------

struct KXAnswerParse {
  const char* name;
  const char* answer;
  KXBindAnswerKind kind;
  // 0 after an "N|" prefix, 1 after "E|", -1 without either; it is reported even when the rest of
  // the answer gives nothing.
  int choice;
  AEGP_LayerIDVal id;
  // Null means that the parsed text is not checked, while an empty string requires one that is
  // present and empty.
  const char* text;
};

void PrintTo(const KXAnswerParse& c, std::ostream* os) { *os << c.name; }

// Digits are read up to the first other character, so "123abc" gives 123. Ids run from 1 to
// 4294967295; the next number would wrap to 0 in 32 bits and must give nothing. An error keeps its
// "ERROR:" word in the text, whereas a deferred answer keeps only the name after the colon.
const KXAnswerParse kParses[] = {
    {"Empty", "", KXBindAnswerKind::kNothing, -1, 0, nullptr},
    {"Null", nullptr, KXBindAnswerKind::kNothing, -1, 0, nullptr},
    {"Cancel", "CANCEL", KXBindAnswerKind::kNothing, -1, 0, nullptr},
    {"CancelAfterNew", "N|CANCEL", KXBindAnswerKind::kNothing, 0, 0, nullptr},
    {"PrefixOnly", "E|", KXBindAnswerKind::kNothing, 1, 0, nullptr},
    {"Existing", "E|123", KXBindAnswerKind::kLayer, 1, 123, nullptr},
    {"ExistingWithLetters", "E|123abc", KXBindAnswerKind::kLayer, 1, 123, nullptr},
    {"LeadingBlanks", "  77", KXBindAnswerKind::kLayer, -1, 77, nullptr},
    {"PlusSign", "+8", KXBindAnswerKind::kLayer, -1, 8, nullptr},
    {"Negative", "E|-5", KXBindAnswerKind::kNothing, 1, 0, nullptr},
    {"Zero", "0", KXBindAnswerKind::kNothing, -1, 0, nullptr},
    {"Largest", "4294967295", KXBindAnswerKind::kLayer, -1, 4294967295u, nullptr},
    {"BeyondRange", "4294967296", KXBindAnswerKind::kNothing, -1, 0, nullptr},
    {"Huge", "184467440737095516161234", KXBindAnswerKind::kNothing, -1, 0, nullptr},
    {"Letters", "abc", KXBindAnswerKind::kNothing, -1, 0, nullptr},
    {"Error", "ERROR: boom", KXBindAnswerKind::kError, -1, 0, "ERROR: boom"},
    {"ErrorAfterExisting", "E|ERROR: x", KXBindAnswerKind::kError, 1, 0, "ERROR: x"},
    {"Deferred", "N|DEFERRED:Prism Veil Shape 4", KXBindAnswerKind::kDeferred, 0, 0, "Prism Veil Shape 4"},
    {"DeferredNoName", "DEFERRED:", KXBindAnswerKind::kDeferred, -1, 0, ""},
    {"LowerCasePrefix", "e|5", KXBindAnswerKind::kNothing, -1, 0, nullptr},
};

class KXAnswerParseTest : public ::testing::TestWithParam<KXAnswerParse> {};

TEST_P(KXAnswerParseTest, Parses)
{
  const KXAnswerParse& c = GetParam();
  const KXBindAnswer parsed = kxParseBindAnswer(c.answer);
  EXPECT_EQ(parsed.kind, c.kind);
  EXPECT_EQ(parsed.choice, c.choice);
  EXPECT_EQ(parsed.layerId, c.id);
  if (c.text) {
    ASSERT_NE(parsed.text, nullptr);
    EXPECT_STREQ(parsed.text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, KXAnswerParseTest, ::testing::ValuesIn(kParses),
                         [](const ::testing::TestParamInfo<KXAnswerParse>& info) { return info.param.name; });

// ---- The dialog's text ----------------------------------------------------------------------

TEST(KXBindDialogScript, TextAndPrefixFitTheBuffer)
{
  // The length is pinned, so any edit of the dialog's text has to update this number too. The
  // strlen check also shows that no zero byte cuts the text short.
  EXPECT_EQ(kKXBindDialogScriptLength, 6445u);
  EXPECT_EQ(std::strlen(kKXBindDialogScript), kKXBindDialogScriptLength);
  EXPECT_NE(std::strstr(kKXBindDialogScript, "\"KX Prism Veil - Bind Shape Layer\""), nullptr);
  EXPECT_NE(std::strstr(kKXBindDialogScript, "\"ERROR: No active comp - open a comp before binding.\""), nullptr);
  std::vector<char> buffer(kKXBindDialogScriptBufferBytes);
  ASSERT_TRUE(kxBuildBindDialogScript(1, buffer.data(), buffer.size()));
  const std::string script(buffer.data());
  // The prefix line is 24 characters with its line break, for a one-digit choice. Everything after
  // it must equal the dialog's text, which shows that nothing was lost at the end.
  EXPECT_EQ(script.substr(0, 24), "var s_defaultRadio = 1;\n");
  EXPECT_EQ(script.substr(24), kKXBindDialogScript);
  // A buffer too small is refused rather than cut.
  char small[64];
  // The prefix alone would fit in 64 bytes, so the refusal has to take the whole text into
  // account.
  EXPECT_FALSE(kxBuildBindDialogScript(0, small, sizeof(small)));
}

}  // namespace
