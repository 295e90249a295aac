#include "KXPrismVeil_ParamCheckout.h"

#include <cstring>

KXScopedParamCheckout::KXScopedParamCheckout(PF_InData* in_data) : mInData(in_data)
{
  std::memset(&mParam, 0, sizeof(mParam));
}

KXScopedParamCheckout::~KXScopedParamCheckout()
{
  if (!mHeld) return;
  mHeld = false;
  if (mInData && mInData->inter.checkin_param) {
    mInData->inter.checkin_param(mInData->effect_ref, &mParam);  // nothing to report from here
  }
}

PF_Err KXScopedParamCheckout::checkout(PF_ParamIndex index)
{
  if (mHeld) {
    mHeld = false;
    if (!mInData || !mInData->inter.checkin_param) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err = mInData->inter.checkin_param(mInData->effect_ref, &mParam);
    if (err != PF_Err_NONE) return err;
  }
  if (!mInData || !mInData->inter.checkout_param) return PF_Err_BAD_CALLBACK_PARAM;
  std::memset(&mParam, 0, sizeof(mParam));
  const PF_Err err =
      mInData->inter.checkout_param(mInData->effect_ref, index, mInData->current_time,
                                    mInData->time_step, mInData->time_scale, &mParam);
  if (err != PF_Err_NONE) return err;
  mHeld = true;
  return PF_Err_NONE;
}
