// The CPU distance field stage by stage at 1920 x 1080 and 3840 x 2160, on one thread and on eight:
// the whole build (and the same with the matte read cell by cell), the coverage blur (six passes),
// the signed distance (both exact transforms, fused) beside the same transforms run apart, the
// build's stages (the coverage blur with the transforms' row stage, the row stage alone, the
// column stage of both transforms and the signed distance), the normals (gradient from the
// distance blur's sweep, then the normal blur with the edge lock) and the packed copy for the GPU
// renderers; each beside a plain pass over the same cells timed in the same run (one copy of a
// float grid of the frame's size): read every figure as a multiple of that reference. With
// KX_BENCH_OPENCV, OpenCV's two exact Euclidean transforms of the same masks run beside them as
// the yardstick a user would pick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#if KX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv/kx_bench_opencv_distance.h"
#endif

#include "../tests/unit/test_matte_sdf_grids.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_MatteSDFDistance.h"
#include "KXPrismVeil_MatteSDFSweep.h"

namespace {

// 0: 1920 x 1080, 1: 3840 x 2160.
int sWidth(int64_t size) { return size ? 3840 : 1920; }
int sHeight(int64_t size) { return size ? 2160 : 1080; }

// The raw coverage of a silhouette that fills most of the frame: an anti-aliased disc joined with
// a block, drawn at the frame's scale (the benchmark of the whole build uses the same one).
std::vector<float> sCoverage(int w, int h)
{
  const double k = w / 1920.0;
  std::vector<float> raw(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double disc = std::fmin(std::fmax(480.0 * k - std::hypot(x - 620.0 * k, y - 540.0 * k) + 0.5, 0.0), 1.0);
      const bool block = x >= 1100 * k && x < 1800 * k && y >= 150 * k && y < 950 * k;
      raw[static_cast<size_t>(y) * w + x] = block ? 1.0f : static_cast<float>(disc);
    }
  return raw;
}

void sThreads(benchmark::State& state, int64_t threads)
{
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["Mcells/s"] = benchmark::Counter(
      static_cast<double>(sWidth(state.range(0))) * sHeight(state.range(0)) * state.iterations() / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_SdfReferenceCopy(benchmark::State& state)
{
  const size_t cells = static_cast<size_t>(sWidth(state.range(0))) * sHeight(state.range(0));
  std::vector<float> from(cells, 1.0f), to(cells);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), cells * sizeof(float));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  sThreads(state, 1);
}

// The whole build; `rowScan` off reads the matte cell by cell through the coverage reader,
// the route before the row scan.
void sWholeBuild(benchmark::State& state, bool rowScan)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  KXTestWorld matte(w, h, kKXGlassDepth8u);
  const std::vector<float> raw = sCoverage(w, h);
  kxTestDrawMatte(matte, [&](int x, int y) { return raw[static_cast<size_t>(y) * w + x]; });
  kxSetCpuHardwareThreadsForTest(static_cast<int>(state.range(1)));
  kxSetMatteSdfRowScanForTest(rowScan);
  for (auto _ : state) {
    KXMatteSDF field;
    if (!kxTestBuildAligned(field, matte, w, h, 417, 4)) state.SkipWithError("no field");
    benchmark::DoNotOptimize(field.distancePx.data());
  }
  kxSetMatteSdfRowScanForTest(true);
  kxSetCpuHardwareThreadsForTest(-1);
  sThreads(state, state.range(1));
}

void BM_SdfWholeBuild(benchmark::State& state) { sWholeBuild(state, true); }
void BM_SdfWholeBuildCellScan(benchmark::State& state) { sWholeBuild(state, false); }

void BM_SdfCoverageBlur(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const std::vector<float> raw = sCoverage(w, h);
  std::vector<float> grid, scratch;
  for (auto _ : state) {
    grid = raw;
    KXMatteSDF::blurScalarGrid(grid, w, h, 6, static_cast<uint32_t>(state.range(1)), scratch);
    benchmark::DoNotOptimize(grid.data());
  }
  sThreads(state, state.range(1));
}

void BM_SdfSignedDistanceFused(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const std::vector<float> raw = sCoverage(w, h);
  std::vector<float> out;
  for (auto _ : state) {
    KXMatteSDF::buildSignedDistance(raw, w, h, out, static_cast<uint32_t>(state.range(1)));
    benchmark::DoNotOptimize(out.data());
  }
  sThreads(state, state.range(1));
}

// The route the build took before the fusion: masks, two transforms one after the other, then the
// signed distance in a pass of its own.
void BM_SdfSignedDistanceApart(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const uint32_t threads = static_cast<uint32_t>(state.range(1));
  const std::vector<float> raw = sCoverage(w, h);
  const size_t cells = raw.size();
  std::vector<float> toInside, toOutside;
  std::vector<uint8_t> mask(cells);
  for (auto _ : state) {
    size_t count = 0;
    for (size_t i = 0; i < cells; ++i) {
      mask[i] = raw[i] >= KXMatteSDF::kInsideCoverage ? 1 : 0;
      count += mask[i];
    }
    KXMatteSDF::buildSquaredDistance(mask, count, w, h, toInside, threads);
    for (uint8_t& m : mask) m ^= 1;
    KXMatteSDF::buildSquaredDistance(mask, cells - count, w, h, toOutside, threads);
    kxRunRowBands(h, threads, [&](int first, int last) {
      for (size_t i = static_cast<size_t>(first) * w; i < static_cast<size_t>(last + 1) * w; ++i)
        toOutside[i] = KXMatteSDF::signedCellDistance(raw[i], toInside[i], toOutside[i]);
    });
    benchmark::DoNotOptimize(toOutside.data());
  }
  sThreads(state, state.range(1));
}

