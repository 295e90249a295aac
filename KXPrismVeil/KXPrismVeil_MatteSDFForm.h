// The distance field's per-cell loops (the 3 x 3 binomial blur's row and column taps, the signed
// distance, the edge normals from the gradients and the edge lock), written once over a register type and compiled in one unit per instruction-set
// form: KXPrismVeil_MatteSDFNormals.cpp for the baseline (SSE2, four cells at once) and
// KXPrismVeil_MatteSDFAvx2.cpp for AVX2 (eight). A lane runs the scalar cell's operations in its
// order: the same IEEE additions, multiplications, divisions and square roots (never fused, never a
// reciprocal), each branch worked out for every lane and the lane's own branch kept, and minimum,
// maximum and the clamps taken with their operands in the order that gives the scalar result for
// not-a-number and signed zeros too. So every form gives the scalar loop's bits. Internal linkage:
// each unit keeps its own copy, compiled for its own form.
#pragma once

#include <cmath>
#include <cstddef>

#include "KXPrismVeil_MatteSDF.h"

#if defined(__GNUC__)
#define KX_SDF_INLINE inline __attribute__((always_inline))
#else
#define KX_SDF_INLINE inline
#endif

// One row of each loop, as the units export them: a table of the form's functions.
struct KXSdfRowLoops {
  // The blur's [1 2 1] across a row of `width` cells (at least 2), the border cells repeated:
  // (left + 2 x centre) + right.
  void (*rowTaps)(const float* r, float* out, int width);
  // The blur's [1 2 1] down three rows of taps, / 16: ((up + 2 x mid) + down) x 0.0625.
  void (*columnTaps)(const float* up, const float* mid, const float* down, float* out, int width);
  // Signed distance of n cells (KXMatteSDF::signedCellDistance) from their raw coverage and their
  // squared distances to the nearest cell of the other kind (to the outside for an inside cell, to
  // the inside for an outside cell: the only one of the two the cell's signed distance reads).
  void (*signedRow)(const float* raw, const float* d2other, int n, float* out);
  // The sharp normals of row cells 0 .. width - 1 (the gradient of the blurred distance, turned
  // toward the coverage gradient near the edge when coverage rows are given): s* the blurred
  // distance's rows above, at and below, c* the coverage's (all null for no blend), dist the row's
  // distances.
  void (*gradientRow)(const float* sUp, const float* sMid, const float* sDown, const float* cUp, const float* cMid,
                      const float* cDown, const float* dist, int width, float* outX, float* outY);
  // The edge lock of n cells: blurred normals moved toward the sharp ones by the closeness to the
  // edge, then limited to length 1 (and set to 0 when shorter than 1e-5).
  void (*lockRow)(const float* blurX, const float* blurY, const float* sharpX, const float* sharpY,
                  const float* dist, int n, float* outX, float* outY);
};

// The loops of the form in use (KXPrismVeil_CpuForm.h).
const KXSdfRowLoops& kxSdfRowLoops();
// The AVX2 form's loops; only for processors that run AVX2.
const KXSdfRowLoops& kxSdfRowLoopsAvx2();

