// A 3D effect layer seen through the composition's camera, through the simulated host's project,
// for both platform forms: the layer-to-view matrix pre-render hands over, the footprint and the
// result rectangles that follow it, every fallback of the camera chain, and layers partly or
// wholly behind the camera. Every render succeeds and gives back what it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/KXPrismVeil_RenderFrame.h"
#include "simhost/KXSimHost_ModelXform.h"
#include "test_prerender_host.h"

namespace {

const PF_ParamIndex kSilhouetteFrom = 5;
const PF_ParamIndex kBlurRadius = 58;
constexpr double kW = 1920.0;
constexpr double kH = 1080.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How far the default shadow paints beyond the glass: 25 px expanded 16 times, its 10 px
// offset and 1.
constexpr double kShadowReach = 411.0;

// Where the composition's default camera (at (W/2, H/2, -zoom), looking along +z) shows a layer
// point, from the simulated host's own layer transform. depth is the camera-space z.
struct KXViewPoint {
  double x, y, depth;
};

KXViewPoint sExpectedView(const KXSimComp& comp, const KXSimLayer& layer, double x, double y)
{
  A_Matrix4 world;
  EXPECT_TRUE(kxSimLayerToWorld(comp, layer, 0.0, &world));
  double p[4];
  for (int j = 0; j < 4; ++j) p[j] = x * world.mat[0][j] + y * world.mat[1][j] + world.mat[3][j];
  const double zoom = comp.defaultCameraZoom;
  const double depth = p[2] / p[3] + zoom;
  return KXViewPoint{zoom * (p[0] / p[3] - kW / 2) / depth + kW / 2, zoom * (p[1] / p[3] - kH / 2) / depth + kH / 2,
                     depth};
}

// A layer point through the handed-over matrix, divided by its weight.
KXViewPoint sThroughFrame(const KXGlassRenderFrame& frame, double x, double y)
{
  const A_Matrix4& m = frame.surfaceLayerToView;
  const double w = x * m.mat[0][3] + y * m.mat[1][3] + m.mat[3][3];
  return KXViewPoint{(x * m.mat[0][0] + y * m.mat[1][0] + m.mat[3][0]) / w,
                     (x * m.mat[0][1] + y * m.mat[1][1] + m.mat[3][1]) / w, w};
}

bool sIdentity(const A_Matrix4& m)
{
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (m.mat[r][c] != (r == c ? 1.0 : 0.0)) return false;
    }
  }
  return true;
}

bool sAllFinite(const KXGlassRenderFrame& f)
{
  const double values[] = {f.enclosureWidthPx, f.enclosureHeightPx, f.enclosureCenterX, f.enclosureCenterY,
                           f.surfaceRenderToFullX, f.surfaceRenderToFullY};
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(f.surfaceLayerToView.mat[r][c])) return false;
    }
  }
  return true;
}

bool sContains(const PF_LRect& outer, double x0, double y0, double x1, double y1)
{
  return outer.left <= x0 && outer.top <= y0 && outer.right >= x1 && outer.bottom >= y1;
}

// What a case of a table may change: the host's faults and the project.
struct KXCameraScene {
  KXSimHost& host;
  KXSimComp& comp;
  KXSimLayer& glass;
};

// A camera layer at the default camera's place.
KXSimLayer* sAddCamera(KXSimComp& comp)
{
  KXSimLayer* camera = comp.addLayer(KXSimLayerKind::kCamera, "Camera");
  camera->position.set(kW / 2, kH / 2, -comp.defaultCameraZoom);
  camera->camera.zoom.set(comp.defaultCameraZoom);
  return camera;
}

// One smart pre-render and render of the whole layer, with the frame pre-render handed over.
struct KXCameraFrame {
  PF_Err preErr = PF_Err_NONE;
  PF_Err renderErr = PF_Err_NONE;
  KXGlassRenderFrame frame;
  PF_LRect result{0, 0, 0, 0};
  PF_LRect maxResult{0, 0, 0, 0};
  KXSimPicture output;
};

