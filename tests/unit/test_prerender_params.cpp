// The frame filled from parameter values, as pre-render checks them out and the classic render
// reads them: the order of the reads, every conversion, the effect switches and Aqua 27.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "KXPrismVeil_FrameFromParams.h"
#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_RenderFrame.h"

namespace {

// Degrees to radians, written out to double precision because the rotation checks compare with
// EXPECT_DOUBLE_EQ, which allows a difference of just a few units in the last place.
constexpr double kDegToRad = 0.017453292519943295;

// Converts to 16.16 fixed point, rounding to the nearest step: 30.5 becomes 1998848. Whole and
// half values come through exactly, so the tests can compare them without a tolerance. The result
// must fit 32 bits, which keeps the magnitude below 32768.
PF_Fixed sFixed(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

// A host that answers reads from a table of definitions and records the order of the reads.
struct ParamTable {
  // Definitions by parameter index. The reader hands out pointers into this map, and map nodes
  // don't move when other entries are added, so such a pointer stays good until its own entry is
  // erased or the table is destroyed.
  std::map<PF_ParamIndex, PF_ParamDef> defs;
  // Grows by one on each read, including one that fails or finds no definition. It isn't cleared
  // between fills, so a test that checks the order or the count starts with a fresh table.
  std::vector<PF_ParamIndex> reads;
  // The default of -1 matches no read, since the count starts at 0.
  int failAt = -1;  // the read (counted from 0) that fails
  PF_Err failWith = PF_Err_NONE;

  // Gives back a zeroed definition of the given type. A second call for the same index wipes the
  // first, so a test can take the full table and override one parameter with another set call.
  PF_ParamDef& def(PF_ParamIndex index, PF_ParamType type)
  {
    PF_ParamDef& d = defs[index];
    std::memset(&d, 0, sizeof(d));
    d.param_type = type;
    return d;
  }
  void setFloat(PF_ParamIndex i, double v) { def(i, PF_Param_FLOAT_SLIDER).u.fs_d.value = v; }
  void setCheck(PF_ParamIndex i, bool on) { def(i, PF_Param_CHECKBOX).u.bd.value = on ? 1 : 0; }
  void setPopup(PF_ParamIndex i, int item) { def(i, PF_Param_POPUP).u.pd.value = item; }
  void setAngle(PF_ParamIndex i, double deg) { def(i, PF_Param_ANGLE).u.ad.value = sFixed(deg); }
  void setPoint(PF_ParamIndex i, double x, double y)
  {
    PF_ParamDef& d = def(i, PF_Param_POINT);
    d.u.td.x_value = sFixed(x);
    d.u.td.y_value = sFixed(y);
  }
  // Takes alpha first, in the member order of PF_Pixel, so that the arguments can be passed
  // straight into the braces.
  void setColor(PF_ParamIndex i, A_u_char a, A_u_char r, A_u_char g, A_u_char b)
  {
    def(i, PF_Param_COLOR).u.cd.value = PF_Pixel{a, r, g, b};
  }

  // The returned callback holds a pointer to this table rather than a copy, so the table must
  // outlive it and stay in place.
  KXParamReader reader()
  {
    return [this](PF_ParamIndex index, const PF_ParamDef** out) -> PF_Err {
      // Taken before the index is recorded, so the first read is number 0 and failAt counts the
      // same way.
      const int n = static_cast<int>(reads.size());
      reads.push_back(index);
      if (n == failAt) {
        *out = nullptr;
        return failWith;
      }
      // Uses find because operator[] would insert an empty definition for an unknown index. A
      // missing parameter instead comes back as a null pointer together with PF_Err_NONE, and the
      // fill has to notice the null itself.
      auto it = defs.find(index);
      *out = it == defs.end() ? nullptr : &it->second;
      return PF_Err_NONE;
    };
  }
};

// Values chosen so that every field is told apart from its neighbours.
ParamTable sTable()
{
  ParamTable t;
  // Item 3 is expected to end up as render path 1, so a plain copy of the popup value would show.
  t.setPopup(kKXParamRenderPath, 3);
  t.setCheck(kKXParamFitMatteToLayer, true);
  t.setCheck(kKXParamSelfLayerRasterize, true);
  t.setPopup(kKXParamSilhouetteFrom, 2);
  t.setFloat(kKXParamRefractionThickness, 33);
  t.setFloat(kKXParamIndexOfRefraction, 1.5);
  t.setFloat(kKXParamRefractionModel, 0.3);
  t.setFloat(kKXParamMagnification, -2);
  t.setFloat(kKXParamSpectralSplit, 12);
  t.setFloat(kKXParamFresnelRange, 44);
  t.setFloat(kKXParamFresnelFactor, 31);
  t.setFloat(kKXParamFresnelHardness, 21);
  // Rounded Rect A: corner radius in pixels (a negative value counts as 0), rotated 90 degrees.
  t.setPoint(kKXParamRectAAnchor, 480, 135);
  t.setFloat(kKXParamRectAWidth, 500);
  t.setFloat(kKXParamRectAHeight, 0);
  t.setFloat(kKXParamRectACornerRadiusPct, 70);
  t.setCheck(kKXParamRectAUseCornerRadiusPx, true);
  t.setFloat(kKXParamRectACornerRadiusPx, -5);
  t.setFloat(kKXParamRectASuperellipse, 3);
  t.setFloat(kKXParamRectARotation, 90);
  // Rounded Rect B: enabled, corner radius in percent.
  t.setCheck(kKXParamRectBEnable, true);
  // The bottom left corner at render resolution. V runs upwards as 1 - y / height, so y = 540 of
  // 540 gives 0, while the 135 of Rounded Rect A gives 0.75.
  t.setPoint(kKXParamRectBAnchor, 0, 540);
  t.setFloat(kKXParamRectBWidth, 250);
  t.setFloat(kKXParamRectBHeight, 108);
  t.setFloat(kKXParamRectBCornerRadiusPct, 60);
  t.setCheck(kKXParamRectBUseCornerRadiusPx, false);
  t.setFloat(kKXParamRectBCornerRadiusPx, 12);
  t.setFloat(kKXParamRectBSuperellipse, 4);
  t.setFloat(kKXParamRectBRotation, -45);
  // Rounded Rect C: disabled, corner radius in pixels.
  t.setCheck(kKXParamRectCEnable, false);
  t.setPoint(kKXParamRectCAnchor, 960, 0);
  t.setFloat(kKXParamRectCWidth, 96);
  t.setFloat(kKXParamRectCHeight, 54);
  t.setFloat(kKXParamRectCCornerRadiusPct, 100);
  t.setCheck(kKXParamRectCUseCornerRadiusPx, true);
  t.setFloat(kKXParamRectCCornerRadiusPx, 17.5);
  t.setFloat(kKXParamRectCSuperellipse, 7);
  // Ten full turns, to show that a rotation is converted as it stands and not wrapped to one turn.
  t.setFloat(kKXParamRectCRotation, 3600);
  t.setFloat(kKXParamMergeRate, 25);
  t.setFloat(kKXParamBlurRadius, 15);
  t.setFloat(kKXParamPostBlurRadius, 3);
  t.setFloat(kKXParamHighlightAngle, -30);
  t.setFloat(kKXParamHighlightRange, 22);
  t.setFloat(kKXParamHighlightIntensity, 80);
  t.setFloat(kKXParamHighlightHardness, 10);
  // Alpha is 9 so that a shifted channel order would show: red must give 255 / 255 = 1 and green
  // 51 / 255 = 0.2.
  t.setColor(kKXParamTintColor, 9, 255, 51, 0);
  t.setFloat(kKXParamTintOpacity, 40);
  t.setFloat(kKXParamShadowFactor, 15);
  t.setColor(kKXParamShadowColor, 255, 0, 102, 204);
  t.setFloat(kKXParamShadowOffsetX, 4);
  t.setFloat(kKXParamShadowOffsetY, -8);
  t.setFloat(kKXParamAquaFactor, 120);
  // The two Aqua angles are angle parameters holding fixed-point degrees, unlike the rectangle
  // rotations and the highlight angle, which are float sliders.
  t.setAngle(kKXParamAquaAngle, 30.5);
  t.setFloat(kKXParamAquaWidth, 50);
  t.setAngle(kKXParamAquaHighlightAngleOffset, 45);
  for (PF_ParamIndex i : {kKXParamEnableVisualEffects, kKXParamEnableFresnel, kKXParamEnableHighlight,
                          kKXParamEnableTint, kKXParamEnableShadow}) {
    t.setCheck(i, true);
  }
  t.setCheck(kKXParamEnableAqua27, false);
  // On and off alternate through the six layer switches, so swapping two neighbours would change
  // the result.
  t.setCheck(kKXParamAquaInnerShadow1, true);
  t.setCheck(kKXParamAquaInnerShadow2, false);
  t.setCheck(kKXParamAquaInnerShadow3, true);
  t.setCheck(kKXParamAquaDropShadow1, false);
  t.setCheck(kKXParamAquaDropShadow2, true);
  t.setCheck(kKXParamAquaDropShadow3, false);
  return t;
}

// A frame of a 1920 x 1080 layer, filled as pre-render does at half resolution (anchors are
// divided by the layer size at render resolution).
std::unique_ptr<KXGlassRenderFrame> sFill(ParamTable& t, PF_Err* err, bool preRender = true)
{
  std::unique_ptr<KXGlassRenderFrame> f(new KXGlassRenderFrame);
  // Comes before the layer size is set, so that initialising can't overwrite it. The size in turn
  // has to be there before the fill, which derives the shape half sizes from it.
  kxInitRenderFrame(f.get());
  f->layerWidth = 1920;
  f->layerHeight = 1080;
  KXFrameParamOptions options;
  options.readSourceSwitches = preRender;
  // Half of the layer size, because point values arrive in render pixels while widths and heights
  // are in full-resolution pixels. An anchor x of 480 thus gives 480 / 960 = 0.5, but a width of
  // 96 gives 96 / 1920 / 2 = 0.025.
  options.anchorWidth = 960;
  options.anchorHeight = 540;
  *err = kxFillFrameFromParams(*f, t.reader(), options);
  // The frame is returned even when the fill fails, so callers must look at err before relying on
  // its fields.
  return f;
}

TEST(PreRenderParams, ReadsInTheCheckoutOrder)
{
  // Written as plain numbers instead of the named constants, so that renumbering a constant also
  // fails the test.
  const std::vector<PF_ParamIndex> expected = {
      105, 8, 9, 5, 49, 50, 53, 54, 51, 66, 65, 67, 16, 17, 18, 19, 20, 23, 27, 28, 29, 30, 31, 34,
      38, 39, 40, 41, 42, 46, 58, 59, 72, 73, 71, 74, 79, 78, 83, 84, 85, 86, 97, 98, 99, 100, 62, 64,
      70, 77, 82, 90, 91, 92, 93, 94, 95, 96, 13, 14, 15, 24, 25, 26, 35, 36, 37};
  ASSERT_EQ(expected.size(), 67u);
  ParamTable t = sTable();
  PF_Err err = PF_Err_NONE;
  sFill(t, &err);
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(t.reads, expected);
  // Default options count the two source switches too, hence the full 67.
  EXPECT_EQ(kxFrameParamReadCount(KXFrameParamOptions{}), 67);

  // The classic render does not read the two source switches.
  ParamTable classic = sTable();
  // The table has both switches on, so the zeros expected below show that their values never
  // reached the frame. Leaving them out makes 65 reads.
  auto f = sFill(classic, &err, false);
  std::vector<PF_ParamIndex> withoutSwitches;
  for (PF_ParamIndex i : expected) {
    if (i != 8 && i != 9) withoutSwitches.push_back(i);
  }
  EXPECT_EQ(classic.reads, withoutSwitches);
  EXPECT_EQ(f->fitMatteToLayer, 0);
  EXPECT_EQ(f->selfRasterize, 0);
}

TEST(PreRenderParams, ConvertsEveryValue)
{
  ParamTable t = sTable();
  PF_Err err = PF_Err_NONE;
  auto f = sFill(t, &err);
  ASSERT_EQ(err, PF_Err_NONE);
  const KXGlassRenderFrame& r = *f;

  EXPECT_EQ(r.renderPath, 1);  // "GPU First" behaves as "Auto (GPU First)"
  EXPECT_EQ(r.fitMatteToLayer, 1);
  EXPECT_EQ(r.selfRasterize, 1);
  EXPECT_EQ(r.shapeSource, 2);
  EXPECT_DOUBLE_EQ(r.refractionThicknessPx, 33);
  EXPECT_DOUBLE_EQ(r.indexOfRefraction, 1.5);
  EXPECT_DOUBLE_EQ(r.refractionModel, 0.3);
  EXPECT_DOUBLE_EQ(r.magnification, -2);
  EXPECT_DOUBLE_EQ(r.spectralSplit, 12);
  EXPECT_DOUBLE_EQ(r.fresnelRangePx, 44);
  EXPECT_DOUBLE_EQ(r.fresnelFactor, 31);
  EXPECT_DOUBLE_EQ(r.fresnelHardness, 21);
  EXPECT_DOUBLE_EQ(r.mergeRatePx, 25);
  EXPECT_DOUBLE_EQ(r.magnificationCenterU, 0);

  EXPECT_EQ(r.shapeCount, 3);
  EXPECT_EQ(r.shapes[0].enabled, 1);  // Rounded Rect A has no Enable box
  EXPECT_DOUBLE_EQ(r.shapes[0].anchorU, 0.5);
  EXPECT_DOUBLE_EQ(r.shapes[0].anchorV, 0.75);
  EXPECT_DOUBLE_EQ(r.shapes[0].halfWidthUV, 500.0 / 1920.0 * 0.5);
  EXPECT_DOUBLE_EQ(r.shapes[0].halfHeightUV, 0.001);  // a height of 0 still gives the floor
  EXPECT_DOUBLE_EQ(r.shapes[0].cornerPct, 70);
  // The radius of -5 is clamped to 0 and not passed on, since a negative radius in the frame means
  // that the percentage applies, as Rounded Rect B shows with -1.
  EXPECT_DOUBLE_EQ(r.shapes[0].cornerRadiusPx, 0);
  EXPECT_DOUBLE_EQ(r.shapes[0].roundness, 3);
  EXPECT_DOUBLE_EQ(r.shapes[0].rotationRad, 90 * kDegToRad);

  EXPECT_EQ(r.shapes[1].enabled, 1);
  EXPECT_DOUBLE_EQ(r.shapes[1].anchorU, 0.0);
  EXPECT_DOUBLE_EQ(r.shapes[1].anchorV, 0.0);
  EXPECT_DOUBLE_EQ(r.shapes[1].halfHeightUV, 0.05);
  EXPECT_DOUBLE_EQ(r.shapes[1].cornerRadiusPx, -1);  // the percentage applies
  EXPECT_DOUBLE_EQ(r.shapes[1].rotationRad, -45 * kDegToRad);

  EXPECT_EQ(r.shapes[2].enabled, 0);
  EXPECT_DOUBLE_EQ(r.shapes[2].anchorU, 1.0);
  EXPECT_DOUBLE_EQ(r.shapes[2].anchorV, 1.0);
  EXPECT_DOUBLE_EQ(r.shapes[2].halfWidthUV, 0.025);
  EXPECT_DOUBLE_EQ(r.shapes[2].cornerRadiusPx, 17.5);
  EXPECT_DOUBLE_EQ(r.shapes[2].rotationRad, 3600 * kDegToRad);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.shapes[i].affine.enabled, 0);
  }

