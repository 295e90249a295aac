// The Self Layer union of many overlapping outlines (a shape layer of particles): random ellipses
// over a 1920 x 1080 layer, runs named by their outline count, each reporting its cost per
// outline ("per_outline", seconds). The union in groups of nearby outlines is the one a render
// runs; beside it, in the same run, one clipper call over every outline, the way the union used
// to be made, as the reference at the counts where it still ends in reasonable time.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/unit/kx_test_outlines.h"
#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfUnion.h"

namespace {

const double kLayerWidth = 1920.0;
const double kLayerHeight = 1080.0;

std::vector<KXSelfPathShape> sParticles(benchmark::State& state)
{
  const int count = static_cast<int>(state.range(0));
  state.counters["per_outline"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  return kxTestRandomEllipses(28, count, kLayerWidth, kLayerHeight, 6.0, 40.0);
}

void BM_SelfUnionInGroups(benchmark::State& state)
{
  const std::vector<KXSelfPathShape> particles = sParticles(state);
  size_t outlines = 0;
  for (auto _ : state) {
    std::vector<KXSelfPathShape> shapes = particles;
    KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
    kxSelfUniteOutlines(shapes, bounds);
    outlines = shapes.size();
    benchmark::DoNotOptimize(shapes.data());
  }
  state.counters["result_outlines"] = static_cast<double>(outlines);
}

void BM_SelfUnionOneCall(benchmark::State& state)
{
  const std::vector<KXSelfPathShape> particles = sParticles(state);
  std::vector<std::vector<KXSelfPathPoint>> subjects;
  for (const KXSelfPathShape& s : particles) subjects.push_back(s.points);
  size_t outlines = 0;
  for (auto _ : state) {
    std::vector<std::vector<KXSelfPathPoint>> united;
    kxSelfClipNonZero(subjects, {}, united);
    outlines = united.size();
    benchmark::DoNotOptimize(united.data());
  }
  state.counters["result_outlines"] = static_cast<double>(outlines);
}

}  // namespace

BENCHMARK(BM_SelfUnionInGroups)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfUnionOneCall)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
