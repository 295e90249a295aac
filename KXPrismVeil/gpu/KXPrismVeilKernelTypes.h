/* The types every GPU kernel and every host back end share: the pixel layouts, one shape slot, the
 * parameter block and the kernel list. Host and kernels read the same bytes on every platform, so
 * every field is 4 bytes wide and no struct has padding. Written in the subset every kernel
 * compiler accepts (OpenCL C, Metal, CUDA, C++): plain C99, no namespaces, no overloads. */
#ifndef KXPRISMVEILKERNELTYPES_H
#define KXPRISMVEILKERNELTYPES_H

#include "KXPrismVeil_AffineShapeTypes.h"
#include "KXPrismVeil_Aqua27Layers.h"
#include "KXPrismVeil_ShapeLimits.h"

/* 16 bytes: the host's 32-bit float pixel. */
typedef struct PixelF {
  float alpha;
  float red;
  float green;
  float blue;
} PixelF;

/* 4 bytes: the host's 8-bit pixel. */
typedef struct KXPixel8 {
  unsigned char alpha;
  unsigned char red;
  unsigned char green;
  unsigned char blue;
} KXPixel8;

/* 8 bytes: the host's 16-bit pixel, white at 32768. */
typedef struct KXPixel16 {
  unsigned short alpha;
  unsigned short red;
  unsigned short green;
  unsigned short blue;
} KXPixel16;

/* 16 bytes: the host's native GPU float pixel. */
typedef struct KXPixelBGRA128 {
  float blue;
  float green;
  float red;
  float alpha;
} KXPixelBGRA128;

/* 100 bytes: one shape slot, the affine record followed by the slot in single precision. */
typedef struct KXMetalShape {
  KXAffineRRect affine;
  int enabled;
  float anchorU;
  float anchorV;
  float halfWidthUV;
  float halfHeightUV;
  float cornerPct;
  float cornerRadiusPx; /* negative: cornerPct applies */
  float roundness;
  float rotationRad;
} KXMetalShape;

/* 26,044 bytes: a 444-byte header, then the shape slots. */
typedef struct KXMetalParams {
  int width;  /* output size in pixels */
  int height;
  int layerW;
  int layerH;
  int outputOriginX;
  int outputOriginY;
  int backdropBoundsLeft;
  int backdropBoundsTop;
  int backdropBoundsRight;
  int backdropBoundsBottom;
  int opticsReferenceW;
  int opticsReferenceH;
  int clearWidth; /* geometry of the clear backdrop buffer */
  int clearHeight;
  int clearOriginX;
  int clearOriginY;
  int blurredWidth; /* geometry of the frosted backdrop buffer */
  int blurredHeight;
  int blurredOriginX;
  int blurredOriginY;
  int shapeCount; /* slots in use, at most kKXMaxGlassShapes */
  int frostBlurEdge;
  int hasBlurred;
  int shapeSource; /* 1 built-in, 2 matte layer, 3 Self Layer, 4 Shape List */
  int reserved;    /* always 0 */
  int hasMatte;
  int matteWidth;
  int matteHeight;
  int fitMatteToLayer;
  int matteIsSdf; /* the matte buffer holds a packed distance field */
  int matteIsOutputAligned;
  int matteOriginX;
  int matteOriginY;
  int matteHasStableMapping; /* the four matteEffectToBuffer values below are valid */
  int matteStableMappingRequired;
  float matteEffectToBufferScaleX; /* matte pixel = effect pixel * scale + offset */
  float matteEffectToBufferScaleY;
  float matteEffectToBufferOffsetX;
  float matteEffectToBufferOffsetY;
  int projectSurfaceNormalsToView;
  float stableMatteFullWidth;
  float stableMatteFullHeight;
  float stableMatteRenderWidth;
  float stableMatteRenderHeight;
  float aspect;
  float mergeRatePx;
  float refractionThicknessPx;
  float indexOfRefraction;
  float refractionModel;
  float spectralSplit;
  float magnificationScale;
  float magnificationCenterU;
  float magnificationCenterV;
  float fresnelRangePx;
  float fresnelFactor;
  float fresnelHardness;
  float frostRadiusPx;
  float postBlurRadiusPx;
  float glareAngleDeg;
  float glareRangePx;
  float glareIntensity;
  float glareHardness;
  float glareSharpness;
  float glareOpposite;
  float tintR;
  float tintG;
  float tintB;
  float tintOpacity;
  float shadowExpand;
  float shadowFactor;
  float shadowR;
  float shadowG;
  float shadowB;
  float shadowOffsetX;
  float shadowOffsetY;
  float aquaGain;
  float aquaAngleRad;
  float aquaWidthScale;
  int aquaLayerEnabled[kKXAqua27LayerCount];
  float outputRowPixels; /* row length of the output buffer in pixels */
  int clearRowPixels;    /* row lengths of the bound input buffers; the renderers set them */
  int blurredRowPixels;
  int matteRowPixels;
  float surfaceLayerToView[16]; /* row-major layer-to-view matrix */
  float surfaceRenderToFullX;
  float surfaceRenderToFullY;
  int debugView;
  /* The glass reference: the rectangle, in render pixels, that texture coordinates, shape
   * anchors, sizes and per-pixel steps refer to (the whole layer's render), so that a piece of
   * the layer shades as that piece of the whole. Output pixel (x, y) is reference pixel
   * (outputOriginX + x - glassRefOriginX, outputOriginY + y - glassRefOriginY). A width or height
   * below 1 names none: the output then serves. */
  int glassRefOriginX;
  int glassRefOriginY;
  int glassRefWidth;
  int glassRefHeight;
  KXMetalShape shapes[kKXMaxGlassShapes];
} KXMetalParams;

