// The macOS form's Metal path on the Metal-like device (the kernel library's C++ kernels over row
// bands on several threads) against the CPU path, on the same frames in the same run: built-in
// glass with frost and post blur, and a Matte Layer whose distance field the GPU path builds with
// jump flooding. The device runs on the CPU, so the ratio says how much the stand-in costs, not
// what a real GPU would gain.
#include <benchmark/benchmark.h>

#include <cmath>

#include "../tests/unit/kx_test_frames.h"
#include "KXPrismVeil_Orchestration.h"

namespace {

const int kWidth = 1280;
const int kHeight = 720;

struct KXBenchScene {
  KXBenchScene(bool matteLayer) : input(kWidth, kHeight, kKXGlassDepth8u), matte(kWidth, kHeight, kKXGlassDepth8u),
                                  output(kWidth, kHeight, kKXGlassDepth8u)
  {
    input.fill(kxTestPattern);
    matte.fill([](int x, int y) {
      const double dx = x + 0.5 - 0.5 * kWidth, dy = y + 0.5 - 0.5 * kHeight;
      const double a = std::min(1.0, std::max(0.0, 0.3 * kHeight - std::sqrt(dx * dx + dy * dy) + 0.5));
      return KXColor{0.0, 0.0, 0.0, a};
    });
    frame = kxTestDefaultFrame(kWidth, kHeight);
    kxTestSetRoundedRect(&frame, 0, 0.5 * kWidth, 0.5 * kHeight, 0.35 * kWidth, 0.3 * kHeight, 60.0);
    frame.frostRadiusPx = 6.0;
    frame.postBlurRadiusPx = 2.0;
    if (matteLayer) {
      frame.shapeSource = 2;
      frame.matteWidth = kWidth;
      frame.matteHeight = kHeight;
      frame.matteOutputAligned = 1;
    }
    matteLayerSource = matteLayer;
  }
  PF_Err render(int renderPath)
  {
    KXGlassRenderFrame f = frame;
    f.inputWorld = input.world();
    f.matteWorld = matteLayerSource ? matte.world() : nullptr;
    f.renderPath = renderPath;
    return kxRenderGlassCommon(nullptr, nullptr, f, output.world(), kKXGlassDepth8u, kKXGlassDepth8u, 1, nullptr);
  }
  KXTestWorld input;
  KXTestWorld matte;
  KXTestWorld output;
  KXGlassRenderFrame frame;
  bool matteLayerSource = false;
};

// renderPath 2 is CPU Only, 1 Auto (GPU First).
void sRender(benchmark::State& state, bool matteLayer, int renderPath)
{
  KXBenchScene scene(matteLayer);
  if (scene.render(renderPath) != PF_Err_NONE) {
    state.SkipWithError("render failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(scene.render(renderPath));
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_ShapesCpuOnly(benchmark::State& state) { sRender(state, false, 2); }
void BM_ShapesMetal(benchmark::State& state) { sRender(state, false, 1); }
void BM_MatteLayerCpuOnly(benchmark::State& state) { sRender(state, true, 2); }
void BM_MatteLayerMetal(benchmark::State& state) { sRender(state, true, 1); }

BENCHMARK(BM_ShapesCpuOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapesMetal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatteLayerCpuOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatteLayerMetal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
