// The instruction-set forms of the dispatched CPU loops: the choice follows the test hook and never
// picks a form the processor lacks, and whole renders through each form (frost and post blur, at 8,
// 16 and 32 bits) are byte for byte the baseline's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_Orchestration.h"
#include "test_cpu_worlds.h"
#include "kx_test_switch.h"

namespace {

// Renders one fixed busy picture under a chosen instruction-set form and compares the output bytes
// between forms. The form is not an argument of the render: sRender holds a FormSwitch while it
// runs, and the active form follows that hook. The first test checks the hook's choice alone, and
// the second relies on it for its two renders to take different forms.
const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};

using FormSwitch = KXTestSwitch<int, kxSetCpuFormForTest, -1>;

std::vector<uint8_t> sRender(KXGlassDepth depth, int form, double frostPx, double postBlurPx) {
  FormSwitch use(form);
  const int W = 220, H = 150;
  KXTestWorld input(W + 40, H + 30, depth, -20, -10);
  // The seed is fixed, so both forms read the same picture and a differing byte can only come from
  // the render.
  kxTestFillBusy(input, 11);
  KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
  kxTestSetRoundedRect(&f, 0, 0.45 * W, 0.5 * H, 0.5 * W, 0.45 * H, 70.0, 12.0);
  f.inputWorld = input.world();
  f.frostRadiusPx = frostPx;
  f.postBlurRadiusPx = postBlurPx;
  f.spectralSplit = 30.0;
  KXTestWorld out(W, H, depth);
  EXPECT_EQ(kxRenderGlassCommonOn(kxPlatformRenderBackEnd(), nullptr, nullptr, f, out.world(), depth, depth, 0,
                                  nullptr),
            PF_Err_NONE);
  return kxTestPacked(out);
}

}  // namespace

TEST(CpuForms, HookChoosesTheFormAndNeverOneThisProcessorLacks) {
  EXPECT_TRUE(kxCpuFormSupported(kKXCpuFormBaseline));
  {
    FormSwitch baseline(kKXCpuFormBaseline);
    EXPECT_EQ(kxActiveCpuForm(), kKXCpuFormBaseline);
  }
  {
    FormSwitch avx2(kKXCpuFormAvx2);
    EXPECT_EQ(kxActiveCpuForm(), kxCpuFormSupported(kKXCpuFormAvx2) ? kKXCpuFormAvx2 : kKXCpuFormBaseline);
  }
}

TEST(CpuForms, SameFramesThroughEveryForm) {
  // Without AVX2 the hook falls back to the baseline, and the comparison would pass by comparing
  // the baseline with itself.
  if (!kxCpuFormSupported(kKXCpuFormAvx2)) GTEST_SKIP() << "this processor runs the baseline form only";
  struct Look {
    const char* name;
    double frostPx, postBlurPx;
  };
  // The 150 px radius equals the output's full height, so the blur reaches past the picture's
  // edges from every row.
  for (const Look& look : {Look{"frost", 20.0, 0.0}, Look{"frost beyond the output", 150.0, 0.0},
                           Look{"frost and post blur", 9.0, 7.5}}) {
    for (KXGlassDepth depth : kDepths) {
      SCOPED_TRACE(std::string(look.name) + ", depth " + std::to_string(depth));
      const std::vector<uint8_t> baseline = sRender(depth, kKXCpuFormBaseline, look.frostPx, look.postBlurPx);
      const std::vector<uint8_t> avx2 = sRender(depth, kKXCpuFormAvx2, look.frostPx, look.postBlurPx);
      EXPECT_EQ(baseline, avx2);
    }
  }
}
