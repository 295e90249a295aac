// The render orchestration: stage order and branches, the choice between GPU and CPU, the
// backdrop, the matte selection and what every path leaves in the output.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "KXPrismVeil_Orchestration.h"
#include "KXPrismVeil_PerfLog.h"
#include "test_cpu_worlds.h"
#include "test_orchestration_fakes.h"
#include "kx_metal.h"

namespace {

// Runs whole renders and checks both the pixels and the state left in the frame. A Scene owns its
// two worlds and its frame and hands them either to the platform back end or to a fake one that
// records its calls and can fail, paint or offer a context. Expected pixels often come from
// sCpuOnly, which renders the same scene with the GPU not allowed. The fakes, the suites and the
// Metal faults are shared by all scenes, so they have to be set before a render and reset between
// cases.
const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

// An opaque picture under a default frame whose one rounded rectangle is small enough for the
// output to show glass, rim and untouched backdrop.
struct Scene {
  // Both worlds share size, depth and origin, so their packed bytes can be compared directly.
  Scene(int W, int H, KXGlassDepth depth, int originX = 0, int originY = 0)
      : input(W, H, depth, originX, originY), output(W, H, depth, originX, originY) {
    input.fill(kxTestPattern);
    frame = kxTestDefaultFrame(W, H);
    // Sizes are full width and height: a 200 x 120 scene gets a 60 x 36 shape around (100, 60),
    // reaching 30 and 18 pixels from its centre.
    kxTestSetRoundedRect(&frame, 0, 0.5 * W, 0.5 * H, 0.3 * W, 0.3 * H, 80.0);
    frame.outputOriginX = originX;
    frame.outputOriginY = originY;
    // The frame only points at the input world that this Scene owns, so the frame of a copied
    // Scene would still point into the Scene it was copied from.
    frame.inputWorld = input.world();
  }
  PF_Err render(unsigned char gpuAllowed, PF_InData* in_data = nullptr,
                const KXRenderBackEnd& backEnd = kxPlatformRenderBackEnd()) {
    // The input depth serves as both render depth and matte depth. Tests that need the two to
    // differ call kxRenderGlassCommonOn themselves.
    return kxRenderGlassCommonOn(backEnd, in_data, nullptr, frame, output.world(),
                                 static_cast<KXGlassDepth>(input.depth()), static_cast<KXGlassDepth>(input.depth()),
                                 gpuAllowed, nullptr);
  }
  KXTestWorld input;
  KXTestWorld output;
  KXGlassRenderFrame frame;
};

// The same scene rendered on the CPU alone, as the classic render does.
std::vector<uint8_t> sCpuOnly(int W, int H, KXGlassDepth depth, void (*setup)(KXGlassRenderFrame&) = nullptr) {
  Scene s(W, H, depth);
  // Changes to the frame come after the defaults and before the render, so a reference can receive
  // exactly the change made to the scene under test.
  if (setup) setup(s.frame);
  // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
  // function that returns a vector.
  EXPECT_EQ(s.render(0), PF_Err_NONE);
  return kxTestPacked(s.output);
}

class Orchestration : public ::testing::Test {
 protected:
  void SetUp() override { kxResetFakes(); }
  void TearDown() override { kxResetFakes(); }
};

}  // namespace

