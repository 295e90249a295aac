/*
 * Borrows one parameter definition at a time from the host; a checkout first returns the one still
 * held, and the destructor returns the last.
 */
#include "KXPrismVeil_ParamCheckout.h"

#include <cstring>

KXScopedParamCheckout::KXScopedParamCheckout(PF_InData* in_data) : mInData(in_data)
{
  std::memset(&mParam, 0, sizeof(mParam));
}

KXScopedParamCheckout::~KXScopedParamCheckout()
{
  checkin();  // nothing to report from here
}

PF_Err KXScopedParamCheckout::checkin()
{
  if (!mHeld) return PF_Err_NONE;
  mHeld = false;
  if (!mInData || !mInData->inter.checkin_param) return PF_Err_BAD_CALLBACK_PARAM;
  return mInData->inter.checkin_param(mInData->effect_ref, &mParam);
}

PF_Err KXScopedParamCheckout::checkout(PF_ParamIndex index)
{
  // A failed check-in ends the call before the new parameter is requested.
  const PF_Err held = checkin();
  if (held != PF_Err_NONE) return held;
  if (!mInData || !mInData->inter.checkout_param) return PF_Err_BAD_CALLBACK_PARAM;
  std::memset(&mParam, 0, sizeof(mParam));
  const PF_Err err =
      mInData->inter.checkout_param(mInData->effect_ref, index, mInData->current_time,
                                    mInData->time_step, mInData->time_scale, &mParam);
  if (err != PF_Err_NONE) return err;
  // Set only on success, so a refused checkout is not checked in later.
  mHeld = true;
  return PF_Err_NONE;
}
