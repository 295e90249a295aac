// The exact squared distance transform of the distance field: the separable lower envelope of
// parabolas, one pass along the rows and one along the columns, linear in the number of cells.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteSDF.h"

namespace {

// Columns gathered side by side, so that each row is read as one cache line.
const int kColumnBlock = 16;

// Squared distance of every cell of a mask row to the nearest set cell of that row, kInf where
// the row has none. For a row of zeros and kInf this is exactly what the envelope gives (the
// nearest set cell's parabola is the lowest one at every position), so the row pass scans for the
// nearest set cell on each side instead of building an envelope: two sequential sweeps without a
// division, faster than the envelope, and exact at any width.
void sRowPass(const uint8_t* mask, int n, float* out)
{
  const float kInf = KXMatteSDF::kInfDistanceSq;
  int last = -1;
  for (int q = 0; q < n; ++q) {
    if (mask[q]) last = q;
    if (last < 0) {
      out[q] = kInf;
    } else {
      const float dq = static_cast<float>(q - last);
      out[q] = dq * dq;
    }
  }
  if (last < 0) return;  // no set cell: kInf throughout
  int next = -1;
  for (int q = n - 1; q >= 0; --q) {
    if (mask[q]) next = q;
    if (next >= 0) {
      const float dq = static_cast<float>(next - q);
      out[q] = std::min(out[q], dq * dq);
    }
  }
}

}  // namespace

namespace {

// q / d rounded towards minus infinity, for d > 0.
inline int64_t sFloorDiv(int64_t q, int64_t d)
{
  const int64_t t = q / d;
  return (q % d != 0 && q < 0) ? t - 1 : t;
}

}  // namespace

// The envelope works in whole numbers: f holds squared cell distances or kInfDistanceSq, all
// whole numbers that a 64-bit integer holds exactly, so every parabola value is exact and each
// boundary is kept as the last cell at or before the intersection (the floor of s). A cell q then
// lies beyond boundary s exactly when q > floor(s), and a parabola whose span holds no cell may be
// dropped without changing any cell's value. In float, f + q^2 stops being exact once the grid is
// taller than about 4,096 cells, and feature cells then came out at distance 1 or 2.
void KXMatteSDF::distanceTransform1D(const float* f, int n, float* d, int* v, int64_t* z)
{
  if (n < 1) return;
  const int64_t kLowest = std::numeric_limits<int64_t>::min();
  const int64_t kHighest = std::numeric_limits<int64_t>::max();
  int k = 0;
  v[0] = 0;
  z[0] = kLowest;
  z[1] = kHighest;
  for (int q = 1; q < n; ++q) {
    const int64_t fq = static_cast<int64_t>(f[q]) + int64_t{q} * q;
    int64_t s = 0;
    for (;;) {
      const int64_t p = v[k];
      s = sFloorDiv(fq - (static_cast<int64_t>(f[p]) + p * p), 2 * (int64_t{q} - p));
      // The first parabola is never dropped, whatever the values: k stays inside the arrays.
      if (k == 0 || s > z[k]) break;
      --k;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kHighest;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const int64_t dq = int64_t{q} - v[k];
    d[q] = static_cast<float>(dq * dq + static_cast<int64_t>(f[v[k]]));
  }
}

void KXMatteSDF::buildSquaredDistance(const std::vector<uint8_t>& mask, size_t featureCount, int width, int height,
                                      std::vector<float>& out, uint32_t threads)
{
  if (width < 1 || height < 1) {
    out.clear();
    return;
  }
  const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (featureCount == 0 || mask.size() != cells) {
    out.assign(cells, kInfDistanceSq);
    return;
  }
  // Rows into the output, then the columns in place: each block of columns is gathered before it
  // is written back.
  out.resize(cells);
  kxRunRowBands(height, threads, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const size_t at = static_cast<size_t>(y) * width;
      sRowPass(&mask[at], width, &out[at]);
    }
  });

  const int blocks = (width + kColumnBlock - 1) / kColumnBlock;
  kxRunRowBands(blocks, threads, [&](int first, int last) {
    // Scratch sized once per band: gathered columns, their results, vertices and boundaries.
    std::vector<float> f(static_cast<size_t>(height) * kColumnBlock);
    std::vector<float> d(static_cast<size_t>(height));
    std::vector<int> v(static_cast<size_t>(height));
    std::vector<int64_t> z(static_cast<size_t>(height) + 1);
    for (int b = first; b <= last; ++b) {
      const int x0 = b * kColumnBlock;
      const int count = std::min(kColumnBlock, width - x0);
      for (int y = 0; y < height; ++y) {
        const float* src = &out[static_cast<size_t>(y) * width + x0];
        for (int c = 0; c < count; ++c) f[static_cast<size_t>(c) * height + y] = src[c];
      }
      for (int c = 0; c < count; ++c) {
        distanceTransform1D(&f[static_cast<size_t>(c) * height], height, d.data(), v.data(), z.data());
        for (int y = 0; y < height; ++y) out[static_cast<size_t>(y) * width + x0 + c] = d[y];
      }
    }
  });
}
