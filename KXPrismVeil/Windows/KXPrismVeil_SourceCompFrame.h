// The source composition of a Self Layer effect's adjustment layer, rendered by the host as a
// 32-bit float frame at the layer's current time (following its time remapping) and at the
// render's own downsampling, held while the Self Layer matte or pre-render reads it, and given
// back when the object goes out of scope.
#pragma once

#include "host_render.h"
#include "host_smart.h"
#include "hostsdk.h"

class KXSourceCompFrame {
 public:
  // Acquires the Render Options and Render suites; a missing suite throws PF_Err 13.
  explicit KXSourceCompFrame(PF_InData* in_data);
  // Checks the frame back in, disposes of the options, then releases the suites.
  ~KXSourceCompFrame();
  KXSourceCompFrame(const KXSourceCompFrame&) = delete;
  KXSourceCompFrame& operator=(const KXSourceCompFrame&) = delete;

  // Renders `item` at the effect's time on `layer`'s clock, downsampled by the largest whole
  // factor per axis that keeps it at least as fine as the render (1 at full resolution). 0, and
  // `world` and the scales describe the frame;
  // the abort status (517 for a user cancel) when the render failed while an abort is pending;
  // else 516. A missing suite throws PF_Err 13.
  PF_Err render(AEGP_ItemH item, AEGP_LayerH layer);
  // Mixes the rendered frame's receipt identity into the pre-render cache identity.
  PF_Err mixReceiptGuid(PF_PreRenderExtra* extra);

  PF_InData* inData;
  KXSuiteScope<AEGP_RenderOptionsSuite4> optionsSuite;
  KXSuiteScope<AEGP_RenderSuite8> renderSuite;
  AEGP_RenderOptionsH options = nullptr;
  AEGP_FrameReceiptH receipt = nullptr;
  PF_LayerDef world = {};  // 32-bit float ARGB; valid after a successful render
  // The frame's pixels per composition pixel (1 / the downsample factor asked for), per axis.
  double scaleX = 1.0;
  double scaleY = 1.0;
};

// The host's cancel callback during the render: refcon is the input data; *cancel = 1 when its
// abort callback answers non-zero. Always 0.
A_Err kxSourceCompRenderCancel(void* refcon, A_Boolean* cancel);

// The whole downsample factor a composition render is asked for under a render's downsampling
// `s` (num / den): the largest n with 1/n not coarser than s, 1 for full resolution or above,
// at most 32767.
A_short kxSourceCompDownsampleFactor(const PF_RationalScale& s);
