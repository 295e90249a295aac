// Scoped checkout of one parameter at the input record's current time. Whatever the object
// holds from the host goes back when it checks out the next parameter, when it is checked in
// explicitly (the only way to learn the host's answer) or when it goes out of scope.
#pragma once

#include "hostsdk.h"

class KXScopedParamCheckout {
 public:
  explicit KXScopedParamCheckout(PF_InData* in_data);
  ~KXScopedParamCheckout();
  KXScopedParamCheckout(const KXScopedParamCheckout&) = delete;
  KXScopedParamCheckout& operator=(const KXScopedParamCheckout&) = delete;

  // Hands back the definition held from an earlier checkout, then checks out parameter
  // `index`. 516 without an input record or the needed callback; the host's code when the
  // check-in or the checkout fails (nothing is held afterwards); else 0.
  PF_Err checkout(PF_ParamIndex index);

  // Hands the held definition back now and reports how that went: 0 when nothing is held, 516
  // without an input record or check-in callback, else the host's check-in result. Nothing is
  // held afterwards, whatever the answer, so the destructor does not hand it back again.
  PF_Err checkin();

  // The definition the host filled; valid while held() is true.
  const PF_ParamDef& param() const { return mParam; }
  bool held() const { return mHeld; }

 private:
  PF_InData* mInData;
  PF_ParamDef mParam;
  bool mHeld = false;
};
