// The camera chain's matrix library: inverse, product, pixel-aspect correction, the layer-to-screen
// homography and its inverse on the layer plane. Values worked out by hand where they are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPrismVeil_CameraMath.h"
#include "test_camera_helpers.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_RenderFrame.h"

namespace {

// Builds small 4 x 4 matrices from literal lists or the shared helpers, passes them to one matrix
// function at a time and compares the answer bit for bit or within a tolerance. Points are row
// vectors, so a translation sits in row 3 and the left factor of a product acts first. The later
// tests chain the functions: camera inverse, product, homography, then a projected point and its
// way back to the layer. Refusal tests prefill the output with recognisable values that must come
// back untouched. The tests share no mutable state, so their order does not matter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Entry i goes to row i / 4, column i % 4, so the fifth value lands in [1][0]. The matrix starts
// zeroed, which makes an empty list the all-zero matrix. A list may hold at most 16 values,
// because the index is not checked.
A_Matrix4 sMatrix(std::initializer_list<double> rowMajor)
{
  A_Matrix4 m{};
  int i = 0;
  for (double v : rowMajor) {
    m.mat[i / 4][i % 4] = v;
    ++i;
  }
  return m;
}

// The tolerance is absolute and the same for all 16 entries, so it suits results whose entries are
// near 1. EXPECT rather than ASSERT lets one run report every entry that is off.
void sExpectNear(const A_Matrix4& a, const A_Matrix4& b, double tol)
{
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(a.mat[r][c], b.mat[r][c], tol) << "entry [" << r << "][" << c << "]";
    }
  }
}

TEST(CameraMathIdentity, IdentityAndFiniteness)
{
  const A_Matrix4 id = kxIdentityMatrix4();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(id.mat[r][c], r == c ? 1.0 : 0.0);
  }
  EXPECT_TRUE(kxProjectorMatrixIsFinite(id));
  // Both infinities are tried besides NaN because a check that only compares a value with itself
  // would catch NaN alone.
  for (double bad : {kNaN, kInf, -kInf}) {
    A_Matrix4 m = id;
    m.mat[2][3] = bad;
    EXPECT_FALSE(kxProjectorMatrixIsFinite(m));
  }
}

TEST(CameraMathInverse, ProductWithInverseIsIdentity)
{
  // The last matrix has 1e-6 as its first diagonal entry with 2 below it. Elimination in the given
  // row order would use a factor of 2e6 and lose about six digits, too many for the 1e-12
  // tolerance below.
  const A_Matrix4 cases[] = {
      kxTestTranslation(960.0, 540.0, -2666.6666666666665),
      sMatrix({2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 0, 5, -7, 9, 1}),
      sMatrix({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}),  // needs row swaps
      sMatrix({1e-6, 3, 0, 0, 2, 1e-6, 0, 0, 0, 0, 7, 0.5, 0, 0, 2, 3}),
  };
  for (const A_Matrix4& m : cases) {
    A_Matrix4 inv;
    ASSERT_TRUE(kxProjectorInvertMatrix4(m, &inv));
    A_Matrix4 p;
    kxProjectorMultiplyMatrix4(m, inv, &p);
    sExpectNear(p, kxIdentityMatrix4(), 1e-12);
    // A true inverse works from both sides, so the product is checked in both orders.
    kxProjectorMultiplyMatrix4(inv, m, &p);
    sExpectNear(p, kxIdentityMatrix4(), 1e-12);
  }
}

// The in-place result must equal the separate one bit for bit, so the function has to finish
// reading its input before it writes any output entry.
TEST(CameraMathInverse, OutputMayBeTheInput)
{
  const A_Matrix4 m = sMatrix({2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 0, 5, -7, 9, 1});
  A_Matrix4 expected;
  ASSERT_TRUE(kxProjectorInvertMatrix4(m, &expected));
  A_Matrix4 inPlace = m;
  ASSERT_TRUE(kxProjectorInvertMatrix4(inPlace, &inPlace));
  EXPECT_TRUE(kxTestSameMatrix(inPlace, expected));
}