class CameraPlacement : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    KXRenderOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(effect->setFloat(kBlurRadius, 0.0));  // clear glass: quicker renders, same placement
    buildProject();
  }
  // A composition the size of the layer; the effect on a 3D footage layer that turns about its
  // centre, seen by the composition's default camera.
  void buildProject()
  {
    KXSimModel& model = host->model();
    KXSimItem& footage = model.addFootage("Picture", static_cast<A_long>(kW), static_cast<A_long>(kH));
    comp = &model.addComp("Main", static_cast<A_long>(kW), static_cast<A_long>(kH));
    glass = comp->addLayer(KXSimLayerKind::kFootage, "Glass");
    glass->source = footage.id;
    glass->threeD = true;
    glass->anchor.set(kW / 2, kH / 2, 0);  // turns about its centre
    glass->position.set(kW / 2, kH / 2, 0);
    model.placeEffect(*effect, comp->id(), glass->id);
  }
  void releaseBeforeTearDown() override { host->model().unplaceEffect(*effect); }

  KXCameraFrame run(bool render = true)
  {
    KXCameraFrame out;
    std::memset(&out.frame, 0, sizeof(out.frame));
    KXSimSmartRender smart(*effect, kxSimLayerRequest(*effect));
    out.preErr = smart.preRender();
    if (out.preErr != PF_Err_NONE) return out;
    const void* data = smart.renderInput().pre_render_data;
    if (data) std::memcpy(&out.frame, data, kKXRenderFrameSnapshotBytes);
    out.result = smart.preRecord().output.result_rect;
    out.maxResult = smart.preRecord().output.max_result_rect;
    if (render) {
      out.renderErr = smart.render();
      out.output = smart.output();
    }
    return out;
  }

  long callCount(const std::string& name) const
  {
    const std::vector<std::string>& calls = host->captures().calls;
    return static_cast<long>(std::count(calls.begin(), calls.end(), name));
  }

  KXSimComp* comp = nullptr;
  KXSimLayer* glass = nullptr;
};

TEST_P(CameraPlacement, FacingLayerMapsEveryPointToItselfAndKeepsTheFlatRectangles)
{
  const KXCameraFrame facing = run();
  ASSERT_EQ(facing.preErr, PF_Err_NONE);
  ASSERT_EQ(facing.renderErr, PF_Err_NONE);
  EXPECT_EQ(facing.frame.surfaceProjected, 1);
  EXPECT_EQ(facing.frame.silhouetteDisabled, 0);
  for (double x : {0.0, 1.0, 700.5, 1920.0}) {
    for (double y : {0.0, 333.0, 1080.0}) {
      const KXViewPoint v = sThroughFrame(facing.frame, x, y);
      EXPECT_NEAR(v.x, x, 1e-9 * kW);
      EXPECT_NEAR(v.y, y, 1e-9 * kW);
    }
  }
  // The footprint of shape A (500 x 250, centred) with the merge pad of 31 and one pixel more.
  EXPECT_EQ(facing.frame.enclosureValid, 1);
  EXPECT_NEAR(facing.frame.enclosureWidthPx, 500.0 + 2 * 31 + 2, 1.0);
  EXPECT_NEAR(facing.frame.enclosureHeightPx, 250.0 + 2 * 31 + 2, 1.0);
  EXPECT_NEAR(facing.frame.enclosureCenterX, kW / 2 - 0.5, 0.5);
  EXPECT_NEAR(facing.frame.enclosureCenterY, kH / 2 - 0.5, 0.5);

  glass->threeD = false;
  const KXCameraFrame flat = run();
  ASSERT_EQ(flat.preErr, PF_Err_NONE);
  ASSERT_EQ(flat.renderErr, PF_Err_NONE);
  EXPECT_EQ(flat.frame.surfaceProjected, 0);
  EXPECT_TRUE(sIdentity(flat.frame.surfaceLayerToView));
  EXPECT_EQ(facing.result, flat.result);
  // The projected footprint carries one pixel of padding more than the flat one, and rounding
  // (a corner at 696.0000000001 rounds up) may add one more.
  EXPECT_NEAR(facing.maxResult.left, flat.maxResult.left, 2);
  EXPECT_NEAR(facing.maxResult.top, flat.maxResult.top, 2);
  EXPECT_NEAR(facing.maxResult.right, flat.maxResult.right, 2);
  EXPECT_NEAR(facing.maxResult.bottom, flat.maxResult.bottom, 2);

  // Beyond the reach of the glass and its shadow both renders leave the picture alone.
  ASSERT_FALSE(facing.output.empty());
  ASSERT_FALSE(flat.output.empty());
  for (A_long y = 0; y < static_cast<A_long>(kH); y += 7) {
    for (A_long x = 0; x < static_cast<A_long>(kW); x += 7) {
      const bool far = std::fabs(x - kW / 2) > 250 + kShadowReach + 31 || std::fabs(y - kH / 2) > 125 + kShadowReach + 31;
      if (!far) continue;
      const PF_PixelFloat a = facing.output.unit(x - facing.output.originX, y - facing.output.originY);
      const PF_PixelFloat b = flat.output.unit(x - flat.output.originX, y - flat.output.originY);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << x << ", " << y;
    }
  }
  expectRenderLeftNothing();
}

