// The two-pass threaded coverage scan behind the GPU distance-field input: a first pass finds the
// silhouette's tight bounds within a window, a second stores the coverage of those bounds plus a
// margin only, which is what the GPU uploads and processes.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_PerfLog.h"

namespace kx_coverage_scan {

// Output pixels, x1 and y1 exclusive.
struct Rect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

struct Result {
  Rect bounds;  // tight bounds of the pixels with coverage above 0.001
  Rect window;  // the padded grid
  int width = 0;
  int height = 0;
  unsigned threads = 1;
  double boundsScanMs = 0.0;
  double coverageFillMs = 0.0;
  std::vector<float> coverage;  // width x height, row-major, top row first
};

namespace detail {

// One thread's share of the bounds scan.
struct LocalBounds {
  int minX = INT_MAX;
  int minY = INT_MAX;
  int maxX = INT_MIN;
  int maxY = INT_MIN;
  bool found = false;
};

// body(thread index, first row, end row) over contiguous bands of ceil(rows / n) rows of
// [begin, end); the calling thread takes band 0; every started thread is joined before it returns,
// also when a band throws (the exception then passes on).
template <class Body>
void runRows(int begin, int end, unsigned n, Body&& body)
{
  const int64_t rows = static_cast<int64_t>(end) - begin;
  if (rows <= 0) return;
  const int64_t m = std::min<int64_t>(rows, n);
  if (m <= 1) {
    body(0u, begin, end);
    return;
  }
  const int64_t chunk = (rows + m - 1) / m;
  kxRunRowBands(static_cast<int>(rows), static_cast<uint32_t>(m), [&](int first, int last) {
    body(static_cast<unsigned>(first / chunk), begin + first, begin + last + 1);
  });
}

}  // namespace detail

// Scans `window` with sampler(x, y) -> coverage (called from several threads at once), then stores
// clamp(coverage, 0, 1) over the tight bounds grown by `margin` and clipped to the window. False
// for an empty window, a window without coverage above 0.001, or a grid narrower or lower than 2
// cells or of more than maxPixels cells.
template <class Sampler>
bool scanAndFill(const Rect& window, int margin, unsigned threads, const Sampler& sampler, Result& result,
                 int64_t maxPixels)
{
  result = Result();
  if (window.x0 >= window.x1 || window.y0 >= window.y1) return false;
  const int64_t rows = static_cast<int64_t>(window.y1) - window.y0;
  const unsigned n = static_cast<unsigned>(std::max<int64_t>(std::min<int64_t>(rows, threads), 1));
  const bool timed = kx_perf_frame_enabled();

  std::vector<detail::LocalBounds> local(n);
  double start = timed ? kx_perf_now_ms() : 0.0;
  detail::runRows(window.y0, window.y1, n, [&](unsigned t, int first, int end) {
    detail::LocalBounds& b = local[t];
    for (int y = first; y < end; ++y) {
      int lo = INT_MAX;
      int hi = INT_MIN;
      for (int x = window.x0; x < window.x1; ++x) {
        if (sampler(x, y) > 0.001) {
          if (lo == INT_MAX) lo = x;
          hi = x;
        }
      }
      if (lo == INT_MAX) continue;
      b.minX = std::min(b.minX, lo);
      b.maxX = std::max(b.maxX, hi);
      b.minY = std::min(b.minY, y);
      b.maxY = std::max(b.maxY, y);
      b.found = true;
    }
  });
  result.boundsScanMs = timed ? kx_perf_now_ms() - start : 0.0;

  detail::LocalBounds all;
  for (const detail::LocalBounds& b : local) {
    if (!b.found) continue;
    all.minX = std::min(all.minX, b.minX);
    all.minY = std::min(all.minY, b.minY);
    all.maxX = std::max(all.maxX, b.maxX);
    all.maxY = std::max(all.maxY, b.maxY);
    all.found = true;
  }
  if (!all.found) return false;
  result.bounds = Rect{all.minX, all.minY, all.maxX + 1, all.maxY + 1};

  const int64_t m = std::max(margin, 0);
  const Rect padded{static_cast<int>(std::max<int64_t>(window.x0, all.minX - m)),
                    static_cast<int>(std::max<int64_t>(window.y0, all.minY - m)),
                    static_cast<int>(std::min<int64_t>(all.maxX + m + 1, window.x1)),
                    static_cast<int>(std::min<int64_t>(all.maxY + m + 1, window.y1))};
  result.window = padded;
  const int64_t w = static_cast<int64_t>(padded.x1) - padded.x0;
  const int64_t h = static_cast<int64_t>(padded.y1) - padded.y0;
  if (w < 2 || h < 2 || w > maxPixels / h) return false;
  result.width = static_cast<int>(w);
  result.height = static_cast<int>(h);

  result.coverage.assign(static_cast<size_t>(w * h), 0.0f);
  start = timed ? kx_perf_now_ms() : 0.0;
  float* cells = result.coverage.data();
  detail::runRows(0, result.height, n, [&](unsigned, int first, int end) {
    for (int j = first; j < end; ++j) {
      float* row = cells + static_cast<size_t>(j) * static_cast<size_t>(w);
      const int y = padded.y0 + j;
      for (int i = 0; i < result.width; ++i) {
        const double c = sampler(padded.x0 + i, y);
        row[i] = static_cast<float>(c > 0.0 ? (c < 1.0 ? c : 1.0) : 0.0);
      }
    }
  });
  result.coverageFillMs = timed ? kx_perf_now_ms() - start : 0.0;
  result.threads = n;
  if (timed) {
    kx_perf_log("sdf-coverage",
                "boundsScan=%.3f coverageFill=%.3f threads=%u scan=%ld,%ld..%ld,%ld roi=%ld,%ld..%ld,%ld pixels=%ld",
                result.boundsScanMs, result.coverageFillMs, result.threads, static_cast<long>(window.x0),
                static_cast<long>(window.y0), static_cast<long>(window.x1), static_cast<long>(window.y1),
                static_cast<long>(padded.x0), static_cast<long>(padded.y0), static_cast<long>(padded.x1),
                static_cast<long>(padded.y1), static_cast<long>(w * h));
  }
  return true;
}

}  // namespace kx_coverage_scan
