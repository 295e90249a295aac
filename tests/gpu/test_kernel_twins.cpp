// The shading kernels against the CPU compositor, one table of frames: each frame is shaded by the
// CPU composite and by the kernel chain on PoCL and through the C++ form. The kernels work in
// single precision, frost on the device without the CPU copy's quantisation and probe a distance
// field inline, so they agree within a stated tolerance rather than exactly; the two kernel forms
// run the same source and agree much more closely. Rows whose field the kernels build themselves
// (jump flooding, as every device route does) are held to the field tolerance instead. Both sides
// are also stored in the output's depth, and the mean signed difference of those stored values
// must stay near zero: the kernels may differ from the CPU by a step either way, never mostly one
// way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_GpuReadBack.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_MatteSDF.h"
#include "kx_gpu_test_backend.h"
#include "kx_gpu_test_render.h"
#include "kx_gpu_test_sdf.h"
#include "unit/kx_test_case_name.h"
#include "unit/kx_test_cpu_reference.h"
#include "unit/kx_test_frames.h"

namespace {

const int kW = 192;
const int kH = 128;

// Channel differences over a frame: the largest and the mean, per channel (r, g, b, a), and over
// the values as the output's depth stores them, the mean signed difference (kernels minus CPU)
// and the share of channels more than two 8-bit steps apart.
struct KXDiffStats {
  double max[4] = {0, 0, 0, 0};
  double mean[4] = {0, 0, 0, 0};
  double storedSignedMean[4] = {0, 0, 0, 0};
  double storedBeyondTwoSteps = 0.0;
  double worstMax() const { return *std::max_element(max, max + 4); }
  double worstMean() const { return *std::max_element(mean, mean + 4); }
  double worstSignedMean() const
  {
    double w = 0.0;
    for (double m : storedSignedMean) w = std::max(w, std::fabs(m));
    return w;
  }
};

std::string sDescribe(const KXDiffStats& s)
{
  char text[384];
  std::snprintf(text, sizeof text,
                "max r %.3g g %.3g b %.3g a %.3g, mean r %.3g g %.3g b %.3g a %.3g, stored: signed mean r %.3g g %.3g "
                "b %.3g a %.3g, beyond two steps %.3g",
                s.max[0], s.max[1], s.max[2], s.max[3], s.mean[0], s.mean[1], s.mean[2], s.mean[3],
                s.storedSignedMean[0], s.storedSignedMean[1], s.storedSignedMean[2], s.storedSignedMean[3],
                s.storedBeyondTwoSteps);
  return text;
}

// A stored pixel back in 0..1 for white, red, green, blue, alpha.
void sUnitValues(const unsigned char* bytes, int depth, double out[4])
{
  if (depth == kKXGlassDepth8u) {
    const PF_Pixel8* p = reinterpret_cast<const PF_Pixel8*>(bytes);
    const double v[4] = {p->red / 255.0, p->green / 255.0, p->blue / 255.0, p->alpha / 255.0};
    std::copy(v, v + 4, out);
  } else if (depth == kKXGlassDepth16u) {
    const PF_Pixel16* p = reinterpret_cast<const PF_Pixel16*>(bytes);
    const double v[4] = {p->red / 32768.0, p->green / 32768.0, p->blue / 32768.0, p->alpha / 32768.0};
    std::copy(v, v + 4, out);
  } else {
    const PF_PixelFloat* p = reinterpret_cast<const PF_PixelFloat*>(bytes);
    const double v[4] = {p->red, p->green, p->blue, p->alpha};
    std::copy(v, v + 4, out);
  }
}

// The CPU composite's colour as the output's depth stores it.
void sStored(const KXColor& color, int depth, double out[4])
{
  alignas(16) unsigned char bytes[16] = {};
  if (depth == kKXGlassDepth8u) {
    kxStoreGlassPixel8(color, reinterpret_cast<PF_Pixel8*>(bytes));
  } else if (depth == kKXGlassDepth16u) {
    kxStoreGlassPixel16(color, reinterpret_cast<PF_Pixel16*>(bytes));
  } else {
    kxStoreGlassPixelFloat(color, reinterpret_cast<PF_PixelFloat*>(bytes));
  }
  sUnitValues(bytes, depth, out);
}

// The kernels' pixel as every GPU route's read-back stores it, so a read-back that quantises
// otherwise than the CPU shows in the signed mean.
void sReadBack(const PixelF& pixel, int depth, double out[4])
{
  alignas(16) unsigned char bytes[16] = {};
  PF_LayerDef world = {};
  world.data = bytes;
  world.width = 1;
  world.height = 1;
  world.rowbytes = sizeof bytes;
  ASSERT_EQ(kxReadBackPixelFToWorld(&pixel, &world, 1, 1, static_cast<KXGlassDepth>(depth)), PF_Err_NONE);
  sUnitValues(bytes, depth, out);
}

// a: the reference, b: the kernels; sa and sb as stored.
void sAccumulate(KXDiffStats* s, const double a[4], const double b[4], const double sa[4], const double sb[4],
                 size_t count)
{
  const double n = static_cast<double>(count);
  for (int c = 0; c < 4; ++c) {
    const double d = std::fabs(a[c] - b[c]);
    s->max[c] = std::max(s->max[c], d);
    s->mean[c] += d / n;
    s->storedSignedMean[c] += (sb[c] - sa[c]) / n;
    if (std::fabs(sb[c] - sa[c]) > 2.0 / 255.0 + 1e-9) s->storedBeyondTwoSteps += 1.0 / (4.0 * n);
  }
}

KXDiffStats sCompare(const std::vector<KXColor>& cpu, const std::vector<PixelF>& gpu, int depth)
{
  KXDiffStats s;
  for (size_t i = 0; i < cpu.size(); ++i) {
    const double a[4] = {cpu[i].r, cpu[i].g, cpu[i].b, cpu[i].a};
    const double b[4] = {gpu[i].red, gpu[i].green, gpu[i].blue, gpu[i].alpha};
    double sa[4];
    double sb[4];
    sStored(cpu[i], depth, sa);
    sReadBack(gpu[i], depth, sb);
    sAccumulate(&s, a, b, sa, sb, cpu.size());
  }
  return s;
}

KXDiffStats sCompare(const std::vector<PixelF>& x, const std::vector<PixelF>& y, int depth)
{
  KXDiffStats s;
  for (size_t i = 0; i < x.size(); ++i) {
    const double a[4] = {x[i].red, x[i].green, x[i].blue, x[i].alpha};
    const double b[4] = {y[i].red, y[i].green, y[i].blue, y[i].alpha};
    double sa[4];
    double sb[4];
    sReadBack(x[i], depth, sa);
    sReadBack(y[i], depth, sb);
    sAccumulate(&s, a, b, sa, sb, x.size());
  }
  return s;
}

KXColor sGradient(int x, int y) { return kxTestGradient(x, y, kW, kH); }

// One frame of the table and what it owns.
struct KXTwinScene {
  KXTwinScene(int depth, int width, int height)
      : depth(depth), width(width), height(height), input(width, height, depth), matte(width, height, depth)
  {
    input.fill([width, height](int x, int y) { return kxTestGradient(x, y, width, height); });
    frame = kxTestDefaultFrame(width, height);
    kxTestAttachBackdrop(&frame, input);
    frame.shapeCount = 1;
    kxTestSetRoundedRect(&frame, 0, 0.5 * width, 0.5 * height, 110.0, 70.0, 40.0);
    frame.frostRadiusPx = 0.0;
    frame.shadowOffsetYPx = -4.0;
    frame.shadowExpandPx = 6.0;
    frame.fresnelRangePx = 12.0;
    frame.glareRangePx = 10.0;
    frame.refractionThicknessPx = 12.0;
  }
  int depth;
  int width;
  int height;
  KXTestWorld input;
  KXTestWorld matte;
  std::unique_ptr<KXTestWorld> layer;       // a smaller layer than the output, when a row asks for one
  std::unique_ptr<KXTestWorld> ownSizeMatte;  // a matte of its own size, when a row asks for one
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
// Stored in the output's depth, a difference far below a step still flips a value across a step
// boundary now and then, either way: the mean signed difference stays within a tenth of an 8-bit
// step. Storing by rounding on one side and truncating on the other moves it by half a step.
const double kStoredSignedMean = 0.1 / 255.0;
// With frost at 8 bits the CPU's frosted copy is itself stored in steps, which leans its glass a
// little one way.
const double kFrost8SignedMean = 0.25 / 255.0;
// A field the kernels build (jump flooding, distances blurred twice) moves the edge by a fraction of
// a pixel, which the refraction carries over the backdrop: small on average, larger in the edge
// band. The same bounds hold a device route against CPU Only.
const double kFieldMax = 0.35;
const double kFieldMean = 1.5 / 255.0;
const double kFieldBeyondTwoSteps = 1.0 / 12.0;

struct KXTwinCase {
  const char* name;
  int depth;
  std::function<void(KXTwinScene&)> setup;
  double maxTolerance;   // largest channel difference CPU vs kernels
  double meanTolerance;  // mean channel difference CPU vs kernels
  int width = kW;
  int height = kH;
  // The kernels build the matte's field themselves from the coverage the host prepares, as the
  // device routes do, instead of reading the CPU field.
  bool kernelField = false;
  double beyondTolerance = 1.0;  // share of stored channels more than two 8-bit steps apart
  double signedMeanTolerance = kStoredSignedMean;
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

// A matte world of w x h pixels as the frame's silhouette, in place of its shapes.
void sUseMatte(KXGlassRenderFrame& f, int source, PF_LayerDef* world, int w, int h)
{
  f.shapeSource = source;
  f.shapeCount = 0;
  f.matteWorld = world;
  f.matteWidth = w;
  f.matteHeight = h;
}

// Two bars of matte across the long side of a frame a few pixels high or wide: a matte layer of the
// layer's size placed over it by the host, so that both fields reach beyond the output, where the
// matte has no coverage.
void sThinBars(KXTwinScene& s)
{
  const int w = s.width;
  const int h = s.height;
  const bool wide = w >= h;
  const int n = wide ? w : h;
  s.matte.fill([wide, n](int x, int y) {
    const int t = wide ? x : y;
    const bool bar = (t >= n / 5 && t < 7 * n / 15) || (t >= 2 * n / 3 && t < 13 * n / 15);
    return KXColor{1.0, 1.0, 1.0, bar ? 1.0 : 0.0};
  });
  KXGlassRenderFrame& f = s.frame;
  sUseMatte(f, 2, s.matte.world(), w, h);
  f.matteOutputAligned = 0;
  f.externalMappingValid = 1;
  f.externalSourceWidth = w;
  f.externalSourceHeight = h;
  f.externalEffectWidth = w;
  f.externalEffectHeight = h;
  f.externalContentValid = 1;
  f.externalContentWidth = w;
  f.externalContentHeight = h;
  const kx_prerender_bounds::ExternalMattePixelMapping mapping = kxExternalMattePixelMapping(f, f.matteWorld);
  ASSERT_TRUE(mapping.valid);
  ASSERT_TRUE(s.field.build(f.matteWorld, w, h, static_cast<KXGlassDepth>(s.depth), w, h, 0, 0, 0, 0, 0,
                            f.fitMatteToLayer, &mapping, 8, 3));
  ASSERT_TRUE(s.field.originX < 0 || s.field.originY < 0);  // the field reaches beyond the output
  f.matteSdf = &s.field;
}

// A striped matte kept at its own pixel size ("Fit Matte to Layer" off), centred on a larger
// output, with no stable size: the glass takes its optical size from the matte, not from the
// field's grid, which is cropped to the stripes.
void sStripedMatteAtItsOwnSize(KXTwinScene& s)
{
  const int mw = 160;
  const int mh = 120;
  s.ownSizeMatte.reset(new KXTestWorld(mw, mh, s.depth));
  s.ownSizeMatte->fill([](int x, int y) {
    const bool stripe = x >= 20 && x < 140 && y >= 44 && y < 80 && (y - 44) % 12 < 6;
    return KXColor{1.0, 1.0, 1.0, stripe ? 1.0 : 0.0};
  });
  KXGlassRenderFrame& f = s.frame;
  sUseMatte(f, 2, s.ownSizeMatte->world(), mw, mh);
  f.fitMatteToLayer = 0;
  ASSERT_TRUE(s.field.build(f.matteWorld, mw, mh, static_cast<KXGlassDepth>(s.depth), f.width, f.height, 0, 0, 0, 0,
                            0, 0, nullptr, 8, 3));
  f.matteSdf = &s.field;
}

// The layer's own alpha with a rim six pixels soft as the Self Layer silhouette, the kind of edge
// a source composition's alpha brings.
void sSoftOwnAlpha(KXTwinScene& s)
{
  const int w = s.width;
  const int h = s.height;
  s.input.fill([w, h](int x, int y) {
    KXColor c = kxTestGradient(x, y, w, h);
    c.a = std::clamp((0.32 * h - std::hypot(x - 0.45 * w, y - 0.5 * h)) / 6.0, 0.0, 1.0);
    return c;
  });
  KXGlassRenderFrame& f = s.frame;
  sUseMatte(f, 3, s.input.world(), w, h);
  f.matteOutputAligned = 1;
  ASSERT_TRUE(s.field.build(f.matteWorld, w, h, static_cast<KXGlassDepth>(s.depth), w, h, 0, 0, 1, 0, 0,
                            f.fitMatteToLayer, nullptr, 8, 3));
  f.matteSdf = &s.field;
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
    {"Frost8", kKXGlassDepth8u, [](KXTwinScene& s) { s.frame.frostRadiusPx = 6.0; }, kFrost8Max, kFrost8Mean, kW,
     kH, false, 1.0, kFrost8SignedMean},
    {"PostBlur32", kKXGlassDepth32f, [](KXTwinScene& s) { s.frame.postBlurRadiusPx = 3.0; }, kFloatMax, kFloatMean},
    {"FrostAndPostBlur8", kKXGlassDepth8u,
     [](KXTwinScene& s) {
       s.frame.frostRadiusPx = 4.0;
       s.frame.postBlurRadiusPx = 2.0;
     },
     kFrost8Max, kFrost8Mean, kW, kH, false, 1.0, kFrost8SignedMean},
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
    {"StripedMatteAtItsOwnSize8", kKXGlassDepth8u, sStripedMatteAtItsOwnSize, kFloatMax, kFloatMean},
    {"StripedMatteAtItsOwnSize32", kKXGlassDepth32f, sStripedMatteAtItsOwnSize, kFloatMax, kFloatMean},
    // frames a few pixels high or wide, over the CPU field and over a field of the kernels
    {"Thin300x2_8", kKXGlassDepth8u, sThinBars, kFloatMax, kFloatMean, 300, 2},
    {"Thin300x16_16", kKXGlassDepth16u, sThinBars, kFloatMax, kFloatMean, 300, 16},
    {"Thin8x300_8", kKXGlassDepth8u, sThinBars, kFloatMax, kFloatMean, 8, 300},
    {"Thin300x2KernelField8", kKXGlassDepth8u, sThinBars, kFieldMax, kFieldMean, 300, 2, true, kFieldBeyondTwoSteps},
    {"Thin300x16KernelField8", kKXGlassDepth8u, sThinBars, kFieldMax, kFieldMean, 300, 16, true,
     kFieldBeyondTwoSteps},
    {"Thin8x300KernelField16", kKXGlassDepth16u, sThinBars, kFieldMax, kFieldMean, 8, 300, true,
     kFieldBeyondTwoSteps},
    {"MatteLayerKernelField8", kKXGlassDepth8u, sMatteLayer, kFieldMax, kFieldMean, kW, kH, true,
     kFieldBeyondTwoSteps},
    {"SoftOwnAlpha8", kKXGlassDepth8u, sSoftOwnAlpha, kFloatMax, kFloatMean},
    {"SoftOwnAlphaKernelField8", kKXGlassDepth8u, sSoftOwnAlpha, kFieldMax, kFieldMean, kW, kH, true,
     kFieldBeyondTwoSteps},
    {"SoftOwnAlphaKernelField16", kKXGlassDepth16u, sSoftOwnAlpha, kFieldMax, kFieldMean, kW, kH, true,
     kFieldBeyondTwoSteps},
};

void PrintTo(const KXTwinCase& tc, std::ostream* os) { *os << tc.name; }

class KernelTwins : public ::testing::TestWithParam<KXTwinCase> {};

// The matte's field built by the kernels on `backend` from the coverage the host prepares for a
// device field (the grid cropped to the silhouette plus the margin), as the device routes build it.
std::vector<PixelF> sKernelFieldFrame(KXKernelBackend& backend, const KXTwinScene& scene)
{
  const KXGlassRenderFrame& f = scene.frame;
  KXGpuSdfBuildScratch scratch;
  const bool prepared = kxPrepareGpuSdfBuildInput(scratch, f.matteWorld, nullptr, f, static_cast<KXGlassDepth>(scene.depth),
                                                  f.width, f.height, 8, 3, 1.0);
  EXPECT_TRUE(prepared);
  if (!prepared) return {};
  const KXMatteSDFGpuBuildInput& in = scratch.input;
  KXKernelFieldOptions options;
  options.normalBlurPasses = in.normalBlurPasses;
  options.blendCoverageNormals = in.blendCoverageNormals != 0;
  const KXKernelField field = kxBuildFieldWithKernels(backend, scratch.coverage, in.width, in.height, options);
  KXKernelFieldBinding binding;
  binding.packed = &field.packed;
  binding.width = in.width;
  binding.height = in.height;
  binding.originX = in.originX;
  binding.originY = in.originY;
  return kxRenderFrameWithKernels(backend, f, scene.depth, &binding);
}

std::vector<PixelF> sKernelFrame(KXKernelBackend& backend, const KXTwinCase& tc, const KXTwinScene& scene)
{
  return tc.kernelField ? sKernelFieldFrame(backend, scene) : kxRenderFrameWithKernels(backend, scene.frame, tc.depth);
}

TEST_P(KernelTwins, KernelsAgreeWithTheCpuComposite)
{
  const KXTwinCase& tc = GetParam();
  KXTwinScene scene(tc.depth, tc.width, tc.height);
  tc.setup(scene);
  if (::testing::Test::HasFatalFailure()) return;
  const int w = scene.width;
  const int h = scene.height;

  std::vector<KXColor> reference;
  ASSERT_NO_FATAL_FAILURE(kxTestCpuReference(scene.frame, tc.depth, &reference));
  // the frame shows glass: a good part of it differs from the backdrop
  int shaded = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      shaded += kxTestShaded(scene.input.get(x, y), reference[static_cast<size_t>(y) * w + x]);
    }
  }
  EXPECT_GT(shaded, w * h / 10);
  RecordProperty("shaded_pixels", shaded);

