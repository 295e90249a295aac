// The CPU distance field inside a CPU render of a matte silhouette: glass where the matte is
// opaque, the backdrop untouched far from it, the magnification centre from the field's window
// and a matte of a rectangle drawn like the analytic rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KXPrismVeil_Orchestration.h"
#include "test_cpu_worlds.h"
#include "test_matte_sdf_grids.h"

namespace {

const int kW = 160;
const int kH = 120;
// The opaque part of the matte: pixels x 40..99, y 30..69.
bool sInRect(int x, int y) { return x >= 40 && x < 100 && y >= 30 && y < 70; }

struct MatteScene {
  explicit MatteScene(KXGlassDepth depth)
      : input(kW, kH, depth), output(kW, kH, depth), matte(kW, kH, depth)
  {
    input.fill(kxTestPattern);
    kxTestDrawMatte(matte, [](int x, int y) { return sInRect(x, y) ? 1.0 : 0.0; });
    matte.world()->extent_hint = PF_LRect{0, 0, 0, 0};  // no hint: the centre comes from the field
    frame = kxTestDefaultFrame(kW, kH);
    kxTestPlainGlass(&frame);
    frame.shapeSource = 2;
    frame.shapeCount = 0;
    frame.fitMatteToLayer = 1;
    frame.inputWorld = input.world();
    frame.matteWorld = matte.world();
    frame.matteWidth = kW;
    frame.matteHeight = kH;
  }
  PF_Err render()
  {
    const KXGlassDepth depth = static_cast<KXGlassDepth>(input.depth());
    return kxRenderGlassCommon(nullptr, nullptr, frame, output.world(), depth, depth, 0, nullptr);
  }
  bool changed(int x, int y)
  {
    for (int c = 0; c < 4; ++c) {
      if (kxTestRaw(output, x, y, c) != kxTestRaw(input, x, y, c)) return true;
    }
    return false;
  }
  KXTestWorld input;
  KXTestWorld output;
  KXTestWorld matte;
  KXGlassRenderFrame frame;
};

TEST(MatteSDFRender, GlassWhereTheMatteIsOpaque)
{
  for (KXGlassDepth depth : {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f}) {
    MatteScene s(depth);
    ASSERT_EQ(s.render(), PF_Err_NONE);
    int inside = 0, changedInside = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const double dx = std::max({39.5 - x, x - 99.5, 0.0});
        const double dy = std::max({29.5 - y, y - 69.5, 0.0});
        if (std::hypot(dx, dy) > 1.0) {
          // outside the silhouette and its anti-aliased rim the input shows as it is
          ASSERT_FALSE(s.changed(x, y)) << depth << " " << x << "," << y;
        } else if (x >= 42 && x < 98 && y >= 32 && y < 68) {
          ++inside;
          changedInside += s.changed(x, y);
        }
      }
    }
    EXPECT_GT(changedInside, inside * 3 / 4) << "refraction moves the picture inside the glass, depth " << depth;
    // The field's window is the rectangle grown by the margin on every side, so its centre is the
    // rectangle's: (69.5, 49.5).
    EXPECT_DOUBLE_EQ(s.frame.magnificationCenterU, 69.5 / (kW - 1));
    EXPECT_DOUBLE_EQ(s.frame.magnificationCenterV, 1.0 - 49.5 / (kH - 1));
  }
}

TEST(MatteSDFRender, EmptyMatteLeavesThePictureAlone)
{
  MatteScene s(kKXGlassDepth8u);
  s.frame = kxTestDefaultFrame(kW, kH);  // every light and the shadow on
  s.frame.shapeSource = 2;
  s.frame.shapeCount = 0;
  s.frame.inputWorld = s.input.world();
  s.frame.matteWorld = s.matte.world();
  s.frame.matteWidth = kW;
  s.frame.matteHeight = kH;
  kxTestDrawMatte(s.matte, [](int, int) { return 0.0; });
  ASSERT_EQ(s.render(), PF_Err_NONE);
  EXPECT_EQ(kxTestPacked(s.output), kxTestPacked(s.input));
}

TEST(MatteSDFRender, MatteOfARectangleRendersLikeTheAnalyticRectangle)
{
  // The rectangle of pixels x 30..129, y 25..94 (edges at 29.5, 129.5, 24.5 and 94.5 between
  // pixel centres), once as a matte and once as a built-in shape with square corners placed on
  // the same edges, over a smooth picture.
  auto smooth = [](int x, int y) {
    return KXColor{x / (kW - 1.0), y / (kH - 1.0), 0.5 + 0.3 * std::sin(x * 0.1 + y * 0.07), 1.0};
  };
  MatteScene matte(kKXGlassDepth8u);
  matte.input.fill(smooth);
  kxTestDrawMatte(matte.matte, [](int x, int y) { return x >= 30 && x < 130 && y >= 25 && y < 95 ? 1.0 : 0.0; });
  ASSERT_EQ(matte.render(), PF_Err_NONE);
  MatteScene shape(kKXGlassDepth8u);
  shape.input.fill(smooth);
  shape.frame.shapeSource = 1;
  shape.frame.shapeCount = 3;
  shape.frame.matteWorld = nullptr;
  shape.frame.matteWidth = shape.frame.matteHeight = 0;
  // texture coordinates run over kW - 1 pixels, layer units over kW
  kxTestSetRoundedRect(&shape.frame, 0, 79.5 / (kW - 1) * kW, 59.5 / (kH - 1) * kH, 100.0 / (kW - 1) * kW,
                       70.0 / (kH - 1) * kH, 0.0);
  ASSERT_EQ(shape.render(), PF_Err_NONE);
  // Deeper inside than the refraction thickness (20 pixels) nothing is displaced: the two agree
  // exactly. Near the edge the refraction grows steeply with the depth, so the raster field's
  // fraction of a pixel shows; stated tolerance there, over the whole output: a mean below 1 level
  // of 255 and 99 % of the channel values within 16 levels.
  std::vector<double> diffs;
  double sum = 0.0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool deep = x >= 53 && x < 107 && y >= 48 && y < 72;
      for (int c = 0; c < 4; ++c) {
        const double d = std::fabs(kxTestRaw(matte.output, x, y, c) - kxTestRaw(shape.output, x, y, c));
        if (deep) {
          ASSERT_EQ(d, 0.0) << x << "," << y;
        }
        diffs.push_back(d);
        sum += d;
      }
    }
  }
  std::sort(diffs.begin(), diffs.end());
  EXPECT_LT(sum / diffs.size(), 1.0);
  EXPECT_LE(diffs[diffs.size() * 99 / 100], 16.0);
}

}  // namespace
