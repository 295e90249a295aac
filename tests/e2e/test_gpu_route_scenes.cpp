// Every GPU route against CPU Only, through kxpv-render, for the scenes whose silhouette the device
// builds from outlines and from a composition's alpha: Self Layer on a shape layer (macOS form on
// Metal, Windows form on OpenCL and CUDA) and the Windows form's Self Layer on an adjustment layer
// whose source is a composition, at frames only a few pixels high or wide and at ordinary ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "picture_io.h"
#include "test_temp_dir.h"
#include "test_tool_run.h"
#include "unit/kx_test_picture_diff.h"

#ifdef KX_TEST_KXPV_RENDER

namespace {

struct KXRouteCase {
  const char* name;
  const char* scene;  // --scene
  const char* form;   // --form
  const char* gpu;    // --gpu
  const char* route;  // what --verbose names the GPU route by
  int width;
  int height;
};

void PrintTo(const KXRouteCase& c, std::ostream* os) { *os << c.name; }

// Runs kxpv-render with the arguments (already quoted for the shell); stdout and stderr together,
// `ok` whether the tool ended with 0. The machine's Metal device is there for the macOS form's
// route; the Windows form never asks for it.
std::string sRunTool(const std::string& arguments, bool* ok)
{
  int exitCode = -1;
  const std::string output =
      kxTestRunShell(std::string("KX_METAL_DEVICE=present '") + KX_TEST_KXPV_RENDER + "' " + arguments, &exitCode);
  *ok = exitCode == 0;
  return output;
}

class GpuRouteScenes : public ::testing::TestWithParam<KXRouteCase> {
 protected:
  void SetUp() override
  {
    dir = kxTestMakeTempDir("kxpv-route-scenes");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override
  {
    kxTestRemoveTempDir(dir);
  }
  std::string dir;
};

// Within the route tolerance (kx_test_picture_diff.h).
TEST_P(GpuRouteScenes, AgreesWithCpuOnly)
{
  const KXRouteCase& c = GetParam();
  const std::string common = std::string("--scene ") + c.scene + " --form " + c.form + " --gpu " + c.gpu +
                             " --depth 16 --verbose --size " + std::to_string(c.width) + "x" + std::to_string(c.height);
  bool ok = false;
  const std::string gpuRun = sRunTool(common + " --out '" + dir + "/gpu.png'", &ok);
  ASSERT_TRUE(ok) << gpuRun;
  EXPECT_NE(gpuRun.find(std::string("rendered on the GPU (") + c.route + ")\n"), std::string::npos) << gpuRun;
  const std::string cpuRun = sRunTool(common + " --set 'Render Path=CPU Only' --out '" + dir + "/cpu.png'", &ok);
  ASSERT_TRUE(ok) << cpuRun;
  EXPECT_NE(cpuRun.find("rendered on the CPU without a GPU attempt"), std::string::npos) << cpuRun;

  KXSimPicture gpu, cpu;
  std::string error;
  ASSERT_TRUE(kxpvReadPng(dir + "/gpu.png", &gpu, &error)) << error;
  ASSERT_TRUE(kxpvReadPng(dir + "/cpu.png", &cpu, &error)) << error;
  ASSERT_EQ(gpu.width, c.width);
  ASSERT_EQ(gpu.height, c.height);
  ASSERT_EQ(cpu.width, c.width);
  ASSERT_EQ(cpu.height, c.height);
  const KXTestStepDifference d = kxTestStepDifference(gpu, cpu);
  const std::string figures = kxTestStepFigures(d);
  RecordProperty("figures", figures);
  KX_EXPECT_WITHIN_ROUTE_TOLERANCE(d, figures);
}

const KXRouteCase kCases[] = {
    {"SelfMetalW300xH2", "self", "mac", "metal", "Metal", 300, 2},
    {"SelfMetalW300xH16", "self", "mac", "metal", "Metal", 300, 16},
    {"SelfMetalW8xH300", "self", "mac", "metal", "Metal", 8, 300},
    {"SelfMetalW64xH64", "self", "mac", "metal", "Metal", 64, 64},
    {"SelfOpenCLW300xH2", "self", "windows", "opencl", "opencl-current-device", 300, 2},
    {"SelfOpenCLW300xH16", "self", "windows", "opencl", "opencl-current-device", 300, 16},
    {"SelfOpenCLW8xH300", "self", "windows", "opencl", "opencl-current-device", 8, 300},
    {"SelfOpenCLW64xH64", "self", "windows", "opencl", "opencl-current-device", 64, 64},
    {"SelfCudaW300xH2", "self", "windows", "cuda", "cuda-current", 300, 2},
    {"SelfCudaW300xH16", "self", "windows", "cuda", "cuda-current", 300, 16},
    {"SelfCudaW8xH300", "self", "windows", "cuda", "cuda-current", 8, 300},
    {"SelfCudaW64xH64", "self", "windows", "cuda", "cuda-current", 64, 64},
    {"PrecompOpenCLW300xH2", "precomp", "windows", "opencl", "opencl-current-device", 300, 2},
    {"PrecompOpenCLW8xH300", "precomp", "windows", "opencl", "opencl-current-device", 8, 300},
    {"PrecompOpenCLW320xH180", "precomp", "windows", "opencl", "opencl-current-device", 320, 180},
    {"PrecompCudaW300xH2", "precomp", "windows", "cuda", "cuda-current", 300, 2},
    {"PrecompCudaW8xH300", "precomp", "windows", "cuda", "cuda-current", 8, 300},
    {"PrecompCudaW320xH180", "precomp", "windows", "cuda", "cuda-current", 320, 180},
};

INSTANTIATE_TEST_SUITE_P(Routes, GpuRouteScenes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KXRouteCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#endif
