// The surface projector against a small stand-in of the host's project suites: which layers are
// placed through the camera, with which time, image plane and pixel aspect, and how every failure
// falls back to the layer's transform from the view and then to the unprojected layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "KXPrismVeil_CameraMath.h"
#include "test_camera_helpers.h"
#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_SurfaceProjector.h"
#include "host_aegp.h"

namespace {

// Drives the surface projector through a fake host whose whole state is one static KXFakeProject.
// A test sets fields there and then calls configure() or a projector function directly. The host's
// function tables answer from those fields and log calls and times back into the same object. The
// fixture resets that object, the input and the frame before each test, and afterwards checks that
// as many suites were released as acquired. Since the state is shared, tables of cases either
// reset it per row or set each field they vary.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The tests need only that this value is not 0, since the host functions report success as 0.
constexpr A_Err kFail = 516;

// ---- the stand-in host ------------------------------------------------------------------------
struct KXFakeProject {
  // suites the host offers
  bool pfInterface = true, layerSuite = true, compSuite = true, itemSuite = true;
  // the effect's layer
  A_Err effectLayerErr = 0;
  // A call that succeeds but hands back a null handle is a different case from one that returns an
  // error, so the two have separate switches.
  bool effectLayerNull = false;
  A_Err flagsErr = 0;
  AEGP_LayerFlags flags = AEGP_LayerFlag_LAYER_IS_3D;
  // time conversion
  A_Err convertErr = 0;
  // Two seconds, chosen apart from the effect's own 10/30, so the logged times show which of the
  // two was used.
  A_Time converted{50, 25};
  // the layer's world transform and the one from the view
  A_Err worldErr = 0;
  A_Matrix4 world = kxIdentityMatrix4();
  A_Err viewErr = 0;
  // This and the camera start as zero matrices, which cannot be inverted. The fixture's reset()
  // gives both usable values, but a plain KXFakeProject() does not.
  A_Matrix4 view{};
  bool viewThrows = false;
  // the camera
  A_Err cameraErr = 0;
  bool cameraThrows = false;
  A_Matrix4 camera{};
  double zoom = 1000.0;
  A_short planeWidth = 800, planeHeight = 600;
  // the composition's pixel aspect
  A_Err parentCompErr = 0;
  bool parentCompNull = false;
  A_Err itemErr = 0;
  A_Err aspectErr = 0;
  A_Ratio compAspect{1, 1};

