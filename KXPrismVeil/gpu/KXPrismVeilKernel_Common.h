/* Small device helpers of the kernel source shared by the shading and distance-field kernels. Part
 * of the one kernel source; included by KXPrismVeilKernel.h only. */
#ifndef KXPRISMVEILKERNEL_COMMON_H
#define KXPRISMVEILKERNEL_COMMON_H

/* A decimal constant shared with the CPU code (written there without a suffix, so the CPU keeps it
 * in double) as a float literal: a double constant would make the OpenCL compilers of devices
 * without double support warn and cast. */
#define KX_FLOAT_CONSTANT_(x) x##f
#define KX_FLOAT_CONSTANT(x) KX_FLOAT_CONSTANT_(x)

/* The CPU's clamp, min and max, comparison for comparison: a value that is not a number passes
 * through the clamp as it does on the CPU. */
KX_DEVICE float kx_clampf(float x, float lo, float hi) { return x < lo ? lo : (hi < x ? hi : x); }
KX_DEVICE float kx_minf(float a, float b) { return b < a ? b : a; }
KX_DEVICE float kx_maxf(float a, float b) { return a < b ? b : a; }
KX_DEVICE int kx_mini(int a, int b) { return b < a ? b : a; }
KX_DEVICE int kx_maxi(int a, int b) { return a < b ? b : a; }
KX_DEVICE int kx_isnanf(float x) { return x != x; }

/* clamp to 0..1 */
KX_DEVICE float kx_saturate(float x) { return kx_clampf(x, 0.0f, 1.0f); }

/* t clamped to 0..1, then t^2 (3 - 2t) */
KX_DEVICE float kx_ease(float t)
{
  t = kx_saturate(t);
  return t * t * (3.0f - 2.0f * t);
}

/* x^5 for x > 0, else 0 */
KX_DEVICE float kx_pow5_pos(float x)
{
  float x2;
  if (!(x > 0.0f)) {
    return 0.0f;
  }
  x2 = x * x;
  return x2 * x2 * x;
}

KX_DEVICE float kx_length2(float x, float y) { return kx_sqrtf(x * x + y * y); }

/* A colour inside the kernels: red, green, blue, alpha in x, y, z, w. Buffers hold PixelF. */
KX_DEVICE float4 kx_pixel_to_color(PixelF p) { return KX_FLOAT4(p.red, p.green, p.blue, p.alpha); }

KX_DEVICE PixelF kx_color_to_pixel(float4 c)
{
  PixelF p;
  p.alpha = c.w;
  p.red = c.x;
  p.green = c.y;
  p.blue = c.z;
  return p;
}

/* a + (b - a) t per channel */
KX_DEVICE float4 kx_mix4(float4 a, float4 b, float t)
{
  return KX_FLOAT4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

KX_DEVICE float kx_lerpf(float a, float b, float t) { return a + (b - a) * t; }

#endif /* KXPRISMVEILKERNEL_COMMON_H */
