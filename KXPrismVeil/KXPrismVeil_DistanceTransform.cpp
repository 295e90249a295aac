// The exact squared distance transform of the distance field: the separable lower envelope of
// parabolas, one pass along the rows and one along the columns, linear in the number of cells.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFDistance.h"
#include "KXPrismVeil_MatteSDFForm.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define KX_SDF_ROWS_SSE2 1
#endif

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

void sEnvelope(const float* f, ptrdiff_t fStride, int n, bool zeroFirst, bool zeroLast, int from, int to, float* d,
               ptrdiff_t dStride, int* v, int64_t* z, int64_t* g);

}  // namespace

namespace {

// Rows of a block a column walk asks for ahead of reading them.
const int kPrefetchRows = 12;

inline void sPrefetch(const float* at)
{
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

// Asks for the cache line `kPrefetchRows` rows below `at` (a cell of row y of a grid `width` cells
// wide): a column walk steps a whole grid row at a time, across pages, where the hardware
// prefetchers do not follow, so without it every row of a block waits for memory.
inline void sPrefetchRowAhead(const float* at, int width, int y, int height)
{
  if (y + kPrefetchRows < height) sPrefetch(at + static_cast<ptrdiff_t>(kPrefetchRows) * width);
}

// A band's scratch for blocks of columns: each of a block's columns transformed from where it lies in
// its grid straight into the block's rows (row y, column c at y x kColumnBlock + c), so that a row
// of the block is one run of memory; and one column's vertices, boundaries and parabola heights.
struct KXColumnBlockScratch {
  explicit KXColumnBlockScratch(int rows)
      : height(rows),
        block(static_cast<size_t>(rows) * kColumnBlock),
        v(static_cast<size_t>(rows)),
        z(static_cast<size_t>(rows) + 1),
        g(static_cast<size_t>(rows))
  {
  }

  // Columns x0 .. x0 + count - 1 of a row pass `width` wide through the column envelope into the
  // block.
  void columns(const float* grid, int width, int x0, int count)
  {
    // Each column is read where it lies: the block's rows (a cache line each) are asked for
    // first, so the first column's walk does not wait on every row, and the others find them in
    // the cache.
    for (int y = 0; y < height; ++y) sPrefetch(&grid[static_cast<size_t>(y) * width + x0]);
    for (int c = 0; c < count; ++c) {
      sEnvelope(grid + x0 + c, width, height, false, false, 0, height, block.data() + c, kColumnBlock, v.data(),
                z.data(), g.data());
    }
  }

  int height;
  std::vector<float> block;
  std::vector<int> v;
  std::vector<int64_t> z;
  std::vector<int64_t> g;
};

// The column pass of the transform over one grid, in place, block by block with one start of the
// workers: each block is transformed whole before it is written back.
void sTransformColumns(float* grid, int width, int height, uint32_t threads)
{
  const int blocks = (width + kColumnBlock - 1) / kColumnBlock;
  kxRunRowBands(blocks, threads, [&](int first, int last) {
    KXColumnBlockScratch scratch(height);
    const float* block = scratch.block.data();
    for (int b = first; b <= last; ++b) {
      const int x0 = b * kColumnBlock;
      const int count = std::min(kColumnBlock, width - x0);
      scratch.columns(grid, width, x0, count);
      for (int y = 0; y < height; ++y) {
        std::memcpy(&grid[static_cast<size_t>(y) * width + x0], &block[static_cast<size_t>(y) * kColumnBlock],
                    static_cast<size_t>(count) * sizeof(float));
      }
    }
  });
}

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
namespace {

// The envelope of cells 0 .. n - 1 of a column, cell q's parabola of height f[q x fStride] (taken
// as 0 for the first cell when `zeroFirst` and for the last when `zeroLast`), sampled at cells
// from .. to - 1 into d[q x dStride]. g (n entries) holds f[q] + q^2 as read, so that the
// envelope's later reads of a parabola stay in the first-level cache.
void sEnvelope(const float* f, ptrdiff_t fStride, int n, bool zeroFirst, bool zeroLast, int from, int to, float* d,
               ptrdiff_t dStride, int* v, int64_t* z, int64_t* g)
{
  const int64_t kLowest = std::numeric_limits<int64_t>::min();
  const int64_t kHighest = std::numeric_limits<int64_t>::max();
  int k = 0;
  v[0] = 0;
  z[0] = kLowest;
  z[1] = kHighest;
  g[0] = zeroFirst ? 0 : static_cast<int64_t>(f[0]);
  const int last = zeroLast ? n - 1 : n;
  for (int q = 1; q < n; ++q) {
    const int64_t fq = (q < last ? static_cast<int64_t>(f[q * fStride]) : 0) + int64_t{q} * q;
    g[q] = fq;
    int64_t s = 0;
    for (;;) {
      const int64_t p = v[k];
      const int64_t num = fq - g[p];
      const int64_t den = 2 * (int64_t{q} - p);
#if defined(__SIZEOF_INT128__)
      // floor(num / den) > z exactly when num >= (z + 1) x den (den > 0): the test needs no
      // division, only the boundary that is kept does. In 128 bits the product cannot overflow
      // (z + 1 is a quotient of two 64-bit values).
      if (k != 0 && static_cast<__int128>(num) < static_cast<__int128>(z[k] + 1) * den) {
        --k;
        continue;
      }
#endif
      s = sFloorDiv(num, den);
#if defined(__SIZEOF_INT128__)
      break;
#else
      // The first parabola is never dropped, whatever the values: k stays inside the arrays.
      if (k == 0 || s > z[k]) break;
      --k;
#endif
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kHighest;
  }
  k = 0;
  for (int q = from; q < to; ++q) {
    while (z[k + 1] < q) ++k;
    const int64_t p = v[k];
    const int64_t dq = int64_t{q} - p;
    d[q * dStride] = static_cast<float>(dq * dq + (g[p] - p * p));
  }
}

// One column of the signed distance's column stage, n cells end to end: `raw` its coverage and
// `rowDist` its row stage's squared distances to the other kind; the squared distance of every
// cell to the nearest cell of the other kind into d.
//
// A run of cells of one kind, a .. b - 1, needs only the parabolas of the run and of the cells just
// outside it, a - 1 and b, which are of the other kind and so at distance 0 from it: a cell r beyond
// b gives (q - r)^2 + f[r] >= (q - r)^2 > (q - b)^2 at every q of the run, so b's parabola lies
// below r's there (and the same before a - 1). Each run's envelope thus gives the exact value of the
// whole column's transform to the other kind, and one walk of the column serves both transforms,
// each cell entering one envelope instead of two.
void sColumnRuns(const float* raw, const float* rowDist, int n, float* d, int* v, int64_t* z, int64_t* g)
{
  for (int a = 0; a < n;) {
    const bool inside = raw[a] >= KXMatteSDF::kInsideCoverage;
    int b = a + 1;
    while (b < n && (raw[b] >= KXMatteSDF::kInsideCoverage) == inside) ++b;
    const int lo = a > 0 ? a - 1 : a;
    const int hi = b < n ? b + 1 : b;
    sEnvelope(rowDist + lo, 1, hi - lo, a > 0, b < n, a - lo, b - lo, d + lo, 1, v, z, g);
    a = b;
  }
}

}  // namespace

void KXMatteSDF::distanceTransform1D(const float* f, int n, float* d, int* v, int64_t* z)
{
  if (n < 1) return;
  std::vector<int64_t> g(static_cast<size_t>(n));
  sEnvelope(f, 1, n, false, false, 0, n, d, 1, v, z, g.data());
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
  kxReserveLargePages(out, cells);
  out.resize(cells);
  kxRunRowBands(height, threads, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const size_t at = static_cast<size_t>(y) * width;
      sRowPass(&mask[at], width, &out[at]);
    }
  });

  sTransformColumns(out.data(), width, height, threads);
}

void KXMatteSDF::buildSignedDistance(const std::vector<float>& raw, int width, int height, std::vector<float>& out,
                                     uint32_t threads)
{
  const size_t cells = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  if (width < 1 || height < 1 || raw.size() != cells) {
    out.clear();
    return;
  }
  buildSignedDistance(raw.data(), width, height, out, threads);
}

void KXMatteSDF::buildSignedDistance(const float* raw, int width, int height, std::vector<float>& out,
                                     uint32_t threads)
{
  if (!raw || width < 1 || height < 1) {
    out.clear();
    return;
  }
  const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  kxReserveLargePages(out, cells);
  out.resize(cells);
  kxRunRowBands(height, threads, [&](int first, int last) { kxSdfDistanceRows(raw, width, first, last, out.data()); });
  kxSdfDistanceColumns(raw, width, height, out.data(), threads);
}

namespace {

// The tile of the column stage's turns between rows and columns.
const size_t kTile = 4;

// dst[j x dstStride + i] = src[i x srcStride + j] for i < rows, j < cols: `rows` (at most kTile)
// rows of a grid turned into columns; a whole 4 x 4 tile at a time in four loads and four stores.
void sTransposeRows(const float* src, size_t srcStride, size_t rows, size_t cols, float* dst, size_t dstStride)
{
  size_t j = 0;
#if defined(KX_SDF_ROWS_SSE2)
  if (rows == kTile) {
    for (; j + kTile <= cols; j += kTile) {
      __m128 r0 = _mm_loadu_ps(src + j);
      __m128 r1 = _mm_loadu_ps(src + srcStride + j);
      __m128 r2 = _mm_loadu_ps(src + 2 * srcStride + j);
      __m128 r3 = _mm_loadu_ps(src + 3 * srcStride + j);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(dst + j * dstStride, r0);
      _mm_storeu_ps(dst + (j + 1) * dstStride, r1);
      _mm_storeu_ps(dst + (j + 2) * dstStride, r2);
      _mm_storeu_ps(dst + (j + 3) * dstStride, r3);
    }
  }
#endif
  for (; j < cols; ++j)
    for (size_t i = 0; i < rows; ++i) dst[j * dstStride + i] = src[i * srcStride + j];
}

// Rows narrower than this count their cells exactly in float (below 2^24), so a run's distances
// may be worked out four cells at a time in float.
const int kFloatExactWidth = 1 << 24;

// The first cell at or after `from` (and before `width`) whose kind (coverage at least 0.5, or not)
// is not `inside`; `width` when there is none.
int sRunEnd(const float* c, int from, int width, bool inside)
{
  int q = from;
#if defined(KX_SDF_ROWS_SSE2)
  // four cells to a comparison while all four are of the run's kind (an ordered comparison, so
  // not-a-number is outside, as below)
  const __m128 half = _mm_set1_ps(KXMatteSDF::kInsideCoverage);
  const int same = inside ? 0xF : 0;
  while (q + 4 <= width && _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(c + q), half)) == same) q += 4;
#endif
  while (q < width && (c[q] >= KXMatteSDF::kInsideCoverage) == inside) ++q;
  return q;
}

