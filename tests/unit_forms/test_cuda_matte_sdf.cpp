// The distance field built on the CUDA device (stand-in runtime) against the OpenCL one on PoCL:
// the same kernels in the same order, so the packed fields agree closely; and the build's own rules
// (coverage-source precedence, degenerate grids, another device, everything given back).
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "Windows/KXPrismVeil_CudaMatteSDF.h"
#include "Windows/KXPrismVeil_CudaRender.h"
#include "Windows/KXPrismVeil_OpenCLMatteSDF.h"
#include "kx_cuda_standin.h"
#include "test_host_in_process.h"
#include "unit/kx_test_frames.h"

namespace {

// Grid size shared by the coverage array, the matte worlds and the render worlds. The shapes used
// here stay clear of its border: the coverage disc around (18, 15) with radius 9.5 spans x 8.5 to
// 27.5 and y 5.5 to 24.5.
const int kW = 40;
const int kH = 32;
// A 20 x 16 rectangle from (10, 8) to (30, 24), counter-clockwise records.
const float kSegments[] = {10, 8, 30, 8, 1, 30, 8, 30, 24, 1, 30, 24, 10, 24, 1, 10, 24, 10, 8, 1};

// Sets up one simulated host with an OpenCL device at index 0 and a CUDA device at index 1, so a
// test can build the same field on both and compare. The host counts device blocks, which lets
// each test also prove that nothing stays allocated.
class CudaMatteSDF : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kxCudaStandInReset();
    host = kxTestHostInProcess();
    std::string why;
    // The returned indices are asserted because clInput and cudaInput below carry 0 and 1 as fixed
    // numbers. Adding a device before these two would make the bindings name the wrong one.
    ASSERT_EQ(host->gpuDevices().addOpenCLDevice(true, &why), 0) << why;
    ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), 1);
    in_data = kxTestInDataOf(*host);
    clInput.what_gpu = PF_GPU_Framework_OPENCL;
    clInput.device_index = 0;
    cudaInput.what_gpu = PF_GPU_Framework_CUDA;
    cudaInput.device_index = 1;
    // The device number, its stream, the current device of the runtime and cudaInput.device_index
    // must all name device 1. BuildRules shows that a field refuses a build for another device.
    data.device = 1;
    data.stream = host->gpuDevices().device(1).queue;
    kxCudaStandInSetCurrentDevice(1);
    coverage.resize(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const double d = std::hypot(x + 0.5 - 18.0, y + 0.5 - 15.0);
        // Coverage is 1 up to distance 8.5 from the centre and falls linearly to 0 at 9.5, which
        // gives an antialiased rim. Pixel (26, 14) lies at hypot(8.5, -0.5) = 8.515 and gets
        // 0.985; pixel (27, 14) lies at 9.513, and the negative result is clamped to 0.
        coverage[static_cast<size_t>(y) * kW + x] = static_cast<float>(std::min(1.0, std::max(0.0, 9.5 - d)));
      }
    }
  }
  void TearDown() override { kxCudaStandInReset(); }
  // Build input for the whole grid. Only the pointer to the coverage is stored, so the array must
  // outlive the build; null leaves the input without a coverage source, since the segment fields
  // start out zeroed as well.
  KXMatteSDFGpuBuildInput gridInput(const float* cov) const
  {
    KXMatteSDFGpuBuildInput in{};
    in.coverage = cov;
    in.width = in.fullWidth = kW;
    in.height = in.fullHeight = kH;
    in.normalBlurPasses = 3;
    in.blendCoverageNormals = 1;
    in.edgeBandPx = 3.0f;
    return in;
  }
  // Copies the field as width * height tightly packed pixels. Call it before kxCudaSdfRelease,
  // which sets dPackedSdf to null.
  std::vector<PixelF> packed(const KXCudaMatteSDF& f) const
  {
    std::vector<PixelF> out(static_cast<size_t>(f.width) * f.height);
    std::memcpy(out.data(), f.dPackedSdf, out.size() * sizeof(PixelF));  // stand-in device memory is host memory
    return out;
  }
  // Device blocks still allocated on the host; every test expects 0 once its field is released or
  // its render has returned.
  long live() const { return host->gpuDevices().liveBlocks(); }

  std::unique_ptr<KXSimHost> host;
  PF_InData in_data{};
  PF_SmartRenderInput clInput{};
  // Holds the address of clInput, so what SetUp writes there later is seen through this record.
  // cudaExtra works the same way for cudaInput.
  PF_SmartRenderExtra clBinding{&clInput, nullptr};
  PF_SmartRenderInput cudaInput{};
  PF_SmartRenderExtra cudaExtra{&cudaInput, nullptr};
  KXCudaGpuData data;
  std::vector<float> coverage;
};

