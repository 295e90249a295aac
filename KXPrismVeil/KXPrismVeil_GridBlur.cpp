// The 3 x 3 binomial blur of the distance field's float grids, borders clamped.
#include <utility>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteSDF.h"

namespace {

// [1 2 1] across a row, the border cells repeated.
inline float sRowTap(const float* r, int xm, int x, int xp) { return r[xm] + 2.0f * r[x] + r[xp]; }

// One output row of the [1 2 1] x [1 2 1] / 16 kernel from the rows above, at and below it.
void sBlurRow(const float* up, const float* mid, const float* down, float* out, int width)
{
  const int last = width - 1;
  out[0] = (sRowTap(up, 0, 0, 1) + 2.0f * sRowTap(mid, 0, 0, 1) + sRowTap(down, 0, 0, 1)) * 0.0625f;
  for (int x = 1; x < last; ++x) {
    out[x] = (sRowTap(up, x - 1, x, x + 1) + 2.0f * sRowTap(mid, x - 1, x, x + 1) + sRowTap(down, x - 1, x, x + 1)) *
             0.0625f;
  }
  out[last] = (sRowTap(up, last - 1, last, last) + 2.0f * sRowTap(mid, last - 1, last, last) +
               sRowTap(down, last - 1, last, last)) *
              0.0625f;
}

}  // namespace

void KXMatteSDF::blurScalarGrid(std::vector<float>& grid, int width, int height, int passes, uint32_t threads)
{
  if (width < 2 || height < 2 || passes < 1 ||
      grid.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return;
  }
  std::vector<float> scratch(grid.size());
  for (int pass = 0; pass < passes; ++pass) {
    const float* src = grid.data();
    float* dst = scratch.data();
    kxRunRowBands(height, threads, [=](int first, int last) {
      for (int y = first; y <= last; ++y) {
        const float* up = src + static_cast<size_t>(y > 0 ? y - 1 : 0) * width;
        const float* mid = src + static_cast<size_t>(y) * width;
        const float* down = src + static_cast<size_t>(y + 1 < height ? y + 1 : height - 1) * width;
        sBlurRow(up, mid, down, dst + static_cast<size_t>(y) * width, width);
      }
    });
    grid.swap(scratch);
  }
}
