#include "simhost/KXSimHost_Callbacks.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_RenderSession.h"

namespace {

// The effect behind a reference, or an error code for the callback to return.
PF_Err kxSimEffectFor(PF_ProgPtr ref, const char* call, KXSimHost** hostOut,
                      KXSimEffect** effectOut) {
  KXSimHost* host = KXSimHost::current();
  *hostOut = host;
  *effectOut = nullptr;
  if (!host) return PF_Err_INVALID_CALLBACK;
  host->logCall(call);
  if (!host->resolveRef(ref, effectOut) || !*effectOut) return PF_Err_BAD_CALLBACK_PARAM;
  return host->faults().check(call);
}

PF_Err kxSimCheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                          PF_ParamDef* def) {
  KXSimHost* host;
  KXSimEffect* effect;
  if (PF_Err err = kxSimEffectFor(ref, "checkout_param", &host, &effect)) return err;
  if (PF_Err err = effect->serveCheckout(index, def)) return err;
  if (!ref->session) return PF_Err_NONE;
  // During a render a point comes in render pixels, a layer parameter with its layer's pixels.
  ref->session->valueToRenderPixels(def);
  if (def->param_type == PF_Param_LAYER) ref->session->attachLayerParam(index, def);
  return PF_Err_NONE;
}

PF_Err kxSimCheckinParam(PF_ProgPtr ref, PF_ParamDef* def) {
  KXSimHost* host;
  KXSimEffect* effect;
  const PF_Err fault = kxSimEffectFor(ref, "checkin_param", &host, &effect);
  if (!effect) return fault;
  // A check-in the host answers with an error still ends the checkout: the effect has no way
  // to hand the definition back a second time.
  const PF_Err err = effect->serveCheckin(def);
  if (err == PF_Err_NONE && ref->session) ref->session->releaseLayerParam(def);
  return fault ? fault : err;
}

PF_Err kxSimAddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  KXSimHost* host;
  KXSimEffect* effect;
  if (PF_Err err = kxSimEffectFor(ref, "add_param", &host, &effect)) return err;
  return effect->serveAddParam(index, def);
}

PF_Err kxSimAbort(PF_ProgPtr ref) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return PF_Err_INVALID_CALLBACK;
  KXSimEffect* effect = nullptr;
  if (!host->resolveRef(ref, &effect)) return PF_Err_BAD_CALLBACK_PARAM;
  // A test cancels at a chosen call by failing "abort" (not logged: renders ask it often).
  if (const A_Err injected = host->faults().check("abort")) return injected;
  return host->config().abortStatus;
}

PF_Err kxSimProgress(PF_ProgPtr ref, A_long, A_long) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return PF_Err_INVALID_CALLBACK;
  KXSimEffect* effect = nullptr;
  if (!host->resolveRef(ref, &effect)) return PF_Err_BAD_CALLBACK_PARAM;
  return host->config().abortStatus;
}

PF_Err kxSimRegisterUI(PF_ProgPtr ref, PF_CustomUIInfo* info) {
  KXSimHost* host;
  KXSimEffect* effect;
  if (PF_Err err = kxSimEffectFor(ref, "register_ui", &host, &effect)) return err;
  return effect->serveRegisterUI(info);
}

// ---- Handles ----
PF_Handle kxSimNewHandle(A_u_LLong size) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return nullptr;
  host->logCall("host_new_handle");
  if (host->faults().check("host_new_handle")) return nullptr;
  return host->handles().allocate(size);
}

void* kxSimLockHandle(PF_Handle handle) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return nullptr;
  host->logCall("host_lock_handle");
  if (host->faults().check("host_lock_handle")) return nullptr;
  return host->handles().lock(handle);
}

// The calls that answer nothing fail by doing nothing: the host keeps what the effect gave back.
void kxSimUnlockHandle(PF_Handle handle) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return;
  host->logCall("host_unlock_handle");
  if (host->faults().check("host_unlock_handle")) {
    host->handles().refuseUnlock(handle);
    return;
  }
  host->handles().unlock(handle);
}

void kxSimDisposeHandle(PF_Handle handle) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return;
  host->logCall("host_dispose_handle");
  if (host->faults().check("host_dispose_handle")) {
    host->handles().refuseDispose(handle);
    return;
  }
  host->handles().dispose(handle);
}

A_u_LLong kxSimGetHandleSize(PF_Handle handle) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return 0;
  host->logCall("host_get_handle_size");
  if (host->faults().check("host_get_handle_size")) return 0;
  return host->handles().size(handle);
}

PF_Err kxSimResizeHandle(A_u_LLong size, PF_Handle* handle) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return PF_Err_INVALID_CALLBACK;
  host->logCall("host_resize_handle");
  if (PF_Err err = host->faults().check("host_resize_handle")) return err;
  return host->handles().resize(size, handle);
}