// Cells a .. b - 1 of a run, whose nearest cells of the other kind lie at `left` (< a, or -1 for
// none) and `right` (>= b, or -1 for none): the squared distance to the nearer one, kInfDistanceSq
// for neither. The distance is a whole number of cells, so squaring the nearer of the two gives the
// smaller of the two squares, as the sweeps did.
void sFillRunDistances(float* out, int a, int b, int left, int right, int width)
{
  if (left < 0 && right < 0) {
    std::fill(out + a, out + b, KXMatteSDF::kInfDistanceSq);
    return;
  }
  int q = a;
#if defined(KX_SDF_ROWS_SSE2)
  if (width < kFloatExactWidth) {
    const float inf = std::numeric_limits<float>::infinity();
    const __m128 l = _mm_set1_ps(left < 0 ? -inf : static_cast<float>(left));
    const __m128 r = _mm_set1_ps(right < 0 ? inf : static_cast<float>(right));
    const __m128 step = _mm_set1_ps(4.0f);
    __m128 at = _mm_add_ps(_mm_set1_ps(static_cast<float>(q)), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
    for (; q + 4 <= b; q += 4) {
      const __m128 t = _mm_min_ps(_mm_sub_ps(at, l), _mm_sub_ps(r, at));
      _mm_storeu_ps(out + q, _mm_mul_ps(t, t));
      at = _mm_add_ps(at, step);
    }
  }
#else
  (void)width;
#endif
  for (; q < b; ++q) {
    const int t = left < 0 ? right - q : (right < 0 ? q - left : std::min(q - left, right - q));
    const float d = static_cast<float>(t);
    out[q] = d * d;
  }
}

}  // namespace

