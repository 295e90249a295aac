/* Byte layout of the kernel parameter block as one list, shared by every compiler that checks it:
 * the C++ and CUDA builds assert it at compile time (KX_KERNEL_LAYOUT_ASSERTS), the OpenCL tests
 * compare it with what a probe kernel reports. Plain C99 besides the assert block. */
#ifndef KXPRISMVEILKERNELLAYOUT_H
#define KXPRISMVEILKERNELLAYOUT_H

#include "KXPrismVeilKernelTypes.h"

/* X(field, byte offset) for every header field of KXMetalParams, in order. */
#define KX_KERNEL_PARAMS_FIELDS(X) \
  X(width, 0) \
  X(height, 4) \
  X(layerW, 8) \
  X(layerH, 12) \
  X(outputOriginX, 16) \
  X(outputOriginY, 20) \
  X(backdropBoundsLeft, 24) \
  X(backdropBoundsTop, 28) \
  X(backdropBoundsRight, 32) \
  X(backdropBoundsBottom, 36) \
  X(opticsReferenceW, 40) \
  X(opticsReferenceH, 44) \
  X(clearWidth, 48) \
  X(clearHeight, 52) \
  X(clearOriginX, 56) \
  X(clearOriginY, 60) \
  X(blurredWidth, 64) \
  X(blurredHeight, 68) \
  X(blurredOriginX, 72) \
  X(blurredOriginY, 76) \
  X(shapeCount, 80) \
  X(frostBlurEdge, 84) \
  X(hasBlurred, 88) \
  X(shapeSource, 92) \
  X(reserved, 96) \
  X(hasMatte, 100) \
  X(matteWidth, 104) \
  X(matteHeight, 108) \
  X(fitMatteToLayer, 112) \
  X(matteIsSdf, 116) \
  X(matteIsOutputAligned, 120) \
  X(matteOriginX, 124) \
  X(matteOriginY, 128) \
  X(matteHasStableMapping, 132) \
  X(matteStableMappingRequired, 136) \
  X(matteEffectToBufferScaleX, 140) \
  X(matteEffectToBufferScaleY, 144) \
  X(matteEffectToBufferOffsetX, 148) \
  X(matteEffectToBufferOffsetY, 152) \
  X(projectSurfaceNormalsToView, 156) \
  X(stableMatteFullWidth, 160) \
  X(stableMatteFullHeight, 164) \
  X(stableMatteRenderWidth, 168) \
  X(stableMatteRenderHeight, 172) \
  X(aspect, 176) \
  X(mergeRatePx, 180) \
  X(refractionThicknessPx, 184) \
  X(indexOfRefraction, 188) \
  X(refractionModel, 192) \
  X(spectralSplit, 196) \
  X(magnificationScale, 200) \
  X(magnificationCenterU, 204) \
  X(magnificationCenterV, 208) \
  X(fresnelRangePx, 212) \
  X(fresnelFactor, 216) \
  X(fresnelHardness, 220) \
  X(frostRadiusPx, 224) \
  X(postBlurRadiusPx, 228) \
  X(glareAngleDeg, 232) \
  X(glareRangePx, 236) \
  X(glareIntensity, 240) \
  X(glareHardness, 244) \
  X(glareSharpness, 248) \
  X(glareOpposite, 252) \
  X(tintR, 256) \
  X(tintG, 260) \
  X(tintB, 264) \
  X(tintOpacity, 268) \
  X(shadowExpand, 272) \
  X(shadowFactor, 276) \
  X(shadowR, 280) \
  X(shadowG, 284) \
  X(shadowB, 288) \
  X(shadowOffsetX, 292) \
  X(shadowOffsetY, 296) \
  X(aquaGain, 300) \
  X(aquaAngleRad, 304) \
  X(aquaWidthScale, 308) \
  X(aquaLayerEnabled, 312) \
  X(outputRowPixels, 336) \
  X(clearRowPixels, 340) \
  X(blurredRowPixels, 344) \
  X(matteRowPixels, 348) \
  X(surfaceLayerToView, 352) \
  X(surfaceRenderToFullX, 416) \
  X(surfaceRenderToFullY, 420) \
  X(debugView, 424) \
  X(glassRefOriginX, 428) \
  X(glassRefOriginY, 432) \
  X(glassRefWidth, 436) \
  X(glassRefHeight, 440) \
  X(shapes, 444)

