// The default 1920 x 1080 frame through the kernel library on PoCL (the OpenCL text, compiled at
// start into an empty PoCL cache, so the compile is cold), against the CPU composite of the same
// frame in the same run. Both include their frost: the kernels blur on the device, the CPU builds
// its frosted copy. The cold compile time of the program and the first render (which compiles each
// kernel's work-group code on first launch) are counters of the kernel benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "kx_gpu_test_backend.h"
#include "kx_gpu_test_render.h"
#include "kx_bench_pocl_cache.h"
#include "unit/test_cpu_worlds.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

struct KXBenchFrame {
  explicit KXBenchFrame(KXGlassDepth depth) : input(kWidth, kHeight, depth), output(kWidth, kHeight, depth)
  {
    input.fill(kxTestPattern);
    frame = kxTestDefaultFrame(kWidth, kHeight);
    kxTestAttachBackdrop(&frame, input);
  }
  KXTestWorld input;
  KXTestWorld output;
  KXGlassRenderFrame frame;
};

void BM_KernelsOnPocl(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  KXBenchFrame scene(depth);
  std::string error;
  const double coldCompile = kxSharedOpenCLProgram().buildSeconds;
  {
    // warm-up: the first launch of each kernel compiles its work-group code
    std::unique_ptr<KXKernelBackend> warm = kxMakeOpenCLBackend(&error);
    if (!warm) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    kxRenderFrameWithKernels(*warm, scene.frame, depth);
    // the benchmark library may call the case more than once: only the first call's is cold
    static const double sFirstRender = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["first_render_s"] = sFirstRender;
  }
  for (auto _ : state) {
    std::unique_ptr<KXKernelBackend> backend = kxMakeOpenCLBackend(&error);
    benchmark::DoNotOptimize(kxRenderFrameWithKernels(*backend, scene.frame, depth));
  }
  state.counters["cold_compile_s"] = coldCompile;
}

void BM_CpuComposite(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  KXBenchFrame scene(depth);
  for (auto _ : state) {
    KXGlassRenderFrame frame = scene.frame;
    KXBlurredBackdrop frost(scene.input.world(), depth, frame.frostRadiusPx);
    if (frost.valid) frame.frostedWorld = &frost.world;
    KXCpuWorkerLease lease(kxCpuWorkerRequest(kWidth, kHeight));
    benchmark::DoNotOptimize(
        kxCompositeGlassOutput(frame, scene.output.world(), depth, kWidth, kHeight, lease.granted));
  }
}

}  // namespace

BENCHMARK(BM_KernelsOnPocl)->ArgName("depth")->Arg(kKXGlassDepth8u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuComposite)->ArgName("depth")->Arg(kKXGlassDepth8u)->Unit(benchmark::kMillisecond)->UseRealTime();

// the program's first build in this run is a cold compile
int main(int argc, char** argv) { return kxBenchMainOnColdPoclCache(argc, argv); }
