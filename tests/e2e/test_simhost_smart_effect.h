// A small scripted effect that lives in the test binary itself, so the simulated host's render
// protocol can be tested on its own: a host made with kxTestScriptedHost() sends its commands
// here. Parameters: 1..6 float sliders, 7 a layer ("Matte"). Each render command runs the
// test's script when one is set, else a plain default: pre-render checks out the input
// (id 1, request grown by the pad) and, when asked, the matte (id 2), mixes in a key and hands
// over data with a deleter; smart render copies the input pixels under the output world.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "host_smart.h"
#include "hostsdk.h"
#include "simhost/KXSimHost.h"

const PF_ParamIndex kKXTestMatte = 7;
const A_long kKXTestInputId = 1;
const A_long kKXTestMatteId = 2;

struct KXTestPreRenderPlan {
  A_long pad = 0;          // render pixels added to the request on every side
  bool matte = false;      // also check out the matte layer
  bool handOver = true;    // hand over pre-render data
};

struct KXTestScript {
  KXTestPreRenderPlan plan;
  std::function<PF_Err(PF_InData*, PF_OutData*, PF_PreRenderExtra*)> preRender;
  std::function<PF_Err(PF_InData*, PF_OutData*, PF_SmartRenderExtra*)> smartRender;
  std::function<PF_Err(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*)> render;
};

// What the last render command's in_data said.
struct KXTestSeen {
  A_long width = 0, height = 0;
  PF_RationalScale downsampleX{0, 0}, downsampleY{0, 0};
  A_long outputOriginX = 0, outputOriginY = 0;
  PF_LRect extentHint{0, 0, 0, 0};
  PF_ProgPtr ref = nullptr;
};

inline KXTestScript& kxTestScript()
{
  static KXTestScript script;
  return script;
}

inline std::mutex& kxTestSeenMutex()
{
  static std::mutex m;
  return m;
}

inline KXTestSeen& kxTestSeen()
{
  static KXTestSeen seen;
  return seen;
}

// Deleter calls of the data the default pre-render hands over.
inline std::atomic<int>& kxTestDeletes()
{
  static std::atomic<int> n{0};
  return n;
}

struct KXTestData {
  A_long magic = 0x5844;
};

inline void kxTestDeleteData(void* p)
{
  ++kxTestDeletes();
  delete static_cast<KXTestData*>(p);
}

inline PF_Err kxTestPreRender(PF_InData* in, PF_OutData*, PF_PreRenderExtra* extra)
{
  const KXTestPreRenderPlan& plan = kxTestScript().plan;
  PF_RenderRequest req = extra->input->output_request;
  const PF_LRect asked = req.rect;
  if (req.rect.right > req.rect.left && req.rect.bottom > req.rect.top && plan.pad > 0) {
    req.rect.left -= plan.pad;
    req.rect.top -= plan.pad;
    req.rect.right += plan.pad;
    req.rect.bottom += plan.pad;
  }
  PF_CheckoutResult input{};
  if (PF_Err err = extra->cb->checkout_layer(in->effect_ref, 0, kKXTestInputId, &req, in->current_time,
                                             in->time_step, in->time_scale, &input)) {
    return err;
  }
  if (plan.matte) {
    PF_CheckoutResult matte{};
    if (PF_Err err = extra->cb->checkout_layer(in->effect_ref, kKXTestMatte, kKXTestMatteId, &req,
                                               in->current_time, in->time_step, in->time_scale, &matte)) {
      return err;
    }
  }
  const char key[] = "scripted-key";
  if (PF_Err err = extra->cb->GuidMixInPtr(in->effect_ref, sizeof(key), key)) return err;
  const PF_LRect& max = input.max_result_rect;
  PF_LRect result{std::max(asked.left, max.left), std::max(asked.top, max.top),
                  std::min(asked.right, max.right), std::min(asked.bottom, max.bottom)};
  if (result.right <= result.left || result.bottom <= result.top) result = PF_LRect{0, 0, 0, 0};
  extra->output->result_rect = result;
  extra->output->max_result_rect = max;
  if (plan.handOver) {
    extra->output->pre_render_data = new KXTestData;
    extra->output->delete_pre_render_data_func = kxTestDeleteData;
  }
  return PF_Err_NONE;
}

// The pixel format of a world through PF World Suite 2.
inline PF_Err kxTestPixelFormat(PF_InData* in, const PF_EffectWorld* world, PF_PixelFormat* format)
{
  const void* suite = nullptr;
  if (in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite) != kSPNoError) {
    return kKXErrSuiteNotAcquired;
  }
  const PF_Err err = static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(world, format);
  in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  return err;
}

inline int kxTestBytesOf(PF_PixelFormat format)
{
  return kxSimBytesPerPixel(kxSimDepthOfPixelFormat(format));
}

// Copies, for every output pixel, the input pixel at the same layer position (transparent
// where the input has none).
inline void kxTestCopyUnder(const PF_EffectWorld& input, int bytes, PF_EffectWorld& output)
{
  for (A_long y = 0; y < output.height; ++y) {
    char* row = static_cast<char*>(output.data) + size_t(y) * output.rowbytes;
    for (A_long x = 0; x < output.width; ++x) {
      const A_long ix = output.origin_x + x - input.origin_x;
      const A_long iy = output.origin_y + y - input.origin_y;
      char* to = row + size_t(x) * bytes;
      if (input.data && ix >= 0 && iy >= 0 && ix < input.width && iy < input.height) {
        std::memcpy(to, static_cast<const char*>(input.data) + size_t(iy) * input.rowbytes + size_t(ix) * bytes,
                    bytes);
      } else {
        std::memset(to, 0, bytes);
      }
    }
  }
}

