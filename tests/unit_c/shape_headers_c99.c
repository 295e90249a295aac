/* The headers shared with the kernels must stay inside plain C99: this unit includes them and
 * calls every function they define. It only has to compile (strict C99, -pedantic-errors). */
#include "KXPrismVeil_AffineShapeSDF.h"
#include "KXPrismVeil_AffineShapeTypes.h"
#include "KXPrismVeil_ShapeLimits.h"

float kx_c99_shape_headers_probe(void);

float kx_c99_shape_headers_probe(void)
{
  KXAffineRRect rect = {1, 10.0f, 5.0f, 2.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f,
                        2.8284271f, 10.0f, 5.0f, 0.0f};
  float total = 0.0f;
  int limits[3];
  limits[0] = kKXMaxGlassShapes;
  limits[1] = kKXAffineArcMaxDepth;
  limits[2] = kKXAffineArcStackSize;
  total += kxAffineSegmentDistance(0.0f, 1.0f, -1.0f, 0.0f, 1.0f, 0.0f);
  total += kxAffineArcDistance(3.0f, 3.0f, 2.0f, 0.0f, 0.0f, 2.0f, 2.8284271f, 1e30f);
  total += kxAffineRRectDistance(0.5f, 0.25f, rect);
  total += KX_AFFINE_ARC_TOLERANCE_PX + (float)KX_SHAPE_MIN_HALF_UV;
  total += (float)(KX_SHAPE_ROUNDNESS_MIN + KX_SHAPE_ROUNDNESS_MAX + KX_SHAPE_ROUNDNESS_CIRCULAR);
  total += (float)KX_SHAPE_MERGE_RATE_HARD;
  return total + (float)(limits[0] + limits[1] + limits[2]);
}
