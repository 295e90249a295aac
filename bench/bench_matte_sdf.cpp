// The CPU distance field of a 1920 x 1080 matte: the build (coverage read, exact transform,
// blurs and normals) over a silhouette that fills most of the frame and over a small one, on the
// leased worker threads and on the calling thread alone; the edge probe over every output pixel;
// and the Self Layer edge refinement with the exact band.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../tests/unit/test_matte_sdf_grids.h"
#include "KXPrismVeil_CpuWorkers.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

// An anti-aliased disc of radius r at (cx, cy) joined with a block, or the disc alone.
void sDrawSilhouette(KXTestWorld& matte, double cx, double cy, double r, bool block)
{
  kxTestDrawMatte(matte, [=](int x, int y) {
    const double disc = std::fmin(std::fmax(r - std::hypot(x - cx, y - cy) + 0.5, 0.0), 1.0);
    const bool inBlock = block && x >= 1100 && x < 1800 && y >= 150 && y < 950;
    return inBlock ? 1.0 : disc;
  });
}

void BM_MatteSDFBuild(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const bool large = state.range(1) != 0;
  const bool allThreads = state.range(2) != 0;
  KXTestWorld matte(kWidth, kHeight, depth);
  if (large) {
    sDrawSilhouette(matte, 620.0, 540.0, 480.0, true);
  } else {
    sDrawSilhouette(matte, 960.0, 540.0, 120.0, false);
  }
  kxSetCpuHardwareThreadsForTest(allThreads ? -1 : 1);
  for (auto _ : state) {
    KXMatteSDF field;
    // the default frame's margin and normal blur passes: reach 411 + 6 pixels, thickness 20
    if (!kxTestBuildAligned(field, matte, kWidth, kHeight, 417, 4)) state.SkipWithError("no field");
    benchmark::DoNotOptimize(field.distancePx.data());
  }
  kxSetCpuHardwareThreadsForTest(-1);
  state.counters["threads"] = allThreads ? kxCpuWorkerRequest(kWidth, kHeight) + 1 : 1;
}

void BM_MatteSDFProbeEveryPixel(benchmark::State& state)
{
  KXTestWorld matte(kWidth, kHeight, kKXGlassDepth8u);
  sDrawSilhouette(matte, 620.0, 540.0, 480.0, true);
  KXMatteSDF field;
  if (!kxTestBuildAligned(field, matte, kWidth, kHeight, 417, 4)) state.SkipWithError("no field");
  for (auto _ : state) {
    double sum = 0.0;
    for (int y = 0; y < kHeight; ++y) {
      const double v = kxTestV(y, kHeight);
      for (int x = 0; x < kWidth; ++x) {
        float d = 0, nx = 0, ny = 0, e = 0, f = 0;
        KXMatteSDFSampleProbe(&field, kxTestU(x, kWidth), v, &d, &nx, &ny, &e, &f);
        sum += d + nx + e;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_MatteSDFRefineExactBand(benchmark::State& state)
{
  // A 64-sided polygon close to the disc, with the widest band the exact mode allows.
  KXSelfPathShape outline;
  for (int k = 0; k < 64; ++k) {
    const double a = 2.0 * M_PI * k / 64;
    outline.points.push_back({960.0 + 400.0 * std::cos(a), 540.0 + 400.0 * std::sin(a)});
  }
  KXTestWorld matte(kWidth, kHeight, kKXGlassDepth8u);
  sDrawSilhouette(matte, 960.0, 540.0, 400.0, false);
  KXMatteSDF built;
  if (!kxTestBuildAligned(built, matte, kWidth, kHeight, 60, 4)) state.SkipWithError("no field");
  for (auto _ : state) {
    state.PauseTiming();
    KXMatteSDF field = built;
    state.ResumeTiming();
    field.refineEdgeFromShapes({outline}, 192.0f, 4, true);
    benchmark::DoNotOptimize(field.distancePx.data());
  }
}

}  // namespace

BENCHMARK(BM_MatteSDFBuild)
    ->ArgNames({"depth", "large", "allThreads"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MatteSDFProbeEveryPixel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatteSDFRefineExactBand)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
