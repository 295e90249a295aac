// The 3 x 3 binomial blur of the distance field's float grids, borders clamped.
#include <algorithm>
#include <utility>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteSDF.h"

namespace {

// [1 2 1] across a row, the border cells repeated.
void sRowTaps(const float* r, float* out, int width)
{
  const int last = width - 1;
  out[0] = r[0] + 2.0f * r[0] + r[1];
  for (int x = 1; x < last; ++x) out[x] = r[x - 1] + 2.0f * r[x] + r[x + 1];
  out[last] = r[last - 1] + 2.0f * r[last] + r[last];
}

// Rows first .. last of one pass: [1 2 1] down the columns of the row taps, / 16. Each row's taps
// are computed once and kept for the two rows below it; any band gives the same values.
void sBlurRows(const float* src, float* dst, int width, int height, int first, int last, std::vector<float>& taps)
{
  taps.resize(static_cast<size_t>(width) * 3);
  float* ring[3] = {taps.data(), taps.data() + width, taps.data() + 2 * static_cast<size_t>(width)};
  auto rowOf = [&](int y) { return src + static_cast<size_t>(y < 0 ? 0 : y >= height ? height - 1 : y) * width; };
  sRowTaps(rowOf(first - 1), ring[0], width);
  sRowTaps(rowOf(first), ring[1], width);
  for (int y = first; y <= last; ++y) {
    sRowTaps(rowOf(y + 1), ring[2], width);
    const float* up = ring[0];
    const float* mid = ring[1];
    const float* down = ring[2];
    float* out = dst + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = (up[x] + 2.0f * mid[x] + down[x]) * 0.0625f;
    float* spare = ring[0];
    ring[0] = ring[1];
    ring[1] = ring[2];
    ring[2] = spare;
  }
}

}  // namespace

void KXMatteSDF::blurScalarGrid(std::vector<float>& grid, int width, int height, int passes, uint32_t threads)
{
  std::vector<float> scratch;
  blurScalarGrid(grid, width, height, passes, threads, scratch);
}

void KXMatteSDF::blurScalarGrid(std::vector<float>& grid, int width, int height, int passes, uint32_t threads,
                                std::vector<float>& scratch)
{
  if (width < 2 || height < 2 || passes < 1 ||
      grid.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return;
  }
  scratch.resize(grid.size());
  for (int pass = 0; pass < passes; ++pass) {
    const float* src = grid.data();
    float* dst = scratch.data();
    kxRunRowBands(height, threads, [=](int first, int last) {
      std::vector<float> taps;
      sBlurRows(src, dst, width, height, first, last, taps);
    });
    grid.swap(scratch);
  }
}

void KXMatteSDF::blurScalarGridPair(std::vector<float>& a, std::vector<float>& b, int width, int height, int passes,
                                    uint32_t threads, std::vector<float>& scratchA, std::vector<float>& scratchB)
{
  const size_t cells = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  if (a.size() != cells || b.size() != cells) {
    // not two grids of the size: each as the single blur treats it
    blurScalarGrid(a, width, height, passes, threads, scratchA);
    blurScalarGrid(b, width, height, passes, threads, scratchB);
    return;
  }
  if (width < 2 || height < 2 || passes < 1) return;
  scratchA.resize(cells);
  scratchB.resize(cells);
  for (int pass = 0; pass < passes; ++pass) {
    const float* srcA = a.data();
    const float* srcB = b.data();
    float* dstA = scratchA.data();
    float* dstB = scratchB.data();
    // one start of the workers for the pass of both grids
    kxRunRowBands(height, threads, [=](int first, int last) {
      std::vector<float> taps;
      sBlurRows(srcA, dstA, width, height, first, last, taps);
      sBlurRows(srcB, dstB, width, height, first, last, taps);
    });
    a.swap(scratchA);
    b.swap(scratchB);
  }
}