TEST_F(Orchestration, MissingOutputOrInputWorldReturns516AndWritesNothing) {
  Scene s(40, 30, kKXGlassDepth8u);
  const std::vector<uint8_t> before = kxTestPacked(s.output);
  EXPECT_EQ(kxRenderGlassCommon(nullptr, nullptr, s.frame, nullptr, kKXGlassDepth8u, kKXGlassDepth8u, 1, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);
  s.frame.inputWorld = nullptr;
  EXPECT_EQ(s.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(kxTestPacked(s.output), before);
  // The missing input is noticed before the back end is asked for anything, and before a backdrop
  // is chosen.
  EXPECT_TRUE(kxFakeGpu().calls.empty());
  EXPECT_EQ(s.frame.backdropWorld, nullptr);
}

TEST_F(Orchestration, CpuRenderDrawsGlassAndLeavesFarPixelsUntouched) {
  for (KXGlassDepth depth : kDepths) {
    Scene s(200, 120, depth);
    s.frame.shadowFactor = 0.0;  // the glass alone: its optics reach 50 pixels (the Fresnel range)
    ASSERT_EQ(s.render(0), PF_Err_NONE);
    int changedInside = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 200; ++x) {
        // This box lies within the 30 by 18 half sizes of the shape, so the pixels it selects are
        // covered by glass.
        const bool inside = std::abs(x - 100) < 25 && std::abs(y - 60) < 12;
        // A column is far beyond 30 + 50 = 80 pixels from the centre, which means x < 20 or x >
        // 180. No y is more than 60 from the middle, so at this height the second test adds no
        // pixels.
        const bool far = std::abs(x - 100) > 30 + 50 || std::abs(y - 60) > 18 + 50;
        for (int c = 0; c < 4; ++c) {
          if (far) {
            ASSERT_EQ(kxTestRaw(s.output, x, y, c), kxTestRaw(s.input, x, y, c)) << depth << " " << x << "," << y;
          }
          changedInside += inside && kxTestRaw(s.output, x, y, c) != kxTestRaw(s.input, x, y, c);
        }
      }
    }
    // The inner box has 49 x 23 pixels, or 4508 channel values, of which more than 300 must differ
    // from the input.
    EXPECT_GT(changedInside, 25 * 12) << "refraction shows inside the glass, depth " << depth;
    EXPECT_EQ(s.frame.postBlurSource, nullptr);
  }
}

TEST_F(Orchestration, FailedGpuAttemptGivesTheCpuOnlyOutput) {
  for (KXGlassDepth depth : kDepths) {
    const std::vector<uint8_t> cpu = sCpuOnly(96, 64, depth);
    KXMtlStandInFaults failing;
    failing.commandBufferError = true;  // the platform's GPU render fails after its work is encoded
    kxMtlSetFaults(failing);
    Scene platform(96, 64, depth);
    // The render still reports success, because a failed GPU attempt leads to the CPU path and not
    // to an error for the caller.
    ASSERT_EQ(platform.render(1), PF_Err_NONE);
    kxMtlResetFaults();
    EXPECT_EQ(kxTestPacked(platform.output), cpu) << depth;

    // Every failure is treated alike, a cancel included: none of these codes reaches the caller,
    // and the CPU draws the whole output.
    const PF_Err codes[] = {PF_Err_BAD_CALLBACK_PARAM, PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_OUT_OF_MEMORY,
                            PF_Interrupt_CANCEL};
    for (PF_Err code : codes) {
      // Resetting for each code empties the call list, so the names checked below belong to this
      // render alone.
      kxResetFakes();
      kxFakeGpu().renderResult = code;
      Scene s(96, 64, depth);
      ASSERT_EQ(s.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE) << code;
      EXPECT_EQ(kxFakeGpu().names(), std::vector<std::string>{"render"}) << "built-in shapes need no field";
      EXPECT_EQ(kxTestPacked(s.output), cpu) << "depth " << depth << " code " << code;
    }
  }
}

