// Reading the CPU distance field at texture coordinates: bilinear grid samples clamped to the
// grid, distances extended beyond it, the edge probe, and the C-style queries with their
// not-ready answers.
#include <algorithm>
#include <cmath>

#include "KXPrismVeil_MatteSDF.h"

namespace {

// Sampled distances from here on are the transform's "no edge anywhere" and are not extended.
const float kNoEdgeDistance = 1e5f;

// 0..1; not-a-number gives 0.
inline double sClamp01(double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }

// The corners and fractions of one bilinear grid lookup, the point clamped into the grid.
struct KXGridTap {
  size_t i00, i10, i01, i11;
  double tx, ty;
  double outside;  // distance in cells from the point to the clamped point
};

inline double sClampAxis(double g, int size)
{
  const double last = size - 1;
  return g > 0.0 ? (g < last ? g : last) : 0.0;  // not-a-number gives 0
}

KXGridTap sGridTap(const KXMatteSDFGridView& f, double u, double v)
{
  // the compositor's spans: an output one pixel wide or high spans one pixel, as the kernels take it
  const double gx = u * std::max(f.fullWidth - 1, 1) - f.originX;
  const double gy = (1.0 - v) * std::max(f.fullHeight - 1, 1) - f.originY;
  const double cx = sClampAxis(gx, f.width);
  const double cy = sClampAxis(gy, f.height);
  const int x0 = static_cast<int>(cx);  // the floor: cx and cy are not negative
  const int y0 = static_cast<int>(cy);
  const int x1 = std::min(x0 + 1, f.width - 1);
  const int y1 = std::min(y0 + 1, f.height - 1);
  KXGridTap t;
  const size_t w = static_cast<size_t>(f.width);
  t.i00 = static_cast<size_t>(y0) * w + x0;
  t.i10 = static_cast<size_t>(y0) * w + x1;
  t.i01 = static_cast<size_t>(y1) * w + x0;
  t.i11 = static_cast<size_t>(y1) * w + x1;
  t.tx = cx - x0;
  t.ty = cy - y0;
  const double ox = gx - cx;
  const double oy = gy - cy;
  t.outside = ox == 0.0 && oy == 0.0 ? 0.0 : std::sqrt(ox * ox + oy * oy);
  return t;
}

inline double sBilinear(double a00, double a10, double a01, double a11, double tx, double ty)
{
  const double top = a00 + (a10 - a00) * tx;
  const double bottom = a01 + (a11 - a01) * tx;
  return top + (bottom - top) * ty;
}

// The grid when it holds width x height cells, else null.
inline const float* sGridOf(const KXMatteSDF& f, const std::vector<float>& grid)
{
  return f.width >= 1 && f.height >= 1 &&
                 grid.size() == static_cast<size_t>(f.width) * static_cast<size_t>(f.height)
             ? grid.data()
             : nullptr;
}

KXMatteSDFGridView sViewOf(const KXMatteSDF& f)
{
  return {f.width,         f.height,          f.fullWidth,          f.fullHeight,        f.originX,
          f.originY,       sGridOf(f, f.distancePx), sGridOf(f, f.normalX), sGridOf(f, f.normalY)};
}

// A grid's value at a tap; the caller has checked the grid.
inline double sTapValue(const float* grid, const KXGridTap& t)
{
  return sBilinear(grid[t.i00], grid[t.i10], grid[t.i01], grid[t.i11], t.tx, t.ty);
}

// The interpolated length of two grids' vectors at a tap; the caller has checked both.
inline double sTapLength(const float* gx, const float* gy, const KXGridTap& t)
{
  auto length = [&](size_t i) {
    return std::sqrt(static_cast<double>(gx[i]) * gx[i] + static_cast<double>(gy[i]) * gy[i]);
  };
  return sBilinear(length(t.i00), length(t.i10), length(t.i01), length(t.i11), t.tx, t.ty);
}

// A distance of the grid, and a point beyond the grid at least as far outside as the border says
// plus its distance to the grid.
inline float sExtend(float d, double outside)
{
  if (outside > 0.0 && d < kNoEdgeDistance) return static_cast<float>(std::max(static_cast<double>(d), 0.0) + outside);
  return d;
}

void sWriteFarOutside(float* distancePx, float* normalX, float* normalY)
{
  if (distancePx) *distancePx = kKXMatteSDFFarOutside;
  if (normalX) *normalX = 1.0f;
  if (normalY) *normalY = 0.0f;
}

void sWriteNotReadyProbe(float* distancePx, float* normalX, float* normalY, float* edgeConfidence,
                         float* frontConfidence)
{
  sWriteFarOutside(distancePx, normalX, normalY);
  if (edgeConfidence) *edgeConfidence = 0.0f;
  if (frontConfidence) *frontConfidence = 0.0f;
}

}  // namespace

