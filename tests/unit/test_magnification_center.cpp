// The magnification centre: its three converters and the order in which the sources are tried.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPrismVeil_MagnificationCenter.h"
#include "KXPrismVeil_SelfMatte.h"

namespace {

// Checks how a magnification centre is worked out in normalised coordinates, with u running right
// and v running up between the centres of the outer output pixels. The helpers build a frame and
// its shape slots, matte worlds or outlines; the tests then call a converter directly or let
// kxUpdateMagnificationCenter write its answer into the frame. A source that gives no centre hands
// over to a later one, and 0.5, 0.5 remains when none succeeds. Expected values mostly follow
// pixel / (size - 1), with v taken from 1, so column 25 of a 101-wide output is 0.25.
KXGlassRenderFrame makeFrame(int W, int H, int shapeSource) {
  KXGlassRenderFrame frame;
  // Must run before the fields below are set. The tests also lean on its defaults: slots off,
  // origins at 0 and a render-to-full scale of 1.
  kxInitRenderFrame(&frame);
  frame.width = W;
  frame.height = H;
  frame.layerWidth = W;
  frame.layerHeight = H;
  frame.shapeSource = shapeSource;
  return frame;
}

// Positions and half extents are fractions of the layer, the rotation is in radians. The count
// only grows, to i + 1 at least, so enabling slot 1 alone would also bring the disabled slot 0
// into range.
void enableSlot(KXGlassRenderFrame& frame, int i, double u, double v, double halfW, double halfH, double rot) {
  KXGlassShape& s = frame.shapes[i];
  s.enabled = 1;
  s.anchorU = u;
  s.anchorV = v;
  s.halfWidthUV = halfW;
  s.halfHeightUV = halfH;
  s.rotationRad = rot;
  frame.shapeCount = std::max(frame.shapeCount, i + 1);
}

// Value-initialised, so the fields not set here are zero and there are no pixels behind the world.
// The centre needs only the size and the hint, whose right and bottom are exclusive.
PF_LayerDef matteOf(int w, int h, PF_LRect hint) {
  PF_LayerDef m = PF_LayerDef();
  m.width = w;
  m.height = h;
  m.extent_hint = hint;
  return m;
}

// Fills in the points alone, in output pixels with y down; the centre is taken from their bounding
// box.
KXSelfPathShape outline(std::initializer_list<KXSelfPathPoint> points) {
  KXSelfPathShape s;
  s.points = points;
  return s;
}

}  // namespace

TEST(MagnificationCenter, FromFullPoint) {
  KXGlassRenderFrame frame = makeFrame(201, 101, 1);
  frame.outputOriginX = 10;
  frame.outputOriginY = -20;
  frame.surfaceRenderToFullX = 2;
  frame.surfaceRenderToFullY = 4;
  double u = -1, v = -1;
  // The last output column: (W - 1) * rx + originX * rx.
  ASSERT_TRUE(kxMagnificationCenterFromFullPoint(frame, 200 * 2 + 10 * 2, (0 - 20) * 4, &u, &v));
  EXPECT_DOUBLE_EQ(u, 1.0);
  EXPECT_DOUBLE_EQ(v, 1.0);
  // Traced back: x = 120 / 2 - 10 = column 50, and 50 / 200 = 0.25; y = 20 / 4 + 20 = row 25, and
  // 1 - 25 / 100 = 0.75.
  ASSERT_TRUE(kxMagnificationCenterFromFullPoint(frame, 10 * 2 + 50 * 2, (25 - 20) * 4, &u, &v));
  EXPECT_DOUBLE_EQ(u, 0.25);
  EXPECT_DOUBLE_EQ(v, 0.75);

  const double inf = std::numeric_limits<double>::infinity();
  // One row of arguments that must be refused, replacing the frame's size and scale as well as the
  // point.
  struct Refusal {
    int W, H;
    double rx, ry, x, y;
  };
  // Each row spoils a single value: a side of 1 would divide by zero in size - 1, a scale must be
  // above zero, and the point must be finite.
  const Refusal refusals[] = {{1, 101, 2, 4, 0, 0},   {201, 1, 2, 4, 0, 0},    {201, 101, 0, 4, 0, 0},
                              {201, 101, 2, -1, 0, 0}, {201, 101, 2, 4, inf, 0}, {201, 101, 2, 4, 0, NAN}};
  for (const Refusal& r : refusals) {
    frame.width = r.W;
    frame.height = r.H;
    frame.surfaceRenderToFullX = r.rx;
    frame.surfaceRenderToFullY = r.ry;
    // A sentinel that no conversion here would produce, so a write before the refusal shows up.
    u = v = -7;
    EXPECT_FALSE(kxMagnificationCenterFromFullPoint(frame, r.x, r.y, &u, &v));
    EXPECT_EQ(u, -7);  // nothing written
    EXPECT_EQ(v, -7);
  }
}

