// The Windows form's CUDA route, through the CUDA runtime stand-in in this process: the render
// prepares the distance field's input on the CPU and the CUDA render builds the field on the
// device and binds it in place as the glass kernels' matte (no field built on the CPU, none
// uploaded); the frame agrees with CPU Only and with the OpenCL route. And the magnification
// centre that the Windows form takes from the window of its GPU field, the same on every route.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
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
      aegpId.reset(new KXTestAegpId);  // the layer's geometry needs the id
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
    aegpId.reset();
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
  std::unique_ptr<KXTestAegpId> aegpId;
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
    // Aligned with the output: the coverage grid is prepared on the CPU too, over the silhouette's
    // padded bounds, and copied.
    {"SelfLayerOwnAlpha", Silhouette::SelfLayerOwnAlpha, nullptr},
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
// or the CUDA route's prepared input. Every one of them is the silhouette's padded bounds, so the
// centre is the same on every route, and a GPU frame that fails is retried on the CPU about the
// same point.

enum class Route { CpuOnly, OpenCL, Cuda };

struct CentreCase {
  const char* name;
  Route route;
  bool throughMapping;  // the matte is read through its placement (else aligned with the output)
};

void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

// What one render through the Windows form chose and drew.
struct CentreRender {
  double u = -1.0;
  double v = -1.0;
  std::unique_ptr<KXTestWorld> output;
};

// The channel differences of two float outputs of the same size, by the measure of the field tests.
KXTestFieldDifference sFieldDifference(const KXTestWorld& a, const KXTestWorld& b)
{
  KXTestFieldDifference d;
  long n = 0, beyond = 0;
  double sum = 0.0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const KXColor p = a.get(x, y), q = b.get(x, y);
      for (const double c : {std::fabs(p.a - q.a), std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)}) {
        d.worst = std::max(d.worst, c);
        sum += c;
        beyond += c > 2.0 / 255.0;
        ++n;
      }
    }
  }
  d.mean = n ? sum / n : 0.0;
  d.beyondShare = n ? static_cast<double>(beyond) / n : 0.0;
  return d;
}

class WindowsCentreRoutes : public ::testing::Test {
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

  // A disc at (50, 40) of radius 20 in a 160 x 120 matte, through the Windows form on one route.
  CentreRender render(Route route, bool throughMapping, double magnification = 1.0)
  {
    KXTestWorld input(kW, kH, kKXGlassDepth32f);
    CentreRender r;
    r.output.reset(new KXTestWorld(kW, kH, kKXGlassDepth32f));
    KXTestWorld matte(kW, kH, kKXGlassDepth8u);
    input.fill(kxTestPattern);
    matte.fill([](int x, int y) { return KXColor{1, 1, 1, std::hypot(x - 50.0, y - 40.0) < 20.0 ? 1.0 : 0.0}; });
    matte.world()->extent_hint = PF_LRect{0, 0, 0, 0};

    KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
    kxTestPlainGlass(&frame);
    kxTestAttachBackdrop(&frame, input);
    frame.renderPath = route == Route::CpuOnly ? kKXRenderPathCpuOnly : kKXRenderPathAuto;
    frame.magnification = magnification;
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
    EXPECT_EQ(kxRenderGlassCommon(&in_data, nullptr, frame, r.output->world(), kKXGlassDepth32f, kKXGlassDepth8u, 1,
                                  &extra, &cpuRetry),
              PF_Err_NONE);
    EXPECT_FALSE(cpuRetry) << "the GPU rendered the frame";
    EXPECT_EQ(host->gpuDevices().liveBlocks(), 0);
    EXPECT_EQ(host->gpuDevices().held(), 0);
    r.u = frame.magnificationCenterU;
    r.v = frame.magnificationCenterV;
    return r;
  }

  std::unique_ptr<KXSimHost> host;
  PF_InData in_data{};
};

class WindowsMagnificationCentre : public WindowsCentreRoutes, public ::testing::WithParamInterface<CentreCase> {};

TEST_P(WindowsMagnificationCentre, ComesFromTheGpuFieldsWindow)
{
  const CentreCase& c = GetParam();
  const CentreRender cpu = render(Route::CpuOnly, c.throughMapping);
  // Near the disc's own centre: the field's window is the disc and its margin, cut at the output.
  EXPECT_NEAR(cpu.u, 50.0 / (kW - 1), 0.04);
  EXPECT_NEAR(cpu.v, 1.0 - 40.0 / (kH - 1), 0.04);
  // The GPU field's window is the CPU field's: the same scan of the same matte with the same margin.
  const CentreRender gpu = render(c.route, c.throughMapping);
  EXPECT_DOUBLE_EQ(gpu.u, cpu.u);
  EXPECT_DOUBLE_EQ(gpu.v, cpu.v);
}

const CentreCase kCentreCases[] = {
    {"OpenCLAligned", Route::OpenCL, false},
    {"OpenCLThroughMapping", Route::OpenCL, true},
    {"CudaThroughMapping", Route::Cuda, true},
    {"CudaAligned", Route::Cuda, false},
};

INSTANTIATE_TEST_SUITE_P(Routes, WindowsMagnificationCentre, ::testing::ValuesIn(kCentreCases),
                         [](const ::testing::TestParamInfo<CentreCase>& info) { return std::string(info.param.name); });

// The aligned matte whose extent hint is empty: the three routes magnify about one point, so a
// magnified CUDA or OpenCL frame is the CPU Only frame (the CPU retry's) within the field's
// tolerance rather than a picture shifted by the distance between two centres.
TEST_F(WindowsCentreRoutes, AnAlignedMatteWithoutExtentIsMagnifiedAboutOnePointOnEveryRoute)
{
  const double magnification = 2.0;
  const CentreRender cpu = render(Route::CpuOnly, false, magnification);
  EXPECT_NEAR(cpu.u, 50.0 / (kW - 1), 0.04);
  EXPECT_NEAR(cpu.v, 1.0 - 40.0 / (kH - 1), 0.04);
  for (const Route route : {Route::OpenCL, Route::Cuda}) {
    SCOPED_TRACE(route == Route::OpenCL ? "OpenCL" : "CUDA");
    const CentreRender gpu = render(route, false, magnification);
    EXPECT_DOUBLE_EQ(gpu.u, cpu.u);
    EXPECT_DOUBLE_EQ(gpu.v, cpu.v);
    // Magnified twice, the fine backdrop moves twice as far under a rim the jump-flooded field
    // places a fraction of a pixel off, so single rim pixels may differ beyond the field tests'
    // worst bound; the frame as a whole holds to their mean and share. Two centres 30 pixels
    // apart fail both.
    const KXTestFieldDifference d = sFieldDifference(*gpu.output, *cpu.output);
    EXPECT_LE(d.mean, 1.5 / 255.0);
    EXPECT_LE(d.beyondShare, 1.0 / 12.0);
  }
}

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
