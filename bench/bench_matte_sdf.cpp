// The CPU distance field of a 1920 x 1080 matte: the build (coverage read, exact transform,
// blurs and normals) over a silhouette that fills most of the frame and over a small one, on the
// leased worker threads and on the calling thread alone; the edge probe over every output pixel;
// and the Self Layer edge refinement with the exact band. The exact transform alone runs on a
// frame-sized grid and on a tall one, each beside a plain pass over the same cells (a copy of the
// grid) timed in the same run: read the transform's figure as a multiple of that reference.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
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

// The transform's grids: (0) the frame, a disc of radius 480 in 1920 x 1080; (1) a tall column
// of 64 x 9000 cells with a disc of radius 30 every 600 rows.
struct KXTransformGrid {
  int width;
  int height;
  std::vector<uint8_t> mask;
  size_t count = 0;
};

KXTransformGrid sTransformGrid(int which)
{
  KXTransformGrid g;
  g.width = which == 0 ? kWidth : 64;
  g.height = which == 0 ? kHeight : 9000;
  g.mask.assign(static_cast<size_t>(g.width) * g.height, 0);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const bool in = which == 0 ? std::hypot(x - 620.0, y - 540.0) <= 480.0
                                 : std::hypot(x - 32.0, (y % 600) - 300.0) <= 30.0;
      g.mask[static_cast<size_t>(y) * g.width + x] = in ? 1 : 0;
      g.count += in ? 1 : 0;
    }
  }
  return g;
}

void BM_MatteSDFTransform(benchmark::State& state)
{
  const KXTransformGrid g = sTransformGrid(static_cast<int>(state.range(0)));
  std::vector<float> out;
  for (auto _ : state) {
    KXMatteSDF::buildSquaredDistance(g.mask, g.count, g.width, g.height, out, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * g.width * g.height);
}

// The reference: one copy of a float grid of the same cells.
void BM_MatteSDFTransformReferenceCopy(benchmark::State& state)
{
  const KXTransformGrid g = sTransformGrid(static_cast<int>(state.range(0)));
  std::vector<float> from(g.mask.size(), 1.0f), to(g.mask.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * g.width * g.height);
}

}  // namespace

BENCHMARK(BM_MatteSDFTransform)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatteSDFTransformReferenceCopy)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatteSDFBuild)
    ->ArgNames({"depth", "large", "allThreads"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MatteSDFProbeEveryPixel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatteSDFRefineExactBand)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
