// The Windows form's distance field on the host's OpenCL device (PoCL here): a Matte Layer or Self
// Layer frame rendered in the same process through the simulated host builds its field with the
// distance-field kernels on the device, and the glass kernels that read it agree with CPU Only.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil_OpenCLCalls.h"
#include "simhost/KXSimHost_Smart.h"
#include "e2e/test_render_path.h"
#include "test_gpu_field_scenes.h"
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"
#include "unit/kx_test_case_name.h"
#include "unit/kx_test_picture_diff.h"

namespace {

const A_long kW = 160;
const A_long kH = 120;

// The kernels the effect ran, by name, through a call table that otherwise calls OpenCL itself.
std::mutex sNamesLock;
std::vector<std::string> sKernelNames;

cl_int sCountingEnqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                        const size_t* global, const size_t* local, cl_uint waits, const cl_event* waitList,
                        cl_event* event)
{
  char name[128] = {};
  clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, nullptr);
  {
    const std::lock_guard<std::mutex> hold(sNamesLock);
    sKernelNames.push_back(name);
  }
  return kxOpenCLDefaultCalls().enqueueNDRangeKernel(queue, kernel, dims, offset, global, local, waits, waitList,
                                                     event);
}

long sRan(const char* name)
{
  const std::lock_guard<std::mutex> hold(sNamesLock);
  return static_cast<long>(std::count(sKernelNames.begin(), sKernelNames.end(), std::string(name)));
}

struct SdfFrame {
  const char* name;
  int silhouette;
  bool fieldOnDevice;  // whether a route builds this frame's field on the device
};

void PrintTo(const SdfFrame& f, std::ostream* os) { *os << f.name; }

class WindowsRenderOpenCLField : public ::testing::TestWithParam<SdfFrame> {
 protected:
  void SetUp() override
  {
    calls = kxOpenCLDefaultCalls();
    calls.enqueueNDRangeKernel = sCountingEnqueue;
    kxSetOpenCLCalls(&calls);
    ASSERT_EQ(kxTestStartHostWithOpenCL(&host, kW, kH), "");
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8))));
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, GetParam().silhouette));
    if (GetParam().silhouette == kKXSilhouetteMatteLayer) {
      ASSERT_TRUE(kxTestUseDiscMatteLayer(*effect, kW, kH));
    }
  }
  void TearDown() override
  {
    effect.reset();
    host.reset();
    kxSetOpenCLCalls(nullptr);
  }
  KXSimSmartResult render(bool cpuOnly) { return kxTestRenderOnPath(*host, *effect, cpuOnly, PF_GPU_Framework_OPENCL); }
  KXOpenCLCalls calls{};
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

TEST_P(WindowsRenderOpenCLField, FieldIsBuiltOnTheDeviceAndTheFrameAgreesWithCpuOnly)
{
  const KXSimSmartResult cpu = render(true);
  ASSERT_EQ(cpu.err, PF_Err_NONE) << cpu.render.returnMessage;
  const long packsBefore = sRan("kx_sdf_pack_to_pixelf");

  const KXSimSmartResult gpu = render(false);
  ASSERT_EQ(gpu.err, PF_Err_NONE) << gpu.render.returnMessage;
  EXPECT_EQ(gpu.render.returnMessage, "");
  // The field's packing kernel ran for this frame exactly when the field came from the device.
  EXPECT_EQ(sRan("kx_sdf_pack_to_pixelf") > packsBefore, GetParam().fieldOnDevice);
  long differing = 0;
  const double worst = kxTestWorstPictureDifference(gpu.output, cpu.output, &differing);
  EXPECT_GT(differing, 0) << "the frame came from the device, not from the CPU composite";
  // Jump flooding against the exact transform, in single precision. An edge the field moves by a
  // fraction of a pixel changes the refraction there, so where the field is built from a prepared
  // grid the worst pixel may differ as much as the Metal field's frames do; the others stay within
  // one 8-bit step.
  const double tolerance = GetParam().silhouette == kKXSilhouetteMatteLayer ? 0.35 : 1.0 / 255.0 + 1e-6;
  EXPECT_LE(worst, tolerance) << differing << " pixels differ";
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

const SdfFrame kSdfFrames[] = {
    // The matte layer is read through its placement in the layer: its coverage grid is prepared on
    // the CPU and its field built on the device.
    {"MatteLayerThroughItsPlacement", kKXSilhouetteMatteLayer, true},
    // The layer's own alpha, aligned with the output: uploaded and built on the device.
    {"SelfLayerOwnAlpha", kKXSilhouetteSelfLayer, true},
};

INSTANTIATE_TEST_SUITE_P(Frames, WindowsRenderOpenCLField, ::testing::ValuesIn(kSdfFrames), KXTestCaseName());

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