TEST_P(CameraPlacement, TurnedLayerIsPlacedInPerspectiveAndItsRectanglesFollow)
{
  glass->rotationY.set(35.0);
  const KXCameraFrame turned = run();
  ASSERT_EQ(turned.preErr, PF_Err_NONE);
  ASSERT_EQ(turned.renderErr, PF_Err_NONE);
  ASSERT_EQ(turned.frame.surfaceProjected, 1);
  ASSERT_EQ(turned.frame.silhouetteDisabled, 0);

  // The handed-over matrix is the camera's view of the layer.
  for (double x : {0.0, 480.0, 960.0, 1500.0, 1920.0}) {
    for (double y : {0.0, 540.0, 1080.0}) {
      const KXViewPoint expected = sExpectedView(*comp, *glass, x, y);
      const KXViewPoint got = sThroughFrame(turned.frame, x, y);
      EXPECT_NEAR(got.x, expected.x, 1e-6) << x << ", " << y;
      EXPECT_NEAR(got.y, expected.y, 1e-6) << x << ", " << y;
    }
  }

  // Shape A's corners in the view: its vertical edges stand at different depths, and the nearer
  // one is the taller.
  const double hw = 250.0, hh = 125.0, cx = kW / 2, cy = kH / 2;
  const KXViewPoint tl = sExpectedView(*comp, *glass, cx - hw, cy - hh);
  const KXViewPoint bl = sExpectedView(*comp, *glass, cx - hw, cy + hh);
  const KXViewPoint tr = sExpectedView(*comp, *glass, cx + hw, cy - hh);
  const KXViewPoint br = sExpectedView(*comp, *glass, cx + hw, cy + hh);
  const double leftHeight = bl.y - tl.y, rightHeight = br.y - tr.y;
  // Depths 2666.7 -+ 143.4: heights of about 264 and 237 pixels.
  EXPECT_GT(std::fabs(leftHeight - rightHeight), 20.0);
  EXPECT_EQ(leftHeight > rightHeight, tl.depth < tr.depth);
  EXPECT_LT(tr.x - tl.x, 2 * hw);  // foreshortened

  // The footprint pre-render records encloses those corners (merge pad and one pixel around).
  const double minX = std::min({tl.x, bl.x, tr.x, br.x}), maxX = std::max({tl.x, bl.x, tr.x, br.x});
  const double minY = std::min({tl.y, bl.y, tr.y, br.y}), maxY = std::max({tl.y, bl.y, tr.y, br.y});
  ASSERT_EQ(turned.frame.enclosureValid, 1);
  EXPECT_GE(turned.frame.enclosureWidthPx, maxX - minX);
  EXPECT_GE(turned.frame.enclosureHeightPx, maxY - minY);
  EXPECT_LE(turned.frame.enclosureWidthPx, maxX - minX + 2 * 31 * 1.2 + 4);
  EXPECT_LE(turned.frame.enclosureHeightPx, maxY - minY + 2 * 31 * 1.2 + 4);
  EXPECT_NEAR(turned.frame.enclosureCenterX, (minX + maxX) / 2, 31.0);
  EXPECT_NEAR(turned.frame.enclosureCenterY, (minY + maxY) / 2, 31.0);

  // The maximum result reaches as far as the projected glass and its shadow can paint.
  EXPECT_TRUE(sContains(turned.maxResult, minX - kShadowReach, minY - kShadowReach, maxX + kShadowReach,
                        maxY + kShadowReach))
      << turned.maxResult;
  EXPECT_EQ(turned.result, (PF_LRect{0, 0, 1920, 1080}));
  expectRenderLeftNothing();
}

