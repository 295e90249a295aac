// The yardstick a user would pick, timed in the same run as our own work on the same pixels:
// OpenCV's Gaussian blur with the frost's kernel (2 * taps + 1 taps, sigma radius / 3, zero
// outside the picture) beside the frosted backdrop, at radius 20 and 200, 8-bit and float, on one
// thread and on eight; and two of OpenCV's exact Euclidean distance transforms (inside and outside
// of a matte) beside our exact transform of the same masks, at 1920 x 1080 and 3840 x 2160. A plain
// copy of the picture's bytes is the reference of every figure. Built only with KX_BENCH_OPENCV.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kx_bench_opencv_distance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../../tests/unit/test_cpu_worlds.h"
#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteSDF.h"

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

int sTaps(double radius) { return std::min(static_cast<int>(std::ceil(radius)), 200); }

// A busy 1920 x 1080 picture in the depth, as OpenCV sees it (four interleaved channels).
cv::Mat sPicture(KXGlassDepth depth)
{
  cv::Mat m(kHeight, kWidth, depth == kKXGlassDepth32f ? CV_32FC4 : CV_8UC4);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(depth == kKXGlassDepth32f ? 1.0 : 255.0));
  return m;
}

void BM_ReferenceCopy(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * (depth == kKXGlassDepth32f ? 16 : 4);
  std::vector<unsigned char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void BM_OpenCVGaussianBlur(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const double radius = static_cast<double>(state.range(1));
  cv::setNumThreads(static_cast<int>(state.range(2)));
  const cv::Mat picture = sPicture(depth);
  const int size = 2 * sTaps(radius) + 1;
  cv::Mat out;
  for (auto _ : state) {
    cv::GaussianBlur(picture, out, cv::Size(size, size), radius / 3.0, radius / 3.0, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(-1);
}

void BM_OurFrost(benchmark::State& state)
{
  const KXGlassDepth depth = static_cast<KXGlassDepth>(state.range(0));
  const double radius = static_cast<double>(state.range(1));
  KXTestWorld input(kWidth, kHeight, depth);
  input.fill(kxTestPattern);
  kxSetCpuHardwareThreadsForTest(static_cast<int>(state.range(2)));
  for (auto _ : state) {
    KXBlurredBackdrop frost(input.world(), depth, radius);
    benchmark::DoNotOptimize(frost.pixels.data());
  }
  kxSetCpuHardwareThreadsForTest(-1);
}

// A disc and a block over a frame of the given height (16:9), as a byte mask.
cv::Mat sMask(int height)
{
  const int width = height * 16 / 9;
  cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
  cv::circle(m, cv::Point(width * 3 / 10, height / 2), height * 4 / 9, cv::Scalar(255), cv::FILLED);
  cv::rectangle(m, cv::Rect(width * 6 / 10, height / 7, width / 3, height * 5 / 7), cv::Scalar(255), cv::FILLED);
  return m;
}

void BM_OpenCVDistanceTransforms(benchmark::State& state)
{
  kxBenchOpenCVTwoDistanceTransforms(state, sMask(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)));
}

void BM_OurDistanceTransforms(benchmark::State& state)
{
  const cv::Mat m = sMask(static_cast<int>(state.range(0)));
  const size_t cells = static_cast<size_t>(m.rows) * m.cols;
  std::vector<uint8_t> inside(m.data, m.data + cells), outside(cells);
  size_t insideCount = 0;
  for (size_t i = 0; i < cells; ++i) {
    inside[i] = inside[i] ? 1 : 0;
    outside[i] = inside[i] ? 0 : 1;
    insideCount += inside[i];
  }
  std::vector<float> toInside, toOutside;
  const uint32_t threads = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    KXMatteSDF::buildSquaredDistance(inside, insideCount, m.cols, m.rows, toInside, threads);
    KXMatteSDF::buildSquaredDistance(outside, cells - insideCount, m.cols, m.rows, toOutside, threads);
    benchmark::DoNotOptimize(toInside.data());
    benchmark::DoNotOptimize(toOutside.data());
  }
}

}  // namespace

BENCHMARK(BM_ReferenceCopy)->ArgName("depth")->Arg(kKXGlassDepth8u)->Arg(kKXGlassDepth32f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVGaussianBlur)
    ->ArgNames({"depth", "radius", "threads"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {20, 200}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OurFrost)
    ->ArgNames({"depth", "radius", "threads"})
    ->ArgsProduct({{kKXGlassDepth8u, kKXGlassDepth32f}, {20, 200}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCVDistanceTransforms)
    ->ArgNames({"height", "threads"})
    ->ArgsProduct({{1080, 2160}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OurDistanceTransforms)
    ->ArgNames({"height", "threads"})
    ->ArgsProduct({{1080, 2160}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
