// The simulated host's pieces on their own: fault table, handle table, suite registry, the
// scoped suite holder and suite handler over the host's basic suite, and the parameter rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost.h"

namespace {

TEST(SimHostFaults, NamedCallFailsAfterItsSuccessesForItsCount) {
  KXSimFaults faults;
  // The arguments after the name are the error, the calls that still succeed, and the calls that
  // then fail. Two and two give 0, 0, 7, 7, and after that the fault is used up.
  faults.failCall("add_param", 7, 2, 2);
  const A_Err expected[] = {0, 0, 7, 7, 0, 0};
  for (A_Err e : expected) EXPECT_EQ(e, faults.check("add_param"));
  // Faults are kept by name, so another call is not affected.
  EXPECT_EQ(0, faults.check("checkout_param"));
  faults.failCall("AEGP_ReportInfo", 9);  // from the first call, every time
  for (int i = 0; i < 3; ++i) EXPECT_EQ(9, faults.check("AEGP_ReportInfo"));
  faults.clearCall("AEGP_ReportInfo");
  EXPECT_EQ(0, faults.check("AEGP_ReportInfo"));
}

TEST(SimHostFaults, SuitesGoMissingByVersionOrByName) {
  KXSimFaults faults;
  faults.removeSuite("S", 2);
  EXPECT_TRUE(faults.suiteMissing("S", 2));
  EXPECT_FALSE(faults.suiteMissing("S", 3));
  // Without a version the suite is gone in all versions, as the two checks below sample with 1 and
  // 99.
  faults.removeSuite("T");
  EXPECT_TRUE(faults.suiteMissing("T", 1));
  EXPECT_TRUE(faults.suiteMissing("T", 99));
  faults.restoreSuite("T");
  EXPECT_FALSE(faults.suiteMissing("T", 1));
  // A null name cannot be served, so it counts as missing although no fault was set for it.
  EXPECT_TRUE(faults.suiteMissing(nullptr, 1));
}

TEST(SimHostHandles, AllocationsFailAfterTheirSuccesses) {
  KXSimFaults faults;
  KXSimHandles handles(faults);
  faults.failAllocationsAfter(2);
  PF_Handle a = handles.allocate(4);
  PF_Handle b = handles.allocate(4);
  EXPECT_NE(nullptr, a);
  EXPECT_NE(nullptr, b);
  // Two allocations were allowed and are used up. From here on they keep failing until a negative
  // number lifts the limit.
  EXPECT_EQ(nullptr, handles.allocate(4));
  EXPECT_EQ(nullptr, handles.allocate(4));
  faults.failAllocationsAfter(-1);
  EXPECT_NE(nullptr, handles.allocate(4));
  // Only the three allocations that succeeded are counted; the two refused ones leave nothing to
  // dispose.
  EXPECT_EQ(3, handles.outstanding());
  // The size limit applies without any fault set: one byte over it is refused.
  EXPECT_EQ(nullptr, handles.allocate(KXSimHandles::kMaxHandleSize + 1));
}

TEST(SimHostHandles, NewMemoryIsMarkedAndLocksAreCounted) {
  KXSimFaults faults;
  KXSimHandles handles(faults);
  PF_Handle h = handles.allocate(16);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(16u, handles.size(h));
  // Fresh memory is filled with a known byte, so code that counts on new memory being zero shows
  // itself.
  EXPECT_EQ(std::vector<uint8_t>(16, KXSimHandles::kFreshByte), handles.bytes(h));
  uint8_t* p = static_cast<uint8_t*>(handles.lock(h));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1, handles.locksOutstanding());
  std::memset(p, 1, 16);
  // A lock promises that the pointer stays valid, so both ways of changing the block are refused
  // while it is held. Only the resize counts as a bad call, as the total of 1 at the end shows.
  EXPECT_FALSE(handles.setBytes(h, {2}));  // the host does not move a locked block
  EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, handles.resize(32, &h));
  handles.unlock(h);
  EXPECT_EQ(0, handles.locksOutstanding());
  EXPECT_EQ(std::vector<uint8_t>(16, 1), handles.bytes(h));
  // The same kind of request succeeds once the lock is gone. The handle is passed by address, so
  // the code must go on with whatever h holds afterwards.
  EXPECT_EQ(PF_Err_NONE, handles.resize(20, &h));
  EXPECT_EQ(20u, handles.size(h));
  handles.dispose(h);
  EXPECT_EQ(0, handles.outstanding());
  EXPECT_EQ(1, handles.badCalls());  // the resize of the locked block
}

