// Geometry of bound shape layers: the rounded rectangle under a linear map, group chains with
// skew, the effect layer's view mapping and the two kinds of slot a rectangle becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KXPrismVeil_ShapeListGeometry.h"
#include "KXPrismVeil_ShapeSDF.h"

namespace {

namespace slg = kx_shape_list_geometry;

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Width and height differ, so an expectation that divided by the wrong one would not hold.
constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;

A_Matrix4 sIdentity()
{
  // The host's matrices act on row vectors: a row is the image of an axis, translation sits in row
  // 3, and column 3 feeds the weight w.
  A_Matrix4 m{};
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 1.0;
  return m;
}

// A 2-D layer transform: x' = sx*x + tx, y' = sy*y + ty.
A_Matrix4 sScaleTranslate(double sx, double sy, double tx, double ty)
{
  A_Matrix4 m = sIdentity();
  m.mat[0][0] = sx;
  m.mat[1][1] = sy;
  m.mat[3][0] = tx;
  m.mat[3][1] = ty;
  return m;
}

// A 2-D rotation about the origin by deg (y down, as the host turns layers).
A_Matrix4 sRotation(double deg)
{
  const double r = deg * kPi / 180.0;
  A_Matrix4 m = sIdentity();
  // Row 0 is the image of the x axis. At 90 degrees it is (0, 1), which points down the screen, so
  // positive angles turn clockwise.
  m.mat[0][0] = std::cos(r);
  m.mat[0][1] = std::sin(r);
  m.mat[1][0] = -std::sin(r);
  m.mat[1][1] = std::cos(r);
  return m;
}

// Builds a view mapping the way a caller would: the 3D flag is set before the matrix is handed
// over, and queryOk = false plays a failed matrix query, whatever the matrix holds.
KXShapeListViewMapping sView(const A_Matrix4& h, bool is3D = false, bool queryOk = true)
{
  KXShapeListViewMapping view;
  view.effectLayerIs3D = is3D;
  kxShapeListSetViewMatrix(&view, queryOk, h);
  return view;
}

bool sAllZero(const KXAffineRRect& r)
{
  // The comparison is bytewise, so padding counts too and a field holding -0.0 would not pass as
  // zero.
  static const KXAffineRRect zero{};
  return std::memcmp(&r, &zero, sizeof(r)) == 0;
}

TEST(ShapeListAffineRRect, AxisAlignedRecordAndRadiusClamp)
{
  KXAffineRRect r;
  // The sign of the height is dropped: -100 gives a half height of 50. The radius of 80 is then
  // limited by the smaller of 100 and 50.
  ASSERT_TRUE(slg::makeAffineRRect(200.0, -100.0, 80.0, {1.0, 0.0}, {0.0, 1.0}, &r));
  EXPECT_EQ(r.enabled, 1);
  EXPECT_FLOAT_EQ(r.halfWidth, 100.0f);
  EXPECT_FLOAT_EQ(r.halfHeight, 50.0f);
  EXPECT_FLOAT_EQ(r.radius, 50.0f);  // reduced to half the shorter side
  EXPECT_FLOAT_EQ(r.ia, 1.0f);
  EXPECT_FLOAT_EQ(r.id, 1.0f);
  EXPECT_FLOAT_EQ(r.arcScale, std::sqrt(2.0f) * 50.0f);
  EXPECT_FLOAT_EQ(r.extentX, 100.0f);
  EXPECT_FLOAT_EQ(r.extentY, 50.0f);
  EXPECT_FLOAT_EQ(r.similarityScale, 1.0f);

  // Half sizes stay in local units (5 and 5) while the extents include the map: 5 x 2 = 10 and 5 x
  // 3 = 15. The inverse holds 1/2 and 1/3.
  ASSERT_TRUE(slg::makeAffineRRect(10.0, 10.0, -3.0, {2.0, 0.0}, {0.0, 3.0}, &r));
  EXPECT_FLOAT_EQ(r.radius, 0.0f);  // a negative radius is none
  EXPECT_FLOAT_EQ(r.ia, 0.5f);
  EXPECT_FLOAT_EQ(r.id, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(r.extentX, 10.0f);
  EXPECT_FLOAT_EQ(r.extentY, 15.0f);
  EXPECT_FLOAT_EQ(r.similarityScale, 0.0f);  // unequal columns
}

TEST(ShapeListAffineRRect, ExtentsOfARotatedRoundedRecord)
{
  const double c = std::cos(0.3), s = std::sin(0.3);
  KXAffineRRect r;
  ASSERT_TRUE(slg::makeAffineRRect(40.0, 20.0, 4.0, {c, s}, {-s, c}, &r));
  // A rounded rectangle is a smaller box swept by a circle. The box has half sizes 20 - 4 = 16 and
  // 10 - 4 = 6, only it depends on the rotation, and the radius of 4 is added afterwards. Using
  // the full 20 and 10 would overstate the extent.
  const double ex = std::fabs(c) * 16.0 + std::fabs(s) * 6.0 + 4.0;
  const double ey = std::fabs(s) * 16.0 + std::fabs(c) * 6.0 + 4.0;
  EXPECT_NEAR(r.extentX, ex, 1e-4);
  EXPECT_NEAR(r.extentY, ey, 1e-4);
  EXPECT_NEAR(r.ia * r.a + r.ic * r.b, 1.0, 1e-6);  // inverse times map
  EXPECT_NEAR(r.ib * r.c + r.id * r.d, 1.0, 1e-6);
}

// A similarity scale is reported when both columns have the same length and a zero dot product.
// For (3, 4) and (-4, 3) both lengths are 5 and the dot product is -12 + 12 = 0, so the scale is
// 5. The shear has a dot product of 0.3 and gives 0, the mark for no similarity.
TEST(ShapeListAffineRRect, SimilarityOnlyForEqualOrthogonalColumns)
{
  struct Case {
    slg::Span2D a, b;
    float scale;
  } cases[] = {
      {{0.0, 2.0}, {-2.0, 0.0}, 2.0f},  // a quarter turn, scaled
      {{3.0, 4.0}, {-4.0, 3.0}, 5.0f},  // equal length at right angles
      {{1.0, 0.0}, {0.3, 1.0}, 0.0f},   // shear
      {{1.0, 0.0}, {0.0, -1.0}, 1.0f},  // mirror: still equal and orthogonal
      {{1.0, 0.0}, {0.0, 1.5}, 0.0f},
  };
  for (const Case& c : cases) {
    KXAffineRRect r;
    ASSERT_TRUE(slg::makeAffineRRect(10.0, 10.0, 1.0, c.a, c.b, &r));
    EXPECT_FLOAT_EQ(r.similarityScale, c.scale) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
  }
}

// Each row breaks one requirement of makeAffineRRect. Two of them start from finite doubles: the
// product of two 1e300 spans overflows the determinant, and a width of 1e39 is beyond the float
// range even when halved.
TEST(ShapeListAffineRRect, DegenerateInputsFailWithAZeroedRecord)
{
  struct Case {
    const char* what;
    double sx, sy, r;
    slg::Span2D a, b;
  } cases[] = {
      {"zero width", 0.0, 10.0, 1.0, {1, 0}, {0, 1}},
      {"zero height", 10.0, 0.0, 1.0, {1, 0}, {0, 1}},
      {"singular map", 10.0, 10.0, 1.0, {1, 2}, {2, 4}},
      {"zero span", 10.0, 10.0, 1.0, {0, 0}, {0, 1}},
      {"NaN size", kNaN, 10.0, 1.0, {1, 0}, {0, 1}},
      {"infinite size", 10.0, kInf, 1.0, {1, 0}, {0, 1}},
      {"NaN radius", 10.0, 10.0, kNaN, {1, 0}, {0, 1}},
      {"infinite span", 10.0, 10.0, 1.0, {kInf, 0}, {0, 1}},
      {"NaN span", 10.0, 10.0, 1.0, {1, 0}, {0, kNaN}},
      {"determinant overflows", 10.0, 10.0, 1.0, {1e300, 0}, {0, 1e300}},
      {"floats overflow", 1e39, 10.0, 1.0, {1, 0}, {0, 1}},
  };
  for (const Case& c : cases) {
    KXAffineRRect r;
    // Filled with a nonzero pattern first, so the zero check proves that the failing call cleared
    // the record instead of leaving it as it was.
    std::memset(&r, 0x5A, sizeof(r));
    EXPECT_FALSE(slg::makeAffineRRect(c.sx, c.sy, c.r, c.a, c.b, &r)) << c.what;
    EXPECT_TRUE(sAllZero(r)) << c.what;
  }
  // A null output is reported as failure and not written through.
  EXPECT_FALSE(slg::makeAffineRRect(1.0, 1.0, 0.0, {1, 0}, {0, 1}, nullptr));
}

TEST(ShapeListChain, NestedScaledGroupsKeepTheRectangleSize)
{
  KXShapeListGroupTransform half;
  half.scale = {0.5, 0.5};
  KXShapeListGroupTransform twice;
  twice.scale = {2.0, 2.0};
  // Read the nesting from the inside out: the root gets the group scaled by 0.5, and that group
  // contains the one scaled by 2.
  const KXShapeListGroupChain chain =
      kxShapeListChildChain(kxShapeListChildChain(kxShapeListRootChain(), half), twice);
  // The net scale is 0.5 x 2 = 1 on both axes, so size, roundness and position all come through
  // unchanged. Applying either group's scale alone would give a width of 60 or 240.
  const KXShapeListRectGeometry g = kxShapeListRectFromChain(chain, {120.0, 60.0}, {10.0, -5.0}, 12.0);
  EXPECT_DOUBLE_EQ(g.scaledSize.x, 120.0);
  EXPECT_DOUBLE_EQ(g.scaledSize.y, 60.0);
  EXPECT_DOUBLE_EQ(g.scaledRadius, 12.0);  // min(|0.5 x 2|, |0.5 x 2|) x roundness
  EXPECT_DOUBLE_EQ(g.linear.a, 1.0);
  EXPECT_DOUBLE_EQ(g.linear.d, 1.0);
  EXPECT_DOUBLE_EQ(g.center.x, 10.0);
  EXPECT_DOUBLE_EQ(g.center.y, -5.0);
  EXPECT_DOUBLE_EQ(g.similarityCenter.x, 10.0);
  EXPECT_DOUBLE_EQ(g.rotation, 0.0);
}

TEST(ShapeListChain, GroupTransformAppliesAnchorScaleRotationPositionInOrder)
{
  KXShapeListGroupTransform t;
  t.anchor = {10.0, 0.0};
  t.position = {100.0, 50.0};
  t.scale = {2.0, 3.0};
  t.rotation = 90.0;
  const KXShapeListGroupChain chain = kxShapeListChildChain(kxShapeListRootChain(), t);
  // (20, 1): minus anchor (10, 1), scaled (20, 3), turned a quarter (y down) (-3, 20), moved.
  const KXShapeListPoint p = kxApplyAffine(chain.affine, {20.0, 1.0});
  EXPECT_NEAR(p.x, 97.0, 1e-12);
  EXPECT_NEAR(p.y, 70.0, 1e-12);
  // Without skew the similarity part places points exactly where the full affine does; the two
  // part ways in the skew test below.
  const KXShapeListPoint q = kxApplyAffine(chain.similarity, {20.0, 1.0});
  EXPECT_NEAR(q.x, 97.0, 1e-12);
  EXPECT_NEAR(q.y, 70.0, 1e-12);
  EXPECT_DOUBLE_EQ(chain.rotation, 90.0);
  EXPECT_DOUBLE_EQ(chain.scale.x, 2.0);
  EXPECT_DOUBLE_EQ(chain.scale.y, 3.0);

  // A parent group: the child's transform comes first.
  KXShapeListGroupTransform parent;
  parent.position = {1000.0, 0.0};
  parent.rotation = 45.0;
  parent.scale = {-1.0, 0.5};
  const KXShapeListGroupChain outer = kxShapeListChildChain(kxShapeListChildChain(kxShapeListRootChain(), parent), t);
  const KXShapeListGroupChain parentOnly = kxShapeListChildChain(kxShapeListRootChain(), parent);
  // The composed chain must match two separate steps, the child's map on the point and then the
  // parent's on the result. The parent's mirrored, uneven scale makes the order matter.
  const KXShapeListPoint viaBoth = kxApplyAffine(parentOnly.affine, kxApplyAffine(chain.affine, {20.0, 1.0}));
  const KXShapeListPoint composed = kxApplyAffine(outer.affine, {20.0, 1.0});
  EXPECT_NEAR(composed.x, viaBoth.x, 1e-9);
  EXPECT_NEAR(composed.y, viaBoth.y, 1e-9);
  // Rotation and scale are also tracked apart from the matrix: angles add (45 + 90) and scales
  // multiply per axis with their signs kept (-1 x 2 and 0.5 x 3), regardless of the turn between
  // the groups.
  EXPECT_DOUBLE_EQ(outer.rotation, 135.0);
  EXPECT_DOUBLE_EQ(outer.scale.x, -2.0);
  EXPECT_DOUBLE_EQ(outer.scale.y, 1.5);
}

TEST(ShapeListChain, SkewLeansTheAxesAndStaysOutOfTheSimilarity)
{
  // tan(20 degrees) is about 0.364. With the skew axis at 0 the y axis leans to (-0.364, 1) and x
  // stays put; at 90 the x axis leans to (1, 0.364) and y stays put.
  const double k = std::tan(20.0 * kPi / 180.0);
  struct Case {
    double axis;
    KXShapeListPoint xImage, yImage;
  } cases[] = {
      {0.0, {1.0, 0.0}, {-k, 1.0}},
      {90.0, {1.0, k}, {0.0, 1.0}},
  };
  for (const Case& c : cases) {
    KXShapeListGroupTransform t;
    t.skew = 20.0;
    t.skewAxis = c.axis;
    const KXShapeListGroupChain chain = kxShapeListChildChain(kxShapeListRootChain(), t);
    EXPECT_NEAR(chain.affine.a, c.xImage.x, 1e-12) << c.axis;
    EXPECT_NEAR(chain.affine.b, c.xImage.y, 1e-12) << c.axis;
    EXPECT_NEAR(chain.affine.c, c.yImage.x, 1e-12) << c.axis;
    EXPECT_NEAR(chain.affine.d, c.yImage.y, 1e-12) << c.axis;
    // The similarity keeps the unskewed y axis (0, 1), so a rotation read from it is not disturbed
    // by the lean.
    EXPECT_DOUBLE_EQ(chain.similarity.c, 0.0) << c.axis;
    EXPECT_DOUBLE_EQ(chain.similarity.d, 1.0) << c.axis;
  }
}

TEST(ShapeListViewMapping, MatrixGivesOriginScaleAndAffinePermission)
{
  const KXShapeListViewMapping plain = sView(sScaleTranslate(2.0, 4.0, 30.0, 40.0));
  EXPECT_TRUE(plain.valid);
  EXPECT_TRUE(plain.affineAllowed);
  EXPECT_DOUBLE_EQ(plain.origin.x, 30.0);
  EXPECT_DOUBLE_EQ(plain.origin.y, 40.0);
  EXPECT_DOUBLE_EQ(plain.scale.x, 2.0);
  EXPECT_DOUBLE_EQ(plain.scale.y, 4.0);
  // The mapping runs backwards, from composition to effect layer: (50 - 30) / 2 = 10 and (80 - 40)
  // / 4 = 10.
  const KXShapeListPoint p = kxShapeListCompToEffect(plain, {50.0, 80.0});
  EXPECT_DOUBLE_EQ(p.x, 10.0);
  EXPECT_DOUBLE_EQ(p.y, 10.0);

  A_Matrix4 perspective = sIdentity();
  perspective.mat[0][3] = 1e-3;
  A_Matrix4 singular = sScaleTranslate(0.0, 1.0, 0.0, 0.0);
  A_Matrix4 flatW = sIdentity();
  flatW.mat[3][3] = 0.0;
  A_Matrix4 nan = sIdentity();
  // This entry belongs to the z row, which points in the layer's plane have no use for, yet one
  // NaN there still makes the whole mapping invalid.
  nan.mat[2][1] = kNaN;
  // The two flags answer different questions. A mapping is valid once the query succeeded with
  // finite numbers; an affine slot also needs a 2D effect layer, no perspective and a matrix that
  // can be inverted. The first four rows are therefore valid without allowing affine.
  struct Case {
    const char* what;
    KXShapeListViewMapping view;
    bool valid;
    bool affine;
  } cases[] = {
      {"perspective", sView(perspective), true, false},
      {"singular", sView(singular), true, false},
      {"no weight", sView(flatW), true, false},
      {"3D effect layer", sView(sIdentity(), true), true, false},
      {"query failed", sView(sIdentity(), false, false), false, false},
      {"not finite", sView(nan), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.view.valid, c.valid) << c.what;
    EXPECT_EQ(c.view.affineAllowed, c.affine) << c.what;
  }
}

TEST(ShapeListViewMapping, UnusableMatrixLeavesPointsUnchanged)
{
  A_Matrix4 nan = sScaleTranslate(3.0, 3.0, 7.0, 7.0);
  nan.mat[0][0] = kInf;
  // The second view carries a perfectly finite matrix with a failed query. Its scale of 3 and
  // offset of 7 must not leak into the mapping, which stays at origin 0 and scale 1.
  for (const KXShapeListViewMapping& view : {sView(nan), sView(sScaleTranslate(3.0, 3.0, 7.0, 7.0), false, false)}) {
    EXPECT_FALSE(view.valid);
    EXPECT_DOUBLE_EQ(view.origin.x, 0.0);
    EXPECT_DOUBLE_EQ(view.scale.x, 1.0);
    const KXShapeListPoint p = kxShapeListCompToEffect(view, {12.5, -4.0});
    EXPECT_DOUBLE_EQ(p.x, 12.5);
    EXPECT_DOUBLE_EQ(p.y, -4.0);
  }
  // A 3D effect layer keeps composition points in view space.
  const KXShapeListPoint kept = kxShapeListCompToEffect(sView(sScaleTranslate(2, 2, 5, 5), true), {9.0, 8.0});
  // As a 2D effect layer this matrix would have given (9 - 5) / 2 = 2 for x.
  EXPECT_DOUBLE_EQ(kept.x, 9.0);
  EXPECT_DOUBLE_EQ(kept.y, 8.0);
}

TEST(ShapeListViewMapping, PerspectiveInverseAndFallbacks)
{
  A_Matrix4 h = sScaleTranslate(2.0, 2.0, 10.0, 20.0);
  h.mat[0][3] = 1e-3;  // w = 1 + x / 1000
  const KXShapeListViewMapping view = sView(h);
  const KXShapeListPoint layer{100.0, 50.0};
  // Here w = 1.1, so the layer point (100, 50) projects to (210 / 1.1, 120 / 1.1), about (190.9,
  // 109.1). Getting back needs the full inverse, since origin and scale alone would ignore the
  // division.
  const KXShapeListPoint comp = kxShapeListProjectPoint(h, layer);
  const KXShapeListPoint back = kxShapeListCompToEffect(view, comp);
  EXPECT_NEAR(back.x, 100.0, 1e-9);
  EXPECT_NEAR(back.y, 50.0, 1e-9);

  // A weight of zero leaves the point undivided.
  A_Matrix4 flat = sIdentity();
  flat.mat[3][3] = 0.0;
  const KXShapeListPoint undivided = kxShapeListProjectPoint(flat, {0.0, 0.0});
  EXPECT_DOUBLE_EQ(undivided.x, 0.0);
  EXPECT_DOUBLE_EQ(undivided.y, 0.0);

  // A matrix that takes the plane onto a line cannot be solved: the origin and scale fallback.
  A_Matrix4 line = sIdentity();
  line.mat[1][1] = 0.0;
  line.mat[3][0] = 5.0;
  const KXShapeListViewMapping lineView = sView(line);
  ASSERT_TRUE(lineView.valid);
  // The y scale of 0 is raised to 1e-6 so that the fallback can divide by it: (15 - 5) / 1 = 10
  // for x and 2e-6 / 1e-6 = 2 for y.
  EXPECT_DOUBLE_EQ(lineView.scale.y, 1e-6);
  const KXShapeListPoint fallback = kxShapeListCompToEffect(lineView, {15.0, 2e-6});
  EXPECT_DOUBLE_EQ(fallback.x, 10.0);
  EXPECT_NEAR(fallback.y, 2.0, 1e-12);
}

// Puts the rectangle in a single group below the root. The default group changes nothing, so size
// and position then reach the slot as given.
KXShapeListRectGeometry sRect(KXShapeListPoint size, KXShapeListPoint position, double roundness,
                              const KXShapeListGroupTransform& group = KXShapeListGroupTransform{})
{
  return kxShapeListRectFromChain(kxShapeListChildChain(kxShapeListRootChain(), group), size, position, roundness);
}

TEST(ShapeListSlot, PlainLayersGiveAnAffineSlotAtTheRectangle)
{
  const KXShapeListRectGeometry rect = sRect({400.0, 200.0}, {0.0, 0.0}, 30.0);
  const A_Matrix4 m2 = sScaleTranslate(1.0, 1.0, 600.0, 300.0);  // the bound layer moved
  KXGlassShape slot;
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sIdentity()), false, kW, kH, &slot));
  EXPECT_EQ(slot.affine.enabled, 1);
  EXPECT_EQ(slot.enabled, 1);
  EXPECT_DOUBLE_EQ(slot.rotationRad, 0.0);
  EXPECT_DOUBLE_EQ(slot.anchorU, 600.0 / kW);
  // Slots measure v upwards while layers measure y downwards, hence the flip: y = 300 of 1080
  // becomes v of about 0.722.
  EXPECT_DOUBLE_EQ(slot.anchorV, 1.0 - 300.0 / kH);
  EXPECT_DOUBLE_EQ(slot.halfWidthUV, 200.0 / kW);
  EXPECT_DOUBLE_EQ(slot.halfHeightUV, 100.0 / kH);
  EXPECT_FLOAT_EQ(slot.affine.radius, 30.0f);
  EXPECT_FLOAT_EQ(slot.affine.similarityScale, 1.0f);
  // The corner travels as a pixel radius, and the percentage is left at 0.
  EXPECT_DOUBLE_EQ(slot.cornerPct, 0.0);
  EXPECT_DOUBLE_EQ(slot.cornerRadiusPx, 30.0);
  EXPECT_DOUBLE_EQ(slot.roundness, 2.0);

  // Under a 2D effect layer that is itself moved and scaled, the slot is in the effect's pixels.
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sScaleTranslate(2.0, 2.0, 100.0, 100.0)), false, kW, kH, &slot));
  // The effect layer's offset and scale are taken out: (600 - 100) / 2 = 250 and (300 - 100) / 2 =
  // 100. The half width in UV follows the map, 200 x 0.5 = 100 pixels.
  EXPECT_DOUBLE_EQ(slot.anchorU, 250.0 / kW);
  EXPECT_DOUBLE_EQ(slot.anchorV, 1.0 - 100.0 / kH);
  EXPECT_FLOAT_EQ(slot.affine.halfWidth, 200.0f);  // local units; the map halves them
  EXPECT_FLOAT_EQ(slot.affine.a, 0.5f);
  EXPECT_DOUBLE_EQ(slot.halfWidthUV, 100.0 / kW);

  // An effect layer turned a quarter: the wide rectangle lies across it.
  ASSERT_TRUE(kxShapeListRectToSlot(rect, sIdentity(), sView(sRotation(90.0)), false, kW, kH, &slot));
  EXPECT_EQ(slot.affine.enabled, 1);
  // For an affine slot the UV half sizes are the extents on screen, not the rectangle's own sides,
  // so 200 by 100 arrives as 100 by 200. The tolerance absorbs a cosine of 90 degrees that is not
  // exactly zero.
  EXPECT_NEAR(slot.halfWidthUV, 100.0 / kW, 1e-6);
  EXPECT_NEAR(slot.halfHeightUV, 200.0 / kH, 1e-6);
}

