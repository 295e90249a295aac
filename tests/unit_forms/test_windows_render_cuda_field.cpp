// The Windows form's CUDA route, through the CUDA runtime stand-in in this process: the render
// prepares the distance field's input on the CPU and the CUDA render builds the field on the
// device and binds it in place as the glass kernels' matte (no field built on the CPU, none
// uploaded); the frame agrees with CPU Only and with the OpenCL route. And the magnification
// centre that the Windows form takes from the window of its GPU field, on both routes.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/KXPrismVeil_ProcessState.h"
#include "Windows/KXPrismVeil_WindowsRender.h"
#include "kx_cuda_standin.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_gpu_field_scenes.h"
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"
#include "unit/kx_test_frames.h"
#include "unit/kx_test_picture_diff.h"

namespace {

const A_long kW = 160;
const A_long kH = 120;
const A_u_long kOpenCLDevice = 0;
const A_u_long kCudaDevice = 1;

enum class Silhouette { MatteLayer, SelfLayerOwnAlpha, SelfLayerOutlines };

struct CudaFieldFrame {
  const char* name;
  Silhouette silhouette;
  // The kernel that fills the field's coverage on the device; null where the coverage grid was
  // prepared on the CPU and copied.
  const char* coverageKernel;
};

void PrintTo(const CudaFieldFrame& f, std::ostream* os) { *os << f.name; }

// The launches of one kernel in the stand-in's log.
std::vector<KXCudaStandInLaunch> sLaunchesOf(const std::vector<KXCudaStandInLaunch>& log, const char* kernel)
{
  std::vector<KXCudaStandInLaunch> found;
  for (const KXCudaStandInLaunch& l : log) {
    if (l.kernel == kernel) found.push_back(l);
  }
  return found;
}

class WindowsRenderCudaField : public ::testing::TestWithParam<CudaFieldFrame> {
 protected:
  void SetUp() override
  {
    kxCudaStandInReset();
    ASSERT_EQ(kxTestStartHostWithOpenCL(&host, kW, kH), "");
    ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), static_cast<long>(kCudaDevice));
    kxCudaStandInSetCurrentDevice(static_cast<int>(kCudaDevice));
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    KXSimPicture layer = kxpvTestPicture(kW, kH, 8);
    const Silhouette s = GetParam().silhouette;
    if (s == Silhouette::SelfLayerOwnAlpha) {
      // The layer's own alpha: an opaque rounded block on a clear layer.
      for (A_long y = 0; y < kH; ++y) {
        for (A_long x = 0; x < kW; ++x) {
          const double dx = std::max(std::fabs(x + 0.5 - 82.0) - 30.0, 0.0);
          const double dy = std::max(std::fabs(y + 0.5 - 57.0) - 16.0, 0.0);
          if (std::hypot(dx, dy) >= 12.0) layer.setUnit(x, y, PF_PixelFloat{0, 0, 0, 0});
        }
      }
    }
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(layer)));
    if (s == Silhouette::MatteLayer) {
      ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteMatteLayer));
      ASSERT_TRUE(kxTestUseDiscMatteLayer(*effect, kW, kH));  // read through its placement
    } else {
      ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer));
    }
    if (s == Silhouette::SelfLayerOutlines) {
      // The effect registers with the AEGP layer once per process, at the first global setup in
      // this binary, which an earlier test may have refused; the layer's geometry needs the id.
      savedId = g_kxAegpPluginId;
      savedIdValid = g_kxAegpPluginIdValid;
      g_kxAegpPluginId = 1;
      g_kxAegpPluginIdValid = true;
      restoreId = true;
      // A shape layer: its outlines go to the device as segments, unrasterised.
      kxTestPlaceOnOutlinesLayer(*host, *effect, kW, kH);
      placed = true;
    }
  }
  void TearDown() override
  {
    if (placed && effect) host->model().unplaceEffect(*effect);
    effect.reset();
    host.reset();
    kxCudaStandInReset();
    if (restoreId) {
      g_kxAegpPluginId = savedId;
      g_kxAegpPluginIdValid = savedIdValid;
    }
  }
  // Renders the frame on CPU Only or on the device of the given framework; with the CUDA device
  // the stand-in's launches are kept in `launches`.
  KXSimSmartResult render(PF_GPU_Framework framework)
  {
    const bool cpuOnly = framework == PF_GPU_Framework_NONE;
    EXPECT_TRUE(effect->setPopup(kKXParamRenderPath, cpuOnly ? kKXRenderPathCpuOnly : kKXRenderPathAuto));
    KXSimRenderOptions options;
    options.whatGpu = cpuOnly ? PF_GPU_Framework_CUDA : framework;
    options.deviceIndex = framework == PF_GPU_Framework_OPENCL ? kOpenCLDevice : kCudaDevice;
    host->clearCaptures();
    kxCudaStandInRecordLaunches(true);
    const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, options), options);
    launches = kxCudaStandInLaunchLog();
    kxCudaStandInReset();
    kxCudaStandInSetCurrentDevice(static_cast<int>(kCudaDevice));
    return r;
  }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  bool placed = false;
  bool restoreId = false;
  AEGP_PluginID savedId = 0;
  bool savedIdValid = false;
  std::vector<KXCudaStandInLaunch> launches;
};

