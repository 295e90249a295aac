/*
 * Implements the functions behind the host's built-in suites and registers their tables. A call
 * first passes through kxSimEnterCall, which gives the current host, or null and the error to
 * return. It then checks its arguments and either notes them in the host's captures or hands the
 * work to the host, the effect or the render session. kxSimAddStandardSuites() puts the tables,
 * with the ANSI one defined elsewhere, into a KXSimSuites under name and version.
 */
#include "simhost/KXSimHost_StandardSuites.h"

#include <cstring>

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_RenderSession.h"

namespace {

// A std::string must not be built from a null pointer, so null becomes an empty string.
std::string kxSimText(const char* text) { return text ? std::string(text) : std::string(); }

// ---- AEGP Utility Suite 6 ----
A_Err kxSimReportInfo(AEGP_PluginID id, const char* text) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("AEGP_ReportInfo", &err);
  if (!host) return err;
  // The text is copied into the capture, since the pointer belongs to the caller.
  host->capture([&](KXSimCaptures& c) { c.reportInfo.push_back({id, kxSimText(text)}); });
  return A_Err(0);
}

A_Err kxSimRegisterWithAEGP(AEGP_GlobalRefcon, const char* name, AEGP_PluginID* id) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("AEGP_RegisterWithAEGP", &err);
  if (!host) return err;
  // Checked before an id is drawn, so a refused call uses up no plugin id and captures no
  // registration.
  if (!id) return PF_Err_BAD_CALLBACK_PARAM;
  *id = host->nextAegpPluginId();
  host->capture([&](KXSimCaptures& c) { c.aegpRegistrations.push_back(kxSimText(name)); });
  return A_Err(0);
}

// Quiet-error scopes are counted until they end.
A_Err kxSimStartQuietErrors(AEGP_ErrReportState* state) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("AEGP_StartQuietErrors", &err);
  if (!host) return err;
  // The state carries nothing and may be null. The open scopes are counted in the host's paths,
  // which is why the matching end ignores its arguments.
  if (state) std::memset(state, 0, sizeof(*state));
  host->paths().quietStart();
  return A_Err(0);
}

// A failed end (an injected fault) still ends the scope.
A_Err kxSimEndQuietErrors(A_Boolean, AEGP_ErrReportState*) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("AEGP_EndQuietErrors", &err);
  // An injected fault leaves `host` null, so the current host is fetched directly in order to
  // close the scope. With no host at all, `owner` stays null and the error from kxSimEnterCall is
  // returned.
  KXSimHost* owner = host ? host : KXSimHost::current();
  const bool ended = owner && owner->paths().quietEnd();
  if (err) return err;
  // A false from quietEnd() becomes a parameter error, but an error from kxSimEnterCall takes
  // precedence.
  return ended ? A_Err(0) : A_Err(PF_Err_BAD_CALLBACK_PARAM);
}

A_Err kxSimStartUndoGroup(const char*) {
  A_Err err;
  // There is no work behind an undo group: the error kxSimEnterCall stores, success included, is
  // the whole answer.
  kxSimEnterCall("AEGP_StartUndoGroup", &err);
  return err;
}

A_Err kxSimEndUndoGroup() {
  A_Err err;
  kxSimEnterCall("AEGP_EndUndoGroup", &err);
  return err;
}

A_Err kxSimIsScriptingAvailable(A_Boolean* available) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("AEGP_IsScriptingAvailable", &err);
  if (!host) return err;
  if (!available) return PF_Err_BAD_CALLBACK_PARAM;
  *available = host->config().scriptingAvailable ? 1 : 0;
  return A_Err(0);
}

