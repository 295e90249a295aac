// Device functions of the kernel source called directly in their C++ form: the sampling and
// probe rules the shading kernels add to their CPU twins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KXPrismVeilKernel.h"

namespace {

KXMetalParams sParams(int width, int height)
{
  KXMetalParams p;
  std::memset(&p, 0, sizeof p);
  p.width = width;
  p.height = height;
  p.layerW = width;
  p.layerH = height;
  p.surfaceRenderToFullX = 1.0f;
  p.surfaceRenderToFullY = 1.0f;
  p.magnificationScale = 1.0f;
  p.debugView = 1;
  return p;
}

// A packed field of 4 x 4 cells at output (2, 2): distance 1.5 everywhere, normal (0.6, 0),
// alpha 0.8.
struct KXPackedField {
  KXPackedField() : cells(16, PixelF{0.8f, 1.5f, 0.6f, 0.0f}) {}
  std::vector<PixelF> cells;
};

}  // namespace

TEST(KernelFunctions, PackedFieldSampledOutsideItsGrid)
{
  KXMetalParams p = sParams(11, 11);
  p.hasMatte = 1;
  p.matteIsSdf = 1;
  p.matteWidth = 4;
  p.matteHeight = 4;
  p.matteOriginX = 2;
  p.matteOriginY = 2;
  p.matteRowPixels = 4;
  const KXPackedField field;
  // output pixel (2 + 3 + 3, 3): three pixels right of the grid's last column
  const float u = 8.0f / 10.0f;
  const float v = 1.0f - 3.0f / 10.0f;
  KXSdfSample s = kx_sample_matte_sdf(&p, field.cells.data(), u, v);
  EXPECT_NEAR(s.distance, 1.5f + 3.0f, 1e-5f);
  EXPECT_EQ(s.alpha, 0.0f);
  // one pixel outside: alpha halved
  s = kx_sample_matte_sdf(&p, field.cells.data(), 6.0f / 10.0f, v);
  EXPECT_NEAR(s.distance, 2.5f, 1e-5f);
  EXPECT_NEAR(s.alpha, 0.4f, 1e-6f);
  // inside: the cell as it is
  s = kx_sample_matte_sdf(&p, field.cells.data(), 3.0f / 10.0f, v);
  EXPECT_EQ(s.distance, 1.5f);
  EXPECT_EQ(s.alpha, 0.8f);
  // coverage reads the field inside its grid and nothing outside: a field a quarter pixel inside
  // the silhouette everywhere covers its grid by three quarters
  KXPackedField inside;
  for (PixelF& cell : inside.cells) cell.red = -0.25f;
  EXPECT_FLOAT_EQ(kx_sample_matte_coverage(&p, inside.cells.data(), 3.0f / 10.0f, v), 0.75f);
  EXPECT_EQ(kx_sample_matte_coverage(&p, inside.cells.data(), 9.0f / 10.0f, v), 0.0f);
  // a field one pixel wide reads far outside
  p.matteWidth = 1;
  s = kx_sample_matte_sdf(&p, field.cells.data(), 3.0f / 10.0f, v);
  EXPECT_EQ(s.distance, 1e6f);
  EXPECT_EQ(s.normalX, 1.0f);
}

TEST(KernelFunctions, MatteLayerWithoutMatteShowsNoGlass)
{
  KXMetalParams p = sParams(16, 16);
  p.shapeSource = 2;
  const PixelF none = {1, 1, 1, 1};
  for (float u : {0.0f, 0.5f, 1.0f}) {
    EXPECT_EQ(kx_sample_matte_coverage(&p, &none, u, 0.5f), 0.0f);
    EXPECT_EQ(kx_sample_silhouette_coverage(&p, &none, u, 0.5f), 0.0f);
    // the bisection finds no edge within half the frame: outside by (almost) 0.5
    EXPECT_NEAR(kx_distance_probe(&p, &none, u, 0.5f).distance, 0.5f, 1e-3f);
  }
}

TEST(KernelFunctions, OnePixelBufferSamplesItsPixel)
{
  const PixelF one = {0.5f, 0.25f, 0.75f, 1.0f};
  const float4 c = kx_sample_backdrop_world(&one, 1, 1, 1, 10, 20, 57.3f, -4.0f);
  EXPECT_EQ(c.x, 0.25f);
  EXPECT_EQ(c.y, 0.75f);
  EXPECT_EQ(c.z, 1.0f);
  EXPECT_EQ(c.w, 0.5f);
  // positions that are not numbers read the first pixel, never an index out of the grid
  const PixelF two[2] = {{1, 0, 0, 0}, {1, 1, 1, 1}};
  const float4 n = kx_sample_argb_wh(two, 2, NAN, NAN, 2, 1);
  EXPECT_EQ(n.x, 0.0f);
}

TEST(KernelFunctions, RenderToFullAndMagnification)
{
  EXPECT_EQ(kx_render_distance_to_full_px(3.0f, 1.0f, 0.0f, 0.0f, 2.0f), 0.0f);
  EXPECT_EQ(kx_render_distance_to_full_px(3.0f, 0.0f, 0.0f, 2.0f, 4.0f), 6.0f);
  EXPECT_FLOAT_EQ(kx_render_distance_to_full_px(3.0f, 0.0f, 1.0f, 2.0f, 4.0f), 12.0f);
  KXMetalParams p = sParams(10, 10);
  p.magnificationCenterU = 0.5f;
  p.magnificationCenterV = 0.5f;
  p.magnificationScale = 0.0f;  // within 0.001 of 0: every fetch transparent
  EXPECT_FALSE(kx_magnification_sample_is_visible(&p, KX_FLOAT2(3.0f, 3.0f)));
  EXPECT_FLOAT_EQ(kx_magnified_backdrop_uv(&p, 0.6f, 0.5f).x, 0.5f + 0.1f * 999.9999389648438f);
  p.magnificationScale = 0.5f;
  p.backdropBoundsRight = 100;
  p.backdropBoundsBottom = 100;
  EXPECT_FALSE(kx_magnification_sample_is_visible(&p, KX_FLOAT2(150.0f, 3.0f)));
  EXPECT_TRUE(kx_magnification_sample_is_visible(&p, KX_FLOAT2(99.0f, 3.0f)));
  p.magnificationScale = 2.0f;
  EXPECT_TRUE(kx_magnification_sample_is_visible(&p, KX_FLOAT2(150.0f, 3.0f)));
  p.magnificationScale = -2.0f;
  EXPECT_FALSE(kx_magnification_sample_is_visible(&p, KX_FLOAT2(150.0f, 3.0f)));
}

TEST(KernelFunctions, BlurTapsClampBeforeConverting)
{
  EXPECT_EQ(kx_blur_taps(5.0005f), 5);
  EXPECT_EQ(kx_blur_taps(0.0005f), 0);
  EXPECT_EQ(kx_blur_taps(199.5f), 200);
  EXPECT_EQ(kx_blur_taps(1e30f), 200);
  EXPECT_EQ(kx_blur_taps(-3.0f), 0);
  EXPECT_EQ(kx_blur_taps(NAN), 0);
}