TEST(ShapeListSlot, RotatedSlotWhenTheBoundLayerIsNotAffine)
{
  KXShapeListGroupTransform turn;
  turn.rotation = 30.0;
  turn.scale = {2.0, 0.5};
  const KXShapeListRectGeometry rect = sRect({100.0, 80.0}, {0.0, 0.0}, 100.0, turn);
  const A_Matrix4 m2 = sScaleTranslate(1.0, 1.0, 500.0, 400.0);
  KXGlassShape slot;
  // The true after the view rules out an affine slot although both matrices are plain. The scaled
  // half sizes are 100 x 2 / 2 = 100 and 80 x 0.5 / 2 = 20, held along the rectangle's own axes
  // with the turn stored separately.
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sIdentity()), true, kW, kH, &slot));
  EXPECT_EQ(slot.affine.enabled, 0);
  EXPECT_EQ(slot.enabled, 1);
  EXPECT_NEAR(slot.anchorU, 500.0 / kW, 1e-12);
  EXPECT_NEAR(slot.anchorV, 1.0 - 400.0 / kH, 1e-12);
  EXPECT_NEAR(slot.halfWidthUV, 100.0 / kW, 1e-12);
  EXPECT_NEAR(slot.halfHeightUV, 20.0 / kH, 1e-12);
  // The smaller group scale applies to the roundness, 0.5 x 100 = 50, and half the shorter side
  // then limits it to 20.
  EXPECT_NEAR(slot.cornerRadiusPx, 20.0, 1e-9);  // min(half the shorter side, 0.5 x 100)
  EXPECT_DOUBLE_EQ(slot.cornerPct, 0.0);
  EXPECT_DOUBLE_EQ(slot.roundness, 2.0);
  // Turned 30 degrees clockwise on screen (y down) is -30 degrees with y up.
  EXPECT_NEAR(slot.rotationRad, -30.0 * kPi / 180.0, 1e-12);
}

