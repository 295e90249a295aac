#include "KXPrismVeil_PreRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "KXPrismVeil_CacheIdentity.h"
#include "KXPrismVeil_FrameFromParams.h"
#include "KXPrismVeil_Matrix4.h"
#include "KXPrismVeil_ParamCheckout.h"
#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_SelfOccurrence.h"
#include "KXPrismVeil_ShapeList.h"
#include "KXPrismVeil_SmartLayerPixels.h"
#include "KXPrismVeil_SurfaceProjector.h"
#include "host_smart.h"

#if defined(KX_PLATFORM_WINDOWS)
#include "KXPrismVeil_Strings.h"
#include "Windows/KXPrismVeil_SourceCompAlpha.h"
#endif

namespace kpb = kx_prerender_bounds;

namespace {

constexpr double kKXMinRenderToFull = 1e-9;
constexpr int64_t kKXInt32Max = std::numeric_limits<int32_t>::max();

// Pre-render also forgets where a matte layer would have been placed.
void sDisableSilhouetteAndMapping(KXGlassRenderFrame& frame)
{
  kxDisableSilhouette(frame);
  frame.externalMappingValid = 0;
  frame.externalSourceX = frame.externalSourceY = 0;
  frame.externalSourceWidth = frame.externalSourceHeight = 0;
  frame.externalEffectX = frame.externalEffectY = 0.0;
  frame.externalEffectWidth = frame.externalEffectHeight = 0.0;
}

int64_t sWidth(const kpb::Rect& r) { return static_cast<int64_t>(r.x1) - r.x0; }
int64_t sHeight(const kpb::Rect& r) { return static_cast<int64_t>(r.y1) - r.y0; }

PF_Err sCheckoutLayer(const PF_InData* in_data, const PF_PreRenderExtra* extra, PF_ParamIndex index,
                      A_long checkoutId, const PF_RenderRequest& request, PF_CheckoutResult* result)
{
  std::memset(result, 0, sizeof(*result));
  if (!extra->cb || !extra->cb->checkout_layer) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return extra->cb->checkout_layer(in_data->effect_ref, index, checkoutId, &request, in_data->current_time,
                                   in_data->time_step, in_data->time_scale, result);
}

// A silhouette whose footprint cannot be placed is switched off.
void sCheckSilhouette(KXGlassRenderFrame& frame)
{
  if (frame.shapeSource == kKXSilhouetteSelfLayer) {
    if ((frame.surfaceProjected || frame.selfPlaneValid) &&
        kxPreRenderSelfPlaneBounds(frame).status != kpb::kEnclosureOk) {
      sDisableSilhouetteAndMapping(frame);
    }
  } else if (frame.shapeSource == kKXSilhouetteBuiltIn) {
    bool ok = true;
    const kpb::Rect bounds = kxPreRenderBuiltinShapeBounds(frame, kpb::Rect{0, 0, 0, 0}, &ok);
    if (!ok) {
      sDisableSilhouetteAndMapping(frame);
    } else if (frame.surfaceProjected && !kpb::isEmpty(bounds)) {
      kpb::Point center{};
      if (kpb::renderPixelCenterOfFullEnclosure(bounds, std::max(frame.surfaceRenderToFullX, kKXMinRenderToFull),
                                                std::max(frame.surfaceRenderToFullY, kKXMinRenderToFull),
                                                &center)) {
        frame.enclosureWidthPx = static_cast<double>(sWidth(bounds));
        frame.enclosureHeightPx = static_cast<double>(sHeight(bounds));
        frame.enclosureCenterX = center.x;
        frame.enclosureCenterY = center.y;
        frame.enclosureValid = 1;
      }
    }
  }
}

// The matte layer's extent, its placement on the effect layer and the matte pixels.
PF_Err sCheckoutMatte(const PF_InData* in_data, const PF_PreRenderExtra* extra, KXGlassRenderFrame& frame,
                      const PF_RenderRequest& hostRequest, const PF_LRect& grownRect, PF_CheckoutResult* probe)
{
  PF_RenderRequest probeRequest = hostRequest;
  probeRequest.rect = PF_LRect{0, 0, 0, 0};
  PF_Err err = sCheckoutLayer(in_data, extra, kKXParamMatteLayer, kKXCheckoutMatteProbe, probeRequest, probe);
  if (err != PF_Err_NONE) {
    return err;
  }

  const double fx = std::max(frame.surfaceRenderToFullX, kKXMinRenderToFull);
  const double fy = std::max(frame.surfaceRenderToFullY, kKXMinRenderToFull);
  kpb::Rect source = kxPreRenderScaleRectOutward(kpb::fromLRect(probe->max_result_rect), fx, fy);
  // The host's reference size is in render pixels, like its rectangles; the source extent is kept
  // at full resolution, so a downsampled render places the matte where the full render does.
  if (probe->ref_width > 0) {
    source.x0 = 0;
    source.x1 = kpb::ceilToInt32(probe->ref_width * fx);
  }
  if (probe->ref_height > 0) {
    source.y0 = 0;
    source.y1 = kpb::ceilToInt32(probe->ref_height * fy);
  }

  const int64_t width = sWidth(source);
  const int64_t height = sHeight(source);
  const kpb::ExternalMatteMapping mapping = kxPreRenderExternalMapping(frame, source);
  if (kpb::isEmpty(source) || width > kKXInt32Max || height > kKXInt32Max || !mapping.valid) {
    sDisableSilhouetteAndMapping(frame);  // no matte to place: the pixels are not requested
    return PF_Err_NONE;
  }
  frame.externalSourceX = source.x0;
  frame.externalSourceY = source.y0;
  frame.externalSourceWidth = static_cast<int32_t>(width);
  frame.externalSourceHeight = static_cast<int32_t>(height);
  frame.externalEffectX = source.x0 * mapping.scaleX + mapping.offsetX;
  frame.externalEffectY = source.y0 * mapping.scaleY + mapping.offsetY;
  frame.externalEffectWidth = static_cast<double>(width) * mapping.scaleX;
  frame.externalEffectHeight = static_cast<double>(height) * mapping.scaleY;
  frame.externalMappingValid = 1;

  kxConfigureExternalContentCenter(frame, probe->max_result_rect);
  kxConfigureProjectedExternalSupport(frame, grownRect);
  PF_RenderRequest pixelsRequest = hostRequest;
  pixelsRequest.rect = kpb::toLRect(kxPreRenderExternalPixelCheckoutRect(frame, probe->max_result_rect, grownRect));

  PF_CheckoutResult pixels;
  err = sCheckoutLayer(in_data, extra, kKXParamMatteLayer, kKXCheckoutMattePixels, pixelsRequest, &pixels);
  if (err != PF_Err_NONE) {
    return err;
  }

  if (frame.surfaceProjected &&
      kxPreRenderProjectRect(frame, kxPreRenderExternalSourcePlaneRect(frame, probe->max_result_rect), 1.0).status !=
          kpb::kEnclosureOk) {
    sDisableSilhouetteAndMapping(frame);
  }
  return PF_Err_NONE;
}

// The silhouette's footprint is measured in full-resolution pixels (layer and view alike), while
// the host's rectangles are in render pixels; the footprint is carried over outward, so that glass
// lying off the layer is reported where the downsampled render actually paints it.
kpb::Rect sFootprintToRender(const kpb::Rect& footprint, double dsX, double dsY)
{
  return kxPreRenderScaleRectOutward(footprint, dsX, dsY);
}

// The output the silhouette itself produces, grown by what it paints around it (render pixels).
kpb::Rect sGeneratedSupport(const KXGlassRenderFrame& frame, const PF_CheckoutResult& input,
                            const kpb::Rect& inputSupport, const PF_CheckoutResult& probe, double dsX, double dsY)
{
  kpb::Rect support{0, 0, 0, 0};
  switch (frame.shapeSource) {
    case kKXSilhouetteBuiltIn: {
      bool placed = true;
      const kpb::Rect shapes = kxPreRenderBuiltinShapeBounds(frame, inputSupport, &placed);
      // the fallback is the input's own support, already in render pixels
      support = placed ? sFootprintToRender(shapes, dsX, dsY) : shapes;
      break;
    }
    case kKXSilhouetteMatteLayer:
      if (frame.externalMappingValid) {
        support = kxPreRenderExternalSourcePlaneRect(frame, probe.max_result_rect);
        if (!kpb::isEmpty(support) && frame.surfaceProjected) {
          const kpb::Enclosure projected = kxPreRenderProjectRect(frame, support, 1.0);
          support = projected.status == kpb::kEnclosureOk ? projected.rect : kpb::Rect{0, 0, 0, 0};
        }
        support = sFootprintToRender(support, dsX, dsY);
      }
      break;
    case kKXSilhouetteSelfLayer:
      if (!frame.surfaceProjected && !frame.selfPlaneValid) {
        support = kpb::fromLRect(input.max_result_rect);
      } else {
        const kpb::Enclosure plane = kxPreRenderSelfPlaneBounds(frame);
        support = plane.status == kpb::kEnclosureOk
                      ? kpb::unite(sFootprintToRender(plane.rect, dsX, dsY), inputSupport)
                      : inputSupport;
      }
      break;
    default:
      break;
  }
  support = kpb::normalized(support);
  if (kpb::isEmpty(support)) {
    return support;
  }
  const double grow = kxGeneratedOutputSupportFullPx(&frame) * std::max({dsX, dsY, 0.0});
  return kpb::normalized(kpb::Rect{kpb::floorToInt32(support.x0 - grow), kpb::floorToInt32(support.y0 - grow),
                                   kpb::ceilToInt32(support.x1 + grow), kpb::ceilToInt32(support.y1 + grow)});
}

// The glass's frame of reference: the rectangle this pre-render gives when the host asks for the
// whole layer (the layer at render resolution, as far as the input and the silhouette's support
// reach into it). Any piece the host asks for is shaded in it, so it is that piece of the whole.
void sSetGlassReference(KXGlassRenderFrame& frame, A_long layerWidth, A_long layerHeight, double dsX, double dsY,
                        A_long paddingPx, const PF_CheckoutResult& input, const kpb::Rect& generated)
{
  if (layerWidth <= 0 || layerHeight <= 0 || !std::isfinite(dsX) || !std::isfinite(dsY) || dsX <= 0.0 ||
      dsY <= 0.0) {
    return;
  }
  const kpb::Rect whole{0, 0, kpb::ceilToInt32(layerWidth * dsX), kpb::ceilToInt32(layerHeight * dsY)};
  PF_LRect grown = kpb::toLRect(whole);
  kxInflateLRect(&grown, paddingPx);
  const kpb::Rect own = kpb::fromLRect(input.max_result_rect);
  const kpb::Contribution contributions[2] = {
      {kpb::intersect(kpb::fromLRect(grown), kpb::normalized(own)), own, true},
      {generated, generated, !kpb::isEmpty(generated)},
  };
  const kpb::Contract contract = kpb::buildContract(whole, contributions, 2);
  const kpb::Rect r = contract.status == kpb::kContractOk && !kpb::isEmpty(contract.result) ? contract.result : whole;
  if (kpb::isEmpty(r)) {
    return;
  }
  frame.glassReferenceValid = 1;
  frame.glassReferenceX = r.x0;
  frame.glassReferenceY = r.y0;
  frame.glassReferenceWidth = static_cast<int32_t>(std::min(sWidth(r), kKXInt32Max));
  frame.glassReferenceHeight = static_cast<int32_t>(std::min(sHeight(r), kKXInt32Max));
}

}  // namespace

