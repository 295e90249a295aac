// The one solve that carries a view point back onto a layer plane, shared by the surface
// projector and the shape list's composition-to-effect mapping, and the one identity matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_Matrix4.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_ShapeListGeometry.h"

namespace {

// Checks that a view point is carried back onto a layer plane in the same way by three routes: the
// projector given a matrix, the projector given a render frame, and the shape list's
// composition-to-effect mapping. Results are compared bit by bit, so a second copy of the
// arithmetic with another order of operations could be noticed. Solvable cases are also projected
// forward again; unsolvable ones must leave the output alone and send the shape list to its origin
// and scale.
bool sSameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Sets the entries that matter for points on the plane z = 0 and leaves the third row and column
// as in the identity. Points are row vectors, so the shift sits in row 3 and the perspective terms
// in column 3: with scale 2 and 4 and shift 30 and 40, the view point (50, 80) comes from (10,
// 10).
A_Matrix4 sMatrix(double m00, double m01, double m03, double m10, double m11, double m13, double m30, double m31,
                  double m33)
{
  A_Matrix4 m = kxIdentityMatrix4();
  m.mat[0][0] = m00;
  m.mat[0][1] = m01;
  m.mat[0][3] = m03;
  m.mat[1][0] = m10;
  m.mat[1][1] = m11;
  m.mat[1][3] = m13;
  m.mat[3][0] = m30;
  m.mat[3][1] = m31;
  m.mat[3][3] = m33;
  return m;
}

}  // namespace

TEST(IdentityMatrix, OnesOnTheDiagonalAndTheFrameStartsWithIt)
{
  const A_Matrix4 id = kxIdentityMatrix4();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(id.mat[r][c], r == c ? 1.0 : 0.0) << r << "," << c;
    }
  }
  KXGlassRenderFrame frame;
  // Fills the frame with a nonzero pattern first, so a matrix entry that the initialisation skips
  // cannot pass as a zero.
  std::memset(static_cast<void*>(&frame), 0x5a, sizeof(frame));
  kxInitRenderFrame(&frame);
  EXPECT_EQ(std::memcmp(&frame.surfaceLayerToView, &id, sizeof(id)), 0);
}

TEST(ViewToLayerSolve, FrameAndShapeListAnswerWithTheSameBits)
{
  const struct Case {
    const char* what;
    A_Matrix4 m;
    double x, y;
  } cases[] = {
      {"identity", kxIdentityMatrix4(), 12.5, -4.0},
      {"scale and shift", sMatrix(2, 0, 0, 0, 4, 0, 30, 40, 1), 50.0, 80.0},
      {"rotated", sMatrix(0.6, 0.8, 0, -0.8, 0.6, 0, 7, -3, 1), 0.1, 1e4},
      {"perspective", sMatrix(2, 0.1, 1e-3, -0.2, 2, 2e-4, 10, 20, 1), 333.3, -71.25},
      {"steep perspective", sMatrix(900, 3, 0.7, -5, 1100, -0.4, 960, 540, 1.2), 1919.5, 0.5},
  };
  for (const Case& c : cases) {
    double layer[2] = {0.0, 0.0};
    ASSERT_TRUE(kxProjectorViewToLayerPoint(c.m, c.x, c.y, layer)) << c.what;

    KXGlassRenderFrame frame;
    kxInitRenderFrame(&frame);
    frame.surfaceLayerToView = c.m;
    double fromFrame[2] = {0.0, 0.0};
    ASSERT_TRUE(kxProjectorViewToLayerPoint(frame, c.x, c.y, fromFrame)) << c.what;
    // Comparing bits is stricter than ==, which would accept 0.0 for -0.0.
    EXPECT_TRUE(sSameBits(fromFrame[0], layer[0]) && sSameBits(fromFrame[1], layer[1])) << c.what;

    KXShapeListViewMapping view;
    kxShapeListSetViewMatrix(&view, true, c.m);
    ASSERT_TRUE(view.valid) << c.what;
    const KXShapeListPoint p = kxShapeListCompToEffect(view, {c.x, c.y});
    EXPECT_TRUE(sSameBits(p.x, layer[0]) && sSameBits(p.y, layer[1])) << c.what;

    // The point found is the one the matrix carries onto the view point.
    const KXShapeListPoint back = kxShapeListProjectPoint(c.m, {layer[0], layer[1]});
    // The tolerance grows with the coordinate: about 1.4e-5 at 12.5 and about 0.002 at 1919.5.
    EXPECT_NEAR(back.x, c.x, 1e-6 * (1.0 + std::fabs(c.x))) << c.what;
    EXPECT_NEAR(back.y, c.y, 1e-6 * (1.0 + std::fabs(c.y))) << c.what;
  }
}

TEST(ViewToLayerSolve, UnsolvableLeavesTheOutputAndTheShapeListFallsBack)
{
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct Case {
    const char* what;
    A_Matrix4 m;
    double x, y;
  } cases[] = {
      {"plane seen edge-on", sMatrix(1, 0, 0, 0, 0, 0, 5, 0, 1), 15.0, 2e-6},
      // The determinant overflows although every entry is finite: no quotient by infinity is
      // taken for an answer.
      {"determinant overflows", sMatrix(1e200, 0, 0, 0, 1e200, 0, 0, 0, 1), 0.0, 0.0},
      {"view point not finite", kxIdentityMatrix4(), kInf, 1.0},
  };
  for (const Case& c : cases) {
    // A value that no case would produce, so that a write on the failing path shows.
    double layer[2] = {-7.0, -7.0};
    EXPECT_FALSE(kxProjectorViewToLayerPoint(c.m, c.x, c.y, layer)) << c.what;
    EXPECT_EQ(layer[0], -7.0) << c.what;
    EXPECT_EQ(layer[1], -7.0) << c.what;

    KXShapeListViewMapping view;
    // The mapping's valid flag is not checked here, because in the last case the matrix is sound
    // and the point alone is bad. What counts is that the fallback answers.
    kxShapeListSetViewMatrix(&view, true, c.m);
    const KXShapeListPoint p = kxShapeListCompToEffect(view, {c.x, c.y});
    // A scale of 0 is taken as 1, so the fallback never divides by zero.
    const double sx = view.scale.x == 0.0 ? 1.0 : view.scale.x;
    const double sy = view.scale.y == 0.0 ? 1.0 : view.scale.y;
    EXPECT_TRUE(sSameBits(p.x, (c.x - view.origin.x) / sx)) << c.what;
    EXPECT_TRUE(sSameBits(p.y, (c.y - view.origin.y) / sy)) << c.what;
  }
  // The matrix can be solved here; the missing output alone makes the call fail.
  EXPECT_FALSE(kxProjectorViewToLayerPoint(kxIdentityMatrix4(), 1.0, 2.0, nullptr));
}
