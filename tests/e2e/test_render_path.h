// A smart render of the whole layer through the simulated host with Render Path at CPU Only or
// Auto, offered the host's GPU device 0 of one framework: the frame the GPU tests compare and
// the render whose host calls they count.
#pragma once

#include <gtest/gtest.h>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"

// The host's captures are cleared just before the render, so they hold this render's calls only.
inline KXSimSmartResult kxTestRenderOnPath(KXSimHost& host, KXSimEffect& effect, bool cpuOnly,
                                           PF_GPU_Framework framework, int bitDepth = 8)
{
  EXPECT_TRUE(effect.setPopup(kKXParamRenderPath, cpuOnly ? kKXRenderPathCpuOnly : kKXRenderPathAuto));
  KXSimRenderOptions options;
  options.bitDepth = bitDepth;
  options.whatGpu = framework;
  options.deviceIndex = 0;
  host.clearCaptures();
  return kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
}
