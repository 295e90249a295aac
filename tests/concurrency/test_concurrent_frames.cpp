// Frames of several effect instances rendered at once on eight threads, each instance with its own
// parameters, depth and silhouette source (built-in rectangles, a matte layer, the layer itself,
// bound shape layers) and the classic render among them: every frame equals the same frame
// rendered alone. Built and run once more under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "test_host_start.h"
#include "test_prerender_host.h"

namespace {

const A_long kW = 96, kH = 64;
const A_long kBuiltIn = 1, kMatte = 2, kSelfLayer = 3, kShapeList = 4;

// One instance's set-up and how its frame is rendered.
struct KXInstanceCase {
  const char* name;
  A_long silhouette;
  int bitDepth;
  bool classic;
  A_u_long downsample;
  std::function<void(KXSimEffect&)> tune;  // parameters beyond the source
};

const std::vector<KXInstanceCase>& sCases()
{
  static const std::vector<KXInstanceCase> cases = {
      {"default rectangles, 8 bits", kBuiltIn, 8, false, 1, [](KXSimEffect&) {}},
      {"magnified and frosted, 32 bits", kBuiltIn, 32, false, 1,
       [](KXSimEffect& e) {
         e.setFloat(kKXParamMagnification, -1.5);
         e.setFloat(kKXParamBlurRadius, 6.0);
       }},
      {"three rectangles tinted, 16 bits at 1/2", kBuiltIn, 16, false, 2,
       [](KXSimEffect& e) {
         e.setCheckbox(kKXParamRectBEnable, true);
         e.setCheckbox(kKXParamRectCEnable, true);
         e.setCheckbox(kKXParamEnableTint, true);
         e.setFloat(kKXParamTintOpacity, 40.0);
         e.setColor(kKXParamTintColor, PF_Pixel{255, 200, 40, 90});
       }},
      {"classic, no shadow, 16 bits", kBuiltIn, 16, true, 1,
       [](KXSimEffect& e) { e.setCheckbox(kKXParamEnableShadow, false); }},
      {"matte layer, 8 bits", kMatte, 8, false, 1, [](KXSimEffect&) {}},
      {"matte layer, classic 8 bits", kMatte, 8, true, 1, [](KXSimEffect&) {}},
      {"self layer, 32 bits", kSelfLayer, 32, false, 1, [](KXSimEffect&) {}},
      {"shape list, 8 bits", kShapeList, 8, false, 1, [](KXSimEffect&) {}},
  };
  return cases;
}

struct KXInstance {
  const KXInstanceCase* c = nullptr;
  std::unique_ptr<KXSimEffect> effect;
  KXSimPicture alone;
};

KXSimPicture sRender(KXInstance& i)
{
  KXSimRenderOptions o;
  o.bitDepth = i.c->bitDepth;
  o.downsampleX = o.downsampleY = PF_RationalScale{1, i.c->downsample};
  if (i.c->classic) {
    const KXSimClassicResult r = kxSimRenderClassic(*i.effect, o);
    EXPECT_EQ(r.err, PF_Err_NONE) << i.c->name;
    return r.output;
  }
  const KXSimSmartResult r = kxSimRenderSmart(*i.effect, kxSimLayerRequest(*i.effect, o), o);
  EXPECT_EQ(r.err, PF_Err_NONE) << i.c->name;
  return r.output;
}

bool sSame(const KXSimPicture& a, const KXSimPicture& b)
{
  return a.width == b.width && a.height == b.height && a.originX == b.originX && a.originY == b.originY &&
         a.argb == b.argb;
}

class ConcurrentFrames : public ::testing::TestWithParam<KXTestForm> {
 protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, GetParam().path, kW, kH));
    const KXTestProject project = kxTestAddProject(*host, kW, kH);
    const AEGP_LayerIDVal shapes = kxTestAddTurnedShapeLayer(project, 48, 32, 40, 24, 12, 6);
    for (const KXInstanceCase& c : sCases()) {
      KXInstance instance;
      instance.c = &c;
      instance.effect.reset(new KXSimEffect(*host));
      KXSimEffect& e = *instance.effect;
      ASSERT_EQ(e.paramsSetup(), PF_Err_NONE);
      ASSERT_TRUE(e.setLayerPicture(kKXParamInput, kxTestPicture(kW, kH, c.bitDepth)));
      kxTestPlaceEffect(*host, project, e, c.name);
      if (c.silhouette == kMatte) {
        ASSERT_TRUE(e.setLayerPicture(kKXParamMatteLayer, kxTestPicture(48, 32, 8)));
      }
      if (c.silhouette == kShapeList) {
        ASSERT_TRUE(e.setArbitraryBytes(kKXParamBoundShapes, kxTestBlockBinding(shapes)));
      }
      ASSERT_TRUE(e.setPopup(kKXParamSilhouetteFrom, c.silhouette));
      c.tune(e);
      instances.push_back(std::move(instance));
    }
  }
  void TearDown() override
  {
    for (KXInstance& i : instances) {
      if (i.effect) host->model().unplaceEffect(*i.effect);
      i.effect.reset();
    }
    if (host) {
      EXPECT_TRUE(host->balanced()) << host->describeCounters();
    }
  }

  std::unique_ptr<KXSimHost> host;
  std::vector<KXInstance> instances;
};

}  // namespace

