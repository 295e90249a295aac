// Outlines that must change nothing, through the simulated host on each form: a Self Layer scene
// and the same scene with one more outline (a cut whose points lie on one line, a rectangle 1e-4
// pixel high among more outlines than the union unites at once, twenty paths of no area, an
// outline far beyond the coordinate range) render the same frame byte for byte, on CPU Only and on
// the form's GPU segment route (macOS: the Metal field from the segments; Windows: the OpenCL
// field from the segments, on PoCL). Before, the union cut slivers along such a cut, gave up and
// drew the raw overlapping outlines, or was switched off for the whole layer by one far outline,
// so that a cut across two overlapping shapes stopped cutting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Paths.h"
#include "test_gpu_field_scenes.h"
#include "test_host_in_process.h"
#include "unit/kx_test_picture_diff.h"
#include "unit/kx_test_sim_polygon.h"

namespace {

const A_long kW = 200;
const A_long kH = 120;

enum class KXSceneBase { kEllipses, kCutAcrossTwoShapes };
enum class KXSceneExtra { kCutOnALine, kFlatRectangle, kTwentyLines, kMaskAt11e6, kMaskAt1e30 };

struct SilentScene {
  const char* name;
  KXSceneBase base;
  int ellipses;
  KXSceneExtra extra;
};

void PrintTo(const SilentScene& c, std::ostream* os) { *os << c.name; }

class SelfSilentOutlines : public ::testing::TestWithParam<SilentScene> {
 protected:
  void SetUp() override
  {
    ASSERT_EQ(kxTestStartSelfLayerOnGpuRoute(&host, &effect, kW, kH), "");
    comp = &host->model().addComp("Main", kW, kH);
  }
  void TearDown() override { kxTestEndSelfLayerOnGpuRoute(&host, &effect); }

  // A new shape layer holding the scene (and the extra outline when asked), with the effect on it.
  void placeScene(const SilentScene& c, bool withExtra)
  {
    KXSimLayer& layer = *comp->addLayer(KXSimLayerKind::kShape, "Self");
    KXSimStream& contents = *kxSimShapeContents(layer);
    if (c.base == KXSceneBase::kEllipses) {
      for (int i = 0; i < c.ellipses; ++i) {
        // Overlapping ellipses in rows over the layer.
        const double x = 20 + (i * 37) % 160, y = 20 + ((i * 23) / 7) % 80;
        kxSimAddEllipse(contents, 30 + (i * 13) % 25, 24 + (i * 7) % 20, x, y);
      }
    } else {
      kxSimAddRect(contents, 100, 70, 65, 55);
      kxSimAddRect(contents, 100, 70, 125, 70);
      kxSimAddMask(layer, kxTestPolygon({{40, 55}, {160, 55}, {160, 70}, {40, 70}}), PF_MaskMode_SUBTRACT);
    }
    if (withExtra) {
      switch (c.extra) {
        case KXSceneExtra::kCutOnALine:
          kxSimAddMask(layer, kxTestPolygon({{10, 10}, {110, 60}, {190, 100}}), PF_MaskMode_SUBTRACT);
          break;
        case KXSceneExtra::kFlatRectangle:  // in the far corner: alone in the union's last group
          kxSimAddRect(contents, 10, 1e-4, 190, 115);
          break;
        case KXSceneExtra::kTwentyLines:
          for (int k = 0; k < 20; ++k) {
            kxSimAddMask(layer, kxTestPolygon({{180.0 + 0.5 * k, 100}, {190.0 + 0.5 * k, 115}, {185.0 + 0.5 * k, 107.5}}));
          }
          break;
        case KXSceneExtra::kMaskAt11e6:
          kxSimAddMask(layer, kxTestPolygon({{1.1e7, 10}, {1.1e7 + 50, 10}, {1.1e7 + 50, 60}, {1.1e7, 60}}));
          break;
        case KXSceneExtra::kMaskAt1e30:
          kxSimAddMask(layer, kxTestPolygon({{1e30, 10}, {2e30, 10}, {2e30, 60}}));
          break;
      }
    }
    host->model().placeEffect(*effect, comp->id(), layer.id);
  }

  // The frame on CPU Only, or on the form's GPU route (failing the test unless the GPU rendered it).
  KXSimPicture frame(bool onGpu)
  {
    EXPECT_TRUE(effect->setPopup(kKXParamRenderPath, onGpu ? kKXRenderPathAuto : kKXRenderPathCpuOnly));
    return kxTestFrameOnGpuRoute(*effect, onGpu);
  }

  const KXTestAegpId aegpId;  // the layer's geometry needs it
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  KXSimComp* comp = nullptr;
};

TEST_P(SelfSilentOutlines, TheSceneWithTheOutlineRendersAsWithoutIt)
{
  const SilentScene& c = GetParam();
  for (bool onGpu : {false, true}) {
    SCOPED_TRACE(onGpu ? "GPU segment route" : "CPU Only");
    placeScene(c, false);
    const KXSimPicture without = frame(onGpu);
    placeScene(c, true);
    const KXSimPicture with = frame(onGpu);
    ASSERT_EQ(with.width, kW);
    ASSERT_EQ(with.height, kH);
    ASSERT_EQ(without.width, kW);
    ASSERT_EQ(without.height, kH);
    const KXTestStepDifference d = kxTestStepDifference(with, without);
    RecordProperty(onGpu ? "gpu" : "cpu",
                   "worst " + std::to_string(d.worst) + " steps on " + std::to_string(d.pixels) + " pixels");
    EXPECT_EQ(d.pixels, 0) << "worst " << d.worst << " steps";
    EXPECT_TRUE(with.argb == without.argb) << "byte for byte";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SelfSilentOutlines,
    ::testing::Values(SilentScene{"EightEllipsesAndACutOnALine", KXSceneBase::kEllipses, 8, KXSceneExtra::kCutOnALine},
                      SilentScene{"SixteenEllipsesAndACutOnALine", KXSceneBase::kEllipses, 16, KXSceneExtra::kCutOnALine},
                      SilentScene{"SeventeenEllipsesAndACutOnALine", KXSceneBase::kEllipses, 17,
                                  KXSceneExtra::kCutOnALine},
                      SilentScene{"FortyEllipsesAndACutOnALine", KXSceneBase::kEllipses, 40, KXSceneExtra::kCutOnALine},
                      SilentScene{"SixteenEllipsesAndARectangleOneTenThousandthHigh", KXSceneBase::kEllipses, 16,
                                  KXSceneExtra::kFlatRectangle},
                      SilentScene{"TwelveEllipsesAndTwentyLines", KXSceneBase::kEllipses, 12,
                                  KXSceneExtra::kTwentyLines},
                      SilentScene{"ACutAcrossTwoShapesAndAMaskAt11e6", KXSceneBase::kCutAcrossTwoShapes, 0,
                                  KXSceneExtra::kMaskAt11e6},
                      SilentScene{"ACutAcrossTwoShapesAndAMaskAt1e30", KXSceneBase::kCutAcrossTwoShapes, 0,
                                  KXSceneExtra::kMaskAt1e30}),
    [](const ::testing::TestParamInfo<SilentScene>& info) { return std::string(info.param.name); });

}  // namespace
