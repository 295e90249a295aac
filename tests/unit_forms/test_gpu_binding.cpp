// The Windows form's device binding and routes: the smart-render input against the pre-render
// record, every framework, the copy that never carries the host's device data, and route names.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <string>

#include "Windows/KXPrismVeil_GpuBinding.h"

namespace {

// One case of the device binding: what the frame recorded at pre-render, what the smart-render
// input says, and the binding and route expected from the two.
struct BindingRow {
  const char* name;
  int renderPath;
  bool withInput;
  long inputFramework;
  A_u_long inputIndex;
  bool inputData;
  long preRenderFramework;
  A_u_long preRenderIndex;
  // Expected.
  int frameworkClass;
  // Signed, because the CPU-only case expects -1, which the unsigned index of the input record
  // cannot hold.
  long deviceIndex;
  const char* source;
  bool copy;
  int routeUnderCopy;  // the route of the record in use when a copy is made, else of the input
};

// The input's framework wins when it is set: InputOpenCLWithoutData names OpenCL device 0 and
// ignores the CUDA record of the pre-render. Only an input framework of 0 falls back to that
// record, and a copy is made only for OpenCL and CUDA with an input record present.
const BindingRow kBindingRows[] = {
    {"CpuOnly", 2, true, 1, 0, true, 3, 0, kKXGpuClassNone, -1, "none", false, kKXGpuRouteCpuOnly},
    {"InputOpenCLWithData", 1, true, 1, 2, true, 0, 0, kKXGpuClassOpenCL, 2, "current", true,
     kKXGpuRouteOpenCLCurrentDevice},
    {"InputOpenCLWithoutData", 1, true, 1, 0, false, 3, 1, kKXGpuClassOpenCL, 0, "current", true,
     kKXGpuRouteOpenCLCurrentDevice},
    {"InputCuda", 1, true, 3, 1, true, 0, 0, kKXGpuClassCuda, 1, "current", true, kKXGpuRouteCudaCurrent},
    {"InputMetal", 1, true, 2, 0, false, 3, 0, kKXGpuClassOther, 0, "current", false, kKXGpuRouteAutoUnsupported},
    {"NoInputFrameworkPreRenderCuda", 1, true, 0, 0, false, 3, 0, kKXGpuClassCuda, 0, "pre-render-revalidated", true,
     kKXGpuRouteCudaCurrent},
    {"NoInputFrameworkPreRenderOpenCL", 1, true, 0, 0, false, 1, 4, kKXGpuClassOpenCL, 4, "pre-render-revalidated",
     true, kKXGpuRouteOpenCLCurrentDevice},
    {"NoInputFrameworkNoPreRender", 1, true, 0, 0, false, 0, 0, kKXGpuClassNone, 0, "pre-render-revalidated", false,
     kKXGpuRouteAutoNoDevice},
    {"ClassicRenderNoInputRecord", 1, false, 0, 0, false, 3, 0, kKXGpuClassCuda, 0, "pre-render-revalidated", false,
     kKXGpuRouteAutoNoDevice},
};

class GpuBindingTable : public ::testing::TestWithParam<BindingRow> {};

// Binds a device from the frame and the input, then asks for the route of whichever record a
// render would go on to use.
TEST_P(GpuBindingTable, BindsCopiesAndRoutes)
{
  const BindingRow& row = GetParam();
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  frame.renderPath = row.renderPath;
  frame.hostGpuFramework = static_cast<int32_t>(row.preRenderFramework);
  frame.hostGpuDeviceIndex = row.preRenderIndex;
  // Device data the effect must never read: a pointer to nothing.
  const void* poison = reinterpret_cast<const void*>(static_cast<uintptr_t>(0xDEAD0000u));
  PF_SmartRenderInput input{};
  input.what_gpu = static_cast<PF_GPU_Framework>(row.inputFramework);
  input.device_index = row.inputIndex;
  input.gpu_data = row.inputData ? poison : nullptr;
  // A nonzero value that the binding has no reason to touch, so finding it in the copy shows that
  // the other fields were carried over.
  input.bitdepth = 16;
  PF_SmartRenderExtra extra{row.withInput ? &input : nullptr, nullptr};

  KXGpuBinding binding;
  kxBindGpuDevice(frame, &extra, &binding);
  EXPECT_EQ(binding.frameworkClass, row.frameworkClass);
  EXPECT_EQ(binding.deviceIndex, row.deviceIndex);
  EXPECT_STREQ(binding.source, row.source);
  EXPECT_EQ(binding.hasCopy, row.copy);
  // The copy drops the device data, and that changes the route: InputOpenCLWithData would be
  // opencl-data from the host's record, but is opencl-current-device from the copy.
  const PF_SmartRenderInput* inUse = binding.hasCopy ? binding.extraCopy.input : extra.input;
  EXPECT_EQ(kxGpuRouteFor(frame, inUse), row.routeUnderCopy);
  if (binding.hasCopy) {
    // The copied extra points into the binding object itself, so the binding must outlive every
    // use of that extra.
    EXPECT_EQ(binding.extraCopy.input, &binding.inputCopy);
    EXPECT_EQ(binding.inputCopy.gpu_data, nullptr);
    // The cast is sound because the row that expects -1 makes no copy and does not get here.
    EXPECT_EQ(binding.inputCopy.device_index, static_cast<A_u_long>(row.deviceIndex));
    EXPECT_EQ(binding.inputCopy.what_gpu, row.frameworkClass == kKXGpuClassCuda ? 3 : 1);
    EXPECT_EQ(binding.inputCopy.bitdepth, 16);  // everything else as the host gave it
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, GpuBindingTable, ::testing::ValuesIn(kBindingRows),
                         [](const ::testing::TestParamInfo<BindingRow>& info) { return std::string(info.param.name); });

// Asks for routes without binding first, the one place where the opencl-data route appears, since
// a bound copy has no device data.
TEST(GpuRoutes, RouteOfTheInputRecordAsTheHostGaveIt)
{
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  frame.renderPath = 1;
  // Only its address matters, as a device data pointer that is not null.
  int data = 0;
  PF_SmartRenderInput input{};
  input.what_gpu = PF_GPU_Framework_OPENCL;
  input.gpu_data = &data;
  EXPECT_EQ(kxGpuRouteFor(frame, &input), kKXGpuRouteOpenCLData);
  EXPECT_EQ(kxGpuRouteFor(frame, nullptr), kKXGpuRouteAutoNoDevice);
  // The device data stays set, which shows that data alone does not make an unsupported framework
  // usable.
  input.what_gpu = PF_GPU_Framework_DIRECTX;
  EXPECT_EQ(kxGpuRouteFor(frame, &input), kKXGpuRouteAutoUnsupported);
}

TEST(GpuRoutes, Names)
{
  // The position in this array is the route's number, so renumbering or inserting a route means
  // changing this list and the out-of-range check at 6 below.
  const char* const names[] = {"cpu-only", "auto-no-device", "auto-unsupported", "cuda-current", "opencl-data",
                               "opencl-current-device"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(kxGpuRouteName(i), names[i]) << i;
  EXPECT_STREQ(kxGpuRouteName(6), "unknown");
  EXPECT_STREQ(kxGpuRouteName(-1), "unknown");
}

}  // namespace

#endif