// The rotated and the affine slot of one rectangle describe the same glass.
TEST(ShapeListSlot, BothSlotKindsGiveTheSameDistances)
{
  KXShapeListGroupTransform turn;
  turn.rotation = 25.0;
  // The position of (20, 10) lies off the group's origin, so the 25 degree turn moves the centre
  // as well and both kinds of slot must agree on where it lands.
  const KXShapeListRectGeometry rect = sRect({300.0, 120.0}, {20.0, 10.0}, 0.0, turn);
  const A_Matrix4 m2 = sScaleTranslate(1.0, 1.0, 900.0, 500.0);
  KXGlassShape affine, rotated;
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sIdentity()), false, kW, kH, &affine));
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sIdentity()), true, kW, kH, &rotated));
  ASSERT_EQ(affine.affine.enabled, 1);
  ASSERT_EQ(rotated.affine.enabled, 0);
  // A 21 by 21 grid from 0.3 to 0.7 in u and v, wide enough to sample inside the rectangle and
  // outside it on all sides. The 0.02 pixel tolerance leaves room for the affine record's floats.
  for (int i = 0; i <= 20; ++i) {
    for (int j = 0; j <= 20; ++j) {
      const double u = 0.3 + 0.02 * i;
      const double v = 0.3 + 0.02 * j;
      EXPECT_NEAR(kxShapeSlotDistancePx(affine, u, v, kW, kH), kxShapeSlotDistancePx(rotated, u, v, kW, kH), 0.02)
          << u << "," << v;
    }
  }
}

