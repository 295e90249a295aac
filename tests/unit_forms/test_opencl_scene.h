// A frame of the effect on the in-process simulated host, whose OpenCL device (PoCL here) the
// Windows form renders on: the host with a layer of the given size, set up and offering the
// device, and the effect with its parameters set up and the test picture as its input.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"

// Fatal failures say what could not be set up; the caller stops on HasFatalFailure().
inline void kxTestSetUpOpenCLScene(A_long width, A_long height, std::unique_ptr<KXSimHost>* host,
                                   std::unique_ptr<KXSimEffect>* effect)
{
  *host = kxTestHostInProcess();
  (*host)->config().layerWidth = width;
  (*host)->config().layerHeight = height;
  ASSERT_TRUE((*host)->loaded()) << (*host)->loadError();
  ASSERT_EQ((*host)->globalSetup(), PF_Err_NONE);
  std::string why;
  ASSERT_EQ((*host)->gpuDevices().addOpenCLDevice(true, &why), 0) << why;
  effect->reset(new KXSimEffect(**host));
  ASSERT_EQ((*effect)->paramsSetup(), PF_Err_NONE);
  ASSERT_TRUE((*effect)->setLayerPicture(kKXParamInput,
                                         std::make_shared<KXSimPicture>(kxpvTestPicture(width, height, 8))));
}

// A smart render of the whole layer with the host's OpenCL device 0 bound.
inline KXSimSmartResult kxTestRenderOnOpenCLDevice(KXSimEffect& effect)
{
  KXSimRenderOptions options;
  options.whatGpu = PF_GPU_Framework_OPENCL;
  options.deviceIndex = 0;
  return kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
}
