// Registration facts, version words, global setup, the About, Info and License texts and the
// plug-in property resource, for the platform form this binary links.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "KXPrismVeil_About.h"
#include "KXPrismVeil_PiPL.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Registration.h"
#include "KXPrismVeil_Strings.h"
#include "KXPrismVeil_Version.h"
#include "test_registration_expected.h"

namespace {

#if defined(KX_PLATFORM_WINDOWS)
// Checks the facts, texts and property list that the linked platform form reports against literal
// values picked here by platform. Tests on the fixture call the command functions directly with
// fresh records and a fake suite table. The fake suite functions log into the current FakeHost
// through one global pointer, and the test then reads that log and the output record. The fixture
// also restores the process-wide plug-in id and checks that suite acquires and releases balance.
// The other tests need no host and compare constants or generated text.
const KXExpectedForm& kForm = kKXExpectedWindows;
#else
const KXExpectedForm& kForm = kKXExpectedMac;
#endif
const A_u_long kWord = kForm.versionWord;
const PF_OutFlags kOutFlags = kKXExpectedOutFlags;
const PF_OutFlags2 kOutFlags2 = kKXExpectedOutFlags2;

// ---- A small in-process host: a basic suite serving the utility and background frame suites ----

struct FakeHost {
  bool utilityPresent = true;
  bool backgroundPresent = true;
  // Non-zero makes sRegister fail with this code and leave the caller's id unwritten.
  A_Err registerResult = 0;
  AEGP_PluginID idToGive = 4242;
  int registerCalls = 0;
  std::string registeredName;
  // Dialog texts, each with the plug-in id it was sent under, in call order.
  std::vector<std::pair<AEGP_PluginID, std::string>> reports;
  std::vector<PF_PixelFormat> formats;
  std::vector<A_long> formatReserved;
  std::vector<PF_ProgPtr> formatRefs;
  // Counts successful acquires only. A refused suite has nothing to give back, so it must not
  // enter the balance checked in TearDown.
  int acquires = 0;
  int releases = 0;
};
// The suite entries are plain functions, so they find the running test's host here. It is null
// outside a fixture test, and a suite call at that time would dereference null.
FakeHost* sHost = nullptr;

A_Err sReportInfo(AEGP_PluginID id, const char* text)
{
  sHost->reports.emplace_back(id, text);
  return 0;
}
A_Err sRegister(AEGP_GlobalRefcon, const char* name, AEGP_PluginID* id)
{
  ++sHost->registerCalls;
  sHost->registeredName = name;
  if (sHost->registerResult != 0) return sHost->registerResult;
  *id = sHost->idToGive;
  return 0;
}
PF_Err sAddFormat(PF_ProgPtr ref, A_long reserved, PF_PixelFormat format)
{
  sHost->formatRefs.push_back(ref);
  sHost->formatReserved.push_back(reserved);
  sHost->formats.push_back(format);
  return 0;
}

// Only the two entries set here can be called; the value-initialised rest stay null.
AEGP_UtilitySuite6 sUtility = [] {
  AEGP_UtilitySuite6 s{};
  s.AEGP_ReportInfo = sReportInfo;
  s.AEGP_RegisterWithAEGP = sRegister;
  return s;
}();
PF_BackgroundFrameSuite1 sBackground = [] {
  PF_BackgroundFrameSuite1 s{};
  s.AddSupportedBackgroundFormat = sAddFormat;
  return s;
}();

// Name and version must both match and the suite's presence switch must be on. Otherwise the
// caller's pointer is left as it was and the answer is "not found".
SPErr sAcquire(const char* name, A_long version, const void** suite)
{
  if (std::strcmp(name, kAEGPUtilitySuite) == 0 && version == kAEGPUtilitySuiteVersion6 && sHost->utilityPresent) {
    *suite = &sUtility;
  } else if (std::strcmp(name, kPFBackgroundFrameSuite) == 0 && version == kPFBackgroundFrameSuiteVersion1 &&
             sHost->backgroundPresent) {
    *suite = &sBackground;
  } else {
    return kSPSuiteNotFoundError;
  }
  ++sHost->acquires;
  return kSPNoError;
}
// Ignores which suite is named, since TearDown compares totals only.
SPErr sRelease(const char*, A_long)
{
  ++sHost->releases;
  return kSPNoError;
}
SPBasicSuite sBasic = {sAcquire, sRelease, nullptr};

// Each test gets its own host and records, but the plug-in id and its valid flag are globals that
// outlive the test. They are saved and restored so that a test may set them freely without
// changing what the next one sees.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sHost = &host;
    in.pica_basicP = &sBasic;
    // The default is the host that is not the editing host; tests of the editing host switch to
    // PF_APPL_ID_PRMR themselves.
    in.appl_id = PF_APPL_ID_FXTC;
    // Only the address matters: a non-null handle that can be recognised when it comes back
    // through sAddFormat.
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&effectRefTarget);
    savedId = g_kxAegpPluginId;
    savedValid = g_kxAegpPluginIdValid;
  }
  void TearDown() override
  {
    EXPECT_EQ(host.acquires, host.releases) << "every suite given back";
    g_kxAegpPluginId = savedId;
    g_kxAegpPluginIdValid = savedValid;
    sHost = nullptr;
  }
  FakeHost host;
  PF_InData in{};
  PF_OutData out{};
  int effectRefTarget = 0;
  AEGP_PluginID savedId = 0;
  bool savedValid = false;
};

