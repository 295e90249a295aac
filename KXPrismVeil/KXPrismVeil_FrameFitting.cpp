/*
 * Moves a render frame's sizes, bounds and shape slots between full-resolution layer units, render
 * pixels and the output buffer, using the host's downsample factors (1 without host data). The
 * refit rewrites the frame in place, layer size included, so it expects slots still normalised to
 * the layer. It shares the flag backdropBoundsAtRenderScale with the optics sizing, which reads it
 * to tell whether the bounds must be divided back up. The glass reference that the refit settles
 * is what later lookups return, with the output buffer as fallback.
 */
#include "KXPrismVeil_FrameFitting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KXPrismVeil_PreRenderBounds.h"

namespace {

// Held in 64 bits so that wide spans can be compared with the limit before they are narrowed.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

struct KXDownsample {
  double x = 1.0;
  double y = 1.0;
};

KXDownsample sDownsample(const PF_InData* in_data)
{
  KXDownsample ds;
  if (in_data) {
    ds.x = kxDownsampleFactor(in_data->downsample_x);
    ds.y = kxDownsampleFactor(in_data->downsample_y);
  }
  return ds;
}

// Width or height of a half-open span, capped at the 32-bit limit; 0 when empty.
int64_t sSpan(int32_t lo, int32_t hi)
{
  // Widened before the subtraction: the distance between two 32-bit edges can exceed 32 bits.
  const int64_t span = static_cast<int64_t>(hi) - lo;
  return span > 0 ? std::min(span, kInt32Max) : 0;
}

// A reference the frame can shade in: set, and at least one pixel each way.
bool sHoldsReference(const KXGlassRenderFrame& frame)
{
  return frame.glassReferenceValid && frame.glassReferenceWidth >= 1 && frame.glassReferenceHeight >= 1;
}

int32_t sClampToInt32(int64_t v)
{
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), kInt32Max));
}

}  // namespace

int32_t kxFullResolutionSize(int64_t renderSize, double downsample)
{
  double full = static_cast<double>(renderSize);
  if (downsample > 1e-9) {
    full = std::round(full / downsample);  // halves away from zero, as lround
  }
  // Written as a negated test so that a NaN also ends up as 1.
  if (!(full >= 1.0)) {
    return 1;
  }
  // The limit is tested before the cast, since converting a double beyond the 32-bit range is
  // undefined.
  return full >= static_cast<double>(kInt32Max) ? static_cast<int32_t>(kInt32Max) : static_cast<int32_t>(full);
}

void kxConfigureSurfaceRenderScale(const PF_InData* in_data, KXGlassRenderFrame& frame)
{
  if (!in_data) {
    return;
  }
  const KXDownsample ds = sDownsample(in_data);
  frame.surfaceRenderToFullX = 1.0 / std::max(ds.x, 1e-9);
  frame.surfaceRenderToFullY = 1.0 / std::max(ds.y, 1e-9);
}

void kxRetargetRenderShapesToOutput(KXGlassRenderFrame* frame, const PF_InData* in_data, int32_t outWidth,
                                    int32_t outHeight, int32_t outOriginX, int32_t outOriginY)
{
  // Outputs one pixel wide or high are fitted like any other: left unfitted, a strip would keep
  // the layer's anchors and width and show its glass somewhere else.
  if (!frame || outWidth < 1 || outHeight < 1) {
    return;
  }
  const KXDownsample ds = sDownsample(in_data);

  if (!frame->backdropBoundsAtRenderScale) {
    if (frame->backdropBoundsRight > frame->backdropBoundsLeft &&
        frame->backdropBoundsBottom > frame->backdropBoundsTop) {
      const double sx = ds.x > 0.0 ? ds.x : 1.0;
      const double sy = ds.y > 0.0 ? ds.y : 1.0;
      // Rounded outward so the scaled box still covers the original: at factor 0.5, 11 to 21
      // becomes 5 to 11.
      frame->backdropBoundsLeft = kx_prerender_bounds::floorToInt32(frame->backdropBoundsLeft * sx);
      frame->backdropBoundsTop = kx_prerender_bounds::floorToInt32(frame->backdropBoundsTop * sy);
      frame->backdropBoundsRight = kx_prerender_bounds::ceilToInt32(frame->backdropBoundsRight * sx);
      frame->backdropBoundsBottom = kx_prerender_bounds::ceilToInt32(frame->backdropBoundsBottom * sy);
    }
    // Set for empty bounds too; a later call then leaves the bounds alone instead of scaling them
    // twice.
    frame->backdropBoundsAtRenderScale = 1;
  }

  // The slots are normalised to the glass reference, not to this buffer: a piece of the layer
  // then places every shape, and sizes every distance, exactly as the whole layer's render.
  if (!sHoldsReference(*frame)) {
    frame->glassReferenceX = outOriginX;
    frame->glassReferenceY = outOriginY;
    frame->glassReferenceWidth = outWidth;
    frame->glassReferenceHeight = outHeight;
  }
  frame->glassReferenceValid = 1;
  const double refW = frame->glassReferenceWidth;
  const double refH = frame->glassReferenceHeight;
  const double refX = frame->glassReferenceX;
  const double refY = frame->glassReferenceY;

  // Taken before layerWidth and layerHeight are overwritten at the end; the slots below are still
  // normalised to these old sizes.
  const double layerW = std::max(frame->layerWidth, 1);
  const double layerH = std::max(frame->layerHeight, 1);
  const int32_t fullX = kxFullResolutionSize(frame->glassReferenceWidth, ds.x);
  const int32_t fullY = kxFullResolutionSize(frame->glassReferenceHeight, ds.y);
  const double spanX = std::max(ds.x * layerW, 1.0);  // the layer's width at render resolution
  const double spanY = std::max(ds.y * layerH, 1.0);

  const int count = std::clamp<int>(frame->shapeCount, 0, kKXMaxGlassShapes);
  for (int i = 0; i < count; ++i) {
    KXGlassShape& s = frame->shapes[i];
    // Layer fraction to render pixels, then to a fraction of the reference. With a layer 200 wide
    // at factor 0.5, anchor 0.5 is pixel 50; in a reference starting at 20 and 60 wide that is (50
    // - 20) / 60 = 0.5.
    s.anchorU = (s.anchorU * spanX - refX) / refW;
    // V grows upward while origins count down from the top, so the flip is undone, the origin
    // subtracted and the flip applied again.
    s.anchorV = 1.0 - (1.0 - s.anchorV) * spanY / refH + refY / refH;
    // Keeps the size in full-resolution pixels: 0.1 of a 200 pixel layer is 20 pixels, or 20 / 120
    // = 0.167 of a reference 120 wide at full resolution.
    s.halfWidthUV = std::max(KX_SHAPE_MIN_HALF_UV, s.halfWidthUV * layerW / fullX);
    s.halfHeightUV = std::max(KX_SHAPE_MIN_HALF_UV, s.halfHeightUV * layerH / fullY);
  }

  frame->width = outWidth;
  frame->height = outHeight;
  frame->layerWidth = fullX;
  frame->layerHeight = fullY;
  frame->aspect = static_cast<double>(outWidth) / outHeight;
}

