// How the Windows form's OpenCL render launches its kernels on the host's device (PoCL here): the
// frost, glass and post kernels in 16 x 16 work-groups over their grid rounded up to whole blocks,
// the pack kernels over their exact grid with the runtime's choice; a device that refuses the
// blocks gets the exact grid and renders the same frame.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil_OpenCLCalls.h"
#include "Windows/KXPrismVeil_OpenCLRender.h"
#include "e2e/test_render_path.h"
#include "test_gpu_field_scenes.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

// A size no block divides, so the rounding shows.
const A_long kW = 157;
const A_long kH = 83;

struct KXLaunch {
  std::string kernel;
  size_t global[2];
  bool blocks;  // a local size was given
  size_t local[2];
  cl_int status;
};

std::mutex sLaunchesLock;
std::vector<KXLaunch> sLaunches;
cl_int sRefuseBlocks = CL_SUCCESS;  // the status a launch in blocks gets, or success to run it

cl_int sRecordingEnqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                         const size_t* global, const size_t* local, cl_uint waits, const cl_event* waitList,
                         cl_event* event)
{
  char name[128] = {};
  clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, nullptr);
  KXLaunch launch{name, {global[0], dims > 1 ? global[1] : 1}, local != nullptr, {0, 0}, CL_SUCCESS};
  if (local) {
    launch.local[0] = local[0];
    launch.local[1] = dims > 1 ? local[1] : 1;
  }
  // a device whose work-groups hold fewer than 256 items
  launch.status = sRefuseBlocks != CL_SUCCESS && local && local[0] * local[1] > 64
                      ? sRefuseBlocks
                      : kxOpenCLDefaultCalls().enqueueNDRangeKernel(queue, kernel, dims, offset, global, local, waits,
                                                                    waitList, event);
  const std::lock_guard<std::mutex> hold(sLaunchesLock);
  sLaunches.push_back(launch);
  return launch.status;
}

std::vector<KXLaunch> sLaunchesOf(const std::string& kernel)
{
  const std::lock_guard<std::mutex> hold(sLaunchesLock);
  std::vector<KXLaunch> out;
  for (const KXLaunch& l : sLaunches) {
    if (l.kernel == kernel) out.push_back(l);
  }
  return out;
}

struct KXLaunchFrame {
  const char* name;
  double postBlurPx;  // 0: the main composite; above 0: the post path
  std::vector<std::string> blockKernels;
};

void PrintTo(const KXLaunchFrame& f, std::ostream* os) { *os << f.name; }

class OpenCLLaunchBlocks : public ::testing::TestWithParam<KXLaunchFrame> {
 protected:
  void SetUp() override
  {
    {
      const std::lock_guard<std::mutex> hold(sLaunchesLock);
      sLaunches.clear();
    }
    sRefuseBlocks = CL_SUCCESS;
    calls = kxOpenCLDefaultCalls();
    calls.enqueueNDRangeKernel = sRecordingEnqueue;
    kxSetOpenCLCalls(&calls);
    ASSERT_EQ(kxTestStartHostWithOpenCL(&host, kW, kH), "");
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8))));
    ASSERT_TRUE(effect->setFloat(kKXParamPostBlurRadius, GetParam().postBlurPx));
  }
  void TearDown() override
  {
    effect.reset();
    host.reset();
    kxSetOpenCLCalls(nullptr);
    sRefuseBlocks = CL_SUCCESS;
  }
  KXSimSmartResult render() { return kxTestRenderOnPath(*host, *effect, false, PF_GPU_Framework_OPENCL); }
  KXOpenCLCalls calls{};
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

size_t sRoundedUp(size_t n)
{
  return (n + kKXOpenCLBlockSide - 1) / kKXOpenCLBlockSide * kKXOpenCLBlockSide;
}