TEST_P(CameraPlacement, PixelAspectOfTheCompositionWidensTheView)
{
  // A composition with pixels twice as wide, the layer's pixels square: camera-space x doubles.
  KXSimModel& model = host->model();
  KXSimComp& wide = model.addComp("Wide", static_cast<A_long>(kW), static_cast<A_long>(kH), A_Ratio{2, 1});
  KXSimLayer* layer = wide.addLayer(KXSimLayerKind::kSolid, "Glass");
  layer->threeD = true;
  model.placeEffect(*effect, wide.id(), layer->id);
  const KXCameraFrame f = run(false);
  ASSERT_EQ(f.preErr, PF_Err_NONE);
  ASSERT_EQ(f.frame.surfaceProjected, 1);
  for (double x : {0.0, 600.0, 1200.0}) {
    const KXViewPoint v = sThroughFrame(f.frame, x, 100.0);
    EXPECT_NEAR(v.x - kW / 2, 2.0 * (x - kW / 2), 1e-6) << x;
    EXPECT_NEAR(v.y, 100.0, 1e-6);
  }
}

TEST_P(CameraPlacement, SelfLayerOnAnAdjustmentLayerKeepsTheMatrixUnprojected)
{
  glass->rotationY.set(20.0);
  ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, 3));
  struct Case {
    bool adjustment;
    uint8_t projected;
  } cases[] = {{true, 0}, {false, 1}};
  for (const Case& c : cases) {
    glass->adjustment = c.adjustment;
    const KXCameraFrame f = run(false);  // what matters is handed over at pre-render
    ASSERT_EQ(f.preErr, PF_Err_NONE) << c.adjustment;
    EXPECT_EQ(f.frame.surfaceProjected, c.projected) << c.adjustment;
    const KXViewPoint expected = sExpectedView(*comp, *glass, 1800.0, 900.0);
    const KXViewPoint got = sThroughFrame(f.frame, 1800.0, 900.0);
    EXPECT_NEAR(got.x, expected.x, 1e-6) << c.adjustment;
    EXPECT_NEAR(got.y, expected.y, 1e-6) << c.adjustment;
  }
  expectRenderLeftNothing();
}

