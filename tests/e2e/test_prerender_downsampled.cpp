// Pre-render's result rectangles at downsampled renders, through the simulated host for both
// platform forms: the maximum result is the full-resolution one carried to render pixels, for
// glass on the layer and wholly off it on each side, for a matte layer reaching beyond the layer
// and for a turned 3D layer; and a render of that whole rectangle holds all the glass and shadow
// it paints.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/KXPrismVeil_RenderFrame.h"
#include "test_prerender_host.h"

namespace {

constexpr A_long kW = 320;
constexpr A_long kH = 200;
// Rounded rectangle A: 120 x 60 layer pixels.
constexpr double kRectW = 120.0;
constexpr double kRectH = 60.0;
// How far, in full-resolution pixels, the default shadow may paint beyond the glass:
// 25 · 16 + hypot(0, −10) + 1.
constexpr double kShadowReachFullPx = 411.0;

struct KXScale {
  const char* name;
  PF_RationalScale x;
  PF_RationalScale y;
};

const KXScale kScales[] = {
    {"1/1", {1, 1}, {1, 1}},
    {"1/2", {1, 2}, {1, 2}},
    {"1/3", {1, 3}, {1, 3}},
    {"1/2 x 1/1", {1, 2}, {1, 1}},
};

double sFactor(const PF_RationalScale& f) { return double(f.num) / double(f.den); }

KXSimRenderOptions sOptions(const KXScale& scale)
{
  KXSimRenderOptions o;
  o.downsampleX = scale.x;
  o.downsampleY = scale.y;
  return o;
}

// The rectangle of the rendered layer (render pixels).
PF_LRect sLayerAt(const KXScale& scale)
{
  return PF_LRect{0, 0, kxSimScaledSize(kW, scale.x), kxSimScaledSize(kH, scale.y)};
}

bool sInside(const PF_LRect& outer, const PF_LRect& inner)
{
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The full-resolution maximum result carried to render pixels. The shadow is drawn at the larger
// of the two scales, so along the other axis it reaches further than the full-resolution shadow
// scaled down: by its reach times the difference of the factors, on each side.
void sExpectScaledFrom(const PF_LRect& got, const PF_LRect& full, const KXScale& scale)
{
  const double fx = sFactor(scale.x);
  const double fy = sFactor(scale.y);
  const double moreX = kShadowReachFullPx * (std::max(fx, fy) - fx);
  const double moreY = kShadowReachFullPx * (std::max(fx, fy) - fy);
  EXPECT_NEAR(got.left, std::floor(full.left * fx) - moreX, 1.0);
  EXPECT_NEAR(got.top, std::floor(full.top * fy) - moreY, 1.0);
  EXPECT_NEAR(got.right, std::ceil(full.right * fx) + moreX, 1.0);
  EXPECT_NEAR(got.bottom, std::ceil(full.bottom * fy) + moreY, 1.0);
}

// What a render drew at a scale is what the full render drew, carried to render pixels, within
// a render pixel.
void sExpectPaintedScaledFrom(const PF_LRect& got, const PF_LRect& full, const KXScale& scale)
{
  const double fx = sFactor(scale.x), fy = sFactor(scale.y);
  EXPECT_NEAR(got.left, full.left * fx, 1.0);
  EXPECT_NEAR(got.top, full.top * fy, 1.0);
  EXPECT_NEAR(got.right, full.right * fx, 1.0);
  EXPECT_NEAR(got.bottom, full.bottom * fy, 1.0);
}

// Pre-render of the whole layer at a scale: its maximum result rectangle.
PF_LRect sMaxResult(KXSimEffect& effect, const KXScale& scale)
{
  const KXSimRenderOptions o = sOptions(scale);
  KXSimSmartRender render(effect, kxSimLayerRequest(effect, o), o);
  EXPECT_EQ(render.preRender(), PF_Err_NONE);
  return render.preRecord().output.max_result_rect;
}

// The box of the output pixels the glass and its shadow changed, in render pixels; left > right
// when none changed. Where nothing is drawn the output shows the layer, which is transparent beyond
// its edges.
PF_LRect sPaintedBox(const KXSimPicture& out, const KXSimPicture& layer)
{
  PF_LRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (A_long y = 0; y < out.height; ++y) {
    for (A_long x = 0; x < out.width; ++x) {
      const A_long lx = x + out.originX - layer.originX;
      const A_long ly = y + out.originY - layer.originY;
      const bool onLayer = lx >= 0 && ly >= 0 && lx < layer.width && ly < layer.height;
      const PF_PixelFloat o = out.unit(x, y);
      const PF_PixelFloat p = onLayer ? layer.unit(lx, ly) : PF_PixelFloat{0, 0, 0, 0};
      const double d = std::max({std::fabs(o.alpha - p.alpha), std::fabs(o.red - p.red),
                                 std::fabs(o.green - p.green), std::fabs(o.blue - p.blue)});
      if (d <= 1.0 / 255.0) continue;
      box.left = std::min(box.left, x + out.originX);
      box.top = std::min(box.top, y + out.originY);
      box.right = std::max(box.right, x + out.originX + 1);
      box.bottom = std::max(box.bottom, y + out.originY + 1);
    }
  }
  return box;
}

struct KXPlacement {
  const char* name;
  double x;  // centre of the glass, layer pixels
  double y;
};

// On the layer, and wholly beside it on each side (the glass is 120 x 60).
const KXPlacement kPlacements[] = {
    {"centre", 160, 100},     {"off the left", -100, 100}, {"off the right", 420, 100},
    {"off the top", 160, -60}, {"off the bottom", 160, 260}, {"off a corner", -90, 250},
};

class PreRenderDownsampled : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    setUpLayer(kW, kH);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(effect->setFloat(kKXParamRectAWidth, kRectW));
    ASSERT_TRUE(effect->setFloat(kKXParamRectAHeight, kRectH));
  }

