// Registration facts, version words, global setup, the About, Info and License texts and the
// plug-in property resource, for the platform form this binary links.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "KXPrismVeil_About.h"
#include "KXPrismVeil_PiPL.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Registration.h"
#include "KXPrismVeil_Strings.h"
#include "KXPrismVeil_Version.h"

namespace {

#if defined(KX_PLATFORM_WINDOWS)
constexpr A_u_long kWord = 0xa9e01;
const char kBanner[] = "KXPV v1.5.3 b1152 Win";
const char kVersionLine[] = "v1.5.3  (build 1152)";
const char kShortVersion[] = "1.5.3";
const char kCodeProperty[] = "CodeWin64X86";
#else
constexpr A_u_long kWord = 0xa8e01;
const char kBanner[] = "KXPV v1.5.1 b1142 Mac";
const char kVersionLine[] = "v1.5.1  (build 1142)";
const char kShortVersion[] = "1.5.1";
const char kCodeProperty[] = "CodeMacIntel64";
#endif

const PF_OutFlags kOutFlags = PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
                              PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
const PF_OutFlags2 kOutFlags2 = PF_OutFlag2_I_USE_3D_CAMERA | PF_OutFlag2_REVEALS_ZERO_ALPHA |
                                PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                                PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT |
                                PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS |
                                PF_OutFlag2_I_MIX_GUID_DEPENDENCIES | PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 |
                                PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

// ---- A small in-process host: a basic suite serving the utility and background frame suites ----

struct FakeHost {
  bool utilityPresent = true;
  bool backgroundPresent = true;
  A_Err registerResult = 0;
  AEGP_PluginID idToGive = 4242;
  int registerCalls = 0;
  std::string registeredName;
  std::vector<std::pair<AEGP_PluginID, std::string>> reports;
  std::vector<PF_PixelFormat> formats;
  std::vector<A_long> formatReserved;
  std::vector<PF_ProgPtr> formatRefs;
  int acquires = 0;
  int releases = 0;
};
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
SPErr sRelease(const char*, A_long)
{
  ++sHost->releases;
  return kSPNoError;
}
SPBasicSuite sBasic = {sAcquire, sRelease, nullptr};

class Registration : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sHost = &host;
    in.pica_basicP = &sBasic;
    in.appl_id = PF_APPL_ID_FXTC;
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
  EXPECT_STREQ(GetStringPtr(kKXStrVersionBanner), kBanner);
  // The build number stands in the banner but not in the word: the word's build field is 1.
  EXPECT_EQ(kWord & 0x1FFu, 1u);
  EXPECT_EQ((kWord >> 9) & 0x3u, 3u);
}

TEST(RegistrationFacts, NamesKindAndSpecVersion)
{
  const KXRegistrationFacts& f = kKXRegistrationFacts;
  EXPECT_STREQ(f.name, "KX Prism Veil");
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
  ASSERT_EQ(kKXBackgroundFormatCount, 3);
  EXPECT_EQ(kKXBackgroundFormats[0], 1650946657u);
  EXPECT_EQ(kKXBackgroundFormats[1], 1650946625u);
  EXPECT_EQ(kKXBackgroundFormats[2], 1650938433u);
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
  EXPECT_EQ(host.formats, (std::vector<PF_PixelFormat>{1650946657u, 1650946625u, 1650938433u}));
  EXPECT_EQ(host.formatReserved, (std::vector<A_long>{0, 0, 0}));
  EXPECT_EQ(host.formatRefs, (std::vector<PF_ProgPtr>(3, in.effect_ref)));
  EXPECT_EQ(out.my_version, kWord);
}

TEST_F(Registration, GlobalSetupWithoutTheBackgroundSuiteStillSucceeds)
{
  in.appl_id = PF_APPL_ID_PRMR;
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
  EXPECT_EQ(std::string(out.return_msg),
            std::string("KX Prism Veil v") + kShortVersion + "\r" + GetStringPtr(kKXStrDescription));
}

