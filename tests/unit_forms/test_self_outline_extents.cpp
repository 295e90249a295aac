// A Self Layer shape far larger than the output, or reaching far beyond one side of it, on every
// GPU route of the form (macOS: Metal; Windows: OpenCL on PoCL and CUDA through its stand-in)
// renders the CPU Only frame within the route tolerance. The outlines go to the device as
// segments over a grid cut to the window the CPU field reads; before, outlines reaching some
// 4,100 pixels beyond the output put the grid over the output alone, and the device found an edge
// along the output's border that the CPU never has (some 100 8-bit steps in the first and last
// columns, or rows).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Smart.h"
#if defined(KX_PLATFORM_MACOS)
#include "KXPrismVeil_Metal.h"
#endif
#if defined(KX_PLATFORM_WINDOWS)
#include "kx_cuda_standin.h"
#endif
#include "test_gpu_field_scenes.h"
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"
#include "unit/kx_test_picture_diff.h"

namespace {

const A_long kW = 300;
const A_long kH = 40;

// One rectangle on the shape layer: its size and centre in layer pixels.
struct KXExtentCase {
  const char* name;
  double width, height, x, y;
};

void PrintTo(const KXExtentCase& c, std::ostream* os) { *os << c.name; }

// A GPU route of the form: the device the render is offered and what the record calls the route.
struct KXRoute {
  PF_GPU_Framework framework;
  A_u_long deviceIndex;
  const char* path;
};

#if defined(KX_PLATFORM_WINDOWS)
const A_u_long kCudaDevice = 1;
const KXRoute kRoutes[] = {{PF_GPU_Framework_OPENCL, 0, "opencl-current-device"},
                           {PF_GPU_Framework_CUDA, kCudaDevice, "cuda-current"}};
#else
const KXRoute kRoutes[] = {{PF_GPU_Framework_NONE, 0, "Metal"}};
#endif

class SelfOutlineExtents : public ::testing::TestWithParam<KXExtentCase> {
 protected:
  void SetUp() override
  {
#if defined(KX_PLATFORM_WINDOWS)
    kxCudaStandInReset();
    ASSERT_EQ(kxTestStartHostWithOpenCL(&host, kW, kH), "");
    ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), static_cast<long>(kCudaDevice));
    kxCudaStandInSetCurrentDevice(static_cast<int>(kCudaDevice));
#else
    kxMetalReleaseManualData();  // the process's Metal objects are this test's, and go with it
    ASSERT_EQ(kxTestStartHost(&host, kW, kH), "");
#endif
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 16))));
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer));
    const KXExtentCase& c = GetParam();
    KXSimComp& comp = host->model().addComp("Main", kW, kH);
    KXSimLayer* layer = comp.addLayer(KXSimLayerKind::kShape, "Self");
    kxSimAddRect(*kxSimShapeContents(*layer), c.width, c.height, c.x, c.y);
    host->model().placeEffect(*effect, comp.id(), layer->id);
  }
  void TearDown() override
  {
    if (effect) host->model().unplaceEffect(*effect);
    effect.reset();
    host.reset();
#if defined(KX_PLATFORM_WINDOWS)
    kxCudaStandInReset();
#else
    kxMetalReleaseManualData();
#endif
  }

  // The frame on CPU Only (null route) or on the route, which must have rendered it. On a thread
  // of its own: the distance field's per-thread GPU objects go when it ends.
  KXSimPicture frame(const KXRoute* route)
  {
    EXPECT_TRUE(effect->setPopup(kKXParamRenderPath, route ? kKXRenderPathGpuFirst : kKXRenderPathCpuOnly));
    KXSimRenderOptions options;
    if (route && route->framework != PF_GPU_Framework_NONE) {
      options.whatGpu = route->framework;
      options.deviceIndex = route->deviceIndex;
    }
    KXGpuRenderTrace trace;
    const KXSimSmartResult r = kxTestRenderOnOwnThread(*effect, options, &trace);
    EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
    if (route) {
      EXPECT_STREQ(trace.path, route->path);
      EXPECT_EQ(trace.attempted, 1);
      EXPECT_EQ(trace.result, PF_Err_NONE) << trace.diagnostic;
    }
    return r.output;
  }

  KXTestAegpId aegpId;  // the layer's geometry needs the id
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

TEST_P(SelfOutlineExtents, EveryGpuRouteAgreesWithCpuOnly)
{
  const KXSimPicture cpu = frame(nullptr);
  ASSERT_EQ(cpu.width, kW);
  ASSERT_EQ(cpu.height, kH);
  for (const KXRoute& route : kRoutes) {
    SCOPED_TRACE(route.path);
    const KXSimPicture gpu = frame(&route);
    ASSERT_EQ(gpu.width, kW);
    ASSERT_EQ(gpu.height, kH);
    const KXTestStepDifference d = kxTestStepDifference(gpu, cpu);
    const std::string figures = kxTestStepFigures(d);
    RecordProperty(std::string(route.path) + " figures", figures);
    KX_EXPECT_WITHIN_ROUTE_TOLERANCE(d, figures);
  }
}

// A rectangle 20 pixels high across the 300 x 40 layer (its centre at 150, 20), ever wider; one
// 12,000 pixels beyond the layer's right side; one 60 pixels wide, ever taller.
const KXExtentCase kExtents[] = {
    {"Wide1000", 1000, 20, 150, 20},
    {"Wide5000", 5000, 20, 150, 20},
    {"Wide9000", 9000, 20, 150, 20},
    {"Wide100000", 100000, 20, 150, 20},
    {"Beyond12000OnOneSide", 12200, 20, 6200, 20},
    {"Tall6000", 60, 6000, 150, 20},
    {"Tall100000", 60, 100000, 150, 20},
};

INSTANTIATE_TEST_SUITE_P(Extents, SelfOutlineExtents, ::testing::ValuesIn(kExtents),
                         [](const ::testing::TestParamInfo<KXExtentCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