// The script engine stand-in answers (KXSimHost_Script.h); every text is recorded.
A_Err kxSimExecuteScript(AEGP_PluginID, const char* script, A_Boolean, AEGP_MemHandle* result,
                         AEGP_MemHandle* error) {
  // Cleared before anything can fail, so that a caller looking at the handles after an error finds
  // null and not leftovers. Both are optional.
  if (result) *result = nullptr;
  if (error) *error = nullptr;
  A_Err err;
  KXSimHost* host = kxSimEnterCall("AEGP_ExecuteScript", &err);
  if (!host) return err;
  // Captured before the script runs, so a script that fails is recorded too; a call stopped by a
  // fault is not.
  host->capture([&](KXSimCaptures& c) { c.scripts.push_back(kxSimText(script)); });
  return host->script().execute(*host, script, result, error);
}

// The entries are matched to the suite's slots by position, so their order must follow the
// struct's declaration.
const AEGP_UtilitySuite6 sUtility6 = {kxSimReportInfo,       kxSimRegisterWithAEGP,
                                      kxSimStartQuietErrors, kxSimEndQuietErrors,
                                      kxSimStartUndoGroup,   kxSimEndUndoGroup,
                                      kxSimIsScriptingAvailable, kxSimExecuteScript};

// ---- PF Param Utils Suite 3 ----
KXSimEffect* kxSimEffectOf(KXSimHost* host, PF_ProgPtr ref) {
  KXSimEffect* effect = nullptr;
  // Null when the reference does not resolve; callers turn that into a parameter error.
  return host->resolveRef(ref, &effect) ? effect : nullptr;
}

PF_Err kxSimUpdateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("PF_UpdateParamUI", &err);
  if (!host) return err;
  KXSimEffect* effect = kxSimEffectOf(host, ref);
  if (!effect) return PF_Err_BAD_CALLBACK_PARAM;
  return effect->serveUpdateParamUI(index, def);
}

// A summary of a value: a hash of the bytes that make it up.
uint64_t kxSimHash(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Each byte is xored in and the product wraps at 64 bits. Passing an earlier result as `h`
  // chains a second range onto the first, and a size of 0 returns `h` unchanged.
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

PF_Err kxSimGetCurrentState(PF_ProgPtr ref, PF_ParamIndex index, const A_Time*, const A_Time*,
                            PF_State* state) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("PF_GetCurrentState", &err);
  if (!host) return err;
  KXSimEffect* effect = kxSimEffectOf(host, ref);
  if (!effect || !state || !effect->validIndex(index)) return PF_Err_BAD_CALLBACK_PARAM;
  const KXSimParam& param = effect->param(index);
  // Zeroed first because the whole union is hashed: bytes the copy does not write would otherwise
  // differ from call to call and make equal values look different.
  PF_ParamDefUnion value{};
  kxSimCopyValue(param.current.param_type, param.current.u, &value);
  uint64_t h = kxSimHash(&value, sizeof(value));
  // The union is not enough for arbitrary data, so its bytes are chained onto the hash and a
  // change in them changes the state.
  if (param.current.param_type == PF_Param_ARBITRARY_DATA) {
    const std::vector<uint8_t> bytes = effect->arbitraryBytes(index);
    h = kxSimHash(bytes.data(), bytes.size(), h);
  }
  // Clears the fields not set below, as kxSimAreStatesIdentical() compares the entire struct.
  std::memset(state, 0, sizeof(*state));
  // The index is part of the state, so two parameters with equal values still differ. The hash is
  // split into halves: 0x1111111122222222 puts 0x22222222 in slot 1 and 0x11111111 in slot 2. The
  // time arguments play no part.
  state->reserved[0] = index;
  state->reserved[1] = static_cast<A_long>(h);
  state->reserved[2] = static_cast<A_long>(h >> 32);
  return PF_Err_NONE;
}

PF_Err kxSimAreStatesIdentical(PF_ProgPtr, const PF_State* a, const PF_State* b,
                               A_Boolean* identical) {
  A_Err err;
  if (!kxSimEnterCall("PF_AreStatesIdentical", &err)) return err;
  // The reference is not looked at; the answer comes from the raw bytes of the two states alone.
  if (!a || !b || !identical) return PF_Err_BAD_CALLBACK_PARAM;
  *identical = std::memcmp(a, b, sizeof(*a)) == 0;
  return PF_Err_NONE;
}

