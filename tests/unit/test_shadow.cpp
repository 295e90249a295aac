// Drop shadow and the six Aqua 27 layers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "KXPrismVeil_Shadow.h"
#include "kx_test_frames.h"

namespace {

TEST(Aqua27Layers, TableRows)
{
  EXPECT_EQ(sizeof(KXAqua27Layer), 40u);
  struct Row {
    int blend, inner;
    float color, alpha, ox, oy, blur, spread;
  };
  const Row rows[kKXAqua27LayerCount] = {
      {1, 1, 0.156863f, 1.0f, 0.0f, 40.0f, 10.0f, -40.0f},  {1, 1, 0.156863f, 1.0f, 0.0f, -40.0f, 10.0f, -40.0f},
      {2, 1, 0.901961f, 1.0f, 0.0f, 40.0f, 30.0f, -40.0f},  {2, 0, 0.901961f, 1.0f, 1.25f, 0.0f, 0.0f, -0.75f},
      {2, 0, 0.901961f, 1.0f, -1.25f, 0.0f, 0.0f, -0.75f}, {0, 0, 0.0f, 0.02f, 0.0f, 8.0f, 15.0f, -0.75f},
  };
  for (int i = 0; i < kKXAqua27LayerCount; ++i) {
    const KXAqua27Layer& l = kKXAqua27Layers[i];
    EXPECT_EQ(l.blendMode, rows[i].blend) << i;
    EXPECT_EQ(l.isInner, rows[i].inner) << i;
    EXPECT_EQ(l.colorR, rows[i].color) << i;
    EXPECT_EQ(l.colorG, rows[i].color) << i;
    EXPECT_EQ(l.colorB, rows[i].color) << i;
    EXPECT_EQ(l.colorA, rows[i].alpha) << i;
    EXPECT_EQ(l.offsetX, rows[i].ox) << i;
    EXPECT_EQ(l.offsetY, rows[i].oy) << i;
    EXPECT_EQ(l.blurPx, rows[i].blur) << i;
    EXPECT_EQ(l.spreadPx, rows[i].spread) << i;
  }
}

TEST(Shadow, SoftFill)
{
  EXPECT_EQ(kxShadowSoftFill(16.0, 1.0), 0.0);
  EXPECT_EQ(kxShadowSoftFill(400.0, 25.0), 0.0);
  EXPECT_EQ(kxShadowSoftFill(-16.0, 1.0), 1.0);
  EXPECT_EQ(kxShadowSoftFill(0.0, 3.0), 0.5);
  EXPECT_NEAR(kxShadowSoftFill(25.0, 25.0), 1.0 / (1.0 + std::exp(1.0)), 1e-15);
  EXPECT_NEAR(kxShadowSoftFill(-15.9, 1.0), 1.0 / (1.0 + std::exp(-15.9)), 1e-15);
}

// Everything the shadow and layer functions need from one frame, built once.
struct KXShadowRig {
  KXGlassRenderFrame frame;
  std::unique_ptr<KXSilhouetteContext> silhouette = std::make_unique<KXSilhouetteContext>();
  KXShadowContext shadow;
  KXAqua27Context aqua;

