/* The one kernel source of the GPU kernel library: the device functions and the 22 kernels, built as
 * OpenCL C text, Metal text, CUDA and C++ through the portability layer (kx_kernel_support.h).
 * Written in the subset all four accept: C99 style, no references, templates, overloads, recursion,
 * function pointers, static locals or double, f on every float literal.
 *
 * The shading kernels are the single-precision twins of the CPU compositor and the distance-field
 * kernels those of the CPU field: the same steps in the same order with the same constants; where a
 * kernel differs on purpose, its comment says so. */
#ifndef KXPRISMVEILKERNEL_H
#define KXPRISMVEILKERNEL_H

#include "kx_kernel_support.h"

/* The shared headers pick their own qualifiers and maths names per compiler; the text generator
 * defines the same version macros the kernel compilers do, so they resolve alike. */
#include "KXPrismVeil_ShapeLimits.h"
#include "KXPrismVeil_AffineShapeTypes.h"
#include "KXPrismVeil_AffineShapeSDF.h"
#include "KXPrismVeilKernelTypes.h"

#include "KXPrismVeilKernel_Common.h"
#include "KXPrismVeilKernel_Shading.h"
#include "KXPrismVeilKernel_Sdf.h"

#endif /* KXPRISMVEILKERNEL_H */
