// Bilinear world readers in 8, 16 and 32 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "KXPrismVeil_Sampling.h"

namespace {

// A world over owned storage, rows padded by a few bytes so that rowbytes is honoured.
struct TestWorld {
  // Owns the pixels that world.data points into, so the struct must outlive its use. Moving it is
  // fine, because a moved vector keeps its buffer; a copy's world would still point into the
  // original's storage.
  std::vector<unsigned char> storage;
  PF_LayerDef world;

  TestWorld(int width, int height, int depth)
  {
    const int pixelBytes = depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4;
    std::memset(&world, 0, sizeof(world));
    world.width = width;
    world.height = height;
    // A 4-pixel row in 8 bits takes 4 * 4 + 12 = 28 bytes. A reader that stepped by width * 4 = 16
    // would land in the padding from row 1 on and return wrong colours.
    world.rowbytes = width * pixelBytes + 12;
    // Zero bytes are transparent black at each depth, so a test need set just the pixels it cares
    // about.
    storage.assign(static_cast<size_t>(world.rowbytes) * height, 0);
    world.data = storage.data();
    world.world_flags = depth == kKXGlassDepth8u ? PF_WorldFlag_WRITEABLE : (PF_WorldFlag_DEEP | PF_WorldFlag_WRITEABLE);
  }
  unsigned char* row(int y) { return storage.data() + static_cast<size_t>(y) * world.rowbytes; }

  // Stores a colour given in 0..1 (red, green, blue, alpha) at the world's depth.
  void set(int x, int y, int depth, double r, double g, double b, double a)
  {
    // The arguments come as red, green, blue, alpha, but the pixel structs start with alpha, hence
    // the reordering in the three branches.
    if (depth == kKXGlassDepth32f) {
      reinterpret_cast<PF_PixelFloat*>(row(y))[x] =
          PF_PixelFloat{static_cast<float>(a), static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
    } else if (depth == kKXGlassDepth16u) {
      // Full scale in 16 bits is 32768, not 65535: 1.0 is stored as 32768 and 0.5 as 16384.
      auto q = [](double v) { return static_cast<A_u_short>(std::lround(v * 32768.0)); };
      reinterpret_cast<PF_Pixel16*>(row(y))[x] = PF_Pixel16{q(a), q(r), q(g), q(b)};
    } else {
      auto q = [](double v) { return static_cast<A_u_char>(std::lround(v * 255.0)); };
      reinterpret_cast<PF_Pixel8*>(row(y))[x] = PF_Pixel8{q(a), q(r), q(g), q(b)};
    }
  }
};

// The same 4 x 3 picture: channel values k / 255 so that 8 bits hold them exactly.
TestWorld sPicture(int depth)
{
  TestWorld w(4, 3, depth);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // k runs from 0 to 17 * 3 + 60 * 2 = 171, and alpha from 140 to 220, so no channel leaves
      // 0..255. At x = 2, y = 1, k is 94: red 94, green 161, blue 658 % 256 = 146, alpha 170.
      // Differing channels make a swapped one visible.
      const int k = 17 * x + 60 * y;
      w.set(x, y, depth, k / 255.0, (255 - k) / 255.0, ((k * 7) % 256) / 255.0, (200 - 20 * x + 10 * y) / 255.0);
    }
  }
  // Returned by move or built in place, so world.data stays valid for the caller.
  return w;
}

void sExpectColorNear(const KXColor& c, const KXColor& e, double tol, const char* what)
{
  EXPECT_NEAR(c.r, e.r, tol) << what;
  EXPECT_NEAR(c.g, e.g, tol) << what;
  EXPECT_NEAR(c.b, e.b, tol) << what;
  EXPECT_NEAR(c.a, e.a, tol) << what;
}

void sExpectColorEq(const KXColor& c, const KXColor& e)
{
  EXPECT_EQ(c.r, e.r);
  EXPECT_EQ(c.g, e.g);
  EXPECT_EQ(c.b, e.b);
  EXPECT_EQ(c.a, e.a);
}