// ---- Facts and versions ------------------------------------------------------------------

TEST(RegistrationFacts, VersionWordAndBannerOfThisForm)
{
  EXPECT_EQ(kKXVersionWord, kWord);
  EXPECT_EQ(kKXRegistrationFacts.versionWord, kWord);
  EXPECT_STREQ(GetStringPtr(kKXStrVersionBanner), kForm.banner);
  // The build number stands in the banner but not in the word: the word's build field is 1.
  EXPECT_EQ(kWord & 0x1FFu, 1u);
  // Bits 9 and 10 hold the release stage. 0xa9e01 >> 9 is 0x54f, whose low two bits are 3; 0xa8e01
  // >> 9 is 0x547, which gives 3 as well.
  EXPECT_EQ((kWord >> 9) & 0x3u, 3u);
}

TEST(RegistrationFacts, NamesKindAndSpecVersion)
{
  const KXRegistrationFacts& f = kKXRegistrationFacts;
  EXPECT_STREQ(f.name, "KX Prism Veil");
  // Compares addresses, not characters: the facts must point at the string table's own entry, not
  // at a second copy of the text.
  EXPECT_EQ(f.name, GetStringPtr(kKXStrName));
  EXPECT_STREQ(f.matchName, "KX Prism Veil");
  EXPECT_STREQ(f.category, "Distort");
  EXPECT_STREQ(f.entryPoint, "EffectMain");
  EXPECT_EQ(f.kind, A_long(0x65464B54));  // 'eFKT'
  EXPECT_EQ(f.specVersionMajor, 13);
  EXPECT_EQ(f.specVersionMinor, 28);
  EXPECT_EQ(f.reservedInfo, 8);
  EXPECT_EQ(f.outFlags, kOutFlags);
  EXPECT_EQ(f.outFlags2, kOutFlags2);
}

TEST(RegistrationFacts, BackgroundFormatsAreTheHostsArgbCodesInOrder)
{
  // Must stop the test on a mismatch, because the next statement reads exactly three elements from
  // the array.
  ASSERT_EQ(kKXBackgroundFormatCount, 3);
  EXPECT_EQ(std::vector<PF_PixelFormat>(kKXBackgroundFormats, kKXBackgroundFormats + 3),
            kKXExpectedBackgroundFormats);
}

// ---- Global setup ------------------------------------------------------------------------

TEST_F(Registration, GlobalSetupReportsVersionAndFlagsAndReturnsZero)
{
  out.out_flags = PF_OutFlag_I_DO_DIALOG;  // replaced, not added to
  EXPECT_EQ(kxGlobalSetup(&in, &out), PF_Err_NONE);
  EXPECT_EQ(out.my_version, kWord);
  EXPECT_EQ(out.out_flags, kOutFlags);
  EXPECT_EQ(out.out_flags2, kOutFlags2);
  EXPECT_TRUE(host.formats.empty()) << "no background formats outside the editing host";
  EXPECT_EQ(out.return_msg[0], '\0');
}

TEST_F(Registration, GlobalSetupInTheEditingHostDeclaresTheThreeFormatsInOrder)
{
  in.appl_id = PF_APPL_ID_PRMR;
  EXPECT_EQ(kxGlobalSetup(&in, &out), PF_Err_NONE);
  EXPECT_EQ(host.formats, kKXExpectedBackgroundFormats);
  EXPECT_EQ(host.formatReserved, (std::vector<A_long>{0, 0, 0}));
  // Parentheses build three copies of the handle: each of the three calls must pass on the effect
  // reference from the input record.
  EXPECT_EQ(host.formatRefs, (std::vector<PF_ProgPtr>(3, in.effect_ref)));
  EXPECT_EQ(out.my_version, kWord);
}

