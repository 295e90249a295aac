/*
 * Shows the user the effect's name, version, credits and licence text, through the host's return
 * message or its information dialog. The three handlers answer separate commands and keep no
 * state; the licence one reads the process-wide plugin id to choose between dialog and message.
 * All of them return PF_Err_NONE.
 */
#include "KXPrismVeil_About.h"

#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Strings.h"
#include "KXPrismVeil_Version.h"

namespace {

// Credits of the Info text, below the version line and a blank line.
const char kInfoCredits[] =
    "Based on the Lumen Glass project (MIT licence), (c) Lumen Glass contributors.\n"
    "Box distance function: Teodor Vask (MIT licence).\n"
    "Host SDK: used under the host SDK licence agreement.";

const char kLicenseNeedsHost[] =
    "License text is embedded in KX Prism Veil and can be viewed from the License button in "
    "After Effects.";
const char kLicenseSuiteMissing[] =
    "License text is embedded in KX Prism Veil. Reopen the License dialog in After Effects to view it.";

}  // namespace

PF_Err KXAbout(PF_InData* in_data, PF_OutData* out_data)
{
  // A null in_data skips this test and is left to the message writer.
  if (in_data != nullptr && in_data->appl_id == PF_APPL_ID_PRMR) {
    return PF_Err_NONE;
  }
  KXSetReturnMessageF(in_data, out_data, "%s v%d.%d.%d\r%s", GetStringPtr(kKXStrName), kKXVersionMajor,
                      kKXVersionMinor, kKXVersionPatch, GetStringPtr(kKXStrDescription));
  return PF_Err_NONE;
}

PF_Err KXInfoButton(PF_InData* in_data, PF_OutData* out_data)
{
  KXSetReturnMessageF(in_data, out_data, "%s\nv%d.%d.%d  (build %d)\n\n%s", GetStringPtr(kKXStrName),
                      kKXVersionMajor, kKXVersionMinor, kKXVersionPatch, kKXBuildNumber, kInfoCredits);
  return PF_Err_NONE;
}

PF_Err KXLicenseButton(PF_InData* in_data, PF_OutData* out_data)
{
  // The message writer itself stays silent without both records.
  if (!g_kxAegpPluginIdValid) {
    KXSetReturnMessageF(in_data, out_data, "%s", kLicenseNeedsHost);
    return PF_Err_NONE;
  }
  try {
    // Taking the suite throws when the host does not offer it, which leads to the fallback message
    // below.
    KXSuiteScope<AEGP_UtilitySuite6> utility(in_data, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
    if (utility->AEGP_ReportInfo != nullptr) {
      utility->AEGP_ReportInfo(g_kxAegpPluginId, kKXLicenseText);  // the dialog's result changes nothing
    }
  } catch (...) {
    // Catching everything here keeps a missing suite from reaching the command guard, which would
    // report it to the host as an error.
    KXSetReturnMessageF(in_data, out_data, "%s", kLicenseSuiteMissing);
  }
  return PF_Err_NONE;
}
