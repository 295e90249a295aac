/*
 * Adapts three suite functions to the host's world registry. Each goes through kxSimEnterCall
 * first, which gives either the host or the error to return at once, then checks its arguments and
 * passes the work to host->worlds().
 */
#include "simhost/KXSimHost_WorldSuite.h"

#include "host_smart.h"
#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Host.h"

namespace {

PF_Err kxSimNewWorld(PF_ProgPtr ref, A_long width, A_long height, PF_Boolean clear,
                     PF_PixelFormat format, PF_EffectWorld* world) {
  PF_Err err;
  KXSimHost* host = kxSimEnterCall("PF_NewWorld", &err);
  if (!host) return err;
  KXSimEffect* effect = nullptr;
  if (!host->resolveRef(ref, &effect)) return PF_Err_BAD_CALLBACK_PARAM;
  return host->worlds().newWorld(width, height, clear, format, world);
}

PF_Err kxSimDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world) {
  PF_Err err;
  KXSimHost* host = kxSimEnterCall("PF_DisposeWorld", &err);
  if (!host) return err;
  KXSimEffect* effect = nullptr;
  if (!host->resolveRef(ref, &effect)) return PF_Err_BAD_CALLBACK_PARAM;
  return host->worlds().disposeWorld(world);
}

PF_Err kxSimGetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  PF_Err err;
  KXSimHost* host = kxSimEnterCall("PF_GetPixelFormat", &err);
  if (!host) return err;
  // formatOf takes a null format and would still report success, so null is refused here.
  if (!format) return PF_Err_BAD_CALLBACK_PARAM;
  return host->worlds().formatOf(world, format) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

const PF_WorldSuite2 sWorld2 = {kxSimNewWorld, kxSimDisposeWorld, kxSimGetPixelFormat};

// The calls these suites serve, for fault injection.
KX_SIM_DECLARE_CALLS("PF_DisposeWorld", "PF_GetPixelFormat", "PF_NewWorld");

}  // namespace

// The table is a namespace constant, so the pointer given to the registry stays valid until the
// program ends.
void kxSimAddWorldSuite(KXSimSuites& suites) {
  suites.add(kPFWorldSuite, kPFWorldSuiteVersion2, &sWorld2);
}
