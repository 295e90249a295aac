// Stand-ins for the orchestration's tests: a GPU back end that records what the render asks of it
// and answers as the test says, and a host basic suite that serves the background frame, world
// and GPU device suites from tables a test fills.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "KXPrismVeil_Orchestration.h"
#include "host_smart.h"
#include "hostsdk.h"

// ---- GPU back end -------------------------------------------------------------------------------
struct KXFakeGpuCall {
  std::string name;
  KXMatteSDFGpuBuildInput input;  // zero for calls without one
  // The world pointers are kept as given, not the pixels behind them, so a test can compare
  // identity at any time but may read through them only while those worlds still exist.
  const PF_LayerDef* clear;       // renderCPUWorld only
  const PF_LayerDef* frosted;
  const PF_LayerDef* matte;
  // Meaningful for the render call alone; the recorder sets both depths to 8 bit for the others.
  KXGlassDepth depth;
  KXGlassDepth matteDepth;
};

struct KXFakeGpu {
  bool haveContext = false;     // gpuSdfContext answers a handle
  // Both results start as errors, so a fresh or reset fake refuses builds and renders until a test
  // opts in to success.
  int buildResult = PF_Err_BAD_CALLBACK_PARAM;
  PF_Err renderResult = PF_Err_BAD_CALLBACK_PARAM;
  bool renderPaints = false;    // a successful render fills the output with kPaint
  std::vector<KXFakeGpuCall> calls;

  static constexpr float kPaint = 0.25f;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const KXFakeGpuCall& c : calls) out.push_back(c.name);
    return out;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const KXFakeGpuCall& c : calls) n += c.name == name;
    return n;
  }
  // Gives the first match in call order. The pointer leads into calls, so it can dangle once
  // another call is recorded or the fakes are reset.
  const KXFakeGpuCall* find(const std::string& name) const {
    for (const KXFakeGpuCall& c : calls) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
};

// One instance for the whole test program, since a static in an inline function is shared between
// the files that include it. The back end's lambdas capture nothing and reach their state through
// here, so it lasts from one test to the next until kxResetFakes.
inline KXFakeGpu& kxFakeGpu() {
  static KXFakeGpu fake;
  return fake;
}

// A handle that no real function ever sees: the fake back end never reports a field ready, so it
// never reaches the frame.
inline KXMatteSDFGpu* kxFakeGpuHandle() {
  // The address of a static byte is non-null and stable, which is enough for null checks and
  // comparisons; nothing may read through it as a KXMatteSDFGpu.
  static char storage;
  return reinterpret_cast<KXMatteSDFGpu*>(&storage);
}

// KXFakeGpuCall has no initialisers of its own, so the input, pointers and depths are all filled
// here before the push. The input is copied, so a caller that later reuses its struct does not
// change the record.
inline void kxFakeGpuRecord(const char* name, const KXMatteSDFGpuBuildInput* input) {
  KXFakeGpuCall call;
  std::memset(&call.input, 0, sizeof(call.input));
  call.name = name;
  if (input) call.input = *input;
  call.clear = call.frosted = call.matte = nullptr;
  call.depth = call.matteDepth = kKXGlassDepth8u;
  kxFakeGpu().calls.push_back(call);
}

// Entries are positional and must follow the member order of KXRenderBackEnd. The four build steps
// share one buildResult, so a test tells them apart by recorded name, not by answer.
inline const KXRenderBackEnd& kxFakeRenderBackEnd() {
  static const KXRenderBackEnd backEnd = {
      []() -> KXMatteSDFGpu* {
        // Recorded even when the answer is null, so a test can see that a context was asked for
        // and refused.
        kxFakeGpuRecord("context", nullptr);
        return kxFakeGpu().haveContext ? kxFakeGpuHandle() : nullptr;
      },
      [](KXMatteSDFGpu*, const KXMatteSDFGpuBuildInput* input) {
        kxFakeGpuRecord("segments", input);
        return kxFakeGpu().buildResult;
      },
      [](KXMatteSDFGpu*, void*, KXGlassDepth, int, int, int, const KXMatteSDFGpuBuildInput* input, uint8_t, uint8_t,
         int, int, int, int) {
        kxFakeGpuRecord("hostBuffer", input);
        return kxFakeGpu().buildResult;
      },
      [](KXMatteSDFGpu*, const KXMatteSDFGpuBuildInput* input) {
        kxFakeGpuRecord("prepared", input);
        return kxFakeGpu().buildResult;
      },
      [](KXMatteSDFGpu*, const PF_LayerDef*, KXGlassDepth, const KXMatteSDFGpuBuildInput* input, uint8_t, uint8_t, int,
         int, int, int) {
        kxFakeGpuRecord("upload", input);
        return kxFakeGpu().buildResult;
      },
      [](const KXMatteSDFGpu*) { return false; },
      [](const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte, PF_LayerDef* output,
         const KXGlassRenderFrame*, KXGlassDepth depth, KXGlassDepth matteDepth) -> PF_Err {
        kxFakeGpuRecord("render", nullptr);
        KXFakeGpuCall& call = kxFakeGpu().calls.back();
        call.clear = clear;
        call.frosted = frosted;
        call.matte = matte;
        call.depth = depth;
        call.matteDepth = matteDepth;
        // Only a successful 32-bit render paints; at other depths the render can succeed and leave
        // its output untouched.
        if (kxFakeGpu().renderResult == PF_Err_NONE && kxFakeGpu().renderPaints && depth == kKXGlassDepth32f) {
          for (int y = 0; y < output->height; ++y) {
            // rowbytes counts bytes, so the step is taken on a char pointer before the cast, which
            // keeps padded rows right. A width of 8 gives 32 floats, four channels per pixel.
            float* row = reinterpret_cast<float*>(static_cast<char*>(output->data) + y * output->rowbytes);
            for (int i = 0; i < output->width * 4; ++i) row[i] = KXFakeGpu::kPaint;
          }
        }
        return kxFakeGpu().renderResult;
      },
  };
  return backEnd;
}