TEST(ShapeListSlot, ZeroScaleDropsTheAffineSlotAndFloorsTheRotatedOne)
{
  KXShapeListGroupTransform flat;
  flat.scale = {1.0, 0.0};
  // A y scale of 0 leaves a scaled height of 0, which makeAffineRRect refuses. The affine request
  // then fails outright and does not fall back to a rotated slot.
  const KXShapeListRectGeometry rect = sRect({100.0, 100.0}, {0.0, 0.0}, 10.0, flat);
  KXGlassShape slot;
  // A known pattern shows that a refused rectangle leaves the slot's bytes alone, unlike
  // makeAffineRRect, which clears its record on failure.
  std::memset(&slot, 0x11, sizeof(slot));
  const KXGlassShape before = slot;
  EXPECT_FALSE(kxShapeListRectToSlot(rect, sIdentity(), sView(sIdentity()), false, kW, kH, &slot));
  EXPECT_EQ(std::memcmp(&slot, &before, sizeof(slot)), 0);  // nothing written
  ASSERT_TRUE(kxShapeListRectToSlot(rect, sIdentity(), sView(sIdentity()), true, kW, kH, &slot));
  // The collapsed side is held at a minimum of 0.001 in UV, while the radius follows the smaller
  // scale down to 0.
  EXPECT_DOUBLE_EQ(slot.halfHeightUV, 0.001);
  EXPECT_NEAR(slot.halfWidthUV, 50.0 / kW, 1e-12);
  EXPECT_DOUBLE_EQ(slot.cornerRadiusPx, 0.0);
}

