// Self Layer on an adjustment layer whose source is a composition, through the simulated host:
// the Windows form asks the host to render that composition at pre-render and at render (the
// macOS form never does); pre-render mixes the render's receipt, the build number and the layer
// transform into the cache identity before the frame's digest; and every way the source
// composition can fail ends the command with its code and message (none for a cancel), leaving
// nothing out in the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost_ModelNesting.h"
#include "simhost/KXSimHost_ModelXform.h"
#include "test_host_start.h"
#include "test_prerender_host.h"

namespace {

const A_long kW = 96;
const A_long kH = 72;
const char* const kPreRenderMessage = "Self Layer could not read the source composition alpha.";
const char* const kRenderMessage = "Self Layer could not read or project the source composition alpha.";

// A source composition of the layer's size holding one footage layer: an opaque box.
std::shared_ptr<KXSimPicture> sBox(A_long left, A_long top, A_long right, A_long bottom)
{
  auto p = std::make_shared<KXSimPicture>(kxSimMakePicture(kW, kH, 32));
  for (A_long y = top; y < bottom; ++y) {
    for (A_long x = left; x < right; ++x) p->setUnit(x, y, PF_PixelFloat{1, 1, 1, 1});
  }
  return p;
}

// The project: an effect in Self Layer mode (glass without light or shadow, so that only the glass
// changes pixels) on an adjustment layer of "Main" whose source is "Source", a composition holding
// one footage layer with an opaque box.
struct KXSourceCompScene {
  AEGP_ItemID footage = 0;
  KXSimComp* pre = nullptr;
  KXSimComp* main = nullptr;
  KXSimLayer* glass = nullptr;
};

KXSourceCompScene sBuildScene(KXSimHost& host, KXSimEffect& effect)
{
  EXPECT_TRUE(effect.setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer));
  EXPECT_TRUE(effect.setCheckbox(kKXParamEnableVisualEffects, false));
  KXSourceCompScene s;
  KXSimModel& model = host.model();
  s.footage = model.addFootage("Box", kW, kH).id;
  host.compRenders().setItemPicture(s.footage, sBox(20, 16, 70, 56));
  s.pre = &model.addComp("Source", kW, kH);
  s.pre->addLayer(KXSimLayerKind::kFootage, "Box")->source = s.footage;
  s.main = &model.addComp("Main", kW, kH);
  s.glass = kxSimAddCompLayer(model, s.main->id(), s.pre->id(), "Glass", false);
  s.glass->adjustment = true;
  model.placeEffect(effect, s.main->id(), s.glass->id);
  return s;
}

KXSimSmartResult sSmart(KXSimHost& host, KXSimEffect& effect, const KXSimRenderOptions& options = {})
{
  host.compRenders().clearRenders();
  return kxSimRenderSmart(effect, kxSimLayerRequest(effect, options), options);
}

// Nothing the commands took is out: checkouts, suites, worlds, streams, the rendered frames,
// their options and identities, and the GPU device.
void sExpectNothingOut(const KXSimHost& host, const std::string& what)
{
  kxTestExpectNothingLeft(host, what);
  const KXSimCounters c = host.counters();
  EXPECT_EQ(c.renderOptionsOutstanding, 0) << what;
  EXPECT_EQ(c.frameReceiptsOutstanding, 0) << what;
  EXPECT_EQ(c.compRenderBadCalls, 0) << what;
  EXPECT_EQ(c.memHandlesOutstanding, 0) << what;
  EXPECT_EQ(c.memLocksOutstanding, 0) << what;
  EXPECT_EQ(c.memBadCalls, 0) << what;
  EXPECT_EQ(c.aegpBadCalls, 0) << what;
  EXPECT_EQ(c.gpuDevicesHeld, 0) << what;
  EXPECT_EQ(c.gpuDeviceMisuses, 0) << what;
}

class SourceCompRender : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    setUpLayer(kW, kH);
    if (HasFatalFailure()) return;
    const KXSourceCompScene s = sBuildScene(*host, *effect);
    footage = s.footage;
    pre = s.pre;
    main = s.main;
    glass = s.glass;
  }
  void releaseBeforeTearDown() override { host->model().unplaceEffect(*effect); }

  bool windows() const { return std::string(GetParam().name) == "windows"; }
  KXSimSmartResult smart(const KXSimRenderOptions& options = {}) { return sSmart(*host, *effect, options); }
  void expectNothingOut(const std::string& what) { sExpectNothingOut(*host, what); }

  AEGP_ItemID footage = 0;
  KXSimComp* pre = nullptr;
  KXSimComp* main = nullptr;
  KXSimLayer* glass = nullptr;
};

