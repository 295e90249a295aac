// The whole render of the default 1920 x 1080 frame (built-in test picture of kxpv-render, every
// parameter at its default but "Render Path", which is CPU Only) through the simulated host and the built macOS-form plug-in: the
// smart pre-render and smart render in 8 and 32 bits on 1, 2, 4 and 8 hardware threads as the
// plug-in sees them, and the classic render. For comparison, the orchestration alone on the same
// frame, without the host; and the reference timed in the same run, one plain copy of the input
// frame's bytes into an output frame on one thread (8, 16 and 32 bits, for the classic render's
// 16 bits too): read every figure as a multiple of the reference of its depth. The same frame with
// the silhouette from a Matte Layer and from the layer's own alpha (Self Layer): a matte of the
// default glass's rounded rectangle, 500 x 250 pixels in the middle, through the host, and through
// the orchestration alone with the composite's and the frost's shortcuts on and off.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/unit/kx_test_frames.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_FrostRegion.h"
#include "KXPrismVeil_GlassReach.h"
#include "KXPrismVeil_Orchestration.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_Smart.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kWidth = 1920;
const A_long kHeight = 1080;
const PF_ParamIndex kRenderPathParam = 105;
const A_long kRenderPathCpuOnly = 2;
const PF_ParamIndex kSilhouetteFromParam = 5;
const PF_ParamIndex kMatteLayerParam = 7;
const int kSilhouetteMatteLayer = 2;
const int kSilhouetteSelfLayer = 3;

// Coverage of the default glass's rounded rectangle (500 x 250 pixels, corners of 80, in the middle
// of the frame) at pixel (x, y), one pixel of soft edge.
double sGlassCoverage(A_long x, A_long y)
{
  const double hx = 250.0, hy = 125.0, r = 80.0;
  const double px = std::fabs(x + 0.5 - kWidth / 2.0) - (hx - r);
  const double py = std::fabs(y + 0.5 - kHeight / 2.0) - (hy - r);
  const double outside = std::hypot(std::max(px, 0.0), std::max(py, 0.0)) + std::min(std::max(px, py), 0.0) - r;
  return std::clamp(0.5 - outside, 0.0, 1.0);
}

// The test picture whose alpha is the glass's coverage (the Self Layer's silhouette), or that
// coverage alone in every channel (a matte).
KXSimPicture sSilhouettePicture(int bitDepth, bool matteOnly)
{
  KXSimPicture picture = kxpvTestPicture(kWidth, kHeight, bitDepth);
  for (A_long y = 0; y < kHeight; ++y)
    for (A_long x = 0; x < kWidth; ++x) {
      PF_PixelFloat c = picture.unit(x, y);
      const float a = static_cast<float>(sGlassCoverage(x, y));
      c.alpha = a;
      if (matteOnly) c.red = c.green = c.blue = a;
      picture.setUnit(x, y, c);
    }
  return picture;
}

// The loaded plug-in asks the C++ runtime for the hardware threads, which asks get_nprocs. This
// benchmark answers it itself, so that "one thread" is a machine with one hardware thread as the
// plug-in sees it; 0 forwards to the system.
std::atomic<int> sForcedProcessors{0};

}  // namespace

extern "C" int get_nprocs()
{
  const int forced = sForcedProcessors.load();
  if (forced > 0) return forced;
  using Fn = int (*)();
  static const Fn system = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "get_nprocs"));
  return system ? system() : 1;
}

namespace {

// A loaded plug-in with one effect instance over the test picture.
// With `silhouette` 2 or 3 the silhouette comes from the Matte Layer or the layer's own alpha.
struct KXBenchEffect {
  explicit KXBenchEffect(int bitDepth, int silhouette = 0) : host(KX_BENCH_PLUGIN_MAC)
  {
    if (!host.loaded() || host.globalSetup() != PF_Err_NONE) return;
    effect.reset(new KXSimEffect(host));
    if (effect->paramsSetup() != PF_Err_NONE) return;
    // "Render Path" = CPU Only: these are the CPU path's figures (the macOS form would otherwise
    // render on the Metal stand-in, see bench_metal).
    if (!effect->setPopup(kRenderPathParam, kRenderPathCpuOnly)) return;
    if (silhouette == kSilhouetteSelfLayer) {
      effect->setLayerPicture(0, std::make_shared<KXSimPicture>(sSilhouettePicture(bitDepth, false)));
    } else {
      effect->setLayerPicture(0, std::make_shared<KXSimPicture>(kxpvTestPicture(kWidth, kHeight, bitDepth)));
    }
    if (silhouette == kSilhouetteMatteLayer &&
        !effect->setLayerPicture(kMatteLayerParam, std::make_shared<KXSimPicture>(sSilhouettePicture(bitDepth, true)))) {
      return;
    }
    if (silhouette != 0 && !effect->setPopup(kSilhouetteFromParam, silhouette)) return;
    ready = true;
  }
  ~KXBenchEffect() { effect.reset(); }

