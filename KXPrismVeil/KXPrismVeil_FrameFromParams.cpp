/*
 * Fills a render frame from host parameters in two passes. The first reads each definition in a
 * fixed order and copies its value into a local array indexed by parameter; the second converts
 * that array into frame fields and then applies the on/off switches. The frame is written only
 * once every read has succeeded, so a failed read leaves it as it was. The layer size in the frame
 * and the anchor size in the options must be set beforehand, because sizes and positions are
 * divided by them.
 */
#include "KXPrismVeil_FrameFromParams.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "KXPrismVeil_Params.h"

namespace {

constexpr double kKXDegreesToRadians = 0.017453292519943295;
// Angles and points arrive as 16.16 fixed point, so a raw 98304 is 1.5.
constexpr double kKXFixedOne = 65536.0;

// Pre-render checks the parameters out in this order; the host sees every checkout.
constexpr PF_ParamIndex kKXFrameParamOrder[] = {
    kKXParamRenderPath, kKXParamFitMatteToLayer, kKXParamSelfLayerRasterize, kKXParamSilhouetteFrom,
    kKXParamRefractionThickness, kKXParamIndexOfRefraction, kKXParamRefractionModel, kKXParamMagnification,
    kKXParamSpectralSplit, kKXParamFresnelRange, kKXParamFresnelFactor, kKXParamFresnelHardness,
    kKXParamRectACornerRadiusPct, kKXParamRectAUseCornerRadiusPx, kKXParamRectACornerRadiusPx,
    kKXParamRectASuperellipse, kKXParamRectARotation,
    kKXParamRectBEnable, kKXParamRectBCornerRadiusPct, kKXParamRectBUseCornerRadiusPx,
    kKXParamRectBCornerRadiusPx, kKXParamRectBSuperellipse, kKXParamRectBRotation,
    kKXParamRectCEnable, kKXParamRectCCornerRadiusPct, kKXParamRectCUseCornerRadiusPx,
    kKXParamRectCCornerRadiusPx, kKXParamRectCSuperellipse, kKXParamRectCRotation,
    kKXParamMergeRate,
    kKXParamBlurRadius, kKXParamPostBlurRadius, kKXParamHighlightAngle, kKXParamHighlightRange,
    kKXParamHighlightIntensity, kKXParamHighlightHardness,
    kKXParamTintColor, kKXParamTintOpacity,
    kKXParamShadowFactor, kKXParamShadowColor, kKXParamShadowOffsetX, kKXParamShadowOffsetY,
    kKXParamAquaFactor, kKXParamAquaAngle, kKXParamAquaWidth, kKXParamAquaHighlightAngleOffset,
    kKXParamEnableVisualEffects, kKXParamEnableFresnel, kKXParamEnableHighlight, kKXParamEnableTint,
    kKXParamEnableShadow,
    kKXParamEnableAqua27, kKXParamAquaInnerShadow1, kKXParamAquaInnerShadow2, kKXParamAquaInnerShadow3,
    kKXParamAquaDropShadow1, kKXParamAquaDropShadow2, kKXParamAquaDropShadow3,
    kKXParamRectAAnchor, kKXParamRectAWidth, kKXParamRectAHeight,
    kKXParamRectBAnchor, kKXParamRectBWidth, kKXParamRectBHeight,
    kKXParamRectCAnchor, kKXParamRectCWidth, kKXParamRectCHeight,
};

// Names the two entries of the order table that a fill may skip; kxFrameParamReadCount subtracts 2
// for them, so the two must change together.
bool sIsSourceSwitch(PF_ParamIndex index)
{
  return index == kKXParamFitMatteToLayer || index == kKXParamSelfLayerRasterize;
}

// One parameter's value as read: a number, a point or a colour.
struct KXRawValue {
  // Sliders, checkboxes, popups and angles all land here, which lets one non-zero test serve for
  // every switch.
  double value = 0.0;
  double x = 0.0;
  double y = 0.0;
  PF_Pixel color{};
};

// Goes by the type stored in the definition, not by the parameter's index. A type without a case
// leaves everything zero, which reads as off, 0 or black.
KXRawValue sRawValue(const PF_ParamDef& def)
{
  KXRawValue raw;
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER:
      raw.value = def.u.fs_d.value;
      break;
    case PF_Param_CHECKBOX:
      raw.value = def.u.bd.value;
      break;
    case PF_Param_POPUP:
      raw.value = def.u.pd.value;
      break;
    case PF_Param_ANGLE:
      raw.value = def.u.ad.value / kKXFixedOne;
      break;
    case PF_Param_POINT:
      raw.x = def.u.td.x_value / kKXFixedOne;
      raw.y = def.u.td.y_value / kKXFixedOne;
      break;
    case PF_Param_COLOR:
      raw.color = def.u.cd.value;
      break;
    default:
      break;
  }
  return raw;
}