  // Rectangle A's centre, in layer pixels (the instance keeps points in layer pixels).
  void placeGlass(double x, double y)
  {
    ASSERT_TRUE(effect->setPoint(kKXParamRectAAnchor, PF_Fixed(x * 65536), PF_Fixed(y * 65536)));
  }

  // A smart render of the whole maximum result rectangle at a scale: it must produce that
  // rectangle, and everything it draws must lie inside it with untouched pixels all round, so
  // that nothing was cut off. Returns the box of what it drew (render pixels).
  PF_LRect renderMaxResult(const KXScale& scale)
  {
    const PF_LRect maxResult = sMaxResult(*effect, scale);
    const KXSimSmartResult r = kxSimRenderSmart(*effect, maxResult, sOptions(scale));
    EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
    EXPECT_EQ(r.pre.output.result_rect, maxResult);
    if (r.output.empty()) {
      ADD_FAILURE() << "no output";
      return PF_LRect{0, 0, 0, 0};
    }
    const PF_LRect world{r.output.originX, r.output.originY, r.output.originX + r.output.width,
                         r.output.originY + r.output.height};
    EXPECT_EQ(world, maxResult);
    const PF_LRect painted = sPaintedBox(r.output, kxSimDownsamplePicture(*layerPicture, scale.x, scale.y));
    EXPECT_TRUE(sInside(PF_LRect{world.left + 1, world.top + 1, world.right - 1, world.bottom - 1}, painted))
        << painted << " in " << world;
    return painted;
  }

  // For every placement of the glass: the maximum result at each scale is the full-resolution
  // one in render pixels, and always holds the rendered layer.
  void expectMaxResultsScaledFromFull()
  {
    for (const KXPlacement& place : kPlacements) {
      SCOPED_TRACE(place.name);
      placeGlass(place.x, place.y);
      const PF_LRect full = sMaxResult(*effect, kScales[0]);
      // The grown glass decides every side: the table below then also tells where the glass is.
      ASSERT_TRUE(sInside(full, PF_LRect{-1, -1, kW + 1, kH + 1})) << full;
      for (const KXScale& scale : kScales) {
        SCOPED_TRACE(scale.name);
        const PF_LRect got = sMaxResult(*effect, scale);
        sExpectScaledFrom(got, full, scale);
        EXPECT_TRUE(sInside(got, sLayerAt(scale))) << got;
      }
    }
  }

  void releaseBeforeTearDown() override
  {
    if (placedInModel) host->model().unplaceEffect(*effect);
  }

  bool placedInModel = false;
};

}  // namespace

