// The effect's entry through a simulated host, for both platform forms: registration, global
// setup and the AEGP id, the editing host, About, Info and License, the command table, and the
// property resources written beside the plug-ins.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Host.h"
#include "test_host_call_count.h"
#include "unit_forms/test_registration_expected.h"

namespace {

// Loads each platform form of the plug-in, sends it commands and compares what the simulated host
// recorded with shared expected values. A parameterised test builds its own host, checks that the
// plug-in loaded, then runs the setup its subject needs before the command under test; parameter
// commands go through an effect instance made on that host. Faults are injected into the host and
// lifted again within one test, which shows what the plug-in remembers between commands. The plain
// tests at the end walk both forms in a loop, looking at exported symbols and at the property file
// beside each binary.
typedef KXExpectedForm Form;

// Ties the expected facts of a form to the path of the binary that must show them. Both members
// are borrowed pointers, so what they point to has to outlive the tests.
struct FormPlugin {
  const KXExpectedForm* form;
  const char* path;
};
// GoogleTest finds this overload through the argument's namespace and prints the form's name in
// failure output, where it would otherwise dump the raw bytes of two pointers.
void PrintTo(const FormPlugin& fp, std::ostream* os)
{
  *os << fp.form->name;
}

// The addresses matter as well as the contents: later tests tell the forms apart by comparing the
// form pointer with the address of kKXExpectedWindows.
const FormPlugin kForms[] = {{&kKXExpectedWindows, KX_TEST_PLUGIN_WINDOWS}, {&kKXExpectedMac, KX_TEST_PLUGIN_MAC}};

const PF_OutFlags kOutFlags = kKXExpectedOutFlags;
const PF_OutFlags2 kOutFlags2 = kKXExpectedOutFlags2;

class Entry : public ::testing::TestWithParam<FormPlugin> {
 protected:
  const KXExpectedForm& form() const { return *GetParam().form; }
};

// ---- Registration and global setup ----------------------------------------------------------

TEST_P(Entry, RegistersOneEffectWithItsFacts)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_EQ(host.dataEntryResult(), PF_Err_NONE);
  // This has to stop the test on failure, because the next line indexes the first element.
  ASSERT_EQ(host.registrations().size(), 1u);
  const KXSimRegistration& r = host.registrations()[0];
  // The facts are gathered into one value so that a single comparison covers them all, including
  // the reserved info that the property list test below writes as a constant.
  EXPECT_EQ((KXExpectedRegistration{r.name, r.matchName, r.category, r.entryPoint, r.kind, r.specMajor, r.specMinor,
                                    r.reservedInfo}),
            kKXExpectedRegistration);
}

