// The CUDA back end linked with the CUDA runtime itself, inside the test process. There is no
// driver on this machine: the first runtime call fails with status 35, the render stops at the
// current-device check with the runtime's text in the CUDA diagnostic, before any device memory
// is asked for.
#include <gtest/gtest.h>

#include <memory>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "Windows/KXPrismVeil_CudaRender.h"
#include "kx_cuda_runtime.h"
#include "unit/kx_test_frames.h"
#include "unit_forms/test_host_in_process.h"

namespace {

TEST(CudaRealRuntime, RenderFailsAtTheCurrentDeviceWithTheDriverText)
{
  ASSERT_STREQ(kxCudaRuntime().name, "cuda runtime");
  std::unique_ptr<KXSimHost> host = kxTestHostInProcess();
  ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), 0);
  PF_InData in_data = kxTestInDataOf(*host);
  KXTestWorld input(32, 24, kKXGlassDepth8u);
  KXTestWorld output(32, 24, kKXGlassDepth8u);
  input.fill(kxTestPattern);
  KXGlassRenderFrame frame = kxTestDefaultFrame(32, 24);
  kxTestAttachBackdrop(&frame, input);
  PF_SmartRenderInput smartInput{};
  smartInput.what_gpu = PF_GPU_Framework_CUDA;
  PF_SmartRenderExtra extra{&smartInput, nullptr};
  gKXLastCudaError.clear();
  EXPECT_EQ(KXCudaRender(&in_data, &extra, input.world(), nullptr, nullptr, output.world(), &frame, kKXGlassDepth8u,
                         kKXGlassDepth8u, nullptr),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastCudaError(), "CUDA current device: CUDA driver version is insufficient for CUDA runtime version");
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST(CudaRealRuntime, EveryCallFailsWithTheDriverStatus)
{
  int device = -1;
  EXPECT_EQ(kxCudaRuntime().getDevice(&device), 35);
  EXPECT_STREQ(kxCudaRuntime().getErrorString(35), "CUDA driver version is insufficient for CUDA runtime version");
}

}  // namespace