namespace {

inline float sSdfClamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// The sharp normal of one cell: the gradient of the blurred distance s, its length halved and
// limited to 1 as the confidence; then, with coverage rows, turned toward the outward coverage
// direction by the coverage gradient's strength and the closeness to the edge, and normalised.
KX_SDF_INLINE void sSdfGradientCell(const float* sUp, const float* sMid, const float* sDown, const float* cUp,
                                    const float* cMid, const float* cDown, const float* dist, int x, int left,
                                    int right, float* outX, float* outY)
{
  const float gx = sMid[right] - sMid[left];
  const float gy = sUp[x] - sDown[x];
  const float g = std::sqrt(gx * gx + gy * gy);
  float nx = 1.0f;
  float ny = 0.0f;
  if (g > 1e-5f) {
    const float scale = std::min(0.5f * g, 1.0f) / g;
    nx = gx * scale;
    ny = gy * scale;
  }
  if (cMid) {
    const float cx = cMid[right] - cMid[left];
    const float cy = cUp[x] - cDown[x];
    const float c = std::sqrt(cx * cx + cy * cy);
    if (c > 1e-5f) {
      // coverage grows inward, so the outward direction is against its gradient
      const float wgt = sSdfClamp01(8.0f * c) * sSdfClamp01((6.0f - std::fabs(dist[x])) / 6.0f);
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
  outX[x] = nx;
  outY[x] = ny;
}

KX_SDF_INLINE void sSdfLockCell(const float* blurX, const float* blurY, const float* sharpX, const float* sharpY,
                                const float* dist, int i, float* outX, float* outY)
{
  const float t = sSdfClamp01((4.0f - std::fabs(dist[i])) / 4.0f);
  float nx = blurX[i] + t * (sharpX[i] - blurX[i]);
  float ny = blurY[i] + t * (sharpY[i] - blurY[i]);
  const float len = std::sqrt(nx * nx + ny * ny);
  if (len > 1.0f) {
    nx /= len;
    ny /= len;
  } else if (!(len > 1e-5f)) {
    nx = 0.0f;
    ny = 0.0f;
  }
  outX[i] = nx;
  outY[i] = ny;
}

// The register forms. V gives, for `R` holding kLanes floats: set1, load, store, add, sub, mul, div,
// sqrt, min(a, b) = a < b ? a : b, max(a, b) = a > b ? a : b, the ordered comparisons gt, lt and le
// as lane masks, and_, andnot(m, a) = ~m & a, xor_, and select(m, a, b) = m ? a : b.

// std::min(a, b) is b < a ? b : a, std::max(a, b) is a < b ? b : a: the register forms with the
// operands swapped.
template <typename V>
KX_SDF_INLINE typename V::R sStdMin(typename V::R a, typename V::R b) { return V::min(b, a); }
template <typename V>
KX_SDF_INLINE typename V::R sStdMax(typename V::R a, typename V::R b) { return V::max(b, a); }

// sSdfClamp01: x > 0 ? x : 0 first (not-a-number gives 0), then below 1 or 1.
template <typename V>
KX_SDF_INLINE typename V::R sClamp01(typename V::R x)
{
  return V::min(V::max(x, V::set1(0.0f)), V::set1(1.0f));
}

template <typename V>
KX_SDF_INLINE typename V::R sAbs(typename V::R x) { return V::andnot(V::set1(-0.0f), x); }

template <typename V>
void sSdfRowTaps(const float* r, float* out, int width)
{
  typedef typename V::R R;
  const int last = width - 1;
  out[0] = r[0] + 2.0f * r[0] + r[1];
  const R two = V::set1(2.0f);
  int x = 1;
  for (; x + static_cast<int>(V::kLanes) <= last; x += static_cast<int>(V::kLanes)) {
    V::store(out + x, V::add(V::add(V::load(r + x - 1), V::mul(two, V::load(r + x))), V::load(r + x + 1)));
  }
  for (; x < last; ++x) out[x] = r[x - 1] + 2.0f * r[x] + r[x + 1];
  out[last] = r[last - 1] + 2.0f * r[last] + r[last];
}

template <typename V>
void sSdfColumnTaps(const float* up, const float* mid, const float* down, float* out, int width)
{
  typedef typename V::R R;
  const R two = V::set1(2.0f);
  const R sixteenth = V::set1(0.0625f);
  int x = 0;
  for (; x + static_cast<int>(V::kLanes) <= width; x += static_cast<int>(V::kLanes)) {
    const R sum = V::add(V::add(V::load(up + x), V::mul(two, V::load(mid + x))), V::load(down + x));
    V::store(out + x, V::mul(sum, sixteenth));
  }
  for (; x < width; ++x) out[x] = (up[x] + 2.0f * mid[x] + down[x]) * 0.0625f;
}

template <typename V>
void sSdfSignedRow(const float* raw, const float* d2other, int n, float* out)
{
  typedef typename V::R R;
  const R half = V::set1(0.5f);
  const R zero = V::set1(0.0f);
  int i = 0;
  for (; i + static_cast<int>(V::kLanes) <= n; i += static_cast<int>(V::kLanes)) {
    const R c = V::load(raw + i);
    const R inside = V::le(half, c);  // c >= 0.5
    const R far = sStdMax<V>(V::sub(V::sqrt(V::load(d2other + i)), half), zero);
    // a negation flips the sign bit, as the scalar one does (0 - x would make -0 of +0 +0)
    const R d = V::select(inside, V::xor_(far, V::set1(-0.0f)), far);
    const R edge = V::sub(half, c);
    const R ad = sAbs<V>(d);
    const R near = V::and_(V::and_(V::le(ad, V::set1(1.5f)), V::gt(c, V::set1(1e-4f))),
                           V::and_(V::lt(c, V::set1(0.9999f)), V::lt(sAbs<V>(edge), ad)));
    V::store(out + i, V::select(near, edge, d));
  }
  for (; i < n; ++i) out[i] = KXMatteSDF::signedCellDistance(raw[i], d2other[i], d2other[i]);
}

template <typename V>
void sSdfGradientRow(const float* sUp, const float* sMid, const float* sDown, const float* cUp, const float* cMid,
                     const float* cDown, const float* dist, int width, float* outX, float* outY)
{
  typedef typename V::R R;
  const int last = width - 1;
  sSdfGradientCell(sUp, sMid, sDown, cUp, cMid, cDown, dist, 0, 0, width > 1 ? 1 : 0, outX, outY);
  if (width < 2) return;
  const R one = V::set1(1.0f);
  const R zero = V::set1(0.0f);
  const R tiny = V::set1(1e-5f);
  int x = 1;
  for (; x + static_cast<int>(V::kLanes) <= last; x += static_cast<int>(V::kLanes)) {
    const R gx = V::sub(V::load(sMid + x + 1), V::load(sMid + x - 1));
    const R gy = V::sub(V::load(sUp + x), V::load(sDown + x));
    const R g = V::sqrt(V::add(V::mul(gx, gx), V::mul(gy, gy)));
    const R scale = V::div(sStdMin<V>(V::mul(V::set1(0.5f), g), one), g);
    const R strong = V::gt(g, tiny);
    R nx = V::select(strong, V::mul(gx, scale), one);
    R ny = V::select(strong, V::mul(gy, scale), zero);
    if (cMid) {
      const R cx = V::sub(V::load(cMid + x + 1), V::load(cMid + x - 1));
      const R cy = V::sub(V::load(cUp + x), V::load(cDown + x));
      const R c = V::sqrt(V::add(V::mul(cx, cx), V::mul(cy, cy)));
      const R d = V::load(dist + x);
      const R wgt = V::mul(sClamp01<V>(V::mul(V::set1(8.0f), c)),
                           sClamp01<V>(V::div(V::sub(V::set1(6.0f), sAbs<V>(d)), V::set1(6.0f))));
      const R negZero = V::set1(-0.0f);
      const R tx = V::add(nx, V::mul(wgt, V::sub(V::div(V::xor_(cx, negZero), c), nx)));
      const R ty = V::add(ny, V::mul(wgt, V::sub(V::div(V::xor_(cy, negZero), c), ny)));
      const R len = V::sqrt(V::add(V::mul(tx, tx), V::mul(ty, ty)));
      const R keep = V::gt(len, tiny);
      const R bx = V::select(keep, V::div(tx, len), one);
      const R by = V::select(keep, V::div(ty, len), zero);
      const R turned = V::gt(c, tiny);
      nx = V::select(turned, bx, nx);
      ny = V::select(turned, by, ny);
    }
    V::store(outX + x, nx);
    V::store(outY + x, ny);
  }
  for (; x <= last; ++x) {
    sSdfGradientCell(sUp, sMid, sDown, cUp, cMid, cDown, dist, x, x - 1, x < last ? x + 1 : last, outX, outY);
  }
}

template <typename V>
void sSdfLockRow(const float* blurX, const float* blurY, const float* sharpX, const float* sharpY, const float* dist,
                 int n, float* outX, float* outY)
{
  typedef typename V::R R;
  const R zero = V::set1(0.0f);
  const R one = V::set1(1.0f);
  int i = 0;
  for (; i + static_cast<int>(V::kLanes) <= n; i += static_cast<int>(V::kLanes)) {
    const R t = sClamp01<V>(V::div(V::sub(V::set1(4.0f), sAbs<V>(V::load(dist + i))), V::set1(4.0f)));
    const R bx = V::load(blurX + i);
    const R by = V::load(blurY + i);
    const R nx = V::add(bx, V::mul(t, V::sub(V::load(sharpX + i), bx)));
    const R ny = V::add(by, V::mul(t, V::sub(V::load(sharpY + i), by)));
    const R len = V::sqrt(V::add(V::mul(nx, nx), V::mul(ny, ny)));
    const R longer = V::gt(len, one);
    const R kept = V::gt(len, V::set1(1e-5f));
    // longer: divided; else kept as it is when longer than 1e-5; else 0
    const R x = V::select(longer, V::div(nx, len), V::select(kept, nx, zero));
    const R y = V::select(longer, V::div(ny, len), V::select(kept, ny, zero));
    V::store(outX + i, x);
    V::store(outY + i, y);
  }
  for (; i < n; ++i) sSdfLockCell(blurX, blurY, sharpX, sharpY, dist, i, outX, outY);
}

}  // namespace

// The table of a form's loops for register type V.
#define KX_SDF_ROW_LOOPS(V) \
  KXSdfRowLoops { &sSdfRowTaps<V>, &sSdfColumnTaps<V>, &sSdfSignedRow<V>, &sSdfGradientRow<V>, &sSdfLockRow<V> }