  explicit KXShadowRig(const KXGlassRenderFrame& f) : frame(f) { prepare(); }
  void prepare()
  {
    kxPrepareSilhouetteContext(frame, kKXGlassDepth8u, silhouette.get());
    kxPrepareShadowContext(frame, &shadow);
    kxPrepareAqua27Context(frame, &aqua);
  }
  // pixel centre (x, y), y down, in UV
  double u(double x) const { return x / (frame.width - 1); }
  double v(double y) const { return 1.0 - y / (frame.height - 1); }
};

// A 1001 x 1001 output with a 900 px square (80 % corners) in the middle: its centre lies 450 px
// inside, deep enough for every softness of the shadows.
KXGlassRenderFrame sBigSquareFrame()
{
  KXGlassRenderFrame f = kxTestDefaultFrame(1001, 1001);
  kxTestSetRoundedRect(&f, 0, 500.5, 500.5, 900.0, 900.0, 80.0);
  return f;
}

TEST(Shadow, FullFactorDeepInsideGivesSixTenths)
{
  KXGlassRenderFrame f = sBigSquareFrame();
  f.shadowFactor = 100.0;
  KXShadowRig rig(f);
  EXPECT_DOUBLE_EQ(kxShadowMaskAlpha(*rig.silhouette, rig.shadow, rig.u(500), rig.v(500)), 0.6f);
  // a factor under 0.001 switches the shadow off
  rig.frame.shadowFactor = 0.0009;
  rig.prepare();
  EXPECT_EQ(kxShadowMaskAlpha(*rig.silhouette, rig.shadow, rig.u(500), rig.v(500)), 0.0);
}

TEST(Shadow, NothingSixteenSoftnessesAway)
{
  // 2870 px from the glass the soft fill is exactly 0 (x >= 16 with the softness of 25 px)
  KXGlassRenderFrame f = kxTestDefaultFrame(3001, 101);
  kxTestSetRoundedRect(&f, 0, 100.0, 50.0, 60.0, 60.0);
  f.shadowFactor = 100.0;
  KXShadowRig rig(f);
  EXPECT_EQ(kxShadowMaskAlpha(*rig.silhouette, rig.shadow, 1.0, 0.5), 0.0);
  EXPECT_GT(kxShadowMaskAlpha(*rig.silhouette, rig.shadow, rig.u(200), 0.5), 0.0);
}

TEST(Shadow, OffsetMovesTheShadowSilhouette)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(201, 101);
  kxTestSetRoundedRect(&f, 0, 100.5, 50.5, 60.0, 60.0, 0.0);
  f.shadowFactor = 100.0;
  f.shadowOffsetXPx = 20.0;
  f.shadowOffsetYPx = 0.0;
  KXShadowRig rig(f);
  // the shadow's right edge lies 20 px right of the glass's: 130.5 + 20 = 150.5 (layer pixels)
  const double onEdge = kxShadowMaskAlpha(*rig.silhouette, rig.shadow, 150.5 / 201.0, 0.5);
  EXPECT_NEAR(onEdge, 0.5 * 0.6f, 1e-9);
}

TEST(Shadow, ExpandZeroBehavesAsOne)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(201, 101);
  kxTestSetRoundedRect(&f, 0, 100.5, 50.5, 60.0, 60.0, 0.0);
  f.shadowOffsetYPx = 0.0;
  f.shadowExpandPx = 0.0;
  KXShadowRig zero(f);
  f.shadowExpandPx = 1.0;
  KXShadowRig one(f);
  f.shadowExpandPx = 2.0;
  KXShadowRig two(f);
  const double u = 131.5 / 201.0;  // one pixel outside the right edge
  const double a0 = kxShadowMaskAlpha(*zero.silhouette, zero.shadow, u, 0.5);
  EXPECT_EQ(a0, kxShadowMaskAlpha(*one.silhouette, one.shadow, u, 0.5));
  EXPECT_NE(a0, kxShadowMaskAlpha(*two.silhouette, two.shadow, u, 0.5));
  EXPECT_NEAR(a0, 0.15 * 0.6f / (1.0 + std::exp(1.0)), 1e-9);
}

TEST(Shadow, CompositeOverTransparentBackdropIsTheShadowColour)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(64, 64);
  f.shadowR = 0.2;
  f.shadowG = 0.4;
  f.shadowB = 0.6;
  KXShadowContext shadow;
  kxPrepareShadowContext(f, &shadow);
  KXColor bg{0.9, 0.1, 0.3, 0.0};
  kxCompositeShadowOverBackdrop(shadow, 0.3, &bg);
  EXPECT_DOUBLE_EQ(bg.r, 0.2);
  EXPECT_DOUBLE_EQ(bg.g, 0.4);
  EXPECT_DOUBLE_EQ(bg.b, 0.6);
  EXPECT_DOUBLE_EQ(bg.a, 0.3);
  // over an opaque backdrop: a plain mix, alpha stays 1
  KXColor opaque{1.0, 1.0, 1.0, 1.0};
  kxCompositeShadowOverBackdrop(shadow, 0.25, &opaque);
  EXPECT_DOUBLE_EQ(opaque.r, 0.2 * 0.25 + 0.75);
  EXPECT_DOUBLE_EQ(opaque.a, 1.0);
  // too faint to show
  KXColor faint{0.5, 0.5, 0.5, 1.0};
  kxCompositeShadowOverBackdrop(shadow, 1e-6, &faint);
  EXPECT_EQ(faint.r, 0.5);
}

