// The default 1920 x 1080 frame (built-in test picture of kxpv-render, every parameter at its
// default) through the simulated host and the built Windows-form plug-in in 8 bits: rendered on
// the host's OpenCL device (PoCL on this machine) against CPU Only in the same run. Warm: a first
// render before timing builds the device's program and PoCL's kernels. The same frame also with
// a Matte Layer (a disc, fitted to the layer) and with Self Layer (the layer's own alpha), whose
// distance field the device builds.
// Counters, both from the first call of the case in the run (the benchmark library may call a
// case more than once): first_render_s, its warm-up render (the run starts on an empty PoCL cache,
// so in the first device case this includes the cold program compile and each kernel's first
// work-group compile; later cases find the program cached); resized_render_s, the first render of
// a frame a few pixels smaller after the timed ones (a new frame size: kernel code compiled per
// launch geometry would be compiled again here).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "kx_bench_pocl_cache.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kWidth = 1920;
const A_long kHeight = 1080;

// A clear matte with an opaque disc in its middle.
std::shared_ptr<KXSimPicture> sDiscMatte()
{
  auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(kWidth, kHeight, 8));
  for (A_long y = 0; y < kHeight; ++y) {
    for (A_long x = 0; x < kWidth; ++x) {
      const bool inside = std::hypot(x - 0.5 * kWidth, y - 0.5 * kHeight) < 0.35 * kHeight;
      matte->setUnit(x, y, PF_PixelFloat{inside ? 1.0f : 0.0f, 1, 1, 1});
    }
  }
  return matte;
}

// Seconds one render of the request takes; -1 when it fails.
double sSecondsToRender(KXSimEffect& effect, const PF_LRect& request, const KXSimRenderOptions& options)
{
  const auto start = std::chrono::steady_clock::now();
  const KXSimSmartResult r = kxSimRenderSmart(effect, request, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r.err == PF_Err_NONE ? seconds : -1.0;
}

void BM_WindowsSmartRender(benchmark::State& state)
{
  const bool gpu = state.range(0) != 0;
  const int silhouette = static_cast<int>(state.range(1));
  KXSimHost host(KX_BENCH_PLUGIN_WINDOWS);
  std::string why;
  if (!host.loaded() || host.globalSetup() != PF_Err_NONE || host.gpuDevices().addOpenCLDevice(true, &why) != 0) {
    state.SkipWithError(("no host or device: " + why).c_str());
    return;
  }
  std::unique_ptr<KXSimEffect> effect(new KXSimEffect(host));
  if (effect->paramsSetup() != PF_Err_NONE ||
      !effect->setPopup(kKXParamRenderPath, gpu ? kKXRenderPathAuto : kKXRenderPathCpuOnly)) {
    state.SkipWithError("the effect did not set up");
    return;
  }
  effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kWidth, kHeight, 8)));
  if (silhouette != kKXSilhouetteBuiltIn) {
    const bool matte = silhouette == kKXSilhouetteMatteLayer;
    if (!effect->setPopup(kKXParamSilhouetteFrom, silhouette) ||
        (matte && (!effect->setLayerPicture(kKXParamMatteLayer, sDiscMatte()) ||
                   !effect->setCheckbox(kKXParamFitMatteToLayer, true)))) {
      state.SkipWithError("the silhouette did not set up");
      return;
    }
  }
  KXSimRenderOptions options;
  options.whatGpu = PF_GPU_Framework_OPENCL;
  options.deviceIndex = 0;
  const PF_LRect layer = kxSimLayerRequest(*effect, options);
  const double first = sSecondsToRender(*effect, layer, options);  // warm-up
  if (first < 0.0) {
    state.SkipWithError("the render failed");
    return;
  }
  for (auto _ : state) {
    const KXSimSmartResult r = kxSimRenderSmart(*effect, layer, options);
    benchmark::DoNotOptimize(r.output.argb.data());
    if (r.err != PF_Err_NONE) {
      state.SkipWithError("the render failed");
      return;
    }
  }
  static std::map<std::pair<int64_t, int64_t>, std::pair<double, double>> sFirstCall;
  const std::pair<int64_t, int64_t> key(state.range(0), state.range(1));
  if (!sFirstCall.count(key)) {
    PF_LRect smaller = layer;
    smaller.right -= 7;
    smaller.bottom -= 5;
    sFirstCall[key] = std::make_pair(first, sSecondsToRender(*effect, smaller, options));
  }
  state.counters["first_render_s"] = sFirstCall[key].first;
  state.counters["resized_render_s"] = sFirstCall[key].second;
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_WindowsSmartRender)
    ->ArgNames({"openclDevice", "silhouette"})
    ->ArgsProduct({{0, 1}, {kKXSilhouetteBuiltIn, kKXSilhouetteMatteLayer, kKXSilhouetteSelfLayer}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// the program's first build in this run is a cold compile
int main(int argc, char** argv) { return kxBenchMainOnColdPoclCache(argc, argv); }
