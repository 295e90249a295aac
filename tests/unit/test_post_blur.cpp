// The post blur of the glass content: when it runs, what it computes, its rim and its bands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_PostBlur.h"
#include "test_cpu_worlds.h"

namespace {

// Default glass with a centred rectangle of the given half sizes over a busy picture, or over a
// flat one when `flat` is given.
struct PostBlurScene {
  PostBlurScene(int W, int H, KXGlassDepth depth, double halfW, double halfH, double radiusPx = 3,
                const KXColor* flat = nullptr)
      : input(W, H, depth), depth(depth) {
    if (flat) {
      kxTestFillFlat(input, *flat);
    } else {
      kxTestFillBusy(input, W + 7 * H);
    }
    // The whole frame is assigned first and the backdrop is attached last; the other order would
    // let the assignment overwrite the attachment.
    frame = kxTestDefaultFrame(W, H);
    frame.shapes[0].halfWidthUV = halfW;
    frame.shapes[0].halfHeightUV = halfH;
    frame.postBlurRadiusPx = radiusPx;
    kxTestAttachBackdrop(&frame, input);
  }
  // The blurred content of the whole output over `threads` bands.
  std::vector<double> blurred(uint32_t threads) const {
    std::vector<double> result;
    kxBuildPostBlurredContent(frame, depth, frame.width, frame.height, threads, result);
    return result;
  }
  KXTestWorld input;
  KXGlassRenderFrame frame;
  KXGlassDepth depth;
};

// The blur written out from its definition over the glass pixel's own post source.
std::vector<double> referencePostBlur(const KXGlassRenderFrame& frame, int depth, int W, int H, double radius) {
  // The radius is in render pixels here. A radius of 3.5 gives 4 taps to each side and a sigma of
  // 3.5 / 3 = 1.17; the floor of 0.5 keeps sigma away from 0 for small radii.
  const int taps = std::min(static_cast<int>(std::ceil(radius)), 200);
  const double sigma = std::max(radius / 3, 0.5);
  std::vector<KXPostBlurAccum> a(W * H), b(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double cov = 0;
      const KXColor c = kxComputeGlassPostSourcePixel(x, y, frame, depth, &cov);
      cov = std::clamp(cov, 0.0, 1.0);
      const double al = std::clamp(c.a, 0.0, 1.0);
      // Colour is weighted by alpha and coverage, alpha by coverage alone. An opaque red pixel
      // that is half covered is stored as red 0.5, alpha 0.5, weight 0.5, and the divisions at the
      // end bring back red 1 and alpha 1.
      a[y * W + x] = {std::clamp(c.r, 0.0, 1.0) * al * cov, std::clamp(c.g, 0.0, 1.0) * al * cov,
                      std::clamp(c.b, 0.0, 1.0) * al * cov, al * cov, cov};
    }
  // One pass along (dx, dy). The two buffers must differ, because later pixels still read
  // neighbours that an in-place pass would have replaced.
  auto blur = [&](const std::vector<KXPostBlurAccum>& in, std::vector<KXPostBlurAccum>& out, int dx, int dy) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        KXPostBlurAccum s = {0, 0, 0, 0, 0};
        for (int k = -taps; k <= taps; ++k) {
          const int xx = x + k * dx, yy = y + k * dy;
          // Samples outside the output are dropped from the colour sums and from the weight alike,
          // so the border does not darken.
          if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
          // The kernel is not normalised. Its sum is a factor in every channel and in the weight,
          // so it cancels in the final division.
          const double w = std::exp(-k * k * 0.5 / (sigma * sigma));
          const KXPostBlurAccum& p = in[yy * W + xx];
          s.red += w * p.red;
          s.green += w * p.green;
          s.blue += w * p.blue;
          s.alpha += w * p.alpha;
          s.weight += w * p.weight;
        }
        out[y * W + x] = s;
      }
  };
  // The Gaussian is separable, so a horizontal pass followed by a vertical one equals the full
  // two-dimensional blur.
  blur(a, b, 1, 0);
  blur(b, a, 0, 1);
  std::vector<double> result(W * H * 4, 0.0);
  for (int i = 0; i < W * H; ++i) {
    const KXPostBlurAccum& c = a[i];
    // Too little weight means no glass within reach: the pixel keeps its four zeros, and no
    // division by almost nothing takes place.
    if (c.weight <= 1e-9) continue;
    result[i * 4 + 3] = std::clamp(c.alpha / c.weight, 0.0, 1.0);
    // Covered but fully transparent content has a weight and no alpha, so its colour stays 0.
    if (c.alpha > 1e-9) {
      result[i * 4 + 0] = std::clamp(c.red / c.alpha, 0.0, 1.0);
      result[i * 4 + 1] = std::clamp(c.green / c.alpha, 0.0, 1.0);
      result[i * 4 + 2] = std::clamp(c.blue / c.alpha, 0.0, 1.0);
    }
  }
  return result;
}

}  // namespace