TEST(MagnificationCenter, FromMatteWorld) {
  // A 101 x 51 matte on a 202 x 102 output, neither fitted nor aligned, hint (0, 0, 51, 51).
  KXGlassRenderFrame frame = makeFrame(202, 102, 2);
  PF_LayerDef matte = matteOf(101, 51, {0, 0, 51, 51});
  // The frame keeps a pointer, so later changes to matte.extent_hint are seen by the next call
  // without attaching it again.
  frame.matteWorld = &matte;
  double u = 0, v = 0;
  ASSERT_TRUE(kxMagnificationCenterFromMatteWorld(frame, false, &u, &v));
  // The hint's centre is column (0 + 51 - 1) / 2 = 25, or 0.25 across the matte. The matte is half
  // as wide as the output and centred on it, which gives 0.5 + (0.25 - 0.5) * 101 / 202 = 0.375.
  EXPECT_DOUBLE_EQ(u, 0.375);
  EXPECT_DOUBLE_EQ(v, 0.5);

  // Fitted: the matte's own texture coordinates.
  frame.fitMatteToLayer = 1;
  ASSERT_TRUE(kxMagnificationCenterFromMatteWorld(frame, false, &u, &v));
  EXPECT_DOUBLE_EQ(u, 0.25);
  EXPECT_DOUBLE_EQ(v, 0.5);

  // Aligned: placed by its origin in output pixels; the hint is limited to the world.
  frame.matteOutputAligned = 1;
  frame.matteOriginX = 30;
  frame.matteOriginY = 5;
  frame.outputOriginX = 10;
  frame.outputOriginY = 0;
  matte.extent_hint = {-40, -3, 41, 1000};  // becomes (0, 0, 41, 51)
  ASSERT_TRUE(kxMagnificationCenterFromMatteWorld(frame, false, &u, &v));
  EXPECT_DOUBLE_EQ(u, (20.0 + 30 - 10) / 201);
  EXPECT_DOUBLE_EQ(v, 1.0 - (25.0 + 5) / 101);

  // An empty hint: nothing unless the whole world is allowed.
  matte.extent_hint = {12, 10, 12, 40};
  // Left equals right, so the hint has no width although it has 30 rows; one empty side is enough
  // to make it empty.
  u = v = -7;
  EXPECT_FALSE(kxMagnificationCenterFromMatteWorld(frame, false, &u, &v));
  EXPECT_EQ(u, -7);
  ASSERT_TRUE(kxMagnificationCenterFromMatteWorld(frame, true, &u, &v));
  EXPECT_DOUBLE_EQ(u, (50.0 + 30 - 10) / 201);

  // A world one pixel wide is refused even when the whole world is allowed, as is a missing one
  // below.
  PF_LayerDef narrow = matteOf(1, 51, {0, 0, 1, 51});
  frame.matteWorld = &narrow;
  EXPECT_FALSE(kxMagnificationCenterFromMatteWorld(frame, true, &u, &v));
  frame.matteWorld = nullptr;
  EXPECT_FALSE(kxMagnificationCenterFromMatteWorld(frame, true, &u, &v));
}

TEST(MagnificationCenter, FromSdfGrid) {
  double u = -7, v = -7;
  // The arguments are the grid's origin, the grid's size and the output's size. The centre column
  // is 10 + (41 - 1) / 2 = 30 and the centre row 20 + (21 - 1) / 2 = 30.
  ASSERT_TRUE(kxMagnificationCenterFromSdfGrid(10, 20, 41, 21, 101, 61, &u, &v));
  EXPECT_DOUBLE_EQ(u, 30.0 / 100);
  EXPECT_DOUBLE_EQ(v, 1.0 - 30.0 / 60);
  u = v = -7;
  // A grid needs at least 3 cells a side and an output at least 2 pixels a side; the four calls
  // break one of these limits each.
  EXPECT_FALSE(kxMagnificationCenterFromSdfGrid(0, 0, 2, 21, 101, 61, &u, &v));
  EXPECT_FALSE(kxMagnificationCenterFromSdfGrid(0, 0, 21, 2, 101, 61, &u, &v));
  EXPECT_FALSE(kxMagnificationCenterFromSdfGrid(0, 0, 21, 21, 1, 61, &u, &v));
  EXPECT_FALSE(kxMagnificationCenterFromSdfGrid(0, 0, 21, 21, 101, 1, &u, &v));
  EXPECT_EQ(u, -7);
}

