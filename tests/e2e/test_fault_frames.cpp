// Whole frames through the simulated host with each host call failing in turn: every call a clean
// render makes, failing at its first and at its last occurrence and every time, answered with out
// of memory. Whatever fails, the command returns an error or the unchanged, correct frame (never
// success with another frame), nothing stays checked out, and the next clean render equals a fresh
// one. For the smart render at 8 and 32 bits, the classic render, and each silhouette source.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "test_host_start.h"
#include "test_prerender_host.h"

namespace {

const A_long kW = 96, kH = 64;
const A_long kBuiltIn = 1, kMatte = 2, kSelfLayer = 3, kShapeList = 4;

struct KXFaultFrameCase {
  const char* name;
  bool classic;
  int bitDepth;
  A_long silhouette;
};

const KXFaultFrameCase kFrames[] = {
    {"Smart8BuiltIn", false, 8, kBuiltIn},       {"Smart32BuiltIn", false, 32, kBuiltIn},
    {"Classic8BuiltIn", true, 8, kBuiltIn},      {"Smart8MatteLayer", false, 8, kMatte},
    {"Classic16MatteLayer", true, 16, kMatte},   {"Smart8SelfLayer", false, 8, kSelfLayer},
    {"Smart32ShapeList", false, 32, kShapeList},
};

struct KXFaultFrameParam {
  KXTestForm form;
  KXFaultFrameCase frame;
};

std::vector<KXFaultFrameParam> sParams()
{
  std::vector<KXFaultFrameParam> params;
  for (const KXTestForm& form : kKXTestForms) {
    for (const KXFaultFrameCase& frame : kFrames) params.push_back({form, frame});
  }
  return params;
}

std::string sParamName(const ::testing::TestParamInfo<KXFaultFrameParam>& info)
{
  return std::string(info.param.form.name) + "_" + info.param.frame.name;
}

struct KXFrameResult {
  PF_Err err = PF_Err_NONE;
  KXSimPicture output;
};

bool sSamePicture(const KXSimPicture& a, const KXSimPicture& b)
{
  return a.width == b.width && a.height == b.height && a.originX == b.originX && a.originY == b.originY &&
         a.bitDepth == b.bitDepth && a.argb == b.argb;
}

// One way of making the host fail.
struct KXFault {
  std::string what;
  std::string call;        // a named call, or empty for the allocation and lock faults below
  int successesFirst = 0;  // calls that succeed before it fails
  int times = 1;           // -1: every time from then on
  bool allocations = false;
  bool locks = false;
};

class FaultFrames : public ::testing::TestWithParam<KXFaultFrameParam> {
 protected:
  void SetUp() override
  {
    const KXFaultFrameCase& c = GetParam().frame;
    ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, GetParam().form.path, kW, kH));
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, kxTestPicture(kW, kH, c.bitDepth)));
    // A smaller glass than the default, so that the frame also shows the layer passing through.
    ASSERT_TRUE(effect->setFloat(kKXParamRectAWidth, 40.0));
    ASSERT_TRUE(effect->setFloat(kKXParamRectAHeight, 30.0));

    const KXTestProject project = kxTestAddProject(*host, kW, kH);
    kxTestPlaceEffect(*host, project, *effect);
    if (c.silhouette == kMatte) {
      ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer, kxTestPicture(48, 32, 8)));
      // The shadow's reach would make the matte's distance field many times the frame: slow.
      ASSERT_TRUE(effect->setCheckbox(kKXParamEnableShadow, false));
    }
    if (c.silhouette == kShapeList) {
      const AEGP_LayerIDVal shapes = kxTestAddTurnedShapeLayer(project, 40, 30, 30, 20, 15, 4);
      ASSERT_TRUE(effect->setArbitraryBytes(kKXParamBoundShapes, kxTestBlockBinding(shapes)));
    }
    ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, c.silhouette));
  }
  void TearDown() override { kxTestStopHostBalanced(host.get(), &effect); }

  KXFrameResult render()
  {
    const KXFaultFrameCase& c = GetParam().frame;
    KXSimRenderOptions o;
    o.bitDepth = c.bitDepth;
    KXFrameResult r;
    if (c.classic) {
      const KXSimClassicResult classic = kxSimRenderClassic(*effect, o);
      r.err = classic.ran ? classic.err : PF_Err_BAD_CALLBACK_PARAM;
      r.output = classic.output;
    } else {
      const KXSimSmartResult smart = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, o), o);
      r.err = smart.err;
      r.output = smart.output;
    }
    return r;
  }

  // The faults to try: every declared call of a clean render failing at its first and its last
  // occurrence and every time, then allocations and handle locks.
  std::vector<KXFault> faultsOfACleanRender()
  {
    host->clearCaptures();
    render();
    std::map<std::string, int> counts;
    std::set<std::string> undeclared;
    for (const std::string& call : host->captures().calls) {
      if (kxSimCallDeclared(call)) {
        ++counts[call];
      } else {
        undeclared.insert(call);
      }
    }
    // Every call that can fail has a declared name, or this table could not fail it: only the
    // C library the host hands out cannot fail.
    undeclared.erase("sprintf");
    EXPECT_TRUE(undeclared.empty()) << "undeclared host calls, first: " << *undeclared.begin();
    std::vector<KXFault> faults;
    for (const auto& entry : counts) {
      faults.push_back({entry.first + " first", entry.first, 0, 1});
      if (entry.second > 1) faults.push_back({entry.first + " last", entry.first, entry.second - 1, 1});
      faults.push_back({entry.first + " every time", entry.first, 0, -1});
    }
    KXFault allocations;
    allocations.what = "every handle allocation";
    allocations.allocations = true;
    faults.push_back(allocations);
    KXFault locks;
    locks.what = "every handle lock";
    locks.locks = true;
    faults.push_back(locks);
    return faults;
  }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

TEST_P(FaultFrames, AnErrorOrTheCorrectFrameAndNothingLeftBehind)
{
  const KXFrameResult reference = render();
  ASSERT_EQ(reference.err, PF_Err_NONE);
  ASSERT_FALSE(reference.output.empty());
  kxTestExpectNothingLeft(*host, "the clean render");
  const std::vector<KXFault> faults = faultsOfACleanRender();
  ASSERT_GT(faults.size(), 10u);
  for (const KXFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    if (fault.allocations) host->faults().failAllocationsAfter(0);
    if (fault.locks) host->faults().failLocks(true);
    if (!fault.call.empty()) {
      host->faults().failCall(fault.call, PF_Err_OUT_OF_MEMORY, fault.successesFirst, fault.times);
    }
    const KXFrameResult failed = render();
    host->faults().clear();
    if (failed.err == PF_Err_NONE) {
      EXPECT_TRUE(sSamePicture(failed.output, reference.output)) << "success with another frame";
    }
    kxTestExpectNothingLeft(*host, fault.what);
    const KXFrameResult next = render();
    EXPECT_EQ(next.err, PF_Err_NONE);
    EXPECT_TRUE(sSamePicture(next.output, reference.output)) << "the next clean render differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, FaultFrames, ::testing::ValuesIn(sParams()), sParamName);

}  // namespace
