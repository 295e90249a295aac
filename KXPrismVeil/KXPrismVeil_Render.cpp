/*
 * Turns the host's render calls into one glass render of a KXGlassRenderFrame. The smart path
 * restores the frame stored at pre-render, checks out the layer pixels and the output, and fits
 * the frame to that output; the plain path builds its frame from the output buffer and the
 * parameters. Both then call the same renderer, on Windows through the variant with a CPU retry.
 * The frame only borrows the worlds it points to, so layers stay checked out until the render has
 * returned.
 */
#include "KXPrismVeil_Render.h"

#include <algorithm>
#include <memory>

#include "KXPrismVeil_CacheIdentity.h"
#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_FrameFromParams.h"
#include "KXPrismVeil_Orchestration.h"
#include "KXPrismVeil_ParamCheckout.h"
#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_PreRenderBounds.h"
#if defined(KX_PLATFORM_WINDOWS)
#include "Windows/KXPrismVeil_WindowsRender.h"
#endif
#include "KXPrismVeil_SmartLayerPixels.h"
#include "KXPrismVeil_SurfaceProjector.h"
#include "host_smart.h"

namespace {

// A frame restored from the host's pre-render data; null when the host kept none.
std::unique_ptr<KXGlassRenderFrame> sRestoredFrame(const PF_SmartRenderExtra* extra)
{
  if (!extra || !extra->input || !extra->input->pre_render_data) {
    return nullptr;
  }
  std::unique_ptr<KXGlassRenderFrame> frame(new KXGlassRenderFrame);
  kxRestoreRenderSnapshot(extra->input->pre_render_data, frame.get());
  return frame;
}

// Reads extra without a null check: callers come here only after sRestoredFrame gave a frame,
// which it does only for a non-null extra.
PF_Err sCheckoutOutput(const PF_InData* in_data, const PF_SmartRenderExtra* extra, PF_EffectWorld** output)
{
  *output = nullptr;
  if (!extra->cb || !extra->cb->checkout_output) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return extra->cb->checkout_output(in_data->effect_ref, output);
}

// The restored frame fitted to the output buffer, with the input as its only attachment.
void sFitSmartFrame(KXGlassRenderFrame& frame, PF_InData* in_data, PF_EffectWorld* input, const PF_EffectWorld* output)
{
  // Attachments carried over in the snapshot are dropped, so the render reaches only pixels
  // attached during this call. A matte is attached later, by sSmartRenderFrame.
  frame.seedMask = nullptr;
  frame.inputWorld = input;
  frame.backdropWorld = frame.frostedWorld = frame.matteWorld = nullptr;
  frame.postBlurSource = nullptr;
  frame.matteSdf = nullptr;
  frame.matteSdfGpu = nullptr;
  frame.matteWidth = frame.matteHeight = 0;
  frame.matteOriginX = frame.matteOriginY = 0;
  frame.matteOutputAligned = 0;
  // Order matters here: the retarget gets the new origin as arguments while the frame still holds
  // the previous one, and the optics reference is updated only once the new origin is stored.
  kxRetargetRenderShapesToOutput(&frame, in_data, output->width, output->height, output->origin_x, output->origin_y);
  frame.outputOriginX = output->origin_x;
  frame.outputOriginY = output->origin_y;
  kxUpdateOpticsReference(&frame, in_data, nullptr);
}

PF_Err sPixelFormat(const KXSuiteScope<PF_WorldSuite2>& worlds, const PF_EffectWorld* world, PF_PixelFormat* format)
{
  *format = PF_PixelFormat_INVALID;
  if (!worlds->PF_GetPixelFormat) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return worlds->PF_GetPixelFormat(world, format);
}

// The smart render between restoring the frame and checking the layers in: the worlds, the
// fitting, the depths and the render itself.
PF_Err sSmartRenderFrame(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra,
                         KXGlassRenderFrame& frame, KXScopedSmartLayerPixels& input,
                         KXScopedSmartLayerPixels& matte)
{
  // The early returns below leave layers checked out; KXSmartRender checks both in whatever this
  // function returns.
  PF_Err err = input.checkout();
  if (err != PF_Err_NONE) {
    return err;
  }
  PF_EffectWorld* output = nullptr;
  err = sCheckoutOutput(in_data, extra, &output);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (frame.shapeSource == kKXSilhouetteMatteLayer) {
    err = matte.checkout();
    if (err != PF_Err_NONE) {
      return err;
    }
  }
  // A checkout can report success and still leave no world, so the pointers are tested apart from
  // the error codes.
  if (!input.world() || !output) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Must come before the matte is attached below, because the fitting clears every matte field.
  sFitSmartFrame(frame, in_data, input.world(), output);

  KXSuiteScope<PF_WorldSuite2> worlds(in_data, kPFWorldSuite, kPFWorldSuiteVersion2, out_data);
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  err = sPixelFormat(worlds, input.world(), &format);
  if (err != PF_Err_NONE) {
    return err;
  }
  // The input's pixel format decides the render depth; the output's format is not asked for.
  const KXGlassDepth depth = kxGlassDepthFromPixelFormat(format);
  KXGlassDepth matteDepth = depth;
  if (PF_EffectWorld* matteWorld = matte.world()) {
    // A matte has its own depth, which may differ from the input's. If its format cannot be read,
    // the render goes on with the input's depth instead of failing.
    if (sPixelFormat(worlds, matteWorld, &format) == PF_Err_NONE) {
      matteDepth = kxGlassDepthFromPixelFormat(format);
    }
    frame.matteWorld = matteWorld;
    frame.matteWidth = matteWorld->width;
    frame.matteHeight = matteWorld->height;
    frame.matteOriginX = matteWorld->origin_x;
    frame.matteOriginY = matteWorld->origin_y;
    frame.matteOutputAligned = 0;
  }
#if defined(KX_PLATFORM_WINDOWS)
  return kxRenderGlassWithCpuRetry(in_data, out_data, frame, output, depth, matteDepth, 1, extra);
#else
  return kxRenderGlassCommon(in_data, out_data, frame, output, depth, matteDepth, 1, extra);
#endif
}

}  // namespace