TEST(MagnificationCenter, OneEnabledSlotGivesItsAnchor) {
  // A turned box stays symmetric about its anchor, so no angle may move the centre of a single
  // slot.
  const double rotations[] = {0.0, 0.3, 1.5707963267948966, -2.0};
  for (double rot : rotations) {
    KXGlassRenderFrame frame = makeFrame(300, 200, 1);
    enableSlot(frame, 0, 0.25, 0.75, 0.1, 0.3, rot);
    frame.shapeCount = 3;  // the two other built-in slots are off
    kxUpdateMagnificationCenter(frame, nullptr);
    EXPECT_NEAR(frame.magnificationCenterU, 0.25, 1e-15) << rot;
    EXPECT_NEAR(frame.magnificationCenterV, 0.75, 1e-15) << rot;
  }
}

TEST(MagnificationCenter, TwoSlotsGiveTheCentreOfTheUnitedBox) {
  KXGlassRenderFrame frame = makeFrame(400, 200, 1);
  enableSlot(frame, 0, 0.2, 0.5, 0.1, 0.1, 0.0);   // u 0.1 .. 0.3, v 0.4 .. 0.6
  enableSlot(frame, 1, 0.8, 0.6, 0.05, 0.3, 0.0);  // u 0.75 .. 0.85, v 0.3 .. 0.9
  kxUpdateMagnificationCenter(frame, nullptr);
  // The united box runs over u 0.1 .. 0.85 and v 0.3 .. 0.9, and its middle is (0.475, 0.6).
  EXPECT_NEAR(frame.magnificationCenterU, 0.475, 1e-12);  // not the mean of the anchors (0.5)
  EXPECT_NEAR(frame.magnificationCenterV, 0.6, 1e-12);    // not 0.55

  // A quarter turn swaps the extents in pixels: a 0.1 x 0.3 slot on a 400 x 200 layer spans
  // 80 x 120 pixels, turned 120 x 80, that is 0.15 x 0.2 in normalised units.
  KXGlassRenderFrame turned = makeFrame(400, 200, 1);
  enableSlot(turned, 0, 0.5, 0.5, 0.1, 0.3, 1.5707963267948966);
  // This speck on the right makes the first slot's left edge count: alone, that slot would give
  // 0.5 whatever its extent. Turned, its edge is at 0.35 and the centre 0.6255; with the extents
  // not swapped it would be 0.4 and 0.6505.
  enableSlot(turned, 1, 0.9, 0.5, 0.001, 0.001, 0.0);
  kxUpdateMagnificationCenter(turned, nullptr);
  EXPECT_NEAR(turned.magnificationCenterU, (0.5 - 0.15 + 0.901) / 2, 1e-12);
}

TEST(MagnificationCenter, DisabledSlotsFallThroughToTheMatteWorld) {
  KXGlassRenderFrame frame = makeFrame(202, 102, 1);
  frame.shapeCount = 3;  // all three slots off
  kxUpdateMagnificationCenter(frame, nullptr);
  EXPECT_EQ(frame.magnificationCenterU, 0.5);
  EXPECT_EQ(frame.magnificationCenterV, 0.5);

  PF_LayerDef matte = matteOf(101, 51, {0, 0, 51, 51});
  frame.matteWorld = &matte;
  kxUpdateMagnificationCenter(frame, nullptr);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 0.375);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterV, 0.5);

  // Slots beyond the count, or beyond 256, are never read.
  KXGlassRenderFrame beyond = makeFrame(202, 102, 1);
  // With a count of 5 the last slot read is index 4, so this enabled slot must leave the default
  // in place.
  beyond.shapes[5].enabled = 1;
  beyond.shapes[5].anchorU = 0.1;
  beyond.shapeCount = 5;
  kxUpdateMagnificationCenter(beyond, nullptr);
  EXPECT_EQ(beyond.magnificationCenterU, 0.5);
}

