// The effect's entry through a simulated host, for both platform forms: registration, global
// setup and the AEGP id, the editing host, About, Info and License, the command table, and the
// property resources written beside the plug-ins.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Host.h"

namespace {

struct Form {
  const char* name;
  const char* path;
  A_u_long versionWord;
  const char* shortVersion;
  const char* versionLine;
  const char* codeProperty;
  const char* resourceFile;  // beside the plug-in
};

const Form kForms[] = {
    {"windows", KX_TEST_PLUGIN_WINDOWS, 0xa9e01, "1.5.3", "v1.5.3  (build 1152)", "CodeWin64X86",
     "KXPrismVeil_windows_PiPL.rc"},
    {"mac", KX_TEST_PLUGIN_MAC, 0xa8e01, "1.5.1", "v1.5.1  (build 1142)", "CodeMacIntel64",
     "KXPrismVeil_mac_Info.plist"},
};

const PF_OutFlags kOutFlags = PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
                              PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
const PF_OutFlags2 kOutFlags2 = PF_OutFlag2_I_USE_3D_CAMERA | PF_OutFlag2_REVEALS_ZERO_ALPHA |
                                PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                                PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT |
                                PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS |
                                PF_OutFlag2_I_MIX_GUID_DEPENDENCIES | PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 |
                                PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

const char kLicenseFallback[] =
    "License text is embedded in KX Prism Veil and can be viewed from the License button in After Effects.";
const char kLicenseReopen[] =
    "License text is embedded in KX Prism Veil. Reopen the License dialog in After Effects to view it.";

long sCallCount(const KXSimHost& host, const char* name)
{
  const std::vector<std::string> calls = host.captures().calls;
  return std::count(calls.begin(), calls.end(), name);
}

class Entry : public ::testing::TestWithParam<Form> {};

// ---- Registration and global setup ----------------------------------------------------------

TEST_P(Entry, RegistersOneEffectWithItsFacts)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_EQ(host.dataEntryResult(), PF_Err_NONE);
  ASSERT_EQ(host.registrations().size(), 1u);
  const KXSimRegistration& r = host.registrations()[0];
  EXPECT_EQ(r.name, "KX Prism Veil");
  EXPECT_EQ(r.matchName, "KX Prism Veil");
  EXPECT_EQ(r.category, "Distort");
  EXPECT_EQ(r.entryPoint, "EffectMain");
  EXPECT_EQ(r.kind, PF_FOURCC('e', 'F', 'K', 'T'));
  EXPECT_EQ(r.specMajor, 13);
  EXPECT_EQ(r.specMinor, 28);
  EXPECT_EQ(r.reservedInfo, 8);
}

