// Glass on a 3D layer, rendered through the camera projection the projector computes. A layer
// facing the default camera renders like the flat layer; a turned layer draws its glass in
// perspective (taller on the near side). The built-in shapes of a 3D layer reach the output
// through the projected matte of the render's matte stage: where this tree cannot draw that
// matte yet, the render switches the glass off (as it must) and these comparisons are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_Orchestration.h"
#include "KXPrismVeil_ProjectedMatte.h"
#include "test_camera_helpers.h"
#include "test_cpu_worlds.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 180;
constexpr double kZoom = 1.3888888888888888 * kW;  // the default camera's distance
constexpr double kShapeW = 120.0;
constexpr double kShapeH = 60.0;

struct Scene {
  explicit Scene(KXGlassDepth depth) : input(kW, kH, depth), output(kW, kH, depth)
  {
    input.fill(kxTestPattern);
    frame = kxTestDefaultFrame(kW, kH);
    kxTestSetRoundedRect(&frame, 0, kW / 2.0, kH / 2.0, kShapeW, kShapeH, 80.0);
    frame.inputWorld = input.world();
    in = PF_InData{};
    in.width = kW;
    in.height = kH;
    in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  }
  // Seen through the default camera with the layer turned by yawDeg about its vertical centre.
  void project(double yawDeg)
  {
    frame.surfaceProjected = 1;
    ASSERT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(kW, kH, yawDeg, 0.0), kxTestDefaultCamera(kW, kH, kZoom), kZoom,
                            kW, kH, &frame.surfaceLayerToView));
  }
  PF_Err render()
  {
    const KXGlassDepth depth = static_cast<KXGlassDepth>(input.depth());
    return kxRenderGlassCommon(&in, nullptr, frame, output.world(), depth, depth, 0, nullptr);
  }
  PF_InData in;
  KXTestWorld input;
  KXTestWorld output;
  KXGlassRenderFrame frame;
};

// Whether the matte stage of this tree can draw built-in shapes seen through the camera.
bool sProjectedMattesDrawn()
{
  Scene probe(kKXGlassDepth8u);
  probe.project(0.0);
  KXProjectedMatteFrame matte;
  matte.acquireBuiltin(&probe.in, kKXGlassDepth8u, probe.frame, kW, kH);
  return matte.ready;
}

#define KX_SKIP_WITHOUT_PROJECTED_MATTES()                                                                  \
  if (!sProjectedMattesDrawn()) {                                                                           \
    GTEST_SKIP() << "the projected matte of built-in shapes is not drawn in this tree yet: the render "    \
                    "switches a 3D layer's glass off";                                                      \
  }

TEST(CameraRender, FacingLayerRendersLikeTheFlatLayer)
{
  KX_SKIP_WITHOUT_PROJECTED_MATTES();
  // The flat render evaluates the rectangle analytically; the 3D one through a coverage matte
  // and its distance field. Stated tolerance: a mean difference below 1.5 levels of 255 and
  // 99 % of the channel values within 12 levels (the rim and the edge light differ most).
  Scene flat(kKXGlassDepth8u);
  ASSERT_EQ(flat.render(), PF_Err_NONE);
  Scene facing(kKXGlassDepth8u);
  facing.project(0.0);
  ASSERT_EQ(facing.render(), PF_Err_NONE);
  std::vector<double> diffs;
  double sum = 0.0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 4; ++c) {
        const double d = std::fabs(kxTestRaw(flat.output, x, y, c) - kxTestRaw(facing.output, x, y, c));
        diffs.push_back(d);
        sum += d;
      }
    }
  }
  std::sort(diffs.begin(), diffs.end());
  EXPECT_LT(sum / diffs.size(), 1.5);
  EXPECT_LE(diffs[diffs.size() * 99 / 100], 12.0);
}

// Rows of a column that the glass changed: the first and the last.
bool sChangedSpan(Scene& s, int x, int* top, int* bottom)
{
  *top = -1;
  *bottom = -1;
  for (int y = 0; y < kH; ++y) {
    bool changed = false;
    for (int c = 0; c < 4; ++c) changed = changed || kxTestRaw(s.output, x, y, c) != kxTestRaw(s.input, x, y, c);
    if (changed) {
      if (*top < 0) *top = y;
      *bottom = y;
    }
  }
  return *top >= 0;
}

TEST(CameraRender, TurnedLayerDrawsItsGlassInPerspective)
{
  KX_SKIP_WITHOUT_PROJECTED_MATTES();
  Scene turned(kKXGlassDepth8u);
  kxTestPlainGlass(&turned.frame);  // no shadow or light beyond the glass
  turned.project(40.0);
  ASSERT_EQ(turned.render(), PF_Err_NONE);
  // A vertical line of the layer stays vertical in the view; along it the glass's flat top and
  // bottom edges (30 pixels either side of the centre line, clear of the corners) stand at the
  // heights the projection gives, so the side nearer the camera is the taller one.
  double heights[2];
  for (int side = 0; side < 2; ++side) {
    const double lx = kW / 2.0 + (side == 0 ? -30.0 : 30.0);
    double vx = 0, vTop = 0, vBottom = 0, unused = 0;
    kxTestViewPoint(turned.frame.surfaceLayerToView, lx, kH / 2.0 - kShapeH / 2, &vx, &vTop);
    kxTestViewPoint(turned.frame.surfaceLayerToView, lx, kH / 2.0 + kShapeH / 2, &unused, &vBottom);
    int top = 0, bottom = 0;
    ASSERT_TRUE(sChangedSpan(turned, static_cast<int>(std::lround(vx)), &top, &bottom)) << side;
    EXPECT_NEAR(top, vTop, 2.0) << side;
    EXPECT_NEAR(bottom + 1, vBottom, 2.0) << side;
    heights[side] = bottom + 1 - top;
  }
  EXPECT_GT(std::fabs(heights[0] - heights[1]), 3.0) << "perspective makes one side taller";
}

}  // namespace