TEST(MagnificationCenter, EmptyHintGivesTheWholeWorldOnlyAtTheLastStep) {
  KXGlassRenderFrame frame = makeFrame(202, 102, 2);
  PF_LayerDef matte = matteOf(101, 51, {0, 0, 0, 0});
  frame.matteWorld = &matte;
  frame.fitMatteToLayer = 1;
  kxUpdateMagnificationCenter(frame, nullptr);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 0.5);  // (0 + 101 - 1) / 2 / 100
  EXPECT_DOUBLE_EQ(frame.magnificationCenterV, 0.5);
  matte.extent_hint = {0, 0, 0, 51};
  frame.fitMatteToLayer = 0;
  frame.matteOutputAligned = 1;
  // Moves the matte to the right half of the output, so its centre column is 50 + 101 = 151. The
  // result, about 0.751, cannot be mistaken for the default of 0.5.
  frame.matteOriginX = 101;
  kxUpdateMagnificationCenter(frame, nullptr);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, (50.0 + 101) / 201);
}

TEST(MagnificationCenter, EnclosureAndMatteContentCentresComeFirst) {
  KXGlassRenderFrame frame = makeFrame(101, 51, 1);
  enableSlot(frame, 0, 0.25, 0.75, 0.1, 0.1, 0.0);
  // The enabled slot stays in the frame, so (1, 0) can only come from the enclosure being tried
  // before the shapes.
  frame.enclosureValid = 1;
  frame.enclosureCenterX = 100;  // the last column
  frame.enclosureCenterY = 50;   // the last row
  kxUpdateMagnificationCenter(frame, nullptr);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 1.0);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterV, 0.0);

  // An enclosure centre that cannot be converted gives way to the shapes.
  frame.enclosureCenterX = std::numeric_limits<double>::quiet_NaN();
  kxUpdateMagnificationCenter(frame, nullptr);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 0.25);

  KXGlassRenderFrame matteLayer = makeFrame(101, 51, 2);
  PF_LayerDef matte = matteOf(101, 51, {0, 0, 101, 51});
  matteLayer.matteWorld = &matte;
  // The matte's hint would give 0.5, so 25 / 100 = 0.25 and 1 - 10 / 50 = 0.8 show that the
  // external centre goes first.
  matteLayer.externalCenterValid = 1;
  matteLayer.externalCenterX = 25;
  matteLayer.externalCenterY = 10;
  kxUpdateMagnificationCenter(matteLayer, nullptr);
  EXPECT_DOUBLE_EQ(matteLayer.magnificationCenterU, 0.25);
  EXPECT_DOUBLE_EQ(matteLayer.magnificationCenterV, 0.8);
  matteLayer.externalCenterValid = 0;
  kxUpdateMagnificationCenter(matteLayer, nullptr);
  EXPECT_DOUBLE_EQ(matteLayer.magnificationCenterU, 0.5);  // the matte world's hint
}

TEST(MagnificationCenter, SelfLayerOutlinesBoundingBox) {
  KXGlassRenderFrame frame = makeFrame(101, 51, 3);
  KXSelfMatteFrame self;
  // The two outlines together span x 10 .. 60 and y 5 .. 45, so the centre is pixel (35, 25). The
  // shapes count through their common box, not through an average of their points.
  self.shapes.push_back(outline({{10, 5}, {30, 5}, {30, 25}}));
  self.shapes.push_back(outline({{50, 40}, {60, 45}, {55, 20}}));
  kxUpdateMagnificationCenter(frame, &self);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 35.0 / 100);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterV, 1.0 - 25.0 / 50);

  // No outlines: on to the matte world (none here), so the default stays.
  KXSelfMatteFrame empty;
  // The same frame still holds 0.35 from the call above, so reading 0.5 shows that an update does
  // not keep an earlier centre.
  kxUpdateMagnificationCenter(frame, &empty);
  EXPECT_EQ(frame.magnificationCenterU, 0.5);
  kxUpdateMagnificationCenter(frame, nullptr);
  EXPECT_EQ(frame.magnificationCenterV, 0.5);
}