// Picks the sources of one build. With both flags set, the coverage is the source and the segments
// refine it.
struct SdfCase {
  const char* name;
  bool coverage;
  bool segments;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SdfCase& c, std::ostream* os) { *os << c.name; }

class CudaMatteSDFAgainstOpenCL : public CudaMatteSDF, public ::testing::WithParamInterface<SdfCase> {};

// Builds the field from one input on both devices and compares every channel of every cell. The
// OpenCL result is read from its host copy, the CUDA result straight from device memory.
TEST_P(CudaMatteSDFAgainstOpenCL, PackedFieldsAgree)
{
  const SdfCase& c = GetParam();
  KXMatteSDFGpuBuildInput in = gridInput(c.coverage ? coverage.data() : nullptr);
  if (c.segments) {
    in.segments = kSegments;
    // Counts records, not floats: kSegments holds 20 floats in records of five, hence 4.
    in.segmentCount = 4;
    in.polygonRefine = 1;
    in.blendCoverageNormals = 0;
    in.exactBandGate = 1;
    in.edgeBandPx = 16.0f;
  }
  KXOpenCLMatteSDF* cl = kxGetThreadLocalGpuSdf(&in_data, &clBinding);
  ASSERT_NE(cl, nullptr);
  // The segment entry point serves only the case without coverage. When both sources are given,
  // the ordinary build receives the segments through the same input.
  ASSERT_EQ(c.coverage ? KXOpenCLMatteSDFBuild(cl, &in) : KXOpenCLMatteSDFBuildFromSegments(cl, &in), PF_Err_NONE);
  ASSERT_TRUE(kxOpenCLSdfReadyForUse(cl));

  {
    // Declared before the field that points to it, so it is destroyed after the field.
    KXAEGpuAllocator allocator(&in_data, 1, data.stream);
    KXCudaMatteSDF field;
    field.allocator = &allocator;
    // No matte world is passed, so the source must come from the input itself, and no frame is
    // needed.
    ASSERT_EQ(KXCudaMatteSDFBuild(&field, &data, &in_data, &cudaExtra, &in, nullptr, kKXGlassDepth8u, nullptr),
              PF_Err_NONE)
        << KXGetLastCudaError();
    ASSERT_EQ(field.ready, 1);
    EXPECT_EQ(field.device, 1);
    const std::vector<PixelF> got = packed(field);
    // Equal sizes are required before the loop, which indexes both arrays with the same i.
    ASSERT_EQ(got.size(), cl->hostCopy.size());
    double worst = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
      const PixelF& a = got[i];
      const PixelF& b = cl->hostCopy[i];
      // Keeps the largest absolute difference over all four channels, taken in double so the
      // subtraction adds no float rounding of its own.
      worst = std::max({worst, std::fabs(double(a.red) - b.red), std::fabs(double(a.green) - b.green),
                        std::fabs(double(a.blue) - b.blue), std::fabs(double(a.alpha) - b.alpha)});
    }
    EXPECT_LE(worst, 2e-4);
    EXPECT_EQ(kxCudaSdfRelease(&field), PF_Err_NONE);
    EXPECT_EQ(field.dPackedSdf, nullptr);
    EXPECT_EQ(field.dSegments, nullptr);
    // Checked while the allocator is still alive, so the count of 0 is owed to the release call
    // and not to the allocator's destructor.
    EXPECT_EQ(live(), 0);
  }
  EXPECT_EQ(host->gpuDevices().misuses(), 0);
}

