// What the GPU distance-field tests of the forms set up alike: the host in this process with the
// machine's OpenCL device, the matte layer of their Matte Layer frames and the shape layer of their
// Self Layer outlines.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Smart.h"
#if defined(KX_PLATFORM_MACOS)
#include "KXPrismVeil_Metal.h"
#endif
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"

// The simulated host in this process for a width x height layer, after global setup; an empty
// text, or what went wrong.
inline std::string kxTestStartHost(std::unique_ptr<KXSimHost>* host, A_long width, A_long height)
{
  *host = kxTestHostInProcess();
  (*host)->config().layerWidth = width;
  (*host)->config().layerHeight = height;
  if (!(*host)->loaded()) return (*host)->loadError();
  if ((*host)->globalSetup() != PF_Err_NONE) return "global setup failed";
  return "";
}

// The same, offering the machine's OpenCL device as device 0.
inline std::string kxTestStartHostWithOpenCL(std::unique_ptr<KXSimHost>* host, A_long width, A_long height)
{
  const std::string started = kxTestStartHost(host, width, height);
  if (!started.empty()) return started;
  std::string why;
  if ((*host)->gpuDevices().addOpenCLDevice(true, &why) != 0) return "no OpenCL device: " + why;
  return "";
}

// The host in this process for frames on the form's GPU segment route: with the machine's OpenCL
// device (Windows form), or with the process's Metal objects made afresh for the test (macOS
// form), which kxTestEndHostForGpuRoute releases again.
inline std::string kxTestStartHostForGpuRoute(std::unique_ptr<KXSimHost>* host, A_long width, A_long height)
{
#if defined(KX_PLATFORM_WINDOWS)
  return kxTestStartHostWithOpenCL(host, width, height);
#else
  kxMetalReleaseManualData();
  return kxTestStartHost(host, width, height);
#endif
}

inline void kxTestEndHostForGpuRoute(std::unique_ptr<KXSimHost>* host)
{
  host->reset();
#if defined(KX_PLATFORM_MACOS)
  kxMetalReleaseManualData();
#endif
}

// The host for frames on the GPU route, with the effect in Self Layer mode over the test picture
// (8 bits) of a width x height layer; the effect is placed by the test. "" when all went well.
inline std::string kxTestStartSelfLayerOnGpuRoute(std::unique_ptr<KXSimHost>* host,
                                                  std::unique_ptr<KXSimEffect>* effect, A_long width, A_long height)
{
  const std::string started = kxTestStartHostForGpuRoute(host, width, height);
  if (!started.empty()) return started;
  effect->reset(new KXSimEffect(**host));
  if ((*effect)->paramsSetup() != PF_Err_NONE) return "parameter setup failed";
  if (!(*effect)->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(width, height, 8))) ||
      !(*effect)->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer)) {
    return "the effect refused its layer or its silhouette source";
  }
  return "";
}

// Takes the effect off its layer and ends what kxTestStartSelfLayerOnGpuRoute started.
inline void kxTestEndSelfLayerOnGpuRoute(std::unique_ptr<KXSimHost>* host, std::unique_ptr<KXSimEffect>* effect)
{
  if (*effect) (*host)->model().unplaceEffect(**effect);
  effect->reset();
  kxTestEndHostForGpuRoute(host);
}

// The effect's layer rendered with the options on a thread of its own, so that the distance
// field's per-thread GPU objects go when it ends; *trace gets that thread's record of the GPU step.
inline KXSimSmartResult kxTestRenderOnOwnThread(KXSimEffect& effect, const KXSimRenderOptions& options,
                                                KXGpuRenderTrace* trace)
{
  KXSimSmartResult r;
  *trace = KXGpuRenderTrace{};
  std::thread render([&]() {
    r = kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
    kxCopyGpuRenderTrace(trace);
  });
  render.join();
  return r;
}

// A smart render of the effect's whole layer, on the form's GPU route (the OpenCL device offered on
// Windows) or without a device offered; fails the test unless it succeeded and the GPU rendered it
// exactly when `onGpu`. On its own thread: the distance field's per-thread GPU objects go when it
// ends, so no Metal object made here outlives the test.
inline KXSimPicture kxTestFrameOnGpuRoute(KXSimEffect& effect, bool onGpu)
{
  KXSimRenderOptions options;
#if defined(KX_PLATFORM_WINDOWS)
  if (onGpu) {
    options.whatGpu = PF_GPU_Framework_OPENCL;
    options.deviceIndex = 0;
  }
#endif
  KXGpuRenderTrace trace;
  const KXSimSmartResult r = kxTestRenderOnOwnThread(effect, options, &trace);
  EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  EXPECT_EQ(trace.attempted, onGpu);
  if (onGpu) {
    EXPECT_EQ(trace.result, PF_Err_NONE) << trace.path << ": " << trace.diagnostic;
  }
  return r.output;
}

// A disc, off centre, on a clear 8-bit matte the size of a width x height layer, made the effect's
// matte layer and stretched over the layer; false when the effect refuses a value.
inline bool kxTestUseDiscMatteLayer(KXSimEffect& effect, A_long width, A_long height)
{
  auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(width, height, 8));
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      const bool inside = std::hypot(x - 70.0, y - 55.0) < 38.0;
      matte->setUnit(x, y, PF_PixelFloat{inside ? 1.0f : 0.0f, 1, 1, 1});
    }
  }
  return effect.setLayerPicture(kKXParamMatteLayer, matte) && effect.setCheckbox(kKXParamFitMatteToLayer, true);
}

// A shape layer holding a rounded rectangle and an ellipse, in a new composition of width x height,
// with the effect placed on it, so that its Self Layer silhouette is those outlines. Reading them
// needs the AEGP plug-in id to be valid (a KXTestAegpId held by the test).
inline void kxTestPlaceOnOutlinesLayer(KXSimHost& host, KXSimEffect& effect, A_long width, A_long height)
{
  KXSimComp& comp = host.model().addComp("Main", width, height);
  KXSimLayer* shapes = comp.addLayer(KXSimLayerKind::kShape, "Self");
  KXSimStream& contents = *kxSimShapeContents(*shapes);
  kxSimAddRect(contents, 70, 44, 60, 50, 10);
  kxSimAddEllipse(contents, 40, 40, 112, 70);
  host.model().placeEffect(effect, comp.id(), shapes->id);
}

