// Glass of a 3D layer drawn through the composition camera, through the simulated host's project
// for both platform forms: the built-in rectangle of a turned layer lands where the camera shows
// its corners (at every depth, downsampled, in the classic render), a facing layer draws the glass
// of the flat layer, a matte layer is turned with its layer, and a layer behind the camera shows no
// glass at all. Every render gives back what it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/KXPrismVeil_RenderFrame.h"
#include "test_prerender_host.h"

namespace {

constexpr A_long kW = 640;
constexpr A_long kH = 360;
// Built-in rectangle A: centred, sharp corners.
constexpr double kRectW = 240.0;
constexpr double kRectH = 120.0;

struct KXBox {
  double left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return right <= left || bottom <= top; }
};

struct KXGlassRender {
  PF_Err preErr = PF_Err_NONE;
  PF_Err renderErr = PF_Err_NONE;
  KXGlassRenderFrame frame;  // as pre-render handed it over
  KXSimPicture output;
};

// A layer point through the handed-over matrix, in full-resolution view pixels.
void sView(const KXGlassRenderFrame& f, double x, double y, double* vx, double* vy)
{
  const A_Matrix4& m = f.surfaceLayerToView;
  const double w = x * m.mat[0][3] + y * m.mat[1][3] + m.mat[3][3];
  *vx = (x * m.mat[0][0] + y * m.mat[1][0] + m.mat[3][0]) / w;
  *vy = (x * m.mat[0][1] + y * m.mat[1][1] + m.mat[3][1]) / w;
}

// The view box of the layer rectangle (x0, y0) .. (x1, y1): its corners through the camera.
KXBox sProjectedBox(const KXGlassRenderFrame& f, double x0, double y0, double x1, double y1)
{
  KXBox box{1e300, 1e300, -1e300, -1e300};
  for (double x : {x0, x1}) {
    for (double y : {y0, y1}) {
      double vx = 0, vy = 0;
      sView(f, x, y, &vx, &vy);
      box.left = std::min(box.left, vx);
      box.top = std::min(box.top, vy);
      box.right = std::max(box.right, vx);
      box.bottom = std::max(box.bottom, vy);
    }
  }
  return box;
}

// A picture with detail in every direction, so that any displacement of the glass shows.
PF_PixelFloat sDetailColor(A_long x, A_long y)
{
  return PF_PixelFloat{1.0f, ((x * 37 + y * 11) % 256) / 255.0f, ((x * 5 + y * 29) % 256) / 255.0f,
                       ((x * y + 3 * x) % 256) / 255.0f};
}

// Whether output pixel (x, y) (picture coordinates) differs from the layer's picture `in` (at the
// render's resolution) there.
bool sChanged(const KXSimPicture& out, const KXSimPicture& in, A_long x, A_long y, double tolerance)
{
  const PF_PixelFloat o = out.unit(x, y);
  const PF_PixelFloat p = in.unit(x + out.originX - in.originX, y + out.originY - in.originY);
  return std::fabs(o.alpha - p.alpha) > tolerance || std::fabs(o.red - p.red) > tolerance ||
         std::fabs(o.green - p.green) > tolerance || std::fabs(o.blue - p.blue) > tolerance;
}

