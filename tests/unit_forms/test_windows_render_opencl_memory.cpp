// Host memory running out on the Windows form's OpenCL route (PoCL here), through the whole smart
// render in this process: out of memory while the distance field is built or its coverage uploaded
// leaves the field to the CPU and the device renders with it; out of memory in the OpenCL render
// fails the attempt, and the frame rendered again on the CPU is exactly the CPU Only frame. Neither
// ends the render with an error, as neither does on the CUDA route.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <memory>
#include <new>
#include <string>

#include "KXPrismVeil_GpuTrace.h"
#include "KXPrismVeil_OpenCLCalls.h"
#include "e2e/test_render_path.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_gpu_field_scenes.h"
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"
#include "unit/kx_test_picture_diff.h"

namespace {

const A_long kW = 160;
const A_long kH = 120;

enum class Throws {
  FieldCoverageUpload,  // the blocking write of the coverage grid into the field's buffer
  FieldKernel,          // the first jump-flooding pass of the field
  FieldReadBack,        // the read of the packed field into its host copy
  RenderUpload,         // a buffer made from host pixels for the render (the worlds, the field, the parameters)
  RenderKernel,         // the glass kernel
  RenderReadBack,       // the read of the rendered frame
};

struct MemoryRow {
  const char* name;
  Throws where;
  bool retried;  // the attempt failed and the frame was rendered again on the CPU
};

void PrintTo(const MemoryRow& r, std::ostream* os) { *os << r.name; }

// Where the next call throws, and the reads met so far in this render.
Throws sWhere = Throws::FieldKernel;
bool sArmed = false;
int sReads = 0;

void sThrowAt(Throws where)
{
  if (sArmed && sWhere == where) {
    sArmed = false;  // once: the render after the failure runs as usual
    throw std::bad_alloc();
  }
}

cl_int sWrite(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size, const void* data, cl_uint n,
              const cl_event* wait, cl_event* event)
{
  sThrowAt(Throws::FieldCoverageUpload);
  return kxOpenCLDefaultCalls().enqueueWriteBuffer(q, m, blocking, offset, size, data, n, wait, event);
}

cl_int sEnqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset, const size_t* global,
                const size_t* local, cl_uint waits, const cl_event* waitList, cl_event* event)
{
  char name[128] = {};
  clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, nullptr);
  if (std::string(name) == "kx_sdf_jfa_init") sThrowAt(Throws::FieldKernel);
  if (std::string(name) == "kx_prism_veil_kernel") sThrowAt(Throws::RenderKernel);
  return kxOpenCLDefaultCalls().enqueueNDRangeKernel(queue, kernel, dims, offset, global, local, waits, waitList,
                                                     event);
}

// The field reads its packed grid back first, the render its frame after it.
cl_int sRead(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size, void* out, cl_uint n,
             const cl_event* wait, cl_event* event)
{
  sThrowAt(++sReads == 1 ? Throws::FieldReadBack : Throws::RenderReadBack);
  return kxOpenCLDefaultCalls().enqueueReadBuffer(q, m, blocking, offset, size, out, n, wait, event);
}

// The field makes its buffers empty; only the render makes buffers from host pixels.
cl_mem sCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* status)
{
  if (flags & CL_MEM_COPY_HOST_PTR) sThrowAt(Throws::RenderUpload);
  return kxOpenCLDefaultCalls().createBuffer(context, flags, size, host, status);
}

class WindowsRenderOpenCLMemory : public ::testing::TestWithParam<MemoryRow> {
 protected:
  void SetUp() override
  {
    calls = kxOpenCLDefaultCalls();
    calls.enqueueWriteBuffer = sWrite;
    calls.enqueueNDRangeKernel = sEnqueue;
    calls.enqueueReadBuffer = sRead;
    calls.createBuffer = sCreateBuffer;
    kxSetOpenCLCalls(&calls);
    sArmed = false;
    ASSERT_EQ(kxTestStartHostWithOpenCL(&host, kW, kH), "");
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8))));
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteMatteLayer));
    // Read through its placement: the coverage is prepared on the CPU, written into the field's
    // buffer and the field built on the device.
    ASSERT_TRUE(kxTestUseDiscMatteLayer(*effect, kW, kH));
  }
  void TearDown() override
  {
    sArmed = false;
    effect.reset();
    host.reset();
    kxSetOpenCLCalls(nullptr);
  }
  KXOpenCLCalls calls{};
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

TEST_P(WindowsRenderOpenCLMemory, GoesOnAsTheCudaRouteDoes)
{
  const MemoryRow& row = GetParam();
  const KXSimSmartResult cpu = kxTestRenderOnPath(*host, *effect, true, PF_GPU_Framework_OPENCL);
  ASSERT_EQ(cpu.err, PF_Err_NONE) << cpu.render.returnMessage;

  sWhere = row.where;
  sReads = 0;
  sArmed = true;
  const KXSimSmartResult gpu = kxTestRenderOnPath(*host, *effect, false, PF_GPU_Framework_OPENCL);
  EXPECT_FALSE(sArmed) << "the render passed the place without a call there";
  ASSERT_EQ(gpu.err, PF_Err_NONE) << gpu.render.returnMessage;
  EXPECT_EQ(gpu.render.returnMessage, "");

  KXGpuRenderTrace trace{};
  ASSERT_EQ(kxCopyGpuRenderTrace(&trace), 0);
  EXPECT_EQ(trace.attempted, 1);
  long differing = 0;
  const double worst = kxTestWorstPictureDifference(gpu.output, cpu.output, &differing);
  if (row.retried) {
    EXPECT_EQ(trace.result, PF_Err_OUT_OF_MEMORY);
    EXPECT_STREQ(trace.diagnostic, "OpenCL render: out of host memory");
    // The retry is the CPU Only render of the same frame: the same bytes.
    EXPECT_EQ(differing, 0) << "worst " << worst;
  } else {
    // The device rendered, with the field the CPU built.
    EXPECT_EQ(trace.result, PF_Err_NONE) << trace.diagnostic;
    EXPECT_GT(differing, 0) << "the frame came from the device";
    KX_EXPECT_WITHIN_FIELD_TOLERANCE(kxTestFieldDifference(gpu.output, cpu.output));
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

const MemoryRow kRows[] = {
    {"FieldCoverageUpload", Throws::FieldCoverageUpload, false},
    {"FieldKernel", Throws::FieldKernel, false},
    {"FieldReadBack", Throws::FieldReadBack, false},
    {"RenderUpload", Throws::RenderUpload, true},
    {"RenderKernel", Throws::RenderKernel, true},
    {"RenderReadBack", Throws::RenderReadBack, true},
};

INSTANTIATE_TEST_SUITE_P(Places, WindowsRenderOpenCLMemory, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<MemoryRow>& info) { return std::string(info.param.name); });

}  // namespace

#endif  // KX_PLATFORM_WINDOWS
