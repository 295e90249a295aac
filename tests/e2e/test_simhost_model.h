// A simulated host without a plug-in, one effect instance on it, and the project suites taken
// through the host's basic suite, for the tests of the simulated project and its suites.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host_aegp.h"
#include "hostsdk.h"
#include "simhost/KXSimHost.h"
#include "test_host_call_count.h"

class KXTestModelFixture : public ::testing::Test {
 protected:
  KXTestModelFixture() : host("/nonexistent/plugin.so") {
    in.pica_basicP = kxSimBasicSuite();
    in.utils = kxSimUtilCallbacks();
    effect.reset(new KXSimEffect(host));
    suites.reset(new KXSuiteHandler(&in));
    pf = suites->acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite,
                                                 kAEGPPFInterfaceSuiteVersion1);
    layerSuite = suites->acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
    compSuite = suites->acquire<AEGP_CompSuite12>(kAEGPCompSuite, kAEGPCompSuiteVersion12);
    itemSuite = suites->acquire<AEGP_ItemSuite9>(kAEGPItemSuite, kAEGPItemSuiteVersion9);
    streamSuite = suites->acquire<AEGP_StreamSuite6>(kAEGPStreamSuite, kAEGPStreamSuiteVersion6);
    dynSuite = suites->acquire<AEGP_DynamicStreamSuite4>(kAEGPDynamicStreamSuite,
                                                         kAEGPDynamicStreamSuiteVersion4);
    cameraSuite = suites->acquire<AEGP_CameraSuite2>(kAEGPCameraSuite, kAEGPCameraSuiteVersion2);
  }
  ~KXTestModelFixture() override {
    suites.reset();
    effect.reset();
  }

  // Gives the suites back and tells whether the host is balanced.
  ::testing::AssertionResult releasedAndBalanced() {
    suites.reset();
    if (host.balanced()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << host.describeCounters();
  }

  long callCount(const std::string& name) const { return kxTestCallCount(host, name); }

  // A composition with a footage layer the effect is applied to.
  KXSimComp& compWithEffectLayer(A_long width = 200, A_long height = 100) {
    KXSimModel& model = host.model();
    KXSimItem& footage = model.addFootage("Picture", width, height);
    KXSimComp& comp = model.addComp("Main", width, height);
    KXSimLayer* layer = comp.addLayer(KXSimLayerKind::kFootage, "Glass");
    layer->source = footage.id;
    model.placeEffect(*effect, comp.id(), layer->id);
    return comp;
  }

  AEGP_LayerH effectLayer() {
    AEGP_LayerH h = nullptr;
    EXPECT_EQ(0, pf->AEGP_GetEffectLayer(effect->effectRef(), &h));
    return h;
  }

  KXSimHost host;
  PF_InData in{};
  std::unique_ptr<KXSimEffect> effect;
  std::unique_ptr<KXSuiteHandler> suites;
  const AEGP_PFInterfaceSuite1* pf = nullptr;
  const AEGP_LayerSuite9* layerSuite = nullptr;
  const AEGP_CompSuite12* compSuite = nullptr;
  const AEGP_ItemSuite9* itemSuite = nullptr;
  const AEGP_StreamSuite6* streamSuite = nullptr;
  const AEGP_DynamicStreamSuite4* dynSuite = nullptr;
  const AEGP_CameraSuite2* cameraSuite = nullptr;
};

// A layer-plane point taken through a matrix (row vector from the left, divided by w).
inline void kxTestMapPoint(const A_Matrix4& m, double x, double y, double z, double out[3]) {
  double r[4];
  for (int j = 0; j < 4; ++j) r[j] = x * m.mat[0][j] + y * m.mat[1][j] + z * m.mat[2][j] + m.mat[3][j];
  for (int j = 0; j < 3; ++j) out[j] = r[j] / r[3];
}
