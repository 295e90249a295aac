// The project suites inside a render command: the effect reference of a render names the same
// instance, so the effect finds its layer, its composition's camera and its bound shape layers,
// and what it leaves undisposed shows in the host's counters.
#include <gtest/gtest.h>

#include "host_aegp.h"
#include "test_simhost_smart_effect.h"

namespace {

// Filled by the scripted pre-render and checked by the tests afterwards. layerErr starts at -1, so
// a 0 there shows that the script ran and the layer lookup succeeded.
struct KXTestSeenProject {
  A_Err layerErr = -1;
  AEGP_LayerFlags flags = 0;
  A_Time compTime{0, 0};
  A_FpLong zoom = 0;
  A_long rects = 0;
};

class SimHostModelCommand : public KXTestScriptedFixture {
 protected:
  void SetUp() override {
    // Runs first because the lines below already use the base fixture's host and effect.
    KXTestScriptedFixture::SetUp();
    KXSimModel& model = host->model();
    KXSimComp& comp = model.addComp("Main", 64, 48);
    KXSimLayer* glass = comp.addLayer(KXSimLayerKind::kSolid, "Glass");
    glass->threeD = true;
    // A start other than 0 keeps layer time and composition time apart, so a conversion that
    // ignored it would give 15 instead of 45.
    glass->startTime = 1.0;
    KXSimLayer* shapes = comp.addLayer(KXSimLayerKind::kShape, "Shapes");
    kxSimAddRect(*shapes->contents(), 10, 10, 5, 5);
    kxSimAddRect(*shapes->contents(), 20, 10, 5, 5);
    shapesId = shapes->id;
    model.placeEffect(*effect, comp.id(), glass->id);
  }

  // A pre-render that reads the project the way the effect does, then the default pre-render.
  void readProjectAtPreRender(bool disposeAll) {
    const AEGP_LayerIDVal bound = shapesId;
    // The script is only stored here and runs during a later render. It writes through this
    // pointer into the fixture, which must therefore outlive that render.
    KXTestSeenProject* seen = &this->seen;
    kxTestScript().preRender = [=](PF_InData* in, PF_OutData* out, PF_PreRenderExtra* extra) {
      // The suite handler lives inside the try block, so it is destroyed before the default
      // pre-render is called. A thrown PF_Err becomes the return code of the pre-render.
      try {
        KXSuiteHandler suites(in);
        auto* pf = suites.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite,
                                                          kAEGPPFInterfaceSuiteVersion1);
        auto* ls = suites.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
        auto* ss = suites.acquire<AEGP_StreamSuite6>(kAEGPStreamSuite, kAEGPStreamSuiteVersion6);
        auto* ds = suites.acquire<AEGP_DynamicStreamSuite4>(kAEGPDynamicStreamSuite,
                                                            kAEGPDynamicStreamSuiteVersion4);
        AEGP_LayerH layer = nullptr;
        seen->layerErr = pf->AEGP_GetEffectLayer(in->effect_ref, &layer);
        ls->AEGP_GetLayerFlags(layer, &seen->flags);
        // Comes before the camera query, which takes the converted time as its input.
        pf->AEGP_ConvertEffectToCompTime(in->effect_ref, in->current_time, in->time_scale,
                                         &seen->compTime);
        A_Matrix4 camera;
        A_short w = 0, h = 0;
        pf->AEGP_GetEffectCameraMatrix(in->effect_ref, &seen->compTime, &camera, &seen->zoom, &w,
                                       &h);
        AEGP_CompH comp = nullptr;
        AEGP_LayerH shapes = nullptr;
        // Both start as null so that the disposal below can skip a reference that was never filled
        // in.
        AEGP_StreamRefH root = nullptr, list = nullptr;
        ls->AEGP_GetLayerParentComp(layer, &comp);
        ls->AEGP_GetLayerFromLayerID(comp, bound, &shapes);
        // The count is reached in steps: the layer's root stream, the vectors group found in it by
        // match name, then the number of streams in that group.
        ds->AEGP_GetNewStreamRefForLayer(0, shapes, &root);
        ds->AEGP_GetNewStreamRefByMatchname(0, root, AEGP_MATCH_ROOT_VECTORS_GROUP, &list);
        ds->AEGP_GetNumStreamsInGroup(list, &seen->rects);
        if (root) ss->AEGP_DisposeStream(root);
        // root is given back in either case, so disposeAll set to false leaves just this one
        // reference open.
        if (disposeAll && list) ss->AEGP_DisposeStream(list);
      } catch (PF_Err err) {
        return err;
      }
      return kxTestPreRender(in, out, extra);
    };
  }

  AEGP_LayerIDVal shapesId = 0;
  KXTestSeenProject seen;
};

TEST_F(SimHostModelCommand, ARenderFindsTheInstancesLayerCameraAndBoundShapes) {
  readProjectAtPreRender(true);
  host->config().currentTime = 15;  // effect second 0.5 on a layer that starts at second 1
  KXSimSmartRender render(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(PF_Err_NONE, render.preRender());
  EXPECT_EQ(0, seen.layerErr);
  EXPECT_TRUE(seen.flags & AEGP_LayerFlag_LAYER_IS_3D);
  // 15/30 s plus the layer start of 1 s is 1.5 s, which is 45 at scale 30.
  EXPECT_EQ(45, seen.compTime.value);
  EXPECT_EQ(30u, seen.compTime.scale);
  EXPECT_DOUBLE_EQ(64 * KXSimModel::kDefaultZoomPerWidth, seen.zoom);
  EXPECT_EQ(2, seen.rects);
  ASSERT_EQ(PF_Err_NONE, render.render());
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

TEST_F(SimHostModelCommand, AReferenceLeftUndisposedShowsInTheCounters) {
  readProjectAtPreRender(false);
  const KXSimSmartResult result = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect));
  EXPECT_EQ(PF_Err_NONE, result.err);
  EXPECT_EQ(1, host->counters().streamRefsOutstanding);
  // The suites are given back even here, so the imbalance comes from the stream reference alone.
  EXPECT_EQ(0, host->counters().commandsLeavingSuites);
  EXPECT_FALSE(host->balanced());
}

TEST_F(SimHostModelCommand, AnInstanceAppliedToNoLayerHasNone) {
  readProjectAtPreRender(true);
  // Undoes the placement made in SetUp; the script then runs with an instance that has no layer.
  host->model().unplaceEffect(*effect);
  kxSimRenderSmart(*effect, kxSimLayerRequest(*effect));
  EXPECT_NE(0, seen.layerErr);
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}

}  // namespace
