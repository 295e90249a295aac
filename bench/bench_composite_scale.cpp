// The CPU composite alone at 1920 x 1080 and at 3840 x 2160: the default look (one centred rounded
// rectangle of 500 x 250 pixels at either size) over a busy picture, frosted as the CPU render
// frosts it, 8 and 32 bits, on one thread and on eight. Each size has its reference timed in the
// same run, one copy of the input frame's bytes into the output: read the cost per megapixel of a
// size as its figure over its reference, and compare the two sizes by those ratios.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/unit/test_cpu_worlds.h"
#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_CpuWorkers.h"

namespace {

int sWidth(int64_t size) { return size ? 3840 : 1920; }
int sHeight(int64_t size) { return size ? 2160 : 1080; }

void sRate(benchmark::State& state, int w, int h)
{
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(w) * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_CompositeAtSize(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(1));
  KXTestWorld input(w, h, depth);
  input.fill(kxTestPattern);
  KXTestWorld output(w, h, depth);
  // The glass keeps its pixel size: at 4K the frame has four times the pixels and the same glass.
  KXGlassRenderFrame frame = kxTestDefaultFrame(w, h);
  kxTestAttachBackdrop(&frame, input);
  KXBlurredBackdrop frost(input.world(), depth, frame.frostRadiusPx);
  if (frost.valid) frame.frostedWorld = &frost.world;
  kxSetCpuHardwareThreadsForTest(static_cast<int>(state.range(2)));
  for (auto _ : state) {
    KXCpuWorkerLease lease(kxCpuWorkerRequest(w, h));
    benchmark::DoNotOptimize(kxCompositeGlassOutput(frame, output.world(), depth, w, h, lease.granted));
    benchmark::ClobberMemory();
  }
  kxSetCpuHardwareThreadsForTest(-1);
  sRate(state, w, h);
}

void BM_CompositeReferenceCopy(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const size_t bytes = static_cast<size_t>(w) * h * (state.range(1) == kKXGlassDepth32f ? 16 : 4);
  std::vector<unsigned char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  sRate(state, w, h);
}

}  // namespace

BENCHMARK(BM_CompositeReferenceCopy)
    ->ArgNames({"4k", "depth"})
    ->ArgsProduct({{0, 1}, {kKXGlassDepth8u, kKXGlassDepth32f}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CompositeAtSize)
    ->ArgNames({"4k", "depth", "threads"})
    ->ArgsProduct({{0, 1}, {kKXGlassDepth8u, kKXGlassDepth32f}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