TEST_F(Registration, GlobalSetupWithoutTheBackgroundSuiteStillSucceeds)
{
  in.appl_id = PF_APPL_ID_PRMR;
  // With both switches off sAcquire refuses both suites, so this covers a missing utility suite as
  // well.
  host.backgroundPresent = false;
  host.utilityPresent = false;
  EXPECT_EQ(kxGlobalSetup(&in, &out), PF_Err_NONE);
  EXPECT_TRUE(host.formats.empty());
  EXPECT_EQ(out.out_flags2, kOutFlags2);
  EXPECT_EQ(out.return_msg[0], '\0') << "the scoped holder is given no output record here";
  EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
}

// ---- About, Info, License ------------------------------------------------------------------

TEST_F(Registration, AboutTextIsNameVersionReturnAndDescription)
{
  EXPECT_EQ(KXAbout(&in, &out), PF_Err_NONE);
  // The two parts are joined by a carriage return, not a line feed, so the Windows form begins "KX
  // Prism Veil v1.5.3\r".
  EXPECT_EQ(std::string(out.return_msg),
            std::string("KX Prism Veil v") + kForm.shortVersion + "\r" + GetStringPtr(kKXStrDescription));
}

TEST_F(Registration, AboutInTheEditingHostWritesNothing)
{
  in.appl_id = PF_APPL_ID_PRMR;
  // A filled buffer also reveals a lone terminator written at the start, which a zeroed one would
  // hide.
  std::memset(out.return_msg, 'q', sizeof(out.return_msg));
  EXPECT_EQ(KXAbout(&in, &out), PF_Err_NONE);
  for (char c : out.return_msg) ASSERT_EQ(c, 'q');
}

TEST_F(Registration, InfoTextHasNameVersionLineBlankLineAndCredits)
{
  EXPECT_EQ(KXInfoButton(&in, &out), PF_Err_NONE);
  std::istringstream lines(out.return_msg);
  std::vector<std::string> l;
  // Splits at line feeds, unlike the carriage return in the About text. A trailing line feed would
  // not add a seventh entry.
  for (std::string line; std::getline(lines, line);) l.push_back(line);
  // Guards the indexing up to l[5] below.
  ASSERT_EQ(l.size(), 6u) << out.return_msg;
  EXPECT_EQ(l[0], "KX Prism Veil");
  EXPECT_EQ(l[1], kForm.versionLine);
  EXPECT_EQ(l[2], "");
  EXPECT_NE(l[3].find("Lumen Glass"), std::string::npos);
  EXPECT_NE(l[3].find("MIT"), std::string::npos);
  EXPECT_NE(l[4].find("distance function"), std::string::npos);
  EXPECT_NE(l[5].find("SDK"), std::string::npos);
  EXPECT_LT(std::strlen(out.return_msg), 255u) << "the whole text fits the message buffer";
}

TEST_F(Registration, LicenseWithoutRegisteredIdTellsWhereToFindTheText)
{
  g_kxAegpPluginIdValid = false;
  EXPECT_EQ(KXLicenseButton(&in, &out), PF_Err_NONE);
  EXPECT_STREQ(out.return_msg, kKXExpectedLicenseFallback);
  // The utility suite is available here, so any attempt to acquire it would have been counted.
  // Zero means the flag alone decided.
  EXPECT_EQ(host.acquires, 0);
  EXPECT_EQ(out.out_flags, 0);
}

TEST_F(Registration, LicenseWithRegisteredIdShowsTheNoticesInTheHostsDialog)
{
  g_kxAegpPluginId = 31;
  g_kxAegpPluginIdValid = true;
  EXPECT_EQ(KXLicenseButton(&in, &out), PF_Err_NONE);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].first, 31);
  // The notices must arrive whole through the dialog, while the message buffer stays empty so that
  // the user is not shown a second text.
  EXPECT_EQ(host.reports[0].second, std::string(kKXLicenseText));
  EXPECT_EQ(out.return_msg[0], '\0');
  EXPECT_EQ(host.acquires, 1);
}

