/* The rounded rectangle under a linear map, one record for the CPU code and the kernels.
 * Plain C99 so that OpenCL C, Metal, CUDA and C++ all take it unchanged. */
#ifndef KXPRISMVEIL_AFFINESHAPETYPES_H
#define KXPRISMVEIL_AFFINESHAPETYPES_H

/* 16 fields of 4 bytes: 64 bytes everywhere. Every writer keeps the 15 floats finite, the map's
 * determinant finite and non-zero and both sizes non-zero, or leaves the record all zero. */
typedef struct KXAffineRRect {
  int enabled;        /* 1 when the record is valid */
  float halfWidth;    /* half sizes in the rectangle's local frame */
  float halfHeight;
  float radius;       /* corner radius, local units, 0 <= radius <= min(halfWidth, halfHeight) */
  float a;            /* local x axis -> layer pixels (a, b); local y axis -> (c, d); y up, */
  float b;            /* relative to the slot's anchor */
  float c;
  float d;
  float ia;           /* inverse: local x = ia*px + ic*py, local y = ib*px + id*py */
  float ib;
  float ic;
  float id;
  float arcScale;     /* Frobenius norm of the map times radius: bounds a mapped arc's sagitta */
  float extentX;      /* half extents of the mapped shape's axis-aligned box (not read by the */
  float extentY;      /* distance functions) */
  float similarityScale; /* common column length when the map is a similarity, else 0 */
} KXAffineRRect;

#endif /* KXPRISMVEIL_AFFINESHAPETYPES_H */
