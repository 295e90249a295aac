// Fitting a frame to the output buffer: render-to-full factors, shape slots renormalised to the
// glass reference (the buffer without one), backdrop bounds at render scale, the optics reference
// size, and the glass reference as the shading reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "KXPrismVeil_FieldTileBound.h"
#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

namespace {

PF_InData sInData(A_long num, A_u_long den, A_long numY = 0, A_u_long denY = 0, A_long width = 1920,
                  A_long height = 1080)
{
  PF_InData in;
  std::memset(&in, 0, sizeof(in));
  in.downsample_x = PF_RationalScale{num, den};
  in.downsample_y = denY ? PF_RationalScale{numY, denY} : PF_RationalScale{num, den};
  in.width = width;
  in.height = height;
  return in;
}

// A pre-rendered frame of a 1920 x 1080 layer with one shape at the layer's centre.
KXGlassRenderFrame sPreRenderedFrame()
{
  KXGlassRenderFrame f;
  kxInitRenderFrame(&f);
  f.width = f.layerWidth = 1920;
  f.height = f.layerHeight = 1080;
  f.aspect = 1920.0 / 1080.0;
  f.backdropBoundsRight = 1920;
  f.backdropBoundsBottom = 1080;
  f.shapeCount = 3;
  f.shapes[0].enabled = 1;
  f.shapes[0].anchorU = 0.5;
  f.shapes[0].anchorV = 0.5;
  f.shapes[0].halfWidthUV = 250.0 / 1920.0;
  f.shapes[0].halfHeightUV = 125.0 / 1080.0;
  f.shapes[1].anchorU = 0.25;  // a disabled slot below the count is fitted as well
  f.shapes[1].anchorV = 0.75;
  f.shapes[1].halfWidthUV = 0.1;
  f.shapes[1].halfHeightUV = 0.1;
  f.shapes[3].anchorU = 0.9;   // beyond the count: untouched
  return f;
}

TEST(FrameFitting, FullResolutionSize)
{
  struct Case {
    int64_t size;
    double ds;
    int32_t full;
  } cases[] = {
      {960, 0.5, 1920}, {961, 0.5, 1922}, {1920, 1.0, 1920}, {5, 2.0, 3},  // 2.5 rounds away from zero
      {7, 0.0, 7},      {7, 1e-10, 7},    {0, 1.0, 1},       {-4, 1.0, 1},
      {2000000000, 0.25, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kxFullResolutionSize(c.size, c.ds), c.full) << c.size << " / " << c.ds;
  }
}

TEST(FrameFitting, SurfaceRenderScaleFollowsTheDownsampleFactors)
{
  KXGlassRenderFrame f;
  kxInitRenderFrame(&f);
  PF_InData half = sInData(1, 2, 1, 4);
  kxConfigureSurfaceRenderScale(&half, f);
  EXPECT_DOUBLE_EQ(f.surfaceRenderToFullX, 2.0);
  EXPECT_DOUBLE_EQ(f.surfaceRenderToFullY, 4.0);

  PF_InData zero = sInData(0, 0);  // a factor of 0/0 counts as 1/1
  kxConfigureSurfaceRenderScale(&zero, f);
  EXPECT_DOUBLE_EQ(f.surfaceRenderToFullX, 1.0);
  EXPECT_DOUBLE_EQ(f.surfaceRenderToFullY, 1.0);

  f.surfaceRenderToFullX = 3.0;
  kxConfigureSurfaceRenderScale(nullptr, f);
  EXPECT_DOUBLE_EQ(f.surfaceRenderToFullX, 3.0);
}

// A strip one pixel wide or high is fitted like any other output: its anchors are taken to the
// strip's own pixels, so the glass stays where the whole layer has it.
TEST(FrameFitting, RetargetFitsOutputsOnePixelWideOrHigh)
{
  struct Case {
    const char* name;
    int32_t w, h, ox, oy;
    double anchorU, anchorV;
  } cases[] = {
      {"column at the centre", 1, 1080, 960, 0, 0.0, 0.5},
      {"column at x 700", 1, 1080, 700, 0, 260.0, 0.5},
      {"row at the centre", 1920, 1, 0, 540, 0.5, 1.0},
      {"row at y 300", 1920, 1, 0, 300, 0.5, 1.0 - 540.0 + 300.0},
      {"one pixel", 1, 1, 960, 540, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KXGlassRenderFrame f = sPreRenderedFrame();
    kxRetargetRenderShapesToOutput(&f, nullptr, c.w, c.h, c.ox, c.oy);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_EQ(f.layerWidth, c.w);  // the full-resolution size of the output
    EXPECT_EQ(f.layerHeight, c.h);
    EXPECT_DOUBLE_EQ(f.aspect, static_cast<double>(c.w) / c.h);
    EXPECT_DOUBLE_EQ(f.shapes[0].anchorU, c.anchorU);
    EXPECT_DOUBLE_EQ(f.shapes[0].anchorV, c.anchorV);
    EXPECT_DOUBLE_EQ(f.shapes[0].halfWidthUV, 250.0 / c.w);
    EXPECT_DOUBLE_EQ(f.shapes[0].halfHeightUV, 125.0 / c.h);
    EXPECT_EQ(f.backdropBoundsAtRenderScale, 1);
  }
}

TEST(FrameFitting, RetargetLeavesTheFrameAloneForEmptyOutputs)
{
  const KXGlassRenderFrame before = sPreRenderedFrame();
  for (const auto& size : {std::make_pair(0, 1080), std::make_pair(1920, 0), std::make_pair(0, 0),
                           std::make_pair(-1, 5)}) {
    KXGlassRenderFrame f = before;
    kxRetargetRenderShapesToOutput(&f, nullptr, size.first, size.second, 0, 0);
    EXPECT_EQ(std::memcmp(&f, &before, sizeof(f)), 0) << size.first << " x " << size.second;
  }
  kxRetargetRenderShapesToOutput(nullptr, nullptr, 100, 100, 0, 0);  // no frame: nothing happens
}

TEST(FrameFitting, RetargetAtFullResolutionOverTheWholeLayerKeepsTheShapes)
{
  KXGlassRenderFrame f = sPreRenderedFrame();
  kxRetargetRenderShapesToOutput(&f, nullptr, 1920, 1080, 0, 0);
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorU, 0.5);
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorV, 0.5);
  EXPECT_DOUBLE_EQ(f.shapes[0].halfWidthUV, 250.0 / 1920.0);
  EXPECT_DOUBLE_EQ(f.shapes[1].anchorU, 0.25);
  EXPECT_DOUBLE_EQ(f.shapes[1].anchorV, 0.75);
  EXPECT_EQ(f.backdropBoundsAtRenderScale, 1);
  EXPECT_EQ(f.backdropBoundsRight, 1920);
}