TEST_F(Registration, LicenseWithTheSuiteMissingSaysToReopenTheDialog)
{
  g_kxAegpPluginId = 31;
  g_kxAegpPluginIdValid = true;
  // The id is valid but the suite is refused, which selects a different text from the one for a
  // missing id. As the refusal is not counted, a release here would upset the balance in TearDown.
  host.utilityPresent = false;
  EXPECT_EQ(KXLicenseButton(&in, &out), PF_Err_NONE);
  EXPECT_STREQ(out.return_msg, kKXExpectedLicenseReopen);
  EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  EXPECT_TRUE(host.reports.empty());
}

TEST_F(Registration, LicenseWithoutRecordsNeitherFailsNorWrites)
{
  g_kxAegpPluginIdValid = false;
  EXPECT_EQ(KXLicenseButton(nullptr, &out), PF_Err_NONE);
  EXPECT_EQ(KXLicenseButton(&in, nullptr), PF_Err_NONE);
  EXPECT_EQ(out.return_msg[0], '\0');
  // Set only now: the calls above take the path without an id, the next one the path that would
  // need a suite.
  g_kxAegpPluginIdValid = true;
  EXPECT_EQ(KXLicenseButton(nullptr, &out), PF_Err_NONE);  // no suite without the input record
  EXPECT_EQ(out.return_msg[0], '\0');
}

// ---- Property resource ----------------------------------------------------------------------

TEST(PropertyResource, TwelvePropertiesInOrderFromTheRegistrationFacts)
{
  // Rebuilds the list as text in the same form as kxExpectedProperties, so one vector comparison
  // checks keys, values, order and count.
  KXPropertyPairs got;
  for (const KXPiplProperty& p : kxPiplProperties()) {
    switch (p.kind) {
      case KXPiplValueKind::kCode:
        // The code is held both as a number and as text. The number is checked here, and the text
        // goes into the list.
        EXPECT_EQ(p.first, kKXRegistrationFacts.kind);
        got.emplace_back(p.key, p.text);
        break;
      case KXPiplValueKind::kText:
        got.emplace_back(p.key, p.text);
        break;
      case KXPiplValueKind::kLong:
        // Flags are printed unsigned, so a set top bit gives a large positive number instead of a
        // negative one.
        got.emplace_back(p.key, std::to_string(static_cast<uint32_t>(p.first)));
        break;
      case KXPiplValueKind::kVersion:
        got.emplace_back(p.key, std::to_string(p.first) + "." + std::to_string(p.second));
        break;
    }
  }
  EXPECT_EQ(got, kxExpectedProperties(kForm));
}

TEST(PropertyResource, WindowsResourceSourceCarriesTheSameList)
{
  const std::string rc = kxPiplResourceSource();
  EXPECT_NE(rc.find("\n16000 PiPL\nBEGIN\n"), std::string::npos);
  EXPECT_EQ(rc.substr(rc.size() - 4), "END\n");
  long count = 0;
  // The reader also stores the declared count, which the next line compares. It would be -1 if the
  // source had no proper header.
  EXPECT_EQ(kxReadResourceSource(rc, &count), kxExpectedProperties(kForm));
  EXPECT_EQ(count, 12);
}

TEST(PropertyResource, BundleInfoPlistCarriesTheSameListAndTheVersion)
{
  // Both generators are tested in either form's build. The entry point key follows the linked
  // form, so a Windows build expects CodeWin64X86 even in the plist.
  const std::string plist = kxBundleInfoPlist();
  EXPECT_EQ(kxReadInfoPlist(plist), kxExpectedProperties(kForm));
  EXPECT_NE(plist.find("<key>CFBundleShortVersionString</key>\n\t<string>" + std::string(kForm.shortVersion)),
            std::string::npos);
  // The bundle version is the real build number, not the build field of the version word, which is
  // 1.
  EXPECT_NE(plist.find("<key>CFBundleVersion</key>\n\t<string>" + std::to_string(kKXBuildNumber)),
            std::string::npos);
  EXPECT_NE(plist.find("<key>CFBundlePackageType</key>\n\t<string>eFKT</string>"), std::string::npos);
  EXPECT_NE(plist.find("<key>KXPluginPropertyListId</key>\n\t<integer>16000</integer>"), std::string::npos);
}

TEST(PropertyResource, TheFormShipsItsOwnFile)
{
#if defined(KX_PLATFORM_WINDOWS)
  EXPECT_EQ(kxPropertyResourceFile(), kxPiplResourceSource());
#else
  EXPECT_EQ(kxPropertyResourceFile(), kxBundleInfoPlist());
#endif
}

}  // namespace