  // what the effect did
  int acquired = 0, released = 0;
  std::vector<std::string> calls;
  // The world and camera lists gain one entry per query. The view list gains two, the view time
  // and then the composition time.
  std::vector<A_Time> worldTimes, cameraTimes, viewTimes;
};

// The suite functions are lambdas converted to plain function pointers, which cannot capture
// anything, so they reach the shared state through this function.
KXFakeProject& sProject()
{
  static KXFakeProject project;
  return project;
}

// The handles are just distinct non-null values. The fake host ignores the ones it receives, and
// nothing here dereferences them.
AEGP_LayerH sEffectLayer() { return reinterpret_cast<AEGP_LayerH>(0x10); }
AEGP_CompH sComp() { return reinterpret_cast<AEGP_CompH>(0x20); }
AEGP_ItemH sItem() { return reinterpret_cast<AEGP_ItemH>(0x30); }

const AEGP_PFInterfaceSuite1 kPfInterface = {
    [](PF_ProgPtr, AEGP_LayerH* layer) -> A_Err {
      sProject().calls.push_back("GetEffectLayer");
      *layer = sProject().effectLayerNull ? nullptr : sEffectLayer();
      // The output is filled in even when an error is returned, here and in the other suite
      // functions. A caller that ignored the error code would go on with a plausible value and
      // take the wrong path, which the tests would notice.
      return sProject().effectLayerErr;
    },
    [](PF_ProgPtr, A_long, A_u_long, A_Time* t) -> A_Err {
      sProject().calls.push_back("ConvertEffectToCompTime");
      *t = sProject().converted;
      return sProject().convertErr;
    },
    [](PF_ProgPtr, const A_Time* t, A_Matrix4* m, A_FpLong* zoom, A_short* w, A_short* h) -> A_Err {
      KXFakeProject& p = sProject();
      p.calls.push_back("GetEffectCameraMatrix");
      p.cameraTimes.push_back(*t);
      // Thrown before any output is written, so the caller's variables keep whatever they held.
      if (p.cameraThrows) throw std::runtime_error("camera");
      *m = p.camera;
      *zoom = p.zoom;
      *w = p.planeWidth;
      *h = p.planeHeight;
      return p.cameraErr;
    }};

AEGP_LayerSuite9 sLayerSuite()
{
  AEGP_LayerSuite9 s;
  // Entries that are not set below stay null, so a call to a suite function the fake host does not
  // offer crashes instead of passing unnoticed.
  std::memset(&s, 0, sizeof(s));
  s.AEGP_GetLayerParentComp = [](AEGP_LayerH, AEGP_CompH* comp) -> A_Err {
    sProject().calls.push_back("GetLayerParentComp");
    *comp = sProject().parentCompNull ? nullptr : sComp();
    return sProject().parentCompErr;
  };
  s.AEGP_GetLayerFlags = [](AEGP_LayerH, AEGP_LayerFlags* flags) -> A_Err {
    sProject().calls.push_back("GetLayerFlags");
    *flags = sProject().flags;
    return sProject().flagsErr;
  };
  s.AEGP_GetLayerToWorldXform = [](AEGP_LayerH, const A_Time* t, A_Matrix4* m) -> A_Err {
    sProject().calls.push_back("GetLayerToWorldXform");
    sProject().worldTimes.push_back(*t);
    *m = sProject().world;
    return sProject().worldErr;
  };
  s.AEGP_GetLayerToWorldXformFromView = [](AEGP_LayerH, const A_Time* viewTime, const A_Time* compTime,
                                           A_Matrix4* m) -> A_Err {
    KXFakeProject& p = sProject();
    p.calls.push_back("GetLayerToWorldXformFromView");
    p.viewTimes.push_back(*viewTime);
    p.viewTimes.push_back(*compTime);
    // An int rather than a std::exception: only a handler for everything stops it.
    if (p.viewThrows) throw 7;
    *m = p.view;
    return p.viewErr;
  };
  return s;
}

// The fake host hands out the address of this table, so it has to outlive the call that builds it.
const AEGP_LayerSuite9 kLayers = sLayerSuite();

// Filled by position, so the one function in use must stay second.
const AEGP_CompSuite12 kComps = {nullptr,
                                 [](AEGP_CompH, AEGP_ItemH* item) -> A_Err {
                                   sProject().calls.push_back("GetItemFromComp");
                                   *item = sItem();
                                   return sProject().itemErr;
                                 },
                                 nullptr};

AEGP_ItemSuite9 sItemSuite()
{
  AEGP_ItemSuite9 s;
  std::memset(&s, 0, sizeof(s));
  s.AEGP_GetItemPixelAspectRatio = [](AEGP_ItemH, A_Ratio* r) -> A_Err {
    sProject().calls.push_back("GetItemPixelAspectRatio");
    *r = sProject().compAspect;
    return sProject().aspectErr;
  };
  return s;
}

const AEGP_ItemSuite9 kItems = sItemSuite();

// Name and version must both match, and the switch for that suite must be on. Otherwise the caller
// gets an error, its pointer is left alone and nothing is counted.
SPBasicSuite* sBasic()
{
  static SPBasicSuite basic = {
      [](const char* name, A_long version, const void** suite) -> SPErr {
        KXFakeProject& p = sProject();
        const std::string n = name;
        if (n == kAEGPPFInterfaceSuite && version == kAEGPPFInterfaceSuiteVersion1 && p.pfInterface) {
          *suite = &kPfInterface;
        } else if (n == kAEGPLayerSuite && version == kAEGPLayerSuiteVersion9 && p.layerSuite) {
          *suite = &kLayers;
        } else if (n == kAEGPCompSuite && version == kAEGPCompSuiteVersion12 && p.compSuite) {
          *suite = &kComps;
        } else if (n == kAEGPItemSuite && version == kAEGPItemSuiteVersion9 && p.itemSuite) {
          *suite = &kItems;
        } else {
          return kSPSuiteNotFoundError;
        }
        // Only successful requests count, because only those have to be given back.
        ++p.acquired;
        return kSPNoError;
      },
      [](const char*, A_long) -> SPErr {
        // The name is ignored, so the balance is checked as a total and not per suite.
        ++sProject().released;
        return kSPNoError;
      },
      [](const char* a, const char* b) -> A_Boolean { return std::strcmp(a, b) == 0; }};
  return &basic;
}

// Calling reset() in the middle of a test also clears the suite counters, so TearDown then sees
// only what came after it. A test that resets in a loop must check the balance itself.
class CameraProjector : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registration flag is a global outside this file, so it is put back afterwards for
    // whatever runs next in the same process.
    savedValid = g_kxAegpPluginIdValid;
    reset();
  }
  // A fresh host and input: a 3D effect layer facing the default camera of an 800 x 600 view.
  void reset() {
    sProject() = KXFakeProject();
    sProject().camera = kxTestTranslation(400, 300, -1000);  // the default camera of an 800 x 600 view
    // The default camera gives nearly the identity, while this moves the layer by (3, 4), so the
    // resulting matrix shows which of the two paths was taken.
    sProject().view = kxTestTranslation(3, 4, 0);
    g_kxAegpPluginIdValid = true;
    std::memset(&in, 0, sizeof(in));
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(0x1);
    in.pica_basicP = sBasic();
    in.width = 800;
    in.height = 600;
    in.current_time = 10;
    in.time_scale = 30;
    // The two axes differ so that mixing them up would show: 1/2 must become a factor of 2 and 1/4
    // a factor of 4.
    in.downsample_x = PF_RationalScale{1, 2};
    in.downsample_y = PF_RationalScale{1, 4};
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
    kxInitRenderFrame(&frame);
    frame.shapeSource = kKXSilhouetteBuiltIn;
  }
  void TearDown() override {
    g_kxAegpPluginIdValid = savedValid;
    EXPECT_EQ(sProject().acquired, sProject().released) << "every suite given back";
  }

  // Runs the projector on a frame whose fields hold rubbish first.
  void configure() {
    // None of these values is a valid result, so a field the projector leaves unwritten fails a
    // later check.
    frame.surfaceProjected = 7;
    frame.surfaceLayerToView = kxTestTranslation(99, 99, 99);
    frame.surfaceRenderToFullX = frame.surfaceRenderToFullY = 42.0;
    kxConfigureSurfaceProjector(&in, frame);
    // The factors are den / num of the downsampling and are expected on every path, including
    // those that leave the layer unprojected.
    EXPECT_EQ(frame.surfaceRenderToFullX, 2.0);
    EXPECT_EQ(frame.surfaceRenderToFullY, 4.0);
  }

  // Both parts are needed: a self layer on an adjustment layer also has the flag at 0 but keeps
  // its camera matrix.
  bool unprojected() const {
    return frame.surfaceProjected == 0 && kxTestSameMatrix(frame.surfaceLayerToView, kxIdentityMatrix4());
  }

  PF_InData in;
  KXGlassRenderFrame frame;
  bool savedValid = false;
};