TEST(FrameFitting, RetargetAtHalfResolution)
{
  KXGlassRenderFrame f = sPreRenderedFrame();
  PF_InData half = sInData(1, 2);
  kxRetargetRenderShapesToOutput(&f, &half, 960, 540, 0, 0);
  // The centre of the layer is the centre of a buffer that covers the whole layer.
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorU, 0.5);
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorV, 0.5);
  // The buffer's full-resolution size equals the layer's, so the half sizes stay.
  EXPECT_DOUBLE_EQ(f.shapes[0].halfWidthUV, 250.0 / 1920.0);
  EXPECT_DOUBLE_EQ(f.shapes[0].halfHeightUV, 125.0 / 1080.0);
  EXPECT_EQ(f.width, 960);
  EXPECT_EQ(f.height, 540);
  EXPECT_EQ(f.layerWidth, 1920);
  EXPECT_EQ(f.layerHeight, 1080);
  EXPECT_DOUBLE_EQ(f.aspect, 960.0 / 540.0);
  // The backdrop bounds went to render pixels once.
  EXPECT_EQ(f.backdropBoundsRight, 960);
  EXPECT_EQ(f.backdropBoundsBottom, 540);
  EXPECT_EQ(f.backdropBoundsAtRenderScale, 1);
  EXPECT_DOUBLE_EQ(f.shapes[3].anchorU, 0.9);
}

TEST(FrameFitting, RetargetToAPartOfTheLayer)
{
  // The output buffer covers layer pixels x 960..1920 (render pixels 480..960) and rows 0..540.
  KXGlassRenderFrame f = sPreRenderedFrame();
  f.backdropBoundsLeft = -7;
  f.backdropBoundsTop = -3;
  PF_InData half = sInData(1, 2);
  kxRetargetRenderShapesToOutput(&f, &half, 480, 270, 480, 0);
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorU, 0.0);  // the layer's centre is the buffer's left edge
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorV, 1.0 - 0.5 * 540.0 / 270.0);
  EXPECT_DOUBLE_EQ(f.shapes[0].halfWidthUV, (250.0 / 1920.0) * 1920.0 / 960.0);
  EXPECT_EQ(f.layerWidth, 960);
  EXPECT_EQ(f.layerHeight, 540);
  EXPECT_EQ(f.backdropBoundsLeft, -4);  // floor(-3.5)
  EXPECT_EQ(f.backdropBoundsTop, -2);   // floor(-1.5)

  // A second fitting does not scale the bounds again.
  kxRetargetRenderShapesToOutput(&f, &half, 480, 270, 480, 0);
  EXPECT_EQ(f.backdropBoundsLeft, -4);
  EXPECT_EQ(f.backdropBoundsRight, 960);
}