TEST_P(SourceCompRender, OnlyTheWindowsFormRendersTheSourceComposition)
{
  const KXSimSmartResult r = smart();
  ASSERT_EQ(r.err, PF_Err_NONE) << r.pre.returnMessage << r.render.returnMessage;
  const std::vector<KXSimCompRenderCall> renders = host->compRenders().renders();
  if (!windows()) {
    EXPECT_TRUE(renders.empty());
  } else {
    // Once for the cache identity, once for the matte; each as 32-bit float, full size, straight.
    ASSERT_EQ(renders.size(), 2u);
    for (const KXSimCompRenderCall& call : renders) {
      EXPECT_EQ(call.item, pre->id());
      EXPECT_EQ(call.time.value, 0);
      EXPECT_EQ(call.time.scale, host->config().timeScale);
      EXPECT_EQ(call.worldType, AEGP_WorldType_32);
      EXPECT_EQ(call.downsampleX, 1);
      EXPECT_EQ(call.downsampleY, 1);
      EXPECT_EQ(call.matteMode, AEGP_MatteMode_STRAIGHT);
      EXPECT_EQ(call.err, 0);
    }
    // The glass stands where the box is: its middle changed, a corner far from it did not.
    const KXSimPicture& in = *effect->layerPicture(kKXParamInput);
    const PF_PixelFloat inside = r.output.unit(45 - r.output.originX, 36 - r.output.originY);
    const PF_PixelFloat corner = r.output.unit(2 - r.output.originX, 2 - r.output.originY);
    EXPECT_EQ(corner.red, in.unit(2, 2).red);
    EXPECT_EQ(corner.green, in.unit(2, 2).green);
    EXPECT_TRUE(inside.red != in.unit(45, 36).red || inside.green != in.unit(45, 36).green ||
                inside.blue != in.unit(45, 36).blue);
  }
  expectNothingOut("render");
}

TEST_P(SourceCompRender, TheSourceFollowsTheLayersTimeRemapping)
{
  glass->timeRemapping = true;
  glass->timeRemap.set(2.5);
  const KXSimSmartResult r = smart();
  ASSERT_EQ(r.err, PF_Err_NONE) << r.pre.returnMessage << r.render.returnMessage;
  for (const KXSimCompRenderCall& call : host->compRenders().renders()) {
    EXPECT_EQ(call.time.value, 75) << "2.5 seconds on the effect's time scale";
    EXPECT_EQ(call.time.scale, 30u);
  }
  EXPECT_EQ(host->compRenders().renders().size(), windows() ? 2u : 0u);
  expectNothingOut("time remapping");
}

// A downsampled frame asks the host for the composition at its own scale, at pre-render and at
// render: a quarter-resolution frame holds a sixteenth of the pixels, not the whole composition.
TEST_P(SourceCompRender, ADownsampledFrameAsksForTheCompositionAtItsScale)
{
  size_t fullBytes = 0;
  for (A_u_long f : {1u, 2u, 4u}) {
    SCOPED_TRACE(f);
    KXSimRenderOptions options;
    options.downsampleX = options.downsampleY = PF_RationalScale{1, f};
    const KXSimSmartResult r = smart(options);
    ASSERT_EQ(r.err, PF_Err_NONE) << r.pre.returnMessage << r.render.returnMessage;
    EXPECT_FALSE(r.output.empty());
    const std::vector<KXSimCompRenderCall> renders = host->compRenders().renders();
    expectNothingOut("downsampled");
    if (!windows()) {
      EXPECT_TRUE(renders.empty());
      continue;
    }
    ASSERT_EQ(renders.size(), 2u);
    for (const KXSimCompRenderCall& call : renders) {
      EXPECT_EQ(call.downsampleX, static_cast<A_short>(f));
      EXPECT_EQ(call.downsampleY, static_cast<A_short>(f));
      EXPECT_EQ(call.width, kW / static_cast<A_long>(f));
      EXPECT_EQ(call.height, kH / static_cast<A_long>(f));
      if (f == 1) fullBytes = call.worldBytes;
      EXPECT_LE(call.worldBytes * f * f, fullBytes + f * f * static_cast<size_t>(call.height) * 64);
    }
  }
}