// ---- The C library, as hosts hand it out: sprintf without a length limit ----
int kxSimSprintf(char* buffer, const char* format, ...) {
  if (KXSimHost* host = KXSimHost::current()) host->logCall("sprintf");
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

A_FpLong kxSimAtan(A_FpLong x) { return std::atan(x); }
A_FpLong kxSimAtan2(A_FpLong y, A_FpLong x) { return std::atan2(y, x); }
A_FpLong kxSimCeil(A_FpLong x) { return std::ceil(x); }
A_FpLong kxSimCos(A_FpLong x) { return std::cos(x); }
A_FpLong kxSimExp(A_FpLong x) { return std::exp(x); }
A_FpLong kxSimFabs(A_FpLong x) { return std::fabs(x); }
A_FpLong kxSimFloor(A_FpLong x) { return std::floor(x); }
A_FpLong kxSimFmod(A_FpLong x, A_FpLong y) { return std::fmod(x, y); }
A_FpLong kxSimHypot(A_FpLong x, A_FpLong y) { return std::hypot(x, y); }
A_FpLong kxSimLog(A_FpLong x) { return std::log(x); }
A_FpLong kxSimLog10(A_FpLong x) { return std::log10(x); }
A_FpLong kxSimPow(A_FpLong x, A_FpLong y) { return std::pow(x, y); }
A_FpLong kxSimSin(A_FpLong x) { return std::sin(x); }
A_FpLong kxSimSqrt(A_FpLong x) { return std::sqrt(x); }
A_FpLong kxSimTan(A_FpLong x) { return std::tan(x); }
char* kxSimStrcpy(char* dst, const char* src) { return std::strcpy(dst, src); }
A_FpLong kxSimAsin(A_FpLong x) { return std::asin(x); }
A_FpLong kxSimAcos(A_FpLong x) { return std::acos(x); }

const PF_ANSICallbacks sAnsi = {kxSimAtan, kxSimAtan2, kxSimCeil,  kxSimCos,   kxSimExp,
                                kxSimFabs, kxSimFloor, kxSimFmod,  kxSimHypot, kxSimLog,
                                kxSimLog10, kxSimPow,  kxSimSin,   kxSimSqrt,  kxSimTan,
                                kxSimSprintf, kxSimStrcpy, kxSimAsin, kxSimAcos};

const PF_InteractCallbacks sInteract = {kxSimCheckoutParam, kxSimCheckinParam, kxSimAddParam,
                                        kxSimAbort,         kxSimProgress,     kxSimRegisterUI};

PF_UtilCallbacks sUtils = {kxSimNewHandle,     kxSimLockHandle,   kxSimUnlockHandle,
                           kxSimDisposeHandle, kxSimGetHandleSize, kxSimResizeHandle, sAnsi};

// ---- Basic suite ----
SPErr kxSimAcquireSuite(const char* name, A_long version, const void** suite) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return kSPBadParameterError;
  host->logCall("AcquireSuite");
  if (SPErr err = host->faults().check("AcquireSuite")) {
    if (suite) *suite = nullptr;
    return err;
  }
  return host->suites().acquire(name, version, suite);
}

// A release the fault table fails still gives the suite back; only the answer differs.
SPErr kxSimReleaseSuite(const char* name, A_long version) {
  KXSimHost* host = KXSimHost::current();
  if (!host) return kSPBadParameterError;
  host->logCall("ReleaseSuite");
  const SPErr fault = host->faults().check("ReleaseSuite");
  const SPErr err = host->suites().release(name, version);
  return fault ? fault : err;
}

A_Boolean kxSimIsEqual(const char* a, const char* b) {
  return a && b && std::strcmp(a, b) == 0;
}

SPBasicSuite sBasic = {kxSimAcquireSuite, kxSimReleaseSuite, kxSimIsEqual};

// The callbacks, the basic suite and the handles, for fault injection.
KX_SIM_DECLARE_CALLS("checkout_param", "checkin_param", "add_param", "register_ui", "AcquireSuite",
                     "ReleaseSuite", "host_new_handle", "host_lock_handle", "host_unlock_handle",
                     "host_dispose_handle", "host_get_handle_size", "host_resize_handle");

}  // namespace

KXSimHost* kxSimEnterCall(const char* call, A_Err* err) {
  KXSimHost* host = KXSimHost::current();
  if (!host) {
    *err = PF_Err_INVALID_CALLBACK;
    return nullptr;
  }
  host->logCall(call);
  *err = host->faults().check(call);
  return *err ? nullptr : host;
}

const PF_InteractCallbacks& kxSimInteractCallbacks() { return sInteract; }
PF_UtilCallbacks* kxSimUtilCallbacks() { return &sUtils; }
SPBasicSuite* kxSimBasicSuite() { return &sBasic; }
const PF_ANSICallbacks& kxSimAnsiCallbacks() { return sAnsi; }
