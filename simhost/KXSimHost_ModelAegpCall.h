// The common frame of every project-suite function of the simulated host: enter the call (log it,
// ask the fault table), check that its outputs are not null (a null output is the caller's
// mistake: counted as a bad call and answered with an error), then answer from the project.
// For the suite files only.
#pragma once

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_ModelAegp.h"

inline bool kxSimOutputsOk(KXSimHost&) { return true; }

template <class T, class... More>
bool kxSimOutputsOk(KXSimHost& host, T* out, More*... more) {
  if (!out) {
    host.aegp().countBadCall();
    return false;
  }
  return kxSimOutputsOk(host, more...);
}

// answer(host) → A_Err, run when the call goes ahead and every output is there.
template <class F, class... Out>
A_Err kxSimAegpCall(const char* call, F&& answer, Out*... outs) {
  A_Err err = 0;
  KXSimHost* host = kxSimEnterCall(call, &err);
  if (!host) return err;
  if (!kxSimOutputsOk(*host, outs...)) return kKXSimAegpErr;
  return answer(*host);
}

// answer(host, comp, layer) → A_Err, for the layer a handle names (an error when it names none).
template <class F, class... Out>
A_Err kxSimAegpLayerCall(const char* call, AEGP_LayerH h, F&& answer, Out*... outs) {
  return kxSimAegpCall(
      call,
      [&](KXSimHost& host) {
        const KXSimComp* comp = nullptr;
        const KXSimLayer* layer = kxSimFindLayer(host, h, &comp);
        return layer ? answer(host, *comp, *layer) : A_Err(kKXSimAegpErr);
      },
      outs...);
}

// answer(host) → A_Err, for a call that gives back what the host handed out: a failure the fault
// table injects still takes it back, as the effect cannot give it back a second time; only the
// answer differs (like a failed ReleaseSuite).
template <class F>
A_Err kxSimAegpGiveBackCall(const char* call, F&& answer) {
  A_Err fault = 0;
  KXSimHost* host = kxSimEnterCall(call, &fault);
  if (!host && fault) host = KXSimHost::current();
  if (!host) return fault;
  const A_Err err = answer(*host);
  return fault ? fault : err;
}
