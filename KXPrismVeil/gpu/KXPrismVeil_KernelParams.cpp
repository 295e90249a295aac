/*
 * Flattens a render frame and the geometry of its input buffers into the one parameter block the
 * GPU kernels read. kxFillKernelParams zeroes the block and passes it through a chain of helpers,
 * each filling its own group of fields; a helper that finds nothing to say leaves its zeros in
 * place. The order matters: the shapes loop uses the count clamped with the header, and the row
 * lengths at the end copy widths set by the buffer and matte steps. Flags become 0 or 1, and real
 * values are narrowed to float.
 */
#include "KXPrismVeil_KernelParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_PreRenderBounds.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// Buffer sizes below 2 pixels reach the kernels as 1: a kernel's interpolation spans width - 1.
int sBufferSize(int size)
{
  return size < 2 ? 1 : size;
}

int sFlag(uint8_t flag)
{
  return flag ? 1 : 0;
}

float sF(double value)
{
  return static_cast<float>(value);
}

void sFillHeader(const KXGlassRenderFrame& f, KXMetalParams* p)
{
  p->width = f.width;
  p->height = f.height;
  p->layerW = f.layerWidth;
  p->layerH = f.layerHeight;
  p->outputOriginX = f.outputOriginX;
  p->outputOriginY = f.outputOriginY;
  p->backdropBoundsLeft = f.backdropBoundsLeft;
  p->backdropBoundsTop = f.backdropBoundsTop;
  p->backdropBoundsRight = f.backdropBoundsRight;
  p->backdropBoundsBottom = f.backdropBoundsBottom;
  p->opticsReferenceW = f.opticsReferenceWidth;
  p->opticsReferenceH = f.opticsReferenceHeight;
  const KXGlassReference ref = kxGlassReferenceOf(f);
  p->glassRefOriginX = ref.originX;
  p->glassRefOriginY = ref.originY;
  p->glassRefWidth = ref.width;
  p->glassRefHeight = ref.height;
  // The clamped count, not the frame's own, later bounds the loop in sFillShapes: a negative count
  // gives no shapes, and one above kKXMaxGlassShapes is cut to it.
  p->shapeCount = std::clamp<int32_t>(f.shapeCount, 0, kKXMaxGlassShapes);
  p->frostBlurEdge = sFlag(f.frostBlurEdge);
  p->shapeSource = f.shapeSource;
  p->reserved = 0;
  p->fitMatteToLayer = sFlag(f.fitMatteToLayer);
  p->projectSurfaceNormalsToView = sFlag(f.surfaceProjected);

  p->aspect = sF(f.aspect);
  p->mergeRatePx = sF(f.mergeRatePx);
  p->refractionThicknessPx = sF(f.refractionThicknessPx);
  p->indexOfRefraction = sF(f.indexOfRefraction);
  p->refractionModel = sF(f.refractionModel);
  p->spectralSplit = sF(f.spectralSplit);
  p->magnificationScale = sF(f.magnification);
  p->magnificationCenterU = sF(f.magnificationCenterU);
  p->magnificationCenterV = sF(f.magnificationCenterV);
  p->fresnelRangePx = sF(f.fresnelRangePx);
  p->fresnelFactor = sF(f.fresnelFactor);
  p->fresnelHardness = sF(f.fresnelHardness);
  p->frostRadiusPx = sF(f.frostRadiusPx);
  p->postBlurRadiusPx = sF(f.postBlurRadiusPx);
  p->glareAngleDeg = sF(f.glareAngleDeg);
  p->glareRangePx = sF(f.glareRangePx);
  p->glareIntensity = sF(f.glareIntensity);
  p->glareHardness = sF(f.glareHardness);
  p->glareSharpness = sF(f.glareSharpness);
  p->glareOpposite = sF(f.glareOpposite);
  p->tintR = sF(f.tintR);
  p->tintG = sF(f.tintG);
  p->tintB = sF(f.tintB);
  p->tintOpacity = sF(f.tintOpacity);
  p->shadowExpand = sF(f.shadowExpandPx);
  p->shadowFactor = sF(f.shadowFactor);
  p->shadowR = sF(f.shadowR);
  p->shadowG = sF(f.shadowG);
  p->shadowB = sF(f.shadowB);
  p->shadowOffsetX = sF(f.shadowOffsetXPx);
  p->shadowOffsetY = sF(f.shadowOffsetYPx);
  // Percentages become fractions and degrees become radians here, so an aquaFactor of 50 reaches
  // the kernels as 0.5 and an angle of 180 as about 3.1416.
  p->aquaGain = sF(f.aquaFactor / 100.0);
  p->aquaAngleRad = sF(f.aquaAngleDeg * kDegreesToRadians);
  p->aquaWidthScale = sF(f.aquaWidth / 100.0);
  for (int i = 0; i < kKXAqua27LayerCount; ++i) {
    p->aquaLayerEnabled[i] = sFlag(f.aquaLayerEnabled[i]);
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Row by row: the element at row 1, column 2 lands at index 6. A kernel has to index the
      // flat array the same way.
      p->surfaceLayerToView[r * 4 + c] = sF(f.surfaceLayerToView.mat[r][c]);
    }
  }
  p->surfaceRenderToFullX = sF(f.surfaceRenderToFullX);
  p->surfaceRenderToFullY = sF(f.surfaceRenderToFullY);
  p->debugView = f.debugView;
}