// The box of the pixels the glass changed, in render pixels of the layer.
KXBox sChangedBox(const KXSimPicture& out, const KXSimPicture& in, double tolerance)
{
  A_long x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
  for (A_long y = 0; y < out.height; ++y) {
    for (A_long x = 0; x < out.width; ++x) {
      if (!sChanged(out, in, x, y, tolerance)) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return KXBox{};
  return KXBox{double(x0 + out.originX), double(y0 + out.originY), double(x1 + 1 + out.originX),
               double(y1 + 1 + out.originY)};
}

// The first and the last row the glass changed in layer column x; false when none.
bool sChangedRows(const KXSimPicture& out, const KXSimPicture& in, A_long x, double tolerance, A_long* first,
                  A_long* last)
{
  *first = *last = -1;
  for (A_long y = 0; y < out.height; ++y) {
    if (!sChanged(out, in, x - out.originX, y, tolerance)) continue;
    if (*first < 0) *first = y + out.originY;
    *last = y + out.originY;
  }
  return *first >= 0;
}

class ProjectedGlass : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    KXRenderOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    host->config().layerWidth = kW;
    host->config().layerHeight = kH;
    picture = std::make_shared<KXSimPicture>(kxSimMakePicture(kW, kH, 32));
    for (A_long y = 0; y < kH; ++y) {
      for (A_long x = 0; x < kW; ++x) picture->setUnit(x, y, sDetailColor(x, y));
    }
    ASSERT_TRUE(effect->setLayerPicture(0, picture));
    KXSimModel& model = host->model();
    KXSimItem& footage = model.addFootage("Picture", kW, kH);
    comp = &model.addComp("Main", kW, kH);
    glass = comp->addLayer(KXSimLayerKind::kFootage, "Glass");
    glass->source = footage.id;
    glass->threeD = true;
    glass->anchor.set(kW / 2.0, kH / 2.0, 0);  // turns about its centre
    glass->position.set(kW / 2.0, kH / 2.0, 0);
    model.placeEffect(*effect, comp->id(), glass->id);

    ASSERT_TRUE(effect->setPoint(kKXParamRectAAnchor, (kW / 2) << 16, (kH / 2) << 16));
    ASSERT_TRUE(effect->setFloat(kKXParamRectAWidth, kRectW));
    ASSERT_TRUE(effect->setFloat(kKXParamRectAHeight, kRectH));
    ASSERT_TRUE(effect->setCheckbox(kKXParamRectAUseCornerRadiusPx, true));
    ASSERT_TRUE(effect->setFloat(kKXParamRectACornerRadiusPx, 0.0));
  }
  void releaseBeforeTearDown() override { host->model().unplaceEffect(*effect); }

  // Refraction and dispersion only: no frost, light, tint or shadow reaching beyond the glass.
  void plainGlass()
  {
    ASSERT_TRUE(effect->setCheckbox(kKXParamEnableVisualEffects, false));
    ASSERT_TRUE(effect->setFloat(kKXParamBlurRadius, 0.0));
  }

  KXGlassRender run(const KXSimRenderOptions& options)
  {
    KXGlassRender out;
    std::memset(&out.frame, 0, sizeof(out.frame));
    KXSimSmartRender smart(*effect, kxSimLayerRequest(*effect, options), options);
    out.preErr = smart.preRender();
    if (out.preErr != PF_Err_NONE) return out;
    const void* data = smart.renderInput().pre_render_data;
    if (data) std::memcpy(&out.frame, data, kKXRenderFrameSnapshotBytes);
    out.renderErr = smart.render();
    out.output = smart.output();
    return out;
  }
  KXGlassRender run(int bitDepth = 32, A_u_long downsample = 1)
  {
    KXSimRenderOptions options;
    options.bitDepth = bitDepth;
    options.downsampleX = options.downsampleY = PF_RationalScale{1, downsample};
    return run(options);
  }

  // Rectangle A's layer corners through the camera of a render.
  KXBox rectInView(const KXGlassRenderFrame& f) const
  {
    return sProjectedBox(f, kW / 2.0 - kRectW / 2, kH / 2.0 - kRectH / 2, kW / 2.0 + kRectW / 2,
                         kH / 2.0 + kRectH / 2);
  }

  // Pre-render and render succeeded, and the glass was placed through the camera.
  static void expectPlaced(const KXGlassRender& r)
  {
    ASSERT_EQ(r.preErr, PF_Err_NONE);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    ASSERT_EQ(r.frame.surfaceProjected, 1);
    ASSERT_EQ(r.frame.silhouetteDisabled, 0);
    ASSERT_FALSE(r.output.empty());
  }

  // The pixels the glass changed, against the layer's picture at the render's resolution.
  KXBox changedBox(const KXSimPicture& out, double tolerance, A_u_long downsample = 1) const
  {
    return sChangedBox(out, kxSimDownsamplePicture(*picture, {1, downsample}, {1, downsample}), tolerance);
  }

  std::shared_ptr<KXSimPicture> picture;
  KXSimComp* comp = nullptr;
  KXSimLayer* glass = nullptr;
};