TEST(FrameFitting, RetargetClampsHalfSizesAndShapeCount)
{
  KXGlassRenderFrame f = sPreRenderedFrame();
  f.shapes[0].halfWidthUV = 0.0005;
  f.shapeCount = 1000;  // readers clamp to the 256 slots
  for (int i = 0; i < kKXMaxGlassShapes; ++i) f.shapes[i].anchorU = 0.5;
  kxRetargetRenderShapesToOutput(&f, nullptr, 1000, 1000, 460, 0);
  EXPECT_DOUBLE_EQ(f.shapes[0].halfWidthUV, 0.001);
  EXPECT_DOUBLE_EQ(f.shapes[255].anchorU, 0.5);  // (0.5 * 1920 - 460) / 1000

  KXGlassRenderFrame empty = sPreRenderedFrame();
  empty.shapeCount = -3;
  kxRetargetRenderShapesToOutput(&empty, nullptr, 100, 100, 10, 10);
  EXPECT_DOUBLE_EQ(empty.shapes[0].anchorU, 0.5);  // no slot is touched
  EXPECT_EQ(empty.width, 100);
}

TEST(FrameFitting, EmptyBackdropBoundsStayButAreMarked)
{
  KXGlassRenderFrame f = sPreRenderedFrame();
  f.backdropBoundsLeft = 5;
  f.backdropBoundsRight = 5;
  PF_InData half = sInData(1, 2);
  kxRetargetRenderShapesToOutput(&f, &half, 960, 540, 0, 0);
  EXPECT_EQ(f.backdropBoundsLeft, 5);
  EXPECT_EQ(f.backdropBoundsRight, 5);
  EXPECT_EQ(f.backdropBoundsAtRenderScale, 1);
}

TEST(FrameFitting, LockedOpticsReferenceIsOnlyRaisedToOne)
{
  KXGlassRenderFrame f = sPreRenderedFrame();
  f.opticsReferenceLocked = 1;
  f.opticsReferenceWidth = 0;
  f.opticsReferenceHeight = 700;
  PF_InData in = sInData(1, 1, 0, 0, 5000, 5000);
  kxUpdateOpticsReference(&f, &in, nullptr);
  EXPECT_EQ(f.opticsReferenceWidth, 1);
  EXPECT_EQ(f.opticsReferenceHeight, 700);
  kxUpdateOpticsReference(nullptr, &in, nullptr);  // no frame: nothing
}

TEST(FrameFitting, UnlockedOpticsReferenceTakesTheLargestSize)
{
  struct Case {
    const char* what;
    int32_t ref, layer;
    int32_t boundsLeft, boundsRight;
    bool atRenderScale;
    A_long ds, inWidth, worldWidth;
    int32_t expected;
  } cases[] = {
      {"the reference itself", 3000, 1920, 0, 1920, false, 1, 100, 0, 3000},
      {"the layer size", 10, 1920, 0, 100, false, 1, 100, 0, 1920},
      {"the size in_data reports", 10, 10, 0, 100, false, 1, 2500, 0, 2500},
      {"bounds at full resolution", 10, 10, -400, 2400, false, 2, 100, 0, 2800},
      {"bounds at render scale", 10, 10, 0, 1500, true, 2, 100, 0, 3000},
      {"no bounds: the layer world", 10, 10, 0, 0, false, 2, 100, 1300, 2600},
      {"bounds win over the world", 10, 10, 0, 50, false, 1, 100, 9000, 100},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame f;
    kxInitRenderFrame(&f);
    f.opticsReferenceWidth = f.opticsReferenceHeight = c.ref;
    f.layerWidth = f.layerHeight = c.layer;
    f.backdropBoundsLeft = f.backdropBoundsTop = c.boundsLeft;
    f.backdropBoundsRight = f.backdropBoundsBottom = c.boundsRight;
    f.backdropBoundsAtRenderScale = c.atRenderScale ? 1 : 0;
    PF_InData in = sInData(1, static_cast<A_u_long>(c.ds), 0, 0, c.inWidth, c.inWidth);
    PF_LayerDef world;
    std::memset(&world, 0, sizeof(world));
    world.width = world.height = c.worldWidth;
    kxUpdateOpticsReference(&f, &in, c.worldWidth ? &world : nullptr);
    EXPECT_EQ(f.opticsReferenceWidth, c.expected) << c.what;
    EXPECT_EQ(f.opticsReferenceHeight, c.expected) << c.what;
  }
}