TEST_F(Registration, AboutInTheEditingHostWritesNothing)
{
  in.appl_id = PF_APPL_ID_PRMR;
  std::memset(out.return_msg, 'q', sizeof(out.return_msg));
  EXPECT_EQ(KXAbout(&in, &out), PF_Err_NONE);
  for (char c : out.return_msg) ASSERT_EQ(c, 'q');
}

TEST_F(Registration, InfoTextHasNameVersionLineBlankLineAndCredits)
{
  EXPECT_EQ(KXInfoButton(&in, &out), PF_Err_NONE);
  std::istringstream lines(out.return_msg);
  std::vector<std::string> l;
  for (std::string line; std::getline(lines, line);) l.push_back(line);
  ASSERT_EQ(l.size(), 6u) << out.return_msg;
  EXPECT_EQ(l[0], "KX Prism Veil");
  EXPECT_EQ(l[1], kVersionLine);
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
  EXPECT_STREQ(out.return_msg,
               "License text is embedded in KX Prism Veil and can be viewed from the License button in After Effects.");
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
  EXPECT_EQ(host.reports[0].second, std::string(kKXLicenseText));
  EXPECT_EQ(out.return_msg[0], '\0');
  EXPECT_EQ(host.acquires, 1);
}

TEST_F(Registration, LicenseWithTheSuiteMissingSaysToReopenTheDialog)
{
  g_kxAegpPluginId = 31;
  g_kxAegpPluginIdValid = true;
  host.utilityPresent = false;
  EXPECT_EQ(KXLicenseButton(&in, &out), PF_Err_NONE);
  EXPECT_STREQ(out.return_msg,
               "License text is embedded in KX Prism Veil. Reopen the License dialog in After Effects to view it.");
  EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  EXPECT_TRUE(host.reports.empty());
}

TEST_F(Registration, LicenseWithoutRecordsNeitherFailsNorWrites)
{
  g_kxAegpPluginIdValid = false;
  EXPECT_EQ(KXLicenseButton(nullptr, &out), PF_Err_NONE);
  EXPECT_EQ(KXLicenseButton(&in, nullptr), PF_Err_NONE);
  EXPECT_EQ(out.return_msg[0], '\0');
  g_kxAegpPluginIdValid = true;
  EXPECT_EQ(KXLicenseButton(nullptr, &out), PF_Err_NONE);  // no suite without the input record
  EXPECT_EQ(out.return_msg[0], '\0');
}

// ---- Property resource ----------------------------------------------------------------------

struct ParsedProperty {
  std::string key, type, text;
  long long first = 0, second = 0;
};

