// The effect's two entry points: registration, and EffectMain, through which the host sends
// every command. EffectMain answers setup and teardown itself and hands every other command to
// its handler, inside one guard that turns errors and exceptions into host error codes.
#include "KXPrismVeil_About.h"
#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_BindPanel.h"
#include "KXPrismVeil_CommandGuard.h"
#include "KXPrismVeil_GPU.h"
#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Registration.h"
#include "KXPrismVeil_Render.h"

#if defined(KX_PLATFORM_WINDOWS)
// Asks switchable-graphics drivers to run the host on the discrete GPU.
KX_EXPORT A_long NvOptimusEnablementCuda;
A_long NvOptimusEnablementCuda = 1;
#endif

namespace {

// Button clicks and value edits arrive through the same command, so the parameter index alone
// picks the handler. Only the refraction thickness handler needs the parameter array; the two
// buttons just show text.
PF_Err sUserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                         const PF_UserChangedParamExtra* extra)
{
  // Without the extra record there is no index to switch on, so the call counts as success with
  // nothing done.
  if (extra == nullptr) {
    return PF_Err_NONE;
  }
  switch (extra->param_index) {
    case kKXParamInfo:
      return KXInfoButton(in_data, out_data);
    case kKXParamLicense:
      return KXLicenseButton(in_data, out_data);
    case kKXParamRefractionThickness:
      return KXRefractionThicknessChanged(in_data, out_data, params);
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

// Runs with no protection of its own: an exception from a handler leaves through here and is dealt
// with by the guard in kxRunCommand. What extra points to depends on cmd, so each cast has to
// match its case.
PF_Err kxDispatchCommand(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                         PF_LayerDef* output, void* extra)
{
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return KXAbout(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return kxGlobalSetup(in_data, out_data);
    case PF_Cmd_GLOBAL_SETDOWN:
      // Global setdown belongs to the whole process rather than one instance, which is why neither
      // call takes in_data.
      kxClearShapeListUISelections();
      kxGpuGlobalSetdown();
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return KXParamsSetup(in_data, out_data, params, output);
    case PF_Cmd_SEQUENCE_SETUP:
    case PF_Cmd_SEQUENCE_SETDOWN:
      // Setup and setdown share this step so that a selection stored for an effect reference is
      // dropped at both ends of a sequence, and a new sequence does not start with an old one's
      // row.
      kxForgetShapeListUISelection(in_data);
      return PF_Err_NONE;
    case PF_Cmd_RENDER:
      return KXRender(in_data, out_data, params, output, extra);
    case PF_Cmd_USER_CHANGED_PARAM:
      return sUserChangedParam(in_data, out_data, params, static_cast<const PF_UserChangedParamExtra*>(extra));
    case PF_Cmd_UPDATE_PARAMS_UI:
      return KXUpdateParamsUI(in_data, out_data, params);
    case PF_Cmd_EVENT:
      return KXBindPanelEvent(in_data, out_data, params, output, extra);
    case PF_Cmd_ARBITRARY_CALLBACK:
      return KXArbitraryCallback(in_data, out_data, static_cast<PF_ArbParamsExtra*>(extra));
    case PF_Cmd_SMART_PRE_RENDER:
      return KXPreRender(in_data, out_data, extra);
    case PF_Cmd_SMART_RENDER:
      return KXSmartRender(in_data, out_data, params, output, extra);
    case PF_Cmd_SMART_RENDER_GPU:
      return KXSmartRenderGpu(in_data, out_data, params, output, extra);
    case PF_Cmd_GPU_DEVICE_SETUP:
      return KXGpuDeviceSetup(in_data, out_data, extra);
    case PF_Cmd_GPU_DEVICE_SETDOWN:
      return KXGpuDeviceSetdown(in_data, out_data, extra);
    default:
      // Commands the effect does no work for, and numbers it does not know.
      return PF_Err_NONE;
  }
}

// Takes the dispatcher as an argument, so the range check and the guard do not depend on which
// command table runs. Being noexcept, it would end the process if an exception got past the guard,
// instead of unwinding into the host.
PF_Err kxRunCommand(KXCommandDispatch dispatch, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                    PF_ParamDef* params[], PF_LayerDef* output, void* extra) noexcept
{
  // PF_Cmd_NUM_CMDS is itself out of range: -1 and PF_Cmd_NUM_CMDS both return success before
  // dispatch is called.
  if (cmd < 0 || cmd >= PF_Cmd_NUM_CMDS) {
    return PF_Err_NONE;
  }
  return kxRunCommandGuarded([&] { return dispatch(cmd, in_data, out_data, params, output, extra); });
}

KX_EXPORT PF_Err PluginDataEntryFunction(PF_PluginDataPtr in_ptr, PF_PluginDataCB in_plugin_data_callback,
                                         SPBasicSuite* /*in_sp_basic_suite*/, const char* /*in_host_name*/,
                                         const char* /*in_host_version*/)
{
  if (in_plugin_data_callback == nullptr) {
    return PF_Err_INVALID_CALLBACK;
  }
  const KXRegistrationFacts& facts = kKXRegistrationFacts;
  // The host finds the command function by the entry point name passed here, so that name must
  // match the exported EffectMain. The callback's result goes back unchanged, letting the host see
  // a failed registration.
  return in_plugin_data_callback(in_ptr, facts.name, facts.matchName, facts.category, facts.entryPoint,
                                 facts.kind, facts.specVersionMajor, facts.specVersionMinor,
                                 facts.reservedInfo);
}

KX_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                            PF_LayerDef* output, void* extra)
{
  return kxRunCommand(kxDispatchCommand, cmd, in_data, out_data, params, output, extra);
}
