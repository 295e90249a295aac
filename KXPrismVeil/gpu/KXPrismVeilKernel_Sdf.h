/* Distance-field kernels (11 to 21): the grid passes of the GPU signed distance field. Part of the
 * one kernel source; included by KXPrismVeilKernel.h only. */
#ifndef KXPRISMVEILKERNEL_SDF_H
#define KXPRISMVEILKERNEL_SDF_H

/* [1 2 1] across a row of src at row y, borders clamped: the CPU blur's row taps. */
KX_DEVICE float kx_sdf_row_taps(KX_GLOBAL const float* src, int x, int y, int width)
{
  int xl = x > 0 ? x - 1 : 0;
  int xr = x < width - 1 ? x + 1 : width - 1;
  KX_GLOBAL const float* row = src + y * width;
  return row[xl] + 2.0f * row[x] + row[xr];
}

/* 11: one 3 x 3 binomial pass, neighbours clamped; the row taps first, then the column, as the CPU
 * blur sums them. */
KX_KERNEL(kx_sdf_blur_3x3, ((const float, src))((float, dst)), ((int, dim_width))((int, dim_height)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  {
    int yu = y > 0 ? y - 1 : 0;
    int yd = y < dim_height - 1 ? y + 1 : dim_height - 1;
    float up = kx_sdf_row_taps(src, x, yu, dim_width);
    float mid = kx_sdf_row_taps(src, x, y, dim_width);
    float down = kx_sdf_row_taps(src, x, yd, dim_width);
    dst[y * dim_width + x] = (up + 2.0f * mid + down) * 0.0625f;
  }
}

/* 20: dst = src, cell by cell. */
KX_KERNEL(kx_sdf_copy_float, ((const float, src))((float, dst)), ((int, dim_width))((int, dim_height)))
{
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  dst[(int)kx_y * dim_width + (int)kx_x] = src[(int)kx_y * dim_width + (int)kx_x];
}

#endif /* KXPRISMVEILKERNEL_SDF_H */
