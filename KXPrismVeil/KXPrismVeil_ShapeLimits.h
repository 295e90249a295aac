/* Limits of the glass shapes, shared by the CPU code and every kernel compiler (OpenCL C, Metal,
 * CUDA, C++). Written in the subset all of them accept: plain C99, no namespaces, no overloads. */
#ifndef KXPRISMVEIL_SHAPELIMITS_H
#define KXPRISMVEIL_SHAPELIMITS_H

/* Integer limits as enumerators: every kernel language takes them without an address space. */
enum {
  kKXMaxGlassShapes = 256,      /* shape slots of a frame and of the kernel parameter block */
  kKXAffineArcMaxDepth = 16,    /* deepest halving of a mapped corner arc */
  kKXAffineArcStackSize = 16    /* pending arc halves; depths on the stack rise strictly, so 16 do */
};

/* A chord of a mapped corner arc closer than this (layer pixels) to the arc is taken as the arc. */
#define KX_AFFINE_ARC_TOLERANCE_PX 0.005f
/* Half sizes of a shape slot, in layer-normalised units, never fall below this. */
#define KX_SHAPE_MIN_HALF_UV 0.001
/* Superellipse exponent range of the corners; up to KX_SHAPE_ROUNDNESS_CIRCULAR the corners are
 * exact circular arcs. */
#define KX_SHAPE_ROUNDNESS_MIN 2.0
#define KX_SHAPE_ROUNDNESS_MAX 16.0
#define KX_SHAPE_ROUNDNESS_CIRCULAR 2.0001
/* Merge rates (layer widths) at or below this give the hard minimum of the slot distances. */
#define KX_SHAPE_MERGE_RATE_HARD 1e-7

#endif /* KXPRISMVEIL_SHAPELIMITS_H */