TEST_F(CameraProjector, DefaultCameraPlacesTheLayerWhereItIs)
{
  configure();
  EXPECT_EQ(frame.surfaceProjected, 1);
  for (double x : {0.0, 200.0, 800.0}) {
    for (double y : {0.0, 450.0, 600.0}) {
      double vx = 0, vy = 0;
      kxTestViewPoint(frame.surfaceLayerToView, x, y, &vx, &vy);
      EXPECT_NEAR(vx, x, 1e-9);
      EXPECT_NEAR(vy, y, 1e-9);
    }
  }
}

TEST_F(CameraProjector, TwoDimensionalLayersStayUnprojectedWhateverTheCamera)
{
  // Other flag bits are set, but not the 3D one. The camera is moved off centre, so a projection
  // made by mistake would change the matrix.
  sProject().flags = AEGP_LayerFlag_ADJUSTMENT_LAYER | AEGP_LayerFlag_VIDEO_ACTIVE;
  sProject().camera = kxTestTranslation(1, 2, -3);
  configure();
  EXPECT_TRUE(unprojected());
  // The camera must not even be queried for a 2D layer.
  EXPECT_EQ(std::count(sProject().calls.begin(), sProject().calls.end(), "GetEffectCameraMatrix"), 0);
}

TEST_F(CameraProjector, NothingIsAskedWithoutRegistrationOrEffect)
{
  g_kxAegpPluginIdValid = false;
  configure();
  EXPECT_TRUE(unprojected());
  EXPECT_EQ(sProject().acquired, 0);

  g_kxAegpPluginIdValid = true;
  in.effect_ref = nullptr;
  configure();
  EXPECT_TRUE(unprojected());
  EXPECT_EQ(sProject().acquired, 0);

  // Without input data nothing at all can be read: the frame is reset, the factors are 1.
  frame.surfaceProjected = 1;
  frame.surfaceRenderToFullX = 5.0;
  // Called directly because configure() passes the fixture's input and expects the factors 2 and
  // 4, which cannot be known without it.
  kxConfigureSurfaceProjector(nullptr, frame);
  EXPECT_TRUE(unprojected());
  EXPECT_EQ(frame.surfaceRenderToFullX, 1.0);
  EXPECT_EQ(frame.surfaceRenderToFullY, 1.0);
}

