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