void kxSdfDistanceRows(const float* raw, int width, int first, int last, float* toOther)
{
  // Run by run: a run's nearest cells of the other kind along the row are the cells just before and
  // just after it, so each cell's distance is the one to the nearer end of its run plus one. The
  // values a forward and a backward sweep give, without a branch or a conversion per cell.
  for (int y = first; y <= last; ++y) {
    const size_t at = static_cast<size_t>(y) * width;
    const float* c = raw + at;
    float* out = toOther + at;
    for (int a = 0; a < width;) {
      const bool inside = c[a] >= KXMatteSDF::kInsideCoverage;
      const int b = sRunEnd(c, a + 1, width, inside);
      sFillRunDistances(out, a, b, a > 0 ? a - 1 : -1, b < width ? b : -1, width);
      a = b;
    }
  }
}

int kxSdfDistanceColumnBlocks(int width) { return (width + kColumnBlock - 1) / kColumnBlock; }

void kxSdfDistanceColumnBand(const float* raw, int width, int height, float* grid, int firstBlock, int lastBlock)
{
  const KXSdfRowLoops& loops = kxSdfRowLoops();
  // Each block of columns is turned into columns laid end to end, its coverage and its row
  // distances, read row by row; walked column by column there; and its signed distances written
  // back row by row. A walk down the grid itself steps a whole row at a time, and rows a few
  // kilobytes apart fall on a handful of cache sets, so the block's lines kept evicting each other
  // and every step waited on the next level.
  const size_t h = static_cast<size_t>(height);
  std::vector<float> columns(2 * kColumnBlock * h);
  float* colRaw = columns.data();
  float* colRow = colRaw + kColumnBlock * h;
  KXColumnBlockScratch scratch(height);
  float* colOut = scratch.block.data();  // the same room, its columns end to end
  for (int b = firstBlock; b <= lastBlock; ++b) {
    const int x0 = b * kColumnBlock;
    const int count = std::min(kColumnBlock, width - x0);
    for (size_t y = 0; y < h; y += kTile) {
      const size_t at = y * width + x0;
      for (size_t r = y; r < std::min(y + kTile, h); ++r) {
        sPrefetchRowAhead(raw + r * width + x0, width, static_cast<int>(r), height);
        sPrefetchRowAhead(grid + r * width + x0, width, static_cast<int>(r), height);
      }
      sTransposeRows(raw + at, width, std::min(kTile, h - y), count, colRaw + y, h);
      sTransposeRows(grid + at, width, std::min(kTile, h - y), count, colRow + y, h);
    }
    for (int c = 0; c < count; ++c) {
      float* out = colOut + c * h;
      sColumnRuns(colRaw + c * h, colRow + c * h, height, out, scratch.v.data(), scratch.z.data(), scratch.g.data());
      loops.signedRow(colRaw + c * h, out, height, out);
    }
    for (size_t y = 0; y < h; y += kTile) {
      const size_t rows = std::min(kTile, h - y);
      for (size_t c = 0; c < static_cast<size_t>(count); c += kTile) {
        sTransposeRows(colOut + c * h + y, h, static_cast<size_t>(std::min<size_t>(kTile, count - c)), rows,
                       grid + y * width + x0 + c, width);
      }
    }
  }
}

void kxSdfDistanceColumns(const float* raw, int width, int height, float* grid, uint32_t threads)
{
  // Bands are runs of whole blocks, in one start of the workers.
  kxRunRowBands(kxSdfDistanceColumnBlocks(width), threads,
                [&](int first, int last) { kxSdfDistanceColumnBand(raw, width, height, grid, first, last); });
}