TEST_P(OpenCLLaunchBlocks, FrostGlassAndPostRunInBlocksAndPacksOverTheirExactGrid)
{
  const KXSimSmartResult r = render();
  ASSERT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  ASSERT_EQ(r.output.width, kW);
  ASSERT_EQ(r.output.height, kH);
  for (const std::string& kernel : GetParam().blockKernels) {
    const std::vector<KXLaunch> launches = sLaunchesOf(kernel);
    ASSERT_EQ(launches.size(), 1u) << kernel;
    const KXLaunch& l = launches[0];
    EXPECT_TRUE(l.blocks) << kernel;
    EXPECT_EQ(l.local[0], static_cast<size_t>(kKXOpenCLBlockSide)) << kernel;
    EXPECT_EQ(l.local[1], static_cast<size_t>(kKXOpenCLBlockSide)) << kernel;
    // the frame is the clear world here, so every one of them covers the same grid
    EXPECT_EQ(l.global[0], sRoundedUp(kW)) << kernel;
    EXPECT_EQ(l.global[1], sRoundedUp(kH)) << kernel;
  }
  const std::vector<KXLaunch> packs = sLaunchesOf("kx_pack_argb8_to_pixelf");
  ASSERT_FALSE(packs.empty());
  for (const KXLaunch& l : packs) {
    EXPECT_FALSE(l.blocks);
    EXPECT_EQ(l.global[0], static_cast<size_t>(kW));
    EXPECT_EQ(l.global[1], static_cast<size_t>(kH));
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_P(OpenCLLaunchBlocks, ADeviceRefusingTheBlocksRendersTheSameFrameOverTheExactGrid)
{
  const KXSimSmartResult inBlocks = render();
  ASSERT_EQ(inBlocks.err, PF_Err_NONE) << inBlocks.render.returnMessage;
  // a work-group too large for the device, a local size beyond its limit, and a driver that says
  // the group's registers do not fit
  for (const cl_int refusal : {CL_INVALID_WORK_GROUP_SIZE, CL_INVALID_WORK_ITEM_SIZE, CL_OUT_OF_RESOURCES}) {
    SCOPED_TRACE(refusal);
    {
      const std::lock_guard<std::mutex> hold(sLaunchesLock);
      sLaunches.clear();
    }
    sRefuseBlocks = refusal;
    const KXSimSmartResult exact = render();
    ASSERT_EQ(exact.err, PF_Err_NONE) << exact.render.returnMessage;
    EXPECT_EQ(exact.render.returnMessage, "");
    for (const std::string& kernel : GetParam().blockKernels) {
      const std::vector<KXLaunch> launches = sLaunchesOf(kernel);
      ASSERT_EQ(launches.size(), 2u) << kernel;
      EXPECT_TRUE(launches[0].blocks) << kernel;
      EXPECT_EQ(launches[0].status, refusal) << kernel;
      EXPECT_FALSE(launches[1].blocks) << kernel;
      EXPECT_EQ(launches[1].status, CL_SUCCESS) << kernel;
      EXPECT_EQ(launches[1].global[0], static_cast<size_t>(kW)) << kernel;
      EXPECT_EQ(launches[1].global[1], static_cast<size_t>(kH)) << kernel;
    }
    // Each work-item computes its own pixel, so the work-group size changes no byte.
    ASSERT_EQ(exact.output.argb.size(), inBlocks.output.argb.size());
    EXPECT_TRUE(exact.output.argb == inBlocks.output.argb);
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

const KXLaunchFrame kLaunchFrames[] = {
    {"MainComposite", 0.0, {"kx_pixelf_blur_horizontal", "kx_pixelf_blur_vertical", "kx_prism_veil_kernel"}},
    {"PostBlur",
     4.0,
     {"kx_pixelf_blur_horizontal", "kx_pixelf_blur_vertical", "kx_prism_veil_post_source", "kx_post_blur_horizontal",
      "kx_post_blur_vertical", "kx_prism_veil_post_composite"}},
};

INSTANTIATE_TEST_SUITE_P(Frames, OpenCLLaunchBlocks, ::testing::ValuesIn(kLaunchFrames),
                         [](const ::testing::TestParamInfo<KXLaunchFrame>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
