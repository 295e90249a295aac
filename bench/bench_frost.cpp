// The frosted backdrop of a 1920 x 1080 picture at radius 20 and 200 (copy and separable blur),
// on the leased worker threads and, for comparison, on the calling thread alone, in the baseline
// x86-64 form and in the AVX2 form of the blur's sums; and the frost of only what the default
// frame's glass reads. Beside them the reference timed in the same run, one plain copy of the
// picture's bytes on one thread: read each figure as a multiple of the reference of its depth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/unit/test_cpu_worlds.h"
#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_FrostRegion.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

void BM_FrostedBackdrop(benchmark::State& state) {
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const double radius = static_cast<double>(state.range(1));
  const bool allThreads = state.range(2) != 0;
  const int form = static_cast<int>(state.range(3));
  if (!kxCpuFormSupported(static_cast<KXCpuForm>(form))) {
    state.SkipWithError("this processor lacks the form");
    return;
  }
  KXTestWorld input(kWidth, kHeight, depth);
  input.fill(kxTestPattern);
  kxSetCpuHardwareThreadsForTest(allThreads ? -1 : 1);
  kxSetCpuFormForTest(form);
  for (auto _ : state) {
    KXBlurredBackdrop frost(input.world(), depth, radius);
    if (!frost.valid) state.SkipWithError("no frosted copy");
    benchmark::DoNotOptimize(frost.pixels.data());
  }
  kxSetCpuFormForTest(-1);
  kxSetCpuHardwareThreadsForTest(-1);
  state.counters["threads"] = allThreads ? kxCpuWorkerRequest(kWidth, kHeight) + 1 : 1;
}

// The default frame (one 500 x 250 rectangle in the middle, frost radius 20) frosts only the
// region its glass can read.
void BM_FrostedBackdropDefaultFrameRegion(benchmark::State& state) {
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const bool allThreads = state.range(1) != 0;
  KXTestWorld input(kWidth, kHeight, depth);
  input.fill(kxTestPattern);
  KXGlassRenderFrame frame = kxTestDefaultFrame(kWidth, kHeight);
  kxTestAttachBackdrop(&frame, input);
  const KXFrostRegion region = kxFrostReadRegion(frame, depth, input.world(), kWidth, kHeight);
  kxSetCpuHardwareThreadsForTest(allThreads ? -1 : 1);
  for (auto _ : state) {
    KXBlurredBackdrop frost(input.world(), depth, frame.frostRadiusPx, &region);
    if (!frost.valid) state.SkipWithError("no frosted copy");
    benchmark::DoNotOptimize(frost.pixels.data());
  }
  kxSetCpuHardwareThreadsForTest(-1);
  double area = 0.0;
  for (int i = 0; i < region.count; ++i) {
    area += double(region.rects[i].right - region.rects[i].left) * (region.rects[i].bottom - region.rects[i].top);
  }
  state.counters["regionShare"] = region.whole ? 1.0 : area / (double(kWidth) * kHeight);
}

void BM_FrostReferenceCopy(benchmark::State& state) {
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * kxTestBytesPerPixel(depth);
  std::vector<unsigned char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_FrostReferenceCopy)
    ->ArgName("depth")
    ->Arg(kKXGlassDepth8u)
    ->Arg(kKXGlassDepth32f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrostedBackdrop)
    ->ArgNames({"depth", "radius", "allThreads", "avx2"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {20, 200}, {0, 1}, {kKXCpuFormBaseline, kKXCpuFormAvx2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrostedBackdropDefaultFrameRegion)
    ->ArgNames({"depth", "allThreads"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