TEST(Aqua27Layers, WidthScalesOffsetsSpreadAndSoftness)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(400, 200);
  for (const double width : {0.0, -50.0}) {
    f.aquaWidth = width;
    for (const KXAqua27Layer& layer : kKXAqua27Layers) {
      KXAqua27LayerConstants c;
      kxPrepareAqua27Layer(f, layer, &c);
      EXPECT_EQ(c.probeOffsetU, 0.0);
      EXPECT_EQ(c.probeOffsetV, 0.0);
      EXPECT_EQ(c.spread, 0.0);
      EXPECT_EQ(c.sigma, 1.0);
    }
  }
  f.aquaWidth = 50.0;
  KXAqua27LayerConstants c;
  kxPrepareAqua27Layer(f, kKXAqua27Layers[2], &c);
  EXPECT_DOUBLE_EQ(c.probeOffsetV, 20.0 / 200.0);
  EXPECT_DOUBLE_EQ(c.spread, -20.0);
  EXPECT_DOUBLE_EQ(c.sigma, 15.0);
}

TEST(Aqua27Layers, AngleNinetyTurnsVerticalOffsetsHorizontal)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(400, 200);
  f.aquaAngleDeg = 90.0;
  for (const int row : {0, 1, 2, 5}) {
    const KXAqua27Layer& layer = kKXAqua27Layers[row];
    KXAqua27LayerConstants c;
    kxPrepareAqua27Layer(f, layer, &c);
    EXPECT_NEAR(c.probeOffsetU, -layer.offsetY / 400.0, 1e-12) << row;
    EXPECT_NEAR(c.probeOffsetV, 0.0, 1e-12) << row;
  }
  for (const int row : {3, 4}) {
    KXAqua27LayerConstants c;
    kxPrepareAqua27Layer(f, kKXAqua27Layers[row], &c);
    EXPECT_NEAR(c.probeOffsetU, 0.0, 1e-12) << row;
    EXPECT_NEAR(c.probeOffsetV, kKXAqua27Layers[row].offsetX / 200.0, 1e-12) << row;
  }
}

TEST(Aqua27Layers, SwitchedOffChangesNothing)
{
  // all six rows off with factor 100, or every row on with a factor of 0.001
  struct Case {
    double factor;
    bool rowsOn;
  };
  for (const Case& k : {Case{100.0, false}, Case{0.001, true}}) {
    KXGlassRenderFrame f = sBigSquareFrame();
    f.aquaFactor = k.factor;
    for (uint8_t& on : f.aquaLayerEnabled) {
      on = k.rowsOn;
    }
    KXShadowRig rig(f);
    for (const double x : {500.0, 60.0, 20.0}) {
      KXColor c{0.3, 0.5, 0.7, 0.9};
      kxAqua27ApplyDropLayers(*rig.silhouette, rig.aqua, rig.u(x), rig.v(500), &c);
      kxAqua27ApplyInnerLayers(*rig.silhouette, rig.aqua, rig.u(x), rig.v(500), &c);
      EXPECT_TRUE(kxTestSameColor(c, KXColor{0.3, 0.5, 0.7, 0.9})) << k.factor << " " << x;
    }
  }
}