  KXSimHost host;
  std::unique_ptr<KXSimEffect> effect;
  bool ready = false;
};

void sReport(benchmark::State& state)
{
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

// Renders the effect through the host once per iteration; render(effect, options) answers whether
// the render succeeded.
template <typename Render>
void sRunHostRenders(benchmark::State& state, Render render, int silhouette = 0)
{
  const int bitDepth = static_cast<int>(state.range(0));
  sForcedProcessors = static_cast<int>(state.range(1));  // 0: the machine's
  KXBenchEffect bench(bitDepth, silhouette);
  if (!bench.ready) {
    state.SkipWithError("the plug-in did not load or set up");
  } else {
    KXSimRenderOptions options;
    options.bitDepth = bitDepth;
    for (auto _ : state) {
      if (!render(*bench.effect, options)) {
        state.SkipWithError("the render failed");
        break;
      }
    }
  }
  sForcedProcessors = 0;
  sReport(state);
}

void BM_SmartRender(benchmark::State& state)
{
  sRunHostRenders(state, [](KXSimEffect& effect, const KXSimRenderOptions& options) {
    const KXSimSmartResult r = kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
    benchmark::DoNotOptimize(r.output.argb.data());
    return r.err == PF_Err_NONE;
  });
}

// The smart render with the silhouette from the Matte Layer or the Self Layer (third argument).
void BM_SmartRenderSilhouette(benchmark::State& state)
{
  sRunHostRenders(
      state,
      [](KXSimEffect& effect, const KXSimRenderOptions& options) {
        const KXSimSmartResult r = kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
        benchmark::DoNotOptimize(r.output.argb.data());
        return r.err == PF_Err_NONE;
      },
      static_cast<int>(state.range(2)));
}

void BM_ClassicRender(benchmark::State& state)
{
  sRunHostRenders(state, [](KXSimEffect& effect, const KXSimRenderOptions& options) {
    const KXSimClassicResult r = kxSimRenderClassic(effect, options);
    benchmark::DoNotOptimize(r.output.argb.data());
    return r.ran && r.err == PF_Err_NONE;
  });
}

// The orchestration alone, linked in: what the host's copies of pictures and worlds add is the
// difference to BM_SmartRender.
void BM_Orchestration(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  kxSetCpuHardwareThreadsForTest(state.range(1) > 0 ? static_cast<int>(state.range(1)) : -1);
  KXTestWorld input(kWidth, kHeight, depth);
  const KXSimPicture picture = kxpvTestPicture(kWidth, kHeight, 32);
  input.fill([&picture](int x, int y) {
    const PF_PixelFloat p = picture.unit(x, y);
    return KXColor{p.red, p.green, p.blue, p.alpha};
  });
  KXTestWorld output(kWidth, kHeight, depth);
  for (auto _ : state) {
    KXGlassRenderFrame frame = kxTestDefaultFrame(kWidth, kHeight);
    frame.inputWorld = input.world();
    frame.renderPath = 2;  // CPU Only
    benchmark::DoNotOptimize(
        kxRenderGlassCommon(nullptr, nullptr, frame, output.world(), depth, depth, 1, nullptr));
    benchmark::ClobberMemory();
  }
  kxSetCpuHardwareThreadsForTest(-1);
  sReport(state);
}

// The orchestration alone with the silhouette from a matte world or the input's own alpha (third
// argument 2 or 3), the composite's and the frost's shortcuts on (fourth argument 1) or off.
void BM_OrchestrationSilhouette(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const int silhouette = static_cast<int>(state.range(2));
  const bool shortcuts = state.range(3) != 0;
  kxSetCpuHardwareThreadsForTest(state.range(1) > 0 ? static_cast<int>(state.range(1)) : -1);
  kxSetGlassReachShortcutForTest(shortcuts);
  kxSetFrostRegionForTest(shortcuts);
  KXTestWorld input(kWidth, kHeight, depth);
  KXTestWorld matte(kWidth, kHeight, depth);
  const KXSimPicture picture = kxpvTestPicture(kWidth, kHeight, 32);
  input.fill([&](int x, int y) {
    const PF_PixelFloat p = picture.unit(x, y);
    return KXColor{p.red, p.green, p.blue, silhouette == kSilhouetteSelfLayer ? sGlassCoverage(x, y) : p.alpha};
  });
  matte.fill([](int x, int y) {
    const double a = sGlassCoverage(x, y);
    return KXColor{a, a, a, a};
  });
  KXTestWorld output(kWidth, kHeight, depth);
  for (auto _ : state) {
    KXGlassRenderFrame frame = kxTestDefaultFrame(kWidth, kHeight);
    frame.inputWorld = input.world();
    frame.renderPath = 2;  // CPU Only
    frame.shapeSource = silhouette;
    if (silhouette == kSilhouetteMatteLayer) {
      frame.matteWorld = matte.world();
      frame.fitMatteToLayer = 1;
    }
    benchmark::DoNotOptimize(
        kxRenderGlassCommon(nullptr, nullptr, frame, output.world(), depth, depth, 1, nullptr));
    benchmark::ClobberMemory();
  }
  kxSetGlassReachShortcutForTest(true);
  kxSetFrostRegionForTest(true);
  kxSetCpuHardwareThreadsForTest(-1);
  sReport(state);
}

// The reference: the input frame's bytes copied into the output frame once, on one thread.
void BM_ReferenceFrameCopy(benchmark::State& state)
{
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 4 * static_cast<size_t>(state.range(0) / 8);
  std::vector<unsigned char> input(bytes, 1), output(bytes);
  for (auto _ : state) {
    std::memcpy(output.data(), input.data(), bytes);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  sReport(state);
}

}  // namespace

BENCHMARK(BM_ReferenceFrameCopy)->ArgName("bits")->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_SmartRender)
    ->ArgNames({"bits", "threads"})
    ->ArgsProduct({{8, 32}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_SmartRenderSilhouette)
    ->ArgNames({"bits", "threads", "silhouette"})
    ->ArgsProduct({{8, 32}, {1, 8}, {kSilhouetteMatteLayer, kSilhouetteSelfLayer}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_ClassicRender)
    ->ArgNames({"bits", "threads"})
    ->Args({8, 8})
    ->Args({8, 1})
    ->Args({16, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Orchestration)
    ->ArgNames({"depth", "threads"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_OrchestrationSilhouette)
    ->ArgNames({"depth", "threads", "silhouette", "shortcuts"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {1, 8}, {kSilhouetteMatteLayer, kSilhouetteSelfLayer}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
