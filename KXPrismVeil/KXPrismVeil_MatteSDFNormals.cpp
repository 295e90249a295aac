// Edge normals of the distance field: the gradient of the blurred distance, turned toward the
// coverage gradient near the edge when asked, then blurred and locked back to the sharp normals
// at the edge itself.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_MatteSDF.h"

namespace {

inline float sClamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

}  // namespace

void KXMatteSDF::computeNormals(const std::vector<float>& coverageGrid, int passes, bool blend, uint32_t threads)
{
  if (!ready()) return;
  const int w = width;
  const int h = height;
  const size_t cells = distancePx.size();
  // The blurred distance and the sharp normals live in grids nobody has touched yet, each cell
  // written by a worker before it is read, so that no page of them is cleared on this thread.
  const std::unique_ptr<float[]> smoothBlock = kxFreshLargeGrid(cells);
  float* smooth = smoothBlock.get();
  blurScalarGridInto(distancePx.data(), smooth, nullptr, nullptr, w, h, 1, threads);
  const bool useCoverage = blend && coverageGrid.size() == cells;
  // The sharp normals, kept for the edge lock; the blurred ones are never stored: the lock takes
  // each row of them as the blur makes it and writes the field's normals.
  const std::unique_ptr<float[]> sharpXBlock = kxFreshLargeGrid(cells);
  const std::unique_ptr<float[]> sharpYBlock = kxFreshLargeGrid(cells);
  float* sharpX = sharpXBlock.get();
  float* sharpY = sharpYBlock.get();
  normalX.resize(cells);
  normalY.resize(cells);

  kxRunRowBands(h, threads, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const size_t row = static_cast<size_t>(y) * w;
      const size_t up = static_cast<size_t>(y > 0 ? y - 1 : 0) * w;  // y points up: the previous row
      const size_t down = static_cast<size_t>(y + 1 < h ? y + 1 : h - 1) * w;
      for (int x = 0; x < w; ++x) {
        const int left = x > 0 ? x - 1 : 0;
        const int right = x + 1 < w ? x + 1 : w - 1;
        const float gx = smooth[row + right] - smooth[row + left];
        const float gy = smooth[up + x] - smooth[down + x];
        const float g = std::sqrt(gx * gx + gy * gy);
        float nx = 1.0f;
        float ny = 0.0f;
        if (g > 1e-5f) {
          const float scale = std::min(0.5f * g, 1.0f) / g;
          nx = gx * scale;
          ny = gy * scale;
        }
        if (useCoverage) {
          const float cx = coverageGrid[row + right] - coverageGrid[row + left];
          const float cy = coverageGrid[up + x] - coverageGrid[down + x];
          const float c = std::sqrt(cx * cx + cy * cy);
          if (c > 1e-5f) {
            // coverage grows inward, so the outward direction is against its gradient
            const float wgt = sClamp01(8.0f * c) * sClamp01((6.0f - std::fabs(distancePx[row + x])) / 6.0f);
            nx += wgt * (-cx / c - nx);
            ny += wgt * (-cy / c - ny);
            const float len = std::sqrt(nx * nx + ny * ny);
            if (len > 1e-5f) {
              nx /= len;
              ny /= len;
            } else {
              nx = 1.0f;
              ny = 0.0f;
            }
          }
        }
        sharpX[row + x] = nx;
        sharpY[row + x] = ny;
      }
    }
  });

  const int normalPasses = std::clamp(passes, 2, 6);
  blurScalarGridPairRows(sharpX, sharpY, w, h, normalPasses, threads, [&](int y, const float* blurX, const float* blurY) {
    const size_t row = static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const size_t i = row + x;
      const float t = sClamp01((4.0f - std::fabs(distancePx[i])) / 4.0f);
      float nx = blurX[x] + t * (sharpX[i] - blurX[x]);
      float ny = blurY[x] + t * (sharpY[i] - blurY[x]);
      const float len = std::sqrt(nx * nx + ny * ny);
      if (len > 1.0f) {
        nx /= len;
        ny /= len;
      } else if (!(len > 1e-5f)) {
        nx = 0.0f;
        ny = 0.0f;
      }
      normalX[i] = nx;
      normalY[i] = ny;
    }
  });
}
