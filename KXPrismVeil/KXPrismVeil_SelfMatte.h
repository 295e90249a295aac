// The Self Layer matte of one render: the effect layer's own outlines, united, in output pixels,
// and their rasterised coverage. This form does not collect geometry yet: a frame holds no
// outlines and no coverage, and is never ready.
#pragma once

#include <cstdint>
#include <vector>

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