TEST_P(Entry, GlobalSetupReportsVersionWordFlagsAndRegistersWithAegpOnce)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.versionWord(), GetParam().versionWord);
  EXPECT_EQ(host.outFlags(), kOutFlags);
  EXPECT_EQ(host.outFlags2(), kOutFlags2);
  EXPECT_EQ(host.captures().aegpRegistrations, std::vector<std::string>{"KX Prism Veil"});
  EXPECT_TRUE(host.captures().backgroundFormats.empty());
  EXPECT_TRUE(host.balanced()) << host.describeCounters();

  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.captures().aegpRegistrations.size(), 1u) << "a second global setup does not register again";
  EXPECT_EQ(sCallCount(host, "AEGP_RegisterWithAEGP"), 1);
  EXPECT_EQ(host.versionWord(), GetParam().versionWord);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, AFailedRegistrationIsNotTriedAgainAndTheLicenseFallsBack)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  host.failAegpRegistration(PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE) << "the failure is swallowed";
  EXPECT_EQ(host.outFlags2(), kOutFlags2);
  EXPECT_EQ(sCallCount(host, "AEGP_RegisterWithAEGP"), 1);
  host.faults().clearCall("AEGP_RegisterWithAEGP");
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(sCallCount(host, "AEGP_RegisterWithAEGP"), 1) << "registration is tried once per process";
  EXPECT_TRUE(host.captures().aegpRegistrations.empty());

  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(effect.userChangedParam(4), PF_Err_NONE);
  EXPECT_EQ(host.returnMessage(), kLicenseFallback);
  EXPECT_TRUE(host.captures().reportInfo.empty());
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, WithoutTheUtilitySuiteGlobalSetupStillSucceedsQuietly)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  host.faults().removeSuite("AEGP Utility Suite");
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.versionWord(), GetParam().versionWord);
  EXPECT_EQ(host.returnMessage(), "");
  EXPECT_EQ(host.lastOut().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  host.faults().restoreSuite("AEGP Utility Suite");
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_TRUE(host.captures().aegpRegistrations.empty()) << "the one attempt was spent";
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

// ---- The editing host ------------------------------------------------------------------------

TEST_P(Entry, EditingHostGetsTheThreeBackgroundFormatsAndNoAboutText)
{
  KXSimHostConfig config;
  config.applId = PF_APPL_ID_PRMR;
  KXSimHost host(GetParam().path, config);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.captures().backgroundFormats,
            (std::vector<PF_PixelFormat>{1650946657u, 1650946625u, 1650938433u}));
  EXPECT_EQ(host.captures().aegpRegistrations.size(), 1u) << "registration runs in every host";
  EXPECT_EQ(host.about(), PF_Err_NONE);
  const PF_OutData out = host.lastOut();
  for (char c : out.return_msg) ASSERT_EQ(c, '\0');
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, EditingHostWithoutTheBackgroundSuiteStillSetsUp)
{
  KXSimHostConfig config;
  config.applId = PF_APPL_ID_PRMR;
  KXSimHost host(GetParam().path, config);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  host.faults().removeSuite("PF Background Frame Suite");
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_TRUE(host.captures().backgroundFormats.empty());
  EXPECT_EQ(host.outFlags(), kOutFlags);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

// ---- About, Info, License ----------------------------------------------------------------------

TEST_P(Entry, AboutNamesTheEffectItsVersionAndWhatItDoes)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_EQ(host.about(), PF_Err_NONE);
  const std::string text = host.returnMessage();
  const std::string head = std::string("KX Prism Veil v") + GetParam().shortVersion +
                           "\rKX Prism Veil - refraction, chromatic dispersion, Fresnel, highlight, frost and tint";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(host.lastOut().out_flags, 0);
}

