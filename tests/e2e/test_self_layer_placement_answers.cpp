// The Self Layer matte places the layer's outlines with its own host queries (the effect layer,
// its flags, the composition time, the parent chain of the flat transform, the layer's transform
// through the camera, from the view or in the world). A cancel (517) or out of memory (4) from any
// of them, at every call the render command makes, ends the command with that code instead of
// rendering a frame without the placement; any other failure keeps the fallbacks and the frame
// renders. For the smart and the classic render, on both forms; nothing is left out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "simhost/KXSimHost_Paths.h"
#include "test_prerender_host.h"

namespace {

const A_long kW = 96;
const A_long kH = 64;

// The placement's host calls. The layer is a text layer, whose outlines read no layer stream, so
// every layer stream read of the render is the flat transform's.
const char* const kPlacementCalls[] = {
    "AEGP_GetEffectLayer",       "AEGP_GetLayerFlags",           "AEGP_ConvertEffectToCompTime",
    "AEGP_ConvertLayerToCompTime", "AEGP_GetLayerStreamValue",   "AEGP_GetLayerParent",
    "AEGP_GetLayerToWorldXform", "AEGP_GetLayerToWorldXformFromView", "AEGP_GetEffectCameraMatrix",
    "AEGP_GetLayerParentComp",   "AEGP_GetItemFromComp",         "AEGP_GetItemPixelAspectRatio"};

// A layer set-up and the calls refused (516, every time) so that the placement takes the
// fallback after them.
struct KXPlacementScene {
  const char* what;
  bool threeD;
  std::vector<const char*> refused;
};

const KXPlacementScene kScenes[] = {
    {"2D", false, {}},
    {"3D through the camera", true, {}},
    {"3D without a camera: the view's transform", true, {"AEGP_GetEffectCameraMatrix"}},
    {"3D without camera or view: the world transform", true,
     {"AEGP_GetEffectCameraMatrix", "AEGP_GetLayerToWorldXformFromView"}},
    {"the composition time from the layer", false, {"AEGP_ConvertEffectToCompTime"}},
};

enum class KXCommand { kSmart, kClassic };

// A command's answer: the smart pre-render's error, else its render's; or the classic render's.
struct KXAnswer {
  PF_Err err = PF_Err_NONE;
  std::string message;
};

// The calls a command makes of one name, from its first (a number of such calls that the smart
// pre-render makes before the render's own) to the last.
struct KXCallRange {
  int first = 0;
  int end = 0;
};

class SelfLayerPlacementAnswers : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    setUpLayer(kW, kH);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer));
    ASSERT_TRUE(effect->setCheckbox(kKXParamEnableVisualEffects, false));
    // A text layer under a parent, so that the flat transform walks a chain of two layers.
    KXSimComp& comp = host->model().addComp("Main", kW, kH);
    KXSimLayer* parent = comp.addLayer(KXSimLayerKind::kSolid, "Parent");
    layer = comp.addLayer(KXSimLayerKind::kText, "Self");
    layer->parent = parent->id;
    kxSimSetTextOutlines(*layer, {kxTestPolygon({{20, 10}, {70, 10}, {70, 50}, {20, 50}})});
    host->model().placeEffect(*effect, comp.id(), layer->id);
  }
  void releaseBeforeTearDown() override { host->model().unplaceEffect(*effect); }

  void refuse(const KXPlacementScene& scene)
  {
    host->faults().clear();
    for (const char* call : scene.refused) host->faults().failCall(call, PF_Err_BAD_CALLBACK_PARAM);
  }

  KXAnswer run(KXCommand command)
  {
    KXAnswer answer;
    if (command == KXCommand::kClassic) {
      const KXSimClassicResult classic = kxSimRenderClassic(*effect);
      EXPECT_TRUE(classic.ran);
      answer.err = classic.err;
      answer.message = classic.returnMessage;
      return answer;
    }
    const KXSimSmartResult smart = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect));
    answer.err = smart.err;
    answer.message = smart.pre.returnMessage + smart.render.returnMessage;
    return answer;
  }

  std::map<std::string, int> placementCallCounts() const
  {
    std::map<std::string, int> counts;
    for (const std::string& call : host->captures().calls) {
      for (const char* placement : kPlacementCalls) {
        if (call == placement) ++counts[call];
      }
    }
    return counts;
  }

  // The placement calls the render command makes (the smart render's own, after its pre-render;
  // all of the classic render's) when nothing fails but the scene's refusals.
  std::map<std::string, KXCallRange> renderCallsOf(const KXPlacementScene& scene, KXCommand command)
  {
    refuse(scene);
    host->clearCaptures();
    std::map<std::string, KXCallRange> ranges;
    if (command == KXCommand::kSmart) {
      KXSimSmartRender smart(*effect, kxSimLayerRequest(*effect));
      EXPECT_EQ(smart.preRender(), PF_Err_NONE);
      for (const auto& entry : placementCallCounts()) ranges[entry.first].first = entry.second;
      EXPECT_EQ(smart.render(), PF_Err_NONE);
    } else {
      EXPECT_EQ(run(command).err, PF_Err_NONE);
    }
    host->faults().clear();
    for (const auto& entry : placementCallCounts()) ranges[entry.first].end = entry.second;
    return ranges;
  }

  KXSimLayer* layer = nullptr;
};