TEST(SimHostHandles, MisuseIsCountedNotFollowed) {
  KXSimFaults faults;
  KXSimHandles handles(faults);
  // The address is a real one but was not handed out by the table. The four calls below each have
  // to recognise that and add one bad call.
  int notAHandle = 0;
  EXPECT_EQ(nullptr, handles.lock(&notAHandle));
  handles.unlock(&notAHandle);
  handles.dispose(&notAHandle);
  EXPECT_EQ(0u, handles.size(&notAHandle));
  EXPECT_EQ(4, handles.badCalls());

  PF_Handle h = handles.allocate(8);
  handles.unlock(h);  // never locked
  EXPECT_EQ(5, handles.badCalls());
  // Locks nest: two locks on one block count as two and would need two unlocks.
  handles.lock(h);
  handles.lock(h);
  EXPECT_EQ(2, handles.locksOutstanding());
  // Disposing a locked block is one bad call, the sixth, but the block still goes and takes both
  // of its locks out of the count.
  handles.dispose(h);  // disposed while locked
  EXPECT_EQ(6, handles.badCalls());
  EXPECT_EQ(0, handles.locksOutstanding());
  handles.dispose(h);  // twice
  EXPECT_EQ(7, handles.badCalls());
}

TEST(SimHostHandles, LocksFailOnRequest) {
  KXSimFaults faults;
  KXSimHandles handles(faults);
  PF_Handle a = handles.allocate(8);
  PF_Handle b = handles.allocate(8);
  // This fault belongs to one handle, so b can still be locked. The switch in the fault table
  // further down stops b as well.
  handles.failLockOf(a, true);
  EXPECT_EQ(nullptr, handles.lock(a));
  EXPECT_NE(nullptr, handles.lock(b));
  handles.unlock(b);
  faults.failLocks(true);
  EXPECT_EQ(nullptr, handles.lock(b));
  faults.failLocks(false);
  handles.failLockOf(a, false);
  EXPECT_NE(nullptr, handles.lock(a));
  handles.unlock(a);
  EXPECT_EQ(0, handles.locksOutstanding());
  // A lock that failed on request is the host's doing. It counts neither as held nor as misuse, so
  // the plug-in must not unlock it.
  EXPECT_EQ(0, handles.badCalls());
}

TEST(SimHostSuites, ServedByNameAndVersionAndCounted) {
  KXSimFaults faults;
  KXSimSuites suites(faults);
  static const int kTable = 42;
  suites.add("Some Suite", 2, &kTable);
  // Starts non-null to show that a failed acquire clears the pointer and does not leave an old
  // value that could be taken for a suite.
  const void* got = reinterpret_cast<const void*>(1);
  EXPECT_EQ(kSPSuiteNotFoundError, suites.acquire("Some Suite", 1, &got));
  EXPECT_EQ(nullptr, got);
  EXPECT_EQ(kSPNoError, suites.acquire("Some Suite", 2, &got));
  EXPECT_EQ(&kTable, got);
  EXPECT_EQ(1, suites.outstanding());
  EXPECT_EQ(kSPNoError, suites.release("Some Suite", 2));
  // The second release has nothing to give back. It is counted as a bad release and changes
  // neither the outstanding count nor the number of good releases.
  EXPECT_NE(kSPNoError, suites.release("Some Suite", 2));  // not held any more
  EXPECT_EQ(1, suites.badReleases());
  EXPECT_EQ(0, suites.outstanding());
  EXPECT_EQ(1, suites.acquired("Some Suite", 2));
  EXPECT_EQ(1, suites.released("Some Suite", 2));
  faults.removeSuite("Some Suite");
  EXPECT_EQ(kSPSuiteNotFoundError, suites.acquire("Some Suite", 2, &got));
  // The count of acquisitions covers only those that succeeded, so the refused request leaves it
  // at 1.
  EXPECT_EQ(1, suites.acquired("Some Suite", 2));
}

// A host without a plug-in still serves its suites and callbacks.
class SimHostScopes : public ::testing::Test {
 protected:
  // The host is built before the body runs, so it already exists when its basic suite and
  // callbacks are put into the input record.
  SimHostScopes() : host("/nonexistent/plugin.so") {
    in.pica_basicP = kxSimBasicSuite();
    in.utils = kxSimUtilCallbacks();
  }
  KXSimHost host;
  PF_InData in{};
  PF_OutData out{};
};