TEST_P(SourceCompRender, TheCacheIdentityTakesTheReceiptTheBuildAndTheLayerTransformFirst)
{
  const KXSimSmartResult first = smart();
  ASSERT_EQ(first.err, PF_Err_NONE);
  const std::vector<std::vector<uint8_t>>& mix = first.pre.mixIns;
  if (!windows()) {
    ASSERT_EQ(mix.size(), 1u) << "the digest alone";
    return;
  }
  ASSERT_EQ(mix.size(), 4u);
  EXPECT_EQ(mix[0].size(), 16u) << "the receipt's identity";
  const int32_t build = 1152;
  EXPECT_EQ(mix[1], std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&build),
                                         reinterpret_cast<const uint8_t*>(&build) + 4));
  A_Matrix4 layerToWorld;
  ASSERT_TRUE(kxSimLayerToWorld(*main, *glass, 0.0, &layerToWorld));
  ASSERT_EQ(mix[2].size(), 128u);
  EXPECT_EQ(std::memcmp(mix[2].data(), &layerToWorld, 128), 0) << "the layer's matrix, row by row";

  // The same content: the same identity.
  const KXSimSmartResult again = smart();
  ASSERT_EQ(again.err, PF_Err_NONE);
  EXPECT_EQ(again.pre.mixIns, mix);

  // A change inside the source composition changes the receipt and nothing else.
  host->compRenders().setItemPicture(footage, sBox(24, 16, 70, 56));
  const KXSimSmartResult changed = smart();
  ASSERT_EQ(changed.err, PF_Err_NONE);
  ASSERT_EQ(changed.pre.mixIns.size(), 4u);
  EXPECT_NE(changed.pre.mixIns[0], mix[0]);
  EXPECT_EQ(changed.pre.mixIns[1], mix[1]);
  EXPECT_EQ(changed.pre.mixIns[2], mix[2]);
  EXPECT_EQ(changed.pre.mixIns[3], mix[3]);
  expectNothingOut("cache identity");
}