TEST_P(SelfLayerPlacementAnswers, ACancelOrOutOfMemoryAtAnyCallEndsTheCommandAndOtherFailuresRender)
{
  const bool windows = std::string(GetParam().name) == "windows";
  for (const KXPlacementScene& scene : kScenes) {
    layer->threeD = scene.threeD;
    for (KXCommand command : {KXCommand::kSmart, KXCommand::kClassic}) {
      const std::map<std::string, KXCallRange> calls = renderCallsOf(scene, command);
      ASSERT_GT(calls.at("AEGP_GetLayerStreamValue").end, calls.at("AEGP_GetLayerStreamValue").first)
          << scene.what;
      for (const auto& entry : calls) {
        bool refused = false;
        for (const char* call : scene.refused) refused = refused || entry.first == call;
        if (refused) continue;  // answered 516 throughout: the scene's own fallback
        for (int index = entry.second.first; index < entry.second.end; ++index) {
          for (PF_Err code : {PF_Interrupt_CANCEL, PF_Err_OUT_OF_MEMORY, PF_Err_BAD_CALLBACK_PARAM}) {
            SCOPED_TRACE(std::string(scene.what) + (command == KXCommand::kSmart ? ", smart" : ", classic") + ": " +
                         entry.first + " call " + std::to_string(index + 1) + " of " +
                         std::to_string(entry.second.end) + " answering " + std::to_string(code));
            refuse(scene);
            host->faults().failCall(entry.first, code, index, 1);
            const KXAnswer answer = run(command);
            host->faults().clear();
            if (code != PF_Err_BAD_CALLBACK_PARAM) {
              EXPECT_EQ(answer.err, code);
              if (code == PF_Interrupt_CANCEL) {
                EXPECT_EQ(answer.message, "") << "no message for a cancel";
              }
            } else if (answer.err != PF_Err_NONE) {
              // Only the Windows form's question whether the layer shows a composition fails the
              // frame, with its message, rather than lose that composition's matte.
              EXPECT_TRUE(windows);
              EXPECT_EQ(answer.err, PF_Err_BAD_CALLBACK_PARAM);
              EXPECT_EQ(answer.message, "Self Layer could not read or project the source composition alpha.");
            }
            expectProjectReadsGivenBack();
          }
        }
      }
    }
  }
}

// The Windows form's pre-render asks for the effect layer last to learn whether it shows a
// composition, for the cache identity: a cancel or out of memory there ends the pre-render too.
TEST_P(SelfLayerPlacementAnswers, TheSourceCompositionQuestionAtPreRenderKeepsACancelOrOutOfMemory)
{
  if (std::string(GetParam().name) != "windows") GTEST_SKIP() << "the Windows form's step";
  host->clearCaptures();
  {
    KXSimSmartRender smart(*effect, kxSimLayerRequest(*effect));
    ASSERT_EQ(smart.preRender(), PF_Err_NONE);
  }
  const int asked = static_cast<int>(placementCallCounts()["AEGP_GetEffectLayer"]);
  ASSERT_GE(asked, 1);
  for (PF_Err code : {PF_Interrupt_CANCEL, PF_Err_OUT_OF_MEMORY}) {
    SCOPED_TRACE(code);
    host->faults().failCall("AEGP_GetEffectLayer", code, asked - 1, 1);
    KXSimSmartRender smart(*effect, kxSimLayerRequest(*effect));
    EXPECT_EQ(smart.preRender(), code);
    host->faults().clear();
    EXPECT_FALSE(smart.preRecord().dataHandedOver);
    if (code == PF_Interrupt_CANCEL) {
      EXPECT_EQ(smart.preRecord().returnMessage, "");
    }
  }
  expectProjectReadsGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Forms, SelfLayerPlacementAnswers, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
