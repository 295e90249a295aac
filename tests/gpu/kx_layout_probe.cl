/* Reports the byte layout of the kernel parameter block as the OpenCL compiler sees it: one int
 * per field of the shared layout list, then the sizes. Only addresses are taken, nothing is read. */
#include "KXPrismVeilKernelLayout.h"

#define KX_PROBE_PARAM(field, offset) \
  out[i] = (int)((__global const char*)&p->field - (__global const char*)p); \
  i = i + 1;
#define KX_PROBE_SHAPE(field, offset) \
  out[i] = (int)((__global const char*)&s->field - (__global const char*)s); \
  i = i + 1;

__kernel void kx_layout_probe(__global int* out)
{
  __global const KXMetalParams* p = (__global const KXMetalParams*)out;
  __global const KXMetalShape* s = (__global const KXMetalShape*)out;
  int i = 0;
  KX_KERNEL_PARAMS_FIELDS(KX_PROBE_PARAM)
  KX_KERNEL_SHAPE_FIELDS(KX_PROBE_SHAPE)
  out[i] = (int)sizeof(KXMetalParams);
  out[i + 1] = (int)sizeof(KXMetalShape);
  out[i + 2] = (int)sizeof(PixelF);
  out[i + 3] = (int)sizeof(KXPixel8);
  out[i + 4] = (int)sizeof(KXPixel16);
  out[i + 5] = (int)sizeof(KXPixelBGRA128);
  out[i + 6] = (int)sizeof(KXAqua27Layer);
}
