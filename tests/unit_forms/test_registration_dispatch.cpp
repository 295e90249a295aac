// The registration entry and the command dispatcher: which commands do work, which return 0
// untouched, and how errors and exceptions leave a command.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "KXPrismVeil_About.h"
#include "KXPrismVeil_CommandGuard.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Registration.h"
#include "KXPrismVeil_Strings.h"
#include "test_registration_expected.h"

// Drives the plug-in's two exported entries, and the guard that EffectMain's commands are
// specified by, with records prefilled with recognisable values. Comparing a record with a
// snapshot taken before the call shows whether a command wrote anything. Stub handlers passed to
// kxRunCommand show how thrown and returned errors become a command's result. Some tests change
// process-wide state, namely the plug-in id flag and the mutex-guarded selection map, so they set
// up or restore that state themselves.
KX_EXPORT PF_Err PluginDataEntryFunction(PF_PluginDataPtr, PF_PluginDataCB, SPBasicSuite*, const char*,
                                         const char*);
KX_EXPORT PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
#if defined(KX_PLATFORM_WINDOWS)
KX_EXPORT A_long NvOptimusEnablementCuda;
#endif

namespace {

// ---- Registration entry ----------------------------------------------------------------------

struct Registered {
  int calls = 0;
  PF_PluginDataPtr data = nullptr;
  KXExpectedRegistration facts{};
  PF_Err answer = 0;
};
// The registration callback is a plain function, so it reaches the running test's record here. It
// must be set before the entry function is called.
Registered* sRegistered = nullptr;

// Stands in for the host's callback. The texts are copied into strings, so they can be compared
// after the call whatever the caller's pointers do, but none of them may be null.
PF_Err sRecordRegistration(PF_PluginDataPtr data, const char* name, const char* match_name, const char* category,
                           const char* entry, A_long kind, A_long major, A_long minor, A_long reserved)
{
  Registered& r = *sRegistered;
  ++r.calls;
  r.data = data;
  r.facts = {name, match_name, category, entry, kind, major, minor, reserved};
  return r.answer;
}

TEST(RegistrationEntry, RegistersOneEffectWithTheFactsAndReturnsTheHostsAnswer)
{
  // Success, a known error and an arbitrary negative code: the host's answer must come back
  // unchanged, not translated.
  for (PF_Err answer : {PF_Err(0), PF_Err(PF_Err_OUT_OF_MEMORY), PF_Err(-7)}) {
    Registered r;
    r.answer = answer;
    sRegistered = &r;
    // Only its address is used, to show that the host's data pointer reaches the callback as
    // given.
    int token = 0;
    EXPECT_EQ(PluginDataEntryFunction(&token, sRecordRegistration, nullptr, "any host", "1.0"), answer);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.data, &token);
    EXPECT_EQ(r.facts, kKXExpectedRegistration);
    sRegistered = nullptr;
  }
}

TEST(RegistrationEntry, WithoutACallbackNothingIsRegistered)
{
  EXPECT_EQ(PluginDataEntryFunction(nullptr, nullptr, nullptr, nullptr, nullptr), PF_Err_INVALID_CALLBACK);
}

#if defined(KX_PLATFORM_WINDOWS)
TEST(RegistrationEntry, WindowsPluginAsksForTheDiscreteGpu)
{
  EXPECT_EQ(NvOptimusEnablementCuda, 1);
}
#endif

// ---- Dispatcher ------------------------------------------------------------------------------

struct Records {
  PF_InData in{};
  PF_OutData out{};
  int effectRef = 0;
  Records()
  {
    in.appl_id = PF_APPL_ID_FXTC;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&effectRef);
    // No byte is zero, so the buffer holds no terminator. A test may read it as a string only
    // after a command has written one.
    std::memset(out.return_msg, 'q', sizeof(out.return_msg));
    // Arbitrary non-zero values, so that clearing a field is as visible as setting it.
    out.out_flags = 0x5A5A;
    out.out_flags2 = 0x0A0A;
    out.my_version = 0x1234;
  }
};

// Compares raw bytes, so pointers are compared as addresses and not by what they point to. A
// copied Records still holds the effect_ref of its source, which is why an untouched record equals
// its snapshot.
bool sSameBytes(const Records& a, const Records& b)
{
  return std::memcmp(&a.in, &b.in, sizeof(a.in)) == 0 && std::memcmp(&a.out, &b.out, sizeof(a.out)) == 0;
}

