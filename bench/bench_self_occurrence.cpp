// Smart pre-render of a Self Layer effect on an adjustment layer, which resolves the composition
// instance being rendered, through the simulated host and the built macOS-form plug-in. Two
// projects: a handful of compositions, and 2,000 items (footage, solids, folders and
// compositions) with the effect six compositions deep under the root. Three searches: the active
// item finds the root; only the project graph finds it; and, as the reference of the same run,
// the same pre-render with built-in rectangles, which searches nothing. The ratio to the reference
// is reported as "vsBuiltIn".
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_ModelNesting.h"
#include "simhost/KXSimHost_Smart.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kW = 640;
const A_long kH = 360;
const PF_ParamIndex kSilhouetteFrom = 5;

enum Search { kBuiltIn = 0, kActiveItem = 1, kProjectGraph = 2 };

// The project, the effect on its adjustment layer, and the instance the host renders.
struct KXBenchProject {
  explicit KXBenchProject(bool large) : host(KX_BENCH_PLUGIN_MAC, sConfig())
  {
    if (!host.loaded() || host.globalSetup() != PF_Err_NONE) return;
    effect.reset(new KXSimEffect(host));
    if (effect->paramsSetup() != PF_Err_NONE) return;
    effect->setLayerPicture(0, std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8)));
    KXSimModel& model = host.model();
    KXSimComp& pre = model.addComp("Pre", kW / 2, kH / 2);
    pre.addLayer(KXSimLayerKind::kShape, "Shape");
    KXSimLayer& adjust = *pre.addLayer(KXSimLayerKind::kAdjustment, "Adjust");
    model.placeEffect(*effect, pre.id(), adjust.id);
    // The chain: main -> level 4 -> ... -> level 0 -> pre, six layers.
    const KXSimComp* inner = &pre;
    std::vector<AEGP_LayerIDVal> chain;
    for (int i = 0; i < 5; ++i) {
      KXSimComp& level = model.addComp("Level " + std::to_string(i), kW, kH);
      level.addLayer(KXSimLayerKind::kSolid, "Backing")->source = model.addSolid("Backing", kW, kH).id;
      chain.insert(chain.begin(), kxSimAddCompLayer(model, level.id(), inner->id(), "Nest")->id);
      inner = &level;
    }
    if (large) sFill(model);
    main = &model.addComp("Main", kW, kH);
    chain.insert(chain.begin(), kxSimAddCompLayer(model, main->id(), inner->id(), "Nest")->id);
    instance = KXSimInstance{main->id(), chain};
    ready = true;
  }
  ~KXBenchProject() { effect.reset(); }

  static KXSimHostConfig sConfig()
  {
    KXSimHostConfig config;
    config.layerWidth = kW;
    config.layerHeight = kH;
    return config;
  }

  // 2,000 items in all: footage, solids and folders, and compositions of a few layers that show
  // footage and, collapsed, each other.
  static void sFill(KXSimModel& model)
  {
    const int target = 2000 - 8;  // beside pre, the five levels, main and its solid
    int made = 0;
    std::vector<AEGP_ItemID> comps;
    while (made < target) {
      const int kind = made % 5;
      if (kind == 0) {
        model.addFolder("Folder");
      } else if (kind == 1) {
        model.addSolid("Solid", 100, 100);
      } else if (kind == 2 || comps.empty()) {
        model.addFootage("Footage", kW, kH);
      } else {
        KXSimComp& comp = model.addComp("Comp", kW, kH);
        for (int l = 0; l < 4; ++l) comp.addLayer(KXSimLayerKind::kFootage, "Layer")->source = 1;
        kxSimAddCompLayer(model, comp.id(), comps[comps.size() / 2], "Nested");
        comps.push_back(comp.id());
      }
      ++made;
      if (kind == 3 && comps.empty()) comps.push_back(model.addComp("Comp", kW, kH).id()), ++made;
    }
  }

  KXSimHost host;
  std::unique_ptr<KXSimEffect> effect;
  KXSimComp* main = nullptr;
  KXSimInstance instance;
  bool ready = false;
};

// Mean pre-render time of the built-in reference, by project, for the ratio.
std::map<int64_t, double>& sReference()
{
  static std::map<int64_t, double> reference;
  return reference;
}

void BM_PreRender(benchmark::State& state)
{
  const bool large = state.range(0) != 0;
  const Search search = static_cast<Search>(state.range(1));
  KXBenchProject project(large);
  if (!project.ready) {
    state.SkipWithError("the plug-in did not load or set up");
    return;
  }
  KXSimModel& model = project.host.model();
  if (search == kProjectGraph) {
    model.activeItem = model.addFolder("Open Folder").id;
    model.mostRecentComp = 0;
  } else {
    model.activeItem = model.mostRecentComp = project.main->id();
  }
  project.effect->setPopup(kSilhouetteFrom, search == kBuiltIn ? 1 : 3);
  const PF_LRect request = kxSimInstanceRequest(*project.effect, project.instance);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    KXSimSmartRender smart(*project.effect, request, {});
    if (smart.preRender() != PF_Err_NONE) {
      state.SkipWithError("the pre-render failed");
      break;
    }
    smart.dropPreRenderData();
    project.host.clearCaptures();  // the call log would grow with every iteration
  }
  if (state.iterations() == 0) return;
  const double mean = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  if (search == kBuiltIn) {
    sReference()[state.range(0)] = mean;  // registered first for each project
  } else if (sReference().count(state.range(0)) != 0) {
    state.counters["vsBuiltIn"] = mean / sReference()[state.range(0)];
  }
}

}  // namespace

BENCHMARK(BM_PreRender)
    ->ArgNames({"items2000", "search"})
    ->Args({0, kBuiltIn})
    ->Args({0, kActiveItem})
    ->Args({0, kProjectGraph})
    ->Args({1, kBuiltIn})
    ->Args({1, kActiveItem})
    ->Args({1, kProjectGraph})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