void sExpectBoxNear(const KXBox& got, const KXBox& want, double tolerance)
{
  EXPECT_NEAR(got.left, want.left, tolerance);
  EXPECT_NEAR(got.top, want.top, tolerance);
  EXPECT_NEAR(got.right, want.right, tolerance);
  EXPECT_NEAR(got.bottom, want.bottom, tolerance);
}

TEST_P(ProjectedGlass, TurnedLayerDrawsItsGlassWhereTheCameraShowsItsCorners)
{
  plainGlass();
  glass->rotationY.set(35.0);
  const KXGlassRender r = run();
  ASSERT_NO_FATAL_FAILURE(expectPlaced(r));

  // The glass changes the picture up to its edges and no further (the rim's anti-aliasing is a
  // pixel at most): its box is the corners' box in the view.
  const KXBox want = rectInView(r.frame);
  const KXBox got = changedBox(r.output, 1e-4);
  ASSERT_FALSE(got.empty());
  sExpectBoxNear(got, want, 2.0);
  EXPECT_LT(want.right - want.left, kRectW - 20);  // foreshortened

  // Along each vertical edge, a few pixels inside, the glass spans the heights the camera gives
  // that edge: the side nearer the camera is the taller.
  double heights[2];
  for (int side = 0; side < 2; ++side) {
    const double lx = kW / 2.0 + (side == 0 ? -1 : 1) * (kRectW / 2 - 4);
    double vx = 0, vTop = 0, vBottom = 0, unused = 0;
    sView(r.frame, lx, kH / 2.0 - kRectH / 2, &vx, &vTop);
    sView(r.frame, lx, kH / 2.0 + kRectH / 2, &unused, &vBottom);
    A_long first = 0, last = 0;
    ASSERT_TRUE(sChangedRows(r.output, *picture, std::lround(vx), 1e-4, &first, &last)) << side;
    EXPECT_NEAR(first, vTop, 2.0) << side;
    EXPECT_NEAR(last + 1, vBottom, 2.0) << side;
    heights[side] = last + 1 - first;
  }
  EXPECT_GT(std::fabs(heights[0] - heights[1]), 8.0);
  expectRenderLeftNothing();
}

TEST_P(ProjectedGlass, FacingLayerDrawsTheGlassOfTheFlatLayer)
{
  plainGlass();
  const KXGlassRender facing = run();
  ASSERT_EQ(facing.renderErr, PF_Err_NONE);
  ASSERT_EQ(facing.frame.surfaceProjected, 1);
  glass->threeD = false;
  const KXGlassRender flat = run();
  ASSERT_EQ(flat.renderErr, PF_Err_NONE);
  ASSERT_EQ(flat.frame.surfaceProjected, 0);
  ASSERT_EQ(facing.output.width, flat.output.width);
  ASSERT_EQ(facing.output.height, flat.output.height);
  // The same footprint, to the pixel at each side.
  sExpectBoxNear(changedBox(facing.output, 1e-4), changedBox(flat.output, 1e-4), 1.0);
  sExpectBoxNear(changedBox(facing.output, 1e-4), rectInView(facing.frame), 1.0);
  // Stated tolerance: the flat glass reads its analytic rectangle, the facing one a drawn matte and
  // its distance field; they differ at the rim and in the normals near it. Over the whole output
  // the mean difference stays below 1 % of white, and 98 % of the values within 5 %.
  std::vector<double> diffs;
  double sum = 0.0;
  for (A_long y = 0; y < facing.output.height; ++y) {
    for (A_long x = 0; x < facing.output.width; ++x) {
      const PF_PixelFloat a = facing.output.unit(x, y);
      const PF_PixelFloat b = flat.output.unit(x, y);
      for (double d : {a.alpha - b.alpha, a.red - b.red, a.green - b.green, a.blue - b.blue}) {
        diffs.push_back(std::fabs(d));
        sum += std::fabs(d);
      }
    }
  }
  std::sort(diffs.begin(), diffs.end());
  EXPECT_LT(sum / diffs.size(), 0.01);
  EXPECT_LE(diffs[diffs.size() * 98 / 100], 0.05);
  expectRenderLeftNothing();
}