TEST(Dispatcher, CommandsWithoutWorkAndUnknownNumbersReturnZeroAndTouchNothing)
{
  // Mixes idle commands inside the known range with numbers beyond both ends, including the
  // extreme int values, where an unchecked table index would go wrong.
  const PF_Cmd kIdle[] = {2, 6, 7, 9, 10, 12, 16, 17, 18, 19, 20, 21, 25, 26, 27, 28, 29, 30,
                          34, 35, 64, 1000, INT_MAX, -1, INT_MIN};
  for (PF_Cmd cmd : kIdle) {
    SCOPED_TRACE(cmd);
    Records r;
    const Records before = r;
    // Passed as the command's extra record. The pattern shows that an idle command does not write
    // through that pointer either.
    char extra[64];
    std::memset(extra, 0x77, sizeof(extra));
    EXPECT_EQ(EffectMain(cmd, &r.in, &r.out, nullptr, nullptr, extra), PF_Err_NONE);
    EXPECT_TRUE(sSameBytes(r, before));
    for (char c : extra) ASSERT_EQ(c, 0x77);
  }
}

// Reports a failure from inside the handler, so a wrong call is noticed even if its return value
// were replaced on the way out.
PF_Err sMustNotRun(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  ADD_FAILURE() << "a command above the last known one reached its handler";
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

TEST(Dispatcher, NumbersAboveTheLastCommandNeverReachAHandler)
{
  Records r;
  // 34 is the first number above the range; 33 still reaches its handler, as the next test shows.
  for (PF_Cmd cmd : {34, 35, 1000, INT_MAX}) {
    EXPECT_EQ(kxRunCommand(sMustNotRun, cmd, &r.in, &r.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  }
}

PF_Err sThrowOutOfMemory(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  throw std::bad_alloc();
}
// Throws the error code itself as the exception value. The guard must return that value, not a
// general failure code.
PF_Err sThrowCancel(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  throw PF_Err(PF_Interrupt_CANCEL);
}
PF_Err sThrowOther(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  throw std::logic_error("broken");
}
PF_Err sReturnCancel(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
  return PF_Interrupt_CANCEL;
}

TEST(Dispatcher, AHandlerThrowingOrReturningBecomesTheCommandsCode)
{
  Records r;
  // Both ends of the known range and two commands between them, so the conversion does not depend
  // on which command runs.
  for (PF_Cmd cmd : {0, 13, 24, 33}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(kxRunCommand(sThrowOutOfMemory, cmd, &r.in, &r.out, nullptr, nullptr, nullptr), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(kxRunCommand(sThrowCancel, cmd, &r.in, &r.out, nullptr, nullptr, nullptr), PF_Interrupt_CANCEL);
    EXPECT_EQ(kxRunCommand(sReturnCancel, cmd, &r.in, &r.out, nullptr, nullptr, nullptr), PF_Interrupt_CANCEL);
    // An exception that is neither an allocation failure nor an error code becomes the general
    // internal error.
    EXPECT_EQ(kxRunCommand(sThrowOther, cmd, &r.in, &r.out, nullptr, nullptr, nullptr),
              PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
}

TEST(Dispatcher, AboutAndTheInfoButtonWriteTheirTexts)
{
  Records about;
  EXPECT_EQ(EffectMain(PF_Cmd_ABOUT, &about.in, &about.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  // rfind with position 0 tests for a prefix. It stops after "v1.5." because the forms differ in
  // the next digit, 3 on Windows and 1 on Mac.
  EXPECT_EQ(std::string(about.out.return_msg).rfind("KX Prism Veil v1.5.", 0), 0u);

  Records info;
  PF_UserChangedParamExtra extra{3};
  EXPECT_EQ(EffectMain(PF_Cmd_USER_CHANGED_PARAM, &info.in, &info.out, nullptr, nullptr, &extra), PF_Err_NONE);
  // The expected text comes from calling the handler directly, so this checks only that parameter
  // 3 is routed to it.
  Records direct;
  KXInfoButton(&direct.in, &direct.out);
  EXPECT_STREQ(info.out.return_msg, direct.out.return_msg);
}

TEST(Dispatcher, LicenseButtonThroughTheDispatcher)
{
  const bool saved = g_kxAegpPluginIdValid;
  // Without a valid id the handler answers in the message buffer and needs no suite. The old value
  // is put back below for later tests.
  g_kxAegpPluginIdValid = false;
  Records r;
  PF_UserChangedParamExtra extra{4};
  EXPECT_EQ(EffectMain(PF_Cmd_USER_CHANGED_PARAM, &r.in, &r.out, nullptr, nullptr, &extra), PF_Err_NONE);
  // The prefix runs as far as "and can" because the text for a missing suite starts with the same
  // words and differs only from there.
  EXPECT_EQ(std::string(r.out.return_msg).rfind("License text is embedded in KX Prism Veil and can", 0), 0u);
  g_kxAegpPluginIdValid = saved;
}

TEST(Dispatcher, UserChangedParamWithoutExtraOrForAnotherParameterDoesNothing)
{
  // Includes 2 and 5, the direct neighbours of the two button parameters 3 and 4.
  for (PF_ParamIndex index : {0, 1, 2, 5, 48, 50, 103, 105, 106, -1}) {
    SCOPED_TRACE(index);
    Records r;
    const Records before = r;
    PF_UserChangedParamExtra extra{index};
    EXPECT_EQ(EffectMain(PF_Cmd_USER_CHANGED_PARAM, &r.in, &r.out, nullptr, nullptr, &extra), PF_Err_NONE);
    EXPECT_TRUE(sSameBytes(r, before));
  }
  Records r;
  const Records before = r;
  EXPECT_EQ(EffectMain(PF_Cmd_USER_CHANGED_PARAM, &r.in, &r.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_TRUE(sSameBytes(r, before));
}

// Takes the mutex itself, so it must not be called while the caller holds it: a std::mutex cannot
// be locked twice by one thread.
size_t sSelectionCount()
{
  std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
  return g_kxShapeListUISelections.size();
}
bool sHasSelection(PF_ProgPtr ref)
{
  std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
  return g_kxShapeListUISelections.count(ref) != 0;
}

TEST(Dispatcher, SequenceSetupAndSetdownForgetTheInstancesRowGlobalSetdownForgetsAll)
{
  Records a, b;
  {
    // The lock ends with this block, before EffectMain and the helpers below run, since the
    // helpers lock the same mutex.
    std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
    g_kxShapeListUISelections.clear();
    // Keys are the addresses of each record's own effectRef, so a and b count as two effect
    // instances.
    g_kxShapeListUISelections[a.in.effect_ref] = 3;
    g_kxShapeListUISelections[b.in.effect_ref] = 5;
  }
  EXPECT_EQ(EffectMain(PF_Cmd_SEQUENCE_SETUP, &a.in, &a.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_FALSE(sHasSelection(a.in.effect_ref));
  EXPECT_TRUE(sHasSelection(b.in.effect_ref));
  // An instance without an entry sets down quietly, as does one without records.
  EXPECT_EQ(EffectMain(PF_Cmd_SEQUENCE_SETDOWN, &a.in, &a.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(EffectMain(PF_Cmd_SEQUENCE_SETDOWN, nullptr, nullptr, nullptr, nullptr, nullptr), PF_Err_NONE);
  Records noRef;
  noRef.in.effect_ref = nullptr;
  EXPECT_EQ(EffectMain(PF_Cmd_SEQUENCE_SETUP, &noRef.in, &noRef.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  // Still just b's entry: the repeated setdown, the null records and the null reference neither
  // removed an entry nor added one.
  EXPECT_EQ(sSelectionCount(), 1u);
  EXPECT_EQ(EffectMain(PF_Cmd_SEQUENCE_SETDOWN, &b.in, &b.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(sSelectionCount(), 0u);

  {
    std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
    g_kxShapeListUISelections[a.in.effect_ref] = 1;
    g_kxShapeListUISelections[b.in.effect_ref] = 2;
  }
  // Taken here because a has already been through earlier commands; only the global setdown is to
  // be judged.
  const Records before = a;
  EXPECT_EQ(EffectMain(PF_Cmd_GLOBAL_SETDOWN, &a.in, &a.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(sSelectionCount(), 0u);
  EXPECT_TRUE(sSameBytes(a, before));
}

TEST(Dispatcher, GlobalSetupWithoutAHostStillReportsVersionAndFlags)
{
  Records r;
  r.in.pica_basicP = nullptr;  // no suites at all: registration fails quietly
  EXPECT_EQ(EffectMain(PF_Cmd_GLOBAL_SETUP, &r.in, &r.out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(r.out.my_version, kKXRegistrationFacts.versionWord);
  // The record started with other flag bits set, so equality shows that the flags are replaced and
  // not merged.
  EXPECT_EQ(r.out.out_flags, kKXRegistrationFacts.outFlags);
  EXPECT_EQ(r.out.out_flags2, kKXRegistrationFacts.outFlags2);
  EXPECT_EQ(r.out.return_msg[0], 'q') << "no message";
}

}  // namespace
