/* The kernel types header must stay inside plain C99: this unit declares every type it defines,
 * touches its nested fields and reads the kernel list. It only has to compile (strict C99,
 * -pedantic-errors). */
#include "KXPrismVeilKernelTypes.h"

float kx_c99_kernel_types_probe(int index);

float kx_c99_kernel_types_probe(int index)
{
  PixelF f = {1.0f, 0.5f, 0.25f, 0.125f};
  KXPixel8 p8 = {255, 1, 2, 3};
  KXPixel16 p16 = {32768, 1, 2, 3};
  KXPixelBGRA128 bgra = {0.0f, 0.25f, 0.5f, 1.0f};
  static KXMetalShape shape;
  static KXMetalParams params;
  const char* name = kOpenCLKernelNames[index % kKXKernelCount];
  shape.affine.enabled = 1;
  shape.rotationRad = 0.5f;
  params.shapes[kKXMaxGlassShapes - 1] = shape;
  params.aquaLayerEnabled[kKXAqua27LayerCount - 1] = 1;
  params.surfaceLayerToView[15] = 1.0f;
  return f.alpha + (float)p8.alpha + (float)p16.alpha + bgra.alpha + params.shapes[255].rotationRad +
         (float)params.aquaLayerEnabled[5] + params.surfaceLayerToView[15] + (float)name[0] +
         kKXAqua27Layers[0].colorA;
}