TEST_F(CameraProjector, SelfLayerOnAnAdjustmentLayerKeepsTheMatrixButIsNotProjected)
{
  struct Case {
    int source;
    AEGP_LayerFlags flags;
    uint8_t projected;
  } cases[] = {
      {kKXSilhouetteSelfLayer, AEGP_LayerFlag_LAYER_IS_3D | AEGP_LayerFlag_ADJUSTMENT_LAYER, 0},
      {kKXSilhouetteSelfLayer, AEGP_LayerFlag_LAYER_IS_3D, 1},
      {kKXSilhouetteBuiltIn, AEGP_LayerFlag_LAYER_IS_3D | AEGP_LayerFlag_ADJUSTMENT_LAYER, 1},
      {kKXSilhouetteMatteLayer, AEGP_LayerFlag_LAYER_IS_3D | AEGP_LayerFlag_ADJUSTMENT_LAYER, 1},
      {kKXSilhouetteShapeList, AEGP_LayerFlag_LAYER_IS_3D | AEGP_LayerFlag_ADJUSTMENT_LAYER, 1},
  };
  A_Matrix4 expected{};
  // The time given here does not matter, since the fake host answers every time with the same
  // matrices. That lets the result be compared with configure(), which asks at another time.
  ASSERT_TRUE(kxGetCameraProjectedLayerXform(&in, sEffectLayer(), A_Time{0, 1}, &expected));
  for (const Case& c : cases) {
    sProject().flags = c.flags;
    // The flag is cleared only when the source is the layer itself and the layer is also an
    // adjustment layer. Each of the other rows changes one of the two and stays projected.
    frame.shapeSource = c.source;
    configure();
    EXPECT_EQ(frame.surfaceProjected, c.projected) << c.source << " " << c.flags;
    EXPECT_TRUE(kxTestSameMatrix(frame.surfaceLayerToView, expected)) << c.source << " " << c.flags;
  }
}

TEST_F(CameraProjector, CompositionTimeOrTheEffectsOwn)
{
  struct Case {
    A_Err err;
    A_Time converted;
    A_Time expected;
  } cases[] = {
      {0, A_Time{50, 25}, A_Time{50, 25}},
      {kFail, A_Time{50, 25}, A_Time{10, 30}},
      {0, A_Time{50, 0}, A_Time{10, 30}},
  };
  for (const Case& c : cases) {
    sProject().convertErr = c.err;
    sProject().converted = c.converted;
    // The rows share one host, so old entries are removed first. The size checks below then prove
    // one world and one camera query per run.
    sProject().worldTimes.clear();
    sProject().cameraTimes.clear();
    sProject().viewTimes.clear();
    configure();
    ASSERT_EQ(sProject().worldTimes.size(), 1u);
    ASSERT_EQ(sProject().cameraTimes.size(), 1u);
    EXPECT_EQ(sProject().worldTimes[0].value, c.expected.value);
    EXPECT_EQ(sProject().worldTimes[0].scale, c.expected.scale);
    EXPECT_EQ(sProject().cameraTimes[0].value, c.expected.value);
    EXPECT_EQ(sProject().cameraTimes[0].scale, c.expected.scale);
  }
  // The fallback asks for the view at that same time, as view time and composition time.
  sProject().convertErr = 0;
  sProject().converted = A_Time{77, 24};
  // Makes the camera chain fail, so that the view query is reached at all.
  sProject().cameraErr = kFail;
  sProject().viewTimes.clear();
  configure();
  ASSERT_EQ(sProject().viewTimes.size(), 2u);
  for (const A_Time& t : sProject().viewTimes) {
    EXPECT_EQ(t.value, 77);
    EXPECT_EQ(t.scale, 24u);
  }
}

