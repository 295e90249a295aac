// The Self Layer matte of one render: the effect layer's own outlines, united, in output pixels,
// and their rasterised coverage. This form does not collect geometry yet: a frame holds no
// outlines and no coverage, and is never ready: the render then takes the layer's own alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

struct PF_InData;

// A point in output pixels; pixel (i, j) covers [i, i+1) x [j, j+1).
struct KXSelfPathPoint {
  double x;
  double y;
};

// One closed polygon (closing edge implicit), never fewer than three points.
struct KXSelfPathShape {
  std::vector<KXSelfPathPoint> points;
  int winding = 1;  // +1 or -1
};

// A 2-D affine map applied to (x, y) as (x*a + y*c + e, x*b + y*d + f).
struct KXSelfAffine {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
};

struct KXSelfMatteFrame {
  KXSelfMatteFrame() = default;
  // One render's Self Layer matte for a width x height output at (outputOriginX, outputOriginY).
  // acquireNow collects (and, with rasterizeNow, rasterises) at once; highQuality asks for 4 x 4
  // samples per pixel. layerToView (may be null) is the resolved occurrence's matrix, projected
  // when it is seen through a camera.
  KXSelfMatteFrame(PF_InData* in_data, KXGlassDepth depth, int width, int height, int outputOriginX,
                   int outputOriginY, uint8_t acquireNow, uint8_t highQuality, const PF_LayerDef* sourceWorld,
                   KXGlassDepth sourceDepth, uint8_t rasterizeNow, const A_Matrix4* layerToView,
                   uint8_t projected);
  KXSelfMatteFrame(const KXSelfMatteFrame&) = delete;
  KXSelfMatteFrame& operator=(const KXSelfMatteFrame&) = delete;

  // Collects the layer's geometry; rasterises it too when rasterizeNow is set.
  void acquire(KXGlassDepth depth, int width, int height, uint8_t rasterizeNow);
  // Rasterises the stored outlines into coverageWorld when that is not done yet; returns
  // coverageReady.
  bool ensureRasterized(KXGlassDepth depth);

  PF_InData* inData = nullptr;
  uint8_t highQuality = 0;
  const PF_LayerDef* sourceWorld = nullptr;
  KXGlassDepth sourceDepth = kKXGlassDepth8u;
  uint8_t layerToViewValid = 0;
  uint8_t layerToViewProjected = 0;
  A_Matrix4 layerToView = {};
  uint8_t preferRasterGpu = 0;  // rasterise at once rather than leave the outlines to the GPU
  PF_LayerDef coverageWorld = {};
  int outputOriginX = 0;
  int outputOriginY = 0;
  uint8_t coverageReady = 0;
  uint8_t geometryStored = 0;
  int outputWidth = 0;
  int outputHeight = 0;
  double geomBounds[4] = {0.0, 0.0, -1.0, -1.0};  // minX, minY, maxX, maxY in output pixels
  uint8_t ready = 0;
  std::vector<KXSelfPathShape> shapes;            // the united outlines

  // The outlines the magnification centre and the distance fields read.
  const std::vector<KXSelfPathShape>& outlines() const { return shapes; }
};
