// The built plug-ins as the simulated host loads them. The macOS form: the host announces the
// machine's Metal device, taken from the Metal-like device built into the plug-in (found by
// name), at GPU device setup with or without a queue of its own; setdown gives back everything
// setup made, and the host gives its references back before it unloads the plug-in. Both forms:
// the record of the GPU step a tool reads from the plug-in says which path rendered a frame; the
// Metal objects the macOS form's renders share go back at global setdown, and a later global
// setup or load renders on Metal again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"
#include "platform/metal/kx_metal.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_metal_machine.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

constexpr PF_OutFlags2 kGpuFlag = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
const A_long kW = 64;
const A_long kH = 48;

// What the host reads of the plug-in's Metal-like device and of its record of the GPU step.
struct KXLoadedPlugin {
  explicit KXLoadedPlugin(const KXSimHost& host)
  {
    live = reinterpret_cast<long (*)(int)>(host.pluginSymbol("kxMtlStandInLiveObjects"));
    copyTrace = reinterpret_cast<int (*)(KXGpuRenderTrace*)>(host.pluginSymbol("kxCopyGpuRenderTrace"));
  }
  KXGpuRenderTrace trace() const
  {
    KXGpuRenderTrace t = {};
    if (copyTrace) copyTrace(&t);
    return t;
  }
  long (*live)(int kind) = nullptr;
  int (*copyTrace)(KXGpuRenderTrace*) = nullptr;
};

std::unique_ptr<KXSimHost> sLoad(const char* plugin)
{
  KXSimHostConfig config;
  config.layerWidth = kW;
  config.layerHeight = kH;
  std::unique_ptr<KXSimHost> host(new KXSimHost(plugin, config));
  EXPECT_TRUE(host->loaded()) << host->loadError();
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  return host;
}

// ---- The macOS form's Metal device ------------------------------------------------------------

class LoadedMacMetalDevice : public ::testing::TestWithParam<bool> {};

TEST_P(LoadedMacMetalDevice, SetupPreparesDeviceDataAndEverythingGoesBack)
{
  const bool hostQueue = GetParam();
  const KXScopedMetalMachine machine(true);
  std::unique_ptr<KXSimHost> host = sLoad(KX_TEST_PLUGIN_MAC);
  const KXLoadedPlugin plugin(*host);
  ASSERT_NE(plugin.live, nullptr);
  // The system's own device exists from here on, as it does once anything has asked for it.
  const KXSimMetalCalls calls = kxSimPluginMetalCalls(*host);
  calls.release(calls.newDefaultDevice());
  const long liveAtStart = plugin.live(-1);
  std::string why;
  const long index = kxSimAddPluginMetalDevice(*host, hostQueue, &why);
  ASSERT_GE(index, 0) << why;
  const KXSimGpuDevice& d = host->gpuDevices().device(static_cast<A_u_long>(index));
  EXPECT_EQ(d.framework, PF_GPU_Framework_METAL);
  EXPECT_EQ(d.queue != nullptr, hostQueue);
  const long liveBefore = plugin.live(-1);

  void* data = nullptr;
  PF_OutFlags2 flags2 = 0;
  ASSERT_EQ(kxSimGpuDeviceSetup(*host, static_cast<A_u_long>(index), &data, &flags2), PF_Err_NONE);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(flags2 & kGpuFlag, 0);
  EXPECT_GT(plugin.live(-1), liveBefore);
  EXPECT_EQ(kxSimGpuDeviceSetdown(*host, static_cast<A_u_long>(index)), PF_Err_NONE);
  EXPECT_EQ(plugin.live(-1), liveBefore) << "setdown gives back everything setup made";

  host->gpuDevices().releaseMetalDevices();
  EXPECT_EQ(plugin.live(-1), liveAtStart) << "the host gives back its device and queue";
  host->gpuDevices().releaseMetalDevices();  // nothing left to give back twice
  EXPECT_EQ(plugin.live(-1), liveAtStart);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

INSTANTIATE_TEST_SUITE_P(HostQueue, LoadedMacMetalDevice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTheHostsQueue" : "WithoutAQueue");
                         });