// Reads the corner pixel at position (0, 0), where no neighbour has any weight, so the comparisons
// can be exact. Pixels are written as alpha, red, green, blue, while KXColor lists red, green,
// blue, alpha.
TEST(WorldSampling, PixelConversionByDepth)
{
  TestWorld w8(2, 2, kKXGlassDepth8u);
  reinterpret_cast<PF_Pixel8*>(w8.row(0))[0] = PF_Pixel8{255, 255, 0, 0};
  sExpectColorEq(kxSampleArgb_AE(&w8.world, 0, 0, 2, 2, kKXGlassDepth8u), KXColor{1, 0, 0, 1});

  TestWorld w16(2, 2, kKXGlassDepth16u);
  reinterpret_cast<PF_Pixel16*>(w16.row(0))[0] = PF_Pixel16{32768, 65535, 16384, 0};
  const KXColor c16 = kxSampleArgb_AE(&w16.world, 0, 0, 2, 2, kKXGlassDepth16u);
  EXPECT_EQ(c16.a, 1.0);
  EXPECT_EQ(c16.r, 65535.0 / 32768.0);  // about 2: nothing is clamped
  EXPECT_EQ(c16.g, 0.5);

  TestWorld w32(2, 2, kKXGlassDepth32f);
  // These values are exact in binary floating point. The negative one and those above 1 have to
  // come back unchanged.
  reinterpret_cast<PF_PixelFloat*>(w32.row(0))[0] = PF_PixelFloat{1.5f, -0.25f, 3.0f, 0.125f};
  sExpectColorEq(kxSampleArgb_AE(&w32.world, 0, 0, 2, 2, kKXGlassDepth32f), KXColor{-0.25, 3.0, 0.125, 1.5});

  // any other depth value reads as 8-bit
  sExpectColorEq(kxSampleArgb_AE(&w8.world, 0, 0, 2, 2, 7), KXColor{1, 0, 0, 1});
}

// The positions cover corners, points between pixels and one point outside the picture. Bilinear
// weights sum to 1, so the blend cannot enlarge the rounding error of the stored pixels, and the
// tolerances for a single pixel hold for the result.
TEST(WorldSampling, SamePictureInEveryDepthSamplesAlike)
{
  TestWorld w8 = sPicture(kKXGlassDepth8u), w16 = sPicture(kKXGlassDepth16u), w32 = sPicture(kKXGlassDepth32f);
  const double positions[][2] = {{0, 0}, {1, 1}, {0.5, 0.5}, {0.37, 0.81}, {0.9, 0.1}, {-0.3, 1.7}, {0.123, 0.456}};
  for (const auto& p : positions) {
    const KXColor c8 = kxSampleArgb_AE(&w8.world, p[0], p[1], 4, 3, kKXGlassDepth8u);
    const KXColor c16 = kxSampleArgb_AE(&w16.world, p[0], p[1], 4, 3, kKXGlassDepth16u);
    const KXColor c32 = kxSampleArgb_AE(&w32.world, p[0], p[1], 4, 3, kKXGlassDepth32f);
    // 8 bits hold the picture exactly; 16 bits within half a step; floats within float rounding
    sExpectColorNear(c16, c8, 0.5 / 32768.0 + 1e-12, "16 against 8");
    sExpectColorNear(c32, c8, 1e-7, "32 against 8");
    for (int depth : {1, 2, 3}) {
      const double cov8 = kxSampleCoverage(&w8.world, p[0], p[1], 4, 3, kKXGlassDepth8u);
      const TestWorld& w = depth == 1 ? w8 : depth == 2 ? w16 : w32;
      EXPECT_NEAR(kxSampleCoverage(&w.world, p[0], p[1], 4, 3, depth), cov8, 0.5 / 32768.0 + 1e-7);
    }
  }
}