// Every way the camera chain can fail falls back to the layer's transform from the view; when
// that fails too, the layer is unprojected. Nothing reaches the host as an error.
TEST_F(CameraProjector, FallbackTable)
{
  // An unreadable pixel aspect only skips the correction and still gives kCamera, whereas a
  // missing Comp or Item suite gives up the camera chain and gives kView. Without the effect's
  // layer or its flags there is nothing to place, so those rows skip the view as well.
  enum Outcome { kCamera, kView, kUnprojected };
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas must not capture. They can still use kFail, kNaN
    // and kInf because those are namespace constants.
    void (*setUp)(KXFakeProject&);
    Outcome outcome;
  } cases[] = {
      {"camera query fails", [](KXFakeProject& p) { p.cameraErr = kFail; }, kView},
      {"camera query throws", [](KXFakeProject& p) { p.cameraThrows = true; }, kView},
      {"zoom 0", [](KXFakeProject& p) { p.zoom = 0.0; }, kView},
      {"zoom NaN", [](KXFakeProject& p) { p.zoom = kNaN; }, kView},
      {"singular camera", [](KXFakeProject& p) { p.camera.mat[2][2] = 0.0; }, kView},
      {"camera pivot 1e-12", [](KXFakeProject& p) { p.camera.mat[3][3] = 1e-12; }, kView},
      {"NaN in the camera", [](KXFakeProject& p) { p.camera.mat[3][0] = kNaN; }, kView},
      {"infinity in the camera", [](KXFakeProject& p) { p.camera.mat[0][1] = kInf; }, kView},
      {"layer world query fails", [](KXFakeProject& p) { p.worldErr = kFail; }, kView},
      {"NaN in the layer world", [](KXFakeProject& p) { p.world.mat[1][0] = kNaN; }, kView},
      {"no Comp suite", [](KXFakeProject& p) { p.compSuite = false; }, kView},
      {"no Item suite", [](KXFakeProject& p) { p.itemSuite = false; }, kView},
      {"camera fails and the view fails",
       [](KXFakeProject& p) {
         p.cameraErr = kFail;
         p.viewErr = kFail;
       },
       kUnprojected},
      {"camera fails and the view has NaN",
       [](KXFakeProject& p) {
         p.zoom = 0.0;
         p.view.mat[3][3] = kNaN;
       },
       kUnprojected},
      {"camera fails and the view throws",
       [](KXFakeProject& p) {
         p.cameraErr = kFail;
         p.viewThrows = true;
       },
       kUnprojected},
      {"no PF Interface suite", [](KXFakeProject& p) { p.pfInterface = false; }, kUnprojected},
      {"no Layer suite", [](KXFakeProject& p) { p.layerSuite = false; }, kUnprojected},
      {"effect layer query fails", [](KXFakeProject& p) { p.effectLayerErr = kFail; }, kUnprojected},
      {"effect layer null", [](KXFakeProject& p) { p.effectLayerNull = true; }, kUnprojected},
      {"layer flags query fails", [](KXFakeProject& p) { p.flagsErr = kFail; }, kUnprojected},
      {"comp pixel aspect unreadable", [](KXFakeProject& p) { p.aspectErr = kFail; }, kCamera},
  };
  for (const Case& c : cases) {
    // Keeps a failure set by one row out of the next.
    reset();
    c.setUp(sProject());
    A_Matrix4 cameraResult{};
    // The chain is also run on its own, which separates its failures from those in configure(),
    // and its matrix is what the kCamera row expects.
    const bool chain = kxGetCameraProjectedLayerXform(&in, sEffectLayer(), A_Time{0, 1}, &cameraResult);
    // The unprojected rows are left out because the chain may still succeed there. With a failing
    // layer query, for example, it is simply handed the layer.
    if (c.outcome != kUnprojected) {
      EXPECT_EQ(chain, c.outcome == kCamera) << c.what;  // the chain itself takes the layer as given
    }
    configure();
    switch (c.outcome) {
      case kCamera:
        EXPECT_EQ(frame.surfaceProjected, 1) << c.what;
        EXPECT_TRUE(kxTestSameMatrix(frame.surfaceLayerToView, cameraResult)) << c.what;
        break;
      case kView:
        EXPECT_EQ(frame.surfaceProjected, 1) << c.what;
        EXPECT_TRUE(kxTestSameMatrix(frame.surfaceLayerToView, sProject().view)) << c.what;
        break;
      case kUnprojected:
        EXPECT_TRUE(unprojected()) << c.what;
        break;
    }
    // Checked per row because the next reset() clears both counters. The rows that throw show that
    // suites are given back on that way out too.
    EXPECT_EQ(sProject().acquired, sProject().released) << c.what;
  }
}

