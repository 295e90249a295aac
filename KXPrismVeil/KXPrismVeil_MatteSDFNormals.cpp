// Edge normals of the distance field: the gradient of the blurred distance, turned toward the
// coverage gradient near the edge when asked, then blurred and locked back to the sharp normals
// at the edge itself. This unit also holds the baseline form of the field's per-cell loops.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFForm.h"
#include "KXPrismVeil_MatteSDFSweep.h"
#include "KXPrismVeil_WorkerTeam.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define KX_SDF_SSE2 1
#endif

namespace {

#if defined(KX_SDF_SSE2)
// Every x86-64 processor has SSE2: four cells to an instruction.
struct KXSdfSse2 {
  typedef __m128 R;
  static constexpr size_t kLanes = 4;
  static KX_SDF_INLINE R set1(float v) { return _mm_set1_ps(v); }
  static KX_SDF_INLINE R load(const float* p) { return _mm_loadu_ps(p); }
  static KX_SDF_INLINE void store(float* p, R v) { _mm_storeu_ps(p, v); }
  static KX_SDF_INLINE R add(R a, R b) { return _mm_add_ps(a, b); }
  static KX_SDF_INLINE R sub(R a, R b) { return _mm_sub_ps(a, b); }
  static KX_SDF_INLINE R mul(R a, R b) { return _mm_mul_ps(a, b); }
  static KX_SDF_INLINE R div(R a, R b) { return _mm_div_ps(a, b); }
  static KX_SDF_INLINE R sqrt(R a) { return _mm_sqrt_ps(a); }
  static KX_SDF_INLINE R min(R a, R b) { return _mm_min_ps(a, b); }
  static KX_SDF_INLINE R max(R a, R b) { return _mm_max_ps(a, b); }
  static KX_SDF_INLINE R gt(R a, R b) { return _mm_cmpgt_ps(a, b); }
  static KX_SDF_INLINE R lt(R a, R b) { return _mm_cmplt_ps(a, b); }
  static KX_SDF_INLINE R le(R a, R b) { return _mm_cmple_ps(a, b); }
  static KX_SDF_INLINE R and_(R a, R b) { return _mm_and_ps(a, b); }
  static KX_SDF_INLINE R andnot(R m, R a) { return _mm_andnot_ps(m, a); }
  static KX_SDF_INLINE R xor_(R a, R b) { return _mm_xor_ps(a, b); }
  static KX_SDF_INLINE R select(R m, R a, R b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
};

const KXSdfRowLoops sBaselineLoops = KX_SDF_ROW_LOOPS(KXSdfSse2);
#else
void sScalarRowTaps(const float* r, float* out, int width)
{
  const int last = width - 1;
  out[0] = r[0] + 2.0f * r[0] + r[1];
  for (int x = 1; x < last; ++x) out[x] = r[x - 1] + 2.0f * r[x] + r[x + 1];
  out[last] = r[last - 1] + 2.0f * r[last] + r[last];
}

void sScalarColumnTaps(const float* up, const float* mid, const float* down, float* out, int width)
{
  for (int x = 0; x < width; ++x) out[x] = (up[x] + 2.0f * mid[x] + down[x]) * 0.0625f;
}

void sScalarSignedRow(const float* raw, const float* d2in, const float* d2out, int n, float* out)
{
  for (int i = 0; i < n; ++i) out[i] = KXMatteSDF::signedCellDistance(raw[i], d2in[i], d2out[i]);
}

void sScalarGradientRow(const float* sUp, const float* sMid, const float* sDown, const float* cUp, const float* cMid,
                        const float* cDown, const float* dist, int width, float* outX, float* outY)
{
  for (int x = 0; x < width; ++x) {
    sSdfGradientCell(sUp, sMid, sDown, cUp, cMid, cDown, dist, x, x > 0 ? x - 1 : 0, x + 1 < width ? x + 1 : width - 1,
                     outX, outY);
  }
}

void sScalarLockRow(const float* blurX, const float* blurY, const float* sharpX, const float* sharpY,
                    const float* dist, int n, float* outX, float* outY)
{
  for (int i = 0; i < n; ++i) sSdfLockCell(blurX, blurY, sharpX, sharpY, dist, i, outX, outY);
}

const KXSdfRowLoops sBaselineLoops = {&sScalarRowTaps, &sScalarColumnTaps, &sScalarSignedRow, &sScalarGradientRow,
                                      &sScalarLockRow};
#endif

}  // namespace

const KXSdfRowLoops& kxSdfRowLoops()
{
#if defined(__x86_64__) && defined(__GNUC__)
  if (kxActiveCpuForm() == kKXCpuFormAvx2) return kxSdfRowLoopsAvx2();
#endif
  return sBaselineLoops;
}

namespace {

void sNormalsGradientBand(const KXSdfNormalsGrids& grids, int first, int last)
{
  const int w = grids.width;
  const int h = grids.height;
  const float* dist = grids.dist;
  const float* cov = grids.coverage;
  const KXSdfRowLoops& loops = kxSdfRowLoops();
  // The gradient is taken from the distance blurred once, whose rows the blur's sweep makes as the
  // gradient needs them: a band sweeps from the row above it to the row below it and keeps the
  // last three blurred rows, so the blurred distance is never stored.
  KXGridBlurSweep sweep(w, h, 1);
  std::vector<float> ring(static_cast<size_t>(3) * w);
  auto blurred = [&](int row) { return &ring[static_cast<size_t>(row % 3) * w]; };
  const int top = std::max(first - 1, 0);
  sweep.begin(dist, top);
  int made = top - 1;  // the last blurred row in the ring
  for (int y = first; y <= last; ++y) {
    const int up = y > 0 ? y - 1 : 0;  // y points up: the previous row
    const int down = y + 1 < h ? y + 1 : h - 1;
    while (made < down) {
      ++made;
      sweep.row(made, blurred(made));
    }
    const size_t row = static_cast<size_t>(y) * w;
    const size_t upAt = static_cast<size_t>(up) * w;
    const size_t downAt = static_cast<size_t>(down) * w;
    loops.gradientRow(blurred(up), blurred(y), blurred(down), cov ? cov + upAt : nullptr, cov ? cov + row : nullptr,
                      cov ? cov + downAt : nullptr, dist + row, w, grids.sharpX + row, grids.sharpY + row);
  }
}

void sNormalsLockBand(const KXSdfNormalsGrids& grids, int first, int last)
{
  // The blurred normals are never stored either: the lock takes each row of them as the blur
  // makes it and writes the field's normals.
  const KXSdfRowLoops& loops = kxSdfRowLoops();
  const int w = grids.width;
  kxSdfBlurPairRowsBand(grids.sharpX, grids.sharpY, w, grids.height, grids.passes, first, last,
                        [&](int y, const float* blurX, const float* blurY) {
                          const size_t row = static_cast<size_t>(y) * w;
                          loops.lockRow(blurX, blurY, grids.sharpX + row, grids.sharpY + row, grids.dist + row, w,
                                        grids.normalX + row, grids.normalY + row);
                        });
}

}  // namespace

void kxSdfNormalsStages(const KXSdfNormalsGrids& grids, KXWorkerTeam& team, bool mine, int first, int last)
{
  if (mine) sNormalsGradientBand(grids, first, last);
  // the lock's blur reads sharp normals of the rows around its band
  team.sync();
  if (mine) sNormalsLockBand(grids, first, last);
}

void KXMatteSDF::computeNormals(const std::vector<float>& coverageGrid, int passes, bool blend, uint32_t threads)
{
  if (!ready()) return;
  const size_t cells = distancePx.size();
  const bool useCoverage = blend && coverageGrid.size() == cells;
  // The sharp normals, kept for the edge lock, in grids that ended fields gave back when there are
  // some (already in memory), else in grids nobody has touched yet; each cell is written by a
  // worker before it is read.
  const KXScratchGrid sharpXGrid(cells);
  const KXScratchGrid sharpYGrid(cells);
  normalX.resize(cells);
  normalY.resize(cells);
  const KXSdfNormalsGrids grids{width,
                                height,
                                std::clamp(passes, 2, 6),
                                distancePx.data(),
                                useCoverage ? coverageGrid.data() : nullptr,
                                sharpXGrid.data(),
                                sharpYGrid.data(),
                                normalX.data(),
                                normalY.data()};
  // Both stages in one start of the workers.
  kxRunWorkerTeam(threads, [&](KXWorkerTeam& team, uint32_t member) {
    int first = 0;
    int last = -1;
    const bool mine = team.band(height, member, first, last);
    kxSdfNormalsStages(grids, team, mine, first, last);
  });
}