const SdfCase kSdfCases[] = {
    {"Coverage", true, false},
    {"Segments", false, true},
    {"CoverageRefinedBySegments", true, true},
};

INSTANTIATE_TEST_SUITE_P(Sources, CudaMatteSDFAgainstOpenCL, ::testing::ValuesIn(kSdfCases),
                         [](const ::testing::TestParamInfo<SdfCase>& info) { return std::string(info.param.name); });

// The segments describe a rectangle and the matte a disc, so the two sources give different
// fields. The CUDA build gets both, the OpenCL reference only the matte; they can agree only if
// the CUDA build ignored the segments.
TEST_F(CudaMatteSDF, MatteWorldIsPreferredToSegmentsAndAgreesWithTheOpenCLWorldRoute)
{
  KXTestWorld matte(kW, kH, kKXGlassDepth8u);
  // A hard-edged disc: alpha is 1 where the distance to (20, 16) is below 9, else 0, with no
  // partial values.
  matte.fill([](int x, int y) { return KXColor{1, 1, 1, std::hypot(x - 20.0, y - 16.0) < 9.0 ? 1.0 : 0.0}; });
  KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
  frame.fitMatteToLayer = 1;
  KXMatteSDFGpuBuildInput in = gridInput(nullptr);
  in.segments = kSegments;  // a coverage source only without a matte world
  in.segmentCount = 4;
  KXOpenCLMatteSDF* cl = kxGetThreadLocalGpuSdf(&in_data, &clBinding);
  ASSERT_NE(cl, nullptr);
  // The reference input is a copy stripped of its segments, while the CUDA build below keeps them.
  KXMatteSDFGpuBuildInput clIn = in;
  clIn.segments = nullptr;
  clIn.segmentCount = 0;
  ASSERT_EQ(KXOpenCLMatteSDFBuildFromMatteWorld(cl, matte.world(), kKXGlassDepth8u, &clIn, 0, 1, 0, 0, 0, 0),
            PF_Err_NONE);
  KXAEGpuAllocator allocator(&in_data, 1, data.stream);
  KXCudaMatteSDF field;
  field.allocator = &allocator;
  ASSERT_EQ(KXCudaMatteSDFBuild(&field, &data, &in_data, &cudaExtra, &in, matte.world(), kKXGlassDepth8u, &frame),
            PF_Err_NONE)
      << KXGetLastCudaError();
  const std::vector<PixelF> got = packed(field);
  double worst = 0.0;
  // Only the red channel is compared on this route.
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i].red) - cl->hostCopy[i].red));
  EXPECT_LE(worst, 2e-4);
  EXPECT_EQ(kxCudaSdfRelease(&field), PF_Err_NONE);
  EXPECT_EQ(live(), 0);
}