  // The frost mode, sample count and edge flag have no entry of their own in the table; the same
  // goes for glareSharpness, glareOpposite and shadowExpandPx below.
  EXPECT_EQ(r.frostMode, 2);
  EXPECT_EQ(r.frostSampleCount, 12);
  EXPECT_EQ(r.frostBlurEdge, 1);
  EXPECT_DOUBLE_EQ(r.frostRadiusPx, 15);
  EXPECT_DOUBLE_EQ(r.postBlurRadiusPx, 3);
  EXPECT_DOUBLE_EQ(r.glareAngleDeg, -30);  // Aqua 27 off: the plain highlight angle
  EXPECT_DOUBLE_EQ(r.glareRangePx, 22);
  EXPECT_DOUBLE_EQ(r.glareIntensity, 80);
  EXPECT_DOUBLE_EQ(r.glareHardness, 10);
  EXPECT_DOUBLE_EQ(r.glareSharpness, 50);
  EXPECT_DOUBLE_EQ(r.glareOpposite, 80);
  EXPECT_DOUBLE_EQ(r.tintR, 1.0);
  EXPECT_DOUBLE_EQ(r.tintG, 0.2);
  EXPECT_DOUBLE_EQ(r.tintB, 0.0);
  EXPECT_DOUBLE_EQ(r.tintOpacity, 40);
  EXPECT_DOUBLE_EQ(r.shadowExpandPx, 25);
  EXPECT_DOUBLE_EQ(r.shadowFactor, 15);
  EXPECT_DOUBLE_EQ(r.shadowR, 0.0);
  EXPECT_DOUBLE_EQ(r.shadowG, 0.4);
  EXPECT_DOUBLE_EQ(r.shadowB, 0.8);
  EXPECT_DOUBLE_EQ(r.shadowOffsetXPx, 4);
  EXPECT_DOUBLE_EQ(r.shadowOffsetYPx, -8);
  EXPECT_DOUBLE_EQ(r.aquaFactor, 0);  // Aqua 27 off
  EXPECT_DOUBLE_EQ(r.aquaAngleDeg, 30.5);
  EXPECT_DOUBLE_EQ(r.aquaWidth, 50);
  EXPECT_DOUBLE_EQ(r.aquaHighlightAngleOffsetDeg, 45);
  // Inner shadows 1 to 3 come first, then drop shadows 1 to 3. The switches are carried over even
  // while Aqua 27 is off; it is the factor that drops to 0.
  const uint8_t layers[6] = {1, 0, 1, 0, 1, 0};
  EXPECT_EQ(std::memcmp(r.aquaLayerEnabled, layers, 6), 0);
}