float kxSdfViewSampleGrid(const KXMatteSDFGridView& f, const float* grid, double u, double v, float fallback,
                          double* outside)
{
  if (!grid || f.width < 1 || f.height < 1 || f.fullWidth < 1 || f.fullHeight < 1) {
    if (outside) *outside = 0.0;
    return fallback;
  }
  const KXGridTap t = sGridTap(f, u, v);
  if (outside) *outside = t.outside;
  return static_cast<float>(sTapValue(grid, t));
}

float kxSdfViewSampleDistancePx(const KXMatteSDFGridView& f, double u, double v)
{
  double outside = 0.0;
  const float d = kxSdfViewSampleGrid(f, f.distancePx, u, v, kKXMatteSDFFarOutside, &outside);
  return sExtend(d, outside);
}

float kxSdfViewSampleCoverage(const KXMatteSDFGridView& f, double u, double v)
{
  return static_cast<float>(sClamp01(0.5 - static_cast<double>(kxSdfViewSampleDistancePx(f, u, v))));
}

void kxSdfViewSampleProbe(const KXMatteSDFGridView& f, double u, double v, float* distance, float* nxOut,
                          float* nyOut, float* edgeConfidence, float* frontConfidence)
{
  if (!f.distancePx || f.width < 1 || f.height < 1 || f.fullWidth < 1 || f.fullHeight < 1) {
    sWriteNotReadyProbe(distance, nxOut, nyOut, edgeConfidence, frontConfidence);
    return;
  }
  // One lookup at (u, v) serves the distance and both normal grids.
  const KXGridTap t = sGridTap(f, u, v);
  const double outside = t.outside;
  const float d = sExtend(static_cast<float>(sTapValue(f.distancePx, t)), outside);
  const bool normals = f.normalX && f.normalY;
  const double nx = f.normalX ? static_cast<float>(sTapValue(f.normalX, t)) : 1.0f;
  const double ny = f.normalY ? static_cast<float>(sTapValue(f.normalY, t)) : 0.0f;
  const double nl = normals ? static_cast<float>(sTapLength(f.normalX, f.normalY, t)) : 0.0f;
  const double L = std::sqrt(nx * nx + ny * ny);

  // Central differences about one output pixel apart.
  const double du = 1.0 / (f.fullWidth < 2 ? 1 : f.fullWidth);
  const double dv = 1.0 / (f.fullHeight < 2 ? 1 : f.fullHeight);
  auto at = [&](double uu, double vv) { return static_cast<double>(kxSdfViewSampleDistancePx(f, uu, vv)); };
  double gx = at(u + du, v) - at(u - du, v);
  double gy = at(u, v + dv) - at(u, v - dv);
  double g = std::sqrt(gx * gx + gy * gy);
  if (g < 0.2) {
    // A flat spot (a ridge or the middle of a thin part): look four pixels apart.
    const double wx = (at(u + 4.0 * du, v) - at(u - 4.0 * du, v)) * 0.25;
    const double wy = (at(u, v + 4.0 * dv) - at(u, v - 4.0 * dv)) * 0.25;
    const double wg = std::sqrt(wx * wx + wy * wy);
    if (wg > g) {
      gx = wx;
      gy = wy;
      g = wg;
    }
  }
  const double conf = sClamp01(0.5 * g);
  const double ramp = sClamp01((12.0 - std::fabs(static_cast<double>(d))) / 12.0);
  const double fade = sClamp01(1.0 - 0.5 * outside);
  if (edgeConfidence) *edgeConfidence = static_cast<float>(std::max(ramp, std::max(std::min(nl, L), conf)) * fade);
  if (frontConfidence) *frontConfidence = static_cast<float>(std::max(ramp, std::max(nl, conf)) * fade);

  double ox = 1.0;
  double oy = 0.0;
  if (g > 1e-5) {
    ox = gx / g;
    oy = gy / g;
  } else if (L > 1e-5) {
    ox = nx / L;
    oy = ny / L;
  }
  if (distance) *distance = d;
  if (nxOut) *nxOut = static_cast<float>(ox);
  if (nyOut) *nyOut = static_cast<float>(oy);
}

void kxSdfViewSamplePackedDistanceNormal(const KXMatteSDFGridView& f, double u, double v, float* distance,
                                         float* nxOut, float* nyOut)
{
  if (f.width < 1 || f.height < 1 || f.fullWidth < 1 || f.fullHeight < 1) {
    // every grid's fallback, as kxSdfViewSampleGrid gives it
    if (distance) *distance = kKXMatteSDFFarOutside;
    if (nxOut) *nxOut = 1.0f;
    if (nyOut) *nyOut = 0.0f;
    return;
  }
  // One lookup at (u, v) serves the three grids, each read as kxSdfViewSampleGrid reads it.
  const KXGridTap t = sGridTap(f, u, v);
  if (distance) {
    *distance = f.distancePx ? sExtend(static_cast<float>(sTapValue(f.distancePx, t)), t.outside)
                             : kKXMatteSDFFarOutside;
  }
  if (nxOut) *nxOut = f.normalX ? static_cast<float>(sTapValue(f.normalX, t)) : 1.0f;
  if (nyOut) *nyOut = f.normalY ? static_cast<float>(sTapValue(f.normalY, t)) : 0.0f;
}