// Size and origin of an uploaded world as the kernels address it.
void sWorldGeometry(const PF_LayerDef& world, int* width, int* height, int* originX, int* originY)
{
  *width = sBufferSize(world.width);
  *height = sBufferSize(world.height);
  *originX = world.origin_x;
  *originY = world.origin_y;
}

void sFillBuffers(const KXGlassRenderFrame& f, const PF_LayerDef* clear, const PF_LayerDef* blurred,
                  KXMetalParams* p)
{
  // Without a clear world the buffer is described as covering the output exactly, with the frame's
  // own size and origin.
  if (clear) {
    sWorldGeometry(*clear, &p->clearWidth, &p->clearHeight, &p->clearOriginX, &p->clearOriginY);
  } else {
    p->clearWidth = f.width;
    p->clearHeight = f.height;
    p->clearOriginX = f.outputOriginX;
    p->clearOriginY = f.outputOriginY;
  }
  if (blurred) {
    sWorldGeometry(*blurred, &p->blurredWidth, &p->blurredHeight, &p->blurredOriginX, &p->blurredOriginY);
  } else {
    // Borrows the clear buffer's geometry, so the clear fields must be set before this point.
    // hasBlurred below stays 0 in this case and tells the two apart.
    p->blurredWidth = p->clearWidth;
    p->blurredHeight = p->clearHeight;
    p->blurredOriginX = p->clearOriginX;
    p->blurredOriginY = p->clearOriginY;
  }
  p->hasBlurred = blurred ? 1 : 0;
}

void sFillMatte(const KXGlassRenderFrame& f, const PF_LayerDef* matte, KXMetalParams* p)
{
  // The first source that is ready wins: the distance field on the GPU, then the one on the CPU,
  // then the plain matte layer. With none of them the matte is described as a single pixel and
  // hasMatte is 0, so the width and height are never 0.
  if (KXMatteSDFGpuReady(f.matteSdfGpu)) {
    p->matteIsSdf = 1;
    p->hasMatte = 1;
    p->matteWidth = sBufferSize(KXMatteSDFGpuWidth(f.matteSdfGpu));
    p->matteHeight = sBufferSize(KXMatteSDFGpuHeight(f.matteSdfGpu));
    p->matteOriginX = KXMatteSDFGpuOriginX(f.matteSdfGpu);
    p->matteOriginY = KXMatteSDFGpuOriginY(f.matteSdfGpu);
  } else if (KXMatteSDFReady(f.matteSdf)) {
    p->matteIsSdf = 1;
    p->hasMatte = 1;
    p->matteWidth = sBufferSize(KXMatteSDFWidth(f.matteSdf));
    p->matteHeight = sBufferSize(KXMatteSDFHeight(f.matteSdf));
    p->matteOriginX = KXMatteSDFOriginX(f.matteSdf);
    p->matteOriginY = KXMatteSDFOriginY(f.matteSdf);
  } else if (matte) {
    p->matteIsSdf = 0;
    p->hasMatte = 1;
    // The size comes from the frame, not from the matte world, which only shows here that a layer
    // exists. The origin counts only for an output-aligned matte; otherwise it is 0.
    p->matteWidth = sBufferSize(f.matteWidth);
    p->matteHeight = sBufferSize(f.matteHeight);
    p->matteOriginX = f.matteOutputAligned ? f.matteOriginX : 0;
    p->matteOriginY = f.matteOutputAligned ? f.matteOriginY : 0;
  } else {
    p->matteIsSdf = 0;
    p->hasMatte = 0;
    p->matteWidth = 1;
    p->matteHeight = 1;
    p->matteOriginX = 0;
    p->matteOriginY = 0;
  }
  p->matteIsOutputAligned = p->matteIsSdf ? 0 : sFlag(f.matteOutputAligned);

  // Only a matte layer read through its own placement needs the mapping into its buffer.
  const bool mapped = !p->matteIsSdf && !f.matteOutputAligned && f.shapeSource == 2;
  // Required and present are separate fields: when the frame promises a mapping but the matte is
  // null or the computed mapping is not valid, this is 1 while matteHasStableMapping keeps the 0
  // from the initial clearing, along with the scales and offsets.
  p->matteStableMappingRequired = mapped ? sFlag(f.externalMappingValid) : 0;
  if (matte && mapped && f.externalMappingValid) {
    const kx_prerender_bounds::ExternalMattePixelMapping m = kxExternalMattePixelMapping(f, matte);
    if (m.valid) {
      p->matteHasStableMapping = 1;
      p->matteEffectToBufferScaleX = sF(m.scaleX);
      p->matteEffectToBufferScaleY = sF(m.scaleY);
      p->matteEffectToBufferOffsetX = sF(m.offsetX);
      p->matteEffectToBufferOffsetY = sF(m.offsetY);
    }
  }
}

