// The one guard every command handler runs inside: no exception leaves the effect. Error codes
// travel as thrown PF_Err values (one 32-bit integer type, so a code keeps its value whatever
// the platform's long is); running out of memory becomes PF_Err_OUT_OF_MEMORY and anything else
// PF_Err_INTERNAL_STRUCT_DAMAGED.
#pragma once

#include <new>

#include "hostsdk.h"

template <class Handler>
PF_Err kxRunCommandGuarded(Handler&& handler) noexcept
{
  try {
    return handler();
  } catch (PF_Err err) {
    return err;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

// A command table: runs one host command (EffectMain's arguments) and returns its result.
typedef PF_Err (*KXCommandDispatch)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                    PF_LayerDef* output, void* extra);

// EffectMain's body: command numbers the host may send but the effect has no work for beyond
// the last known command return 0 at once; every other command runs `dispatch` inside the guard.
PF_Err kxRunCommand(KXCommandDispatch dispatch, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                    PF_ParamDef* params[], PF_LayerDef* output, void* extra) noexcept;

// The effect's command table.
PF_Err kxDispatchCommand(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                         PF_LayerDef* output, void* extra);