TEST_P(PreRenderDownsampled, DefaultRectangleAtHalfIsCentredOnTheRenderedLayer)
{
  // The default 500 x 250 rectangle in the middle of the layer: at 1/2 its footprint lies
  // around (80, 50), the layer's centre in render pixels.
  ASSERT_TRUE(effect->setFloat(kKXParamRectAWidth, 500.0));
  ASSERT_TRUE(effect->setFloat(kKXParamRectAHeight, 250.0));
  placeGlass(160, 100);
  const PF_LRect half = sMaxResult(*effect, kScales[1]);
  EXPECT_EQ(half, (PF_LRect{-267, -234, 427, 334}));
  EXPECT_EQ(half.left + half.right, 160);
  EXPECT_EQ(half.top + half.bottom, 100);
  expectRenderLeftNothing();
}

TEST_P(PreRenderDownsampled, MaximumResultIsTheFullResolutionOneInRenderPixels)
{
  expectMaxResultsScaledFromFull();
  expectRenderLeftNothing();
}

TEST_P(PreRenderDownsampled, MatteLayerReachingBeyondTheLayer)
{
  // An 800 x 600 matte centred on the 320 x 200 layer, clear but for a 120 x 100 block that lands
  // on layer pixels (-140, 50) .. (-20, 150), wholly left of the layer.
  auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(800, 600, 8));
  for (A_long y = 250; y < 350; ++y) {
    for (A_long x = 100; x < 220; ++x) matte->setUnit(x, y, PF_PixelFloat{1, 1, 1, 1});
  }
  ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, 2));
  ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer, matte));

  // The matte's whole extent, (-240, -200) .. (560, 400), grown by the shadow's reach.
  const PF_LRect full = sMaxResult(*effect, kScales[0]);
  EXPECT_EQ(full, (PF_LRect{-651, -611, 971, 811}));
  for (const KXScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    sExpectScaledFrom(sMaxResult(*effect, scale), full, scale);
  }

  // Without the shadow, the glass of the block is drawn in the same place at every scale.
  ASSERT_TRUE(effect->setCheckbox(kKXParamEnableShadow, false));
  const PF_LRect drawn = renderMaxResult(kScales[0]);
  EXPECT_NEAR(drawn.left, -140, 1.0);
  EXPECT_NEAR(drawn.top, 50, 1.0);
  EXPECT_NEAR(drawn.right, -20, 1.0);
  EXPECT_NEAR(drawn.bottom, 150, 1.0);
  for (const KXScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    sExpectPaintedScaledFrom(renderMaxResult(scale), drawn, scale);
  }
  expectRenderLeftNothing();
}

TEST_P(PreRenderDownsampled, TurnedThreeDLayerSeenThroughTheCamera)
{
  KXSimModel& model = host->model();
  KXSimItem& footage = model.addFootage("Picture", kW, kH);
  KXSimComp* comp = &model.addComp("Main", kW, kH);
  KXSimLayer* layer = comp->addLayer(KXSimLayerKind::kFootage, "Glass");
  layer->source = footage.id;
  layer->threeD = true;
  layer->anchor.set(kW / 2.0, kH / 2.0, 0);
  layer->position.set(kW / 2.0, kH / 2.0, 0);
  layer->rotationY.set(35.0);
  model.placeEffect(*effect, comp->id(), layer->id);
  placedInModel = true;
  {
    KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
    ASSERT_EQ(render.preRender(), PF_Err_NONE);
    KXGlassRenderFrame frame;
    std::memcpy(&frame, render.renderInput().pre_render_data, kKXRenderFrameSnapshotBytes);
    ASSERT_EQ(frame.surfaceProjected, 1);
  }
  expectMaxResultsScaledFromFull();
  expectRenderLeftNothing();
}

TEST_P(PreRenderDownsampled, RenderOfTheMaximumResultHoldsAllTheGlassAndShadow)
{
  for (const KXPlacement& place : kPlacements) {
    SCOPED_TRACE(place.name);
    placeGlass(place.x, place.y);
    for (const KXScale& scale : kScales) {
      SCOPED_TRACE(scale.name);
      const PF_LRect painted = renderMaxResult(scale);
      // Glass and shadow are drawn beyond the layer, on the side where the glass lies, and
      // around the glass at this scale.
      EXPECT_FALSE(sInside(sLayerAt(scale), painted)) << painted;
      const double fx = sFactor(scale.x), fy = sFactor(scale.y);
      EXPECT_LT(painted.left, (place.x - kRectW / 2) * fx);
      EXPECT_GT(painted.right, (place.x + kRectW / 2) * fx);
      EXPECT_LT(painted.top, (place.y - kRectH / 2) * fy);
      EXPECT_GT(painted.bottom, (place.y + kRectH / 2) * fy);
    }
  }
  expectRenderLeftNothing();
}

