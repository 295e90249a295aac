/*
 * Declares the effect to the host: one table holds its identity and flags, and global setup copies
 * the version word and flags from it into the output record. Setup then tries the AEGP
 * registration, whose id and valid flag land in the process-wide globals, and in the editing host
 * it declares the background formats. Exceptions stay inside the two helpers, so neither can make
 * global setup fail.
 */
#include "KXPrismVeil_Registration.h"

#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Strings.h"
#include "KXPrismVeil_Version.h"

// The initialisers are positional, so their order must follow the fields of KXRegistrationFacts.
const KXRegistrationFacts kKXRegistrationFacts = {
    g_strs[kKXStrName].text,
    "KX Prism Veil",
    "Distort",
    PF_EFFECT_MAIN_NAME,
    PF_KIND_EFFECT,
    13,
    28,
    8,
    kKXVersionWord,
    PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
        PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI,
    PF_OutFlag2_I_USE_3D_CAMERA | PF_OutFlag2_REVEALS_ZERO_ALPHA | PF_OutFlag2_SUPPORTS_SMART_RENDER |
        PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT |
        PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS | PF_OutFlag2_I_MIX_GUID_DEPENDENCIES |
        PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 | PF_OutFlag2_SUPPORTS_THREADED_RENDERING,
};

const PF_PixelFormat kKXBackgroundFormats[kKXBackgroundFormatCount] = {
    PF_PixelFormat_ARGB32,   // 1650946657
    PF_PixelFormat_ARGB64,   // 1650946625
    PF_PixelFormat_ARGB128,  // 1650938433
};

void kxRegisterAegpPluginIdOnce(PF_InData* in_data)
{
  static bool s_attempted = false;
  if (s_attempted) {
    return;
  }
  // Set before the attempt, so that an early return, a refusal or an exception also counts and no
  // later setup tries again.
  s_attempted = true;
  try {
    KXSuiteScope<AEGP_UtilitySuite6> utility(in_data, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
    if (utility->AEGP_RegisterWithAEGP == nullptr) {
      return;
    }
    AEGP_PluginID id = 0;
    // A local takes the id, so a failed call leaves the globals at 0 and false.
    if (utility->AEGP_RegisterWithAEGP(nullptr, GetStringPtr(kKXStrName), &id) == A_Err(0)) {
      g_kxAegpPluginId = id;
      g_kxAegpPluginIdValid = true;
    }
  } catch (...) {
    // Without the id the effect runs on; the features that need it stand down.
  }
}

void kxRegisterBackgroundFormats(PF_InData* in_data)
{
  try {
    KXSuiteScope<PF_BackgroundFrameSuite1> frames(in_data, kPFBackgroundFrameSuite,
                                                  kPFBackgroundFrameSuiteVersion1);
    if (frames->AddSupportedBackgroundFormat == nullptr) {
      return;
    }
    for (PF_PixelFormat format : kKXBackgroundFormats) {
      // The result is not looked at: a format the host refuses does not keep the next ones from
      // being declared.
      frames->AddSupportedBackgroundFormat(in_data->effect_ref, 0, format);
    }
  } catch (...) {
    // Without background formats the editing host gives the layer only, which still renders.
  }
}

PF_Err kxGlobalSetup(PF_InData* in_data, PF_OutData* out_data)
{
  if (out_data != nullptr) {
    out_data->my_version = kKXRegistrationFacts.versionWord;
    out_data->out_flags = kKXRegistrationFacts.outFlags;
    out_data->out_flags2 = kKXRegistrationFacts.outFlags2;
  }
  kxRegisterAegpPluginIdOnce(in_data);
  if (in_data != nullptr && in_data->appl_id == PF_APPL_ID_PRMR) {
    kxRegisterBackgroundFormats(in_data);
  }
  return PF_Err_NONE;
}