TEST(WorldSampling, BilinearBetweenPixels)
{
  TestWorld w(2, 2, kKXGlassDepth32f);
  w.set(0, 0, kKXGlassDepth32f, 0.0, 0.0, 0.0, 0.0);
  w.set(1, 0, kKXGlassDepth32f, 1.0, 0.0, 0.0, 1.0);
  w.set(0, 1, kKXGlassDepth32f, 0.0, 1.0, 0.0, 1.0);
  w.set(1, 1, kKXGlassDepth32f, 1.0, 1.0, 1.0, 1.0);
  // A position is scaled by size - 1, so 0 and 1 name the centres of the first and last pixel:
  // here x = 0.25 * (2 - 1) = 0.25 and y = 0.5.
  const KXColor c = kxSampleArgb_AE(&w.world, 0.25, 0.5, 2, 2, kKXGlassDepth32f);
  // top = (0.25, 0, 0, 0.25), bottom = (0.25, 1, 0.25, 1), halfway between
  sExpectColorNear(c, KXColor{0.25, 0.5, 0.125, 0.625}, 1e-15, "bilinear");
}

TEST(WorldSampling, EdgesClampToTheNearestPixel)
{
  TestWorld w = sPicture(kKXGlassDepth8u);
  auto at = [&](double fx, double fy) { return kxSampleArgb_AE(&w.world, fx, fy, 4, 3, kKXGlassDepth8u); };
  // fx = 1 reads the last column alone; 1.7 and -0.3 read the last and first column
  sExpectColorEq(at(1.0, 0.0), kx_sampling::KXPixelReader<kKXGlassDepth8u>::read(w.row(0), 3));
  sExpectColorEq(at(1.7, 0.0), at(1.0, 0.0));
  sExpectColorEq(at(-0.3, 0.0), at(0.0, 0.0));
  sExpectColorEq(at(0.5, 5.0), at(0.5, 1.0));
  sExpectColorEq(at(0.5, -2.0), at(0.5, 0.0));
  // positions that are not numbers read an edge pixel rather than anything undefined
  const double inf = std::numeric_limits<double>::infinity();
  // NaN gives the first column and infinity the last. Converting NaN or a value like 1e300 to int
  // is undefined in C++, so the limits have to be applied before the conversion.
  sExpectColorEq(at(std::nan(""), 0.0), at(0.0, 0.0));
  sExpectColorEq(at(inf, 0.0), at(1.0, 0.0));
  sExpectColorEq(at(-inf, 1.0), at(0.0, 1.0));
  sExpectColorEq(at(1e300, -1e300), at(1.0, 0.0));
}

TEST(WorldSampling, DegenerateWorldsReadTransparentBlack)
{
  // One side is a single pixel, which leaves no second pixel to blend with; a 2 x 2 world is read
  // normally in the tests above. The pixels are set to opaque white so that reading any of them
  // would show against the expected zero.
  TestWorld wide(5, 1, kKXGlassDepth8u), tall(1, 5, kKXGlassDepth8u);
  for (int x = 0; x < 5; ++x) {
    wide.set(x, 0, kKXGlassDepth8u, 1, 1, 1, 1);
    tall.set(0, x, kKXGlassDepth8u, 1, 1, 1, 1);
  }
  const KXColor none{0, 0, 0, 0};
  sExpectColorEq(kxSampleArgb_AE(&wide.world, 0.5, 0.5, 5, 1, kKXGlassDepth8u), none);
  sExpectColorEq(kxSampleArgb_AE(&tall.world, 0.5, 0.5, 1, 5, kKXGlassDepth8u), none);
  sExpectColorEq(kxSampleArgb_AE(nullptr, 0.5, 0.5, 5, 5, kKXGlassDepth8u), none);
  sExpectColorEq(kxSampleArgbLayerPixel(&wide.world, 2, 0, kKXGlassDepth8u), none);
  sExpectColorEq(kxSampleArgbLayerPixel(nullptr, 2, 0, kKXGlassDepth8u), none);
  EXPECT_EQ(kxSampleCoverage(&wide.world, 0.5, 0.5, 5, 1, kKXGlassDepth8u), 0.0);
  EXPECT_EQ(kxSampleCoverage(&tall.world, 0.5, 0.5, 1, 5, kKXGlassDepth8u), 0.0);
  EXPECT_EQ(kxSampleCoverage(nullptr, 0.5, 0.5, 5, 5, kKXGlassDepth8u), 0.0);
  PF_LayerDef noData = wide.world;
  // The size is raised to 3 x 3 so that the null data pointer, not the one-pixel height, is what
  // makes the result transparent black.
  noData.width = 3;
  noData.height = 3;
  noData.data = nullptr;
  sExpectColorEq(kxSampleArgb_AE(&noData, 0.5, 0.5, 3, 3, kKXGlassDepth8u), none);
}