// The inner braces are the point of the test: one suite is held inside them and none after, with
// no release call in the test itself.
TEST_F(SimHostScopes, ScopedSuiteIsReleasedAtTheEndOfItsScope) {
  {
    KXSuiteScope<AEGP_UtilitySuite6> utility(&in, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
    ASSERT_NE(nullptr, utility.get());
    AEGP_PluginID id = 0;
    EXPECT_EQ(0, utility->AEGP_RegisterWithAEGP(nullptr, "Tester", &id));
    EXPECT_NE(0, id);
    EXPECT_EQ(1, host.suites().outstanding());
  }
  EXPECT_EQ(0, host.suites().outstanding());
  EXPECT_EQ(std::vector<std::string>{"Tester"}, host.captures().aegpRegistrations);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_F(SimHostScopes, MissingSuiteRaises13WithTheMessageOnlyWhenGivenTheOutputRecord) {
  host.faults().removeSuite(kPFParamUtilsSuite);
  // Both attempts raise 13. The first passes no output record, so return_msg has to stay empty;
  // the second passes it and gets the text together with the flag that asks the host to show it.
  try {
    KXSuiteScope<PF_ParamUtilsSuite3> s(&in, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
    FAIL() << "no error raised";
  } catch (PF_Err err) {
    EXPECT_EQ(13, err);
  }
  EXPECT_STREQ("", out.return_msg);
  try {
    KXSuiteScope<PF_ParamUtilsSuite3> s(&in, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &out);
    FAIL() << "no error raised";
  } catch (PF_Err err) {
    EXPECT_EQ(13, err);
  }
  EXPECT_STREQ("Not able to acquire AEFX Suite.", out.return_msg);
  EXPECT_NE(0, out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  // An input record without a basic suite, or no record at all, has to raise an error before any
  // suite can be asked for.
  PF_InData noBasic{};
  EXPECT_THROW(KXSuiteScope<AEGP_UtilitySuite6>(&noBasic, kAEGPUtilitySuite, 13), PF_Err);
  EXPECT_THROW(KXSuiteScope<AEGP_UtilitySuite6>(nullptr, kAEGPUtilitySuite, 13), PF_Err);
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_F(SimHostScopes, SuiteHandlerAcquiresOnceAndReleasesEverything) {
  {
    KXSuiteHandler suites(&in);
    const AEGP_UtilitySuite6* a = suites.utilitySuite6();
    // The second request returns the pointer kept from the first, so the host sees one
    // acquisition, as checked below.
    EXPECT_EQ(a, suites.utilitySuite6());
    EXPECT_NE(nullptr, suites.ansiSuite1());
    EXPECT_EQ(2, host.suites().outstanding());
    EXPECT_EQ(1, host.suites().acquired(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6));
    // The suite is taken away after the handler was built and is still found to be gone, because
    // the handler asks for a suite on its first use. It raises PF_Err_BAD_CALLBACK_PARAM where the
    // scoped holder raises 13.
    host.faults().removeSuite(kPFBackgroundFrameSuite);
    try {
      suites.backgroundFrameSuite1();
      FAIL() << "no error raised";
    } catch (PF_Err err) {
      EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, err);
    }
  }
  EXPECT_EQ(0, host.suites().outstanding());
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST_F(SimHostScopes, AnsiSuiteFormatsLikeTheCLibrary) {
  KXSuiteScope<PF_ANSICallbacksSuite1> ansi(&in, kPFANSISuite, kPFANSISuiteVersion1);
  char buffer[64];
  // Returns the length without the terminator, as sprintf does: "KXBL v1 N=3" has 11 characters.
  EXPECT_EQ(11, ansi->sprintf(buffer, "KXBL v%d N=%lu", 1, 3ul));
  EXPECT_STREQ("KXBL v1 N=3", buffer);
  EXPECT_DOUBLE_EQ(2.0, ansi->sqrt(4.0));
  // Both routes to the function, the suite and the callback table, have to give the same one.
  EXPECT_EQ(in.utils->ansi.sprintf, ansi->sprintf);
}

TEST_F(SimHostScopes, HandleCallbacksReachTheHostsTable) {
  PF_Handle h = in.utils->host_new_handle(10);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(10u, in.utils->host_get_handle_size(h));
  EXPECT_NE(nullptr, in.utils->host_lock_handle(h));
  EXPECT_EQ(1, host.counters().locksOutstanding);
  in.utils->host_unlock_handle(h);
  EXPECT_EQ(PF_Err_NONE, in.utils->host_resize_handle(30, &h));
  EXPECT_EQ(30u, in.utils->host_get_handle_size(h));
  EXPECT_EQ(1, host.counters().handlesOutstanding);
  in.utils->host_dispose_handle(h);
  // The fault applies at once and for one call. An allocation reports failure as null, so the
  // error number itself does not reach the caller.
  host.faults().failCall("host_new_handle", 1, 0, 1);
  EXPECT_EQ(nullptr, in.utils->host_new_handle(10));
  EXPECT_TRUE(host.balanced()) << host.describeCounters();
}

TEST(SimHostParams, DeclaredDefinitionIsCopiedWithItsTexts) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_POPUP;
  def.uu.id = 200;
  std::memset(def.name, 'n', sizeof(def.name));  // no terminator: the host cuts at 31
  std::string items = "One|Two";
  def.u.pd.u.namesptr = items.c_str();
  def.u.pd.num_choices = 2;
  def.u.pd.dephault = 2;
  KXSimParam param;
  kxSimTakeDeclaredParam(def, &param);
  // Overwrites the text that the definition pointed to. The parameter has to hold its own copy,
  // and both its declared and its current definition must point at that copy.
  items = "changed afterwards";
  EXPECT_EQ(std::string(31, 'n'), param.declared.name);
  EXPECT_STREQ("One|Two", param.declared.u.pd.u.namesptr);
  EXPECT_STREQ("One|Two", param.current.u.pd.u.namesptr);
  // A popup starts at its declared default, here 2; the layer size passed in plays no part in it.
  kxSimSetInitialValue(&param, 100, 100);
  EXPECT_EQ(2, param.current.u.pd.value);
}

TEST(SimHostParams, PointStartsAtItsPercentOfTheLayer) {
  KXSimParam param;
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_POINT;
  // Defaults are percentages in 16.16 fixed point, and the result is in pixels in the same format:
  // 65 percent of 1000 is 650, and 50 percent of 600 is 300.
  def.u.td.x_dephault = 65 << 16;
  def.u.td.y_dephault = 50 << 16;
  kxSimTakeDeclaredParam(def, &param);
  kxSimSetInitialValue(&param, 1000, 600);
  EXPECT_EQ(650 << 16, param.current.u.td.x_value);
  EXPECT_EQ(300 << 16, param.current.u.td.y_value);
}

TEST(SimHostParams, ValueCopiesOnlyTheTypesValueFields) {
  struct Case {
    PF_ParamType type;
    bool holdsValue;
  };
  const Case cases[] = {{PF_Param_FLOAT_SLIDER, true}, {PF_Param_CHECKBOX, true},
                        {PF_Param_POPUP, true},        {PF_Param_ANGLE, true},
                        {PF_Param_COLOR, true},        {PF_Param_POINT, true},
                        {PF_Param_ARBITRARY_DATA, true}, {PF_Param_GROUP_START, false},
                        {PF_Param_GROUP_END, false},   {PF_Param_BUTTON, false},
                        {PF_Param_LAYER, false}};
  for (const Case& c : cases) {
    PF_ParamDefUnion from, to;
    // The loop checks only the answer whether a type holds a value at all. Which fields are copied
    // is checked afterwards, on a slider.
    std::memset(&from, 0x11, sizeof(from));
    std::memset(&to, 0, sizeof(to));
    EXPECT_EQ(c.holdsValue, kxSimCopyValue(c.type, from, &to)) << kxSimParamTypeName(c.type);
  }
  PF_ParamDefUnion from, to;
  std::memset(&from, 0, sizeof(from));
  std::memset(&to, 0, sizeof(to));
  from.fs_d.value = 3.5;
  from.fs_d.valid_max = 9.0f;
  kxSimCopyValue(PF_Param_FLOAT_SLIDER, from, &to);
  EXPECT_EQ(3.5, to.fs_d.value);
  // The limit belongs to the declaration and not to the value, so it stays as it was in the
  // target.
  EXPECT_EQ(0.0f, to.fs_d.valid_max);
}

TEST(SimHostParams, TypeNames) {
  EXPECT_STREQ("float_slider", kxSimParamTypeName(PF_Param_FLOAT_SLIDER));
  EXPECT_STREQ("arbitrary", kxSimParamTypeName(PF_Param_ARBITRARY_DATA));
  EXPECT_STREQ("group_start", kxSimParamTypeName(PF_Param_GROUP_START));
  // A number outside the known types still gives a printable name and not null.
  EXPECT_STREQ("unknown", kxSimParamTypeName(99));
}

}  // namespace
