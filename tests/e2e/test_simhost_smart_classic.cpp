// The simulated host's classic render (parameter array, output world, in_data, layer parameters
// checked out during the render) and the Premiere background frame of a render, driven by the
// scripted effect of test_simhost_smart_effect.h; then both platform forms of the plug-in
// through both render paths, which must give back everything they take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_bindlist_host.h"
#include "test_simhost_smart_effect.h"

namespace {

// ---- Classic render ------------------------------------------------------------------------------

class SimHostClassicRender : public KXTestScriptedFixture {};

// A copy of what sClassicScript saw during one render. matteErr starts at -1 so that a script that
// never ran cannot be mistaken for a checkout that returned PF_Err_NONE.
struct KXTestClassicSeen {
  PF_LayerDef input{};
  double f1 = 0;
  PF_LayerDef output{};
  PF_LayerDef matte{};
  PF_Err matteErr = -1;
};

// The world structs kept here are shallow copies whose data pointers belong to a finished render,
// so the tests compare them with null and never read pixels through them.
KXTestClassicSeen sClassicSeen;

// Records the worlds it is handed, then takes the matte, copies the input under the output and
// gives the matte back, so one run exercises the parameter array, the output world and both
// parameter callbacks.
PF_Err sClassicScript(PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef* output)
{
  sClassicSeen.input = params[0]->u.ld;
  sClassicSeen.f1 = params[1]->u.fs_d.value;
  sClassicSeen.output = *output;
  PF_ParamDef matte;
  sClassicSeen.matteErr =
      in->inter.checkout_param(in->effect_ref, kKXTestMatte, in->current_time, in->time_step, in->time_scale, &matte);
  // A failed checkout has taken nothing, so the script leaves without a check-in and passes the
  // host's code on as the render's result.
  if (sClassicSeen.matteErr) return sClassicSeen.matteErr;
  sClassicSeen.matte = matte.u.ld;
  // Four channels of one or two bytes each. Two sizes are enough because the classic path refuses
  // 32 bits.
  const int bytes = (output->world_flags & PF_WorldFlag_DEEP) ? 8 : 4;
  // Pixels are matched by layer position, not by index: with an output origin of (3, -2), output
  // pixel (0, 2) takes input pixel (3, 0), and the two rows above it become transparent.
  kxTestCopyUnder(params[0]->u.ld, bytes, *output);
  return in->inter.checkin_param(in->effect_ref, &matte);
}

TEST_F(SimHostClassicRender, ParametersOutputAndInDataAreTheRendersOwn)
{
  std::shared_ptr<KXSimPicture> layer = kxTestPattern(64, 48);
  ASSERT_TRUE(effect->setLayerPicture(0, layer));
  ASSERT_TRUE(effect->setFloat(1, 42.0));
  kxTestScript().render = sClassicScript;
  // Each row pairs a depth with a scale and an output origin. The origins also reach outside the
  // layer, so an output that merely repeats the input from its first pixel would fail.
  const struct {
    int depth;
    PF_RationalScale ds;
    A_long originX, originY;
  } kCases[] = {{8, {1, 1}, 0, 0}, {16, {1, 1}, 5, 0}, {8, {1, 2}, 3, -2}, {16, {1, 3}, 0, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, 1/" + std::to_string(c.ds.den));
    // Clears the previous case's record, which would otherwise satisfy some of the checks if the
    // script did not run.
    sClassicSeen = KXTestClassicSeen();
    KXSimRenderOptions o;
    o.bitDepth = c.depth;
    o.downsampleX = o.downsampleY = c.ds;
    o.outputOriginX = c.originX;
    o.outputOriginY = c.originY;
    KXSimClassicResult r = kxSimRenderClassic(*effect, o);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(PF_Err_NONE, r.err);
    const A_long w = kxSimScaledSize(64, c.ds);
    const A_long h = kxSimScaledSize(48, c.ds);
    EXPECT_EQ(w, sClassicSeen.input.width);
    EXPECT_EQ(h, sClassicSeen.input.height);
    EXPECT_EQ(0, sClassicSeen.input.origin_x);
    EXPECT_NE(nullptr, sClassicSeen.input.data);
    EXPECT_EQ(42.0, sClassicSeen.f1);
    EXPECT_EQ(w, sClassicSeen.output.width);
    EXPECT_EQ(c.originX, sClassicSeen.output.origin_x);
    EXPECT_EQ(c.originY, sClassicSeen.output.origin_y);
    EXPECT_EQ(c.depth == 16, (sClassicSeen.output.world_flags & PF_WorldFlag_DEEP) != 0);
    EXPECT_NE(0, sClassicSeen.output.world_flags & PF_WorldFlag_WRITEABLE);
    // The script returns early on a checkout error, so reaching PF_Err_NONE above also shows that
    // checking out an unset layer succeeds and yields a world without pixels.
    EXPECT_EQ(nullptr, sClassicSeen.matte.data);  // no matte layer is set
    {
      // kxTestEffectMain writes this record under the same mutex.
      std::lock_guard<std::mutex> lock(kxTestSeenMutex());
      // in_data keeps the full layer size while the worlds shrink: at 1/2 the input world is 32
      // pixels wide, yet this stays 64.
      EXPECT_EQ(64, kxTestSeen().width);
      EXPECT_EQ(c.ds.den, kxTestSeen().downsampleX.den);
      EXPECT_EQ(c.originX, kxTestSeen().outputOriginX);
      EXPECT_EQ(c.originY, kxTestSeen().outputOriginY);
    }
    // Rebuilds the render independently: scale, convert to the render's depth, then cut out the
    // output's rectangle. The 1/2 case cuts {3, -2, 35, 22} from a 32 by 24 picture. With a
    // tolerance of zero, the order of scaling and rounding matters.
    const KXSimPicture expected = kxSimCropPicture(
        kxSimConvertPicture(kxSimDownsamplePicture(*layer, c.ds, c.ds), c.depth),
        PF_LRect{c.originX, c.originY, c.originX + w, c.originY + h});
    EXPECT_EQ(0.0, kxSimMaxUnitDifference(expected, r.output));
    EXPECT_EQ(c.originX, r.output.originX);
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
  EXPECT_EQ(0, host->worlds().live());
}

TEST_F(SimHostClassicRender, ALayerParameterHoldsItsLayerUntilTheCheckIn)
{
  // The 20 by 10 matte at half scale must arrive as 10 by 5, independent of the 64 by 48 layer the
  // effect sits on.
  ASSERT_TRUE(effect->setLayerPicture(kKXTestMatte, kxTestPattern(20, 10)));
  kxTestScript().render = sClassicScript;
  KXSimRenderOptions o;
  o.bitDepth = 16;
  o.matteBitDepth = 8;
  o.downsampleX = o.downsampleY = PF_RationalScale{1, 2};
  KXSimClassicResult r = kxSimRenderClassic(*effect, o);
  EXPECT_EQ(PF_Err_NONE, r.err);
  EXPECT_EQ(PF_Err_NONE, sClassicSeen.matteErr);
  EXPECT_NE(nullptr, sClassicSeen.matte.data);
  EXPECT_EQ(10, sClassicSeen.matte.width);
  EXPECT_EQ(5, sClassicSeen.matte.height);
  EXPECT_EQ(0, sClassicSeen.matte.world_flags & PF_WorldFlag_DEEP);  // the matte's own depth

  // The injected code must come back unchanged as the render's error, and the counters must
  // balance although no check-in follows.
  host->faults().failCall("checkout_param", 19, 0, 1);
  r = kxSimRenderClassic(*effect, o);
  EXPECT_EQ(19, r.err);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
  EXPECT_EQ(0, host->worlds().live());
}

TEST_F(SimHostClassicRender, OptionsTheHostCannotRenderSendNothing)
{
  int renders = 0;
  // The script outlives this block in a global but refers to a local counter, so no render may be
  // sent once the test body has returned. TearDown replaces the script.
  kxTestScript().render = [&renders](PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
    ++renders;
    return PF_Err(PF_Err_NONE);
  };
  KXSimRenderOptions deep;
  deep.bitDepth = 32;  // 32 bits come only through the smart protocol
  KXSimRenderOptions upsampled;
  upsampled.downsampleY = PF_RationalScale{3, 2};
  KXSimRenderOptions format;
  format.backgroundFormat = PF_PixelFormat_GPU_BGRA128;
  // Each option set is wrong in one respect only, so each refusal has a single cause. The zero
  // count afterwards shows that the host refuses before sending the command.
  for (const KXSimRenderOptions& o : {deep, upsampled, format}) {
    KXSimClassicResult r = kxSimRenderClassic(*effect, o);
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, r.err);
  }
  EXPECT_EQ(0, renders);
  // A control with default options: the count going from 0 to 1 proves that the script was
  // installed and would have noticed an earlier render.
  EXPECT_EQ(PF_Err_NONE, kxSimRenderClassic(*effect).err);
  EXPECT_EQ(1, renders);
}

// ---- The Premiere background frame ------------------------------------------------------------------

class SimHostBackgroundFrame : public KXTestScriptedFixture {
 protected:
  // SetUp calls this before it builds the host, so the application id is in place when the plug-in
  // is loaded.
  void configure(KXSimHostConfig& config) override { config.applId = PF_APPL_ID_PRMR; }
};

// The frame flag is separate from err because having no background is a success that returns a
// null frame.
struct KXTestBackgroundSeen {
  PF_Err err = -1;
  bool frame = false;
  PF_LayerDef world{};
  PF_PixelFormat format = 0;
  PF_PixelFormat suiteFormat = 0;
  KXSimPicture pixels;
};

KXTestBackgroundSeen sBackgroundSeen;

// Must be called while a render command is running. It copies the pixels out so that the test can
// compare them after the command has ended.
void sReadBackground(PF_InData* in)
{
  sBackgroundSeen = KXTestBackgroundSeen();
  const void* suite = nullptr;
  // Leaving here keeps err at -1, so a missing suite fails the test's check for PF_Err_NONE.
  if (in->pica_basicP->AcquireSuite(kPFBackgroundFrameSuite, kPFBackgroundFrameSuiteVersion1, &suite)) return;
  const PF_LayerDef* frame = nullptr;
  PF_PixelFormat format = 0xffffffffu;
  sBackgroundSeen.err =
      static_cast<const PF_BackgroundFrameSuite1*>(suite)->GetBackgroundFrame(in->effect_ref, &frame, &format);
  in->pica_basicP->ReleaseSuite(kPFBackgroundFrameSuite, kPFBackgroundFrameSuiteVersion1);
  // Stored before the null check because the case without a background also expects a definite
  // format, PF_PixelFormat_INVALID.
  sBackgroundSeen.format = format;
  if (!frame) return;
  sBackgroundSeen.frame = true;
  sBackgroundSeen.world = *frame;
  kxTestPixelFormat(in, frame, &sBackgroundSeen.suiteFormat);
  KXSimPicture p = kxSimMakePicture(frame->width, frame->height, kxSimDepthOfPixelFormat(format));
  const int bytes = kxSimBytesPerPixel(p.bitDepth);
  for (A_long y = 0; y < frame->height; ++y) {
    for (A_long x = 0; x < frame->width; ++x) {
      // Steps by rowbytes, since rows may be longer than their pixels: at 16 bits, pixel (2, 1)
      // starts at rowbytes + 16.
      const char* px = static_cast<const char*>(frame->data) + size_t(y) * frame->rowbytes + size_t(x) * bytes;
      float v[4];
      for (int c = 0; c < 4; ++c) {
        // Exactly one of the three branches must match. A depth other than 8, 16 or 32 would leave
        // the channels unset.
        if (p.bitDepth == 8) v[c] = static_cast<const uint8_t*>(static_cast<const void*>(px))[c];
        if (p.bitDepth == 16) v[c] = static_cast<const uint16_t*>(static_cast<const void*>(px))[c];
        if (p.bitDepth == 32) v[c] = static_cast<const float*>(static_cast<const void*>(px))[c];
      }
      // The values go in at the frame's own scale, alpha first, without conversion to the unit
      // range.
      p.setRaw(x, y, PF_PixelFloat{v[0], v[1], v[2], v[3]});
    }
  }
  sBackgroundSeen.pixels = p;
}

TEST_F(SimHostBackgroundFrame, HandedAtTheLayersDepthOverTheInputUnlessAskedOtherwise)
{
  // The 16-bit source matches none of the depths handed over below, so every case with a
  // background needs a conversion.
  std::shared_ptr<KXSimPicture> behind = kxTestPattern(64, 48, 16);
  // The pad makes the input larger than the request: {4, 4, 20, 16} grows to {0, 0, 24, 20}, which
  // tells a frame placed over the input from one placed over the request.
  kxTestScript().plan.pad = 4;
  kxTestScript().smartRender = [](PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* e) {
    sReadBackground(in);
    return kxTestSmartRender(in, out, e);
  };
  // An asked format of 0 leaves the choice to the layer's depth. The last row shows that an
  // explicit format overrides it.
  const struct {
    const char* name;
    bool background;
    int depth;
    PF_PixelFormat asked;
    PF_PixelFormat handed;
  } kCases[] = {{"none", false, 8, 0, PF_PixelFormat_INVALID},
                {"8 bits", true, 8, 0, PF_PixelFormat_ARGB32},
                {"32 bits", true, 32, 0, PF_PixelFormat_ARGB128},
                {"8-bit frame under a 32-bit layer", true, 32, PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB32}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KXSimRenderOptions o;
    o.bitDepth = c.depth;
    o.downsampleX = o.downsampleY = PF_RationalScale{1, 2};
    if (c.background) o.background = behind;
    o.backgroundFormat = c.asked;
    KXSimSmartResult r = kxSimRenderSmart(*effect, PF_LRect{4, 4, 20, 16}, o);
    ASSERT_EQ(PF_Err_NONE, r.err);
    EXPECT_EQ(PF_Err_NONE, sBackgroundSeen.err);
    EXPECT_EQ(c.handed, sBackgroundSeen.format);
    ASSERT_EQ(c.background, sBackgroundSeen.frame);
    if (!c.background) continue;
    EXPECT_EQ(c.handed, sBackgroundSeen.suiteFormat);  // the world suite agrees
    // The rectangle comes from what the host answered at pre-render, so the frame is checked
    // against the real input and not against a computed guess.
    const PF_LRect input = r.pre.checkout(kKXTestInputId)->result.result_rect;
    EXPECT_EQ(input.left, sBackgroundSeen.world.origin_x);
    EXPECT_EQ(input.top, sBackgroundSeen.world.origin_y);
    EXPECT_EQ(input.right - input.left, sBackgroundSeen.world.width);
    const KXSimPicture expected = kxSimCropPicture(
        kxSimConvertPicture(kxSimDownsamplePicture(*behind, o.downsampleX, o.downsampleY),
                            kxSimDepthOfPixelFormat(c.handed)),
        input);
    EXPECT_EQ(0.0, kxSimMaxUnitDifference(expected, sBackgroundSeen.pixels));
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
  EXPECT_EQ(0, host->worlds().live());
}

// A classic render has no request rectangle, so the background is expected at the full 64 by 48
// and unchanged.
TEST_F(SimHostBackgroundFrame, TheClassicRendersFrameCoversTheWholeLayer)
{
  kxTestScript().render = [](PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
    sReadBackground(in);
    return PF_Err(PF_Err_NONE);
  };
  KXSimRenderOptions o;
  o.background = kxTestPattern(64, 48);
  EXPECT_EQ(PF_Err_NONE, kxSimRenderClassic(*effect, o).err);
  ASSERT_TRUE(sBackgroundSeen.frame);
  EXPECT_EQ(64, sBackgroundSeen.world.width);
  EXPECT_EQ(48, sBackgroundSeen.world.height);
  EXPECT_EQ(0.0, kxSimMaxUnitDifference(*o.background, sBackgroundSeen.pixels));
}

// ---- Both platform forms through both render paths --------------------------------------------------------

class SimHostRendersPlugin : public ::testing::TestWithParam<KXTestForm> {};

// The render's error code is deliberately left unchecked for both paths: the rule tested is that
// everything taken is returned, whatever the outcome.
TEST_P(SimHostRendersPlugin, EveryRenderGivesBackWhatItTakes)
{
  KXSimHostConfig config;
  config.layerWidth = 160;
  config.layerHeight = 90;
  KXSimHost host(GetParam().path, config);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  ASSERT_EQ(PF_Err_NONE, host.globalSetup());
  {
    // The inner scope destroys the effect before the final count of live worlds, so worlds it
    // holds for its layers are not counted.
    KXSimEffect effect(host);
    ASSERT_EQ(PF_Err_NONE, effect.paramsSetup());
    ASSERT_TRUE(effect.setLayerPicture(0, kxTestPattern(160, 90)));
    for (int depth : {8, 16, 32}) {
      SCOPED_TRACE(depth);
      KXSimRenderOptions o;
      o.bitDepth = depth;
      KXSimSmartResult r = kxSimRenderSmart(effect, kxSimLayerRequest(effect, o), o);
      // Data handed over at pre-render must be deleted exactly once, and the deleter must not run
      // when there was none.
      EXPECT_EQ(r.pre.dataHandedOver ? 1 : 0, r.pre.deleterCalls);
      EXPECT_EQ(0, r.render.leftCheckedOut);
      // Without a smart render there is no output to measure, so the width is compared only when
      // the command was sent.
      if (r.render.ran) {
        EXPECT_EQ(r.pre.output.result_rect.right - r.pre.output.result_rect.left, r.output.width);
      }
      EXPECT_TRUE(host.balanced()) << host.describeCounters();
    }
    // Stops at 16 because the classic path refuses 32 bits and ran would be false.
    for (int depth : {8, 16}) {
      KXSimRenderOptions o;
      o.bitDepth = depth;
      KXSimClassicResult r = kxSimRenderClassic(effect, o);
      EXPECT_TRUE(r.ran);
      EXPECT_EQ(160, r.output.width);
      EXPECT_TRUE(host.balanced()) << host.describeCounters();
    }
  }
  EXPECT_EQ(0, host.worlds().live());
}

INSTANTIATE_TEST_SUITE_P(Forms, SimHostRendersPlugin, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
