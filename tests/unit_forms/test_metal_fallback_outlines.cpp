// The macOS form, Self Layer on a shape layer through the simulated host in this process: the
// outlines go to the Metal device as segments and the field is built there; when the render then
// fails (a required pipeline missing, a buffer after the field's), the frame is the CPU Only frame
// byte for byte, not the CPU composite over the device's field.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_MACOS)

#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil_GpuTrace.h"
#include "KXPrismVeil_Metal.h"
#include "kx_metal.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_gpu_field_scenes.h"
#include "test_host_in_process.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kW = 160;
const A_long kH = 120;

struct OutlineFailure {
  const char* name;
  bool pipelineMissing;  // else every buffer from some count on fails, swept over the counts
};

void PrintTo(const OutlineFailure& f, std::ostream* os) { *os << f.name; }

class MetalFallbackOutlines : public ::testing::TestWithParam<OutlineFailure> {
 protected:
  void SetUp() override
  {
    kxMtlResetFaults();
    kxMtlResetKernelCatalog();
    kxMetalReleaseManualData();
    ASSERT_EQ(kxTestStartHost(&host, kW, kH), "");
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8))));
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer));
    kxTestPlaceOnOutlinesLayer(*host, *effect, kW, kH);
    placed = true;
  }
  void TearDown() override
  {
    kxMtlResetFaults();
    kxMetalReleaseManualData();
    if (placed) host->model().unplaceEffect(*effect);
    effect.reset();
    host.reset();
  }
  KXSimPicture render(bool cpuOnly)
  {
    EXPECT_TRUE(effect->setPopup(kKXParamRenderPath, cpuOnly ? kKXRenderPathCpuOnly : kKXRenderPathGpuFirst));
    kxMtlClearDispatchLog();
    const KXSimSmartResult r = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect));
    EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
    return r.output;
  }
  // Whether the last render built the field from the outlines on the device and then failed.
  static bool fieldBuiltThenRenderFailed()
  {
    bool segments = false, field = false;
    for (const KXMtlDispatchRecord& r : kxMtlDispatchLog()) {
      segments = segments || (r.kernel == "kx_sdf_coverage_from_segments" && r.ran);
      field = field || (r.kernel == "kx_sdf_pack_to_pixelf" && r.ran);
    }
    KXGpuRenderTrace trace;
    return segments && field && kxCopyGpuRenderTrace(&trace) == 0 && trace.attempted && trace.result != PF_Err_NONE;
  }

  const KXTestAegpId aegpId;
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  bool placed = false;
};

TEST_P(MetalFallbackOutlines, TheFrameIsTheCpuOnlyFrame)
{
  const KXSimPicture cpu = render(true);
  ASSERT_FALSE(cpu.empty());
  if (GetParam().pipelineMissing) {
    KXMtlStandInFaults f;
    f.missingFunctions = {"kx_prism_veil_kernel"};
    kxMtlSetFaults(f);
    const KXSimPicture gpu = render(false);
    ASSERT_TRUE(fieldBuiltThenRenderFailed());
    EXPECT_TRUE(gpu.argb == cpu.argb) << "byte for byte the CPU Only frame";
    return;
  }
  const KXSimPicture normal = render(false);  // the process's Metal objects and the field's buffers exist
  KXGpuRenderTrace trace;
  ASSERT_EQ(kxCopyGpuRenderTrace(&trace), 0);
  ASSERT_EQ(trace.result, PF_Err_NONE) << trace.diagnostic;
  int failuresAfterTheField = 0;
  for (long n = 0; n < 64; ++n) {
    KXMtlStandInFaults f;
    f.buffersBeforeFailure = n;
    kxMtlSetFaults(f);
    const KXSimPicture gpu = render(false);
    ASSERT_EQ(kxCopyGpuRenderTrace(&trace), 0);
    if (trace.result == PF_Err_NONE) break;  // every buffer of the render was made
    if (!fieldBuiltThenRenderFailed()) continue;
    ++failuresAfterTheField;
    EXPECT_TRUE(gpu.argb == cpu.argb) << "buffer " << n << " failed: byte for byte the CPU Only frame";
  }
  EXPECT_GT(failuresAfterTheField, 0) << "no buffer failed after the field's";
}

INSTANTIATE_TEST_SUITE_P(Failures, MetalFallbackOutlines,
                         ::testing::Values(OutlineFailure{"RenderPipelineMissing", true},
                                           OutlineFailure{"BuffersFailAfterTheField", false}),
                         [](const ::testing::TestParamInfo<OutlineFailure>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#endif