struct KXRectParams {
  PF_ParamIndex enable;  // -1: always enabled
  PF_ParamIndex anchor, width, height, cornerPct, usePx, cornerPx, superellipse, rotation;
};

// One row per built-in rectangle, in slot order: row s fills shapes[s].
constexpr KXRectParams kKXRectParams[3] = {
    {-1, kKXParamRectAAnchor, kKXParamRectAWidth, kKXParamRectAHeight, kKXParamRectACornerRadiusPct,
     kKXParamRectAUseCornerRadiusPx, kKXParamRectACornerRadiusPx, kKXParamRectASuperellipse, kKXParamRectARotation},
    {kKXParamRectBEnable, kKXParamRectBAnchor, kKXParamRectBWidth, kKXParamRectBHeight,
     kKXParamRectBCornerRadiusPct, kKXParamRectBUseCornerRadiusPx, kKXParamRectBCornerRadiusPx,
     kKXParamRectBSuperellipse, kKXParamRectBRotation},
    {kKXParamRectCEnable, kKXParamRectCAnchor, kKXParamRectCWidth, kKXParamRectCHeight,
     kKXParamRectCCornerRadiusPct, kKXParamRectCUseCornerRadiusPx, kKXParamRectCCornerRadiusPx,
     kKXParamRectCSuperellipse, kKXParamRectCRotation},
};

// Maps 8 bits to 0..1: 255 gives 1.0 and 51 gives 0.2.
double sColorChannel(A_u_char c) { return c / 255.0; }