TEST(PreRenderParams, LaterSlotsAreDisabled)
{
  ParamTable t = sTable();
  PF_Err err = PF_Err_NONE;
  std::unique_ptr<KXGlassRenderFrame> f(new KXGlassRenderFrame);
  kxInitRenderFrame(f.get());
  // Switches every slot on beforehand, so the test can pass only if the fill itself turns the
  // later ones off.
  for (int i = 0; i < kKXMaxGlassShapes; ++i) f->shapes[i].enabled = 1;
  f->layerWidth = f->layerHeight = 100;
  err = kxFillFrameFromParams(*f, t.reader(), KXFrameParamOptions{});
  ASSERT_EQ(err, PF_Err_NONE);
  for (int i = 3; i < kKXMaxGlassShapes; ++i) {
    ASSERT_EQ(f->shapes[i].enabled, 0) << i;
  }
}

TEST(PreRenderParams, RenderPathItems)
{
  struct Case {
    int item, renderPath;
  } cases[] = {{1, 1}, {2, 2}, {3, 1}};
  for (const Case& c : cases) {
    ParamTable t = sTable();
    t.setPopup(kKXParamRenderPath, c.item);
    PF_Err err = PF_Err_NONE;
    EXPECT_EQ(sFill(t, &err)->renderPath, c.renderPath) << c.item;
  }
}