TEST_P(ConcurrentFrames, EightThreadsOfDifferentInstancesEachEqualTheFrameRenderedAlone)
{
  for (KXInstance& i : instances) {
    i.alone = sRender(i);
    ASSERT_FALSE(i.alone.empty()) << i.c->name;
  }
  // Each thread starts on another instance and goes round them all, so that every instance is
  // rendered on several threads at once.
  const int kThreads = 8;
  const size_t n = instances.size();
  std::vector<std::vector<KXSimPicture>> frames(kThreads, std::vector<KXSimPicture>(n));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < n; ++k) {
        const size_t which = (t + k) % n;
        frames[t][which] = sRender(instances[which]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t k = 0; k < n; ++k) {
      EXPECT_TRUE(sSame(frames[t][k], instances[k].alone)) << instances[k].c->name << " on thread " << t;
    }
  }
  kxTestExpectNothingLeft(*host, "after the threads");
}

// At the frames above every stage runs on its calling thread alone. A frame of this size is given
// workers in its coverage scan, distance field build, post blur and composite, so that the
// ThreadSanitizer build sees the workers of each stage meet.
TEST_P(ConcurrentFrames, FieldFramesLargeEnoughForWorkersRenderTheSameTwice)
{
  const A_long kBigW = 320, kBigH = 200;
  const KXTestProject project = kxTestAddProject(*host, kBigW, kBigH);
  for (const A_long silhouette : {kMatte, kSelfLayer}) {
    const KXInstanceCase c = {silhouette == kMatte ? "large matte layer" : "large self layer", silhouette, 8,
                              false, 1, [](KXSimEffect&) {}};
    KXInstance i;
    i.c = &c;
    i.effect.reset(new KXSimEffect(*host));
    KXSimEffect& e = *i.effect;
    ASSERT_EQ(e.paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(e.setLayerPicture(kKXParamInput, kxTestPicture(kBigW, kBigH, 8)));
    kxTestPlaceEffect(*host, project, e, c.name);
    if (silhouette == kMatte) {
      ASSERT_TRUE(e.setLayerPicture(kKXParamMatteLayer, kxTestPicture(kBigW, kBigH, 8)));
    }
    ASSERT_TRUE(e.setPopup(kKXParamSilhouetteFrom, silhouette));
    e.setFloat(kKXParamBlurRadius, 6.0);
    const KXSimPicture first = sRender(i);
    const KXSimPicture second = sRender(i);
    host->model().unplaceEffect(e);
    ASSERT_FALSE(first.empty()) << c.name;
    EXPECT_TRUE(sSame(first, second)) << c.name;
  }
  kxTestExpectNothingLeft(*host, "after the large frames");
}

INSTANTIATE_TEST_SUITE_P(Forms, ConcurrentFrames, ::testing::Values(kKXTestForms[1]), kxTestFormName);
