// The pixels of one layer that smart render reads, checked out from the host for a scope and
// checked in again when the scope ends, also when an error passes.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"
#include "hostsdk.h"

// Checkout identifiers: what pre-render asked for, and smart render checks out again.
enum : A_long {
  kKXCheckoutInput = 10001,
  kKXCheckoutMattePixels = 10002,
  kKXCheckoutMatteProbe = 10003
};

class KXScopedSmartLayerPixels {
 public:
  KXScopedSmartLayerPixels(PF_InData* in_data, PF_SmartRenderExtra* extra, A_long checkoutId);
  ~KXScopedSmartLayerPixels();
  KXScopedSmartLayerPixels(const KXScopedSmartLayerPixels&) = delete;
  KXScopedSmartLayerPixels& operator=(const KXScopedSmartLayerPixels&) = delete;

  // 516 when already checked out or when the callbacks are missing; else the host's result.
  PF_Err checkout();
  // Checks the pixels in now: the host's result, 516 when its callback is missing, 0 when
  // nothing is checked out.
  PF_Err checkin();

  PF_EffectWorld* world() const { return mWorld; }
  bool checkedOut() const { return mCheckedOut; }

 private:
  PF_InData* mInData;
  PF_SmartRenderExtra* mExtra;
  A_long mCheckoutId;
  PF_EffectWorld* mWorld = nullptr;
  bool mCheckedOut = false;
};

// The depth of a world from its pixel format: 32-bit float formats 3, 16-bit 2, anything else 1.
KXGlassDepth kxGlassDepthFromPixelFormat(PF_PixelFormat format);
