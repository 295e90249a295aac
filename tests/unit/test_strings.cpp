// The string table, the return-message writer, the licence text and the command guard.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "KXPrismVeil_About.h"
#include "KXPrismVeil_CommandGuard.h"
#include "KXPrismVeil_Strings.h"

namespace {

// Every entry but 3 (the version banner, which differs per form) as the effect must show it.
const char* const kExpected[kKXStringCount] = {
    "",
    "KX Prism Veil",
    nullptr,  // description: checked on its own below
    nullptr,  // version banner: checked per form
    "KX Prism Veil by Quorin",
    "Info",
    "",
    "License",
    "Render Path",
    "Auto (GPU First)|CPU Only|GPU First",
    "Matte Layer",
    "Built-in Shapes",
    "Rounded Rect A",
    "Glass Optics",
    "Advanced",
    "Blur",
    "Fresnel",
    "Highlight",
    "Tint",
    "Silhouette From",
    "Built-in Rounded Rect|Matte Layer|Self Layer|Shape List",
    "Matte Layer",
    "Fit Matte to Layer",
    "Self Layer: Rasterize geometry before SDF",
    "Anchor",
    "Shape Width (px)",
    "Shape Height (px)",
    "Corner Radius (%)",
    "Use Corner Radius (px)",
    "Corner Radius (px)",
    "Superellipse Factor",
    "Rotation (degrees)",
    "Rounded Rect B",
    "Enable",
    "Anchor",
    "Shape Width (px)",
    "Shape Height (px)",
    "Corner Radius (%)",
    "Use Corner Radius (px)",
    "Corner Radius (px)",
    "Superellipse Factor",
    "Rotation (degrees)",
    "Rounded Rect C",
    "Enable",
    "Anchor",
    "Shape Width (px)",
    "Shape Height (px)",
    "Corner Radius (%)",
    "Use Corner Radius (px)",
    "Corner Radius (px)",
    "Superellipse Factor",
    "Rotation (degrees)",
    "Blob Merge",
    "Merge Rate (px)",
    "Refraction Thickness (px)",
    "Index of Refraction",
    "Refraction Model",
    "Magnification",
    "Spectral Split",
    "Blur Kernel (fallback only)",
    "Uniform Ring (Fast)|Weighted Spiral (Balanced)|Blue-Noise Disc (Quality)",
    "Blur Radius (0 = crisp)",
    "Blur Sample Count (fallback only)",
    "Blur at Edge",
    "Post Blur Radius (px)",
    "Fresnel Range (px)",
    "Fresnel Factor",
    "Fresnel Hardness",
    "Highlight Angle (degrees)",
    "Highlight Range (px)",
    "Highlight Intensity",
    "Highlight Hardness",
    "Highlight Sharpness",
    "Highlight Opposite-Lobe",
    "Tint Color",
    "Tint Opacity",
    "Shadow",
    "Shadow Expand (px)",
    "Shadow Factor",
    "Shadow Color",
    "Shadow Offset X (px)",
    "Shadow Offset Y (px)",
    "Visual Effects",
    "Enable Visual Effects",
    "Enable Fresnel",
    "Enable Highlight",
    "Enable Tint",
    "Enable Shadow",
    "Aqua 27",
    "Enable Aqua 27",
    "Inner Shadow 1",
    "Inner Shadow 2",
    "Inner Shadow 3",
    "Drop Shadow 1",
    "Drop Shadow 2",
    "Drop Shadow 3",
    "Factor",
    "Angle",
    "Width",
    "Highlight Angle Offset",
    "Shape List",
    "Bound Shapes",
};

// Checks the raw records and not just the strings: the id must equal the index, and every byte
// from the end of the text to the end of its field must be zero, so no leftover bytes sit behind a
// short text.
TEST(StringTable, EveryRecordHoldsItsIdAndATerminatedZeroPaddedText)
{
  for (int id = 0; id < kKXStringCount; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(g_strs[id].id, id);
    const size_t len = std::strlen(g_strs[id].text);
    // The field has 256 bytes, so 255 is the longest text that leaves room for its terminator. An
    // assertion stops here because the loop below starts at this length.
    ASSERT_LE(len, 255u);
    for (size_t i = len; i < sizeof(g_strs[id].text); ++i) {
      ASSERT_EQ(g_strs[id].text[i], '\0') << "byte " << i;
    }
  }
}

// The pointer must lead into the table itself and not to a copy. A record takes 260 bytes, 4 for
// the id and 256 for the text, so the text of record 2 starts at byte 2 * 260 + 4 = 524.
TEST(StringTable, GetStringPtrAddressesTheTextOfTheRecord)
{
  const char* base = reinterpret_cast<const char*>(g_strs);
  for (int id = 0; id < kKXStringCount; ++id) {
    EXPECT_EQ(GetStringPtr(id), base + 260 * id + 4) << id;
  }
}

TEST(StringTable, TextsAreTheEffectsOwn)
{
  for (int id = 0; id < kKXStringCount; ++id) {
    // A null entry marks a text that this table does not pin down, so it is skipped; an empty
    // string is still compared.
    if (kExpected[id] != nullptr) {
      EXPECT_STREQ(GetStringPtr(id), kExpected[id]) << "id " << id;
    }
  }
}

TEST(StringTable, DescriptionStartsWithTheEffectsSummaryAndEndsWithACredit)
{
  const std::string description = GetStringPtr(kKXStrDescription);
  const std::string summary =
      "KX Prism Veil - refraction, chromatic dispersion, Fresnel, highlight, frost and tint on a "
      "rounded-rect or matte-defined silhouette.";
  // This has to stop the test on failure, because substr below throws if the description is
  // shorter than the summary.
  ASSERT_EQ(description.compare(0, summary.size(), summary), 0) << description;
  const std::string credit = description.substr(summary.size());
  // Guards the reads of the first and last character, which need a text that is not empty.
  ASSERT_GT(credit.size(), 2u);
  EXPECT_EQ(credit[0], ' ');
  EXPECT_NE(credit.find("licence"), std::string::npos);
  EXPECT_EQ(credit.back(), '.');
}

// The 31st character of this text is the blank after "geometry", so the cut name ends in a blank.
// Rewording the start of the text changes what the host shows.
TEST(StringTable, NameOfIndexNineIsCutAfterTheBlankAtTheHostsLimit)
{
  // Parameter names keep 31 characters; the table's text is longer on purpose.
  EXPECT_EQ(std::string(GetStringPtr(23)).substr(0, 31), "Self Layer: Rasterize geometry ");
}

// ---- KXSetReturnMessageF -----------------------------------------------------------------

struct MessageRecords {
  PF_InData in{};
  PF_OutData out{};
  // Fills the message with a letter and leaves no terminator, so that any byte written, even a
  // single zero, can be told from an untouched one. The message can be read as a string only after
  // a successful write.
  MessageRecords() { std::memset(out.return_msg, 'q', sizeof(out.return_msg)); }
};

TEST(ReturnMessage, FormatsPrintfStyleAndLeavesTheFlagsAlone)
{
  MessageRecords r;
  // Both flag words hold a nonzero value beforehand, so clearing them would show up as well as
  // setting another bit.
  r.out.out_flags = PF_OutFlag_CUSTOM_UI;
  r.out.out_flags2 = PF_OutFlag2_I_USE_3D_CAMERA;
  KXSetReturnMessageF(&r.in, &r.out, "%s %d|%.2f", "rows", 7, 1.5);
  EXPECT_STREQ(r.out.return_msg, "rows 7|1.50");
  EXPECT_EQ(r.out.out_flags, PF_OutFlag_CUSTOM_UI);
  EXPECT_EQ(r.out.out_flags2, PF_OutFlag2_I_USE_3D_CAMERA);
}

// The three calls share one record, so a write by any of them is caught by the loop, which looks
// at every byte and not just the first. With a null output record there is nothing to inspect;
// that call merely has to return.
TEST(ReturnMessage, AMissingRecordOrFormatWritesNothing)
{
  MessageRecords r;
  const char* noFormat = nullptr;
  KXSetReturnMessageF(&r.in, &r.out, noFormat);
  KXSetReturnMessageF(nullptr, &r.out, "%s", "x");
  KXSetReturnMessageF(&r.in, nullptr, "%s", "x");
  for (char c : r.out.return_msg) {
    ASSERT_EQ(c, 'q');
  }
}

TEST(ReturnMessage, LongResultsKeep255CharactersAndATerminator)
{
  // The lengths lie on both sides of the limit: 254 fits with a byte to spare, 255 fits exactly,
  // and 256 is the first to lose a character.
  for (size_t length : {254u, 255u, 256u, 257u, 1000u}) {
    SCOPED_TRACE(length);
    MessageRecords r;
    const std::string text(length, 'x');
    // The long text goes in through %s, so the limit is tested on the formatted result and not on
    // the format string.
    KXSetReturnMessageF(&r.in, &r.out, "%s", text.c_str());
    const size_t kept = length < 255 ? length : 255;
    EXPECT_EQ(std::string(r.out.return_msg), std::string(kept, 'x'));
    // For 254 characters the string's own terminator is at index 254, so this asks for the last
    // byte to be zero as well, although it held the fill letter before.
    EXPECT_EQ(r.out.return_msg[255], '\0');
  }
}

// ---- License text --------------------------------------------------------------------------

TEST(LicenseText, TitleBlockAgreementAndNoticesInShortLines)
{
  const std::string text = kKXLicenseText;
  std::istringstream lines(text);
  std::string first, line;
  std::getline(lines, first);
  // find_first_not_of also gives npos for an empty line, so the length check that follows is
  // needed to prove there is a rule at all.
  EXPECT_EQ(first.find_first_not_of('='), std::string::npos) << "the title block opens with a rule";
  EXPECT_GT(first.size(), 40u);
  // Goes back to the start so that the first line is held to the width limit too.
  lines.seekg(0);
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  const char* const kInOrder[] = {"Copyright (c) Quorin", "END-USER LICENCE AGREEMENT", "1. DEFINITIONS",
                                  "2. GRANT OF LICENCE", "THIRD-PARTY NOTICES", "Lumen Glass", "Clipper",
                                  "Boost Software License", "Rounded-box distance function", "Host effect SDK"};
  // Each search starts where the previous piece was found, so a piece that stands only before its
  // predecessor is reported as missing. This checks the order as well as the presence.
  size_t at = 0;
  for (const char* piece : kInOrder) {
    const size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found;
  }
  EXPECT_EQ(text.back(), '\n');
}

// ---- The command guard ---------------------------------------------------------------------

TEST(CommandGuard, ThrownCodesAndExceptionsBecomeHostErrorCodes)
{
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { return 0; }), 0);
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { return 516; }), 516);
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { throw PF_Err(PF_Interrupt_CANCEL); }), 517);
  // The conversion to PF_Err matters: a handler is chosen by the thrown type, and C++ applies no
  // arithmetic conversions there, so a bare constant of another integer type could miss the
  // handler for codes.
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { throw PF_Err(kKXErrSuiteNotAcquired); }), 13);
  // Codes keep every bit, whatever the width of the platform's long.
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { throw PF_Err(0x7FFF0001); }), 0x7FFF0001);
  // A negative code must keep its sign.
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { throw PF_Err(-5); }), -5);
  // bad_alloc is itself a std::exception, so it has to be told apart before the general case to
  // get its own code.
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { throw std::bad_alloc(); }), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { throw std::runtime_error("x"); }),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  // A char is neither a PF_Err nor a std::exception, so this reaches the guard's last resort for
  // unknown types.
  EXPECT_EQ(kxRunCommandGuarded([]() -> PF_Err { throw 'c'; }), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

}  // namespace
