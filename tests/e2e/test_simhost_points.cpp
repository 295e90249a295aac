// Point parameters on the simulated host: the instance keeps them in full-resolution layer
// pixels, and every render command at a downsample factor sees them in render pixels, whether it
// checks them out (pre-render, smart render, classic render) or reads the classic render's
// parameter array. Outside a render, and for every other type, values are handed as they are.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "simhost/KXSimHost_Params.h"
#include "test_simhost_smart_effect.h"

namespace {

const PF_ParamIndex kPoint = 1;
const PF_ParamIndex kSlider = 2;

// What one command saw of the point (and, in the classic render's array, of the slider).
struct KXPointSeen {
  bool seen = false;
  PF_Fixed x = 0, y = 0;
  double slider = 0.0;
};

struct KXPointLog {
  KXPointSeen preRender, smartRender, classicArray, classicCheckout, outsideRender;
};

KXPointLog sLog;

KXPointSeen sCheckoutPoint(PF_InData* in)
{
  KXPointSeen s;
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  if (in->inter.checkout_param(in->effect_ref, kPoint, in->current_time, in->time_step, in->time_scale, &def) ==
      PF_Err_NONE) {
    s.seen = true;
    s.x = def.u.td.x_value;
    s.y = def.u.td.y_value;
    in->inter.checkin_param(in->effect_ref, &def);
  }
  return s;
}

PF_Err sAddPoint(PF_InData* in)
{
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_POINT;
  std::strncpy(def.name, "Point", sizeof(def.name) - 1);
  def.u.td.x_dephault = 25 << 16;  // percent of the layer
  def.u.td.y_dephault = 50 << 16;
  return in->inter.add_param(in->effect_ref, -1, &def);
}

// An effect with a point (1), a float slider (2) and a layer (3) that notes what each command sees
// of them; pre-render and smart render otherwise run the scripted defaults.
PF_Err sPointsEffectMain(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef*,
                         void* extra)
{
  switch (cmd) {
    case PF_Cmd_PARAMS_SETUP: {
      if (PF_Err err = sAddPoint(in)) return err;
      if (PF_Err err = kxTestAddParam(in, PF_Param_FLOAT_SLIDER, "Slider")) return err;
      out->num_params = 4;
      return kxTestAddParam(in, PF_Param_LAYER, "Layer");
    }
    case PF_Cmd_SMART_PRE_RENDER:
      sLog.preRender = sCheckoutPoint(in);
      return kxTestPreRender(in, out, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      sLog.smartRender = sCheckoutPoint(in);
      return kxTestSmartRender(in, out, static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_RENDER:
      sLog.classicArray.seen = true;
      sLog.classicArray.x = params[kPoint]->u.td.x_value;
      sLog.classicArray.y = params[kPoint]->u.td.y_value;
      sLog.classicArray.slider = params[kSlider]->u.fs_d.value;
      sLog.classicCheckout = sCheckoutPoint(in);
      return PF_Err_NONE;
    case PF_Cmd_UPDATE_PARAMS_UI:
      sLog.outsideRender = sCheckoutPoint(in);
      return PF_Err_NONE;
    default:
      return PF_Err_NONE;
  }
}

class SimHostPoints : public KXTestScriptedFixture {
 protected:
  void SetUp() override
  {
    sLog = KXPointLog();
    KXTestScriptedFixture::SetUp();
  }
  PF_EffectMainFunc effectMain() const override { return sPointsEffectMain; }
};

std::string sFactors(PF_RationalScale x, PF_RationalScale y)
{
  return std::to_string(x.num) + "/" + std::to_string(x.den) + " x " + std::to_string(y.num) + "/" +
         std::to_string(y.den);
}

}  // namespace

TEST_F(SimHostPoints, EveryRenderCommandSeesPointsInRenderPixels)
{
  // Values in 16.16: 101.5 = 6651904, 33.25 = 2179072, 100 = 6553600, -7 = -458752.
  const struct {
    PF_RationalScale dsX, dsY;
    PF_Fixed x, y;
    PF_Fixed renderX, renderY;
  } kCases[] = {
      {{1, 1}, {1, 1}, 6651904, 2179072, 6651904, 2179072},
      {{1, 2}, {1, 2}, 6651904, 2179072, 3325952, 1089536},
      {{1, 2}, {1, 4}, 6651904, 2179072, 3325952, 544768},
      // 2184533.33 and 4369066.67: to the nearest 1/65536 of a pixel.
      {{1, 3}, {2, 3}, 6553600, 6553600, 2184533, 4369067},
      // -152917.33, and -0.5 rounded away from zero.
      {{1, 3}, {1, 2}, -458752, -1, -152917, -1},
      // Halves away from zero both ways.
      {{1, 2}, {1, 2}, 3, -3, 2, -2},
  };
  ASSERT_TRUE(effect->setFloat(kSlider, 42.5));
  for (const auto& c : kCases) {
    SCOPED_TRACE(sFactors(c.dsX, c.dsY));
    sLog = KXPointLog();
    ASSERT_TRUE(effect->setPoint(kPoint, c.x, c.y));
    KXSimRenderOptions o;
    o.downsampleX = c.dsX;
    o.downsampleY = c.dsY;
    const KXSimSmartResult smart = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, o), o);
    ASSERT_EQ(PF_Err_NONE, smart.err);
    const KXSimClassicResult classic = kxSimRenderClassic(*effect, o);
    ASSERT_TRUE(classic.ran);
    ASSERT_EQ(PF_Err_NONE, classic.err);

    const struct {
      const char* what;
      const KXPointSeen& seen;
    } kSeen[] = {{"pre-render", sLog.preRender},
                 {"smart render", sLog.smartRender},
                 {"classic array", sLog.classicArray},
                 {"classic checkout", sLog.classicCheckout}};
    for (const auto& s : kSeen) {
      ASSERT_TRUE(s.seen.seen) << s.what;
      EXPECT_EQ(c.renderX, s.seen.x) << s.what;
      EXPECT_EQ(c.renderY, s.seen.y) << s.what;
    }
    // Other values are not scaled, and the instance keeps the point as it was set.
    EXPECT_EQ(42.5, sLog.classicArray.slider);
    EXPECT_EQ(c.x, effect->param(kPoint).current.u.td.x_value);
    EXPECT_EQ(c.y, effect->param(kPoint).current.u.td.y_value);
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(SimHostPoints, OutsideARenderPointsStayInLayerPixels)
{
  // The default, 25 % and 50 % of the 64 x 48 layer.
  EXPECT_EQ(16 << 16, effect->param(kPoint).current.u.td.x_value);
  EXPECT_EQ(24 << 16, effect->param(kPoint).current.u.td.y_value);
  ASSERT_TRUE(effect->setPoint(kPoint, 6651904, 2179072));
  // A downsampled render first: nothing of its factor stays behind.
  KXSimRenderOptions half;
  half.downsampleX = half.downsampleY = PF_RationalScale{1, 2};
  ASSERT_EQ(PF_Err_NONE, kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, half), half).err);
  ASSERT_EQ(PF_Err_NONE, effect->updateParamsUI());
  ASSERT_TRUE(sLog.outsideRender.seen);
  EXPECT_EQ(6651904, sLog.outsideRender.x);
  EXPECT_EQ(2179072, sLog.outsideRender.y);
  // A checkout through the instance's own reference, as a command outside a render makes it.
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  const PF_InteractCallbacks& inter = kxSimInteractCallbacks();
  ASSERT_EQ(PF_Err_NONE, inter.checkout_param(effect->effectRef(), kPoint, 0, 1, 30, &def));
  EXPECT_EQ(6651904, def.u.td.x_value);
  EXPECT_EQ(2179072, def.u.td.y_value);
  EXPECT_EQ(PF_Err_NONE, inter.checkin_param(effect->effectRef(), &def));
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST(SimHostPointScaling, OnlyPointsAndWithinTheFixedRange)
{
  const struct {
    PF_Fixed x, y;
    PF_RationalScale dsX, dsY;
    PF_Fixed wantX, wantY;
  } kCases[] = {
      {100, -100, {0, 0}, {0, 0}, 100, -100},  // factors below 1 count as 1
      {INT_MAX, INT_MIN, {1, 1}, {1, 1}, INT_MAX, INT_MIN},
      {INT_MAX, INT_MIN, {1, 2}, {1, 2}, 1073741824, -1073741824},  // 1073741823.5 rounds away
      {INT_MAX, INT_MIN, {2, 1}, {3, 1}, INT_MAX, INT_MIN},         // enlarging stops at the range
      {INT_MAX, 1, {1, 4294967295u}, {1, 4294967295u}, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(sFactors(c.dsX, c.dsY));
    PF_ParamDef def;
    std::memset(&def, 0, sizeof(def));
    def.param_type = PF_Param_POINT;
    def.u.td.x_value = c.x;
    def.u.td.y_value = c.y;
    kxSimPointToRenderPixels(&def, c.dsX, c.dsY);
    EXPECT_EQ(c.wantX, def.u.td.x_value);
    EXPECT_EQ(c.wantY, def.u.td.y_value);
  }

  // Other types keep their bytes; a null definition is no fault.
  PF_ParamDef slider;
  std::memset(&slider, 0, sizeof(slider));
  slider.param_type = PF_Param_FLOAT_SLIDER;
  slider.u.fs_d.value = 300.0;
  const PF_ParamDef before = slider;
  kxSimPointToRenderPixels(&slider, PF_RationalScale{1, 2}, PF_RationalScale{1, 2});
  EXPECT_EQ(0, std::memcmp(&before, &slider, sizeof(slider)));
  kxSimPointToRenderPixels(nullptr, PF_RationalScale{1, 2}, PF_RationalScale{1, 2});
}