TEST(Aqua27Layers, DropLayersDeepInside)
{
  // Deep inside, the three outer masks are 1: rows 3 and 4 darken by (1 - 230/255) each, row 5
  // lays black at 2 % over the result.
  KXGlassRenderFrame f = sBigSquareFrame();
  f.aquaFactor = 100.0;
  KXShadowRig rig(f);
  KXColor bg{0.5, 0.6, 0.7, 1.0};
  kxAqua27ApplyDropLayers(*rig.silhouette, rig.aqua, rig.u(500), rig.v(500), &bg);
  const double darken = 1.0 - static_cast<double>(0.901961f);
  const double keep = 1.0 - static_cast<double>(0.02f);
  EXPECT_NEAR(bg.r, (0.5 - 2.0 * darken) * keep, 1e-12);
  EXPECT_NEAR(bg.g, (0.6 - 2.0 * darken) * keep, 1e-12);
  EXPECT_NEAR(bg.b, (0.7 - 2.0 * darken) * keep, 1e-12);
  EXPECT_DOUBLE_EQ(bg.a, 1.0);
  // the inner layers do not act deep inside: their spread pulls the masks 40 px in from the edge
  KXColor c{0.5, 0.6, 0.7, 0.8};
  kxAqua27ApplyInnerLayers(*rig.silhouette, rig.aqua, rig.u(500), rig.v(500), &c);
  EXPECT_TRUE(kxTestSameColor(c, KXColor{0.5, 0.6, 0.7, 0.8}));
}

TEST(Aqua27Layers, InnerAddLayerNearTheTopEdge)
{
  // Row 0 alone (add, offset 40 px down, blur 10, spread -40) 10 px inside the top edge.
  KXGlassRenderFrame f = sBigSquareFrame();
  f.aquaFactor = 50.0;
  for (int i = 0; i < kKXAqua27LayerCount; ++i) {
    f.aquaLayerEnabled[i] = i == 0;
  }
  KXShadowRig rig(f);
  const double u = rig.u(500), v = rig.v(60.5);
  // the probe point lies 40 px up (v up): d = union distance there in pixels
  const double d = kxBuiltinUnionSDF_UV(u, v + 40.0 / 1001.0, rig.frame) * 1001.0;
  const double mask = 1.0 - kxShadowSoftFill(d - 40.0, 10.0);
  EXPECT_DOUBLE_EQ(kxAqua27LayerMaskAlpha(u, v, kKXAqua27Layers[0], rig.frame, kKXGlassDepth8u), mask);
  const double a = mask * 1.0 * 0.5;
  ASSERT_GT(a, 0.01);
  KXColor c{0.2, 0.3, 0.4, 0.5};
  kxAqua27ApplyInnerLayers(*rig.silhouette, rig.aqua, u, v, &c);
  EXPECT_NEAR(c.r, 0.2 + 0.156863f * a, 1e-12);
  EXPECT_NEAR(c.g, 0.3 + 0.156863f * a, 1e-12);
  EXPECT_NEAR(c.a, std::fmin(0.5 + a, 1.0), 1e-12);
}

TEST(Aqua27Layers, CoverageFallbackDistanceUsesOnePixel)
{
  // Without analytic shapes or a distance field the layer distance is (0.5 - coverage) * 2 pixels.
  KXTestWorld matte(64, 64, kKXGlassDepth8u);
  matte.fill([](int, int) { return KXColor{0.0, 0.0, 0.0, 1.0}; });
  KXGlassRenderFrame f = kxTestDefaultFrame(64, 64);
  f.shapeSource = 2;
  f.matteWorld = matte.world();
  f.matteWidth = f.matteHeight = 64;
  f.aquaWidth = 0.0;  // no offsets, spread 0, softness 1
  const double fullCover = kxAqua27LayerMaskAlpha(0.5, 0.5, kKXAqua27Layers[3], f, kKXGlassDepth8u);
  EXPECT_DOUBLE_EQ(fullCover, kxShadowSoftFill(-1.0, 1.0));
  f.surfaceRenderToFullX = 0.0;  // no usable scale: distance 0
  EXPECT_DOUBLE_EQ(kxAqua27LayerMaskAlpha(0.5, 0.5, kKXAqua27Layers[3], f, kKXGlassDepth8u), 0.5);
}

}  // namespace
