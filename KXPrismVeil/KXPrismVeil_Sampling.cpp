/*
 * Lets callers that hold the pixel depth as a run-time value use the bilinear readers: each
 * function switches once and hands its arguments unchanged to the matching template.
 */
#include "KXPrismVeil_Sampling.h"

KXColor kxSampleArgb_AE(const PF_LayerDef* world, double fx, double fy, int width, int height, int depth)
{
  switch (depth) {
    case kKXGlassDepth16u: return kxSampleArgbAt<kKXGlassDepth16u>(world, fx, fy, width, height);
    case kKXGlassDepth32f: return kxSampleArgbAt<kKXGlassDepth32f>(world, fx, fy, width, height);
    // A depth outside the enum is read as 8-bit too.
    default: return kxSampleArgbAt<kKXGlassDepth8u>(world, fx, fy, width, height);
  }
}

// With origin_x 10, layerX 12.5 blends columns 2 and 3 equally.
KXColor kxSampleArgbLayerPixel(const PF_LayerDef* world, double layerX, double layerY, int depth)
{
  switch (depth) {
    case kKXGlassDepth16u: return kxSampleArgbLayerPixelAt<kKXGlassDepth16u>(world, layerX, layerY);
    case kKXGlassDepth32f: return kxSampleArgbLayerPixelAt<kKXGlassDepth32f>(world, layerX, layerY);
    default: return kxSampleArgbLayerPixelAt<kKXGlassDepth8u>(world, layerX, layerY);
  }
}

// Row position is (1 - v) * (height - 1), so v = 1 reads the top row.
double kxSampleCoverage(const PF_LayerDef* world, double u, double v, int width, int height, int depth)
{
  switch (depth) {
    case kKXGlassDepth16u: return kxSampleCoverageAt<kKXGlassDepth16u>(world, u, v, width, height);
    case kKXGlassDepth32f: return kxSampleCoverageAt<kKXGlassDepth32f>(world, u, v, width, height);
    default: return kxSampleCoverageAt<kKXGlassDepth8u>(world, u, v, width, height);
  }
}