// ---- Host suites ----------------------------------------------------------------------------------
struct KXFakeSuites {
  // Background frame suite: what GetBackgroundFrame answers.
  bool background = false;
  const PF_LayerDef* backgroundFrame = nullptr;
  PF_PixelFormat backgroundFormat = PF_PixelFormat_INVALID;
  PF_Err backgroundResult = PF_Err_NONE;
  // World suite: the format every world reports.
  bool world = false;
  PF_PixelFormat worldFormat = PF_PixelFormat_ARGB128;
  // GPU device suite: the device buffer GetGPUWorldData hands out.
  bool gpuDevice = false;
  void* gpuWorldData = nullptr;

  // Acquisitions count only when a suite was granted, so the two counters match once the effect
  // has released everything it got.
  int acquired = 0;
  int released = 0;
  std::vector<std::string> calls;
};

inline KXFakeSuites& kxFakeSuites() {
  static KXFakeSuites suites;
  return suites;
}

// The tables are static because the caller keeps pointers to them after this returns. Entries left
// null are functions the tests do not expect to be called; calling one would crash.
inline SPBasicSuite* kxFakeBasicSuite() {
  static PF_BackgroundFrameSuite1 background = {
      nullptr,
      [](PF_ProgPtr, const PF_LayerDef** frame, PF_PixelFormat* format) -> PF_Err {
        KXFakeSuites& s = kxFakeSuites();
        s.calls.push_back("GetBackgroundFrame");
        // The effect asks with a null frame and a format of -1.
        if (*frame != nullptr || *format != static_cast<PF_PixelFormat>(-1)) s.calls.push_back("bad-arguments");
        *frame = s.backgroundFrame;
        *format = s.backgroundFormat;
        // Frame and format are written even when the result is an error, so a test can combine a
        // failure with a usable frame, or success with a null one.
        return s.backgroundResult;
      }};
  static PF_WorldSuite2 worlds = {nullptr, nullptr, [](const PF_EffectWorld*, PF_PixelFormat* format) -> PF_Err {
                                    kxFakeSuites().calls.push_back("PF_GetPixelFormat");
                                    *format = kxFakeSuites().worldFormat;
                                    return PF_Err_NONE;
                                  }};
  static PF_GPUDeviceSuite1 devices = {nullptr, nullptr, nullptr, nullptr,
                                       [](PF_ProgPtr, PF_EffectWorld*, void** data) -> PF_Err {
                                         kxFakeSuites().calls.push_back("GetGPUWorldData");
                                         *data = kxFakeSuites().gpuWorldData;
                                         return PF_Err_NONE;
                                       },
                                       nullptr, nullptr};
  static SPBasicSuite basic = {
      [](const char* name, A_long version, const void** suite) -> SPErr {
        // A suite is granted only if name, version and the test's flag all agree: the world suite
        // at version 1 is refused even with world set. A refusal leaves the output pointer as it
        // was and counts nothing.
        KXFakeSuites& s = kxFakeSuites();
        const std::string n = name;
        if (n == kPFBackgroundFrameSuite && version == 1 && s.background) {
          *suite = &background;
        } else if (n == kPFWorldSuite && version == 2 && s.world) {
          *suite = &worlds;
        } else if (n == kPFGPUDeviceSuite && version == 1 && s.gpuDevice) {
          *suite = &devices;
        } else {
          return kSPSuiteNotFoundError;
        }
        ++s.acquired;
        return kSPNoError;
      },
      [](const char*, A_long) -> SPErr {
        // Releases are totalled without looking at the name, so a release of the wrong suite is
        // not noticed here.
        ++kxFakeSuites().released;
        return kSPNoError;
      },
      [](const char* a, const char* b) -> A_Boolean { return std::strcmp(a, b) == 0; }};
  return &basic;
}

// An input record that reaches the fake suites; appl_id as given.
inline PF_InData kxFakeInData(A_long applId, int layerWidth, int layerHeight) {
  PF_InData in;
  std::memset(&in, 0, sizeof(in));
  in.appl_id = applId;
  in.pica_basicP = kxFakeBasicSuite();
  in.width = layerWidth;
  in.height = layerHeight;
  // The memset leaves zero denominators, so the three ratios need an explicit 1/1 before anything
  // divides by them.
  in.downsample_x = PF_RationalScale{1, 1};
  in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  return in;
}

// Assigns over the existing objects, so references to them stay valid, but pointers from find() do
// not. The suite tables hold no test state and need no reset.
inline void kxResetFakes() {
  kxFakeGpu() = KXFakeGpu();
  kxFakeSuites() = KXFakeSuites();
}
