// The simulated host driving the built plug-ins of both forms: loading and registration,
// global and instance commands, parameters and their values, checkouts, the arbitrary-data
// callbacks, fault injection, and saving and restoring an instance's values by id.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost.h"
#include "test_temp_dir.h"

namespace {

// The two built forms; a failing test names the form, not the machine's path to it.
struct KXPluginForm {
  const char* name;
  const char* path;
};
// Both paths are compile-time macros, so each form must be built before this test binary can run
// against it.
const KXPluginForm kPlugins[] = {{"windows", KX_TEST_PLUGIN_WINDOWS}, {"mac", KX_TEST_PLUGIN_MAC}};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// KXPluginForm. Without it a failure would print the raw bytes of the two pointers.
void PrintTo(const KXPluginForm& form, std::ostream* os) { *os << form.name; }

// Index and id of the arbitrary-data parameter and of a few others the tests use.
const PF_ParamIndex kBound = 103;
// These are positions in the parameter list, not the stored ids. Index 103, for example, carries
// id 1001, and saved values are matched by the id.
const PF_ParamIndex kThickness = 49;

// A stored list block of `rows` rows (tag, version, count, selected, rows of 16 bytes).
std::vector<uint8_t> sBlock(uint16_t rows) {
  // The block has a fixed size whatever `rows` is: a 12-byte header plus 32 slots of 16 bytes
  // gives 524. Callers must pass at most 32 rows, or the count would promise more rows than there
  // are slots.
  std::vector<uint8_t> b(524, 0);
  std::memcpy(b.data(), "KXBL", 4);
  b[4] = 1;
  // The count is stored low byte first: 10 rows give b[8] = 10 and b[9] = 0. The bytes after it
  // stay zero.
  b[8] = static_cast<uint8_t>(rows & 0xff);
  b[9] = static_cast<uint8_t>(rows >> 8);
  // All 32 slots get the value 2.0, used or not. The save and restore test compares whole blocks
  // byte for byte, while the flat form carries the used rows only, so the unused slots here must
  // match what unflattening fills in.
  for (int r = 0; r < 32; ++r) {
    uint8_t* row = b.data() + 12 + 16 * r;
    const float two = 2.0f;
    std::memcpy(row + 4, &two, 4);
    if (r < rows) {
      // Ids count up from 100, so a block of 3 rows holds 100, 101 and 102. Slots past the count
      // keep id 0 and a zero byte at offset 8.
      const uint32_t id = 100 + r;
      std::memcpy(row, &id, 4);
      row[8] = 1;
    }
  }
  return b;
}

class SimHostPlugin : public ::testing::TestWithParam<KXPluginForm> {
 protected:
  std::unique_ptr<KXSimHost> makeHost(const KXSimHostConfig& config = {}) {
    std::unique_ptr<KXSimHost> host(new KXSimHost(GetParam().path, config));
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. After a failed load the test therefore goes on, and its commands
    // report errors.
    EXPECT_TRUE(host->loaded()) << host->loadError();
    return host;
  }
};

TEST(SimHostLoad, MissingPluginIsReportedAndCommandsFail) {
  KXSimHost host("/nonexistent/KXPrismVeil.so");
  EXPECT_FALSE(host.loaded());
  EXPECT_FALSE(host.loadError().empty());
  EXPECT_TRUE(host.registrations().empty());
  // A host without a plug-in answers a command with this error instead of calling an entry point
  // it does not have.
  EXPECT_EQ(PF_Err_INVALID_CALLBACK, host.globalSetup());
}

// Where the last loadable segment of a 64-bit ELF file ends (0 when the bytes are none).
uint64_t sLoadedEnd(const std::vector<char>& file) {
  Elf64_Ehdr header;
  // Zero stands for a file too short to hold the header. The caller's ASSERT_GT turns that into a
  // clear failure before any cut size is derived from it.
  if (file.size() < sizeof header) return 0;
  std::memcpy(&header, file.data(), sizeof header);
  uint64_t end = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const uint64_t at = header.e_phoff + i * sizeof segment;
    if (at + sizeof segment > file.size()) return 0;
    std::memcpy(&segment, file.data() + at, sizeof segment);
    // The maximum makes the order of the program headers irrelevant. The size in the file counts,
    // not the size in memory, since zero-filled data takes no bytes in the file. Segments at 0
    // with 4096 bytes and at 8192 with 1280 bytes end at 9472.
    if (segment.p_type == PT_LOAD) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

// A plug-in file cut inside what the loader maps (a copy interrupted by a full disk) is refused
// with a reason, from the file as given and from the host's private copy, never loaded to die of
// a bus error at its first missing page.
TEST(SimHostLoad, APlugInCutInsideItsLoadableSegmentsIsRefused) {
  std::ifstream in(KX_TEST_PLUGIN_MAC, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<char> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint64_t end = sLoadedEnd(whole);
  // Above 65536, half of the end is more than 32768, so the four sizes below are distinct, rise in
  // order and all fall short of the end.
  ASSERT_GT(end, 65536u);
  const KXTestTempDir dir("kxsimhost-cut");
  ASSERT_FALSE(dir.path().empty());
  const std::string cutPath = dir.path() + "/KXPrismVeil_cut.so";
  // The sizes run from just past the 64-byte ELF header to a single missing byte, so a check that
  // looks only at the header or allows some slack would fail here.
  for (const uint64_t size : {uint64_t{200}, uint64_t{4096}, end / 2, end - 1}) {
    // The stream is a temporary, closed at the end of this statement, so all bytes are in the file
    // before the host opens it. Truncation drops what the previous round wrote.
    std::ofstream(cutPath, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(size));
    for (const bool privateImage : {true, false}) {
      KXSimHostConfig config;
      config.privateImage = privateImage;
      KXSimHost host(cutPath, config);
      EXPECT_FALSE(host.loaded()) << size;
      // The message must name the path the caller gave in both modes, even when the host works
      // from its private copy.
      EXPECT_NE(host.loadError().find("cannot load plug-in " + cutPath + ": the file (" + std::to_string(size) +
                                      " bytes) is cut short inside"),
                std::string::npos)
          << size << ": " << host.loadError();
      EXPECT_EQ(PF_Err_INVALID_CALLBACK, host.globalSetup());
    }
  }
  // cut after its last loadable segment (what follows is only read by tools), it loads
  std::ofstream(cutPath, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(end));
  KXSimHost host(cutPath);
  EXPECT_TRUE(host.loaded()) << host.loadError();
}

TEST_P(SimHostPlugin, RecordsWhatThePluginRegisters) {
  auto host = makeHost();
  // No command has been sent yet: registration happens while the host loads the plug-in, before
  // global setup.
  EXPECT_EQ(PF_Err_NONE, host->dataEntryResult());
  ASSERT_EQ(1u, host->registrations().size());
  const KXSimRegistration& reg = host->registrations()[0];
  EXPECT_EQ("KX Prism Veil", reg.name);
  EXPECT_EQ("KX Prism Veil", reg.matchName);
  EXPECT_EQ("Distort", reg.category);
  EXPECT_EQ("EffectMain", reg.entryPoint);
  EXPECT_EQ(PF_KIND_EFFECT, reg.kind);
  EXPECT_EQ(13, reg.specMajor);
  EXPECT_EQ(28, reg.specMinor);
  EXPECT_EQ(8, reg.reservedInfo);
}

TEST_P(SimHostPlugin, EachHostLoadsItsOwnImage) {
  // The second round shows that no plug-in state outlives a host. If a mark that registration was
  // done survived round 0, round 1 would count no registration instead of one.
  for (int round = 0; round < 2; ++round) {
    auto host = makeHost();
    EXPECT_EQ(PF_Err_NONE, host->globalSetup());
    // Global setup is sent twice on purpose; the plug-in must register with the host only the
    // first time.
    EXPECT_EQ(PF_Err_NONE, host->globalSetup());
    EXPECT_EQ(1u, host->captures().aegpRegistrations.size()) << "round " << round;
    EXPECT_NE(0u, host->versionWord());
    EXPECT_NE(0, host->outFlags() & PF_OutFlag_CUSTOM_UI);
    EXPECT_NE(0, host->outFlags2() & PF_OutFlag2_SUPPORTS_SMART_RENDER);
    EXPECT_TRUE(host->balanced()) << host->describeCounters();
  }
}

TEST_P(SimHostPlugin, ApplicationIdChoosesTheHost) {
  KXSimHostConfig editor;
  editor.applId = PF_APPL_ID_PRMR;
  auto host = makeHost(editor);
  EXPECT_EQ(PF_Err_NONE, host->globalSetup());
  // The vectors are compared as a whole, so the order in which the plug-in adds the formats
  // matters as well as the set.
  const std::vector<PF_PixelFormat> expected = {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64,
                                                PF_PixelFormat_ARGB128};
  EXPECT_EQ(expected, host->captures().backgroundFormats);
  EXPECT_EQ(1, host->suites().acquired(kPFBackgroundFrameSuite, kPFBackgroundFrameSuiteVersion1));
  EXPECT_TRUE(host->balanced()) << host->describeCounters();

  auto compositor = makeHost();
  EXPECT_EQ(PF_Err_NONE, compositor->globalSetup());
  EXPECT_TRUE(compositor->captures().backgroundFormats.empty());
}

TEST_P(SimHostPlugin, MissingSuitesAndFailingCallsAreInjected) {
  KXSimHostConfig editor;
  editor.applId = PF_APPL_ID_PRMR;
  auto host = makeHost(editor);
  // Both faults go in after loading and before global setup, which is where the plug-in asks for
  // the suite and registers. It must absorb them and still report success.
  host->faults().removeSuite(kPFBackgroundFrameSuite);
  host->failAegpRegistration(PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(PF_Err_NONE, host->globalSetup());
  const KXSimCaptures c = host->captures();
  EXPECT_TRUE(c.backgroundFormats.empty());
  EXPECT_TRUE(c.aegpRegistrations.empty());
  // The call log keeps attempts, whereas aegpRegistrations keeps successes, so one failed
  // registration shows as one call and an empty list.
  EXPECT_EQ(1, std::count(c.calls.begin(), c.calls.end(), "AEGP_RegisterWithAEGP"));
  EXPECT_EQ(0, host->suites().acquired(kPFBackgroundFrameSuite, kPFBackgroundFrameSuiteVersion1));
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_P(SimHostPlugin, CommandWithoutWorkLeavesTheOutputRecordAsGiven) {
  auto host = makeHost();
  PF_OutData pattern;
  // A non-zero fill makes stray writes visible, including the writing of zeros, which a cleared
  // record would hide.
  std::memset(&pattern, 0x5C, sizeof(pattern));
  host->setOutDataTemplate(pattern);
  for (PF_Cmd cmd : {34, 40, 1000}) {
    // The extra pointer is not a usable address, so a plug-in that read it for one of these
    // commands would crash the test.
    EXPECT_EQ(PF_Err_NONE, host->command(cmd, reinterpret_cast<void*>(0x10)));
    const PF_OutData out = host->lastOut();
    EXPECT_EQ(0, std::memcmp(&pattern, &out, sizeof(out))) << cmd;
    EXPECT_EQ(cmd, host->lastCommand());
  }
}

TEST_P(SimHostPlugin, ParameterSetupKeepsEveryDeclaredParameter) {
  auto host = makeHost();
  {
    // The inner scope ends the instance before the final balance check, so the handles it holds
    // must have been given back by then.
    KXSimEffect fx(*host);
    ASSERT_EQ(PF_Err_NONE, fx.paramsSetup());
    // The count includes the input layer at index 0, so valid indexes run from 0 to 105.
    EXPECT_EQ(106, fx.numParams());
    EXPECT_EQ(106, fx.reportedNumParams());
    EXPECT_EQ(PF_Param_LAYER, fx.param(0).declared.param_type);
    EXPECT_TRUE(fx.customUIRegistered());
    EXPECT_EQ(PF_CustomEFlag_EFFECT, fx.customUI().events);

    const KXSimParam& popup = fx.param(5);
    EXPECT_EQ(200, popup.declared.uu.id);
    EXPECT_EQ(PF_Param_POPUP, popup.declared.param_type);
    EXPECT_STREQ("Silhouette From", popup.declared.name);
    EXPECT_STREQ("Built-in Rounded Rect|Matte Layer|Self Layer|Shape List",
                 popup.declared.u.pd.u.namesptr);
    // Popup values count from 1, so this is the first of the four choices, "Built-in Rounded
    // Rect".
    EXPECT_EQ(1, fx.popup(5));
    EXPECT_STREQ("Info", fx.param(3).declared.u.button_d.u.namesptr);
    EXPECT_EQ(kBound, fx.indexOfId(1001));
    EXPECT_EQ(-1, fx.indexOfId(4242));

    // The anchor of shape A starts at the middle of the layer.
    EXPECT_EQ(960 << 16, fx.param(13).current.u.td.x_value);
    EXPECT_EQ(540 << 16, fx.param(13).current.u.td.y_value);

    // The arbitrary value is the host's own copy of the default.
    const KXSimParam& bound = fx.param(kBound);
    EXPECT_NE(nullptr, bound.current.u.arb_d.value);
    EXPECT_NE(bound.current.u.arb_d.dephault, bound.current.u.arb_d.value);
    EXPECT_EQ(host->handles().bytes(bound.current.u.arb_d.dephault), fx.arbitraryBytes(kBound));
    const KXSimCounters c = host->counters();
    // The default and the instance's value are two separate handles. They count as held by the
    // instance, not as outstanding, which would mean a leak.
    EXPECT_EQ(2, c.handlesHeld);
    EXPECT_EQ(0, c.handlesOutstanding);
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_P(SimHostPlugin, ValuesAreReadAndSetByIndex) {
  auto host = makeHost();
  KXSimEffect fx(*host);
  ASSERT_EQ(PF_Err_NONE, fx.paramsSetup());
  EXPECT_TRUE(fx.setFloat(kThickness, 12.5));
  EXPECT_DOUBLE_EQ(12.5, fx.floatValue(kThickness));
  // Each setter checks the index and the parameter's type and returns false on a mismatch, so a
  // test that uses a wrong index can notice it.
  EXPECT_FALSE(fx.setFloat(5, 1.0));  // a popup
  EXPECT_FALSE(fx.setCheckbox(kThickness, true));
  EXPECT_FALSE(fx.setFloat(500, 1.0));
  EXPECT_TRUE(fx.setCheckbox(8, true));
  EXPECT_TRUE(fx.checkbox(8));
  EXPECT_TRUE(fx.setPopup(105, 2));
  EXPECT_EQ(2, fx.popup(105));
  EXPECT_TRUE(fx.setAngle(98, 30 << 16));
  EXPECT_EQ(30 << 16, fx.angle(98));
}

TEST_P(SimHostPlugin, FlaggedValueChangesComeBackFromTheEffect) {
  auto host = makeHost();
  KXSimEffect fx(*host);
  ASSERT_EQ(PF_Err_NONE, fx.paramsSetup());
  // The effect changes 37.5 to 38 and flags the parameter, and the host takes the new value over.
  // On the second call 38 needs no change, so the list, which covers the latest command only, is
  // empty.
  fx.setFloat(kThickness, 37.5);
  EXPECT_EQ(PF_Err_NONE, fx.userChangedParam(kThickness));
  EXPECT_DOUBLE_EQ(38.0, fx.floatValue(kThickness));
  EXPECT_EQ(std::vector<PF_ParamIndex>{kThickness}, fx.lastChanged());
  EXPECT_EQ(PF_Err_NONE, fx.userChangedParam(kThickness));
  EXPECT_TRUE(fx.lastChanged().empty());
}

TEST_P(SimHostPlugin, UpdateParamUIIsCapturedAndShown) {
  auto host = makeHost();
  KXSimEffect fx(*host);
  ASSERT_EQ(PF_Err_NONE, fx.paramsSetup());
  ASSERT_TRUE(fx.setArbitraryBytes(kBound, sBlock(10)));
  EXPECT_EQ(PF_Err_NONE, fx.updateParamsUI());
  std::vector<KXSimUpdateParamUICall> calls = host->captures().updateParamUI;
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(kBound, calls[0].index);
  EXPECT_EQ(382, calls[0].uiHeight);
  // The host stores the height it was given, and the next update compares against it. Otherwise
  // the repeated call below would send the same height again.
  EXPECT_EQ(382, fx.param(kBound).current.ui_height);
  EXPECT_EQ(PF_Err_NONE, fx.updateParamsUI());  // already shown at that height
  EXPECT_EQ(1u, host->captures().updateParamUI.size());
  EXPECT_TRUE(host->counters().locksOutstanding == 0);

  // A block the host cannot lock leaves the panel as it is.
  ASSERT_TRUE(fx.setArbitraryBytes(kBound, sBlock(20)));
  host->handles().failLockOf(fx.arbitraryValue(kBound), true);
  EXPECT_EQ(PF_Err_NONE, fx.updateParamsUI());
  EXPECT_EQ(1u, host->captures().updateParamUI.size());
  // The lock works again from here, so the missing suite is the only fault in the next step.
  host->handles().failLockOf(fx.arbitraryValue(kBound), false);

  host->faults().removeSuite(kPFParamUtilsSuite);
  // Here the effect does pass an error on, unlike in global setup, and it must still release any
  // suite it acquired before failing.
  EXPECT_EQ(13, fx.updateParamsUI());
  EXPECT_EQ(0, host->counters().suitesOutstanding);
}

TEST_P(SimHostPlugin, CheckoutsHoldTheCurrentValueAndMustBeCheckedIn) {
  auto host = makeHost();
  KXSimEffect fx(*host);
  ASSERT_EQ(PF_Err_NONE, fx.paramsSetup());
  fx.setFloat(50, 2.25);
  // The test calls the host's callbacks directly, in the place of an effect, so it can leave
  // checkouts open and misuse them.
  const PF_InteractCallbacks& inter = kxSimInteractCallbacks();
  PF_ParamDef a, b;
  ASSERT_EQ(PF_Err_NONE, inter.checkout_param(fx.effectRef(), 50, 0, 1, 30, &a));
  ASSERT_EQ(PF_Err_NONE, inter.checkout_param(fx.effectRef(), 5, 0, 1, 30, &b));
  EXPECT_DOUBLE_EQ(2.25, a.u.fs_d.value);
  EXPECT_EQ(1, b.u.pd.value);
  EXPECT_EQ(2, host->counters().checkoutsOutstanding);
  EXPECT_EQ(2, fx.checkoutsOutstanding());
  // An open checkout alone makes the host unbalanced, which is how a forgotten check-in shows up
  // in other tests.
  EXPECT_FALSE(host->balanced());
  EXPECT_EQ(PF_Err_NONE, inter.checkin_param(fx.effectRef(), &a));
  EXPECT_EQ(PF_Err_NONE, inter.checkin_param(fx.effectRef(), &b));
  EXPECT_EQ(0, host->counters().checkoutsOutstanding);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();

  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, inter.checkin_param(fx.effectRef(), &a));  // twice
  EXPECT_EQ(1, host->counters().badCheckins);
  // With 106 parameters, index 106 is the first one past the end.
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, inter.checkout_param(fx.effectRef(), 106, 0, 1, 30, &a));
  int notARef = 0;
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM,
            inter.checkout_param(reinterpret_cast<PF_ProgPtr>(&notARef), 1, 0, 1, 30, &a));
  host->faults().failCall("checkout_param", PF_Interrupt_CANCEL, 0, 1);
  EXPECT_EQ(PF_Interrupt_CANCEL, inter.checkout_param(fx.effectRef(), 50, 0, 1, 30, &a));
  // A checkout that fails leaves nothing to check in, so the count must stay at zero.
  EXPECT_EQ(0, host->counters().checkoutsOutstanding);
}

TEST_P(SimHostPlugin, ArbitraryCallbacksThroughTheHelpers) {
  auto host = makeHost();
  {
    KXSimEffect fx(*host);
    ASSERT_EQ(PF_Err_NONE, fx.paramsSetup());
    PF_ArbitraryH made = nullptr;
    ASSERT_EQ(PF_Err_NONE, fx.arbNew(&made));
    ASSERT_NE(nullptr, made);
    std::vector<uint8_t> flat;
    ASSERT_EQ(PF_Err_NONE, fx.arbFlattenToBytes(made, &flat));
    // A new value has no rows, so its flat form is the 12-byte header alone, although a stored
    // block takes 524 bytes.
    EXPECT_EQ(12u, flat.size());
    PF_ArbitraryH copy = nullptr;
    ASSERT_EQ(PF_Err_NONE, fx.arbUnflatten(flat.data(), static_cast<A_u_long>(flat.size()), &copy));
    // The start value differs from PF_ArbCompare_EQUAL, so the check passes only if the callback
    // writes its answer.
    PF_ArbCompareResult result = -1;
    EXPECT_EQ(PF_Err_NONE, fx.arbCompare(made, copy, &result));
    EXPECT_EQ(PF_ArbCompare_EQUAL, result);
    char text[64] = {};
    EXPECT_EQ(PF_Err_NONE, fx.arbPrint(made, text, sizeof(text)));
    EXPECT_STREQ("KXBL v1 N=0", text);
    PF_ArbitraryH scanned = nullptr;
    // The printed text is 11 characters long without its terminator. The effect prints values but
    // refuses to read them back, even its own text.
    EXPECT_EQ(PF_Err_CANNOT_PARSE_KEYFRAME_TEXT, fx.arbScan(text, 11, &scanned));
    // Handles from arbNew and arbUnflatten belong to the caller, so both need disposing before the
    // outstanding count can be zero.
    EXPECT_EQ(PF_Err_NONE, fx.arbDispose(made));
    EXPECT_EQ(PF_Err_NONE, fx.arbDispose(copy));
    EXPECT_EQ(PF_Err_NONE, fx.command(PF_Cmd_ARBITRARY_CALLBACK, nullptr));
    EXPECT_EQ(0, host->counters().handlesOutstanding);
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_P(SimHostPlugin, FailedAllocationsLeaveNothingBehind) {
  auto host = makeHost();
  {
    KXSimEffect fx(*host);
    // With a limit of 0 the first allocation already fails, so parameter setup meets the fault
    // when it makes the default arbitrary value.
    host->faults().failAllocationsAfter(0);
    EXPECT_EQ(PF_Err_OUT_OF_MEMORY, fx.paramsSetup());
    EXPECT_GE(fx.numParams(), 1);
    EXPECT_EQ(0, host->handles().outstanding());
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_P(SimHostPlugin, SavedValuesComeBackByIdInAFreshInstance) {
  auto host = makeHost();
  // The project is declared outside the scope because it must outlive the instance it was saved
  // from. It keeps the arbitrary value as flat bytes, so it does not depend on that instance's
  // handles.
  KXSimSavedProject project;
  {
    KXSimEffect fx(*host);
    ASSERT_EQ(PF_Err_NONE, fx.paramsSetup());
    fx.setFloat(kThickness, 42.0);
    fx.setCheckbox(8, true);
    fx.setPopup(5, 3);
    fx.setPoint(13, 10 << 16, 20 << 16);
    // PF_Pixel lists alpha first, so 255, 1, 2, 3 sets blue to 3, the channel checked after
    // restoring.
    fx.setColor(79, PF_Pixel{255, 1, 2, 3});
    // The shift comes before the minus sign because shifting a negative number left is undefined
    // before C++20.
    fx.setAngle(100, -(90 << 16));
    ASSERT_TRUE(fx.setArbitraryBytes(kBound, sBlock(3)));
    ASSERT_EQ(PF_Err_NONE, kxSimSaveProject(fx, &project));
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
  // Every value-holding parameter is stored once, under its id.
  const auto bound = std::find_if(project.values.begin(), project.values.end(),
                                  [](const KXSimSavedValue& v) { return v.id == 1001; });
  ASSERT_NE(project.values.end(), bound);
  // Only used rows are saved: 12 + 16 * 3 = 60 bytes instead of 524.
  EXPECT_EQ(12u + 16u * 3u, bound->flat.size());

  KXSimEffect fresh(*host);
  ASSERT_EQ(PF_Err_NONE, fresh.paramsSetup());
  int restored = 0, skipped = 0;
  ASSERT_EQ(PF_Err_NONE, kxSimRestoreProject(fresh, project, &restored, &skipped));
  EXPECT_EQ(static_cast<int>(project.values.size()), restored);
  EXPECT_EQ(0, skipped);
  EXPECT_DOUBLE_EQ(42.0, fresh.floatValue(kThickness));
  EXPECT_TRUE(fresh.checkbox(8));
  EXPECT_EQ(3, fresh.popup(5));
  EXPECT_EQ(10 << 16, fresh.param(13).current.u.td.x_value);
  EXPECT_EQ(20 << 16, fresh.param(13).current.u.td.y_value);
  EXPECT_EQ(3, fresh.param(79).current.u.cd.value.blue);
  EXPECT_EQ(-(90 << 16), fresh.angle(100));
  // The 60 saved bytes must grow back into the full 524-byte block, unused slots included.
  EXPECT_EQ(sBlock(3), fresh.arbitraryBytes(kBound));
  EXPECT_EQ(0, host->counters().handlesOutstanding);

  // An id the instance does not know is skipped.
  KXSimSavedProject stray;
  stray.values.push_back(KXSimSavedValue());
  stray.values.back().id = 4242;
  stray.values.back().type = PF_Param_FLOAT_SLIDER;
  // An unknown id is not an error, so values saved under ids an instance lacks do not stop a
  // restore. Both counters are set anew by each call: restored drops to 0 here.
  EXPECT_EQ(PF_Err_NONE, kxSimRestoreProject(fresh, stray, &restored, &skipped));
  EXPECT_EQ(0, restored);
  EXPECT_EQ(1, skipped);
}

// The lambda ends each test name with the form, such as RecordsWhatThePluginRegisters/mac, instead
// of an index. GoogleTest requires these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Forms, SimHostPlugin, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<KXPluginForm>& info) { return std::string(info.param.name); });

}  // namespace
