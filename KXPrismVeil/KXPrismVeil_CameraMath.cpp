/*
 * Builds, inverts and applies the 4x4 matrices that carry a flat layer to the screen and back. The
 * aspect correction belongs before the camera matrix is inverted, because inversion turns its
 * divided row into a multiplied column. The homography flattens depth, so the way back to the
 * layer solves two equations in the plane instead of inverting the matrix. The functions share
 * only the thresholds below, and those that can fail write their result last.
 */
#include "KXPrismVeil_CameraMath.h"

#include <cmath>
#include <utility>

namespace {

constexpr double kKXPivotEpsilon = 1e-12;       // a smaller pivot makes the matrix singular
constexpr double kKXEliminateEpsilon = 1e-18;   // a smaller entry is left as it is
// At zoom zero only the centre terms of the homography remain, and every point would land on the
// screen centre.
constexpr double kKXZoomEpsilon = 1e-9;
constexpr double kKXPlaneEpsilon = 1e-9;        // the layer plane seen edge-on
constexpr double kKXAspectEpsilon = 1e-9;

}  // namespace

bool kxProjectorMatrixIsFinite(const A_Matrix4& m)
{
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(m.mat[r][c])) {
        return false;
      }
    }
  }
  return true;
}

bool kxProjectorInvertMatrix4(const A_Matrix4& m, A_Matrix4* out)
{
  if (!out || !kxProjectorMatrixIsFinite(m)) {
    return false;
  }
  // [m | I], reduced until the left half is the identity.
  double a[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m.mat[r][c];
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  }
  // After pass k, columns 0 to k of the left half are the identity's; taking the largest pivot
  // limits rounding error and copes with a zero on the diagonal.
  for (int k = 0; k < 4; ++k) {
    int pivot = k;
    for (int r = k + 1; r < 4; ++r) {
      if (std::fabs(a[r][k]) > std::fabs(a[pivot][k])) {  // ties keep the lowest row
        pivot = r;
      }
    }
    // The negated comparison also rejects a not-a-number pivot left by overflow. The bound is
    // absolute, so 1e-13 times the identity counts as singular.
    if (!(std::fabs(a[pivot][k]) > kKXPivotEpsilon)) {
      return false;
    }
    if (pivot != k) {
      for (int c = 0; c < 8; ++c) {
        std::swap(a[pivot][c], a[k][c]);
      }
    }
    // Taken before the loop, which overwrites a[k][k] with 1 on its way.
    const double scale = 1.0 / a[k][k];
    for (int c = 0; c < 8; ++c) {
      a[k][c] *= scale;
    }
    // Rows above the pivot are cleared as well as those below, so no back-substitution follows.
    for (int l = 0; l < 4; ++l) {
      // Held in a local because the loop zeroes a[l][k] before it reaches the later columns.
      const double e = a[l][k];
      if (l == k || std::fabs(e) <= kKXEliminateEpsilon) {
        continue;
      }
      for (int c = 0; c < 8; ++c) {
        a[l][c] -= e * a[k][c];
      }
    }
  }
  A_Matrix4 inverse;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      inverse.mat[r][c] = a[r][c + 4];
    }
  }
  if (!kxProjectorMatrixIsFinite(inverse)) {
    return false;
  }
  *out = inverse;
  return true;
}

// With points as row vectors, the product applies a first and b second.
void kxProjectorMultiplyMatrix4(const A_Matrix4& a, const A_Matrix4& b, A_Matrix4* out)
{
  if (!out) {
    return;
  }
  A_Matrix4 product;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) {
        sum += a.mat[r][k] * b.mat[k][c];
      }
      product.mat[r][c] = sum;
    }
  }
  *out = product;
}