  std::string error;
  std::unique_ptr<KXKernelBackend> opencl = kxMakeOpenCLBackend(&error);
  ASSERT_NE(opencl, nullptr) << error;
  std::unique_ptr<KXKernelBackend> cppForm = kxMakeCppBackend(4);
  const std::vector<PixelF> onPocl = sKernelFrame(*opencl, tc, scene);
  const std::vector<PixelF> onCpp = sKernelFrame(*cppForm, tc, scene);
  ASSERT_EQ(onPocl.size(), reference.size());
  ASSERT_EQ(onCpp.size(), reference.size());

  const KXDiffStats pocl = sCompare(reference, onPocl, tc.depth);
  const KXDiffStats cppStats = sCompare(reference, onCpp, tc.depth);
  const KXDiffStats forms = sCompare(onPocl, onCpp, tc.depth);
  RecordProperty("pocl_vs_cpu", sDescribe(pocl));
  RecordProperty("pocl_vs_cpp", sDescribe(forms));
  for (const auto& route : {std::make_pair("PoCL", &pocl), std::make_pair("C++ form", &cppStats)}) {
    const KXDiffStats& d = *route.second;
    EXPECT_LE(d.worstMax(), tc.maxTolerance) << route.first << " vs CPU: " << sDescribe(d);
    EXPECT_LE(d.worstMean(), tc.meanTolerance) << route.first << " vs CPU: " << sDescribe(d);
    EXPECT_LE(d.worstSignedMean(), tc.signedMeanTolerance) << route.first << " vs CPU: " << sDescribe(d);
    EXPECT_LE(d.storedBeyondTwoSteps, tc.beyondTolerance) << route.first << " vs CPU: " << sDescribe(d);
  }
  // Same source, same single precision; only the maths libraries' last bits differ.
  EXPECT_LE(forms.worstMax(), 1e-4) << "PoCL vs C++ form: " << sDescribe(forms);
  EXPECT_LE(forms.worstMean(), 1e-6) << "PoCL vs C++ form: " << sDescribe(forms);
}

INSTANTIATE_TEST_SUITE_P(Frames, KernelTwins, ::testing::ValuesIn(kTwinCases), KXTestCaseName());

}  // namespace