TEST(CameraMathInverse, FailuresLeaveTheOutputAlone)
{
  const A_Matrix4 id = kxIdentityMatrix4();
  // Changes one entry of the identity, so the named entry alone is responsible for the refusal.
  auto withEntry = [&](int r, int c, double v) {
    A_Matrix4 m = id;
    m.mat[r][c] = v;
    return m;
  };
  // The pivot limit is exclusive: exactly 1e-12 is refused. In the rank 3 matrix row 1 is twice
  // row 0, so no row swap can find a usable pivot. In the last case both pivots of 1e-11 pass, but
  // entry [0][1] of the inverse would be -1e300 / 1e-22 = -1e322, beyond the range of a double.
  struct Case {
    const char* what;
    A_Matrix4 m;
  } cases[] = {
      {"NaN entry", withEntry(1, 2, kNaN)},
      {"infinite entry", withEntry(3, 0, kInf)},
      {"zero pivot", withEntry(2, 2, 0.0)},
      {"pivot exactly 1e-12", withEntry(3, 3, 1e-12)},
      {"pivot below 1e-12", withEntry(0, 0, 1e-13)},
      {"rank 3", sMatrix({1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
      {"all zero", sMatrix({})},
      // The pivots pass, but the inverse overflows.
      {"overflowing inverse", sMatrix({1e-11, 1e300, 0, 0, 0, 1e-11, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    A_Matrix4 out = kxTestTranslation(7, 8, 9);
    EXPECT_FALSE(kxProjectorInvertMatrix4(c.m, &out)) << c.what;
    EXPECT_TRUE(kxTestSameMatrix(out, kxTestTranslation(7, 8, 9))) << c.what;
  }
  // The identity can be inverted, so only the null output can cause this refusal.
  EXPECT_FALSE(kxProjectorInvertMatrix4(id, nullptr));
}

// The counterpart of the refused 1e-12: a pivot of 2e-12 is accepted, and its reciprocal is 5e11.
TEST(CameraMathInverse, PivotJustAboveTheLimitInverts)
{
  A_Matrix4 m = kxIdentityMatrix4();
  m.mat[3][3] = 2e-12;
  A_Matrix4 inv;
  ASSERT_TRUE(kxProjectorInvertMatrix4(m, &inv));
  EXPECT_DOUBLE_EQ(inv.mat[3][3], 5e11);
}

TEST(CameraMathInverse, TinyEntriesAreNotEliminated)
{
  // A column entry of magnitude 1e-18 or less stays where it is, so its trace never reaches the
  // inverse; a slightly larger one is eliminated and does.
  struct Case {
    double below;
    double expectedInverse;
  } cases[] = {{1e-18, 0.0}, {-1e-18, 0.0}, {5e-19, 0.0}, {2e-18, -2e-18}, {-4e-18, 4e-18}};
  // With 2e-18 in [1][0], clearing the column subtracts 2e-18 times row 0 from row 1 and leaves
  // -2e-18 in the inverse. With 1e-18 the step is skipped and the entry stays 0. The limit applies
  // to the magnitude, hence the negative cases.
  for (const Case& c : cases) {
    A_Matrix4 m = kxIdentityMatrix4();
    m.mat[1][0] = c.below;
    A_Matrix4 inv;
    ASSERT_TRUE(kxProjectorInvertMatrix4(m, &inv));
    EXPECT_EQ(inv.mat[1][0], c.expectedInverse) << c.below;
    EXPECT_EQ(inv.mat[0][0], 1.0);
    EXPECT_EQ(inv.mat[1][1], 1.0);
  }
}

TEST(CameraMathProduct, RowVectorOrderAndAliasing)
{
  // The first row of a times b is (1 * 2, 2 * 3) = (2, 6), while b times a would give (2, 4), so
  // the expected matrix also pins the order of the factors. The translation row is scaled to (6,
  // 12, 20).
  const A_Matrix4 a = sMatrix({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1});
  const A_Matrix4 b = sMatrix({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1});
  const A_Matrix4 expected = sMatrix({2, 6, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 6, 12, 20, 1});
  A_Matrix4 out;
  kxProjectorMultiplyMatrix4(a, b, &out);
  EXPECT_TRUE(kxTestSameMatrix(out, expected));

  // The output may be the left factor, the right factor or both. Writing entries as they are
  // computed would feed overwritten values into later sums, and each of these three cases would
  // expose that.
  A_Matrix4 left = a;
  kxProjectorMultiplyMatrix4(left, b, &left);
  EXPECT_TRUE(kxTestSameMatrix(left, expected));
  A_Matrix4 right = b;
  kxProjectorMultiplyMatrix4(a, right, &right);
  EXPECT_TRUE(kxTestSameMatrix(right, expected));
  A_Matrix4 both = a;
  kxProjectorMultiplyMatrix4(both, both, &both);
  EXPECT_TRUE(kxTestSameMatrix(both, sMatrix({1, 4, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 6, 14, 10, 1})));

  kxProjectorMultiplyMatrix4(a, b, nullptr);  // nothing to write, no crash

  // Translate, then scale: a point moves first by a, then through b.
  double x = 0, y = 0;
  // The layer point (1, 0) is row 0 plus row 3 of the product: (2 + 6, 6 + 12) = (8, 18) with
  // weight 1.
  kxTestViewPoint(expected, 1.0, 0.0, &x, &y);
  EXPECT_DOUBLE_EQ(x, (1.0 + 3.0) * 2.0);
  EXPECT_DOUBLE_EQ(y, (2.0 + 4.0) * 3.0);
}

TEST(CameraMathPixelAspect, CorrectionOnlyForSquareLayerPixelsInANonSquareComposition)
{
  // Sixteen different entries make a change in any wrong row or column visible.
  const A_Matrix4 camera = sMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  struct Case {
    const char* what;
    PF_RationalScale layer;
    A_Ratio comp;
    double divisor;  // 1: unchanged
  } cases[] = {
      {"square layer, comp 2:1", {1, 1}, {2, 1}, 2.0},
      {"square layer written 4:4, comp 1:2", {4, 4}, {1, 2}, 0.5},
      {"square layer, comp 10:11", {1, 1}, {10, 11}, 10.0 / 11.0},
      {"layer 2:1, comp 2:1", {2, 1}, {2, 1}, 1.0},
      {"square layer, square comp", {1, 1}, {1, 1}, 1.0},
      {"square layer, comp 3:3", {1, 1}, {3, 3}, 1.0},
      {"square layer, comp numerator 0", {1, 1}, {0, 1}, 1.0},
      {"square layer, comp numerator negative", {1, 1}, {-2, 1}, 1.0},
      {"square layer, comp denominator 0", {1, 1}, {2, 0}, 1.0},
      {"layer 0:0", {0, 0}, {2, 1}, 1.0},
      {"layer -1:1", {-1, 1}, {2, 1}, 1.0},
  };
  // Only row 0 is divided, by num / den of the composition: 2:1 halves it and 1:2 doubles it. A
  // layer ratio of 4:4 counts as square, but 0:0 does not although its two parts are equal. A
  // composition ratio with a part that is zero or negative leaves the camera as it was.
  for (const Case& c : cases) {
    A_Matrix4 m = camera;
    kxProjectorApplyPixelAspectCorrection(c.layer, c.comp, &m);
    for (int col = 0; col < 4; ++col) {
      EXPECT_DOUBLE_EQ(m.mat[0][col], camera.mat[0][col] / c.divisor) << c.what;
    }
    for (int r = 1; r < 4; ++r) {
      for (int col = 0; col < 4; ++col) EXPECT_EQ(m.mat[r][col], camera.mat[r][col]) << c.what;
    }
  }
  kxProjectorApplyPixelAspectCorrection(PF_RationalScale{1, 1}, A_Ratio{2, 1}, nullptr);
}

TEST(CameraMathPixelAspect, CameraSpaceXDoublesInATwoToOneComposition)
{
  const double zoom = 1000.0, w = 800.0, h = 600.0;
  const A_Matrix4 camera = kxTestTranslation(w / 2, h / 2, -zoom);
  A_Matrix4 plain;
  ASSERT_TRUE(kxTestChain(kxIdentityMatrix4(), camera, zoom, w, h, &plain));
  // The correction has to happen before the camera is inverted. Halving row 0 of the
  // camera-to-world matrix doubles x in camera space, while the position in row 3 stays, so the
  // view centre does not move. For x = 777 the offset from the centre grows from 377 to 754.
  A_Matrix4 corrected = camera;
  kxProjectorApplyPixelAspectCorrection(PF_RationalScale{1, 1}, A_Ratio{2, 1}, &corrected);
  A_Matrix4 wide;
  ASSERT_TRUE(kxTestChain(kxIdentityMatrix4(), corrected, zoom, w, h, &wide));
  for (double x : {0.0, 123.0, 400.0, 777.0}) {
    double px = 0, py = 0, wx = 0, wy = 0;
    kxTestViewPoint(plain, x, 250.0, &px, &py);
    kxTestViewPoint(wide, x, 250.0, &wx, &wy);
    EXPECT_NEAR(wx - w / 2, 2.0 * (px - w / 2), 1e-9) << x;
    EXPECT_NEAR(wy, py, 1e-9);
  }
}

TEST(CameraMathHomography, DefaultCameraMapsEveryLayerPointToItself)
{
  // A layer at the world origin and a camera at (w/2, h/2, -zoom) looking down +z.
  struct Case {
    double w, h, zoom;
  } cases[] = {{1920, 1080, 2666.6666666666665}, {640, 480, 888.8888888888889}, {7, 3, 1.0}};
  // Each point has depth zoom, so zoom / depth is 1, and adding half the view size cancels the
  // camera's own offset.
  for (const Case& c : cases) {
    A_Matrix4 h;
    ASSERT_TRUE(kxTestChain(kxIdentityMatrix4(), kxTestTranslation(c.w / 2, c.h / 2, -c.zoom), c.zoom, c.w, c.h, &h));
    for (double x : {0.0, 1.0, c.w / 3, c.w, -50.0, 5000.0}) {
      for (double y : {0.0, 2.5, c.h, -1.0, 3000.0}) {
        double vx = 0, vy = 0;
        kxTestViewPoint(h, x, y, &vx, &vy);
        // The tolerance grows with the coordinate: 1e-9 up to magnitude 1, but 5e-6 at 5000.
        EXPECT_NEAR(vx, x, 1e-9 * std::max(1.0, std::fabs(x)));
        EXPECT_NEAR(vy, y, 1e-9 * std::max(1.0, std::fabs(y)));
      }
    }
  }
}

TEST(CameraMathHomography, CameraSpacePointLandsAtZoomOverDepth)
{
  // Rows 0, 1, 3 give the camera-space point of layer points (1, 0), (0, 1) and (0, 0).
  const A_Matrix4 layerToCamera = sMatrix({1, 0.5, 0.25, 0, -2, 1, 0.5, 0, 0, 0, 1, 0, 10, 20, 400, 1});
  const double zoom = 800.0, w = 1000.0, h = 500.0;
  A_Matrix4 H;
  ASSERT_TRUE(kxBuildLayerToScreenHomographyFromCamera(layerToCamera, zoom, w, h, &H));
  // Columns 2 and 3 both hold the camera-space depth, so dividing by the weight is the perspective
  // division.
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(H.mat[r][2], layerToCamera.mat[r][2]);
    EXPECT_EQ(H.mat[r][3], layerToCamera.mat[r][2]);
  }
  for (double x : {0.0, 3.0, -7.5}) {
    for (double y : {0.0, 11.0, 100.0}) {
      // For x = 3, y = 11 the camera-space point is (-9, 32.5, 406.25), so the view y is 800 *
      // 32.5 / 406.25 + 250 = 314.
      const double X = x * 1 + y * -2 + 10, Y = x * 0.5 + y * 1 + 20, Z = x * 0.25 + y * 0.5 + 400;
      double vx = 0, vy = 0;
      kxTestViewPoint(H, x, y, &vx, &vy);
      EXPECT_NEAR(vx, zoom * X / Z + w / 2, 1e-9);
      EXPECT_NEAR(vy, zoom * Y / Z + h / 2, 1e-9);
    }
  }
}

TEST(CameraMathHomography, RefusesWhatCannotProject)
{
  const A_Matrix4 ok = kxTestTranslation(-400, -300, 1000);
  A_Matrix4 nanM = ok;
  nanM.mat[1][1] = kNaN;
  A_Matrix4 huge = ok;
  huge.mat[3][2] = 1e308;  // cx * z overflows
  // The zoom limit applies to the magnitude and is exclusive: -1000 is accepted, while 1e-9 and
  // -1e-9 are refused. Width and height must be finite and above 0.
  struct Case {
    const char* what;
    A_Matrix4 m;
    double zoom, w, h;
    bool expected;
  } cases[] = {
      {"plain", ok, 1000, 800, 600, true},
      {"negative zoom", ok, -1000, 800, 600, true},
      {"zoom just above 1e-9", ok, 2e-9, 800, 600, true},
      {"zoom 0", ok, 0, 800, 600, false},
      {"zoom 1e-9", ok, 1e-9, 800, 600, false},
      {"zoom -1e-9", ok, -1e-9, 800, 600, false},
      {"zoom NaN", ok, kNaN, 800, 600, false},
      {"zoom infinite", ok, kInf, 800, 600, false},
      {"width 0", ok, 1000, 0, 600, false},
      {"height negative", ok, 1000, 800, -1, false},
      {"width NaN", ok, 1000, kNaN, 600, false},
      {"height infinite", ok, 1000, 800, kInf, false},
      {"NaN in the matrix", nanM, 1000, 800, 600, false},
      {"overflowing result", huge, 1000, 800, 600, false},
  };
  for (const Case& c : cases) {
    A_Matrix4 out = kxTestTranslation(1, 2, 3);
    EXPECT_EQ(kxBuildLayerToScreenHomographyFromCamera(c.m, c.zoom, c.w, c.h, &out), c.expected) << c.what;
    if (!c.expected) {
      EXPECT_TRUE(kxTestSameMatrix(out, kxTestTranslation(1, 2, 3))) << c.what;
    }
  }
  EXPECT_FALSE(kxBuildLayerToScreenHomographyFromCamera(ok, 1000, 800, 600, nullptr));
}

TEST(CameraMathViewToLayer, IdentityGivesTheViewPointBack)
{
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  for (double x : {0.0, 17.25, -300.0, 1919.0}) {
    for (double y : {0.0, 3.5, 1079.0, -2.0}) {
      // Starting from NaN makes an output that was never written fail the comparisons below.
      double l[2] = {kNaN, kNaN};
      ASSERT_TRUE(kxProjectorViewToLayerPoint(frame, x, y, l));
      EXPECT_EQ(l[0], x);
      EXPECT_EQ(l[1], y);
    }
  }
  EXPECT_FALSE(kxProjectorViewToLayerPoint(frame, 1, 2, nullptr));
}

TEST(CameraMathViewToLayer, InvertsAPerspectiveProjection)
{
  // At 40 degrees the depth runs from about 3284 at x = 0 to about 2050 at x = 1920. The weight
  // therefore stays positive, and each view point has one layer point to return to.
  const double w = 1920, h = 1080, zoom = 2666.6666666666665;
  // The layer turned 40 degrees about its vertical centre line, seen by the default camera.
  const A_Matrix4 L = kxTestLayerTurnedAboutY(w, h, 40.0, 0.0);
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  ASSERT_TRUE(kxTestChain(L, kxTestTranslation(w / 2, h / 2, -zoom), zoom, w, h, &frame.surfaceLayerToView));
  for (double x : {0.0, 300.0, 960.0, 1700.0, 1920.0}) {
    for (double y : {0.0, 540.0, 1080.0}) {
      double vx = 0, vy = 0;
      kxTestViewPoint(frame.surfaceLayerToView, x, y, &vx, &vy);
      double l[2];
      ASSERT_TRUE(kxProjectorViewToLayerPoint(frame, vx, vy, l));
      EXPECT_NEAR(l[0], x, 1e-6);
      EXPECT_NEAR(l[1], y, 1e-6);
    }
  }
}

TEST(CameraMathViewToLayer, FailsWhereThePlaneIsALine)
{
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  // Every layer point lands on the line y = 5.
  frame.surfaceLayerToView = sMatrix({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1});
  // The matrix drops the layer y, so (10, 5) has infinitely many layer points and (10, 7) has
  // none. Neither has a single answer, and l must keep its values.
  double l[2] = {123, 456};
  EXPECT_FALSE(kxProjectorViewToLayerPoint(frame, 10, 5, l));
  EXPECT_FALSE(kxProjectorViewToLayerPoint(frame, 10, 7, l));
  EXPECT_EQ(l[0], 123);
  EXPECT_EQ(l[1], 456);

  // NaN in the matrix or the point: no answer.
  kxInitRenderFrame(&frame);
  frame.surfaceLayerToView.mat[3][0] = kNaN;
  EXPECT_FALSE(kxProjectorViewToLayerPoint(frame, 10, 7, l));
  // The frame is initialised again to remove the NaN from the matrix, so the next two refusals
  // come from the point alone.
  kxInitRenderFrame(&frame);
  EXPECT_FALSE(kxProjectorViewToLayerPoint(frame, kNaN, 7, l));
  EXPECT_FALSE(kxProjectorViewToLayerPoint(frame, 3, kInf, l));
}

}  // namespace