/* X(field, byte offset) for every field of one KXMetalShape slot. */
#define KX_KERNEL_SHAPE_FIELDS(X) \
  X(affine.enabled, 0) \
  X(affine.halfWidth, 4) \
  X(affine.halfHeight, 8) \
  X(affine.radius, 12) \
  X(affine.a, 16) \
  X(affine.b, 20) \
  X(affine.c, 24) \
  X(affine.d, 28) \
  X(affine.ia, 32) \
  X(affine.ib, 36) \
  X(affine.ic, 40) \
  X(affine.id, 44) \
  X(affine.arcScale, 48) \
  X(affine.extentX, 52) \
  X(affine.extentY, 56) \
  X(affine.similarityScale, 60) \
  X(enabled, 64) \
  X(anchorU, 68) \
  X(anchorV, 72) \
  X(halfWidthUV, 76) \
  X(halfHeightUV, 80) \
  X(cornerPct, 84) \
  X(cornerRadiusPx, 88) \
  X(roundness, 92) \
  X(rotationRad, 96)

#if defined(__cplusplus)
#include <cstddef>
/* The expansion carries its own semicolon because the field list puts nothing between its rows.
   The field name is also turned into text, so a failed build names the field that moved. For an
   array the offset is that of its first element, so its length shows only in where the next field
   starts: aquaLayerEnabled at 312 and outputRowPixels at 336 leave 24 bytes, six ints. */
#define KX_KERNEL_LAYOUT_PARAM_ASSERT(field, offset) \
  static_assert(offsetof(KXMetalParams, field) == (offset), "KXMetalParams." #field);
/* offsetof takes a dotted path here, so rows such as affine.ia pin the inside of the embedded
   record too. Its last field sits at 60 and is 4 bytes wide, which is why the slot's own enabled
   must start at 64. */
#define KX_KERNEL_LAYOUT_SHAPE_ASSERT(field, offset) \
  static_assert(offsetof(KXMetalShape, field) == (offset), "KXMetalShape." #field);
/* Each row becomes one assertion against a literal offset, so inserting, removing or swapping
   fields stops the build until the list is updated as well. An extra int before shapeCount, for
   example, would push it from 80 to 84 and shift every later row. A change of type that keeps the
   width, such as int to float, passes unnoticed. */
KX_KERNEL_PARAMS_FIELDS(KX_KERNEL_LAYOUT_PARAM_ASSERT)
KX_KERNEL_SHAPE_FIELDS(KX_KERNEL_LAYOUT_SHAPE_ASSERT)
static_assert(sizeof(PixelF) == 16 && sizeof(KXPixel8) == 4 && sizeof(KXPixel16) == 8 && sizeof(KXPixelBGRA128) == 16,
              "pixel sizes");
/* The offsets cannot see what follows the last field; the size does. rotationRad at 96 plus 4
   bytes gives 100, which is also the array stride, so slot i starts at byte 444 + 100 * i of the
   parameter block. */
static_assert(sizeof(KXMetalShape) == 100, "shape slot size");
/* 444 header bytes plus 256 slots of 100 bytes. Since shapes comes last, a different
   kKXMaxGlassShapes moves no offset and is caught here alone. */
static_assert(sizeof(KXMetalParams) == 26044, "parameter block size");
#undef KX_KERNEL_LAYOUT_PARAM_ASSERT
#undef KX_KERNEL_LAYOUT_SHAPE_ASSERT
#endif

#endif /* KXPRISMVEILKERNELLAYOUT_H */
