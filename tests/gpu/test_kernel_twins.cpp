// The shading kernels against the CPU compositor, one table of frames: each frame is shaded by the
// CPU composite and by the kernel chain on PoCL and through the C++ form. The kernels work in
// single precision, frost on the device without the CPU copy's quantisation and probe a distance
// field inline, so they agree within a stated tolerance rather than exactly; the two kernel forms
// run the same source and agree much more closely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_MatteSDF.h"
#include "kx_gpu_test_backend.h"
#include "kx_gpu_test_render.h"
#include "unit/kx_test_case_name.h"
#include "unit/kx_test_cpu_reference.h"
#include "unit/kx_test_frames.h"

namespace {

const int kW = 192;
const int kH = 128;

// Channel differences over a frame: the largest and the mean, per channel (r, g, b, a).
struct KXDiffStats {
  double max[4] = {0, 0, 0, 0};
  double mean[4] = {0, 0, 0, 0};
  double worstMax() const { return *std::max_element(max, max + 4); }
  double worstMean() const { return *std::max_element(mean, mean + 4); }
};

std::string sDescribe(const KXDiffStats& s)
{
  char text[256];
  std::snprintf(text, sizeof text, "max r %.3g g %.3g b %.3g a %.3g, mean r %.3g g %.3g b %.3g a %.3g", s.max[0],
                s.max[1], s.max[2], s.max[3], s.mean[0], s.mean[1], s.mean[2], s.mean[3]);
  return text;
}

void sAccumulate(KXDiffStats* s, const double a[4], const double b[4], size_t count)
{
  for (int c = 0; c < 4; ++c) {
    const double d = std::fabs(a[c] - b[c]);
    s->max[c] = std::max(s->max[c], d);
    s->mean[c] += d / static_cast<double>(count);
  }
}

KXDiffStats sCompare(const std::vector<KXColor>& cpu, const std::vector<PixelF>& gpu)
{
  KXDiffStats s;
  for (size_t i = 0; i < cpu.size(); ++i) {
    const double a[4] = {cpu[i].r, cpu[i].g, cpu[i].b, cpu[i].a};
    const double b[4] = {gpu[i].red, gpu[i].green, gpu[i].blue, gpu[i].alpha};
    sAccumulate(&s, a, b, cpu.size());
  }
  return s;
}

KXDiffStats sCompare(const std::vector<PixelF>& x, const std::vector<PixelF>& y)
{
  KXDiffStats s;
  for (size_t i = 0; i < x.size(); ++i) {
    const double a[4] = {x[i].red, x[i].green, x[i].blue, x[i].alpha};
    const double b[4] = {y[i].red, y[i].green, y[i].blue, y[i].alpha};
    sAccumulate(&s, a, b, x.size());
  }
  return s;
}

KXColor sGradient(int x, int y) { return kxTestGradient(x, y, kW, kH); }

// One frame of the table and what it owns.
struct KXTwinScene {
  explicit KXTwinScene(int depth) : depth(depth), input(kW, kH, depth), matte(kW, kH, depth)
  {
    input.fill(sGradient);
    frame = kxTestDefaultFrame(kW, kH);
    kxTestAttachBackdrop(&frame, input);
    frame.shapeCount = 1;
    kxTestSetRoundedRect(&frame, 0, 0.5 * kW, 0.5 * kH, 110.0, 70.0, 40.0);
    frame.frostRadiusPx = 0.0;
    frame.shadowOffsetYPx = -4.0;
    frame.shadowExpandPx = 6.0;
    frame.fresnelRangePx = 12.0;
    frame.glareRangePx = 10.0;
    frame.refractionThicknessPx = 12.0;
  }
  int depth;
  KXTestWorld input;
  KXTestWorld matte;
  std::unique_ptr<KXTestWorld> layer;  // a smaller layer than the output, when a row asks for one
  KXMatteSDF field;
  KXGlassRenderFrame frame;
};

// Tolerances. Single precision against double: a few 1e-6 on the glass, so 2e-4 at most and 2e-5
// on average leave room for other maths libraries. Frost at 8 bits: the CPU's frosted copy is
// stored at 8 bits, the device's in floats, so one 8-bit step (1/255) at most.
const double kFloatMax = 2e-4;
const double kFloatMean = 2e-5;
const double kFrost8Max = 1.0 / 255.0 + 1e-4;
const double kFrost8Mean = 5e-4;

struct KXTwinCase {
  const char* name;
  int depth;
  std::function<void(KXTwinScene&)> setup;
  double maxTolerance;   // largest channel difference CPU vs kernels
  double meanTolerance;  // mean channel difference CPU vs kernels
};

void sMatteLayer(KXTwinScene& s)
{
  // a disc and a bar as the matte, through the CPU distance field as the orchestration builds it
  s.matte.fill([](int x, int y) {
    const double d = std::hypot(x - 70.0, y - 62.0);
    const bool bar = x >= 110 && x < 170 && y >= 30 && y < 100;
    return KXColor{1.0, 1.0, 1.0, d < 34.0 || bar ? 1.0 : 0.0};
  });
  kxTestAttachFittedMatte(&s.frame, s.matte, &s.field);
}

// The highlight angle as the Aqua 27 switch makes it: the base angle plus the unbounded offset,
// here beyond one turn either side of zero.
std::function<void(KXTwinScene&)> sHighlightAngle(double baseDeg, double offsetDeg)
{
  return [baseDeg, offsetDeg](KXTwinScene& s) {
    s.frame.aquaFactor = 100.0;
    s.frame.aquaWidth = 30.0;
    s.frame.aquaHighlightAngleOffsetDeg = offsetDeg;
    s.frame.glareAngleDeg = baseDeg + offsetDeg;
  };
}

std::function<void(KXTwinScene&)> sRefractionModel(double model)
{
  return [model](KXTwinScene& s) { s.frame.refractionModel = model; };
}

// A layer smaller than the output: the glass and its shadow reach beyond the layer's pixels, where
// the unrefracted colour is transparent and refracted fetches clamp to the layer's edge.
void sOutputBeyondLayer(KXTwinScene& s)
{
  const int ox = 60;
  const int oy = 40;
  s.layer.reset(new KXTestWorld(72, 48, s.depth, ox, oy));
  s.layer->fill([](int x, int y) { return sGradient(x + ox, y + oy); });
  kxTestAttachBackdrop(&s.frame, *s.layer);
}

const KXTwinCase kTwinCases[] = {
    {"Rectangle8", kKXGlassDepth8u, [](KXTwinScene&) {}, kFloatMax, kFloatMean},
    {"Rectangle16", kKXGlassDepth16u, [](KXTwinScene&) {}, kFloatMax, kFloatMean},
    {"Rectangle32", kKXGlassDepth32f, [](KXTwinScene&) {}, kFloatMax, kFloatMean},
    {"TwoRectanglesMerged8", kKXGlassDepth8u,
     [](KXTwinScene& s) {
       s.frame.shapeCount = 2;
       kxTestSetRoundedRect(&s.frame, 1, 0.72 * kW, 0.4 * kH, 60.0, 50.0, 100.0, 25.0);
       s.frame.mergeRatePx = 12.0;
     },
     kFloatMax, kFloatMean},
    {"Frost16", kKXGlassDepth16u, [](KXTwinScene& s) { s.frame.frostRadiusPx = 4.0; }, kFloatMax, kFloatMean},
    {"Frost8", kKXGlassDepth8u, [](KXTwinScene& s) { s.frame.frostRadiusPx = 6.0; }, kFrost8Max, kFrost8Mean},
    {"PostBlur32", kKXGlassDepth32f, [](KXTwinScene& s) { s.frame.postBlurRadiusPx = 3.0; }, kFloatMax, kFloatMean},
    {"FrostAndPostBlur8", kKXGlassDepth8u,
     [](KXTwinScene& s) {
       s.frame.frostRadiusPx = 4.0;
       s.frame.postBlurRadiusPx = 2.0;
     },
     kFrost8Max, kFrost8Mean},
    {"StrongDispersion32", kKXGlassDepth32f,
     [](KXTwinScene& s) {
       s.frame.spectralSplit = 40.0;
       s.frame.refractionModel = 0.3;
     },
     kFloatMax, kFloatMean},
    {"Aqua27_16", kKXGlassDepth16u,
     [](KXTwinScene& s) {
       s.frame.aquaFactor = 100.0;
       s.frame.aquaAngleDeg = 30.0;
       s.frame.aquaWidth = 40.0;
       s.frame.tintOpacity = 30.0;
       s.frame.tintR = 0.2;
     },
     kFloatMax, kFloatMean},
    {"HalfResolution16", kKXGlassDepth16u,
     [](KXTwinScene& s) {
       // the layer is twice the output: rendered at half resolution
       KXGlassRenderFrame& f = s.frame;
       f.layerWidth = 2 * kW;
       f.layerHeight = 2 * kH;
       f.opticsReferenceWidth = 2 * kW;
       f.opticsReferenceHeight = 2 * kH;
       f.surfaceRenderToFullX = 2.0;
       f.surfaceRenderToFullY = 2.0;
       kxTestSetRoundedRect(&f, 0, kW, kH, 220.0, 140.0, 40.0, 15.0);
       f.frostRadiusPx = 8.0;
     },
     kFloatMax, kFloatMean},
    {"MatteLayerCpuField8", kKXGlassDepth8u, sMatteLayer, kFloatMax, kFloatMean},
    {"MatteLayerCpuFieldAqua32", kKXGlassDepth32f,
     [](KXTwinScene& s) {
       sMatteLayer(s);
       s.frame.aquaFactor = 100.0;
       s.frame.aquaWidth = 30.0;
     },
     kFloatMax, kFloatMean},
    {"HighlightAngle225Aqua27_8", kKXGlassDepth8u, sHighlightAngle(60.0, 165.0), kFloatMax, kFloatMean},
    {"HighlightAngleMinus560Aqua27_32", kKXGlassDepth32f, sHighlightAngle(-20.0, -540.0), kFloatMax, kFloatMean},
    {"HighlightAngle45Plus720Aqua27_16", kKXGlassDepth16u, sHighlightAngle(45.0, 720.0), kFloatMax, kFloatMean},
    {"OutputBeyondLayer8", kKXGlassDepth8u, sOutputBeyondLayer, kFloatMax, kFloatMean},
    {"OutputBeyondLayerFrost16", kKXGlassDepth16u,
     [](KXTwinScene& s) {
       sOutputBeyondLayer(s);
       s.frame.frostRadiusPx = 4.0;
     },
     kFloatMax, kFloatMean},
    {"OutputBeyondLayerPostBlur32", kKXGlassDepth32f,
     [](KXTwinScene& s) {
       sOutputBeyondLayer(s);
       s.frame.postBlurRadiusPx = 3.0;
     },
     kFloatMax, kFloatMean},
    {"RefractionModelBelowLowest8", kKXGlassDepth8u, sRefractionModel(0.0), kFloatMax, kFloatMean},
    {"RefractionModelJustAboveLowest16", kKXGlassDepth16u, sRefractionModel(0.012), kFloatMax, kFloatMean},
    {"RefractionModelAtLegacyEnd32", kKXGlassDepth32f, sRefractionModel(0.05), kFloatMax, kFloatMean},
    {"RefractionModelJustPastLegacyEnd8", kKXGlassDepth8u, sRefractionModel(0.051), kFloatMax, kFloatMean},
    {"RefractionModelAtModernStart16", kKXGlassDepth16u, sRefractionModel(0.20), kFloatMax, kFloatMean},
    {"RefractionModelJustBelowHighest32", kKXGlassDepth32f, sRefractionModel(0.49), kFloatMax, kFloatMean},
    {"RefractionModelAboveHighest8", kKXGlassDepth8u, sRefractionModel(0.8), kFloatMax, kFloatMean},
};

void PrintTo(const KXTwinCase& tc, std::ostream* os) { *os << tc.name; }

class KernelTwins : public ::testing::TestWithParam<KXTwinCase> {};

TEST_P(KernelTwins, KernelsAgreeWithTheCpuComposite)
{
  const KXTwinCase& tc = GetParam();
  KXTwinScene scene(tc.depth);
  tc.setup(scene);
  if (::testing::Test::HasFatalFailure()) return;

  std::vector<KXColor> reference;
  ASSERT_NO_FATAL_FAILURE(kxTestCpuReference(scene.frame, tc.depth, &reference));
  // the frame shows glass: a good part of it differs from the backdrop
  int shaded = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      shaded += kxTestShaded(scene.input.get(x, y), reference[static_cast<size_t>(y) * kW + x]);
    }
  }
  EXPECT_GT(shaded, kW * kH / 10);
  RecordProperty("shaded_pixels", shaded);

  std::string error;
  std::unique_ptr<KXKernelBackend> opencl = kxMakeOpenCLBackend(&error);
  ASSERT_NE(opencl, nullptr) << error;
  std::unique_ptr<KXKernelBackend> cppForm = kxMakeCppBackend(4);
  const std::vector<PixelF> onPocl = kxRenderFrameWithKernels(*opencl, scene.frame, tc.depth);
  const std::vector<PixelF> onCpp = kxRenderFrameWithKernels(*cppForm, scene.frame, tc.depth);

  const KXDiffStats pocl = sCompare(reference, onPocl);
  const KXDiffStats cppStats = sCompare(reference, onCpp);
  const KXDiffStats forms = sCompare(onPocl, onCpp);
  RecordProperty("pocl_vs_cpu", sDescribe(pocl));
  RecordProperty("pocl_vs_cpp", sDescribe(forms));
  EXPECT_LE(pocl.worstMax(), tc.maxTolerance) << "PoCL vs CPU: " << sDescribe(pocl);
  EXPECT_LE(pocl.worstMean(), tc.meanTolerance) << "PoCL vs CPU: " << sDescribe(pocl);
  EXPECT_LE(cppStats.worstMax(), tc.maxTolerance) << "C++ form vs CPU: " << sDescribe(cppStats);
  EXPECT_LE(cppStats.worstMean(), tc.meanTolerance) << "C++ form vs CPU: " << sDescribe(cppStats);
  // Same source, same single precision; only the maths libraries' last bits differ.
  EXPECT_LE(forms.worstMax(), 1e-4) << "PoCL vs C++ form: " << sDescribe(forms);
  EXPECT_LE(forms.worstMean(), 1e-6) << "PoCL vs C++ form: " << sDescribe(forms);
}

INSTANTIATE_TEST_SUITE_P(Frames, KernelTwins, ::testing::ValuesIn(kTwinCases), KXTestCaseName());

}  // namespace