TEST(FrameFitting, OpticsReferenceWithoutInDataOrSizes)
{
  KXGlassRenderFrame f;
  kxInitRenderFrame(&f);  // everything zero: the reference becomes 1
  kxUpdateOpticsReference(&f, nullptr, nullptr);
  EXPECT_EQ(f.opticsReferenceWidth, 1);
  EXPECT_EQ(f.opticsReferenceHeight, 1);

  // Bounds spanning more than 32 bits are capped at the limit.
  f.backdropBoundsLeft = std::numeric_limits<int32_t>::min();
  f.backdropBoundsRight = std::numeric_limits<int32_t>::max();
  f.backdropBoundsTop = 0;
  f.backdropBoundsBottom = 10;
  kxUpdateOpticsReference(&f, nullptr, nullptr);
  EXPECT_EQ(f.opticsReferenceWidth, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(f.opticsReferenceHeight, 10);
}

}  // namespace

namespace {

// A frame that pre-render handed over with its glass reference: the whole 1920 x 1080 layer.
KXGlassRenderFrame sFrameWithReference()
{
  KXGlassRenderFrame f = sPreRenderedFrame();
  f.glassReferenceValid = 1;
  f.glassReferenceX = 0;
  f.glassReferenceY = 0;
  f.glassReferenceWidth = 1920;
  f.glassReferenceHeight = 1080;
  return f;
}

// Every piece the host may ask for is fitted to the glass reference, so its slots and layer size
// are the whole layer's; only the buffer's own size changes.
TEST(FrameFitting, RetargetNormalisesEveryPieceToTheGlassReference)
{
  KXGlassRenderFrame whole = sFrameWithReference();
  kxRetargetRenderShapesToOutput(&whole, nullptr, 1920, 1080, 0, 0);
  struct Case {
    const char* name;
    int32_t w, h, ox, oy;
  } cases[] = {
      {"a band", 1920, 270, 0, 540},     {"a tile", 64, 64, 1856, 1024},
      {"one row", 1920, 1, 0, 300},      {"one column", 1, 1080, 700, 0},
      {"cut by the frame's edge", 960, 1080, 960, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KXGlassRenderFrame f = sFrameWithReference();
    kxRetargetRenderShapesToOutput(&f, nullptr, c.w, c.h, c.ox, c.oy);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_DOUBLE_EQ(f.aspect, static_cast<double>(c.w) / c.h);
    EXPECT_EQ(f.layerWidth, 1920);  // the reference at full resolution
    EXPECT_EQ(f.layerHeight, 1080);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(f.shapes[i].anchorU, whole.shapes[i].anchorU) << i;
      EXPECT_EQ(f.shapes[i].anchorV, whole.shapes[i].anchorV) << i;
      EXPECT_EQ(f.shapes[i].halfWidthUV, whole.shapes[i].halfWidthUV) << i;
      EXPECT_EQ(f.shapes[i].halfHeightUV, whole.shapes[i].halfHeightUV) << i;
    }
    EXPECT_EQ(f.glassReferenceWidth, 1920);
    EXPECT_EQ(f.glassReferenceHeight, 1080);
  }
}

// At half resolution the reference is the layer's render at that scale (960 x 540), and a piece's
// slots are the whole layer's at that scale.
TEST(FrameFitting, RetargetToTheReferenceAtHalfResolution)
{
  PF_InData half = sInData(1, 2);
  KXGlassRenderFrame f = sFrameWithReference();
  f.glassReferenceWidth = 960;
  f.glassReferenceHeight = 540;
  kxRetargetRenderShapesToOutput(&f, &half, 64, 1, 100, 200);
  EXPECT_EQ(f.layerWidth, 1920);
  EXPECT_EQ(f.layerHeight, 1080);
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorU, 0.5);
  EXPECT_DOUBLE_EQ(f.shapes[0].anchorV, 0.5);
  EXPECT_DOUBLE_EQ(f.shapes[0].halfWidthUV, 250.0 / 1920.0);
  EXPECT_DOUBLE_EQ(f.shapes[0].halfHeightUV, 125.0 / 1080.0);
}

