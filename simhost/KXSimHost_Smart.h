// The smart protocol as the host runs it: SMART_PRE_RENDER with its extra record and callbacks
// (checkout_layer, GuidMixInPtr), then SMART_RENDER (or SMART_RENDER_GPU) with the kept
// pre-render data and its callbacks (checkout_layer_pixels, checkin_layer_pixels,
// checkout_output). Everything the effect asks for is recorded; the pre-render data's deleter
// is called exactly once, when the render is done or the host drops the data.
//
// The host answers a layer checkout as a real host does: result = the request intersected
// with the layer's extent at render resolution, maximum result = that extent, reference size =
// the layer's size at render resolution; a layer parameter with no layer set reports nothing
// (all zero). Layer pixels exist only for ids checked out at pre-render; the input world covers
// that checkout's result rectangle with its origin at the rectangle's left and top; the output
// world covers the pre-render's result rectangle the same way. A check-in the fault table fails
// still gives the pixels back (only the call reports the failure).
//
// Faults by name: "checkout_layer", "GuidMixInPtr", "checkout_layer_pixels",
// "checkin_layer_pixels", "checkout_output" (and every other named call the render makes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostsdk.h"
#include "host_smart.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Picture.h"
#include "simhost/KXSimHost_RenderSession.h"

// One checkout_layer call at pre-render, failed ones included.
struct KXSimLayerCheckout {
  PF_ParamIndex index = 0;
  A_long checkoutId = 0;
  PF_RenderRequest request{};
  A_long whatTime = 0;
  A_long timeStep = 0;
  A_u_long timeScale = 0;
  PF_CheckoutResult result{};  // what the host answered (zero when the call failed)
  PF_Err err = PF_Err_NONE;
};

struct KXSimPreRenderRecord {
  bool ran = false;             // the command was sent
  PF_Err err = PF_Err_NONE;     // its result
  KXSimCommandContext context;  // what in_data said beyond the host's defaults
  PF_PreRenderInput input{};    // what the host asked for
  std::vector<KXSimLayerCheckout> checkouts;  // in call order
  std::vector<std::vector<uint8_t>> mixIns;   // the bytes of each GuidMixInPtr call
  PF_PreRenderOutput output{};  // what the effect answered (the data pointer as a value only)
  bool dataHandedOver = false;  // a successful pre-render left data and a deleter
  int deleterCalls = 0;         // calls of that deleter by the host (at most 1)
  std::string returnMessage;
  PF_OutFlags outFlags = 0;

  // The successful checkout of an id, or null.
  const KXSimLayerCheckout* checkout(A_long checkoutId) const;
};

// One checkout_layer_pixels call at smart render.
struct KXSimPixelCheckout {
  A_long checkoutId = 0;
  PF_Err err = PF_Err_NONE;
  bool hasWorld = false;    // a world came back (an empty result gives none)
  PF_LRect rect{0, 0, 0, 0};  // the world's rectangle: origin and size
  PF_PixelFormat format = 0;
  bool checkedIn = false;
};

struct KXSimSmartRenderRecord {
  bool ran = false;  // the command was sent (not when pre-render failed or gave an empty result)
  PF_Cmd command = PF_Cmd_SMART_RENDER;
  PF_Err err = PF_Err_NONE;
  KXSimCommandContext context;
  std::vector<KXSimPixelCheckout> pixelCheckouts;
  std::vector<A_long> checkins;     // ids, in call order, failed calls included
  int outputCheckouts = 0;          // successful checkout_output calls
  PF_LRect outputRect{0, 0, 0, 0};  // the output world's rectangle
  int leftCheckedOut = 0;           // pixel checkouts the command did not give back
  std::string returnMessage;
  PF_OutFlags outFlags = 0;
};

class KXSimSmartRender {
 public:
  // A frame of `effect` for the request (render pixels; kxSimLayerRequest gives the whole
  // layer). Nothing is sent until preRender().
  KXSimSmartRender(KXSimEffect& effect, const PF_LRect& request,
                   const KXSimRenderOptions& options = {});
  // Drops the pre-render data if still held (deleter), frees every world.
  ~KXSimSmartRender();
  KXSimSmartRender(const KXSimSmartRender&) = delete;
  KXSimSmartRender& operator=(const KXSimSmartRender&) = delete;

  // SMART_PRE_RENDER. Invalid options give PF_Err_BAD_CALLBACK_PARAM without a command.
  PF_Err preRender();
  // The render command with the kept pre-render data, then the data is dropped. Sent only after
  // a successful pre-render with a non-empty result rectangle (else 0, nothing sent; a failed
  // pre-render's code is returned). May be sent once.
  PF_Err render(PF_Cmd cmd = PF_Cmd_SMART_RENDER);
  // The host no longer needs the pre-render data: its deleter is called (once).
  void dropPreRenderData();
  bool holdsPreRenderData() const;

  const KXSimPreRenderRecord& preRecord() const;
  const KXSimSmartRenderRecord& renderRecord() const;
  // The input record of the render command, before render(): a test may alter it (for example
  // clear pre_render_data); the host still owns and frees the data it kept.
  PF_SmartRenderInput& renderInput();
  // The output world after render() (null before), and its pixels with its origin.
  const PF_EffectWorld* outputWorld() const;
  KXSimPicture output() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
};

// Both commands in one go.
struct KXSimSmartResult {
  PF_Err err = PF_Err_NONE;  // the pre-render's error, else the render's
  KXSimPreRenderRecord pre;
  KXSimSmartRenderRecord render;
  KXSimPicture output;  // empty when no render ran
};
KXSimSmartResult kxSimRenderSmart(KXSimEffect& effect, const PF_LRect& request,
                                  const KXSimRenderOptions& options = {});

// The whole input layer at render resolution: (0, 0, w, h).
PF_LRect kxSimLayerRequest(KXSimEffect& effect, const KXSimRenderOptions& options = {});