TEST_P(ProjectedGlass, EveryDepthDownsamplingAndTheClassicRenderPlaceTheGlassAlike)
{
  plainGlass();
  glass->rotationY.set(-30.0);
  const KXGlassRender full = run(32);
  ASSERT_EQ(full.renderErr, PF_Err_NONE);
  const KXBox want = rectInView(full.frame);
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const KXGlassRender r = run(depth);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    sExpectBoxNear(changedBox(r.output, 1.0 / 255), want, 2.0);
  }
  {
    SCOPED_TRACE("half resolution");
    const KXGlassRender half = run(32, 2);
    ASSERT_EQ(half.renderErr, PF_Err_NONE);
    ASSERT_EQ(half.output.width, kW / 2);
    const KXBox got = changedBox(half.output, 1e-4, 2);
    sExpectBoxNear(got, KXBox{want.left / 2, want.top / 2, want.right / 2, want.bottom / 2}, 2.0);
  }
  {
    SCOPED_TRACE("classic render");
    KXSimRenderOptions options;
    options.bitDepth = 8;
    const KXSimClassicResult classic = kxSimRenderClassic(*effect, options);
    ASSERT_TRUE(classic.ran);
    ASSERT_EQ(classic.err, PF_Err_NONE);
    sExpectBoxNear(changedBox(classic.output, 1.0 / 255), want, 2.0);
  }
  expectRenderLeftNothing();
}

TEST_P(ProjectedGlass, ALayerBehindTheCameraShowsNoGlassNorShadow)
{
  // Every optical switch at its default: glass, light, frost and shadow would all show.
  const double zoom = comp->defaultCameraZoom;
  for (double yaw : {0.0, 25.0}) {
    SCOPED_TRACE(yaw);
    glass->rotationY.set(yaw);
    glass->position.set(kW / 2.0, kH / 2.0, -zoom - 600.0);
    const KXGlassRender r = run();
    // Pre-render leaves the glass on (the projection is well defined there) ...
    ASSERT_NO_FATAL_FAILURE(expectPlaced(r));
    // ... and the view, which cannot see behind the camera, draws none of it.
    const KXBox changed = changedBox(r.output, 0.0);
    EXPECT_TRUE(changed.empty()) << changed.left << ", " << changed.top << " .. " << changed.right << ", "
                                 << changed.bottom;
  }
  expectRenderLeftNothing();
}

TEST_P(ProjectedGlass, AMatteLayerTurnsWithItsLayer)
{
  plainGlass();
  ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, 2));
  // An opaque block of the matte layer, the rest clear; the matte is as large as the layer.
  auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(kW, kH, 32));
  const A_long mx0 = 200, my0 = 100, mx1 = 440, my1 = 260;
  for (A_long y = my0; y < my1; ++y) {
    for (A_long x = mx0; x < mx1; ++x) matte->setUnit(x, y, PF_PixelFloat{1, 1, 1, 1});
  }
  ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer, matte));
  glass->rotationY.set(35.0);
  const KXGlassRender r = run();
  ASSERT_NO_FATAL_FAILURE(expectPlaced(r));
  ASSERT_EQ(r.frame.shapeSource, 2);
  // The block's coverage falls off over its last pixel on each side.
  const KXBox want = sProjectedBox(r.frame, mx0 - 1, my0 - 1, mx1, my1);
  const KXBox got = changedBox(r.output, 1e-4);
  ASSERT_FALSE(got.empty());
  sExpectBoxNear(got, want, 2.0);
  EXPECT_LT(got.right - got.left, (mx1 - mx0) - 20.0);  // foreshortened
  expectRenderLeftNothing();
}

INSTANTIATE_TEST_SUITE_P(Forms, ProjectedGlass, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