INSTANTIATE_TEST_SUITE_P(Forms, SourceCompRender, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

// ---- Failures (the Windows form) -----------------------------------------------------------
enum class Stage { kPreRender, kRender };

struct FailureRow {
  const char* name;
  void (*arrange)(KXSimHost& host, KXSimModel& model, KXSimLayer& glass);
  Stage stage;  // the command that fails
  PF_Err code;
  bool message;  // the stage's message is shown
};

// Asks of the abort callback before the one at output row 32 of the render: the host's cancel
// checks (one per source layer) at pre-render and at render, then row 0.
const int kAbortsBeforeRow32 = 1 + 1 + 1;

const FailureRow kFailureRows[] = {
    {"RemapTimeOutOfRange",
     [](KXSimHost&, KXSimModel&, KXSimLayer& glass) {
       glass.timeRemapping = true;
       glass.timeRemap.set(1e9);  // times the scale of 30: beyond 32 bits
     },
     Stage::kPreRender, PF_Err_BAD_CALLBACK_PARAM, true},
    {"EmptyComposition",
     [](KXSimHost&, KXSimModel& model, KXSimLayer& glass) { glass.source = model.addComp("Empty", 0, 0).id(); },
     Stage::kPreRender, PF_Err_BAD_CALLBACK_PARAM, true},
    {"NoRenderSuite", [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.faults().removeSuite(kAEGPRenderSuite); },
     Stage::kPreRender, kKXErrSuiteNotAcquired, true},
    {"NoRenderOptionsSuite",
     [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.faults().removeSuite(kAEGPRenderOptionsSuite); },
     Stage::kPreRender, kKXErrSuiteNotAcquired, true},
    {"NoWorldSuite", [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.faults().removeSuite(kAEGPWorldSuite); },
     Stage::kPreRender, kKXErrSuiteNotAcquired, true},
    {"NoMemorySuite", [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.faults().removeSuite(kAEGPMemorySuite); },
     Stage::kPreRender, kKXErrSuiteNotAcquired, true},
    {"RowsTooShortForTheWidth",
     [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.compRenders().reportRowBytes(kW * 16 - 4); },
     Stage::kPreRender, PF_Err_BAD_CALLBACK_PARAM, true},
    {"ReceiptIdentityOfNoBytes", [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.compRenders().reportGuidSize(0); },
     Stage::kPreRender, PF_Err_BAD_CALLBACK_PARAM, true},
    {"WorldNotFloat",
     [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.compRenders().reportWorldType(AEGP_WorldType_8); },
     Stage::kPreRender, PF_Err_BAD_CALLBACK_PARAM, true},
    {"TimeRemapStreamUnreadable",
     [](KXSimHost& host, KXSimModel&, KXSimLayer& glass) {
       glass.timeRemapping = true;
       host.faults().failCall("AEGP_GetNewStreamValue", PF_Err_OUT_OF_MEMORY);
     },
     Stage::kPreRender, PF_Err_BAD_CALLBACK_PARAM, true},
    {"CancelDuringTheHostsRender",
     [](KXSimHost& host, KXSimModel&, KXSimLayer&) { host.faults().failCall("abort", PF_Interrupt_CANCEL); },
     Stage::kPreRender, PF_Interrupt_CANCEL, false},
    {"HostRenderFailsAtRender",
     [](KXSimHost& host, KXSimModel&, KXSimLayer&) {
       host.faults().failCall("AEGP_RenderAndCheckoutFrame", PF_Err_OUT_OF_MEMORY, 1);
     },
     Stage::kRender, PF_Err_BAD_CALLBACK_PARAM, true},
    {"CancelAtRow32",
     [](KXSimHost& host, KXSimModel&, KXSimLayer&) {
       host.faults().failCall("abort", PF_Interrupt_CANCEL, kAbortsBeforeRow32);
     },
     Stage::kRender, PF_Interrupt_CANCEL, false},
};

void PrintTo(const FailureRow& r, std::ostream* os) { *os << r.name; }

// Each failure on a host of its own, the Windows form (the macOS form has no such path).
class SourceCompFailure : public ::testing::TestWithParam<FailureRow> {
 protected:
  void SetUp() override
  {
    host.reset(new KXSimHost(KX_TEST_PLUGIN_WINDOWS));
    ASSERT_TRUE(host->loaded()) << host->loadError();
    host->config().layerWidth = kW;
    host->config().layerHeight = kH;
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, kxTestPicture(kW, kH, 8)));
    scene = sBuildScene(*host, *effect);
  }
  void TearDown() override { kxTestStopHostBalanced(host.get(), &effect); }
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  KXSourceCompScene scene;
};

TEST_P(SourceCompFailure, EndsTheCommandWithItsCodeAndGivesEverythingBack)
{
  const FailureRow& row = GetParam();
  // A GPU device is offered: the render holds its lease when the matte fails.
  std::string why;
  const bool device = host->gpuDevices().addOpenCLDevice(true, &why) == 0;
  KXSimRenderOptions options;
  if (device) options.whatGpu = PF_GPU_Framework_OPENCL;
  row.arrange(*host, host->model(), *scene.glass);
  host->clearCaptures();
  const KXSimSmartResult r = sSmart(*host, *effect, options);
  const std::vector<KXSimCompRenderCall> renders = host->compRenders().renders();
  const std::vector<std::string> calls = host->captures().calls;
  const auto called = [&](const char* name) { return std::count(calls.begin(), calls.end(), name); };

  EXPECT_EQ(r.err, row.code);
  if (row.stage == Stage::kPreRender) {
    EXPECT_EQ(r.pre.err, row.code);
    EXPECT_FALSE(r.render.ran);
    EXPECT_EQ(r.pre.returnMessage, row.message ? kPreRenderMessage : "");
  } else {
    EXPECT_EQ(r.pre.err, PF_Err_NONE);
    EXPECT_TRUE(r.render.ran);
    EXPECT_EQ(r.render.err, row.code);
    EXPECT_EQ(r.render.returnMessage, row.message ? kRenderMessage : "");
    if (device) {
      EXPECT_EQ(called("AcquireExclusiveDeviceAccess"), 1) << "the matte fails under the lease";
      EXPECT_EQ(called("ReleaseExclusiveDeviceAccess"), 1);
    }
  }
  if (std::string(row.name) == "CancelAtRow32") {
    // The host's render finished: the cancel came at the row check.
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders[1].err, 0);
  }
  sExpectNothingOut(*host, row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceCompFailure, ::testing::ValuesIn(kFailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

}  // namespace
