// The simulated host running this form's effect inside the test process (no dlopen), so a test
// can swap the effect's OpenCL call table and reach its per-thread state; and the in_data a test
// hands the effect's functions directly, whose calls go to that host.
#pragma once

#include <memory>

#include "KXPrismVeil_ProcessState.h"
#include "hostsdk.h"
#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Host.h"

KX_EXPORT PF_Err PluginDataEntryFunction(PF_PluginDataPtr, PF_PluginDataCB, SPBasicSuite*, const char*,
                                         const char*);
KX_EXPORT PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

inline std::unique_ptr<KXSimHost> kxTestHostInProcess()
{
  return std::unique_ptr<KXSimHost>(new KXSimHost(PluginDataEntryFunction, EffectMain));
}

inline PF_InData kxTestInDataOf(KXSimHost& host)
{
  PF_InData in{};
  in.effect_ref = host.globalRef();
  in.pica_basicP = kxSimBasicSuite();
  return in;
}

// The effect registers with the AEGP layer once per process, at its first global setup, and never
// again (a host's first global setup gives it the suites); in a test binary that first setup may
// be an earlier test's that refused registration on purpose. A test whose effect needs the id
// holds one of these: the effect has a valid id for the test's life, and the process's own id
// comes back after it.
class KXTestAegpId {
 public:
  KXTestAegpId() : mId(g_kxAegpPluginId), mValid(g_kxAegpPluginIdValid)
  {
    if (!mValid) {
      g_kxAegpPluginId = 1;
      g_kxAegpPluginIdValid = true;
    }
  }
  ~KXTestAegpId()
  {
    g_kxAegpPluginId = mId;
    g_kxAegpPluginIdValid = mValid;
  }
  KXTestAegpId(const KXTestAegpId&) = delete;
  KXTestAegpId& operator=(const KXTestAegpId&) = delete;

 private:
  AEGP_PluginID mId;
  bool mValid;
};