// Layer coordinates have the origin subtracted to give a world pixel: with the origin at (10, -5),
// layer pixel (13, -3) is column 3, row 2. Unlike the 0..1 positions of the other readers, these
// count in pixels.
TEST(WorldSampling, LayerPixelHonoursTheWorldOrigin)
{
  TestWorld w = sPicture(kKXGlassDepth16u);
  w.world.origin_x = 10;
  w.world.origin_y = -5;
  // Reads a stored pixel directly, without origin or blending, as the reference for the checks
  // below.
  auto px = [&](int x, int y) { return kx_sampling::KXPixelReader<kKXGlassDepth16u>::read(w.row(y), x); };
  sExpectColorEq(kxSampleArgbLayerPixel(&w.world, 10, -5, kKXGlassDepth16u), px(0, 0));
  sExpectColorEq(kxSampleArgbLayerPixel(&w.world, 13, -3, kKXGlassDepth16u), px(3, 2));
  sExpectColorEq(kxSampleArgbLayerPixel(&w.world, 11, -4, kKXGlassDepth16u), px(1, 1));
  // outside the world: the nearest edge pixel
  sExpectColorEq(kxSampleArgbLayerPixel(&w.world, 0, -50, kKXGlassDepth16u), px(0, 0));
  sExpectColorEq(kxSampleArgbLayerPixel(&w.world, 99, 99, kKXGlassDepth16u), px(3, 2));
  // The NaN column falls back to column 0, while the valid row still counts: -4 - (-5) = 1.
  sExpectColorEq(kxSampleArgbLayerPixel(&w.world, std::nan(""), -4, kKXGlassDepth16u), px(0, 1));
  // halfway between columns 1 and 2 of row 0
  const KXColor mid = kxSampleArgbLayerPixel(&w.world, 11.5, -5, kKXGlassDepth16u);
  EXPECT_NEAR(mid.r, (px(1, 0).r + px(2, 0).r) / 2, 1e-12);
}

// v = 1 is the top row here, whereas fy = 0 is the top row for the colour reader. The colours run
// against the alpha, black where opaque and white where clear, so reading a colour channel instead
// would give the wrong answer.
TEST(WorldSampling, CoverageIsAlphaWithVUp)
{
  TestWorld w(3, 3, kKXGlassDepth8u);
  for (int x = 0; x < 3; ++x) {
    w.set(x, 0, kKXGlassDepth8u, 0, 0, 0, 1.0);   // top row opaque
    w.set(x, 2, kKXGlassDepth8u, 1, 1, 1, 0.0);   // bottom row clear
    w.set(x, 1, kKXGlassDepth8u, 0, 0, 0, 51 / 255.0);
  }
  EXPECT_EQ(kxSampleCoverage(&w.world, 0.5, 1.0, 3, 3, kKXGlassDepth8u), 1.0);
  EXPECT_EQ(kxSampleCoverage(&w.world, 0.5, 0.0, 3, 3, kKXGlassDepth8u), 0.0);
  EXPECT_NEAR(kxSampleCoverage(&w.world, 0.5, 0.5, 3, 3, kKXGlassDepth8u), 0.2, 1e-15);
  // v = 0.75 lies at row (1 - 0.75) * 2 = 0.5, halfway between the opaque top row and the middle
  // row at 0.2: (1 + 0.2) / 2 = 0.6. The columns are alike, so u has no effect.
  EXPECT_NEAR(kxSampleCoverage(&w.world, 0.2, 0.75, 3, 3, kKXGlassDepth8u), 0.6, 1e-15);
  // outside [0, 1] reads the nearest edge
  EXPECT_EQ(kxSampleCoverage(&w.world, -3.0, 1.5, 3, 3, kKXGlassDepth8u), 1.0);
  EXPECT_EQ(kxSampleCoverage(&w.world, 2.0, -0.5, 3, 3, kKXGlassDepth8u), 0.0);
  // NaN acts like v = 0, the clear bottom row; the top row would give 1.
  EXPECT_EQ(kxSampleCoverage(&w.world, std::nan(""), std::nan(""), 3, 3, kKXGlassDepth8u), 0.0);
}