TEST(PreRenderParams, EachEffectNeedsTheGroupSwitchAndItsOwn)
{
  // All on, each of the five switches off by itself, then all off. A factor keeps its table value
  // only when both the group switch and its own are on, and turns 0 otherwise.
  struct Case {
    bool visual, fresnel, highlight, tint, shadow;
  } cases[] = {
      {true, true, true, true, true},     {false, true, true, true, true}, {true, false, true, true, true},
      {true, true, false, true, true},    {true, true, true, false, true}, {true, true, true, true, false},
      {false, false, false, false, false},
  };
  for (const Case& c : cases) {
    ParamTable t = sTable();
    t.setCheck(kKXParamEnableVisualEffects, c.visual);
    t.setCheck(kKXParamEnableFresnel, c.fresnel);
    t.setCheck(kKXParamEnableHighlight, c.highlight);
    t.setCheck(kKXParamEnableTint, c.tint);
    t.setCheck(kKXParamEnableShadow, c.shadow);
    PF_Err err = PF_Err_NONE;
    auto f = sFill(t, &err);
    EXPECT_DOUBLE_EQ(f->fresnelFactor, c.visual && c.fresnel ? 31 : 0);
    EXPECT_DOUBLE_EQ(f->glareIntensity, c.visual && c.highlight ? 80 : 0);
    EXPECT_DOUBLE_EQ(f->tintOpacity, c.visual && c.tint ? 40 : 0);
    EXPECT_DOUBLE_EQ(f->shadowFactor, c.visual && c.shadow ? 15 : 0);
    EXPECT_DOUBLE_EQ(f->fresnelRangePx, 44);  // ranges and colours stay
  }
}