/* The kernels in the order every host creates and addresses them. */
enum {
  kKXKernelPrismVeil = 0,
  kKXKernelPixelFBlurHorizontal = 1,
  kKXKernelPixelFBlurVertical = 2,
  kKXKernelPostSource = 3,
  kKXKernelPostBlurHorizontal = 4,
  kKXKernelPostBlurVertical = 5,
  kKXKernelPostComposite = 6,
  kKXKernelPackArgb8ToPixelF = 7,
  kKXKernelPackArgb16ToPixelF = 8,
  kKXKernelPackBgra128ToPixelF = 9,
  kKXKernelUnpackPixelFToBgra128 = 10,
  kKXKernelSdfBlur3x3 = 11,
  kKXKernelSdfCoverageFromMatte = 12,
  kKXKernelSdfCoverageFromSegments = 13,
  kKXKernelSdfJfaInit = 14,
  kKXKernelSdfJfaStep = 15,
  kKXKernelSdfAssembleSigned = 16,
  kKXKernelSdfPolygonRefine = 17,
  kKXKernelSdfComputeNormals = 18,
  kKXKernelSdfNormalEdgeLockBlend = 19,
  kKXKernelSdfCopyFloat = 20,
  kKXKernelSdfPackToPixelF = 21,
  kKXKernelCount = 22
};

/* The kernels' names by index: host code only, kernel languages have no use for the strings. */
#if !defined(__OPENCL_VERSION__) && !defined(__OPENCL_C_VERSION__) && !defined(__METAL_VERSION__) && \
    !defined(__CUDA_ARCH__)
static const char* const kOpenCLKernelNames[kKXKernelCount] = {
  "kx_prism_veil_kernel",
  "kx_pixelf_blur_horizontal",
  "kx_pixelf_blur_vertical",
  "kx_prism_veil_post_source",
  "kx_post_blur_horizontal",
  "kx_post_blur_vertical",
  "kx_prism_veil_post_composite",
  "kx_pack_argb8_to_pixelf",
  "kx_pack_argb16_to_pixelf",
  "kx_pack_bgra128_to_pixelf",
  "kx_unpack_pixelf_to_bgra128",
  "kx_sdf_blur_3x3",
  "kx_sdf_coverage_from_matte",
  "kx_sdf_coverage_from_segments",
  "kx_sdf_jfa_init",
  "kx_sdf_jfa_step",
  "kx_sdf_assemble_signed",
  "kx_sdf_polygon_refine",
  "kx_sdf_compute_normals",
  "kx_sdf_normal_edge_lock_blend",
  "kx_sdf_copy_float",
  "kx_sdf_pack_to_pixelf"
};
#endif

#endif /* KXPRISMVEILKERNELTYPES_H */