// One field passes through refused, degenerate and good builds in turn. The order matters: the
// check for no allocation requests has to come before the first build that allocates.
TEST_F(CudaMatteSDF, BuildRules)
{
  KXAEGpuAllocator allocator(&in_data, 1, data.stream);
  KXCudaMatteSDF field;
  field.allocator = &allocator;
  KXMatteSDFGpuBuildInput none = gridInput(nullptr);
  EXPECT_EQ(KXCudaMatteSDFBuild(&field, &data, &in_data, &cudaExtra, &none, nullptr, kKXGlassDepth8u, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);  // no coverage source
  KXTestWorld matte(kW, kH, kKXGlassDepth8u);
  EXPECT_EQ(KXCudaMatteSDFBuild(&field, &data, &in_data, &cudaExtra, &none, matte.world(), kKXGlassDepth8u, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);  // a matte route without the frame
  KXMatteSDFGpuBuildInput thin = gridInput(coverage.data());
  // A grid one cell wide is not an error: the build reports success but leaves ready at 0, so a
  // caller must test ready as well as the return code. The zero allocation count below covers the
  // two refused builds too.
  thin.width = 1;
  EXPECT_EQ(KXCudaMatteSDFBuild(&field, &data, &in_data, &cudaExtra, &thin, nullptr, kKXGlassDepth8u, nullptr),
            PF_Err_NONE);
  EXPECT_EQ(field.ready, 0);
  EXPECT_EQ(host->gpuDevices().allocationRequests(), 0);

  KXMatteSDFGpuBuildInput in = gridInput(coverage.data());
  ASSERT_EQ(KXCudaMatteSDFBuild(&field, &data, &in_data, &cudaExtra, &in, nullptr, kKXGlassDepth8u, nullptr),
            PF_Err_NONE);
  KXCudaGpuData other = data;
  // The field now holds memory of device 1, so a build for device 2 is refused. The release
  // afterwards must still free what the first build allocated.
  other.device = 2;
  EXPECT_EQ(KXCudaMatteSDFBuild(&field, &other, &in_data, &cudaExtra, &in, nullptr, kKXGlassDepth8u, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(kxCudaSdfRelease(&field), PF_Err_NONE);
  EXPECT_EQ(live(), 0);
}

// Lets three kernel launches through and fails the fourth. The test holds no field of its own
// here, so the render has to free its device memory on the error path by itself.
TEST_F(CudaMatteSDF, LaunchFailureNamesItsStageAndTheRenderGivesEverythingBack)
{
  KXTestWorld input(kW, kH, kKXGlassDepth32f);
  KXTestWorld output(kW, kH, kKXGlassDepth32f);
  input.fill(kxTestPattern);
  KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
  kxTestAttachBackdrop(&frame, input);
  frame.shapeSource = 2;
  KXMatteSDFGpuBuildInput in = gridInput(coverage.data());
  kxCudaStandInFailCall("launchKernel", 700, 3);  // copy, blur, blur, then the fourth launch
  EXPECT_EQ(KXCudaRender(&in_data, &cudaExtra, input.world(), nullptr, nullptr, output.world(), &frame,
                         kKXGlassDepth32f, kKXGlassDepth32f, &in),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The text joins the stage that failed with the runtime's description of code 700.
  EXPECT_STREQ(KXGetLastCudaError(), "launch sdf blur: an illegal memory access was encountered");
  EXPECT_EQ(live(), 0);
}

// Runs the whole render with a coverage input and no shapes in the frame, so the visible change
// has to come from the field built on the device.
TEST_F(CudaMatteSDF, RenderBindsTheDeviceFieldAsTheMatte)
{
  KXTestWorld input(kW, kH, kKXGlassDepth32f);
  KXTestWorld viaDevice(kW, kH, kKXGlassDepth32f);
  input.fill(kxTestPattern);
  KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
  kxTestAttachBackdrop(&frame, input);
  frame.shapeSource = 2;
  frame.shapeCount = 0;
  KXMatteSDFGpuBuildInput in = gridInput(coverage.data());
  ASSERT_EQ(KXCudaRender(&in_data, &cudaExtra, input.world(), nullptr, nullptr, viaDevice.world(), &frame,
                         kKXGlassDepth32f, kKXGlassDepth32f, &in),
            PF_Err_NONE)
      << KXGetLastCudaError();
  EXPECT_EQ(live(), 0);
  long changed = 0;
  for (int y = 0; y < kH; ++y) {
    // Each pixel that differs from the input adds 1; a render that merely copied its input would
    // leave the count at 0.
    for (int x = 0; x < kW; ++x) changed += !kxTestSameColor(viaDevice.get(x, y), input.get(x, y));
  }
  EXPECT_GT(changed, 0) << "the glass over the disc";

  // A field that does not get built (grid one cell wide) is a failure the CPU retry then renders.
  in.width = 1;
  // The build itself returns success with ready at 0 for such a grid, as BuildRules shows, so the
  // render must turn that state into an error of its own.
  EXPECT_EQ(KXCudaRender(&in_data, &cudaExtra, input.world(), nullptr, nullptr, viaDevice.world(), &frame,
                         kKXGlassDepth32f, kKXGlassDepth32f, &in),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(live(), 0);
}

}  // namespace

#endif