// The glass's size where no shape slot sets it, as the CPU compositor takes it; without one the
// fields stay 0 and the kernels take the layer and output sizes.
void sFillStableSizes(const KXGlassRenderFrame& f, KXMetalParams* p)
{
  KXGlassOpticalSize size;
  if (!kxGlassOpticalSizeWithoutShapes(f, &size)) {
    return;
  }
  p->stableMatteFullWidth = sF(size.fullW);
  p->stableMatteFullHeight = sF(size.fullH);
  p->stableMatteRenderWidth = sF(size.renderW);
  p->stableMatteRenderHeight = sF(size.renderH);
}

void sFillShapes(const KXGlassRenderFrame& f, KXMetalParams* p)
{
  // Slots from shapeCount on are not written and keep their zeros, so they also read as disabled.
  for (int i = 0; i < p->shapeCount; ++i) {
    const KXGlassShape& s = f.shapes[i];
    KXMetalShape& d = p->shapes[i];
    // A raw copy, so both affine types must share one layout; a change to either has to be made in
    // the other.
    std::memcpy(&d.affine, &s.affine, sizeof d.affine);
    // Slot 0 always takes part, whatever its flag says.
    d.enabled = i == 0 ? 1 : sFlag(s.enabled);
    d.anchorU = sF(s.anchorU);
    d.anchorV = sF(s.anchorV);
    d.halfWidthUV = sF(s.halfWidthUV);
    d.halfHeightUV = sF(s.halfHeightUV);
    d.cornerPct = sF(s.cornerPct);
    d.cornerRadiusPx = sF(s.cornerRadiusPx);
    d.roundness = sF(s.roundness);
    d.rotationRad = sF(s.rotationRad);
  }
}

}  // namespace

void kxFillKernelParams(const KXGlassRenderFrame& frame, const PF_LayerDef* clearWorld,
                        const PF_LayerDef* blurredWorld, const PF_LayerDef* matteWorld, uint32_t rowPixels,
                        KXMetalParams* params)
{
  // Must come first: the helpers skip fields on several paths, such as the stable sizes and the
  // matte mapping, and rely on those already being 0.
  std::memset(params, 0, sizeof *params);
  sFillHeader(frame, params);
  sFillBuffers(frame, clearWorld, blurredWorld, params);
  sFillMatte(frame, matteWorld, params);
  sFillStableSizes(frame, params);
  sFillShapes(frame, params);
  // The row length is never shorter than the frame: for a width of 1000, a rowPixels of 1024 gives
  // 1024 and a rowPixels of 0 gives 1000. The field is a float, which holds whole numbers exactly
  // up to 16777216.
  params->outputRowPixels = static_cast<float>(std::max(static_cast<uint32_t>(frame.width), rowPixels));
  // Input rows are taken as unpadded, each as long as its buffer is wide. A renderer that uploads
  // padded rows has to overwrite these after the call, since the call clears the whole block.
  params->clearRowPixels = params->clearWidth;
  params->blurredRowPixels = params->blurredWidth;
  params->matteRowPixels = params->matteWidth;
}