// Copies plain values first and lets the switches override them afterwards, so the blocks at the
// end must stay behind the assignments they zero or adjust.
void sApplyValues(KXGlassRenderFrame& f, const KXRawValue* v, const KXFrameParamOptions& options)
{
  auto on = [&](PF_ParamIndex i) { return v[i].value != 0.0; };

  // Any value other than the CPU-only choice counts as automatic.
  f.renderPath = v[kKXParamRenderPath].value == kKXRenderPathCpuOnly ? kKXRenderPathCpuOnly : kKXRenderPathAuto;
  // When the switches were not read, their array entries are still zero; the frame's own two
  // fields are therefore kept instead of being overwritten with off.
  if (options.readSourceSwitches) {
    f.fitMatteToLayer = on(kKXParamFitMatteToLayer) ? 1 : 0;
    f.selfRasterize = on(kKXParamSelfLayerRasterize) ? 1 : 0;
  }
  f.shapeSource = static_cast<int32_t>(v[kKXParamSilhouetteFrom].value);

  f.refractionThicknessPx = v[kKXParamRefractionThickness].value;
  f.indexOfRefraction = v[kKXParamIndexOfRefraction].value;
  f.refractionModel = v[kKXParamRefractionModel].value;
  f.magnification = v[kKXParamMagnification].value;
  f.spectralSplit = v[kKXParamSpectralSplit].value;
  f.fresnelRangePx = v[kKXParamFresnelRange].value;
  f.fresnelFactor = v[kKXParamFresnelFactor].value;
  f.fresnelHardness = v[kKXParamFresnelHardness].value;
  f.mergeRatePx = v[kKXParamMergeRate].value;

  for (int s = 0; s < 3; ++s) {
    const KXRectParams& p = kKXRectParams[s];
    KXGlassShape& shape = f.shapes[s];
    shape.enabled = (p.enable < 0 || on(p.enable)) ? 1 : 0;
    // The point is measured from the top left, while V grows upward. In a 1920 x 1080 anchor size,
    // the point (480, 270) becomes U 0.25 and V 0.75.
    shape.anchorU = v[p.anchor].x / options.anchorWidth;
    shape.anchorV = 1.0 - v[p.anchor].y / options.anchorHeight;
    shape.halfWidthUV = kxShapeHalfSizeUV(v[p.width].value, f.layerWidth);
    shape.halfHeightUV = kxShapeHalfSizeUV(v[p.height].value, f.layerHeight);
    shape.cornerPct = v[p.cornerPct].value;
    // A pixel radius is held at 0 or above, so -1 cannot be mistaken for one and marks that the
    // pixel radius is not in use.
    shape.cornerRadiusPx = on(p.usePx) ? std::max(0.0, v[p.cornerPx].value) : -1.0;
    shape.roundness = v[p.superellipse].value;
    shape.rotationRad = v[p.rotation].value * kKXDegreesToRadians;
    // Clears any transform left in the slot, since a parameter rectangle carries only its
    // rotation.
    std::memset(&shape.affine, 0, sizeof(shape.affine));
  }
  f.shapeCount = 3;
  // Only the flag is cleared; the other fields of these slots keep their old contents, so enabled
  // has to be checked before they are used.
  for (int s = 3; s < kKXMaxGlassShapes; ++s) {
    f.shapes[s].enabled = 0;
  }

  f.frostRadiusPx = v[kKXParamBlurRadius].value;
  f.postBlurRadiusPx = v[kKXParamPostBlurRadius].value;
  f.glareAngleDeg = v[kKXParamHighlightAngle].value;
  f.glareRangePx = v[kKXParamHighlightRange].value;
  f.glareIntensity = v[kKXParamHighlightIntensity].value;
  f.glareHardness = v[kKXParamHighlightHardness].value;

  const PF_Pixel tint = v[kKXParamTintColor].color;
  f.tintR = sColorChannel(tint.red);
  f.tintG = sColorChannel(tint.green);
  f.tintB = sColorChannel(tint.blue);
  f.tintOpacity = v[kKXParamTintOpacity].value;

  const PF_Pixel shadow = v[kKXParamShadowColor].color;
  f.shadowFactor = v[kKXParamShadowFactor].value;
  f.shadowR = sColorChannel(shadow.red);
  f.shadowG = sColorChannel(shadow.green);
  f.shadowB = sColorChannel(shadow.blue);
  f.shadowOffsetXPx = v[kKXParamShadowOffsetX].value;
  f.shadowOffsetYPx = v[kKXParamShadowOffsetY].value;

  f.aquaFactor = v[kKXParamAquaFactor].value;
  f.aquaAngleDeg = v[kKXParamAquaAngle].value;
  f.aquaWidth = v[kKXParamAquaWidth].value;
  f.aquaHighlightAngleOffsetDeg = v[kKXParamAquaHighlightAngleOffset].value;

  // Each visual effect needs the group switch and its own.
  const bool visual = on(kKXParamEnableVisualEffects);
  // An effect is switched off by zeroing its strength, not by a separate flag: a Fresnel factor of
  // 20 becomes 0 when either switch is off, while its range and hardness stay as read.
  if (!visual || !on(kKXParamEnableFresnel)) f.fresnelFactor = 0.0;
  if (!visual || !on(kKXParamEnableHighlight)) f.glareIntensity = 0.0;
  if (!visual || !on(kKXParamEnableTint)) f.tintOpacity = 0.0;
  if (!visual || !on(kKXParamEnableShadow)) f.shadowFactor = 0.0;

  // Aqua answers to its own switch, not to the visual effects group. Its offset turns the shared
  // highlight angle, so -45 with an offset of 30 gives -15. The angle is assigned afresh above in
  // each fill, so offsets do not add up over repeated fills.
  if (on(kKXParamEnableAqua27)) {
    f.glareAngleDeg += f.aquaHighlightAngleOffsetDeg;
  } else {
    f.aquaFactor = 0.0;
  }
  const PF_ParamIndex layers[6] = {kKXParamAquaInnerShadow1, kKXParamAquaInnerShadow2, kKXParamAquaInnerShadow3,
                                   kKXParamAquaDropShadow1,  kKXParamAquaDropShadow2,  kKXParamAquaDropShadow3};
  // Copied even when Aqua is off, where only aquaFactor is zeroed. Entries 0 to 2 are the inner
  // shadows, 3 to 5 the drop shadows.
  for (int i = 0; i < 6; ++i) {
    f.aquaLayerEnabled[i] = on(layers[i]) ? 1 : 0;
  }
}

}  // namespace

int kxFrameParamReadCount(const KXFrameParamOptions& options)
{
  // Taken from the table itself, so a parameter added there is counted without a change here.
  const int all = static_cast<int>(std::size(kKXFrameParamOrder));
  return options.readSourceSwitches ? all : all - 2;
}

PF_Err kxFillFrameFromParams(KXGlassRenderFrame& frame, const KXParamReader& read,
                             const KXFrameParamOptions& options)
{
  // Calling an empty std::function would throw, so it is turned into an error code before the
  // first read.
  if (!read) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Starts out all zero. A parameter that sApplyValues uses but the order table lacks would
  // silently read as zero, so a new one has to be added in both places.
  KXRawValue values[kKXParamCount];
  for (PF_ParamIndex index : kKXFrameParamOrder) {
    if (!options.readSourceSwitches && sIsSourceSwitch(index)) {
      continue;
    }
    // Reset for each read, so a reader that reports success without handing out a definition is
    // caught below instead of reusing the previous pointer.
    const PF_ParamDef* def = nullptr;
    const PF_Err err = read(index, &def);
    if (err != PF_Err_NONE) {
      return err;
    }
    if (!def) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    values[index] = sRawValue(*def);  // the definition is only valid until the next read
  }
  sApplyValues(frame, values, options);
  return PF_Err_NONE;
}