// The build's first stage over the grid: the coverage blur and the transforms' row stage, band by
// band in one start of the workers; or the row stage alone.
void sRowStage(benchmark::State& state, bool withBlur)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const uint32_t threads = static_cast<uint32_t>(state.range(1));
  const std::vector<float> raw = sCoverage(w, h);
  const size_t cells = raw.size();
  std::vector<float> blurred(cells), toOther(cells);
  for (auto _ : state) {
    kxRunRowBands(h, threads, [&](int first, int last) {
      if (withBlur) KXGridBlurSweep(w, h, 6).run(raw.data(), blurred.data(), first, last);
      kxSdfDistanceRows(raw.data(), w, first, last, toOther.data());
    });
    benchmark::DoNotOptimize(toOther.data());
  }
  sThreads(state, threads);
}

void BM_SdfBlurAndRowStage(benchmark::State& state) { sRowStage(state, true); }
void BM_SdfRowStage(benchmark::State& state) { sRowStage(state, false); }

// The column stage: the column transforms to the other kind and the signed distances, block by block.
void BM_SdfColumnStage(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const uint32_t threads = static_cast<uint32_t>(state.range(1));
  const std::vector<float> raw = sCoverage(w, h);
  const size_t cells = raw.size();
  std::vector<float> rows(cells), out(cells);
  kxSdfDistanceRows(raw.data(), w, 0, h - 1, rows.data());
  for (auto _ : state) {
    state.PauseTiming();
    out = rows;
    state.ResumeTiming();
    kxSdfDistanceColumns(raw.data(), w, h, out.data(), threads);
    benchmark::DoNotOptimize(out.data());
  }
  sThreads(state, threads);
}

// The packed copy the GPU renderers upload (one thread; the CPU render does not make it).
void BM_SdfPacking(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const std::vector<float> raw = sCoverage(w, h);
  KXMatteSDF field;
  field.width = field.fullWidth = w;
  field.height = field.fullHeight = h;
  KXMatteSDF::buildSignedDistance(raw, w, h, field.distancePx, 8);
  field.normalX.assign(raw.size(), 0.6f);
  field.normalY.assign(raw.size(), 0.8f);
  std::vector<PF_PixelFloat> packed(raw.size());
  for (auto _ : state) {
    if (KXCopyMatteSDFToPackedF32(&field, packed.data(), packed.size()) != 0) state.SkipWithError("no copy");
    benchmark::DoNotOptimize(packed.data());
  }
  sThreads(state, 1);
}

void BM_SdfNormals(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const uint32_t threads = static_cast<uint32_t>(state.range(1));
  const std::vector<float> raw = sCoverage(w, h);
  KXMatteSDF field;
  field.width = field.fullWidth = w;
  field.height = field.fullHeight = h;
  KXMatteSDF::buildSignedDistance(raw, w, h, field.distancePx, threads);
  std::vector<float> coverage = raw;
  KXMatteSDF::blurScalarGrid(coverage, w, h, 6, threads);
  for (auto _ : state) {
    field.computeNormals(coverage, 4, true, threads);
    benchmark::DoNotOptimize(field.normalX.data());
  }
  sThreads(state, state.range(1));
}

#if KX_BENCH_OPENCV
void BM_SdfOpenCVTwoTransforms(benchmark::State& state)
{
  const int w = sWidth(state.range(0)), h = sHeight(state.range(0));
  const std::vector<float> raw = sCoverage(w, h);
  cv::Mat mask(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      mask.at<uint8_t>(y, x) = raw[static_cast<size_t>(y) * w + x] >= KXMatteSDF::kInsideCoverage ? 255 : 0;
  kxBenchOpenCVTwoDistanceTransforms(state, mask, static_cast<int>(state.range(1)));
  sThreads(state, state.range(1));
}
#endif

}  // namespace

#define KX_SDF_STAGE(name)                                                                        \
  BENCHMARK(name)->ArgNames({"4k", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->Unit(benchmark::kMillisecond) \
      ->UseRealTime()

BENCHMARK(BM_SdfReferenceCopy)->ArgName("4k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
KX_SDF_STAGE(BM_SdfWholeBuild);
KX_SDF_STAGE(BM_SdfWholeBuildCellScan);
KX_SDF_STAGE(BM_SdfCoverageBlur);
KX_SDF_STAGE(BM_SdfSignedDistanceFused);
KX_SDF_STAGE(BM_SdfSignedDistanceApart);
KX_SDF_STAGE(BM_SdfBlurAndRowStage);
KX_SDF_STAGE(BM_SdfRowStage);
KX_SDF_STAGE(BM_SdfColumnStage);
KX_SDF_STAGE(BM_SdfNormals);
BENCHMARK(BM_SdfPacking)->ArgName("4k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#if KX_BENCH_OPENCV
KX_SDF_STAGE(BM_SdfOpenCVTwoTransforms);
#endif

BENCHMARK_MAIN();