TEST(WorldSampling, LargerAddressingGridStaysInsideTheWorld)
{
  // a 3 x 3 world addressed as if it were 6 x 6 reads only its own pixels
  TestWorld w(3, 3, kKXGlassDepth8u);
  w.set(2, 2, kKXGlassDepth8u, 1, 1, 1, 1);
  // On a 6 x 6 grid, position 1 is column and row 5, past the world's last index 2. It has to be
  // held at pixel (2, 2), the one pixel that is set.
  const KXColor c = kxSampleArgb_AE(&w.world, 1.0, 1.0, 6, 6, kKXGlassDepth8u);
  sExpectColorEq(c, KXColor{1, 1, 1, 1});
  EXPECT_EQ(kxSampleCoverage(&w.world, 1.0, 0.0, 6, 6, kKXGlassDepth8u), 1.0);
}

TEST(WorldSampling, DepthSpecialisedReadersMatchTheDepthArgument)
{
  TestWorld w8 = sPicture(kKXGlassDepth8u), w16 = sPicture(kKXGlassDepth16u), w32 = sPicture(kKXGlassDepth32f);
  // Steps of 0.1 from -0.2 to 1.2 take in both outer sides as well as the inside. Equality is
  // exact, so the template readers and those with a depth argument must do the same arithmetic.
  for (int j = -2; j <= 12; ++j) {
    for (int i = -2; i <= 12; ++i) {
      const double fx = i / 10.0, fy = j / 10.0;
      sExpectColorEq(kxSampleArgbAt<kKXGlassDepth8u>(&w8.world, fx, fy, 4, 3),
                     kxSampleArgb_AE(&w8.world, fx, fy, 4, 3, kKXGlassDepth8u));
      sExpectColorEq(kxSampleArgbAt<kKXGlassDepth16u>(&w16.world, fx, fy, 4, 3),
                     kxSampleArgb_AE(&w16.world, fx, fy, 4, 3, kKXGlassDepth16u));
      sExpectColorEq(kxSampleArgbAt<kKXGlassDepth32f>(&w32.world, fx, fy, 4, 3),
                     kxSampleArgb_AE(&w32.world, fx, fy, 4, 3, kKXGlassDepth32f));
      // The steps are scaled to pixels: columns from -0.8 to 4.8 and rows from -0.6 to 3.6, which
      // again passes the edges of the 4 x 3 world on both sides.
      sExpectColorEq(kxSampleArgbLayerPixelAt<kKXGlassDepth16u>(&w16.world, i * 0.4, j * 0.3),
                     kxSampleArgbLayerPixel(&w16.world, i * 0.4, j * 0.3, kKXGlassDepth16u));
      EXPECT_EQ(kxSampleCoverageAt<kKXGlassDepth32f>(&w32.world, fx, fy, 4, 3),
                kxSampleCoverage(&w32.world, fx, fy, 4, 3, kKXGlassDepth32f));
    }
  }
}

}  // namespace