// Without a reference (a frame from before it existed, or an unusable one) the output becomes the
// reference, as the classic render's output is its own.
TEST(FrameFitting, RetargetWithoutAReferenceTakesTheOutput)
{
  for (const int32_t width : {0, 1920}) {
    KXGlassRenderFrame f = sPreRenderedFrame();
    f.glassReferenceValid = width > 0 ? 0 : 1;  // clear, or set with no width
    f.glassReferenceWidth = width;
    f.glassReferenceHeight = 1080;
    kxRetargetRenderShapesToOutput(&f, nullptr, 640, 360, 320, 180);
    EXPECT_EQ(f.glassReferenceValid, 1);
    EXPECT_EQ(f.glassReferenceX, 320);
    EXPECT_EQ(f.glassReferenceY, 180);
    EXPECT_EQ(f.glassReferenceWidth, 640);
    EXPECT_EQ(f.glassReferenceHeight, 360);
    EXPECT_DOUBLE_EQ(f.shapes[0].anchorU, (0.5 * 1920 - 320) / 640);
  }
}

TEST(FrameFitting, GlassReferenceOfAFrame)
{
  struct Case {
    const char* name;
    uint8_t valid;
    int32_t refX, refY, refW, refH;  // the frame's reference
    int32_t outW, outH, outX, outY;  // its output
    KXGlassReference expected;
  } cases[] = {
      {"a tile of the layer", 1, 0, 0, 1920, 1080, 64, 64, 128, 192, {0, 0, 1920, 1080, 128, 192, 1919.0, 1079.0}},
      {"beyond the layer", 1, 0, 0, 320, 180, 40, 10, -40, 175, {0, 0, 320, 180, -40, 175, 319.0, 179.0}},
      {"a reference of one pixel", 1, 5, 6, 1, 1, 1, 1, 5, 6, {5, 6, 1, 1, 0, 0, 1.0, 1.0}},
      {"none: the output", 0, 0, 0, 1920, 1080, 64, 32, 100, 50, {100, 50, 64, 32, 0, 0, 63.0, 31.0}},
      {"an empty one: the output", 1, 0, 0, 0, 1080, 1, 1, 7, 8, {7, 8, 1, 1, 0, 0, 1.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KXGlassRenderFrame f;
    kxInitRenderFrame(&f);
    f.glassReferenceValid = c.valid;
    f.glassReferenceX = c.refX;
    f.glassReferenceY = c.refY;
    f.glassReferenceWidth = c.refW;
    f.glassReferenceHeight = c.refH;
    f.width = c.outW;
    f.height = c.outH;
    f.outputOriginX = c.outX;
    f.outputOriginY = c.outY;
    const KXGlassReference r = kxGlassReferenceOf(f);
    EXPECT_EQ(r.originX, c.expected.originX);
    EXPECT_EQ(r.originY, c.expected.originY);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
    EXPECT_EQ(r.shiftX, c.expected.shiftX);
    EXPECT_EQ(r.shiftY, c.expected.shiftY);
    EXPECT_EQ(r.spanX, c.expected.spanX);
    EXPECT_EQ(r.spanY, c.expected.spanY);
  }
}

// A field built over a piece, read through the reference's texture coordinates, answers each
// output pixel from the same cell as the field's own view at the piece's coordinates.
TEST(FrameFitting, ReferenceFieldViewReadsTheSameCells)
{
  const int gw = 6, gh = 5;
  std::vector<float> distance(gw * gh);
  for (int i = 0; i < gw * gh; ++i) distance[i] = static_cast<float>(i) * 0.5f - 3.0f;
  // a 20 x 10 piece at (300, 40) of a 400 x 200 reference; the grid starts 2 pixels left of and 1
  // above the piece's corner
  const KXMatteSDFGridView own{gw, gh, 20, 10, -2, -1, distance.data(), nullptr, nullptr};
  KXGlassReference ref;
  ref.originX = 0;
  ref.originY = 0;
  ref.width = 400;
  ref.height = 200;
  ref.shiftX = 300;
  ref.shiftY = 40;
  ref.spanX = 399.0;
  ref.spanY = 199.0;
  const KXMatteSDFGridView view = kxReferenceFieldView(own, ref);
  for (int y = -1; y <= 3; ++y) {
    for (int x = -2; x <= 3; ++x) {
      const float a = kxSdfViewSampleDistancePx(own, x / 19.0, 1.0 - y / 9.0);
      const float b = kxSdfViewSampleDistancePx(view, (x + 300) / 399.0, 1.0 - (y + 40) / 199.0);
      EXPECT_NEAR(a, b, 1e-4f) << x << "," << y;
    }
  }
  const KXMatteSDFGridView none{};
  EXPECT_EQ(kxReferenceFieldView(none, ref).fullWidth, 0);  // no grid: unchanged
}

}  // namespace
