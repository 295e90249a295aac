// The CPU composite of a whole 1920 x 1080 output: default parameters, one centred rounded
// rectangle over a busy picture, frosted as the CPU render frosts it; 8 and 32 bits, on the
// calling thread alone and on every hardware thread.
#include <benchmark/benchmark.h>

#include "../tests/unit/test_cpu_worlds.h"
#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_CpuWorkers.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

void BM_CompositeOutput(benchmark::State& state) {
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const bool allThreads = state.range(1) != 0;
  KXTestWorld input(kWidth, kHeight, depth);
  input.fill(kxTestPattern);
  KXTestWorld output(kWidth, kHeight, depth);
  KXGlassRenderFrame frame = kxTestDefaultFrame(kWidth, kHeight);
  kxTestAttachBackdrop(&frame, input);
  KXBlurredBackdrop frost(input.world(), depth, frame.frostRadiusPx);
  if (frost.valid) frame.frostedWorld = &frost.world;

  uint32_t threads = 1;
  for (auto _ : state) {
    KXCpuWorkerLease lease(allThreads ? kxCpuWorkerRequest(kWidth, kHeight) : 0);
    threads = lease.granted + 1;
    benchmark::DoNotOptimize(kxCompositeGlassOutput(frame, output.world(), depth, kWidth, kHeight, lease.granted));
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads;
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_CompositeOutput)
    ->ArgNames({"depth", "allThreads"})
    ->Args({kKXGlassDepth8u, 0})
    ->Args({kKXGlassDepth8u, 1})
    ->Args({kKXGlassDepth32f, 0})
    ->Args({kKXGlassDepth32f, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
