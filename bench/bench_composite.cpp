// The CPU composite of a whole 1920 x 1080 output: default parameters, one centred rounded
// rectangle over a busy picture, frosted as the CPU render frosts it; 8 and 32 bits, on the
// calling thread alone and on every hardware thread. Beside it, the reference timed in the same
// run: one plain pass over the same pixels, the input frame's bytes copied into the output frame.
// Each composite also reports how many of its pixels are glass pixels (shaded as glass, within
// twice the edge width), so that an instruction count of the composite divides into a cost per
// glass pixel, for instance:
//   valgrind --tool=callgrind --toggle-collect='kxCompositeGlassOutput*' bench_composite
//     --benchmark_filter='BM_CompositeOutput/depth:1/allThreads:0' --benchmark_min_time=0
// (one iteration; the count of the glass pixels themselves is made outside the collected call).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../tests/unit/test_cpu_worlds.h"
#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_CpuWorkers.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

// Pixels of the frame that the compositor shades as glass.
int64_t sGlassPixels(const KXGlassRenderFrame& frame, int depth) {
  const auto ctx = std::make_unique<KXGlassFrameContext>();
  kxPrepareGlassFrameContext(frame, depth, ctx.get());
  int64_t count = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) count += kxComputeGlassBasePixel(*ctx, x, y).active != 0;
  return count;
}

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
  state.counters["glassPixels"] = static_cast<double>(sGlassPixels(frame, depth));
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

// The reference: the output frame written from the input frame by one plain memory pass.
void BM_CompositeReferenceCopy(benchmark::State& state) {
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  KXTestWorld input(kWidth, kHeight, depth);
  input.fill(kxTestPattern);
  KXTestWorld output(kWidth, kHeight, depth);
  const size_t bytes = static_cast<size_t>(input.world()->rowbytes) * kHeight;
  for (auto _ : state) {
    std::memcpy(output.world()->data, input.world()->data, bytes);
    benchmark::DoNotOptimize(output.world()->data);
    benchmark::ClobberMemory();
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_CompositeReferenceCopy)
    ->ArgNames({"depth"})
    ->Args({kKXGlassDepth8u})
    ->Args({kKXGlassDepth32f})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CompositeOutput)
    ->ArgNames({"depth", "allThreads"})
    ->Args({kKXGlassDepth8u, 0})
    ->Args({kKXGlassDepth8u, 1})
    ->Args({kKXGlassDepth32f, 0})
    ->Args({kKXGlassDepth32f, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