TEST_F(CameraProjector, ImagePlaneFallsBackToTheLayerSize)
{
  // The camera at the centre of a 640 x 480 plane sees the layer point (320, 240) at the centre.
  struct Case {
    A_short planeW, planeH;
    A_long layerW, layerH;
    double centreX, centreY;
  } cases[] = {
      {640, 480, 800, 600, 320, 240},
      {0, 0, 800, 600, 400, 300},
      {-5, 480, 1000, 600, 500, 240},
      {0, 0, 0, -3, 0.5, 0.5},
  };
  // The camera stands over the layer's origin, so the layer point (0, 0) lands at half the size in
  // use. Width and height fall back separately: -5 x 480 on a layer 1000 wide gives 500 and 240. A
  // layer size below 1 counts as 1, which gives 0.5.
  for (const Case& c : cases) {
    sProject().planeWidth = c.planeW;
    sProject().planeHeight = c.planeH;
    sProject().camera = kxTestTranslation(0, 0, -1000);  // looks at the layer's origin
    in.width = c.layerW;
    in.height = c.layerH;
    A_Matrix4 m{};
    ASSERT_TRUE(kxGetCameraProjectedLayerXform(&in, sEffectLayer(), A_Time{0, 1}, &m));
    double vx = 0, vy = 0;
    kxTestViewPoint(m, 0.0, 0.0, &vx, &vy);
    EXPECT_DOUBLE_EQ(vx, c.centreX);
    EXPECT_DOUBLE_EQ(vy, c.centreY);
  }
}

TEST_F(CameraProjector, NonSquareCompositionPixelsWidenCameraSpace)
{
  struct Case {
    const char* what;
    A_Ratio comp;
    PF_RationalScale layer;
    A_Err aspectErr;
    bool parentNull;
    double factor;
  } cases[] = {
      {"square comp", {1, 1}, {1, 1}, 0, false, 1.0},
      {"comp 2:1, square layer", {2, 1}, {1, 1}, 0, false, 2.0},
      {"comp 2:1, layer 2:1", {2, 1}, {2, 1}, 0, false, 1.0},
      {"comp 2:1 unreadable", {2, 1}, {1, 1}, kFail, false, 1.0},
      {"comp 2:1, no parent comp", {2, 1}, {1, 1}, 0, true, 1.0},
      {"comp 0:1", {0, 1}, {1, 1}, 0, false, 1.0},
      {"comp 2:0", {2, 0}, {1, 1}, 0, false, 1.0},
  };
  // No reset is needed between rows, since each one sets all four fields that vary.
  for (const Case& c : cases) {
    sProject().compAspect = c.comp;
    sProject().aspectErr = c.aspectErr;
    sProject().parentCompNull = c.parentNull;
    in.pixel_aspect_ratio = c.layer;
    A_Matrix4 m{};
    // The chain must succeed in every row. A ratio that is missing or unusable means no
    // correction, not a failure.
    ASSERT_TRUE(kxGetCameraProjectedLayerXform(&in, sEffectLayer(), A_Time{0, 1}, &m)) << c.what;
    double vx = 0, vy = 0;
    kxTestViewPoint(m, 500.0, 100.0, &vx, &vy);
    // The layer point lies 100 to the right of the view centre at 400, so a factor of 2 puts it at
    // 600. The height is not affected.
    EXPECT_NEAR(vx - 400.0, c.factor * (500.0 - 400.0), 1e-9) << c.what;
    EXPECT_NEAR(vy, 100.0, 1e-9) << c.what;
  }
}

