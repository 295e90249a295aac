// The machine's OpenCL device (PoCL here) offered to a simulated host, and the smart-render input
// that names it, as a render on the Windows form's OpenCL path receives it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host_smart.h"
#include "simhost/KXSimHost_Host.h"

// Adds the device to the host and names it in *input; its index in *device. Fails the test when
// the host cannot add it.
inline void kxTestOfferOpenCLDevice(KXSimHost& host, long* device, PF_SmartRenderInput* input)
{
  std::string why;
  *device = host.gpuDevices().addOpenCLDevice(true, &why);
  ASSERT_GE(*device, 0) << why;
  input->what_gpu = PF_GPU_Framework_OPENCL;
  input->device_index = static_cast<A_u_long>(*device);
}