void kxDisableSilhouette(KXGlassRenderFrame& frame)
{
  frame.silhouetteDisabled = 1;
  frame.surfaceProjected = 0;
  frame.shapesInViewSpace = 0;
  frame.shapeSource = kKXSilhouetteBuiltIn;
  frame.shapeCount = 0;
  frame.shadowFactor = 0.0;
  frame.aquaFactor = 0.0;
  frame.surfaceLayerToView = kxIdentityMatrix4();
}

PF_Err KXPreRender(PF_InData* in_data, PF_OutData* out_data, void* extraPtr)
{
  PF_PreRenderExtra* extra = static_cast<PF_PreRenderExtra*>(extraPtr);
  if (!in_data || !extra || !extra->input || !extra->output) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  // 1. The unpadded request; an empty one is (0, 0, 0, 0) throughout.
  extra->output->pre_render_data = nullptr;
  extra->output->delete_pre_render_data_func = nullptr;
  const PF_RenderRequest hostRequest = extra->input->output_request;
  const PF_LRect request = kpb::toLRect(kpb::normalized(kpb::fromLRect(hostRequest.rect)));

  // 2. A fresh frame with the layer's geometry and the host's facts. The frame and the digest
  // are large, so they live on the heap rather than on the host's render-thread stack.
  std::unique_ptr<KXGlassRenderFrame> framePtr(new KXGlassRenderFrame);
  KXGlassRenderFrame& frame = *framePtr;
  kxInitRenderFrame(&frame);
  const double dsX = kxDownsampleFactor(in_data->downsample_x);
  const double dsY = kxDownsampleFactor(in_data->downsample_y);
  frame.width = frame.layerWidth = frame.opticsReferenceWidth = frame.backdropBoundsRight = in_data->width;
  frame.height = frame.layerHeight = frame.opticsReferenceHeight = frame.backdropBoundsBottom = in_data->height;
  frame.backdropBoundsLeft = frame.backdropBoundsTop = 0;
  frame.aspect = static_cast<double>(frame.width) / frame.height;
  frame.renderPath = kKXRenderPathAuto;
  frame.hostGpuFramework = extra->input->what_gpu;
  frame.hostGpuDeviceIndex = extra->input->device_index;
  frame.hostGpuDataPresent = extra->input->gpu_data != nullptr ? 1 : 0;
  frame.bitDepth = extra->input->bitdepth;
  frame.aegpIdValid = g_kxAegpPluginIdValid ? 1 : 0;

  // 3. The parameter values at the current time, one checkout at a time.
  KXScopedParamCheckout checkout(in_data);
  const KXParamReader readParam = [&checkout](PF_ParamIndex index, const PF_ParamDef** def) {
    const PF_Err err = checkout.checkout(index);
    *def = err == PF_Err_NONE ? &checkout.param() : nullptr;
    return err;
  };
  KXFrameParamOptions options;
  options.readSourceSwitches = true;
  options.anchorWidth = in_data->width * dsX;
  options.anchorHeight = in_data->height * dsY;
  PF_Err err = kxFillFrameFromParams(frame, readParam, options);
  if (err != PF_Err_NONE) {
    return err;
  }

  // 4. Shape List: the bound shapes become slots drawn like built-in rectangles.
  const bool listMode = frame.shapeSource == kKXSilhouetteShapeList;
  if (listMode) {
    err = checkout.checkout(kKXParamBoundShapes);
    if (err != PF_Err_NONE) {
      return err;
    }
    err = kxCollectBindShapes(in_data, out_data, &frame, &checkout.param());
    if (err != PF_Err_NONE) {
      return err;
    }
  }
  // The last parameter read goes back here rather than in the checkout's destructor, where the
  // host's answer would be lost: a refused check-in fails the command like any other.
  err = checkout.checkin();
  if (err != PF_Err_NONE) {
    return err;
  }

  // 5. Self Layer: the occurrence being rendered, and its identity for the cache.
  KXSelfOccurrenceKey occurrence;
  kxInitSelfOccurrenceKey(&occurrence);
  if (frame.shapeSource == kKXSilhouetteSelfLayer) {
    const KXSelfOccurrenceResult resolved = kxResolveSelfOccurrence(in_data, request);
    if (resolved.resolved) {
      frame.selfPlaneValid = 1;
      frame.selfPlaneProjected = resolved.projected ? 1 : 0;
      frame.selfPlaneLayerToView = resolved.layerToView;
    }
    occurrence = resolved.key;
  }

  // 6-8. Camera placement, the silhouette's footprint, no matte attached yet.
  err = kxConfigureSurfaceProjector(in_data, frame);
  if (err != PF_Err_NONE) {
    return err;
  }
  sCheckSilhouette(frame);
  frame.matteWorld = nullptr;
  frame.matteWidth = frame.matteHeight = 0;
  frame.matteOriginX = frame.matteOriginY = 0;
  frame.matteOutputAligned = 0;

  // 9-10. The input, as far as the optics reach beyond the request.
  PF_RenderRequest inputRequest = hostRequest;
  inputRequest.rect = request;
  const A_long paddingPx = kxOpticalPaddingRenderPx(frame, in_data);
  kxInflateLRect(&inputRequest.rect, paddingPx);
  PF_CheckoutResult input;
  err = sCheckoutLayer(in_data, extra, kKXParamInput, kKXCheckoutInput, inputRequest, &input);
  if (err != PF_Err_NONE) {
    return err;
  }
  const KXPreRenderInputExtent extent = kxPreRenderInputExtent(
      input, in_data->width, in_data->height, dsX, dsY, frame.surfaceRenderToFullX, frame.surfaceRenderToFullY);
  const kpb::Rect inputSupport = extent.supportRender;
  frame.backdropBoundsLeft = extent.backdropFull.x0;
  frame.backdropBoundsTop = extent.backdropFull.y0;
  frame.backdropBoundsRight = extent.backdropFull.x1;
  frame.backdropBoundsBottom = extent.backdropFull.y1;
  frame.opticsReferenceWidth = extent.opticsReferenceWidth;
  frame.opticsReferenceHeight = extent.opticsReferenceHeight;
  frame.opticsReferenceLocked = 1;

  // 11. Matte Layer: its extent, placement and pixels.
  PF_CheckoutResult probe;
  std::memset(&probe, 0, sizeof(probe));
  if (frame.shapeSource == kKXSilhouetteMatteLayer) {
    err = sCheckoutMatte(in_data, extra, frame, hostRequest, inputRequest.rect, &probe);
    if (err != PF_Err_NONE) {
      return err;
    }
  }

#if defined(KX_PLATFORM_WINDOWS)
  // 12. Self Layer on a composition: the source composition's receipt joins the identity first.
  if (frame.shapeSource == kKXSilhouetteSelfLayer) {
    err = kxPreRenderSelfSourceCompGuid(in_data, extra);
    if (err != PF_Err_NONE) {
      if (err != PF_Interrupt_CANCEL) {
        KXSetReturnMessageF(in_data, out_data, "%s", "Self Layer could not read the source composition alpha.");
      }
      return err;
    }
  }
#endif

  // 13. What the host cannot see from the parameter values.
  std::unique_ptr<KXPreRenderDigest> digest(new KXPreRenderDigest);
  kxBuildPreRenderDigest(frame, occurrence, listMode, digest.get());
  err = kxMixPreRenderDigest(in_data, extra, *digest);
  if (err != PF_Err_NONE) {
    return err;
  }

  // 14-15. The result rectangles: what the input gives and what the silhouette paints.
  const kpb::Rect generated = sGeneratedSupport(frame, input, inputSupport, probe, dsX, dsY);
  const kpb::Contribution contributions[2] = {
      {kpb::fromLRect(input.result_rect), kpb::fromLRect(input.max_result_rect), true},
      {generated, generated, !kpb::isEmpty(generated)},
  };
  const kpb::Contract contract = kpb::buildContract(kpb::fromLRect(request), contributions, 2);
  if (contract.status != kpb::kContractOk) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  extra->output->result_rect = kpb::toLRect(contract.result);
  extra->output->max_result_rect = kpb::toLRect(contract.maxResult);
  sSetGlassReference(frame, in_data->width, in_data->height, dsX, dsY, paddingPx, input, generated);

  // 16. The snapshot goes to the host; smart render restores it.
  return kxHandOverRenderSnapshot(frame, extra->output);
}