void kxProjectorApplyPixelAspectCorrection(const PF_RationalScale& layerAspect, const A_Ratio& compAspect,
                                           A_Matrix4* cameraMatrix)
{
  if (!cameraMatrix) {
    return;
  }
  // The sign test comes before the cast, which would turn a negative numerator into a large
  // unsigned one. Equal terms such as 2/2 count as square.
  const bool squareLayerPixels =
      layerAspect.num > 0 && static_cast<A_u_long>(layerAspect.num) == layerAspect.den;
  const bool nonSquareComp = compAspect.num >= 1 && compAspect.den != 0 &&
                             static_cast<A_u_long>(compAspect.num) != compAspect.den;
  if (!squareLayerPixels || !nonSquareComp) {
    return;
  }
  // For 40/33, r is about 1.2121, and a row 0 entry of 2.0 becomes 1.65.
  const double r = static_cast<double>(compAspect.num) / static_cast<double>(compAspect.den);
  // A ratio such as 1/2000000000 passes the integer tests above but is too small to divide by.
  if (!std::isfinite(r) || !(r > kKXAspectEpsilon)) {
    return;
  }
  // D * C with D = diag(1/r, 1, 1, 1): only row 0 changes.
  for (int c = 0; c < 4; ++c) {
    cameraMatrix->mat[0][c] /= r;
  }
}

bool kxBuildLayerToScreenHomographyFromCamera(const A_Matrix4& layerToCamera, double zoom, double width,
                                              double height, A_Matrix4* out)
{
  if (!out || !kxProjectorMatrixIsFinite(layerToCamera) || !std::isfinite(zoom) || !std::isfinite(width) ||
      !std::isfinite(height) || std::fabs(zoom) <= kKXZoomEpsilon || width <= 0.0 || height <= 0.0) {
    return false;
  }
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  A_Matrix4 h;
  // Camera point (100, 50, 1000) with zoom 2000 on a 1920 x 1080 plane gives x = (200000 + 960000)
  // / 1000 = 1160 and y = 640. Column 3 of layerToCamera is not read, so its weight is taken as 1.
  // The equal columns 2 and 3 make the result singular: kxProjectorInvertMatrix4 refuses it.
  for (int r = 0; r < 4; ++r) {
    const double z = layerToCamera.mat[r][2];
    h.mat[r][0] = zoom * layerToCamera.mat[r][0] + cx * z;
    h.mat[r][1] = zoom * layerToCamera.mat[r][1] + cy * z;
    h.mat[r][2] = z;
    h.mat[r][3] = z;  // depth becomes the homogeneous weight
  }
  if (!kxProjectorMatrixIsFinite(h)) {
    return false;
  }
  *out = h;
  return true;
}

bool kxProjectorViewToLayerPoint(const A_Matrix4& layerToView, double viewX, double viewY, double layerOut[2])
{
  if (!layerOut) {
    return false;
  }
  // Multiplying out W leaves x*f + y*d = p and x*c + y*e = q; row 2 drops out because the layer
  // point has z = 0.
  const A_Matrix4& m = layerToView;
  const double a = viewX;
  const double b = viewY;
  // The two equations X = a*W and Y = b*W in the layer point (x, y).
  const double f = m.mat[0][0] - a * m.mat[0][3];
  const double d = m.mat[1][0] - a * m.mat[1][3];
  const double c = m.mat[0][1] - b * m.mat[0][3];
  const double e = m.mat[1][1] - b * m.mat[1][3];
  const double g = e * f - c * d;
  // Finiteness is tested separately because a not-a-number would slip through the magnitude
  // comparison.
  if (!std::isfinite(g) || std::fabs(g) <= kKXPlaneEpsilon) {
    return false;
  }
  const double p = a * m.mat[3][3] - m.mat[3][0];
  const double q = b * m.mat[3][3] - m.mat[3][1];
  // Cramer's rule. With scale 2, offset (100, 50) and view point (300, 250), g is 4, p and q are
  // 200, and the layer point is (100, 100).
  const double x = (p * e - q * d) / g;
  const double y = (q * f - p * c) / g;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return false;
  }
  layerOut[0] = x;
  layerOut[1] = y;
  return true;
}

bool kxProjectorViewToLayerPoint(const KXGlassRenderFrame& frame, double viewX, double viewY, double layerOut[2])
{
  return kxProjectorViewToLayerPoint(frame.surfaceLayerToView, viewX, viewY, layerOut);
}
