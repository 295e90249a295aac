// What a render of part of the layer costs against the render of the whole layer, timed in the same
// run: the default 1920 x 1080 frame on the CPU path (macOS-form plug-in through the simulated
// host, 8 bits) with the silhouette from the layer's own geometry (Self Layer: a rounded rectangle
// and an ellipse on a shape layer). A piece makes its silhouette and field over itself and as far
// around as the field reads (the optical reach; with the default drop shadow about 440 pixels), so
// a small tile costs far more than its share of pixels. Read each figure as a multiple of
// BM_Whole: four bands of 270 rows together, and one 64 x 64 tile on the glass's edge.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "KXPrismVeil_Params.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_Smart.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

const A_long kWidth = 1920;
const A_long kHeight = 1080;

// A loaded plug-in with one effect in Self Layer mode on a shape layer.
struct KXPiecesEffect {
  KXPiecesEffect() : host(KX_BENCH_PLUGIN_MAC)
  {
    if (!host.loaded() || host.globalSetup() != PF_Err_NONE) return;
    host.config().layerWidth = kWidth;
    host.config().layerHeight = kHeight;
    effect.reset(new KXSimEffect(host));
    if (effect->paramsSetup() != PF_Err_NONE) return;
    if (!effect->setPopup(kKXParamRenderPath, kKXRenderPathCpuOnly)) return;
    if (!effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer)) return;
    effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(kxpvTestPicture(kWidth, kHeight, 8)));
    KXSimComp& comp = host.model().addComp("Scene", kWidth, kHeight);
    KXSimLayer& layer = *comp.addLayer(KXSimLayerKind::kShape, "Self");
    host.model().placeEffect(*effect, comp.id(), layer.id);
    kxSimAddRect(*layer.contents(), 500, 250, kWidth / 2.0, kHeight / 2.0, 80);
    kxSimAddEllipse(*layer.contents(), 420, 300, 0.3 * kWidth, 0.35 * kHeight);
    kxSimAddFill(*layer.contents(), 1, 1, 1);
    ready = true;
  }
  ~KXPiecesEffect()
  {
    if (effect) host.model().unplaceEffect(*effect);
    effect.reset();
  }

  KXSimHost host;
  std::unique_ptr<KXSimEffect> effect;
  bool ready = false;
};

void sRunPieces(benchmark::State& state, const std::vector<PF_LRect>& pieces)
{
  KXPiecesEffect e;
  if (!e.ready) {
    state.SkipWithError("the plug-in did not load or set up");
    return;
  }
  for (auto _ : state) {
    for (const PF_LRect& r : pieces) {
      if (kxSimRenderSmart(*e.effect, r).err != PF_Err_NONE) {
        state.SkipWithError("the render failed");
        return;
      }
    }
  }
}

void BM_Whole(benchmark::State& state) { sRunPieces(state, {PF_LRect{0, 0, kWidth, kHeight}}); }

void BM_FourBands(benchmark::State& state)
{
  std::vector<PF_LRect> bands;
  for (A_long y = 0; y < kHeight; y += kHeight / 4) bands.push_back(PF_LRect{0, y, kWidth, y + kHeight / 4});
  sRunPieces(state, bands);
}

// A tile across the rounded rectangle's left edge.
void BM_OneTile64(benchmark::State& state)
{
  const A_long x = kWidth / 2 - 250 - 32, y = kHeight / 2 - 32;
  sRunPieces(state, {PF_LRect{x, y, x + 64, y + 64}});
}

}  // namespace

BENCHMARK(BM_Whole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneTile64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