TEST(PostBlur, RadiusAtOrBelowTheThresholdDoesNothing) {
  PostBlurScene scene(40, 30, kKXGlassDepth8u, 0.3, 0.3);
  const double none[] = {0.001, 0.0, -4.0, std::numeric_limits<double>::quiet_NaN()};
  for (double r : none) {
    scene.frame.postBlurRadiusPx = r;
    // Starting with seven stale values shows that the builder empties the vector when it has
    // nothing to do.
    std::vector<double> result(7, 1.0);
    kxBuildPostBlurredContent(scene.frame, kKXGlassDepth8u, 40, 30, 1, result);
    EXPECT_TRUE(result.empty()) << r;
  }
  // Below one tap at render scale: 0.4 px on an output a quarter of the layer's size.
  scene.frame.postBlurRadiusPx = 0.4;
  scene.frame.layerWidth = 160;
  scene.frame.layerHeight = 120;
  std::vector<double> result;
  kxBuildPostBlurredContent(scene.frame, kKXGlassDepth8u, 40, 30, 1, result);
  EXPECT_FALSE(result.empty());  // ceil(0.1) is one tap
  scene.frame.postBlurRadiusPx = 0.0011;
  scene.frame.layerWidth = 40000000;
  scene.frame.layerHeight = 30000000;
  kxBuildPostBlurredContent(scene.frame, kKXGlassDepth8u, 40, 30, 1, result);
  EXPECT_FALSE(result.empty());  // a tiny radius still rounds up to one tap
}

TEST(PostBlur, OutputsUnderTwoByTwoAreSkipped) {
  for (auto size : {std::make_pair(1, 30), std::make_pair(30, 1)}) {
    PostBlurScene scene(size.first, size.second, kKXGlassDepth8u, 0.3, 0.3);
    std::vector<double> result;
    kxBuildPostBlurredContent(scene.frame, kKXGlassDepth8u, size.first, size.second, 4, result);
    EXPECT_TRUE(result.empty());
  }
}

// The radius of 7 layer pixels becomes 7 * 48 / 96 = 3.5 for the reference. The tolerance of 1e-12
// leaves room for another order of summation and for nothing larger.
TEST(PostBlur, MatchesTheDefinition) {
  for (KXGlassDepth depth : {kKXGlassDepth8u, kKXGlassDepth32f}) {
    PostBlurScene scene(48, 36, depth, 0.3, 0.25);
    scene.frame.postBlurRadiusPx = 7;
    scene.frame.layerWidth = 96;  // the output is half the layer: 3.5 render pixels
    scene.frame.layerHeight = 72;
    std::vector<double> result;
    kxBuildPostBlurredContent(scene.frame, depth, 48, 36, 3, result);
    const std::vector<double> expected = referencePostBlur(scene.frame, depth, 48, 36, 3.5);
    ASSERT_EQ(result.size(), expected.size());
    for (size_t i = 0; i < result.size(); ++i) ASSERT_NEAR(result[i], expected[i], 1e-12) << i;
  }
}

// Half sizes of 2 reach two full widths and heights from the centre, so the coverage is 1
// everywhere. Averaging equal values must then give the same value, at the borders too, where part
// of the kernel falls outside.
TEST(PostBlur, UniformContentUnderFullCoverageComesBackUnchanged) {
  const KXColor flat = {0.2, 0.6, 0.4, 0.75};
  // The glass covers the whole output with room to spare.
  PostBlurScene scene(50, 40, kKXGlassDepth16u, 2, 2, 5, &flat);
  const std::vector<double> result = scene.blurred(2);
  ASSERT_EQ(result.size(), 50u * 40 * 4);
  for (int i = 0; i < 50 * 40; ++i) {
    ASSERT_NEAR(result[i * 4 + 0], 0.2, 1e-4);  // the channels as the 16-bit world holds them
    ASSERT_NEAR(result[i * 4 + 1], 0.6, 1e-4);
    ASSERT_NEAR(result[i * 4 + 2], 0.4, 1e-4);
    ASSERT_NEAR(result[i * 4 + 3], 0.75, 1e-4);
    double cov = 0;
    const KXColor c = kxComputeGlassPostSourcePixel(i % 50, i / 50, scene.frame, kKXGlassDepth16u, &cov);
    ASSERT_EQ(cov, 1.0);
    // Measured against the source pixel itself, the result has to agree far more closely than
    // against the typed colour, which storing in 16 bits has already rounded.
    ASSERT_NEAR(result[i * 4 + 0], c.r, 1e-12);
    ASSERT_NEAR(result[i * 4 + 3], c.a, 1e-12);
  }
}

