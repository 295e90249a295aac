/*
 * Uses one flag, mCheckedOut, to pair each successful host checkout with a single checkin, and
 * sorts pixel formats into depths.
 */
#include "KXPrismVeil_SmartLayerPixels.h"

KXScopedSmartLayerPixels::KXScopedSmartLayerPixels(PF_InData* in_data, PF_SmartRenderExtra* extra,
                                                   A_long checkoutId)
    : mInData(in_data), mExtra(extra), mCheckoutId(checkoutId)
{
}

KXScopedSmartLayerPixels::~KXScopedSmartLayerPixels()
{
  checkin();  // nothing to report from here
}

PF_Err KXScopedSmartLayerPixels::checkout()
{
  if (mCheckedOut || !mInData || !mExtra || !mExtra->cb || !mExtra->cb->checkout_layer_pixels) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_EffectWorld* world = nullptr;
  const PF_Err err = mExtra->cb->checkout_layer_pixels(mInData->effect_ref, mCheckoutId, &world);
  if (err != PF_Err_NONE) {
    // The flag is still false here, so the destructor checks nothing in after a failed checkout.
    return err;
  }
  mWorld = world;
  // Set even if the host returned a null world without an error, so that checkout is still checked
  // in.
  mCheckedOut = true;
  return PF_Err_NONE;
}

PF_Err KXScopedSmartLayerPixels::checkin()
{
  if (!mCheckedOut) {
    return PF_Err_NONE;
  }
  // Cleared before the host call, so a failed checkin is not repeated by the destructor.
  mCheckedOut = false;
  mWorld = nullptr;
  if (!mInData || !mExtra || !mExtra->cb || !mExtra->cb->checkin_layer_pixels) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return mExtra->cb->checkin_layer_pixels(mInData->effect_ref, mCheckoutId);
}

KXGlassDepth kxGlassDepthFromPixelFormat(PF_PixelFormat format)
{
  switch (format) {
    case PF_PixelFormat_ARGB128:
    // Differs from ARGB128 in channel order, which the returned depth does not convey.
    case PF_PixelFormat_GPU_BGRA128:
      return kKXGlassDepth32f;
    case PF_PixelFormat_ARGB64:
      return kKXGlassDepth16u;
    default:
      return kKXGlassDepth8u;
  }
}