// The host keeps no keyframes.
PF_Err kxSimGetKeyframeCount(PF_ProgPtr ref, PF_ParamIndex index, A_long* count) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("PF_GetKeyframeCount", &err);
  if (!host) return err;
  KXSimEffect* effect = kxSimEffectOf(host, ref);
  // The arguments are checked in full although the answer is the same 0 for each valid parameter.
  if (!effect || !count || !effect->validIndex(index)) return PF_Err_BAD_CALLBACK_PARAM;
  *count = 0;
  return PF_Err_NONE;
}

const PF_ParamUtilsSuite3 sParamUtils3 = {kxSimUpdateParamUI, kxSimGetCurrentState,
                                          kxSimAreStatesIdentical, kxSimGetKeyframeCount};

// ---- PF Background Frame Suite 1 ----
PF_Err kxSimAddSupportedBackgroundFormat(PF_ProgPtr ref, A_long, PF_PixelFormat format) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("AddSupportedBackgroundFormat", &err);
  if (!host) return err;
  KXSimEffect* effect = nullptr;
  // The reference must resolve before the format is captured, so refused calls leave no trace in
  // the list.
  if (!host->resolveRef(ref, &effect)) return PF_Err_BAD_CALLBACK_PARAM;
  host->capture([&](KXSimCaptures& c) { c.backgroundFormats.push_back(format); });
  return PF_Err_NONE;
}

PF_Err kxSimGetBackgroundFrame(PF_ProgPtr ref, const PF_LayerDef** frame, PF_PixelFormat* format) {
  A_Err err;
  KXSimHost* host = kxSimEnterCall("GetBackgroundFrame", &err);
  if (!host) return err;
  KXSimEffect* effect = nullptr;
  if (!host->resolveRef(ref, &effect) || !frame) return PF_Err_BAD_CALLBACK_PARAM;
  // Gives `format` a defined value when neither source writes one. The reference is followed below
  // only because resolveRef() accepted it here.
  PF_PixelFormat held = PF_PixelFormat_INVALID;
  // A render's own background frame first, else the one set on the host.
  const PF_LayerDef* own = ref->session ? ref->session->backgroundFrame(&held) : nullptr;
  *frame = own ? own : host->backgroundFrame(&held);
  // The format is optional for the caller, the frame pointer is not.
  if (format) *format = held;
  return PF_Err_NONE;
}

const PF_BackgroundFrameSuite1 sBackground1 = {kxSimAddSupportedBackgroundFormat,
                                               kxSimGetBackgroundFrame};

// The calls these suites serve, for fault injection.
KX_SIM_DECLARE_CALLS("AEGP_EndQuietErrors", "AEGP_EndUndoGroup", "AEGP_ExecuteScript",
                     "AEGP_IsScriptingAvailable", "AEGP_RegisterWithAEGP", "AEGP_ReportInfo",
                     "AEGP_StartQuietErrors", "AEGP_StartUndoGroup", "AddSupportedBackgroundFormat",
                     "GetBackgroundFrame", "PF_AreStatesIdentical", "PF_GetCurrentState",
                     "PF_GetKeyframeCount", "PF_UpdateParamUI");

}  // namespace

// Only the addresses are stored, so the tables must outlive `suites`; the three defined here are
// static and do.
void kxSimAddStandardSuites(KXSimSuites& suites) {
  suites.add(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6, &sUtility6);
  suites.add(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &sParamUtils3);
  suites.add(kPFANSISuite, kPFANSISuiteVersion1, &kxSimAnsiCallbacks());
  suites.add(kPFBackgroundFrameSuite, kPFBackgroundFrameSuiteVersion1, &sBackground1);
}