TEST_F(CameraProjector, ParentCompPixelAspectNeedsEveryStep)
{
  // The suite tables are passed in directly, so nothing is acquired here and the counters stay at
  // 0.
  const AEGP_LayerSuite9* layers = &kLayers;
  const AEGP_CompSuite12* comps = &kComps;
  const AEGP_ItemSuite9* items = &kItems;
  A_Ratio r{0, 0};
  sProject().compAspect = A_Ratio{10, 11};
  ASSERT_TRUE(kxProjectorGetParentCompPixelAspectRatio(layers, comps, items, sEffectLayer(), &r));
  EXPECT_EQ(r.num, 10);
  EXPECT_EQ(r.den, 11u);

  EXPECT_FALSE(kxProjectorGetParentCompPixelAspectRatio(nullptr, comps, items, sEffectLayer(), &r));
  EXPECT_FALSE(kxProjectorGetParentCompPixelAspectRatio(layers, nullptr, items, sEffectLayer(), &r));
  EXPECT_FALSE(kxProjectorGetParentCompPixelAspectRatio(layers, comps, nullptr, sEffectLayer(), &r));
  EXPECT_FALSE(kxProjectorGetParentCompPixelAspectRatio(layers, comps, items, sEffectLayer(), nullptr));
  struct Case {
    const char* what;
    void (*setUp)(KXFakeProject&);
  } cases[] = {
      {"parent comp fails", [](KXFakeProject& p) { p.parentCompErr = kFail; }},
      {"parent comp null", [](KXFakeProject& p) { p.parentCompNull = true; }},
      {"item fails", [](KXFakeProject& p) { p.itemErr = kFail; }},
      {"ratio fails", [](KXFakeProject& p) { p.aspectErr = kFail; }},
      {"numerator 0", [](KXFakeProject& p) { p.compAspect = A_Ratio{0, 1}; }},
      {"numerator negative", [](KXFakeProject& p) { p.compAspect = A_Ratio{-1, 1}; }},
      {"denominator 0", [](KXFakeProject& p) { p.compAspect = A_Ratio{1, 0}; }},
  };
  for (const Case& c : cases) {
    // A plain default host is enough, because this function uses neither the camera nor the view
    // matrix.
    sProject() = KXFakeProject();
    c.setUp(sProject());
    A_Ratio out{123, 456};
    EXPECT_FALSE(kxProjectorGetParentCompPixelAspectRatio(layers, comps, items, sEffectLayer(), &out)) << c.what;
    // This holds even where the host call succeeds with a ratio such as 0:1. The value has to be
    // checked before it is stored, or the caller would see it.
    EXPECT_EQ(out.num, 123) << c.what;
  }
}

TEST_F(CameraProjector, CameraChainRefusesMissingArguments)
{
  A_Matrix4 m{};
  EXPECT_FALSE(kxGetCameraProjectedLayerXform(nullptr, sEffectLayer(), A_Time{0, 1}, &m));
  EXPECT_FALSE(kxGetCameraProjectedLayerXform(&in, nullptr, A_Time{0, 1}, &m));
  EXPECT_FALSE(kxGetCameraProjectedLayerXform(&in, sEffectLayer(), A_Time{0, 1}, nullptr));
  in.effect_ref = nullptr;
  EXPECT_FALSE(kxGetCameraProjectedLayerXform(&in, sEffectLayer(), A_Time{0, 1}, &m));
  // One check covers all four calls: the arguments are tested before any suite is acquired, so an
  // early refusal has nothing to give back.
  EXPECT_EQ(sProject().acquired, 0);
}

}  // namespace
