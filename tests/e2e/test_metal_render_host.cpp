// The macOS form renders through its Metal back end when kxpv-render is asked for the Metal
// device (--gpu metal), on a machine with one; --verbose tells which path rendered the frame.
#include <gtest/gtest.h>

#include <string>

#include "test_tool_run.h"

#ifdef KX_TEST_KXPV_RENDER

namespace {

// Runs kxpv-render on a machine with or without a Metal device; stdout and stderr together.
std::string sRender(const std::string& arguments, bool metalDevice, int* exitCode)
{
  return kxTestRunShell(std::string("KX_METAL_DEVICE=") + (metalDevice ? "present" : "none") + " '" +
                            KX_TEST_KXPV_RENDER + "' " + arguments,
                        exitCode);
}

struct PathCase {
  const char* name;
  const char* arguments;
  bool metalDevice;
  const char* says;
};

class KxpvRenderMetal : public ::testing::TestWithParam<PathCase> {};

TEST_P(KxpvRenderMetal, VerboseTellsWhichPathRenderedTheFrame)
{
  const PathCase& c = GetParam();
  const std::string out = ::testing::TempDir() + "kxpv_metal_" + c.name + ".png";
  int exitCode = -1;
  const std::string output =
      sRender(std::string("--size 96x64 --verbose --out '") + out + "' " + c.arguments, c.metalDevice, &exitCode);
  EXPECT_EQ(exitCode, 0) << output;
  EXPECT_NE(output.find(c.says), std::string::npos) << output;
  std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KxpvRenderMetal,
    ::testing::Values(
        PathCase{"GpuFirstOnMac", "--form mac --gpu metal --set 'Render Path=GPU First'", true,
                 "rendered on the GPU (Metal)\n"},
        PathCase{"AutoOnMac16Bits", "--form mac --gpu metal --depth 16", true, "rendered on the GPU (Metal)\n"},
        PathCase{"CpuOnlyOnMac", "--form mac --gpu metal --set 'Render Path=CPU Only'", true,
                 "rendered on the CPU without a GPU attempt\n"},
        PathCase{"ClassicOnMac", "--form mac --gpu metal --classic", true, "classic render"},
        // Not asked for, the Metal device is not there, whatever the machine has.
        PathCase{"MacNotAskedForTheGpu", "--form mac --set 'Render Path=GPU First'", true,
                 "rendered on the CPU without a GPU attempt: no GPU device offered\n"},
        // Asked for on a machine without it, the fallback says what the plug-in recorded: its own
        // Metal diagnostic.
        PathCase{"MacWithoutADevice", "--form mac --gpu metal --set 'Render Path=GPU First'", false,
                 "rendered on the CPU after a failed GPU attempt (Metal, error 516): "
                 "metal render: no default device (516)\n"},
        PathCase{"MacOnePixelHigh", "--form mac --gpu metal --size 40x1 --set 'Render Path=GPU First'", true,
                 "rendered on the CPU after a failed GPU attempt (Metal, error 516): "
                 "metal render: output of one pixel declined (516)\n"},
        // The host announces the machine's Metal device around the render; its data never renders.
        PathCase{"MacDeviceAnnounced", "--form mac --gpu metal", true,
                 "GPU device setup: Metal device 0, device data prepared, error 0\n"},
        PathCase{"MacDeviceWithdrawn", "--form mac --gpu metal", true, "GPU device setdown: Metal device 0, error 0\n"},
        PathCase{"MacWithoutADeviceToAnnounce", "--form mac --gpu metal", false,
                 "no Metal device announced: the machine has no Metal device\n"},
        PathCase{"WindowsForm", "--form windows --set 'Render Path=GPU First'", true,
                 "rendered on the CPU without a GPU attempt: no GPU device offered (route auto-no-device)\n"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace

#endif