TEST(MagnificationCenter, TinyOutputsKeepTheDefaultExceptForBoundingBoxes) {
  // One side of 1 is enough for the point and matte converters to refuse, even when the other side
  // is 64.
  for (auto size : {std::make_pair(1, 1), std::make_pair(64, 1), std::make_pair(1, 64)}) {
    KXGlassRenderFrame frame = makeFrame(size.first, size.second, 2);
    PF_LayerDef matte = matteOf(8, 8, {0, 0, 4, 4});
    frame.matteWorld = &matte;
    frame.externalCenterValid = 1;
    frame.enclosureValid = 1;
    kxUpdateMagnificationCenter(frame, nullptr);
    EXPECT_EQ(frame.magnificationCenterU, 0.5);
    EXPECT_EQ(frame.magnificationCenterV, 0.5);
  }
  // The bounding-box steps limit their denominators to 1.
  KXGlassRenderFrame self = makeFrame(1, 1, 3);
  KXSelfMatteFrame outlines;
  // The box's middle is 0.5 pixel, and with size - 1 = 0 raised to 1 it converts to 0.5 on both
  // axes instead of dividing by zero.
  outlines.shapes.push_back(outline({{0, 0}, {1, 0}, {1, 1}}));
  kxUpdateMagnificationCenter(self, &outlines);
  EXPECT_DOUBLE_EQ(self.magnificationCenterU, 0.5);
  EXPECT_DOUBLE_EQ(self.magnificationCenterV, 0.5);
  KXGlassRenderFrame shapes = makeFrame(1, 1, 1);
  enableSlot(shapes, 0, 0.3, 0.6, 0.1, 0.1, 0.0);
  kxUpdateMagnificationCenter(shapes, nullptr);
  EXPECT_DOUBLE_EQ(shapes.magnificationCenterU, 0.3);
  EXPECT_DOUBLE_EQ(shapes.magnificationCenterV, 0.6);
}

TEST(MagnificationCenter, NonFiniteResultsNeverStay) {
  KXGlassRenderFrame frame = makeFrame(101, 51, 3);
  KXSelfMatteFrame self;
  // The infinite point makes the box's right edge infinite, and a centre taken from it must not
  // reach the frame.
  self.shapes.push_back(outline({{1e308, 0}, {1e308, 0}, {std::numeric_limits<double>::infinity(), 0}}));
  kxUpdateMagnificationCenter(frame, &self);
  EXPECT_EQ(frame.magnificationCenterU, 0.5);
  EXPECT_EQ(frame.magnificationCenterV, 0.5);

  KXGlassRenderFrame huge = makeFrame(101, 51, 1);
  enableSlot(huge, 0, 0.5, 0.5, 1e300, 1e300, 0.0);  // box edges overflow
  // In pixels the half extent is about 1e300 * 1.07e9, above the largest double of about 1.8e308.
  // Opposite edges then become infinities whose sum is not a number. Only finiteness is asked for
  // below, not a particular centre.
  huge.layerWidth = huge.layerHeight = 1 << 30;
  kxUpdateMagnificationCenter(huge, nullptr);
  EXPECT_TRUE(std::isfinite(huge.magnificationCenterU));
  EXPECT_TRUE(std::isfinite(huge.magnificationCenterV));
}

// The window of a GPU field that a back end keeps off the frame stands in the GPU field's place:
// after the matte world's hint, before the whole world; a window of fewer than 3 cells a side
// gives way.
TEST(MagnificationCenter, GpuFieldWindowComesAfterTheHintAndBeforeTheWholeWorld) {
  KXGlassRenderFrame frame = makeFrame(201, 101, 2);
  PF_LayerDef matte = matteOf(201, 101, {0, 0, 0, 0});
  frame.matteWorld = &matte;
  frame.matteOutputAligned = 1;
  // Origin and size in output pixels, as the grid converter takes them: 10 + 40 / 2 = 30 and 20 +
  // 20 / 2 = 30. The matte's empty hint lets the update get as far as this window.
  const KXSdfGridWindow window = {10, 20, 41, 21};  // centre at output pixel (30, 30)
  kxUpdateMagnificationCenter(frame, nullptr, &window);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 30.0 / 200);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterV, 1.0 - 30.0 / 100);

  const KXSdfGridWindow thin = {10, 20, 2, 21};
  kxUpdateMagnificationCenter(frame, nullptr, &thin);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 0.5);  // the whole matte world
  EXPECT_DOUBLE_EQ(frame.magnificationCenterV, 0.5);

  // The window is still passed, but the hint's centre pixel (10, 5) is used, giving 0.05 and 0.95
  // instead of the window's 0.15 and 0.7.
  matte.extent_hint = {0, 0, 21, 11};  // the hint comes first
  kxUpdateMagnificationCenter(frame, nullptr, &window);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterU, 10.0 / 200);
  EXPECT_DOUBLE_EQ(frame.magnificationCenterV, 1.0 - 5.0 / 100);
}