TEST(LoadedMacMetalDevice, NothingToAnnounceWithoutADeviceOrFromTheWindowsForm)
{
  const KXScopedMetalMachine machine(false);
  std::string why;
  {
    std::unique_ptr<KXSimHost> mac = sLoad(KX_TEST_PLUGIN_MAC);
    EXPECT_EQ(kxSimAddPluginMetalDevice(*mac, true, &why), -1);
    EXPECT_EQ(why, "the machine has no Metal device");
    EXPECT_EQ(mac->gpuDevices().count(), 0u);
  }
  std::unique_ptr<KXSimHost> windows = sLoad(KX_TEST_PLUGIN_WINDOWS);
  EXPECT_EQ(kxSimPluginMetalCalls(*windows).newDefaultDevice, nullptr);
  EXPECT_EQ(kxSimAddPluginMetalDevice(*windows, true, &why), -1);
  EXPECT_EQ(why, "the plug-in carries no Metal-like device");
}

// ---- The macOS form's own Metal objects over global setup and setdown -------------------------

// One Metal frame of a fresh instance, on a thread of its own so that nothing of it stays in a
// render thread's objects; fails the test unless Metal rendered it.
void sRenderOnMetal(KXSimHost& host, const KXLoadedPlugin& plugin)
{
  KXSimEffect effect(host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  ASSERT_TRUE(effect.setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8))));
  ASSERT_TRUE(effect.setPopup(kKXParamRenderPath, kKXRenderPathGpuFirst));
  const KXSimRenderOptions options;
  KXSimSmartResult r;
  KXGpuRenderTrace t = {};
  std::thread render([&]() {
    r = kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
    t = plugin.trace();  // the record is the render thread's
  });
  render.join();
  ASSERT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  EXPECT_STREQ(t.path, "Metal");
  EXPECT_EQ(t.attempted, 1);
  EXPECT_EQ(t.result, PF_Err_NONE) << t.diagnostic;
}

// Every Metal object of the plug-in but the system's own reference to its default device.
long sMetalObjectsBeyondTheSystemDevice(const KXLoadedPlugin& plugin)
{
  return plugin.live(-1) - plugin.live(kKXMtlDevice);
}

TEST(LoadedMacMetalRender, GlobalSetdownGivesBackTheRendersMetalObjectsAndSetupRendersAgain)
{
  const KXScopedMetalMachine machine(true);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load + 1));
    std::unique_ptr<KXSimHost> host = sLoad(KX_TEST_PLUGIN_MAC);
    const KXLoadedPlugin plugin(*host);
    ASSERT_NE(plugin.live, nullptr);
    for (int setup = 0; setup < 2; ++setup) {
      SCOPED_TRACE("global setup " + std::to_string(setup + 1));
      if (setup > 0) {
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
      }
      sRenderOnMetal(*host, plugin);
      EXPECT_GT(sMetalObjectsBeyondTheSystemDevice(plugin), 0) << "the renders keep their queue and pipelines";
      EXPECT_EQ(host->globalSetdown(), PF_Err_NONE);
      EXPECT_EQ(sMetalObjectsBeyondTheSystemDevice(plugin), 0) << "global setdown gives them back";
      EXPECT_LE(plugin.live(kKXMtlDevice), 1) << "at most the system's own reference";
    }
    EXPECT_TRUE(host->balanced()) << host->describeCounters();
  }
}

// ---- Which path rendered the frame, as the plug-in records it --------------------------------