TEST(ShapeListSlot, PerspectiveTermsTakeTheRotatedRoad)
{
  const KXShapeListRectGeometry rect = sRect({100.0, 100.0}, {0.0, 0.0}, 0.0);
  A_Matrix4 m2 = sScaleTranslate(1.0, 1.0, 400.0, 400.0);
  // Makes the weight 1 + y / 10000. The flag passed below is false, so this term in the bound
  // layer's matrix is what turns the affine slot down.
  m2.mat[1][3] = 1e-4;
  KXGlassShape slot;
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sIdentity()), false, kW, kH, &slot));
  EXPECT_EQ(slot.affine.enabled, 0);
  EXPECT_GE(slot.halfWidthUV, 0.001);
}

TEST(ShapeListSlot, ThreeDEffectLayerKeepsViewSpaceAndTurnsTheSameWay)
{
  KXShapeListGroupTransform turn;
  turn.rotation = -40.0;
  const KXShapeListRectGeometry rect = sRect({200.0, 100.0}, {0.0, 0.0}, 0.0, turn);
  const A_Matrix4 m2 = sScaleTranslate(1.0, 1.0, 300.0, 200.0);
  KXGlassShape flat, view;
  // The effect layer's own matrix does not move view-space points.
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sScaleTranslate(3, 3, 50, 50), true), false, kW, kH, &view));
  // The reference slot: the same rectangle under a plain 2D view, forced onto the rotated kind so
  // that both results carry an angle.
  ASSERT_TRUE(kxShapeListRectToSlot(rect, m2, sView(sIdentity()), true, kW, kH, &flat));
  EXPECT_EQ(view.affine.enabled, 0);
  // The anchor stays at 300. Taken through the effect layer's matrix as in 2D it would have been
  // (300 - 50) / 3, about 83.
  EXPECT_NEAR(view.anchorU, 300.0 / kW, 1e-12);
  EXPECT_NEAR(view.rotationRad, 40.0 * kPi / 180.0, 1e-12);  // the edge angle, opposite in sign
  EXPECT_NEAR(view.rotationRad, flat.rotationRad, 1e-12);
}