PF_Err KXSmartRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*, void* extraPtr)
{
  PF_SmartRenderExtra* extra = static_cast<PF_SmartRenderExtra*>(extraPtr);
  KXScopedSmartLayerPixels input(in_data, extra, kKXCheckoutInput);
  KXScopedSmartLayerPixels matte(in_data, extra, kKXCheckoutMattePixels);
  std::unique_ptr<KXGlassRenderFrame> frame = sRestoredFrame(extra);
  // Nothing has been checked out explicitly at this point, so there is nothing to check in before
  // leaving.
  if (!frame || !in_data) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_Err renderErr = sSmartRenderFrame(in_data, out_data, extra, *frame, input, matte);
  // Both check-ins run even after a failed render, matte first. The render's error is reported
  // ahead of the matte's, and the matte's ahead of the input's.
  const PF_Err matteErr = matte.checkin();
  const PF_Err inputErr = input.checkin();
  if (renderErr != PF_Err_NONE) {
    return renderErr;
  }
  return matteErr != PF_Err_NONE ? matteErr : inputErr;
}

PF_Err KXSmartRenderGpu(PF_InData* in_data, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void* extraPtr)
{
  // Pre-render never offers a GPU render, so the host has no reason to send this; it is
  // answered without rendering, after the same checkouts and fitting as a smart render.
  PF_SmartRenderExtra* extra = static_cast<PF_SmartRenderExtra*>(extraPtr);
  KXScopedSmartLayerPixels input(in_data, extra, kKXCheckoutInput);
  std::unique_ptr<KXGlassRenderFrame> frame = sRestoredFrame(extra);
  if (!frame || !in_data) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_EffectWorld* output = nullptr;
  // The chain stops at the first failure, so the fitting runs only with both worlds present. The
  // results are not kept, since the answer below is an error in every case.
  if (input.checkout() == PF_Err_NONE && sCheckoutOutput(in_data, extra, &output) == PF_Err_NONE && input.world() &&
      output) {
    sFitSmartFrame(*frame, in_data, input.world(), output);
  }
  input.checkin();
  return PF_Err_BAD_CALLBACK_PARAM;
}

