#include "KXPrismVeil_FieldTileBound.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "KXPrismVeil_CpuWorkers.h"

namespace {

// The grid when it holds width x height cells, else null (the sampler's own test).
const float* sSampledGrid(const KXMatteSDF& field, const std::vector<float>& grid)
{
  return grid.size() == static_cast<size_t>(field.width) * static_cast<size_t>(field.height) ? grid.data() : nullptr;
}

// What one tile row found: every cell finite, and the largest magnitude of a distance.
struct KXTileRowScan {
  bool finite;
  float largest;
};

// True when every one of the n values is finite.
bool sAllFinite(const float* row, int n)
{
  bool finite = true;
  for (int i = 0; i < n; ++i) finite &= std::fabs(row[i]) <= FLT_MAX;  // false for not-a-number too
  return finite;
}

}  // namespace

KXMatteSDFGridView kxMatteSdfSampledView(const KXMatteSDF* field)
{
  if (!KXMatteSDFReady(field)) return KXMatteSDFGridView{0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  return KXMatteSDFGridView{field->width,     field->height,  field->fullWidth,
                            field->fullHeight, field->originX, field->originY,
                            sSampledGrid(*field, field->distancePx), sSampledGrid(*field, field->normalX),
                            sSampledGrid(*field, field->normalY)};
}

void kxBuildFieldTileBound(const KXMatteSDFGridView& view, uint32_t threads, KXFieldTileBound* out)
{
  out->usable = false;
  out->view = view;
  out->tilesX = out->tilesY = 0;
  out->slack = 0.0;
  if (!view.distancePx || view.width < 2 || view.height < 2 || view.fullWidth < 2 || view.fullHeight < 2) return;
  const int W = view.width, H = view.height;
  const int tilesX = (W + kKXFieldTileCells - 1) >> kKXFieldTileShift;
  const int tilesY = (H + kKXFieldTileCells - 1) >> kKXFieldTileShift;
  out->tileMin.assign(static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY), HUGE_VALF);
  std::vector<KXTileRowScan> rows(static_cast<size_t>(tilesY), KXTileRowScan{true, 0.0f});
  float* tileMin = out->tileMin.data();
  kxRunRowBands(tilesY, threads, [&](int firstTileRow, int lastTileRow) {
    for (int ty = firstTileRow; ty <= lastTileRow; ++ty) {
      float* mins = tileMin + static_cast<size_t>(ty) * tilesX;
      KXTileRowScan scan{true, 0.0f};
      const int y1 = std::min((ty + 1) << kKXFieldTileShift, H);
      for (int y = ty << kKXFieldTileShift; y < y1; ++y) {
        const size_t at = static_cast<size_t>(y) * W;
        const float* d = view.distancePx + at;
        scan.finite &= sAllFinite(d, W);
        if (view.normalX) scan.finite &= sAllFinite(view.normalX + at, W);
        if (view.normalY) scan.finite &= sAllFinite(view.normalY + at, W);
        if (!scan.finite) break;
        for (int x = 0; x < W; ++x) {
          float& m = mins[x >> kKXFieldTileShift];
          m = std::min(m, d[x]);
          scan.largest = std::max(scan.largest, std::fabs(d[x]));
        }
      }
      rows[static_cast<size_t>(ty)] = scan;
    }
  });
  float largest = 0.0f;
  for (const KXTileRowScan& scan : rows) {
    if (!scan.finite) return;
    largest = std::max(largest, scan.largest);
  }
  out->tilesX = tilesX;
  out->tilesY = tilesY;
  // Each of the three mixes of a bilinear sample may round below its lower corner by a few units
  // in the last place of the values it mixes.
  out->slack = 1e-12 * largest;
  out->usable = true;
}

double kxFieldTileLowerBound(const KXFieldTileBound& b, double gx0, double gy0, double gx1, double gy1)
{
  if (!b.usable || !std::isfinite(gx0) || !std::isfinite(gy0) || !std::isfinite(gx1) || !std::isfinite(gy1)) {
    return -HUGE_VAL;
  }
  // The cells the sampler reads for positions in [lo, hi]: the position clamped into the grid, its
  // floor and the next cell (the last one again at the border); a hair wider against rounding.
  const auto cells = [](double lo, double hi, int size, int* first, int* last) {
    const double end = size - 1;
    const double a = std::clamp(std::min(lo, hi) - 1e-6 * (1.0 + std::fabs(lo)), 0.0, end);
    const double z = std::clamp(std::max(lo, hi) + 1e-6 * (1.0 + std::fabs(hi)), 0.0, end);
    *first = static_cast<int>(a);
    *last = std::min(static_cast<int>(z) + 1, size - 1);
  };
  int cx0, cx1, cy0, cy1;
  cells(gx0, gx1, b.view.width, &cx0, &cx1);
  cells(gy0, gy1, b.view.height, &cy0, &cy1);
  float lowest = HUGE_VALF;
  for (int ty = cy0 >> kKXFieldTileShift; ty <= cy1 >> kKXFieldTileShift; ++ty) {
    const float* mins = b.tileMin.data() + static_cast<size_t>(ty) * b.tilesX;
    for (int tx = cx0 >> kKXFieldTileShift; tx <= cx1 >> kKXFieldTileShift; ++tx) lowest = std::min(lowest, mins[tx]);
  }
  // The mix, then its conversion to single precision: at most a unit in the last place of a
  // float below the lowest cell.
  const double m = static_cast<double>(lowest) - b.slack;
  return m - 1e-6 * std::fabs(m) - 1e-30;
}