// The glass spans about 24 of the 60 pixels in each direction and the blur reaches 4 further, so
// the corners get no weight. An average that let uncovered pixels count would pull red or alpha
// below 1 near the edge.
TEST(PostBlur, RimStaysPureAndPixelsWithoutWeightAreZero) {
  const KXColor red = {1, 0, 0, 1};
  PostBlurScene scene(60, 60, kKXGlassDepth8u, 0.2, 0.2, 4, &red);
  const std::vector<double> result = scene.blurred(4);
  ASSERT_EQ(result.size(), 60u * 60 * 4);
  int rim = 0, empty = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      const double* p = &result[(y * 60 + x) * 4];
      double cov = 0;
      kxComputeGlassPostSourcePixel(x, y, scene.frame, kKXGlassDepth8u, &cov);
      if (cov > 0 && cov < 1) ++rim;
      if (p[3] == 0) {
        // no glass within reach: all four channels 0
        EXPECT_EQ(p[0] + p[1] + p[2], 0.0) << x << "," << y;
        ++empty;
        continue;
      }
      // whatever lies outside, the blurred glass stays opaque pure red
      EXPECT_NEAR(p[0], 1.0, 1e-12) << x << "," << y;
      EXPECT_EQ(p[1], 0.0);
      EXPECT_EQ(p[2], 0.0);
      EXPECT_NEAR(p[3], 1.0, 1e-12) << x << "," << y;
    }
  // These two counts guard the test itself: without partly covered and empty pixels the checks
  // above would prove little.
  EXPECT_GT(rim, 0);
  EXPECT_GT(empty, 0);
  EXPECT_EQ(result[0], 0.0);  // the far corner
}

// The comparison is exact, so the order in which a pixel's samples are summed must not depend on
// the band it falls into. Three threads give bands of unequal height.
TEST(PostBlur, SameResultOnOneThreadAndOnMany) {
  PostBlurScene scene(230, 230, kKXGlassDepth16u, 0.3, 0.2);
  scene.frame.postBlurRadiusPx = 9;
  const std::vector<double> one = scene.blurred(1), many = scene.blurred(8), odd = scene.blurred(3);
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == many);
  EXPECT_TRUE(one == odd);
}

// A band holds the row count divided by the threads, rounded up, and both of its ends are
// inclusive: 10 rows on 4 threads make bands of 3, 3, 3 and 1. Spare threads get no band, and 0
// rows start none.
TEST(PostBlur, RowBands) {
  struct Case {
    int rows;
    uint32_t threads;
    std::vector<std::pair<int, int>> bands;
  };
  const Case cases[] = {{10, 4, {{0, 2}, {3, 5}, {6, 8}, {9, 9}}},
                        {3, 8, {{0, 0}, {1, 1}, {2, 2}}},
                        {5, 1, {{0, 4}}},
                        {0, 3, {}}};
  for (const Case& c : cases) {
    std::mutex mutex;
    std::vector<std::pair<int, int>> bands;
    kxRunPostBlurRows(c.rows, c.threads, [&](int first, int last) {
      // Bands may run at the same time, so the shared list needs the lock, and they may finish in
      // any order, so it is sorted before the comparison.
      std::lock_guard<std::mutex> lock(mutex);
      bands.emplace_back(first, last);
    });
    std::sort(bands.begin(), bands.end());
    EXPECT_EQ(bands, c.bands) << c.rows << " rows, " << c.threads << " threads";
  }
}

TEST(PostBlur, CompositeTakesTheBlurredContentOnlyInsideTheGlass) {
  PostBlurScene scene(96, 64, kKXGlassDepth8u, 0.25, 0.25);
  KXTestWorld plain(96, 64, kKXGlassDepth8u), zero(96, 64, kKXGlassDepth8u), blurred(96, 64, kKXGlassDepth8u);
  // This frame has a radius of 3 but no blurred content attached. That the radius 0 output below
  // is equal shows that the radius alone does not change the composite.
  ASSERT_EQ(kxCompositeGlassOutput(scene.frame, plain.world(), kKXGlassDepth8u, 96, 64, 0), PF_Err_NONE);

  // Radius 0 builds nothing, so the render attaches nothing and the output stays the same.
  KXGlassRenderFrame frame = scene.frame;
  frame.postBlurRadiusPx = 0;
  std::vector<double> result;
  kxBuildPostBlurredContent(frame, kKXGlassDepth8u, 96, 64, 1, result);
  ASSERT_TRUE(result.empty());
  ASSERT_EQ(kxCompositeGlassOutput(frame, zero.world(), kKXGlassDepth8u, 96, 64, 0), PF_Err_NONE);
  EXPECT_EQ(kxTestPacked(zero), kxTestPacked(plain));

  frame.postBlurRadiusPx = 6;
  kxBuildPostBlurredContent(frame, kKXGlassDepth8u, 96, 64, 2, result);
  ASSERT_EQ(result.size(), 96u * 64 * 4);
  // The frame borrows the vector's storage, so the vector must not be resized or destroyed before
  // the composite has run.
  frame.postBlurSource = result.data();
  ASSERT_EQ(kxCompositeGlassOutput(frame, blurred.world(), kKXGlassDepth8u, 96, 64, 2), PF_Err_NONE);
  EXPECT_NE(kxTestPacked(blurred), kxTestPacked(plain));
  for (int c = 0; c < 4; ++c) EXPECT_EQ(kxTestRaw(blurred, 0, 0, c), kxTestRaw(plain, 0, 0, c));  // far outside the glass
}
