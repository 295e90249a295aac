#include "KXPrismVeil_FieldTileBound.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_Sampling.h"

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

// Folds cells [x0, x1) of a row into the tiles' minimums and the scan, one cell at a time.
void sFoldCells(const float* d, const float* nx, const float* ny, int x0, int x1, float* mins, KXTileRowScan* scan)
{
  scan->finite &= sAllFinite(d + x0, x1 - x0);
  if (nx) scan->finite &= sAllFinite(nx + x0, x1 - x0);
  if (ny) scan->finite &= sAllFinite(ny + x0, x1 - x0);
  for (int x = x0; x < x1; ++x) {
    float& m = mins[x >> kKXFieldTileShift];
    m = std::min(m, d[x]);
    scan->largest = std::max(scan->largest, std::fabs(d[x]));
  }
}

// One tile row: rows y0 .. y1 - 1 of a grid W cells wide into its tiles' minimums.
KXTileRowScan sScanTileRow(const KXMatteSDFGridView& view, int y0, int y1, float* mins)
{
  const int W = view.width;
  KXTileRowScan scan{true, 0.0f};
#if KX_SAMPLING_SSE2
  // Whole tiles four lanes at a time: each lane keeps the least of its column over the tile's rows,
  // and the lanes are folded once per tile at the end. A lane is finite when its magnitude is at
  // most the largest float (not for not-a-number).
  const int whole = W & ~(kKXFieldTileCells - 1);
  const int tiles = whole >> kKXFieldTileShift;
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 limit = _mm_set1_ps(FLT_MAX);
  __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
  __m128 largest = _mm_setzero_ps();
  std::vector<float> least(static_cast<size_t>(tiles) * 4, HUGE_VALF);  // four lanes a tile
  for (int y = y0; y < y1; ++y) {
    const size_t at = static_cast<size_t>(y) * W;
    const float* d = view.distancePx + at;
    const float* nx = view.normalX ? view.normalX + at : nullptr;
    const float* ny = view.normalY ? view.normalY + at : nullptr;
    for (int t = 0; t < tiles; ++t) {
      const int x = t << kKXFieldTileShift;
      const __m128 a = _mm_loadu_ps(d + x);
      const __m128 b = _mm_loadu_ps(d + x + 4);
      const __m128 ma = _mm_and_ps(a, magnitude);
      const __m128 mb = _mm_and_ps(b, magnitude);
      finite = _mm_and_ps(finite, _mm_and_ps(_mm_cmple_ps(ma, limit), _mm_cmple_ps(mb, limit)));
      largest = _mm_max_ps(largest, _mm_max_ps(ma, mb));
      float* lane = &least[static_cast<size_t>(t) * 4];
      _mm_storeu_ps(lane, _mm_min_ps(_mm_loadu_ps(lane), _mm_min_ps(a, b)));
      if (nx) {
        const __m128 na = _mm_and_ps(_mm_loadu_ps(nx + x), magnitude);
        const __m128 nb = _mm_and_ps(_mm_loadu_ps(nx + x + 4), magnitude);
        finite = _mm_and_ps(finite, _mm_and_ps(_mm_cmple_ps(na, limit), _mm_cmple_ps(nb, limit)));
      }
      if (ny) {
        const __m128 na = _mm_and_ps(_mm_loadu_ps(ny + x), magnitude);
        const __m128 nb = _mm_and_ps(_mm_loadu_ps(ny + x + 4), magnitude);
        finite = _mm_and_ps(finite, _mm_and_ps(_mm_cmple_ps(na, limit), _mm_cmple_ps(nb, limit)));
      }
    }
    sFoldCells(d, nx, ny, whole, W, mins, &scan);
    if (_mm_movemask_ps(finite) != 15) {
      scan.finite = false;
      return scan;
    }
  }
  for (int t = 0; t < tiles; ++t) {
    const float* v = &least[static_cast<size_t>(t) * 4];
    mins[t] = std::min(std::min(mins[t], std::min(v[0], v[1])), std::min(v[2], v[3]));
  }
  float big[4];
  _mm_storeu_ps(big, largest);
  scan.largest = std::max(std::max(scan.largest, std::max(big[0], big[1])), std::max(big[2], big[3]));
#else
  for (int y = y0; y < y1 && scan.finite; ++y) {
    const size_t at = static_cast<size_t>(y) * W;
    sFoldCells(view.distancePx + at, view.normalX ? view.normalX + at : nullptr,
               view.normalY ? view.normalY + at : nullptr, 0, W, mins, &scan);
  }
#endif
  return scan;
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

KXMatteSDFGridView kxReferenceFieldView(const KXMatteSDFGridView& view, const KXGlassReference& reference)
{
  if (!view.distancePx) return view;
  // grid x = u * (fullWidth - 1) - originX names output pixel u * (fullWidth - 1); from the
  // reference's u that pixel is u * reference.spanX - shiftX
  KXMatteSDFGridView r = view;
  r.fullWidth = reference.width;
  r.fullHeight = reference.height;
  r.originX = static_cast<int>(std::clamp<int64_t>(int64_t{view.originX} + reference.shiftX, INT32_MIN, INT32_MAX));
  r.originY = static_cast<int>(std::clamp<int64_t>(int64_t{view.originY} + reference.shiftY, INT32_MIN, INT32_MAX));
  return r;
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
      const KXTileRowScan scan =
          sScanTileRow(view, ty << kKXFieldTileShift, std::min((ty + 1) << kKXFieldTileShift, H), mins);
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
