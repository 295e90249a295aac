// The yardstick for the distance field: OpenCV's two exact transforms of one mask (to the inside
// and to the outside), timed over the benchmark's iterations on the given number of threads.
#pragma once

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

inline void kxBenchOpenCVTwoDistanceTransforms(benchmark::State& state, const cv::Mat& mask, int threads)
{
  cv::setNumThreads(threads);
  cv::Mat inverse, toInside, toOutside;
  cv::bitwise_not(mask, inverse);
  for (auto _ : state) {
    cv::distanceTransform(inverse, toInside, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::distanceTransform(mask, toOutside, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    benchmark::DoNotOptimize(toInside.data);
    benchmark::DoNotOptimize(toOutside.data);
  }
  cv::setNumThreads(-1);
}
