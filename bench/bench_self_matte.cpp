// The Self Layer at 3840 x 2160: the union of dense text (400 glyph outlines, counters cut the
// other way) and its rasterisation into an 8-bit coverage world, and the GPU distance-field input's
// coverage scan over a matte of the same size, each on the calling thread alone and on all
// threads. Beside them, in the same run, the plain memory passes they are measured against: a
// write of every pixel of the coverage world, and a read of every matte pixel into a float grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../tests/unit/kx_test_frames.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfUnion.h"

namespace {

const int kWidth = 3840;
const int kHeight = 2160;
const double kPi = 3.14159265358979323846;

// A ring of n points around (cx, cy) with radii (rx, ry), wobbling like a drawn glyph; reversed
// for a counter.
KXSelfPathShape sContour(double cx, double cy, double rx, double ry, int n, double wobble, bool reversed)
{
  KXSelfPathShape s;
  for (int i = 0; i < n; ++i) {
    const int k = reversed ? n - 1 - i : i;
    const double a = 2.0 * kPi * k / n;
    const double r = 1.0 + wobble * std::sin(5.0 * a);
    s.points.push_back({cx + rx * r * std::cos(a), cy + ry * r * std::sin(a)});
  }
  return s;
}

// 400 outlines: 20 lines of 20 glyphs of 60 x 80 pixels, every other glyph with a counter, and
// neighbours overlapping a little so that the union has work to do.
std::vector<KXSelfPathShape> sDenseText()
{
  std::vector<KXSelfPathShape> shapes;
  for (int line = 0; line < 20; ++line) {
    for (int g = 0; shapes.size() < 400 && g < 27; ++g) {
      const double cx = 200.0 + g * 128.0;
      const double cy = 120.0 + line * 100.0;
      if (g % 2 == 0) {
        shapes.push_back(sContour(cx, cy, 40.0, 45.0, 64, 0.08, false));
        shapes.push_back(sContour(cx, cy, 20.0, 25.0, 32, 0.05, true));
      } else {
        shapes.push_back(sContour(cx, cy, 70.0, 42.0, 96, 0.12, false));
      }
    }
  }
  shapes.resize(400);
  return shapes;
}

void sThreads(benchmark::State& state, bool all)
{
  kxSetCpuHardwareThreadsForTest(all ? -1 : 1);
  state.counters["threads"] = all ? kxCpuWorkerRequest(kWidth, kHeight) + 1 : 1;
}

void BM_SelfUnion(benchmark::State& state)
{
  const std::vector<KXSelfPathShape> text = sDenseText();
  for (auto _ : state) {
    std::vector<KXSelfPathShape> shapes = text;
    KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
    kxSelfUniteOutlines(shapes, bounds);
    benchmark::DoNotOptimize(shapes.data());
  }
}

void BM_SelfRasterise(benchmark::State& state)
{
  std::vector<KXSelfPathShape> shapes = sDenseText();
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  sThreads(state, state.range(0) != 0);
  KXSelfMatteFrame frame;
  frame.highQuality = 1;
  for (auto _ : state) {
    frame.coverageStorage.clear();  // a fresh world each time, as a render has
    frame.rasterizeGeometryToWorld(shapes, 0.0, 0.0, kWidth - 1.0, kHeight - 1.0, kKXGlassDepth8u, kWidth, kHeight);
    benchmark::DoNotOptimize(frame.coverageStorage.data());
  }
  kxSetCpuHardwareThreadsForTest(-1);
}

void BM_SelfUnionAndRasterise(benchmark::State& state)
{
  const std::vector<KXSelfPathShape> text = sDenseText();
  sThreads(state, state.range(0) != 0);
  KXSelfMatteFrame frame;
  frame.highQuality = 1;
  for (auto _ : state) {
    std::vector<KXSelfPathShape> shapes = text;
    KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
    kxSelfUniteOutlines(shapes, bounds);
    frame.coverageStorage.clear();
    frame.rasterizeGeometryToWorld(shapes, 0.0, 0.0, kWidth - 1.0, kHeight - 1.0, kKXGlassDepth8u, kWidth, kHeight);
    benchmark::DoNotOptimize(frame.coverageStorage.data());
  }
  kxSetCpuHardwareThreadsForTest(-1);
}

// The reference of the rasteriser: a fresh zero world of the same size, every pixel then written.
void BM_PlainCoverageWritePass(benchmark::State& state)
{
  KXSelfMatteFrame frame;
  for (auto _ : state) {
    frame.initWorldStorage(kKXGlassDepth8u, kWidth, kHeight);
    uint8_t* p = frame.coverageStorage.data();
    for (size_t i = 0; i < frame.coverageStorage.size(); i += 4) {
      p[i] = p[i + 1] = p[i + 2] = p[i + 3] = static_cast<uint8_t>(i >> 12);
    }
    benchmark::DoNotOptimize(frame.coverageStorage.data());
  }
}

void sDrawMatte(KXTestWorld& matte)
{
  matte.fill([](int x, int y) {
    const double d = std::hypot(x - 1700.0, y - 1000.0);
    const bool block = x >= 2500 && x < 3500 && y >= 300 && y < 1900;
    const double disc = std::fmin(std::fmax(900.0 - d + 0.5, 0.0), 1.0);
    return KXColor{1.0, 1.0, 1.0, block ? 1.0 : disc};
  });
}

void BM_CoverageScan(benchmark::State& state)
{
  KXTestWorld matte(kWidth, kHeight, kKXGlassDepth8u);
  sDrawMatte(matte);
  KXGlassRenderFrame frame = kxTestDefaultFrame(kWidth, kHeight);
  frame.matteWidth = kWidth;
  frame.matteHeight = kHeight;
  frame.matteOutputAligned = 1;
  sThreads(state, state.range(0) != 0);
  for (auto _ : state) {
    KXGpuSdfBuildScratch scratch;
    if (!kxPrepareGpuSdfBuildInput(scratch, matte.world(), nullptr, frame, kKXGlassDepth8u, kWidth, kHeight, 24, 4,
                                   1.0)) {
      state.SkipWithError("no coverage");
    }
    benchmark::DoNotOptimize(scratch.coverage.data());
  }
  kxSetCpuHardwareThreadsForTest(-1);
}

// The reference of the scan: every matte alpha read once into a fresh float grid of the output's
// size.
void BM_PlainMatteReadPass(benchmark::State& state)
{
  KXTestWorld matte(kWidth, kHeight, kKXGlassDepth8u);
  sDrawMatte(matte);
  const PF_LayerDef* w = matte.world();
  for (auto _ : state) {
    std::vector<float> grid(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(w->data) + static_cast<size_t>(y) * w->rowbytes;
      float* out = &grid[static_cast<size_t>(y) * kWidth];
      for (int x = 0; x < kWidth; ++x) out[x] = row[4 * x] * (1.0f / 255.0f);
    }
    benchmark::DoNotOptimize(grid.data());
  }
}

}  // namespace

BENCHMARK(BM_SelfUnion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfRasterise)->Arg(0)->Arg(1)->ArgName("allThreads")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfUnionAndRasterise)->Arg(0)->Arg(1)->ArgName("allThreads")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCoverageWritePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverageScan)->Arg(0)->Arg(1)->ArgName("allThreads")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMatteReadPass)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
