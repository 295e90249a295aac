// The per-render record: the snapshot the host keeps between pre-render and render, followed by
// the attachments of one render. A plain value type; field order and sizes are fixed because the
// snapshot travels through the host as raw bytes and both platform forms must agree on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KXPrismVeil_AffineShapeTypes.h"
#include "KXPrismVeil_ShapeLimits.h"
#include "host_types.h"

struct KXMatteSDF;
struct KXMatteSDFGpu;

// Pixel depth of a world.
enum KXGlassDepth : int32_t {
  kKXGlassDepth8u = 1,
  kKXGlassDepth16u = 2,
  kKXGlassDepth32f = 3
};

// One shape slot. Positions and sizes are normalised to the layer (after fitting: to the output
// buffer), x by the width, y by the height, y pointing up.
struct KXGlassShape {
  KXAffineRRect affine;   // used alone (with the anchor) when affine.enabled is set
  uint8_t enabled;        // slot 0 always takes part; later slots only when set
  double anchorU;
  double anchorV;
  double halfWidthUV;     // never below KX_SHAPE_MIN_HALF_UV
  double halfHeightUV;
  double cornerPct;       // corner radius in percent of the smaller half size
  double cornerRadiusPx;  // corner radius in layer pixels; -1 selects cornerPct
  double roundness;       // superellipse factor of the corners
  double rotationRad;     // counter-clockwise, y up
};

struct KXGlassRenderFrame {
  // ---- head ------------------------------------------------------------------------------
  int32_t debugView;
  uint8_t perfFrameEnabled;
  int32_t renderPath;           // 1 GPU first, 2 CPU only
  int32_t hostGpuFramework;
  uint32_t hostGpuDeviceIndex;
  uint8_t hostGpuDataPresent;
  int32_t bitDepth;
  uint8_t aegpIdValid;
  uint8_t reserved;
  int32_t shapeSource;          // 1 built-in, 2 matte layer, 3 Self Layer, 4 Shape List
  uint8_t selfRasterize;
  KXGlassShape shapes[kKXMaxGlassShapes];
  int32_t shapeCount;           // readers clamp it to kKXMaxGlassShapes

  // ---- optics ----------------------------------------------------------------------------
  double mergeRatePx;
  double refractionThicknessPx;
  double indexOfRefraction;
  double refractionModel;
  double magnification;
  double magnificationCenterU;
  double magnificationCenterV;
  double spectralSplit;
  double fresnelRangePx;
  double fresnelFactor;
  double fresnelHardness;

  // ---- frost and blur --------------------------------------------------------------------
  int32_t frostMode;
  double frostRadiusPx;
  int32_t frostSampleCount;
  uint8_t frostBlurEdge;
  double postBlurRadiusPx;

  // ---- highlight, tint, shadow -----------------------------------------------------------
  double glareAngleDeg;
  double glareRangePx;
  double glareIntensity;
  double glareHardness;
  double glareSharpness;
  double glareOpposite;
  double tintR;
  double tintG;
  double tintB;
  double tintOpacity;
  double shadowExpandPx;
  double shadowFactor;
  double shadowR;
  double shadowG;
  double shadowB;
  double shadowOffsetXPx;
  double shadowOffsetYPx;

  // ---- Aqua 27 ---------------------------------------------------------------------------
  double aquaFactor;
  double aquaAngleDeg;
  double aquaWidth;
  double aquaHighlightAngleOffsetDeg;
  uint8_t aquaLayerEnabled[6];

  // ---- geometry --------------------------------------------------------------------------
  double aspect;
  int32_t width;
  int32_t height;
  int32_t outputOriginX;
  int32_t outputOriginY;
  int32_t backdropBoundsLeft;
  int32_t backdropBoundsTop;
  int32_t backdropBoundsRight;
  int32_t backdropBoundsBottom;
  uint8_t backdropBoundsAtRenderScale;
  int32_t layerWidth;
  int32_t layerHeight;
  int32_t opticsReferenceWidth;
  int32_t opticsReferenceHeight;
  uint8_t opticsReferenceLocked;
  uint8_t enclosureValid;
  double enclosureWidthPx;
  double enclosureHeightPx;
  double enclosureCenterX;
  double enclosureCenterY;
  uint8_t surfaceProjected;
  uint8_t shapesInViewSpace;
  uint8_t silhouetteDisabled;
  A_Matrix4 surfaceLayerToView;
  double surfaceRenderToFullX;
  double surfaceRenderToFullY;
  uint8_t selfPlaneValid;
  uint8_t selfPlaneProjected;
  A_Matrix4 selfPlaneLayerToView;

  // ---- external silhouette (Matte Layer mode) --------------------------------------------
  uint8_t fitMatteToLayer;
  uint8_t externalMappingValid;
  int32_t externalSourceX;
  int32_t externalSourceY;
  int32_t externalSourceWidth;
  int32_t externalSourceHeight;
  double externalEffectX;
  double externalEffectY;
  double externalEffectWidth;
  double externalEffectHeight;
  uint8_t externalCenterValid;
  double externalCenterX;
  double externalCenterY;
  uint8_t externalContentValid;
  double externalContentX;
  double externalContentY;
  double externalContentWidth;
  double externalContentHeight;
  uint8_t projectedSupportValid;
  int32_t projectedSupportX;
  int32_t projectedSupportY;
  int32_t projectedSupportWidth;
  int32_t projectedSupportHeight;

  // ---- the glass's frame of reference ------------------------------------------------------
  // The rectangle, in render pixels, of the whole layer's render at this render's downsampling:
  // what pre-render gives for the whole layer. Every piece the host asks for shades the glass in
  // it (texture coordinates, anchors, sizes, steps), so a piece is that piece of the whole. The
  // classic render, which knows only its output, leaves it clear and the output serves.
  uint8_t glassReferenceValid;
  int32_t glassReferenceX;
  int32_t glassReferenceY;
  int32_t glassReferenceWidth;
  int32_t glassReferenceHeight;  // last field of the snapshot

  // ---- attachments of one render: never part of a snapshot --------------------------------
  uint8_t* seedMask;
  PF_LayerDef* inputWorld;
  PF_LayerDef* backdropWorld;
  PF_LayerDef* frostedWorld;
  const double* postBlurSource;   // red, green, blue, alpha per output pixel, top row first
  PF_LayerDef* matteWorld;
  KXMatteSDF* matteSdf;
  KXMatteSDFGpu* matteSdfGpu;
  int32_t matteWidth;
  int32_t matteHeight;
  uint8_t matteOutputAligned;
  int32_t matteOriginX;
  int32_t matteOriginY;
};

static_assert(std::is_trivially_copyable<KXGlassRenderFrame>::value, "the frame travels as bytes");
static_assert(std::is_standard_layout<KXGlassRenderFrame>::value, "offsetof must be defined");

// Byte size of the snapshot: every field from debugView through glassReferenceHeight.
constexpr size_t kKXRenderFrameSnapshotBytes =
    offsetof(KXGlassRenderFrame, glassReferenceHeight) + sizeof(int32_t);

// A fresh frame: every byte zero, then the fixed values and identity transforms.
void kxInitRenderFrame(KXGlassRenderFrame* frame);

// Half a shape size in pixels as a slot's half size: sizePx / layerSize * 0.5, never below
// KX_SHAPE_MIN_HALF_UV (a layer size below 1 counts as 1).
double kxShapeHalfSizeUV(double sizePx, int32_t layerSize);