inline PF_Err kxTestSmartRender(PF_InData* in, PF_OutData*, PF_SmartRenderExtra* extra)
{
  PF_EffectWorld* input = nullptr;
  if (PF_Err err = extra->cb->checkout_layer_pixels(in->effect_ref, kKXTestInputId, &input)) return err;
  PF_EffectWorld* output = nullptr;
  PF_Err err = extra->cb->checkout_output(in->effect_ref, &output);
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  if (!err) err = kxTestPixelFormat(in, output, &format);
  if (!err && input && output) kxTestCopyUnder(*input, kxTestBytesOf(format), *output);
  const PF_Err checkin = extra->cb->checkin_layer_pixels(in->effect_ref, kKXTestInputId);
  return err ? err : checkin;
}

inline PF_Err kxTestAddParam(PF_InData* in, PF_ParamType type, const char* name)
{
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  def.param_type = type;
  std::strncpy(def.name, name, sizeof(def.name) - 1);
  if (type == PF_Param_FLOAT_SLIDER) {
    def.u.fs_d.valid_max = def.u.fs_d.slider_max = 100;
    def.u.fs_d.dephault = 10;
  }
  return in->inter.add_param(in->effect_ref, -1, &def);
}

inline PF_Err kxTestEffectMain(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                               PF_LayerDef* output, void* extra)
{
  KXTestScript& script = kxTestScript();
  if (cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER || cmd == PF_Cmd_RENDER ||
      cmd == PF_Cmd_SMART_RENDER_GPU) {
    std::lock_guard<std::mutex> lock(kxTestSeenMutex());
    KXTestSeen& seen = kxTestSeen();
    seen.width = in->width;
    seen.height = in->height;
    seen.downsampleX = in->downsample_x;
    seen.downsampleY = in->downsample_y;
    seen.outputOriginX = in->output_origin_x;
    seen.outputOriginY = in->output_origin_y;
    seen.extentHint = in->extent_hint;
    seen.ref = in->effect_ref;
  }
  switch (cmd) {
    case PF_Cmd_PARAMS_SETUP:
      for (int i = 1; i <= 6; ++i) {
        const char name[] = {'F', char('0' + i), '\0'};
        if (PF_Err err = kxTestAddParam(in, PF_Param_FLOAT_SLIDER, name)) return err;
      }
      out->num_params = 8;
      return kxTestAddParam(in, PF_Param_LAYER, "Matte");
    case PF_Cmd_SMART_PRE_RENDER: {
      auto* e = static_cast<PF_PreRenderExtra*>(extra);
      return script.preRender ? script.preRender(in, out, e) : kxTestPreRender(in, out, e);
    }
    case PF_Cmd_SMART_RENDER:
    case PF_Cmd_SMART_RENDER_GPU: {
      auto* e = static_cast<PF_SmartRenderExtra*>(extra);
      return script.smartRender ? script.smartRender(in, out, e) : kxTestSmartRender(in, out, e);
    }
    case PF_Cmd_RENDER:
      return script.render ? script.render(in, out, params, output) : PF_Err_NONE;
    default:
      return PF_Err_NONE;
  }
}

inline PF_Err kxTestDataEntry(PF_PluginDataPtr data, PF_PluginDataCB cb, SPBasicSuite*, const char*,
                              const char*)
{
  return cb(data, "Scripted", "Scripted", "Test", "EffectMain", PF_KIND_EFFECT, 13, 28, 0);
}

// A picture whose every pixel differs from its neighbours: alpha full, red by x, green by y,
// blue by both (unit values, rounded to the depth).
inline std::shared_ptr<KXSimPicture> kxTestPattern(A_long width, A_long height, int bitDepth = 8)
{
  std::shared_ptr<KXSimPicture> p(new KXSimPicture(kxSimMakePicture(width, height, bitDepth)));
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      p->setUnit(x, y, PF_PixelFloat{1.0f, float((x * 7) % 256) / 255.0f, float((y * 11) % 256) / 255.0f,
                                     float((x + 3 * y) % 256) / 255.0f});
    }
  }
  return p;
}

// A host running the scripted effect with a fresh script, and one instance with its parameters.
class KXTestScriptedFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kxTestScript() = KXTestScript();
    kxTestDeletes() = 0;
    KXSimHostConfig config;
    config.layerWidth = 64;
    config.layerHeight = 48;
    configure(config);
    host.reset(new KXSimHost(kxTestDataEntry, effectMain(), config));
    ASSERT_TRUE(host->loaded());
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(PF_Err_NONE, effect->paramsSetup());
  }
  void TearDown() override
  {
    effect.reset();
    host.reset();
    kxTestScript() = KXTestScript();
  }
  virtual void configure(KXSimHostConfig&) {}
  // The effect the host runs: the scripted one, or a test's own.
  virtual PF_EffectMainFunc effectMain() const { return kxTestEffectMain; }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};