TEST(ShapeListSlot, ValuesThatAreNotFiniteGiveNoSlot)
{
  KXShapeListGroupTransform broken;
  // The NaN passes through the group chain into the rectangle's centre, and both kinds of slot
  // have to reject it.
  broken.position = {kNaN, 0.0};
  const KXShapeListRectGeometry rect = sRect({100.0, 100.0}, {0.0, 0.0}, 0.0, broken);
  KXGlassShape slot;
  EXPECT_FALSE(kxShapeListRectToSlot(rect, sIdentity(), sView(sIdentity()), false, kW, kH, &slot));
  EXPECT_FALSE(kxShapeListRectToSlot(rect, sIdentity(), sView(sIdentity()), true, kW, kH, &slot));

  // A bound layer seen from behind its camera plane: huge but finite values are kept finite.
  const KXShapeListRectGeometry plain = sRect({100.0, 100.0}, {0.0, 0.0}, 0.0);
  A_Matrix4 behind = sIdentity();
  behind.mat[3][3] = -1e-300;
  behind.mat[3][0] = 1e300;
  behind.mat[0][3] = 1e-300;
  // Either outcome is accepted, a refusal or a slot with finite numbers. Dividing 1e300 by a
  // weight near -1e-300 exceeds the double range, so an unguarded quotient would be infinite.
  if (kxShapeListRectToSlot(plain, behind, sView(sIdentity()), true, kW, kH, &slot)) {
    EXPECT_TRUE(std::isfinite(slot.anchorU) && std::isfinite(slot.halfWidthUV) && std::isfinite(slot.rotationRad));
  }
  // UV values are fractions of the frame, so a width of 0 would mean dividing by zero; the call
  // reports failure instead.
  EXPECT_FALSE(kxShapeListRectToSlot(plain, sIdentity(), sView(sIdentity()), true, 0, kH, &slot));
}

}  // namespace