float KXMatteSDF::sampleGrid(const std::vector<float>& grid, double u, double v, float fallback,
                             double* outside) const
{
  return kxSdfViewSampleGrid(sViewOf(*this), sGridOf(*this, grid), u, v, fallback, outside);
}

float KXMatteSDF::sampleVectorLength(const std::vector<float>& gx, const std::vector<float>& gy, double u, double v,
                                     float fallback, double* outside) const
{
  const KXMatteSDFGridView view = sViewOf(*this);
  const float* x = sGridOf(*this, gx);
  const float* y = sGridOf(*this, gy);
  if (!x || !y || fullWidth < 1 || fullHeight < 1) {
    if (outside) *outside = 0.0;
    return fallback;
  }
  const KXGridTap t = sGridTap(view, u, v);
  if (outside) *outside = t.outside;
  return static_cast<float>(sTapLength(x, y, t));
}

float KXMatteSDF::sampleDistancePx(double u, double v) const
{
  if (!ready()) return kKXMatteSDFFarOutside;
  return kxSdfViewSampleDistancePx(sViewOf(*this), u, v);
}

void KXMatteSDF::sampleProbe(double u, double v, float* distance, float* nxOut, float* nyOut, float* edgeConfidence,
                             float* frontConfidence) const
{
  if (!ready()) {
    sWriteNotReadyProbe(distance, nxOut, nyOut, edgeConfidence, frontConfidence);
    return;
  }
  kxSdfViewSampleProbe(sViewOf(*this), u, v, distance, nxOut, nyOut, edgeConfidence, frontConfidence);
}

void KXMatteSDF::samplePackedDistanceNormal(double u, double v, float* distance, float* nxOut, float* nyOut) const
{
  if (!ready()) {
    sWriteFarOutside(distance, nxOut, nyOut);
    return;
  }
  kxSdfViewSamplePackedDistanceNormal(sViewOf(*this), u, v, distance, nxOut, nyOut);
}

bool KXMatteSDFReady(const KXMatteSDF* field) { return field && field->ready(); }

int KXMatteSDFWidth(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->width : 0; }
int KXMatteSDFHeight(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->height : 0; }
int KXMatteSDFOriginX(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->originX : 0; }
int KXMatteSDFOriginY(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->originY : 0; }

float KXMatteSDFSampleCoverage(const KXMatteSDF* field, double u, double v)
{
  if (!KXMatteSDFReady(field)) return 0.0f;
  return static_cast<float>(sClamp01(0.5 - static_cast<double>(field->sampleDistancePx(u, v))));
}

void KXMatteSDFSampleProbe(const KXMatteSDF* field, double u, double v, float* distancePx, float* normalX,
                           float* normalY, float* edgeConfidence, float* frontConfidence)
{
  if (field) {
    field->sampleProbe(u, v, distancePx, normalX, normalY, edgeConfidence, frontConfidence);
  } else {
    sWriteNotReadyProbe(distancePx, normalX, normalY, edgeConfidence, frontConfidence);
  }
}

void KXMatteSDFSamplePackedDistanceNormal(const KXMatteSDF* field, double u, double v, float* distancePx,
                                          float* normalX, float* normalY)
{
  if (field) {
    field->samplePackedDistanceNormal(u, v, distancePx, normalX, normalY);
  } else {
    sWriteFarOutside(distancePx, normalX, normalY);
  }
}

int KXCopyMatteSDFToPackedF32(const KXMatteSDF* field, PF_PixelFloat* out, size_t capacityPixels)
{
  if (!field || !out || !field->ready()) return PF_Err_BAD_CALLBACK_PARAM;
  const size_t cells = static_cast<size_t>(field->width) * static_cast<size_t>(field->height);
  if (capacityPixels < cells || field->normalX.size() != cells || field->normalY.size() != cells) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  for (size_t i = 0; i < cells; ++i) {
    const float nx = field->normalX[i];
    const float ny = field->normalY[i];
    const float len = std::sqrt(nx * nx + ny * ny);
    out[i].alpha = len > 0.0f ? (len < 1.0f ? len : 1.0f) : 0.0f;
    out[i].red = field->distancePx[i];
    out[i].green = nx;
    out[i].blue = ny;
  }
  return PF_Err_NONE;
}