TEST(PreRenderParams, Aqua27AddsTheHighlightOffset)
{
  ParamTable t = sTable();
  t.setCheck(kKXParamEnableAqua27, true);
  PF_Err err = PF_Err_NONE;
  auto f = sFill(t, &err);
  EXPECT_DOUBLE_EQ(f->aquaFactor, 120);
  // The highlight angle of -30 plus the offset of 45 gives 15 degrees. With Aqua 27 off the same
  // table gives -30.
  EXPECT_DOUBLE_EQ(f->glareAngleDeg, -30 + 45);
}

TEST(PreRenderParams, AFailingReadEndsTheFill)
{
  // The first read, two in between and the last of the 67, so stopping is checked at both ends of
  // the sequence.
  for (int failAt : {0, 4, 40, 66}) {
    ParamTable t = sTable();
    t.failAt = failAt;
    t.failWith = 518;
    PF_Err err = PF_Err_NONE;
    sFill(t, &err);
    EXPECT_EQ(err, 518) << failAt;
    // The failing read is recorded as well, so a failure at read 40 leaves 41 entries.
    EXPECT_EQ(static_cast<int>(t.reads.size()), failAt + 1) << "no read after the failing one";
  }

  // A read that gives no definition is a bad callback.
  ParamTable missing = sTable();
  // The reader now reports success with a null definition for this index, and the fill must turn
  // that into an error of its own.
  missing.defs.erase(kKXParamMergeRate);
  PF_Err err = PF_Err_NONE;
  sFill(missing, &err);
  EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);

  KXGlassRenderFrame f;
  kxInitRenderFrame(&f);
  // A default-constructed reader has nothing to call, and the fill is expected to report this with
  // the same error.
  EXPECT_EQ(kxFillFrameFromParams(f, KXParamReader(), KXFrameParamOptions{}), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