TEST_P(Entry, GlobalSetupReportsVersionWordFlagsAndRegistersWithAegpOnce)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.versionWord(), form().versionWord);
  EXPECT_EQ(host.outFlags(), kOutFlags);
  EXPECT_EQ(host.outFlags2(), kOutFlags2);
  EXPECT_EQ(host.captures().aegpRegistrations, std::vector<std::string>{"KX Prism Veil"});
  // This host has the default configuration; the formats are expected only under the editing
  // host's application id, as a later test checks.
  EXPECT_TRUE(host.captures().backgroundFormats.empty());
  EXPECT_TRUE(host.balanced()) << host.describeCounters();

  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.captures().aegpRegistrations.size(), 1u) << "a second global setup does not register again";
  // The capture lists registrations that succeeded, while the call count also includes failed
  // attempts, so both are needed to show that the second setup did not even try.
  EXPECT_EQ(kxTestCallCount(host, "AEGP_RegisterWithAEGP"), 1);
  EXPECT_EQ(host.versionWord(), form().versionWord);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, AFailedRegistrationIsNotTriedAgainAndTheLicenseFallsBack)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  // The fault must be in place before the first global setup, since that is where the only attempt
  // is made.
  host.failAegpRegistration(PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE) << "the failure is swallowed";
  EXPECT_EQ(host.outFlags2(), kOutFlags2);
  EXPECT_EQ(kxTestCallCount(host, "AEGP_RegisterWithAEGP"), 1);
  // With the fault lifted a second attempt would succeed, so a call count still at 1 shows that
  // the plug-in held back by itself and was not merely refused again.
  host.faults().clearCall("AEGP_RegisterWithAEGP");
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(kxTestCallCount(host, "AEGP_RegisterWithAEGP"), 1) << "registration is tried once per process";
  EXPECT_TRUE(host.captures().aegpRegistrations.empty());

  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  // Index 4 is the License button. Without a registered id the text cannot go to the host's
  // dialog, so a fallback arrives in the return message and no report is captured.
  EXPECT_EQ(effect.userChangedParam(4), PF_Err_NONE);
  EXPECT_EQ(host.returnMessage(), kKXExpectedLicenseFallback);
  EXPECT_TRUE(host.captures().reportInfo.empty());
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_P(Entry, WithoutTheUtilitySuiteGlobalSetupStillSucceedsQuietly)
{
  KXSimHost host(GetParam().path);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  host.faults().removeSuite("AEGP Utility Suite");
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.versionWord(), form().versionWord);
  EXPECT_EQ(host.returnMessage(), "");
  // Quiet means two things here: no message text, and no flag asking the host to show one as an
  // error.
  EXPECT_EQ(host.lastOut().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  host.faults().restoreSuite("AEGP Utility Suite");
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  // A missing suite uses up the attempt just as a refused call does, so bringing the suite back
  // does not lead to a registration.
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
  EXPECT_EQ(host.captures().backgroundFormats, kKXExpectedBackgroundFormats);
  EXPECT_EQ(host.captures().aegpRegistrations.size(), 1u) << "registration runs in every host";
  EXPECT_EQ(host.about(), PF_Err_NONE);
  const PF_OutData out = host.lastOut();
  // The whole buffer is checked, not just its first character, so text left behind a leading
  // terminator would fail too.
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
  // Losing the optional suite must cost only the background formats; the flags stay those of a
  // normal setup.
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
  const std::string head = std::string("KX Prism Veil v") + form().shortVersion +
                           "\rKX Prism Veil - refraction, chromatic dispersion, Fresnel, highlight, frost and tint";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: text before the head gives npos, while anything after it is allowed.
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
  // Index 3 is the Info button. Its text separates lines with a newline, where the About text uses
  // a carriage return.
  EXPECT_EQ(effect.userChangedParam(3), PF_Err_NONE);
  const std::string text = host.returnMessage();
  EXPECT_EQ(text.rfind(std::string("KX Prism Veil\n") + form().versionLine + "\n\n", 0), 0u) << text;
  // Pressing a button must not mark a parameter as changed.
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
  // This is a copy, so the checks below keep looking at the first press whatever later presses add
  // to the captures.
  const std::vector<KXSimReportInfo> reports = host.captures().reportInfo;
  ASSERT_EQ(reports.size(), 1u);
  // The id comes from the registration made in global setup, which is why that must succeed first;
  // zero would mean that none was handed over.
  EXPECT_NE(reports[0].pluginId, 0);
  EXPECT_EQ(reports[0].text.rfind("=====", 0), 0u);
  EXPECT_NE(reports[0].text.find("Quorin"), std::string::npos);
  // A lower bound on the length catches notices that were cut short without tying the test to
  // their exact wording.
  EXPECT_GT(reports[0].text.size(), 10000u);
  EXPECT_EQ(host.returnMessage(), "");

  // The dialog's answer changes nothing.
  host.faults().failCall("AEGP_ReportInfo", PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(effect.userChangedParam(4), PF_Err_NONE);
  EXPECT_EQ(host.returnMessage(), "");
  host.faults().clearCall("AEGP_ReportInfo");

  // Without the suite the user is told how to see the text.
  host.faults().removeSuite("AEGP Utility Suite");
  // The id is still registered here and only the suite is gone, so the expected message differs
  // from the fallback used after a failed registration.
  EXPECT_EQ(effect.userChangedParam(4), PF_Err_NONE);
  EXPECT_EQ(host.returnMessage(), kKXExpectedLicenseReopen);
  EXPECT_EQ(host.lastOut().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

// ---- The command table -------------------------------------------------------------------------

PF_OutData sMarkedOut()
{
  PF_OutData out{};
  // Filling each byte with a non-zero pattern makes any write visible, even one that only clears a
  // field; against zeroed data such a write would go unnoticed.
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
  // The template is set after both setups, so they run on ordinary output data and only the idle
  // commands start from the marked bytes.
  host.setOutDataTemplate(marked);
  const PF_Cmd kIdle[] = {2, 6, 7, 9, 10, 12, 16, 17, 18, 19, 20, 21, 25, 26, 27, 28, 29, 30,
                          34, 35, 40, 99, 1000, 0x7FFFFFFF};
  for (PF_Cmd cmd : kIdle) {
    SCOPED_TRACE(cmd);
    // Captures are emptied before each send, so the calls seen afterwards belong to this command
    // alone and not to setup or an earlier round.
    host.clearCaptures();
    EXPECT_EQ(effect.command(cmd), PF_Err_NONE);
    const PF_OutData out = host.lastOut();
    EXPECT_EQ(std::memcmp(&out, &marked, sizeof(out)), 0);
    EXPECT_TRUE(host.captures().calls.empty()) << "no host call";
    EXPECT_TRUE(effect.lastChanged().empty());
    host.clearCaptures();
    // The same command is sent once more through the host itself, without the effect instance, and
    // must be just as idle.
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
  EXPECT_EQ(host.versionWord(), form().versionWord);
  KXSimEffect effect(host);
  EXPECT_EQ(effect.paramsSetup(), PF_Err_NONE);
  // The count includes the input layer at index 0, so valid indices run from 0 to 105; the loop
  // below uses the last one.
  EXPECT_EQ(effect.reportedNumParams(), 106);
  EXPECT_EQ(effect.sequenceSetup(), PF_Err_NONE);
  EXPECT_EQ(effect.sequenceResetup(), PF_Err_NONE);
  EXPECT_EQ(effect.sequenceFlatten(), PF_Err_NONE);
  EXPECT_EQ(effect.command(PF_Cmd_DO_DIALOG), PF_Err_NONE);
  EXPECT_EQ(effect.updateParamsUI(), PF_Err_NONE);
  EXPECT_TRUE(host.captures().updateParamUI.empty()) << "an empty Bind List keeps the panel's height";
  // The extra pointer is null here and in the event command below; both must return normally
  // rather than read through it.
  EXPECT_EQ(effect.command(PF_Cmd_USER_CHANGED_PARAM, nullptr), PF_Err_NONE);
  for (PF_ParamIndex index : {1, 5, 50, 103, 105}) {
    host.setOutDataTemplate(sMarkedOut());
    EXPECT_EQ(effect.userChangedParam(index), PF_Err_NONE) << index;
    const PF_OutData out = host.lastOut();
    const PF_OutData marked = sMarkedOut();
    // These parameters have no work attached to a change, so the marked bytes must come back
    // untouched.
    EXPECT_EQ(std::memcmp(&out, &marked, sizeof(out)), 0) << index;
  }
  // Restores zeroed output data, so the marked pattern does not reach the commands that follow.
  host.setOutDataTemplate(PF_OutData{});
  EXPECT_EQ(effect.command(PF_Cmd_EVENT, nullptr), PF_Err_NONE);
  EXPECT_EQ(effect.sequenceSetdown(), PF_Err_NONE) << "an instance that never opened its panel";
  // A repeated setdown finds nothing left to release and must still succeed.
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
  // A value halfway between whole numbers tells rounding from truncation: 37.5 must become 38,
  // where cutting the fraction would give 37.
  ASSERT_TRUE(effect.setFloat(49, 37.5));
  EXPECT_EQ(effect.userChangedParam(49), PF_Err_NONE);
  EXPECT_DOUBLE_EQ(effect.floatValue(49), 38.0);
  // The corrected value has to be reported as changed by the plug-in, and for this parameter only.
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
  // Starts from the instance's own block and edits only the count, so the rest of the layout stays
  // valid. The size check guards the writes at offsets 8 and 9.
  std::vector<uint8_t> block = effect.arbitraryBytes(kBoundShapes);
  ASSERT_GE(block.size(), 12u);
  // Ten rows are more than the panel shows for an empty list, so the next UI update has to ask the
  // host for more height; an empty list would make no such request and never meet the faults.
  block[8] = 10;  // row count, little-endian at offset 8
  block[9] = 0;
  ASSERT_TRUE(effect.setArbitraryBytes(kBoundShapes, block));

  host.faults().removeSuite("PF Param Utils Suite");
  EXPECT_EQ(effect.updateParamsUI(), kKXErrSuiteNotAcquired);
  // Checked straight after the failure, because the error path too must give back whatever it had
  // acquired.
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
  host.faults().restoreSuite("PF Param Utils Suite");

  host.faults().failCall("PF_UpdateParamUI", PF_Interrupt_CANCEL);
  EXPECT_EQ(effect.updateParamsUI(), PF_Interrupt_CANCEL);
  host.faults().clearCall("PF_UpdateParamUI");

  // The list is unchanged since the two failures, so success here shows that neither error left
  // the instance unable to grow its panel.
  EXPECT_EQ(effect.updateParamsUI(), PF_Err_NONE);
  ASSERT_FALSE(host.captures().updateParamUI.empty());
  // The last entry is the most recent request, whatever the earlier update left in the list.
  EXPECT_EQ(host.captures().updateParamUI.back().uiHeight, 382);
  EXPECT_EQ(host.counters().escapedExceptions, 0);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

// GoogleTest builds test names from the returned string, so form names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, Entry, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormPlugin>& info) { return std::string(info.param.form->name); });

// ---- Exports and the property resources ------------------------------------------------------

TEST(EntryExports, OnlyTheWindowsPluginAsksForTheDiscreteGpu)
{
  for (const FormPlugin& fp : kForms) {
    SCOPED_TRACE(fp.form->name);
    // Both binaries export the same entry names; local binding keeps them apart, and immediate
    // binding makes an unresolved function fail here rather than at its first call.
    void* lib = dlopen(fp.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "EffectMain"), nullptr);
    EXPECT_NE(dlsym(lib, "PluginDataEntryFunction"), nullptr);
    void* flag = dlsym(lib, "NvOptimusEnablementCuda");
    if (fp.form == &kKXExpectedWindows) {
      ASSERT_NE(flag, nullptr);
      // The symbol is a variable, not a function, so the address from dlsym is read as an A_long.
      EXPECT_EQ(*static_cast<A_long*>(flag), 1);
    } else {
      EXPECT_EQ(flag, nullptr);
    }
    dlclose(lib);
  }
}

// Returns the resource file that lies in the plug-in's directory, or an empty string if it cannot
// be opened, which the caller treats as missing.
std::string sReadBeside(const FormPlugin& fp)
{
  std::string dir = fp.path;
  // Keeps the path up to and including the last slash: /a/b/plug.so gives /a/b/. With no slash,
  // npos + 1 wraps to 0 and the directory is empty, so the name is taken relative to the working
  // directory.
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  std::ifstream in(dir + fp.form->resourceFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EntryResources, ShippedPropertyListsAgreeWithRegistrationAndGlobalSetup)
{
  for (const FormPlugin& fp : kForms) {
    const KXExpectedForm& form = *fp.form;
    SCOPED_TRACE(form.name);
    const std::string text = sReadBeside(fp);
    ASSERT_FALSE(text.empty()) << "missing " << form.resourceFile << " beside " << fp.path;
    KXSimHost host(fp.path);
    ASSERT_TRUE(host.loaded()) << host.loadError();
    ASSERT_EQ(host.registrations().size(), 1u);
    ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
    // What the plug-in told the host at run time, in the shipped list's terms.
    const KXSimRegistration& r = host.registrations()[0];
    // Unpacks the four-character code from the highest byte down, so 0x41424344 would read ABCD.
    const std::string kindText = {char(r.kind >> 24), char(r.kind >> 16), char(r.kind >> 8), char(r.kind)};
    // Nine values come from the registration or global setup; the list version, info flags and
    // reserved info are constants. The flags go through an unsigned type because a set top bit
    // would otherwise print as a negative number.
    const KXPropertyPairs reported = {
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
    // The run-time values are checked against the expected table first and the shipped file
    // against the run-time values next, so a mismatch shows which side has drifted.
    EXPECT_EQ(reported, kxExpectedProperties(form));
    if (fp.form == &kKXExpectedWindows) {
      long count = 0;
      EXPECT_EQ(kxReadResourceSource(text, &count), reported);
      // Twelve is also the number of pairs in the reported list, so the count in the resource
      // source must agree with it.
      EXPECT_EQ(count, 12);
      EXPECT_NE(text.find("\n16000 PiPL\n"), std::string::npos);
    } else {
      EXPECT_EQ(kxReadInfoPlist(text), reported);
      // The short version is not among the reported pairs, so it is looked for in the raw text;
      // the match includes the newline and tab between key and value.
      EXPECT_NE(text.find(std::string("<key>CFBundleShortVersionString</key>\n\t<string>") + form.shortVersion),
                std::string::npos);
    }
  }
}

}  // namespace