TEST_F(Orchestration, FrostIsMadeOnceEarlyOnTheCpuPathAndLateAfterAFailedGpuRender) {
  Scene gpu(80, 60, kKXGlassDepth8u);
  // The fake render fails unless a test sets renderResult, so this scene goes through the GPU
  // attempt first and the CPU path after it.
  ASSERT_EQ(gpu.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
  const KXFakeGpuCall* render = kxFakeGpu().find("render");
  ASSERT_NE(render, nullptr);
  // At the time of the GPU call no frosted copy exists yet; it is made only once the CPU has to
  // draw.
  EXPECT_EQ(render->frosted, nullptr) << "the GPU frosts for itself";
  EXPECT_EQ(render->clear, gpu.input.world());
  EXPECT_EQ(gpu.output.world() != nullptr, true);
  EXPECT_EQ(kxTestPacked(gpu.output), sCpuOnly(80, 60, kKXGlassDepth8u)) << "the late frost equals the early one";

  kxResetFakes();
  Scene cpuPath(80, 60, kKXGlassDepth8u);
  // A renderPath of 2 keeps the render on the CPU even though the caller allows the GPU.
  cpuPath.frame.renderPath = 2;
  ASSERT_EQ(cpuPath.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
  EXPECT_TRUE(kxFakeGpu().calls.empty()) << "CPU Only never asks the GPU";
  EXPECT_EQ(kxTestPacked(cpuPath.output), sCpuOnly(80, 60, kKXGlassDepth8u));

  // A frost radius of 0.01 pixels or less makes no copy at all; the render still succeeds.
  kxResetFakes();
  // Having no captures, the lambda converts to the function pointer sCpuOnly takes, so scene and
  // reference share one setup.
  const auto noFrost = [](KXGlassRenderFrame& f) { f.frostRadiusPx = 0.01; };
  Scene thin(80, 60, kKXGlassDepth8u);
  noFrost(thin.frame);
  ASSERT_EQ(thin.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
  EXPECT_EQ(kxTestPacked(thin.output), sCpuOnly(80, 60, kKXGlassDepth8u, noFrost));
}

TEST_F(Orchestration, SuccessfulGpuRenderIsTheOutput) {
  kxFakeGpu().renderResult = PF_Err_NONE;
  kxFakeGpu().renderPaints = true;
  Scene s(64, 48, kKXGlassDepth32f);
  // Asking for a post blur lets the last check cover the GPU path too: postBlurSource must be null
  // when the GPU result is kept.
  s.frame.postBlurRadiusPx = 4.0;
  ASSERT_EQ(s.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The paint value in every channel shows that the CPU did not shade over the finished GPU
      // picture.
      for (int c = 0; c < 4; ++c) ASSERT_EQ(kxTestRaw(s.output, x, y, c), KXFakeGpu::kPaint) << x << "," << y;
    }
  }
  EXPECT_EQ(s.frame.postBlurSource, nullptr);
}

TEST_F(Orchestration, ClassicRenderNeverTouchesTheGpu) {
  for (int source : {1, 2, 3, 4}) {
    kxResetFakes();
    // A context is on offer, so the empty call list comes from the GPU being disallowed and not
    // from a missing context.
    kxFakeGpu().haveContext = true;
    Scene s(48, 32, kKXGlassDepth16u);
    KXTestWorld matte(48, 32, kKXGlassDepth16u);
    s.frame.shapeSource = source;
    if (source == 2) {
      s.frame.matteWorld = matte.world();
      s.frame.matteWidth = 48;
      s.frame.matteHeight = 32;
    }
    ASSERT_EQ(s.render(0, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE) << source;
    EXPECT_TRUE(kxFakeGpu().calls.empty()) << "source " << source;
  }
}

TEST_F(Orchestration, PremiereBackgroundFrameBecomesTheBackdropOnlyInTheRenderDepth) {
  KXTestWorld background32(80, 60, kKXGlassDepth32f);
  KXTestWorld background8(80, 60, kKXGlassDepth8u);
  PF_LayerDef noPixels = *background8.world();
  // The copied header shares its pixels with background8 and loses only its own pointer, so the
  // original world stays usable for the other cases.
  noPixels.data = nullptr;
  PF_LayerDef shortRows = *background8.world();
  // Eighty 8-bit ARGB pixels need 320 bytes, so a row of 316 is one pixel short.
  shortRows.rowbytes = 80 * 4 - 4;

  struct Case {
    const char* what;
    A_long applId;
    bool suite;
    const PF_LayerDef* frame;
    PF_PixelFormat format;
    PF_Err result;
    bool used;
  };
  // Only the first case meets all the conditions. Each later one breaks a condition, and the
  // render then has to succeed with the layer itself as the backdrop.
  const Case cases[] = {
      {"Premiere frame in the render depth", PF_APPL_ID_PRMR, true, background8.world(), PF_PixelFormat_ARGB32,
       PF_Err_NONE, true},
      {"float frame for an 8-bit render", PF_APPL_ID_PRMR, true, background32.world(), PF_PixelFormat_ARGB128,
       PF_Err_NONE, false},
      {"8-bit frame said to be float", PF_APPL_ID_PRMR, true, background8.world(), PF_PixelFormat_ARGB128,
       PF_Err_NONE, false},
      {"format left unset", PF_APPL_ID_PRMR, true, background8.world(), static_cast<PF_PixelFormat>(-1),
       PF_Err_NONE, false},
      {"frame without pixels", PF_APPL_ID_PRMR, true, &noPixels, PF_PixelFormat_ARGB32, PF_Err_NONE, false},
      {"rows shorter than the width", PF_APPL_ID_PRMR, true, &shortRows, PF_PixelFormat_ARGB32, PF_Err_NONE, false},
      {"no frame", PF_APPL_ID_PRMR, true, nullptr, PF_PixelFormat_ARGB32, PF_Err_NONE, false},
      {"getter fails", PF_APPL_ID_PRMR, true, background8.world(), PF_PixelFormat_ARGB32,
       PF_Err_INTERNAL_STRUCT_DAMAGED, false},
      {"suite missing", PF_APPL_ID_PRMR, false, background8.world(), PF_PixelFormat_ARGB32, PF_Err_NONE, false},
      {"compositing host", PF_APPL_ID_FXTC, true, background8.world(), PF_PixelFormat_ARGB32, PF_Err_NONE, false},
  };
  for (const Case& c : cases) {
    kxResetFakes();
    KXFakeSuites& suites = kxFakeSuites();
    suites.background = c.suite;
    suites.backgroundFrame = c.frame;
    suites.backgroundFormat = c.format;
    suites.backgroundResult = c.result;
    PF_InData in = kxFakeInData(c.applId, 80, 60);
    Scene s(80, 60, kKXGlassDepth8u);
    ASSERT_EQ(s.render(1, &in, kxFakeRenderBackEnd()), PF_Err_NONE) << c.what;
    const KXFakeGpuCall* render = kxFakeGpu().find("render");
    ASSERT_NE(render, nullptr) << c.what;
    EXPECT_EQ(render->clear, c.used ? c.frame : s.input.world()) << c.what;
    // The background frame never replaces inputWorld, since the layer is still needed for the
    // pixels outside the glass.
    EXPECT_EQ(s.frame.inputWorld, s.input.world()) << c.what;
    // Each suite acquired must be released again, also when the getter fails or the frame is
    // refused.
    EXPECT_EQ(suites.acquired, suites.released) << c.what;
    for (const std::string& call : suites.calls) EXPECT_NE(call, "bad-arguments") << c.what;
    // In another host the suite is not even asked for its frame, although the fake could supply
    // one.
    if (c.applId != PF_APPL_ID_PRMR) {
      EXPECT_TRUE(suites.calls.empty()) << c.what;
    }
  }
}

TEST_F(Orchestration, PremiereBackgroundFrameIsRefractedWhileTheLayerStaysOutside) {
  KXTestWorld background(80, 60, kKXGlassDepth8u);
  kxTestFillFlat(background, KXColor{0.0, 0.0, 1.0, 1.0});
  kxFakeSuites().background = true;
  kxFakeSuites().backgroundFrame = background.world();
  kxFakeSuites().backgroundFormat = PF_PixelFormat_ARGB32;
  PF_InData in = kxFakeInData(PF_APPL_ID_PRMR, 80, 60);
  Scene s(80, 60, kKXGlassDepth8u);
  // Without a shadow the corner pixels can be compared exactly with the layer.
  s.frame.shadowFactor = 0.0;
  ASSERT_EQ(s.render(0, &in), PF_Err_NONE);
  EXPECT_EQ(s.frame.backdropWorld, background.world());
  // The glass shows the blue background frame; far from it the layer passes through unchanged.
  EXPECT_GT(kxTestRaw(s.output, 40, 30, 3), 200);
  EXPECT_LT(kxTestRaw(s.output, 40, 30, 1), 60);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(kxTestRaw(s.output, 0, 0, c), kxTestRaw(s.input, 0, 0, c));
}

TEST_F(Orchestration, ProjectedSilhouetteThatCannotBeBuiltSwitchesTheGlassOff) {
  struct Case {
    int source;
    bool withMatte;
  };
  for (const Case& c : {Case{1, false}, Case{2, true}}) {
    kxResetFakes();
    Scene s(64, 40, kKXGlassDepth8u);
    KXTestWorld matte(64, 40, kKXGlassDepth8u);
    s.frame.shapeSource = c.source;
    s.frame.surfaceProjected = 1;
    // The offset and the Aqua factor start away from zero so that their clearing can be seen
    // below.
    s.frame.surfaceLayerToView.mat[3][0] = 5.0;
    s.frame.aquaFactor = 50.0;
    if (c.withMatte) s.frame.matteWorld = matte.world();
    ASSERT_EQ(s.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
    // The glass is switched off by rewriting the frame: source 1 with no shapes, shadow and Aqua
    // at zero, and an identity matrix. A matte source is turned back into source 1 as well.
    EXPECT_EQ(s.frame.silhouetteDisabled, 1);
    EXPECT_EQ(s.frame.shapeSource, 1);
    EXPECT_EQ(s.frame.shapeCount, 0);
    EXPECT_EQ(s.frame.shadowFactor, 0.0);
    EXPECT_EQ(s.frame.aquaFactor, 0.0);
    EXPECT_EQ(s.frame.surfaceProjected, 0);
    EXPECT_EQ(s.frame.shapesInViewSpace, 0);
    EXPECT_EQ(s.frame.surfaceLayerToView.mat[3][0], 0.0);
    EXPECT_EQ(s.frame.surfaceLayerToView.mat[2][2], 1.0);
    // The backdrop passes through: no glass, no shadow, no Aqua layers.
    EXPECT_EQ(kxTestPacked(s.output), kxTestPacked(s.input)) << "source " << c.source;
  }
}

TEST_F(Orchestration, ShapesAlreadyInViewSpaceAreDrawnFlat) {
  Scene s(64, 40, kKXGlassDepth8u);
  s.frame.surfaceProjected = 1;
  // This flag is what separates the scene from the disabled ones above: the shapes need no further
  // projection, so the render clears surfaceProjected, keeps all three shapes and matches a flat
  // render.
  s.frame.shapesInViewSpace = 1;
  ASSERT_EQ(s.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
  EXPECT_EQ(s.frame.silhouetteDisabled, 0);
  EXPECT_EQ(s.frame.shapeCount, 3);
  EXPECT_EQ(s.frame.surfaceProjected, 0);
  EXPECT_EQ(kxTestPacked(s.output), sCpuOnly(64, 40, kKXGlassDepth8u));
}

TEST_F(Orchestration, SelfLayerWithoutGeometryUsesTheLayerAlpha) {
  for (KXGlassDepth depth : kDepths) {
    kxResetFakes();
    kxFakeGpu().haveContext = true;
    Scene s(60, 40, depth, 5, 7);
    s.frame.shapeSource = 3;
    // The matte depth is passed as 8-bit throughout. In the 16-bit and float rounds that is wrong
    // for the layer's own alpha, so the render depth has to replace it.
    ASSERT_EQ(kxRenderGlassCommonOn(kxFakeRenderBackEnd(), nullptr, nullptr, s.frame, s.output.world(), depth,
                                    kKXGlassDepth8u, 1, nullptr),
              PF_Err_NONE);
    EXPECT_EQ(s.frame.matteWorld, s.input.world());
    EXPECT_EQ(s.frame.matteWidth, 60);
    EXPECT_EQ(s.frame.matteHeight, 40);
    EXPECT_EQ(s.frame.matteOutputAligned, 1);
    EXPECT_EQ(s.frame.matteOriginX, 5);
    EXPECT_EQ(s.frame.matteOriginY, 7);
    // Without a host GPU world the coverage grid is prepared first; when its build does not count
    // the matte world is uploaded as it is.
    EXPECT_EQ(kxFakeGpu().names(), (std::vector<std::string>{"context", "prepared", "upload", "render"}));
    const KXFakeGpuCall* prepared = kxFakeGpu().find("prepared");
    // The prepared build is given a coverage grid, while the upload after it has none and reads
    // the matte world instead.
    EXPECT_NE(prepared->input.coverage, nullptr);
    EXPECT_EQ(prepared->input.polygonRefine, 0);
    const KXFakeGpuCall* upload = kxFakeGpu().find("upload");
    EXPECT_EQ(upload->input.width, 60);
    EXPECT_EQ(upload->input.height, 40);
    // The upload covers the whole world, 60 of 60 columns starting at 0; the layer origin (5, 7)
    // is kept in the frame's matte origin.
    EXPECT_EQ(upload->input.originX, 0);
    EXPECT_EQ(upload->input.fullWidth, 60);
    EXPECT_EQ(upload->input.coverage, nullptr);
    EXPECT_EQ(upload->input.polygonRefine, 0);
    EXPECT_EQ(upload->input.blendCoverageNormals, 1);
    EXPECT_EQ(upload->input.normalBlurPasses, 4);
    EXPECT_EQ(upload->input.segmentCount, 0);
    const KXFakeGpuCall* render = kxFakeGpu().find("render");
    EXPECT_EQ(render->matte, s.input.world());
    EXPECT_EQ(render->matteDepth, depth) << "the layer's own alpha is read in the render depth";
  }
}

TEST_F(Orchestration, ShapeListWithoutShapesGetsNoMatteNoFieldAndNoGpu) {
  kxFakeGpu().haveContext = true;
  Scene s(60, 40, kKXGlassDepth8u);
  s.frame.shapeSource = 4;
  // A leftover width must be cleared even though no matte is chosen for this source.
  s.frame.matteWidth = 9;
  ASSERT_EQ(s.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
  // Built-in shapes would at least try the GPU render; an empty shape list skips that as well.
  EXPECT_TRUE(kxFakeGpu().calls.empty());
  EXPECT_EQ(s.frame.matteWorld, nullptr);
  EXPECT_EQ(s.frame.matteWidth, 0);
  EXPECT_EQ(s.frame.matteHeight, 0);
  EXPECT_EQ(s.frame.matteOutputAligned, 1);
  EXPECT_EQ(s.frame.matteSdf, nullptr);
  EXPECT_EQ(s.frame.matteSdfGpu, nullptr);
}

TEST_F(Orchestration, MatteLayerSelectionAndGpuRoutes) {
  struct Case {
    uint8_t aligned;
    uint8_t mappingValid;
    int originX, originY;  // expected matte origin
    bool upload;           // the world is uploaded only when no mapping is needed
  };
  // The matte's own origin (3, 4) is used when it is aligned or has a valid mapping, and (0, 0)
  // when it has neither. Alignment outranks a mapping: with both set the world is still uploaded.
  const Case cases[] = {{0, 0, 0, 0, true}, {0, 1, 3, 4, false}, {1, 0, 3, 4, true}, {1, 1, 3, 4, true}};
  for (const Case& c : cases) {
    kxResetFakes();
    kxFakeGpu().haveContext = true;
    Scene s(60, 40, kKXGlassDepth8u);
    // Size, depth and origin all differ from those of the render, so a value taken from the wrong
    // world shows up in the checks.
    KXTestWorld matte(50, 30, kKXGlassDepth16u, 3, 4);
    s.frame.shapeSource = 2;
    s.frame.matteWorld = matte.world();
    s.frame.matteOutputAligned = c.aligned;
    s.frame.externalMappingValid = c.mappingValid;
    ASSERT_EQ(kxRenderGlassCommonOn(kxFakeRenderBackEnd(), nullptr, nullptr, s.frame, s.output.world(),
                                    kKXGlassDepth8u, kKXGlassDepth16u, 1, nullptr),
              PF_Err_NONE);
    EXPECT_EQ(s.frame.matteWorld, matte.world());
    EXPECT_EQ(s.frame.matteWidth, 50);
    EXPECT_EQ(s.frame.matteHeight, 30);
    EXPECT_EQ(s.frame.matteOutputAligned, c.aligned);
    EXPECT_EQ(s.frame.matteOriginX, c.originX);
    EXPECT_EQ(s.frame.matteOriginY, c.originY);
    std::vector<std::string> expected = {"context"};
    if (c.upload) expected.push_back("upload");
    expected.push_back("render");
    EXPECT_EQ(kxFakeGpu().names(), expected) << int(c.aligned) << int(c.mappingValid);
    EXPECT_EQ(kxFakeGpu().find("render")->matteDepth, kKXGlassDepth16u) << "a matte layer keeps its own depth";
    EXPECT_EQ(kxFakeGpu().find("render")->matte, matte.world());
  }
}

TEST_F(Orchestration, WithoutAContextNoGpuFieldIsBuiltButTheGpuStillRenders) {
  Scene s(60, 40, kKXGlassDepth8u);
  KXTestWorld matte(60, 40, kKXGlassDepth8u);
  s.frame.shapeSource = 2;
  s.frame.matteWorld = matte.world();
  ASSERT_EQ(s.render(1, nullptr, kxFakeRenderBackEnd()), PF_Err_NONE);
  // The context is asked for and refused, so no upload follows, yet the GPU render is still tried
  // with no field attached.
  EXPECT_EQ(kxFakeGpu().names(), (std::vector<std::string>{"context", "render"}));
  EXPECT_EQ(s.frame.matteSdfGpu, nullptr);
}

TEST_F(Orchestration, HostGpuMatteRouteNeedsAFloatGpuWorldWithDeviceData) {
  // Only the address matters: it stands for device data that is present, as opposed to null.
  int deviceBuffer = 0;
  struct Case {
    const char* what;
    bool worldSuite, deviceSuite;
    PF_PixelFormat format;
    KXGlassDepth matteDepth;
    void* data;
    bool route;
  };
  // The first case satisfies every condition of the host buffer route and each later one breaks
  // exactly one, which must remove the hostBuffer call and nothing else.
  const Case cases[] = {
      {"GPU world with device data", true, true, PF_PixelFormat_GPU_BGRA128, kKXGlassDepth32f, &deviceBuffer, true},
      {"CPU float world", true, true, PF_PixelFormat_ARGB128, kKXGlassDepth32f, &deviceBuffer, false},
      {"no device data", true, true, PF_PixelFormat_GPU_BGRA128, kKXGlassDepth32f, nullptr, false},
      {"16-bit matte", true, true, PF_PixelFormat_GPU_BGRA128, kKXGlassDepth16u, &deviceBuffer, false},
      {"no world suite", false, true, PF_PixelFormat_GPU_BGRA128, kKXGlassDepth32f, &deviceBuffer, false},
      {"no device suite", true, false, PF_PixelFormat_GPU_BGRA128, kKXGlassDepth32f, &deviceBuffer, false},
  };
  for (const Case& c : cases) {
    kxResetFakes();
    kxFakeGpu().haveContext = true;
    kxFakeSuites().world = c.worldSuite;
    kxFakeSuites().gpuDevice = c.deviceSuite;
    kxFakeSuites().worldFormat = c.format;
    kxFakeSuites().gpuWorldData = c.data;
    PF_InData in = kxFakeInData(PF_APPL_ID_FXTC, 40, 30);
    Scene s(40, 30, kKXGlassDepth8u);
    KXTestWorld matte(40, 30, c.matteDepth);
    s.frame.shapeSource = 2;
    s.frame.matteWorld = matte.world();
    // An aligned matte needs no mapping, which keeps the upload available after the buffer route.
    s.frame.matteOutputAligned = 1;
    ASSERT_EQ(kxRenderGlassCommonOn(kxFakeRenderBackEnd(), &in, nullptr, s.frame, s.output.world(),
                                    kKXGlassDepth8u, c.matteDepth, 1, nullptr),
              PF_Err_NONE)
        << c.what;
    std::vector<std::string> expected = {"context"};
    if (c.route) expected.push_back("hostBuffer");
    expected.push_back("upload");  // the buffer route did not count, so the world goes up
    expected.push_back("render");
    EXPECT_EQ(kxFakeGpu().names(), expected) << c.what;
    EXPECT_EQ(kxFakeSuites().acquired, kxFakeSuites().released) << c.what;
  }
}

TEST_F(Orchestration, StageTimingSwitchIsRestored) {
  Scene s(32, 24, kKXGlassDepth8u);
  s.frame.perfFrameEnabled = 1;
  ASSERT_EQ(s.render(0), PF_Err_NONE);
  // Timing was switched on for this frame only, so both switches must read off afterwards, and the
  // clock answers 0 while timing is off.
  EXPECT_FALSE(kx_perf_frame_enabled());
  EXPECT_FALSE(kx_perf_enabled());
  EXPECT_EQ(kx_perf_now_ms(), 0.0);
}

TEST_F(Orchestration, OutputsNarrowerThanTwoPixelsAreStillComposited) {
  // What such an output shows is the shading's business; the composite must still write it.
  for (const std::pair<int, int>& size : {std::make_pair(1, 30), std::make_pair(30, 1)}) {
    Scene s(size.first, size.second, kKXGlassDepth8u);
    // An alpha of 0.2 is stored as 51 in 8 bits. The input is opaque, so a pixel still holding the
    // marker's alpha was not written.
    kxTestFillFlat(s.output, KXColor{0.2, 0.2, 0.2, 0.2});
    const std::vector<uint8_t> marker = kxTestPacked(s.output);
    s.frame.postBlurRadiusPx = 5.0;  // skipped below 2 x 2
    ASSERT_EQ(s.render(0), PF_Err_NONE);
    const std::vector<uint8_t> after = kxTestPacked(s.output);
    // Packed pixels take four bytes with alpha first, so a step of 4 visits just the alphas.
    for (size_t i = 0; i < after.size(); i += 4) ASSERT_NE(after[i], marker[i]) << "alpha of pixel " << i / 4;
    EXPECT_EQ(s.frame.postBlurSource, nullptr);
  }
}

TEST_F(Orchestration, PostBlurSoftensTheGlassAndIsDetachedAfterwards) {
  const std::vector<uint8_t> sharp = sCpuOnly(120, 80, kKXGlassDepth8u);
  Scene s(120, 80, kKXGlassDepth8u);
  s.frame.postBlurRadiusPx = 6.0;
  ASSERT_EQ(s.render(1), PF_Err_NONE);
  EXPECT_NE(kxTestPacked(s.output), sharp);
  // The frame must not keep a pointer to the picture the blur worked from once the render is over.
  EXPECT_EQ(s.frame.postBlurSource, nullptr);
}

TEST_F(Orchestration, RendersOnSeveralThreadsAtOnceEqualSerialRenders) {
  Scene one(160, 120, kKXGlassDepth16u);
  ASSERT_EQ(one.render(1), PF_Err_NONE);
  const std::vector<uint8_t> serial = kxTestPacked(one.output);
  // All slots exist before the first thread starts and each thread writes its own, so the vector
  // never reallocates under them and needs no lock.
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i]() {
      Scene s(160, 120, kKXGlassDepth16u);
      // After a failed render the slot stays empty and so differs from the serial picture, which
      // reports the failure on the main thread.
      if (s.render(1) == PF_Err_NONE) results[i] = kxTestPacked(s.output);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<uint8_t>& r : results) EXPECT_EQ(r, serial);
}

TEST_F(Orchestration, GpuFieldContextIsOnePerThreadAndNoneWithoutADevice) {
  KXThreadGpuSdfHolder* mine = &kxGetThreadLocalGpuSdf();
  EXPECT_EQ(mine, &kxGetThreadLocalGpuSdf());
  KXThreadGpuSdfHolder* other = nullptr;
  // The other thread's holder ends with its thread, so after the join the pointer may be compared
  // but not dereferenced.
  std::thread([&other]() { other = &kxGetThreadLocalGpuSdf(); }).join();
  EXPECT_NE(mine, other);
  // A real render on a fresh thread asks for the context; without a device none is made, and
  // none is kept.
  KXMtlStandInFaults noDevice;
  noDevice.noDevice = true;
  kxMtlSetFaults(noDevice);
  // A new thread is used because this one may already hold a context from an earlier render.
  std::thread([]() {
    Scene s(40, 30, kKXGlassDepth8u);
    KXTestWorld matte(40, 30, kKXGlassDepth8u);
    s.frame.shapeSource = 2;
    s.frame.matteWorld = matte.world();
    EXPECT_EQ(s.render(1), PF_Err_NONE);
    EXPECT_EQ(kxGetThreadLocalGpuSdf().sdf, nullptr);
    EXPECT_EQ(s.frame.matteSdfGpu, nullptr);
  }).join();
  // The fault is lifted only after the join, so it stays in force for the whole render on the
  // other thread.
  kxMtlResetFaults();
}