// Every failure of the camera chain falls back to the layer's transform from the view; when that
// is unusable too, or the layer cannot be read, the layer is unprojected. The render goes on.
TEST_P(CameraPlacement, FallbackTable)
{
  enum Outcome { kCamera, kView, kUnprojected };
  struct Case {
    const char* what;
    void (*setUp)(const KXCameraScene& s);
    Outcome outcome;
  } cases[] = {
      {"a camera layer", [](const KXCameraScene& s) { sAddCamera(s.comp); }, kCamera},
      {"a camera layer reporting no image plane",
       [](const KXCameraScene& s) { sAddCamera(s.comp)->camera.planeWidth = 0; }, kCamera},
      {"camera query fails", [](const KXCameraScene& s) { s.host.faults().failCall("AEGP_GetEffectCameraMatrix", 516); },
       kView},
      {"camera zoom 0", [](const KXCameraScene& s) { sAddCamera(s.comp)->camera.zoom.set(0.0); }, kView},
      {"singular camera", [](const KXCameraScene& s) { sAddCamera(s.comp)->scale.set(0, 0, 0); }, kView},
      {"NaN in the camera", [](const KXCameraScene& s) { sAddCamera(s.comp)->position.set(kNaN, kH / 2, -1000); }, kView},
      {"layer world query fails",
       [](const KXCameraScene& s) { s.host.faults().failCall("AEGP_GetLayerToWorldXform", 516); }, kView},
      {"no Comp suite", [](const KXCameraScene& s) { s.host.faults().removeSuite(kAEGPCompSuite); }, kView},
      {"no Item suite", [](const KXCameraScene& s) { s.host.faults().removeSuite(kAEGPItemSuite); }, kView},
      {"camera and view fail",
       [](const KXCameraScene& s) {
         s.host.faults().failCall("AEGP_GetEffectCameraMatrix", 516);
         s.host.faults().failCall("AEGP_GetLayerToWorldXformFromView", 516);
       },
       kUnprojected},
      {"NaN in the layer's transform",
       [](const KXCameraScene& s) {
         A_Matrix4 world = kxSimIdentity4();
         world.mat[3][0] = kNaN;
         s.glass.setWorld(world);
       },
       kUnprojected},
      {"effect layer unreadable", [](const KXCameraScene& s) { s.host.faults().failCall("AEGP_GetEffectLayer", 516); },
       kUnprojected},
      {"layer flags unreadable", [](const KXCameraScene& s) { s.host.faults().failCall("AEGP_GetLayerFlags", 516); },
       kUnprojected},
      {"no PF Interface suite", [](const KXCameraScene& s) { s.host.faults().removeSuite(kAEGPPFInterfaceSuite); },
       kUnprojected},
      {"no Layer suite", [](const KXCameraScene& s) { s.host.faults().removeSuite(kAEGPLayerSuite); }, kUnprojected},
      {"a 2D layer", [](const KXCameraScene& s) { s.glass.threeD = false; }, kUnprojected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh turned layer each time, so the camera's view and the plain transform differ.
    comp->layers.remove_if([](const KXSimLayer& l) { return l.kind == KXSimLayerKind::kCamera; });
    glass->worldSet = false;
    glass->threeD = true;
    glass->rotationY.set(35.0);
    host->faults().clear();
    c.setUp(KXCameraScene{*host, *comp, *glass});

    const KXCameraFrame f = run();
    host->faults().clear();
    ASSERT_EQ(f.preErr, PF_Err_NONE);
    ASSERT_EQ(f.renderErr, PF_Err_NONE);
    EXPECT_FALSE(f.output.empty());
    EXPECT_TRUE(sAllFinite(f.frame));
    switch (c.outcome) {
      case kCamera: {
        EXPECT_EQ(f.frame.surfaceProjected, 1);
        const KXViewPoint expected = sExpectedView(*comp, *glass, 1700.0, 200.0);
        const KXViewPoint got = sThroughFrame(f.frame, 1700.0, 200.0);
        EXPECT_NEAR(got.x, expected.x, 1e-6);
        EXPECT_NEAR(got.y, expected.y, 1e-6);
        break;
      }
      case kView: {
        A_Matrix4 world;
        ASSERT_TRUE(kxSimLayerToWorld(*comp, *glass, 0.0, &world));
        EXPECT_EQ(f.frame.surfaceProjected, 1);
        EXPECT_EQ(std::memcmp(&f.frame.surfaceLayerToView, &world, sizeof(world)), 0);
        break;
      }
      case kUnprojected:
        EXPECT_EQ(f.frame.surfaceProjected, 0);
        EXPECT_TRUE(sIdentity(f.frame.surfaceLayerToView));
        break;
    }
    expectRenderLeftNothing();
  }
}

// A cancel (517) or out of memory (4) from any query of the camera placement ends the command
// with that code rather than render the layer unplaced, whatever the silhouette source, in the
// smart pre-render and in the classic render; nothing taken from the host is left out. Any other
// failure keeps the fallbacks above.
TEST_P(CameraPlacement, ACancelOrOutOfMemoryFromAnyPlacementQueryEndsTheCommand)
{
  glass->rotationY.set(35.0);
  KXSimLayer* shapes = comp->addLayer(KXSimLayerKind::kShape, "Shapes");
  shapes->threeD = true;
  shapes->position.set(kW / 2, kH / 2, 0);
  kxSimAddRect(*kxSimShapeContents(*shapes), 300, 200, 0, 0);
  ASSERT_TRUE(effect->setArbitraryBytes(kKXParamBoundShapes, kxTestBlockBinding(shapes->id)));
  const char* const kCalls[] = {"AEGP_GetLayerToWorldXform", "AEGP_GetEffectCameraMatrix",
                                "AEGP_GetEffectLayer",       "AEGP_GetLayerFlags",
                                "AEGP_GetLayerParentComp",   "AEGP_GetItemFromComp",
                                "AEGP_GetItemPixelAspectRatio", "AEGP_ConvertEffectToCompTime"};
  const A_long kSources[] = {kKXSilhouetteBuiltIn, kKXSilhouetteShapeList, kKXSilhouetteSelfLayer};
  for (A_long source : kSources) {
    ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, source));
    for (const char* call : kCalls) {
      for (PF_Err code : {PF_Interrupt_CANCEL, PF_Err_OUT_OF_MEMORY}) {
        SCOPED_TRACE(std::string(call) + " answering " + std::to_string(code) + ", source " + std::to_string(source));
        host->faults().clear();
        host->faults().failCall(call, code);
        KXSimPreRenderRecord pre;
        {
          KXSimSmartRender smart(*effect, kxSimLayerRequest(*effect));
          EXPECT_EQ(smart.preRender(), code);
          pre = smart.preRecord();
        }
        EXPECT_FALSE(pre.dataHandedOver);
        expectRenderLeftNothing();
        const KXSimClassicResult classic = kxSimRenderClassic(*effect);
        host->faults().clear();
        ASSERT_TRUE(classic.ran);
        EXPECT_EQ(classic.err, code);
        expectRenderLeftNothing();
      }
    }
  }
  ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, kKXSilhouetteBuiltIn));
  for (const char* call : kCalls) {
    SCOPED_TRACE(std::string(call) + " answering 516");
    host->faults().clear();
    host->faults().failCall(call, PF_Err_BAD_CALLBACK_PARAM);
    const KXCameraFrame f = run(false);
    host->faults().clear();
    EXPECT_EQ(f.preErr, PF_Err_NONE);
    EXPECT_TRUE(sAllFinite(f.frame));
    expectRenderLeftNothing();
  }
}

