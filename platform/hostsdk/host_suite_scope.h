// Scoped access to the host's suites. Every suite acquired here is released when its holder
// goes out of scope, also when an error passes. Failures are thrown as PF_Err (one 32-bit
// integer type everywhere) so the command boundary returns them as host error codes.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "host_effect.h"
#include "host_suites.h"
#include "host_types.h"

// Holds one suite for a scope. Throws PF_Err 13 when the suite cannot be acquired; given the
// output record, it first leaves a message for the user and raises the display-error flag.
template <class SuiteT>
class KXSuiteScope {
 public:
  KXSuiteScope(const PF_InData* in_data, const char* name, A_long version,
               PF_OutData* out_data = nullptr)
      : mBasic(in_data ? in_data->pica_basicP : nullptr), mName(name), mVersion(version) {
    const void* suite = nullptr;
    bool acquired = false;
    if (mBasic && mBasic->AcquireSuite && name) {
      acquired = mBasic->AcquireSuite(name, version, &suite) == kSPNoError;
    }
    if (acquired && !suite && mBasic->ReleaseSuite) {
      mBasic->ReleaseSuite(name, version);  // an empty table is no suite, but was handed out
    }
    if (!acquired || !suite) {
      if (out_data) {
        std::snprintf(out_data->return_msg, sizeof(out_data->return_msg), "%s",
                      "Not able to acquire AEFX Suite.");
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
      }
      throw PF_Err(kKXErrSuiteNotAcquired);
    }
    mSuite = static_cast<const SuiteT*>(suite);
  }

  ~KXSuiteScope() {
    if (mSuite && mBasic->ReleaseSuite) mBasic->ReleaseSuite(mName, mVersion);
  }

  KXSuiteScope(const KXSuiteScope&) = delete;
  KXSuiteScope& operator=(const KXSuiteScope&) = delete;

  const SuiteT* get() const { return mSuite; }
  const SuiteT* operator->() const { return mSuite; }

 private:
  SPBasicSuite* mBasic;
  const char* mName;
  A_long mVersion;
  const SuiteT* mSuite = nullptr;
};

// Acquires suites on first use and releases every one of them, last first, when it goes.
// Throws PF_Err 516 (PF_Err_BAD_CALLBACK_PARAM) when a suite cannot be acquired.
class KXSuiteHandler {
 public:
  explicit KXSuiteHandler(SPBasicSuite* basic) : mBasic(basic) {}
  explicit KXSuiteHandler(const PF_InData* in_data)
      : mBasic(in_data ? in_data->pica_basicP : nullptr) {}

  ~KXSuiteHandler() {
    for (auto it = mHeld.rbegin(); it != mHeld.rend(); ++it) {
      if (mBasic && mBasic->ReleaseSuite) mBasic->ReleaseSuite(it->name, it->version);
    }
  }

  KXSuiteHandler(const KXSuiteHandler&) = delete;
  KXSuiteHandler& operator=(const KXSuiteHandler&) = delete;

  // The suite of this name and version; acquired once, kept until the handler goes.
  // The name must outlive the handler (the suite names are literals).
  template <class SuiteT>
  const SuiteT* acquire(const char* name, A_long version) {
    for (const Held& held : mHeld) {
      if (held.version == version && name && std::strcmp(held.name, name) == 0) {
        if (!held.suite) throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
        return static_cast<const SuiteT*>(held.suite);
      }
    }
    const void* suite = nullptr;
    if (!mBasic || !mBasic->AcquireSuite || !name ||
        mBasic->AcquireSuite(name, version, &suite) != kSPNoError) {
      throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    }
    mHeld.push_back(Held{name, version, suite});  // released in the destructor, even if null
    if (!suite) throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    return static_cast<const SuiteT*>(suite);
  }

  const AEGP_UtilitySuite6* utilitySuite6() {
    return acquire<AEGP_UtilitySuite6>(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
  }
  const PF_ParamUtilsSuite3* paramUtilsSuite3() {
    return acquire<PF_ParamUtilsSuite3>(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  }
  const PF_ANSICallbacksSuite1* ansiSuite1() {
    return acquire<PF_ANSICallbacksSuite1>(kPFANSISuite, kPFANSISuiteVersion1);
  }
  const PF_BackgroundFrameSuite1* backgroundFrameSuite1() {
    return acquire<PF_BackgroundFrameSuite1>(kPFBackgroundFrameSuite,
                                             kPFBackgroundFrameSuiteVersion1);
  }

 private:
  struct Held {
    const char* name;
    A_long version;
    const void* suite;
  };
  SPBasicSuite* mBasic;
  std::vector<Held> mHeld;
};