namespace {

// A full-resolution size in render pixels, rounded up; 0 for a size or factor that gives none.
A_long sRenderPixels(A_long fullSize, double ds)
{
  if (fullSize <= 0 || !std::isfinite(ds) || ds <= 0.0) {
    return 0;
  }
  return kpb::ceilToInt32(static_cast<double>(fullSize) * ds);
}

}  // namespace

KXPreRenderInputExtent kxPreRenderInputExtent(const PF_CheckoutResult& input, A_long layerWidth, A_long layerHeight,
                                              double dsX, double dsY, double renderToFullX, double renderToFullY)
{
  // The host's reference size is in render pixels, the layer size in_data reports is not: carried
  // to render pixels (rounded up, as the render's own size), it stays in the units of the maximum
  // result it joins, and the backdrop is not scaled to full resolution twice.
  const A_long refW = input.ref_width > 0 ? input.ref_width : sRenderPixels(layerWidth, dsX);
  const A_long refH = input.ref_height > 0 ? input.ref_height : sRenderPixels(layerHeight, dsY);
  KXPreRenderInputExtent e;
  const kpb::Rect maxResult = kpb::normalized(kpb::fromLRect(input.max_result_rect));
  e.supportRender = refW >= 1 && refH >= 1 ? kpb::unite(maxResult, kpb::Rect{0, 0, refW, refH}) : maxResult;
  kpb::Rect backdrop = e.supportRender;
  if (kpb::isEmpty(backdrop)) {
    backdrop = kpb::normalized(kpb::Rect{0, 0, refW, refH});
  }
  // The host answers in render pixels; the frame keeps the backdrop bounds at full resolution
  // until the render fits them to its buffer, so a downsampled render must not scale them twice.
  e.backdropFull = kxPreRenderScaleRectOutward(backdrop, std::max(renderToFullX, kKXMinRenderToFull),
                                               std::max(renderToFullY, kKXMinRenderToFull));
  e.opticsReferenceWidth = static_cast<int32_t>(
      std::max<int64_t>({std::min(sWidth(e.backdropFull), kKXInt32Max), layerWidth, 1}));
  e.opticsReferenceHeight = static_cast<int32_t>(
      std::max<int64_t>({std::min(sHeight(e.backdropFull), kKXInt32Max), layerHeight, 1}));
  return e;
}