KXGlassReference kxGlassReferenceOf(const KXGlassRenderFrame& frame)
{
  KXGlassReference r;
  if (sHoldsReference(frame)) {
    r.originX = frame.glassReferenceX;
    r.originY = frame.glassReferenceY;
    r.width = frame.glassReferenceWidth;
    r.height = frame.glassReferenceHeight;
  } else {
    r.originX = frame.outputOriginX;
    r.originY = frame.outputOriginY;
    r.width = std::max(frame.width, 1);
    r.height = std::max(frame.height, 1);
  }
  // Subtracted in 64 bits, then clamped. An output origin of 30 over a reference origin of 10
  // gives 20: output pixel 0 is reference pixel 20.
  r.shiftX = sClampToInt32(static_cast<int64_t>(frame.outputOriginX) - r.originX);
  r.shiftY = sClampToInt32(static_cast<int64_t>(frame.outputOriginY) - r.originY);
  // One less than the width, so the first and last pixel centres map to 0 and 1; the floor of 1
  // keeps a one-pixel reference from dividing by zero.
  r.spanX = std::max(r.width - 1, 1);
  r.spanY = std::max(r.height - 1, 1);
  return r;
}

void kxUpdateOpticsReference(KXGlassRenderFrame* frame, const PF_InData* in_data, const PF_LayerDef* layer)
{
  if (!frame) {
    return;
  }
  if (frame->opticsReferenceLocked) {
    frame->opticsReferenceWidth = std::max(frame->opticsReferenceWidth, 1);
    frame->opticsReferenceHeight = std::max(frame->opticsReferenceHeight, 1);
    return;
  }
  // Starts from the size already stored, so repeated calls can only raise the reference, never
  // shrink it.
  int32_t refW = std::max({frame->opticsReferenceWidth, frame->layerWidth, 1});
  int32_t refH = std::max({frame->opticsReferenceHeight, frame->layerHeight, 1});
  if (in_data) {
    refW = std::max(refW, std::max<int32_t>(in_data->width, 1));
    refH = std::max(refH, std::max<int32_t>(in_data->height, 1));
  }

  const KXDownsample ds = sDownsample(in_data);
  const int64_t boundsW = sSpan(frame->backdropBoundsLeft, frame->backdropBoundsRight);
  const int64_t boundsH = sSpan(frame->backdropBoundsTop, frame->backdropBoundsBottom);
  if (boundsW > 0 && boundsH > 0) {
    // Only bounds already in render pixels are divided by the factor: 500 at 0.5 counts as 1000.
    // Bounds not yet scaled are at full resolution and are taken as they are.
    if (frame->backdropBoundsAtRenderScale) {
      refW = std::max(refW, kxFullResolutionSize(boundsW, ds.x));
      refH = std::max(refH, kxFullResolutionSize(boundsH, ds.y));
    } else {
      refW = std::max(refW, static_cast<int32_t>(boundsW));
      refH = std::max(refH, static_cast<int32_t>(boundsH));
    }
  } else if (layer) {
    refW = std::max(refW, kxFullResolutionSize(layer->width, ds.x));
    refH = std::max(refH, kxFullResolutionSize(layer->height, ds.y));
  }
  frame->opticsReferenceWidth = refW;
  frame->opticsReferenceHeight = refH;
}
