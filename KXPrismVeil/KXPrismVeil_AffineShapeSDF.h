/* Exact signed distance of a rounded rectangle under a linear map (KXAffineRRect), shared verbatim
 * by the CPU code and the kernels, so it is evaluated in single precision everywhere.
 * Plain C99: no recursion (the arc refinement keeps its own small stack), no overloads. */
#ifndef KXPRISMVEIL_AFFINESHAPESDF_H
#define KXPRISMVEIL_AFFINESHAPESDF_H

#include "KXPrismVeil_AffineShapeTypes.h"
#include "KXPrismVeil_ShapeLimits.h"

/* Function qualifier: a kernel build may define it first (e.g. to add an address-space or device
 * attribute); CUDA needs the functions on both host and device. */
#ifndef KX_SHAPE_FN
#if defined(__CUDACC__)
#define KX_SHAPE_FN static inline __host__ __device__
#else
#define KX_SHAPE_FN static inline
#endif
#endif

/* Single-precision maths: OpenCL C and Metal spell them without the f suffix. */
#ifndef KX_SHAPE_SQRTF
#if defined(__OPENCL_VERSION__) || defined(__OPENCL_C_VERSION__) || defined(__METAL_VERSION__)
#define KX_SHAPE_SQRTF(x) sqrt(x)
#define KX_SHAPE_FABSF(x) fabs(x)
#define KX_SHAPE_FMINF(x, y) fmin((x), (y))
#define KX_SHAPE_FMAXF(x, y) fmax((x), (y))
#else
#include <math.h>
#define KX_SHAPE_SQRTF(x) sqrtf(x)
#define KX_SHAPE_FABSF(x) fabsf(x)
#define KX_SHAPE_FMINF(x, y) fminf((x), (y))
#define KX_SHAPE_FMAXF(x, y) fmaxf((x), (y))
#endif
#endif

/* Distance from point p to the segment ab. */
KX_SHAPE_FN float kxAffineSegmentDistance(float px, float py, float ax, float ay, float bx, float by)
{
  float vx = bx - ax;
  float vy = by - ay;
  float ex = px - ax;
  float ey = py - ay;
  float vv = vx * vx + vy * vy;
  float t = 0.0f;
  float qx;
  float qy;
  if (vv > 0.0f) {
    t = (ex * vx + ey * vy) / vv;
  }
  t = KX_SHAPE_FMINF(KX_SHAPE_FMAXF(t, 0.0f), 1.0f);
  qx = ex - t * vx;
  qy = ey - t * vy;
  return KX_SHAPE_SQRTF(qx * qx + qy * qy);
}

/* The smaller of best and the distance from p (relative to a corner centre) to the quarter arc
 * u*alpha + v*beta over unit directions (alpha, beta) from (1, 0) to (0, 1). The arc is halved
 * until a chord lies within the tolerance of it; chords that cannot beat best are dropped. */
KX_SHAPE_FN float kxAffineArcDistance(float px, float py, float ux, float uy, float vx, float vy,
                                      float arcScale, float best)
{
  float stackX[kKXAffineArcStackSize];
  float stackY[kKXAffineArcStackSize];
  int stackDepth[kKXAffineArcStackSize];
  int top = 0;
  int depth = 0;
  float ax = 1.0f;
  float ay = 0.0f;
  float bx = 0.0f;
  float by = 1.0f;
  for (;;) {
    float p0x = ux * ax + vx * ay;
    float p0y = uy * ax + vy * ay;
    float p1x = ux * bx + vx * by;
    float p1y = uy * bx + vy * by;
    float chord = kxAffineSegmentDistance(px, py, p0x, p0y, p1x, p1y);
    float hx = ax - bx;
    float hy = ay - by;
    /* squared sine of half the angle between the chord's end directions */
    float s = KX_SHAPE_FMINF(1.0f, 0.25f * (hx * hx + hy * hy));
    float error = arcScale * s / (1.0f + KX_SHAPE_SQRTF(1.0f - s));
    if (chord - error < best) {
      if (error <= KX_AFFINE_ARC_TOLERANCE_PX || depth >= kKXAffineArcMaxDepth ||
          top >= kKXAffineArcStackSize) {
        best = KX_SHAPE_FMINF(best, chord);
      } else {
        float mx = ax + bx;
        float my = ay + by;
        float len = KX_SHAPE_SQRTF(mx * mx + my * my);
        stackX[top] = bx;
        stackY[top] = by;
        stackDepth[top] = depth + 1;
        top = top + 1;
        bx = mx / len;
        by = my / len;
        depth = depth + 1;
        continue; /* the first half is refined first */
      }
    }
    if (top == 0) {
      break;
    }
    ax = bx;
    ay = by;
    top = top - 1;
    bx = stackX[top];
    by = stackY[top];
    depth = stackDepth[top];
  }
  return best;
}

/* Signed distance, in layer pixels, of a point given in layer pixels relative to the anchor;
 * negative inside. */
KX_SHAPE_FN float kxAffineRRectDistance(float px, float py, KXAffineRRect rect)
{
  float lx = rect.ia * px + rect.ic * py;
  float ly = rect.ib * px + rect.id * py;
  float hx = rect.halfWidth - rect.radius;
  float hy = rect.halfHeight - rect.radius;
  float qx = KX_SHAPE_FABSF(lx) - hx;
  float qy = KX_SHAPE_FABSF(ly) - hy;
  float ox = KX_SHAPE_FMAXF(qx, 0.0f);
  float oy = KX_SHAPE_FMAXF(qy, 0.0f);
  /* localDist, not "local": that word is an address space in OpenCL C */
  float localDist = KX_SHAPE_SQRTF(ox * ox + oy * oy) + KX_SHAPE_FMINF(KX_SHAPE_FMAXF(qx, qy), 0.0f) -
                rect.radius;
  float best = 1e30f;
  int side;
  int k;
  if (rect.similarityScale > 0.0f) {
    return localDist * rect.similarityScale;
  }
  /* The mapped shape is no longer a rounded box: its exact distance is the nearest of the four
   * mapped straight sides and the four mapped corner arcs; the local test gives the sign. */
  for (side = 0; side < 2; ++side) {
    float s = side == 0 ? -1.0f : 1.0f;
    float sx = s * rect.a * rect.halfWidth;
    float sy = s * rect.b * rect.halfWidth;
    float tx = s * rect.c * rect.halfHeight;
    float ty = s * rect.d * rect.halfHeight;
    best = KX_SHAPE_FMINF(best, kxAffineSegmentDistance(px, py, sx - rect.c * hy, sy - rect.d * hy,
                                                        sx + rect.c * hy, sy + rect.d * hy));
    best = KX_SHAPE_FMINF(best, kxAffineSegmentDistance(px, py, tx - rect.a * hx, ty - rect.b * hx,
                                                        tx + rect.a * hx, ty + rect.b * hx));
  }
  if (rect.radius > 0.0f) {
    for (k = 0; k < 4; ++k) {
      float sx = (k % 2 == 1) ? 1.0f : -1.0f;
      float sy = (k >= 2) ? 1.0f : -1.0f;
      float cx = rect.a * hx * sx + rect.c * hy * sy;
      float cy = rect.b * hx * sx + rect.d * hy * sy;
      best = kxAffineArcDistance(px - cx, py - cy, rect.a * rect.radius * sx, rect.b * rect.radius * sx,
                                 rect.c * rect.radius * sy, rect.d * rect.radius * sy, rect.arcScale, best);
    }
  }
  return localDist < 0.0f ? -best : best;
}

#endif /* KXPRISMVEIL_AFFINESHAPESDF_H */
