// Glass on a 3D layer, rendered through the camera projection the projector computes. A layer
// facing the default camera renders like the flat layer; a turned layer draws its glass in
// perspective (taller on the near side). The built-in shapes of a 3D layer reach the output
// through the projected matte of the render's matte stage and its distance field: where this
// tree cannot build those yet, the render switches the glass off (as it must) and these
// comparisons are skipped.
#include <gtest/gtest.h>

#include <cmath>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_Orchestration.h"
#include "KXPrismVeil_ProjectedMatte.h"
#include "KXPrismVeil_ShapeSDF.h"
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
    in = kxTestInData(kW, kH);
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

// Whether this tree draws built-in shapes seen through the camera: the matte stage's projected
// matte, and the distance field the render builds from it.
bool sProjectedGlassDrawn()
{
  Scene probe(kKXGlassDepth8u);
  probe.project(0.0);
  KXProjectedMatteFrame matte;
  matte.acquireBuiltin(&probe.in, kKXGlassDepth8u, probe.frame, kW, kH);
  if (!matte.ready) return false;
  KXMatteSDF field;
  return field.build(&matte.world, kW, kH, kKXGlassDepth8u, kW, kH, 0, 0, 1, 0, 0, 0, nullptr, 8, 4) &&
         field.ready();
}

#define KX_SKIP_WITHOUT_PROJECTED_GLASS()                                                                   \
  if (!sProjectedGlassDrawn()) {                                                                            \
    GTEST_SKIP() << "the projected matte of built-in shapes or its distance field is not built in this "   \
                    "tree yet: the render switches a 3D layer's glass off";                                 \
  }

TEST(CameraRender, FacingLayerRendersLikeTheFlatLayer)
{
  KX_SKIP_WITHOUT_PROJECTED_GLASS();
  // The flat render evaluates the rectangle analytically at layer point x * W / (W - 1) of output
  // pixel x; the 3D one draws the coverage of view pixel x and takes a distance field from it.
  // The two silhouettes therefore lie up to 0.7 pixels apart here, which shows in the rim. Stated
  // tolerance, in 8-bit levels: more than 10 pixels inside the edge or 2 outside it, every channel
  // within 3 levels; in the band between, a mean within 32 levels.
  Scene flat(kKXGlassDepth8u);
  ASSERT_EQ(flat.render(), PF_Err_NONE);
  Scene facing(kKXGlassDepth8u);
  facing.project(0.0);
  ASSERT_EQ(facing.render(), PF_Err_NONE);
  EXPECT_EQ(facing.frame.silhouetteDisabled, 0);
  const KXGlassRenderFrame shapes = Scene(kKXGlassDepth8u).frame;
  double bandSum = 0.0;
  long bandCount = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double edgePx = kxBuiltinUnionSDF_UV(x / (kW - 1.0), 1.0 - y / (kH - 1.0), shapes) * kW;
      for (int c = 0; c < 4; ++c) {
        const double d = std::fabs(kxTestRaw(flat.output, x, y, c) - kxTestRaw(facing.output, x, y, c));
        if (edgePx <= -10.0 || edgePx >= 2.0) {
          ASSERT_LE(d, 3.0) << x << ", " << y << " channel " << c << " at " << edgePx << " px from the edge";
        } else {
          bandSum += d;
          ++bandCount;
        }
      }
    }
  }
  ASSERT_GT(bandCount, 0);
  EXPECT_LE(bandSum / bandCount, 32.0);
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
  KX_SKIP_WITHOUT_PROJECTED_GLASS();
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