TEST_P(Entry, InfoButtonShowsVersionWithBuildAndCredits)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(effect.userChangedParam(3), PF_Err_NONE);
  const std::string text = host.returnMessage();
  EXPECT_EQ(text.rfind(std::string("KX Prism Veil\n") + GetParam().versionLine + "\n\n", 0), 0u) << text;
  EXPECT_TRUE(effect.lastChanged().empty());
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, LicenseButtonHandsTheNoticesToTheHostsDialogUnderTheRegisteredId)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(effect.userChangedParam(4), PF_Err_NONE);
  const std::vector<KXSimReportInfo> reports = host.captures().reportInfo;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].pluginId, 0);
  EXPECT_EQ(reports[0].text.rfind("=====", 0), 0u);
  EXPECT_NE(reports[0].text.find("Quorin"), std::string::npos);
  EXPECT_GT(reports[0].text.size(), 10000u);
  EXPECT_EQ(host.returnMessage(), "");

  // The dialog's answer changes nothing.
  host.faults().failCall("AEGP_ReportInfo", PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(effect.userChangedParam(4), PF_Err_NONE);
  EXPECT_EQ(host.returnMessage(), "");
  host.faults().clearCall("AEGP_ReportInfo");

  // Without the suite the user is told how to see the text.
  host.faults().removeSuite("AEGP Utility Suite");
  EXPECT_EQ(effect.userChangedParam(4), PF_Err_NONE);
  EXPECT_EQ(host.returnMessage(), kLicenseReopen);
  EXPECT_EQ(host.lastOut().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

// ---- The command table -------------------------------------------------------------------------

PF_OutData sMarkedOut()
{
  PF_OutData out{};
  std::memset(&out, 0x5C, sizeof(out));
  return out;
}

TEST_P(Entry, CommandsWithoutWorkReturnZeroAndTouchNothing)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  const PF_OutData marked = sMarkedOut();
  host.setOutDataTemplate(marked);
  const PF_Cmd kIdle[] = {2, 6, 7, 9, 10, 12, 16, 17, 18, 19, 20, 21, 25, 26, 27, 28, 29, 30,
                          34, 35, 40, 99, 1000, 0x7FFFFFFF};
  for (PF_Cmd cmd : kIdle) {
    SCOPED_TRACE(cmd);
    host.clearCaptures();
    EXPECT_EQ(effect.command(cmd), PF_Err_NONE);
    const PF_OutData out = host.lastOut();
    EXPECT_EQ(std::memcmp(&out, &marked, sizeof(out)), 0);
    EXPECT_TRUE(host.captures().calls.empty()) << "no host call";
    EXPECT_TRUE(effect.lastChanged().empty());
    host.clearCaptures();
    EXPECT_EQ(host.command(cmd), PF_Err_NONE);
    EXPECT_TRUE(host.captures().calls.empty());
  }
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, CommandsAnswerAsTheTableSays)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_EQ(host.command(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_EQ(host.versionWord(), GetParam().versionWord);
  KXSimEffect effect(host);
  EXPECT_EQ(effect.paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(effect.reportedNumParams(), 106);
  EXPECT_EQ(effect.sequenceSetup(), PF_Err_NONE);
  EXPECT_EQ(effect.sequenceResetup(), PF_Err_NONE);
  EXPECT_EQ(effect.sequenceFlatten(), PF_Err_NONE);
  EXPECT_EQ(effect.command(PF_Cmd_DO_DIALOG), PF_Err_NONE);
  EXPECT_EQ(effect.updateParamsUI(), PF_Err_NONE);
  EXPECT_TRUE(host.captures().updateParamUI.empty()) << "an empty Bind List keeps the panel's height";
  EXPECT_EQ(effect.command(PF_Cmd_USER_CHANGED_PARAM, nullptr), PF_Err_NONE);
  for (PF_ParamIndex index : {1, 5, 50, 103, 105}) {
    host.setOutDataTemplate(sMarkedOut());
    EXPECT_EQ(effect.userChangedParam(index), PF_Err_NONE) << index;
    const PF_OutData out = host.lastOut();
    const PF_OutData marked = sMarkedOut();
    EXPECT_EQ(std::memcmp(&out, &marked, sizeof(out)), 0) << index;
  }
  host.setOutDataTemplate(PF_OutData{});
  EXPECT_EQ(effect.command(PF_Cmd_EVENT, nullptr), PF_Err_NONE);
  EXPECT_EQ(effect.sequenceSetdown(), PF_Err_NONE) << "an instance that never opened its panel";
  EXPECT_EQ(effect.sequenceSetdown(), PF_Err_NONE);
  EXPECT_EQ(host.globalSetdown(), PF_Err_NONE);
  EXPECT_EQ(host.counters().escapedExceptions, 0);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, RefractionThicknessChangeIsHandedToTheParameterSet)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  ASSERT_TRUE(effect.setFloat(49, 37.5));
  EXPECT_EQ(effect.userChangedParam(49), PF_Err_NONE);
  EXPECT_DOUBLE_EQ(effect.floatValue(49), 38.0);
  EXPECT_EQ(effect.lastChanged(), std::vector<PF_ParamIndex>{49});
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, HostErrorsThrownOrReturnedInsideACommandBecomeItsResult)
{
  // A panel that must grow needs the parameter utilities: without them the scoped holder's
  // thrown 13 is the command's result; a cancel the host answers comes back as 517.
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  const PF_ParamIndex kBoundShapes = 103;
  std::vector<uint8_t> block = effect.arbitraryBytes(kBoundShapes);
  ASSERT_GE(block.size(), 12u);
  block[8] = 10;  // row count, little-endian at offset 8
  block[9] = 0;
  ASSERT_TRUE(effect.setArbitraryBytes(kBoundShapes, block));

  host.faults().removeSuite("PF Param Utils Suite");
  EXPECT_EQ(effect.updateParamsUI(), kKXErrSuiteNotAcquired);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
  host.faults().restoreSuite("PF Param Utils Suite");

  host.faults().failCall("PF_UpdateParamUI", PF_Interrupt_CANCEL);
  EXPECT_EQ(effect.updateParamsUI(), PF_Interrupt_CANCEL);
  host.faults().clearCall("PF_UpdateParamUI");

  EXPECT_EQ(effect.updateParamsUI(), PF_Err_NONE);
  ASSERT_FALSE(host.captures().updateParamUI.empty());
  EXPECT_EQ(host.captures().updateParamUI.back().uiHeight, 382);
  EXPECT_EQ(host.counters().escapedExceptions, 0);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

INSTANTIATE_TEST_SUITE_P(Forms, Entry, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

// ---- Exports and the property resources ------------------------------------------------------

TEST(EntryExports, OnlyTheWindowsPluginAsksForTheDiscreteGpu)
{
  for (const Form& form : kForms) {
    void* lib = dlopen(form.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "EffectMain"), nullptr);
    EXPECT_NE(dlsym(lib, "PluginDataEntryFunction"), nullptr);
    void* flag = dlsym(lib, "NvOptimusEnablementCuda");
    if (std::string(form.name) == "windows") {
      ASSERT_NE(flag, nullptr);
      EXPECT_EQ(*static_cast<A_long*>(flag), 1);
    } else {
      EXPECT_EQ(flag, nullptr);
    }
    dlclose(lib);
  }
}

std::string sReadBeside(const Form& form)
{
  std::string dir = form.path;
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  std::ifstream in(dir + form.resourceFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// (key, value) pairs of the shipped file, values as text: strings as they stand, numbers in
// decimal, versions as "major.minor".
std::vector<std::pair<std::string, std::string>> sShippedProperties(const Form& form, const std::string& text)
{
  std::vector<std::pair<std::string, std::string>> props;
  if (std::string(form.name) == "windows") {
    const std::regex line(R"re(^    "(\w+)\\0", "(\w+)\\0", (.*),$)re");
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      if (!std::regex_match(l, m, line)) continue;
      std::string value = m[3];
      const std::string type = m[2];
      if (type == "text" || type == "code") {
        value = value.substr(1, value.size() - 4);  // "...\0"
      } else if (type == "long") {
        value = std::to_string(std::stoul(value.substr(2, 8), nullptr, 16));
      } else {
        const std::smatch v = [&] {
          std::smatch r;
          const std::regex pair(R"re((\d+)L, (\d+)L)re");
          std::regex_match(value, r, pair);
          return r;
        }();
        value = std::string(v[1]) + "." + std::string(v[2]);
      }
      props.emplace_back(m[1], value);
    }
  } else {
    const std::regex entry(
        R"re(<dict><key>Key</key><string>(\w+)</string><key>Type</key><string>\w+</string>)re"
        R"re((?:<key>Value</key><string>([^<]*)</string>|<key>Value</key><integer>(\d+)</integer>|)re"
        R"re(<key>Major</key><integer>(\d+)</integer><key>Minor</key><integer>(\d+)</integer>)</dict>)re");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
      const std::smatch& m = *it;
      std::string value = m[2].matched ? std::string(m[2]) : m[3].matched ? std::string(m[3])
                                                                           : std::string(m[4]) + "." + std::string(m[5]);
      props.emplace_back(m[1], value);
    }
  }
  return props;
}

TEST(EntryResources, ShippedPropertyListsAgreeWithRegistrationAndGlobalSetup)
{
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string text = sReadBeside(form);
    ASSERT_FALSE(text.empty()) << "missing " << form.resourceFile << " beside " << form.path;
    KXSimHost host(form.path);
    ASSERT_TRUE(host.loaded()) << host.loadError();
    ASSERT_EQ(host.registrations().size(), 1u);
    ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
    const KXSimRegistration& r = host.registrations()[0];
    const A_long kind = r.kind;
    const std::string kindText = {char(kind >> 24), char(kind >> 16), char(kind >> 8), char(kind)};
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Kind", kindText},
        {"Name", r.name},
        {"Category", r.category},
        {form.codeProperty, r.entryPoint},
        {"AE_PiPL_Version", "2.0"},
        {"AE_Effect_Spec_Version", std::to_string(r.specMajor) + "." + std::to_string(r.specMinor)},
        {"AE_Effect_Version", std::to_string(host.versionWord())},
        {"AE_Effect_Info_Flags", "0"},
        {"AE_Effect_Global_OutFlags", std::to_string(static_cast<uint32_t>(host.outFlags()))},
        {"AE_Effect_Global_OutFlags_2", std::to_string(static_cast<uint32_t>(host.outFlags2()))},
        {"AE_Effect_Match_Name", r.matchName},
        {"AE_Reserved_Info", "0"},
    };
    EXPECT_EQ(sShippedProperties(form, text), want);
    if (std::string(form.name) == "windows") {
      EXPECT_NE(text.find("\n16000 PiPL\n"), std::string::npos);
    } else {
      EXPECT_NE(text.find(std::string("<key>CFBundleShortVersionString</key>\n\t<string>") + form.shortVersion),
                std::string::npos);
    }
  }
}

}  // namespace
