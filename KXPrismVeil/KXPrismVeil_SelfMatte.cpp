#include "KXPrismVeil_SelfMatte.h"

#include <cmath>

KXSelfMatteFrame::KXSelfMatteFrame(PF_InData* in_data, KXGlassDepth depth, int width, int height, int originX,
                                   int originY, uint8_t acquireNow, uint8_t quality, const PF_LayerDef* source,
                                   KXGlassDepth sourceDepthIn, uint8_t rasterizeNow, const A_Matrix4* matrix,
                                   uint8_t projected)
    : inData(in_data), highQuality(quality), sourceWorld(source), sourceDepth(sourceDepthIn)
{
  outputOriginX = originX;
  outputOriginY = originY;
  if (matrix) {
    bool finite = true;
    for (const auto& row : matrix->mat) {
      for (double v : row) finite = finite && std::isfinite(v);
    }
    if (finite) {
      layerToView = *matrix;
      layerToViewValid = 1;
      layerToViewProjected = projected ? 1 : 0;
    }
  }
  if (acquireNow) {
    acquire(depth, width, height, rasterizeNow);
  }
}

void KXSelfMatteFrame::acquire(KXGlassDepth, int, int, uint8_t)
{
  // Nothing is collected in this form: the frame stays not ready, without coverage.
  ready = 0;
  coverageReady = 0;
  geometryStored = 0;
}

bool KXSelfMatteFrame::ensureRasterized(KXGlassDepth)
{
  if (coverageReady) return true;
  if (!geometryStored || shapes.empty() || outputWidth <= 1 || outputHeight <= 1) return false;
  // No rasteriser in this form: stored outlines stay unrasterised.
  return coverageReady != 0;
}