// Works in the order geometry, parameters, backdrop bounds, matte, projector, render. Unlike the
// smart path it has no stored frame, and it reads the input layer straight from the parameter
// array.
PF_Err KXRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output, void*)
{
  KXScopedParamCheckout matte(in_data);
  if (!in_data || !output || !params || !params[kKXParamInput]) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::unique_ptr<KXGlassRenderFrame> framePtr(new KXGlassRenderFrame);
  KXGlassRenderFrame& frame = *framePtr;
  kxInitRenderFrame(&frame);

  // The output buffer is the geometry; its full-resolution size stands in for the layer's.
  frame.width = output->width;
  frame.height = output->height;
  frame.outputOriginX = output->origin_x;
  frame.outputOriginY = output->origin_y;
  // The cast keeps the division from being an integer one: 1920 x 1080 gives about 1.78, not 1.
  frame.aspect = static_cast<double>(output->width) / output->height;
  kxConfigureSurfaceRenderScale(in_data, frame);
  frame.layerWidth = frame.opticsReferenceWidth =
      kxFullResolutionSize(output->width, kxDownsampleFactor(in_data->downsample_x));
  frame.layerHeight = frame.opticsReferenceHeight =
      kxFullResolutionSize(output->height, kxDownsampleFactor(in_data->downsample_y));
  kxUpdateOpticsReference(&frame, in_data, nullptr);

  // Serves parameters from the array the host passed in, without checkouts; a null entry becomes
  // an error that ends the render below.
  const KXParamReader readParam = [params](PF_ParamIndex index, const PF_ParamDef** def) {
    *def = params[index];
    return *def ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
  };
  KXFrameParamOptions options;
  options.readSourceSwitches = false;
  // At least 1 on each axis, so an empty output does not give an anchor area of size 0.
  options.anchorWidth = std::max<A_long>(output->width, 1);
  options.anchorHeight = std::max<A_long>(output->height, 1);
  PF_Err err = kxFillFrameFromParams(frame, readParam, options);
  if (err != PF_Err_NONE) {
    return err;
  }

  PF_LayerDef& layer = params[kKXParamInput]->u.ld;
  frame.backdropBoundsLeft = layer.origin_x;
  frame.backdropBoundsTop = layer.origin_y;
  // Right and bottom are exclusive ends: an origin of -20 and a width of 200 give 180. The sum is
  // made in doubles because two large 32-bit integers could overflow before the conversion.
  frame.backdropBoundsRight = kx_prerender_bounds::ceilToInt32(static_cast<double>(layer.origin_x) + layer.width);
  frame.backdropBoundsBottom = kx_prerender_bounds::ceilToInt32(static_cast<double>(layer.origin_y) + layer.height);
  frame.backdropBoundsAtRenderScale = 1;
  frame.inputWorld = &layer;

  if (frame.shapeSource == kKXSilhouetteMatteLayer) {
    // A failure is kept in err and returned only after the projector has run. A checkout that
    // succeeds without pixels is no error: no matte is attached and the render goes on.
    err = matte.checkout(kKXParamMatteLayer);
    if (err == PF_Err_NONE && matte.param().u.ld.data) {
      // the host's world stays checked out, and unchanged, until the render returns
      frame.matteWorld = const_cast<PF_LayerDef*>(&matte.param().u.ld);
      frame.matteWidth = frame.matteWorld->width;
      frame.matteHeight = frame.matteWorld->height;
    }
  }
  // Runs even when the matte checkout failed; the matte's error is then returned ahead of any
  // error from here.
  const PF_Err placed = kxConfigureSurfaceProjector(in_data, frame);
  if (err != PF_Err_NONE) {
    return err;  // no render without the matte
  }
  if (placed != PF_Err_NONE) {
    return placed;  // cancelled, or out of memory, while placing the layer
  }

  // This path tells only 8 and 16 bits apart, by the output's deep flag, and passes the same depth
  // for the matte.
  const KXGlassDepth depth = (output->world_flags & PF_WorldFlag_DEEP) ? kKXGlassDepth16u : kKXGlassDepth8u;
#if defined(KX_PLATFORM_WINDOWS)
  const PF_Err renderErr = kxRenderGlassWithCpuRetry(in_data, out_data, frame, output, depth, depth, 0, nullptr);
#else
  const PF_Err renderErr = kxRenderGlassCommon(in_data, out_data, frame, output, depth, depth, 0, nullptr);
#endif
  // The matte goes back before returning, so that a failed check-in is reported when the
  // render itself succeeded.
  const PF_Err checkinErr = matte.checkin();
  return renderErr != PF_Err_NONE ? renderErr : checkinErr;
}