// Where the glass of a layer position lands in a render at a scale, in render pixels. Every
// request shades the glass in the layer's own render at that scale, W render pixels wide: a slot
// is placed at x / W of it and texture coordinates run over W - 1 pixels, so a position d pixels
// from the layer's origin is drawn d / W pixels nearer to it, the same share at every scale and
// for every request (within the layer the whole render has always drawn it there).
double sDrawnAt(double layerPx, double factor, A_long renderSize)
{
  return layerPx * factor * (renderSize - 1) / renderSize;
}

TEST_P(PreRenderDownsampled, GlassOffTheLayerIsDrawnWhereTheFullRenderDrawsIt)
{
  // Without the shadow the drawn glass is the rectangle itself, so its place at every scale can
  // be held against the layer's frame of reference, within a render pixel.
  ASSERT_TRUE(effect->setCheckbox(kKXParamEnableShadow, false));
  for (const KXPlacement& place : kPlacements) {
    SCOPED_TRACE(place.name);
    placeGlass(place.x, place.y);
    for (const KXScale& scale : kScales) {
      SCOPED_TRACE(scale.name);
      const double fx = sFactor(scale.x), fy = sFactor(scale.y);
      const A_long w = kxSimScaledSize(kW, scale.x), h = kxSimScaledSize(kH, scale.y);
      const PF_LRect drawn = renderMaxResult(scale);
      EXPECT_NEAR(drawn.left, sDrawnAt(place.x - kRectW / 2, fx, w), 1.0);
      EXPECT_NEAR(drawn.top, sDrawnAt(place.y - kRectH / 2, fy, h), 1.0);
      // (the box is half open: it ends after the pixel that holds the far edge)
      EXPECT_NEAR(drawn.right, sDrawnAt(place.x + kRectW / 2, fx, w) + 1.0, 1.0);
      EXPECT_NEAR(drawn.bottom, sDrawnAt(place.y + kRectH / 2, fy, h) + 1.0, 1.0);
    }
  }
  expectRenderLeftNothing();
}

// Whatever the host asks for (the whole layer, a band, a tile, one row, a rectangle reaching beyond
// the layer), pre-render hands the render the rectangle of the whole layer's render at the scale:
// the frame of reference every piece shades its glass in.
TEST_P(PreRenderDownsampled, SnapshotCarriesTheWholeLayersRectangleForEveryRequest)
{
  for (const KXPlacement& place : {kPlacements[0], kPlacements[1]}) {
    SCOPED_TRACE(place.name);
    placeGlass(place.x, place.y);
    for (const KXScale& scale : kScales) {
      SCOPED_TRACE(scale.name);
      const PF_LRect layer = sLayerAt(scale);
      const PF_LRect requests[] = {layer,
                                   PF_LRect{0, layer.bottom / 2, layer.right, layer.bottom},
                                   PF_LRect{layer.right / 2, 8, layer.right / 2 + 16, 24},
                                   PF_LRect{0, 30, layer.right, 31},
                                   PF_LRect{-60, -20, layer.right / 2, layer.bottom / 2}};
      for (const PF_LRect& request : requests) {
        KXSimSmartRender render(*effect, request, sOptions(scale));
        ASSERT_EQ(render.preRender(), PF_Err_NONE);
        KXGlassRenderFrame frame;
        std::memcpy(&frame, render.renderInput().pre_render_data, kKXRenderFrameSnapshotBytes);
        EXPECT_EQ(frame.glassReferenceValid, 1) << request;
        EXPECT_EQ(frame.glassReferenceX, 0) << request;
        EXPECT_EQ(frame.glassReferenceY, 0) << request;
        EXPECT_EQ(frame.glassReferenceWidth, layer.right) << request;
        EXPECT_EQ(frame.glassReferenceHeight, layer.bottom) << request;
      }
    }
  }
  expectRenderLeftNothing();
}

INSTANTIATE_TEST_SUITE_P(Forms, PreRenderDownsampled, ::testing::ValuesIn(kKXTestForms), kxTestFormName);