struct TraceCase {
  const char* name;
  bool windows;
  bool metalMachine;
  int renderPath;
  PF_GPU_Framework offered;  // the device in the render's input record (NONE: none)
  const char* failCall;      // a device call failed once, or null
  int failAfter;             // after this many successes
  A_long height;
  // What the plug-in recorded; recorded false: no record at all.
  bool recorded;
  const char* path;
  int attempted;
  bool failed;
  const char* diagnostic;  // the text the record keeps (the back end's, or a stopped lease's), or null: not looked at
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class LoadedPluginGpuTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(LoadedPluginGpuTrace, SaysWhichPathRenderedTheFrame)
{
  const TraceCase& c = GetParam();
  const KXScopedMetalMachine machine(c.metalMachine);
  std::unique_ptr<KXSimHost> host = sLoad(c.windows ? KX_TEST_PLUGIN_WINDOWS : KX_TEST_PLUGIN_MAC);
  const KXLoadedPlugin plugin(*host);
  ASSERT_NE(plugin.copyTrace, nullptr);
  KXSimRenderOptions options;
  if (c.offered != PF_GPU_Framework_NONE) {
    std::string why;
    const long index = c.offered == PF_GPU_Framework_OPENCL ? host->gpuDevices().addOpenCLDevice(true, &why)
                                                            : host->gpuDevices().addTokenDevice(c.offered);
    ASSERT_GE(index, 0) << why;
    options.whatGpu = c.offered;
    options.deviceIndex = static_cast<A_u_long>(index);
  }
  KXSimEffect effect(*host);
  ASSERT_EQ(effect.paramsSetup(), PF_Err_NONE);
  ASSERT_TRUE(effect.setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, c.height, 8))));
  ASSERT_TRUE(effect.setPopup(kKXParamRenderPath, c.renderPath));
  const KXGpuRenderTrace before = plugin.trace();
  if (c.failCall) host->faults().failCall(c.failCall, PF_Err_INTERNAL_STRUCT_DAMAGED, c.failAfter, 1);
  const KXSimSmartResult r = kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
  ASSERT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  EXPECT_EQ(r.render.returnMessage, "");

  const KXGpuRenderTrace t = plugin.trace();
  EXPECT_EQ(t.records, before.records + (c.recorded ? 1 : 0)) << "one record per render, none for its retry";
  if (c.recorded) {
    EXPECT_STREQ(t.path, c.path);
    EXPECT_EQ(t.attempted, c.attempted);
    EXPECT_EQ(t.result != PF_Err_NONE, c.failed);
    if (c.diagnostic) {
      EXPECT_STREQ(t.diagnostic, c.diagnostic);
    }
  }
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LoadedPluginGpuTrace,
    ::testing::Values(
        TraceCase{"WindowsOpenCL", true, false, kKXRenderPathAuto, PF_GPU_Framework_OPENCL, nullptr, 0, kH, true,
                  "opencl-current-device", 1, false, ""},
        TraceCase{"WindowsCuda", true, false, kKXRenderPathGpuFirst, PF_GPU_Framework_CUDA, nullptr, 0, kH, true,
                  "cuda-current", 1, false, ""},
        TraceCase{"WindowsOpenCLDeviceRecordFails", true, false, kKXRenderPathAuto, PF_GPU_Framework_OPENCL,
                  "GetDeviceInfo", 1, kH, true, "opencl-current-device", 1, true, nullptr},
        TraceCase{"WindowsOpenCLOnePixelHigh", true, false, kKXRenderPathAuto, PF_GPU_Framework_OPENCL, nullptr, 0, 1,
                  true, "opencl-current-device", 1, true, nullptr},
        TraceCase{"WindowsNoAccessToTheDevice", true, false, kKXRenderPathAuto, PF_GPU_Framework_CUDA,
                  "AcquireExclusiveDeviceAccess", 0, kH, true, "cuda-current", 0, false,
                  "GPU device lease: lease-acquire (error 512, CUDA device 0)"},
        TraceCase{"WindowsCpuOnly", true, false, kKXRenderPathCpuOnly, PF_GPU_Framework_OPENCL, nullptr, 0, kH, true,
                  "cpu-only", 0, false, ""},
        TraceCase{"WindowsNoDeviceOffered", true, false, kKXRenderPathAuto, PF_GPU_Framework_NONE, nullptr, 0, kH,
                  true, "auto-no-device", 0, false, ""},
        TraceCase{"MacWithoutAMetalDevice", false, false, kKXRenderPathAuto, PF_GPU_Framework_NONE, nullptr, 0, kH,
                  true, "Metal", 1, true, "metal render: no default device (516)"},
        TraceCase{"MacOnePixelHigh", false, true, kKXRenderPathGpuFirst, PF_GPU_Framework_NONE, nullptr, 0, 1, true,
                  "Metal", 1, true, "metal render: output of one pixel declined (516)"},
        TraceCase{"MacCpuOnly", false, true, kKXRenderPathCpuOnly, PF_GPU_Framework_NONE, nullptr, 0, kH, false, "", 0,
                  false, nullptr}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
