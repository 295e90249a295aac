// A 3D layer partly or wholly behind the camera. The projection keeps its meaning there (the
// depth becomes a negative or zero weight), and every reader of the layer-to-view matrix must
// answer with a clean refusal or finite numbers: no NaN or infinity may reach a rectangle, an
// integer conversion or a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "kx_test_frames.h"
#include "test_camera_helpers.h"

namespace kpb = kx_prerender_bounds;

namespace {

constexpr int kW = 160;
constexpr int kH = 120;
constexpr double kZoom = 200.0;

enum Side {
  kInFront,   // every corner at positive depth
  kStraddles, // corners on both sides of the camera plane
  kOnPlane,   // the layer lies in the camera plane: every weight is 0
  kBehind     // every corner at negative depth: seen mirrored, as the projection says
};

struct Placement {
  const char* what;
  double yawDeg;
  double z;
  Side side;
};

const Placement kPlacements[] = {
    {"facing", 0.0, 0.0, kInFront},
    {"turned 60", 60.0, 0.0, kInFront},
    {"turned 89.9", 89.9, 0.0, kInFront},
    {"near, turned 45", 45.0, -150.0, kStraddles},
    {"near, turned 90", 90.0, -190.0, kStraddles},
    {"in the camera plane", 0.0, -200.0, kOnPlane},
    {"just behind the camera plane", 0.0, -200.0 - 1e-7, kBehind},
    {"behind", 0.0, -500.0, kBehind},
    {"behind, turned 30", 30.0, -500.0, kBehind},
    {"turned away 180", 180.0, -400.0, kBehind},
};

KXGlassRenderFrame sProjectedFrame(const Placement& p)
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
  kxTestSetRoundedRect(&frame, 0, kW / 2.0, kH / 2.0, 100.0, 50.0, 80.0, 20.0);
  frame.surfaceProjected = 1;
  EXPECT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(kW, kH, p.yawDeg, p.z), kxTestDefaultCamera(kW, kH, kZoom), kZoom,
                          kW, kH, &frame.surfaceLayerToView))
      << p.what;
  return frame;
}

bool sSane(const kpb::Rect& r)
{
  return (r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0) || (r.x0 < r.x1 && r.y0 < r.y1);
}

TEST(CameraBehind, ProjectionStaysFiniteWhereverTheLayerIs)
{
  for (const Placement& p : kPlacements) {
    const KXGlassRenderFrame frame = sProjectedFrame(p);
    EXPECT_TRUE(kxProjectorMatrixIsFinite(frame.surfaceLayerToView)) << p.what;
  }
}

TEST(CameraBehind, FootprintIsRefusedOnlyAcrossTheCameraPlane)
{
  for (const Placement& p : kPlacements) {
    const KXGlassRenderFrame frame = sProjectedFrame(p);
    const kpb::Rect fallback{1, 2, 3, 4};
    bool ok = false;
    const kpb::Rect shapes = kxPreRenderBuiltinShapeBounds(frame, fallback, &ok);
    const kpb::Enclosure plane = kxPreRenderSelfPlaneBounds(frame);
    const kpb::Enclosure rect = kxPreRenderProjectRect(frame, kpb::Rect{0, 0, kW, kH}, 0.0);
    switch (p.side) {
      case kInFront:
      case kBehind:
        EXPECT_TRUE(ok) << p.what;
        EXPECT_FALSE(kpb::isEmpty(shapes)) << p.what;
        EXPECT_EQ(plane.status, kpb::kEnclosureOk) << p.what;
        EXPECT_EQ(rect.status, kpb::kEnclosureOk) << p.what;
        break;
      case kStraddles:
        EXPECT_FALSE(ok) << p.what;
        EXPECT_EQ(plane.status, kpb::kEnclosureBothSides) << p.what;
        EXPECT_EQ(rect.status, kpb::kEnclosureBothSides) << p.what;
        break;
      case kOnPlane:
        EXPECT_FALSE(ok) << p.what;
        EXPECT_EQ(plane.status, kpb::kEnclosureInvalidInput) << p.what;
        EXPECT_EQ(rect.status, kpb::kEnclosureInvalidInput) << p.what;
        break;
    }
    if (!ok) {
      EXPECT_EQ(shapes.x0, fallback.x0) << p.what;
      EXPECT_EQ(shapes.y1, fallback.y1) << p.what;
    }
    EXPECT_TRUE(sSane(shapes)) << p.what;
    EXPECT_TRUE(sSane(plane.rect)) << p.what;
    EXPECT_TRUE(sSane(rect.rect)) << p.what;
    kpb::Point centre{0, 0};
    if (ok && kpb::renderPixelCenterOfFullEnclosure(shapes, 1.0, 1.0, &centre)) {
      EXPECT_TRUE(std::isfinite(centre.x) && std::isfinite(centre.y)) << p.what;
    }
  }
}

TEST(CameraBehind, FacingLayerFootprintIsTheLayerItself)
{
  const KXGlassRenderFrame frame = sProjectedFrame(kPlacements[0]);
  const kpb::Enclosure rect = kxPreRenderProjectRect(frame, kpb::Rect{0, 0, kW, kH}, 0.0);
  ASSERT_EQ(rect.status, kpb::kEnclosureOk);
  // The chain is exact to rounding, which floor and ceiling may turn into one pixel.
  EXPECT_NEAR(rect.rect.x0, 0, 1);
  EXPECT_NEAR(rect.rect.y0, 0, 1);
  EXPECT_NEAR(rect.rect.x1, kW, 1);
  EXPECT_NEAR(rect.rect.y1, kH, 1);
}

TEST(CameraBehind, ViewToLayerAnswersFiniteOrNothing)
{
  for (const Placement& p : kPlacements) {
    const KXGlassRenderFrame frame = sProjectedFrame(p);
    int answered = 0;
    for (int y = -kH; y <= 2 * kH; y += 7) {
      for (int x = -kW; x <= 2 * kW; x += 7) {
        double l[2] = {0, 0};
        if (kxProjectorViewToLayerPoint(frame, x, y, l)) {
          ++answered;
          ASSERT_TRUE(std::isfinite(l[0]) && std::isfinite(l[1])) << p.what << " at " << x << ", " << y;
        }
      }
    }
    if (p.side != kOnPlane) {
      EXPECT_GT(answered, 0) << p.what;
    }
  }
}

TEST(CameraBehind, ShadingWithProjectedNormalsStaysFinite)
{
  KXTestWorld backdrop(kW, kH, kKXGlassDepth32f);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) backdrop.set(x, y, kxTestPattern(x, y));
  }
  for (const Placement& p : kPlacements) {
    KXGlassRenderFrame frame = sProjectedFrame(p);
    frame.frostRadiusPx = 0.0;  // no frosted world is attached
    kxTestAttachBackdrop(&frame, backdrop);
    const std::vector<KXColor> out = kxTestShadeOutput(frame, kKXGlassDepth32f);
    ASSERT_EQ(out.size(), static_cast<size_t>(kW * kH));
    for (size_t i = 0; i < out.size(); ++i) {
      const KXColor& c = out[i];
      ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a))
          << p.what << " pixel " << i;
    }
  }
}

}  // namespace