TEST_P(WindowsRenderCudaField, FieldIsBuiltOnTheDeviceAndBoundAsTheGlassMatte)
{
  const CudaFieldFrame& c = GetParam();
  const KXSimSmartResult cpu = render(PF_GPU_Framework_NONE);
  ASSERT_EQ(cpu.err, PF_Err_NONE) << cpu.render.returnMessage;
  EXPECT_TRUE(launches.empty()) << "CPU Only touches no device";

  const KXSimSmartResult gpu = render(PF_GPU_Framework_CUDA);
  ASSERT_EQ(gpu.err, PF_Err_NONE) << gpu.render.returnMessage;
  EXPECT_EQ(gpu.render.returnMessage, "");

  // One field, packed on the device, and the glass kernel reads that very block as its matte: the
  // field was neither built on the CPU nor uploaded.
  const std::vector<KXCudaStandInLaunch> packs = sLaunchesOf(launches, "kx_sdf_pack_to_pixelf");
  ASSERT_EQ(packs.size(), 1u);
  const std::vector<KXCudaStandInLaunch> glass = sLaunchesOf(launches, "kx_prism_veil_kernel");
  ASSERT_EQ(glass.size(), 1u);
  ASSERT_EQ(packs[0].buffers.size(), 4u);
  ASSERT_EQ(glass[0].buffers.size(), 5u);
  EXPECT_EQ(glass[0].buffers[4], packs[0].buffers[3]);
  // The coverage came from the source the input names.
  const bool fromMatte = !sLaunchesOf(launches, "kx_sdf_coverage_from_matte").empty();
  const bool fromSegments = !sLaunchesOf(launches, "kx_sdf_coverage_from_segments").empty();
  EXPECT_EQ(fromMatte, c.coverageKernel && std::string(c.coverageKernel) == "kx_sdf_coverage_from_matte");
  EXPECT_EQ(fromSegments, c.coverageKernel && std::string(c.coverageKernel) == "kx_sdf_coverage_from_segments");

  long differing = 0;
  kxTestWorstPictureDifference(gpu.output, cpu.output, &differing);
  EXPECT_GT(differing, 0) << "the frame came from the device, not from the CPU composite";
  KX_EXPECT_WITHIN_FIELD_TOLERANCE(kxTestFieldDifference(gpu.output, cpu.output));
  EXPECT_EQ(host->gpuDevices().liveBlocks(), 0);
  EXPECT_EQ(host->gpuDevices().misuses(), 0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_P(WindowsRenderCudaField, AgreesWithTheOpenCLRoute)
{
  const KXSimSmartResult openCL = render(PF_GPU_Framework_OPENCL);
  ASSERT_EQ(openCL.err, PF_Err_NONE) << openCL.render.returnMessage;
  EXPECT_TRUE(launches.empty());
  const KXSimSmartResult cuda = render(PF_GPU_Framework_CUDA);
  ASSERT_EQ(cuda.err, PF_Err_NONE) << cuda.render.returnMessage;
  ASSERT_EQ(sLaunchesOf(launches, "kx_sdf_pack_to_pixelf").size(), 1u);
  // The same kernels in the same order over the same input (OpenCL C on PoCL, their C++ form on
  // the stand-in): within one 8-bit step.
  long differing = 0;
  EXPECT_LE(kxTestWorstPictureDifference(cuda.output, openCL.output, &differing), 1.0 / 255.0 + 1e-6)
      << differing << " pixels differ";
  EXPECT_EQ(host->gpuDevices().liveBlocks(), 0);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

const CudaFieldFrame kCudaFieldFrames[] = {
    // Read through its placement in the layer: the coverage grid is prepared on the CPU, as the
    // OpenCL route prepares it, and copied to the device.
    {"MatteLayerThroughItsPlacement", Silhouette::MatteLayer, nullptr},
    // Aligned with the output: the device reads the layer's alpha itself, over the whole output.
    {"SelfLayerOwnAlpha", Silhouette::SelfLayerOwnAlpha, "kx_sdf_coverage_from_matte"},
    // The outlines' segments fill the coverage on the device.
    {"SelfLayerOutlines", Silhouette::SelfLayerOutlines, "kx_sdf_coverage_from_segments"},
};

INSTANTIATE_TEST_SUITE_P(Frames, WindowsRenderCudaField, ::testing::ValuesIn(kCudaFieldFrames),
                         [](const ::testing::TestParamInfo<CudaFieldFrame>& info) {
                           return std::string(info.param.name);
                         });

// ---- Magnification centre from the GPU field's window ----------------------------------------
// A matte world whose extent hint is empty leaves the centre to the distance fields' windows. The
// CPU route takes the CPU field's window; the Windows form takes its GPU field's: the OpenCL field,
// or the CUDA route's prepared input.

enum class Route { CpuOnly, OpenCL, Cuda };

struct CentreCase {
  const char* name;
  Route route;
  bool throughMapping;  // the matte is read through its placement (else aligned with the output)
  bool likeCpu;         // the centre is the CPU route's; else the centre of the whole output
};

void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

class WindowsMagnificationCentre : public ::testing::TestWithParam<CentreCase> {
 protected:
  void SetUp() override
  {
    kxCudaStandInReset();
    host = kxTestHostInProcess();
    ASSERT_TRUE(host->loaded()) << host->loadError();
    std::string why;
    ASSERT_EQ(host->gpuDevices().addOpenCLDevice(true, &why), static_cast<long>(kOpenCLDevice)) << why;
    ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), static_cast<long>(kCudaDevice));
    kxCudaStandInSetCurrentDevice(static_cast<int>(kCudaDevice));
    in_data = kxTestInDataOf(*host);
  }
  void TearDown() override
  {
    host.reset();
    kxCudaStandInReset();
  }

  // The centre the render chose for a disc at (50, 40) of radius 20 in a 160 x 120 matte.
  std::pair<double, double> centre(Route route, bool throughMapping)
  {
    KXTestWorld input(kW, kH, kKXGlassDepth32f);
    KXTestWorld output(kW, kH, kKXGlassDepth32f);
    KXTestWorld matte(kW, kH, kKXGlassDepth8u);
    input.fill(kxTestPattern);
    matte.fill([](int x, int y) { return KXColor{1, 1, 1, std::hypot(x - 50.0, y - 40.0) < 20.0 ? 1.0 : 0.0}; });
    matte.world()->extent_hint = PF_LRect{0, 0, 0, 0};

    KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
    kxTestPlainGlass(&frame);
    kxTestAttachBackdrop(&frame, input);
    frame.renderPath = route == Route::CpuOnly ? kKXRenderPathCpuOnly : kKXRenderPathAuto;
    frame.shapeSource = 2;
    frame.shapeCount = 0;
    frame.matteWorld = matte.world();
    frame.matteWidth = kW;
    frame.matteHeight = kH;
    frame.matteOutputAligned = throughMapping ? 0 : 1;
    frame.fitMatteToLayer = 1;
    if (throughMapping) {
      // The matte's placement in the layer is the identity.
      frame.externalMappingValid = 1;
      frame.externalSourceWidth = kW;
      frame.externalSourceHeight = kH;
      frame.externalEffectWidth = kW;
      frame.externalEffectHeight = kH;
    }
    frame.magnificationCenterU = -1.0;
    frame.magnificationCenterV = -1.0;

    PF_SmartRenderInput input_record{};
    input_record.what_gpu = route == Route::OpenCL ? PF_GPU_Framework_OPENCL : PF_GPU_Framework_CUDA;
    input_record.device_index = route == Route::OpenCL ? kOpenCLDevice : kCudaDevice;
    input_record.bitdepth = 32;
    PF_SmartRenderExtra extra{};
    extra.input = &input_record;
    bool cpuRetry = false;
    EXPECT_EQ(kxRenderGlassCommon(&in_data, nullptr, frame, output.world(), kKXGlassDepth32f, kKXGlassDepth8u, 1,
                                  &extra, &cpuRetry),
              PF_Err_NONE);
    EXPECT_FALSE(cpuRetry) << "the GPU rendered the frame";
    EXPECT_EQ(host->gpuDevices().liveBlocks(), 0);
    EXPECT_EQ(host->gpuDevices().held(), 0);
    return {frame.magnificationCenterU, frame.magnificationCenterV};
  }

  std::unique_ptr<KXSimHost> host;
  PF_InData in_data{};
};

TEST_P(WindowsMagnificationCentre, ComesFromTheGpuFieldsWindow)
{
  const CentreCase& c = GetParam();
  const std::pair<double, double> cpu = centre(Route::CpuOnly, c.throughMapping);
  // Near the disc's own centre: the field's window is the disc and its margin, cut at the output.
  EXPECT_NEAR(cpu.first, 50.0 / (kW - 1), 0.04);
  EXPECT_NEAR(cpu.second, 1.0 - 40.0 / (kH - 1), 0.04);
  const std::pair<double, double> gpu = centre(c.route, c.throughMapping);
  if (c.likeCpu) {
    // The two windows differ at most by the half cell their rounding may give.
    EXPECT_NEAR(gpu.first, cpu.first, 1.0 / (kW - 1));
    EXPECT_NEAR(gpu.second, cpu.second, 1.0 / (kH - 1));
  } else {
    // The device reads the aligned matte itself: the input carries no coverage grid, and its
    // window is the whole output.
    EXPECT_DOUBLE_EQ(gpu.first, 0.5);
    EXPECT_DOUBLE_EQ(gpu.second, 0.5);
  }
}

const CentreCase kCentreCases[] = {
    {"OpenCLAligned", Route::OpenCL, false, true},
    {"OpenCLThroughMapping", Route::OpenCL, true, true},
    {"CudaThroughMapping", Route::Cuda, true, true},
    {"CudaAlignedWholeOutput", Route::Cuda, false, false},
};

INSTANTIATE_TEST_SUITE_P(Routes, WindowsMagnificationCentre, ::testing::ValuesIn(kCentreCases),
                         [](const ::testing::TestParamInfo<CentreCase>& info) { return std::string(info.param.name); });

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