TEST_P(CameraPlacement, WithoutRegistrationNoLayerIsPlaced)
{
  // A host whose AEGP registration fails at global setup.
  releaseBeforeTearDown();
  effect.reset();
  host.reset(new KXSimHost(GetParam().path));
  ASSERT_TRUE(host->loaded());
  host->failAegpRegistration(516);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  host->faults().clear();
  effect.reset(new KXSimEffect(*host));
  ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
  ASSERT_TRUE(effect->setLayerPicture(0, kxTestPicture(1920, 1080, 8)));
  ASSERT_TRUE(effect->setFloat(kBlurRadius, 0.0));
  buildProject();
  glass->rotationY.set(35.0);
  const KXCameraFrame f = run();
  ASSERT_EQ(f.preErr, PF_Err_NONE);
  ASSERT_EQ(f.renderErr, PF_Err_NONE);
  EXPECT_EQ(f.frame.aegpIdValid, 0);
  EXPECT_EQ(f.frame.surfaceProjected, 0);
  EXPECT_TRUE(sIdentity(f.frame.surfaceLayerToView));
  EXPECT_EQ(callCount("AEGP_GetEffectLayer"), 0);
  EXPECT_EQ(callCount("AEGP_GetEffectCameraMatrix"), 0);
  expectRenderLeftNothing();
}

// A layer near the camera, in its plane or behind it: the projection keeps its meaning (a
// negative depth is a negative weight), a footprint across the camera plane switches the glass
// off, and nothing that is not finite reaches the rectangles. Pre-render and render succeed.
TEST_P(CameraPlacement, LayersNearAndBehindTheCamera)
{
  const double zoom = comp->defaultCameraZoom;
  struct Case {
    const char* what;
    double yaw;
    double z;  // the layer's distance from the composition plane, toward the camera when negative
    uint8_t disabled;
  } cases[] = {
      {"close, facing", 0.0, -zoom + 100.0, 0},
      {"close, turned across the camera plane", 35.0, -zoom + 100.0, 1},
      {"in the camera plane", 0.0, -zoom, 1},
      {"behind", 0.0, -zoom - 500.0, 0},
      {"behind, turned", 60.0, -zoom - 2000.0, 0},
      {"turned to face away", 180.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glass->rotationY.set(c.yaw);
    glass->position.set(kW / 2, kH / 2, c.z);
    const KXCameraFrame f = run();
    ASSERT_EQ(f.preErr, PF_Err_NONE);
    ASSERT_EQ(f.renderErr, PF_Err_NONE);
    EXPECT_EQ(f.frame.silhouetteDisabled, c.disabled);
    EXPECT_TRUE(sAllFinite(f.frame));
    if (c.disabled) {
      EXPECT_EQ(f.frame.surfaceProjected, 0);
      EXPECT_TRUE(sIdentity(f.frame.surfaceLayerToView));
      EXPECT_EQ(f.frame.shapeCount, 0);
    } else {
      EXPECT_EQ(f.frame.surfaceProjected, 1);
    }
    EXPECT_LE(f.maxResult.left, f.result.left);
    EXPECT_GE(f.maxResult.right, f.result.right);
    EXPECT_EQ(f.result, (PF_LRect{0, 0, 1920, 1080}));
    expectRenderLeftNothing();
  }
}

TEST_P(CameraPlacement, ClassicRenderAsksTheCameraToo)
{
  glass->rotationY.set(35.0);
  const long before = callCount("AEGP_GetEffectCameraMatrix");
  const KXSimClassicResult classic = kxSimRenderClassic(*effect);
  ASSERT_TRUE(classic.ran);
  EXPECT_EQ(classic.err, PF_Err_NONE);
  EXPECT_FALSE(classic.output.empty());
  EXPECT_EQ(callCount("AEGP_GetEffectCameraMatrix"), before + 1);
  expectRenderLeftNothing();
}

INSTANTIATE_TEST_SUITE_P(Forms, CameraPlacement, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