std::vector<ParsedProperty> sParseResourceSource(const std::string& rc, long long* count)
{
  std::vector<ParsedProperty> props;
  const std::regex text(R"re(^    "(\w+)\\0", "(text|code)\\0", "([^"\\]*)\\0",$)re");
  const std::regex number(R"re(^    "(\w+)\\0", "long\\0", 0x([0-9A-F]{8})L,$)re");
  const std::regex version(R"re(^    "(\w+)\\0", "version\\0", (\d+)L, (\d+)L,$)re");
  const std::regex header(R"re(^    (\d+)L,$)re");
  std::istringstream lines(rc);
  std::vector<long long> headers;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ParsedProperty p;
    if (std::regex_match(line, m, text)) {
      p.key = m[1];
      p.type = m[2];
      p.text = m[3];
    } else if (std::regex_match(line, m, number)) {
      p.key = m[1];
      p.type = "long";
      p.first = std::stoll(m[2], nullptr, 16);
    } else if (std::regex_match(line, m, version)) {
      p.key = m[1];
      p.type = "version";
      p.first = std::stoll(m[2]);
      p.second = std::stoll(m[3]);
    } else if (std::regex_match(line, m, header)) {
      headers.push_back(std::stoll(m[1]));
      continue;
    } else {
      continue;
    }
    props.push_back(p);
  }
  *count = headers.size() == 2 ? headers[1] : -1;
  return props;
}

std::vector<ParsedProperty> sParsePlist(const std::string& plist)
{
  std::vector<ParsedProperty> props;
  const std::regex entry(
      R"re(<dict><key>Key</key><string>(\w+)</string><key>Type</key><string>(\w+)</string>)re"
      R"re((?:<key>Value</key><string>([^<]*)</string>|<key>Value</key><integer>(\d+)</integer>|)re"
      R"re(<key>Major</key><integer>(\d+)</integer><key>Minor</key><integer>(\d+)</integer>)</dict>)re");
  for (std::sregex_iterator it(plist.begin(), plist.end(), entry), end; it != end; ++it) {
    const std::smatch& m = *it;
    ParsedProperty p;
    p.key = m[1];
    p.type = m[2];
    p.text = m[3];
    if (m[4].matched) p.first = std::stoll(m[4]);
    if (m[5].matched) {
      p.first = std::stoll(m[5]);
      p.second = std::stoll(m[6]);
    }
    props.push_back(p);
  }
  return props;
}

// The twelve properties as the host must read them, in resource order.
std::vector<ParsedProperty> sExpectedProperties()
{
  return {
      {"Kind", "code", "eFKT"},
      {"Name", "text", "KX Prism Veil"},
      {"Category", "text", "Distort"},
      {kCodeProperty, "text", "EffectMain"},
      {"AE_PiPL_Version", "version", "", 2, 0},
      {"AE_Effect_Spec_Version", "version", "", 13, 28},
      {"AE_Effect_Version", "long", "", static_cast<long long>(kWord)},
      {"AE_Effect_Info_Flags", "long", "", 0},
      {"AE_Effect_Global_OutFlags", "long", "", kOutFlags},
      {"AE_Effect_Global_OutFlags_2", "long", "", kOutFlags2},
      {"AE_Effect_Match_Name", "text", "KX Prism Veil"},
      {"AE_Reserved_Info", "long", "", 0},
  };
}

void sExpectSameProperties(const std::vector<ParsedProperty>& got)
{
  const std::vector<ParsedProperty> want = sExpectedProperties();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second, want[i].second);
  }
}

TEST(PropertyResource, TwelvePropertiesInOrderFromTheRegistrationFacts)
{
  const auto props = kxPiplProperties();
  std::vector<ParsedProperty> got;
  for (const KXPiplProperty& p : props) {
    ParsedProperty q;
    q.key = p.key;
    switch (p.kind) {
      case KXPiplValueKind::kText: q.type = "text"; q.text = p.text; break;
      case KXPiplValueKind::kCode:
        q.type = "code";
        q.text = p.text;
        EXPECT_EQ(p.first, kKXRegistrationFacts.kind);
        break;
      case KXPiplValueKind::kLong: q.type = "long"; q.first = static_cast<uint32_t>(p.first); break;
      case KXPiplValueKind::kVersion: q.type = "version"; q.first = p.first; q.second = p.second; break;
    }
    got.push_back(q);
  }
  sExpectSameProperties(got);
}

TEST(PropertyResource, WindowsResourceSourceCarriesTheSameList)
{
  const std::string rc = kxPiplResourceSource();
  EXPECT_NE(rc.find("\n16000 PiPL\nBEGIN\n"), std::string::npos);
  EXPECT_EQ(rc.substr(rc.size() - 4), "END\n");
  long long count = 0;
  sExpectSameProperties(sParseResourceSource(rc, &count));
  EXPECT_EQ(count, 12);
}

TEST(PropertyResource, BundleInfoPlistCarriesTheSameListAndTheVersion)
{
  const std::string plist = kxBundleInfoPlist();
  sExpectSameProperties(sParsePlist(plist));
  EXPECT_NE(plist.find("<key>CFBundleShortVersionString</key>\n\t<string>" + std::string(kShortVersion)),
            std::string::npos);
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
