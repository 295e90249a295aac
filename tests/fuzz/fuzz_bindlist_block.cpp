// Fuzz target: a Bind List block as the host hands it over from a saved project. The bytes are
// unflattened by the effect, then copied, compared, printed, flattened and read back, and a Shape
// List pre-render runs over the block. Any crash, sanitizer report, broken invariant or anything
// left checked out ends the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KXPrismVeil_Params.h"
#include "hostsdk.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Smart.h"

extern "C" PF_Err PluginDataEntryFunction(PF_PluginDataPtr, PF_PluginDataCB, SPBasicSuite*, const char*,
                                          const char*);
extern "C" PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace {

const A_long kW = 48, kH = 32;

[[noreturn]] void sFail(const char* what)
{
  std::fprintf(stderr, "fuzz_bindlist_block: %s\n", what);
  std::abort();
}

// One host and one instance for the whole run: a Shape List over a composition with two shape
// layers (ids 2 and 3 beside the effect's own layer 1).
struct KXFuzzScene {
  KXFuzzScene()
  {
    KXSimHostConfig config;
    config.layerWidth = kW;
    config.layerHeight = kH;
    host.reset(new KXSimHost(PluginDataEntryFunction, EffectMain, config));
    if (!host->loaded() || host->globalSetup() != PF_Err_NONE) sFail("no host");
    effect.reset(new KXSimEffect(*host));
    if (effect->paramsSetup() != PF_Err_NONE) sFail("no parameters");
    effect->setLayerPicture(kKXParamInput, std::make_shared<KXSimPicture>(
                                               kxSimMakePicture(kW, kH, 8, PF_PixelFloat{1, 0.5f, 0.25f, 0.75f})));
    KXSimModel& model = host->model();
    KXSimItem& footage = model.addFootage("Picture", kW, kH);
    KXSimComp& comp = model.addComp("Main", kW, kH);
    KXSimLayer* glass = comp.addLayer(KXSimLayerKind::kFootage, "Glass");
    glass->source = footage.id;
    model.placeEffect(*effect, comp.id(), glass->id);
    for (int i = 0; i < 2; ++i) {
      KXSimLayer* shapes = comp.addLayer(KXSimLayerKind::kShape, "Shapes");
      shapes->position.set(10 + 20 * i, 16, 0);
      kxSimAddRect(*kxSimShapeContents(*shapes), 12, 10, 0, 0, 2);
    }
    effect->setPopup(kKXParamSilhouetteFrom, 4);
  }
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};

void sExpectNothingLeft(KXSimHost& host)
{
  const KXSimCounters c = host.counters();
  if (c.checkoutsOutstanding || c.locksOutstanding || c.handlesOutstanding || c.suitesOutstanding ||
      c.streamRefsOutstanding || c.streamValuesOutstanding || c.layerPixelsOutstanding ||
      c.preRenderDataOutstanding || c.renderMisuses || c.handleBadCalls || c.escapedExceptions) {
    std::fprintf(stderr, "%s\n", host.describeCounters().c_str());
    sFail("left something behind");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static KXFuzzScene scene;
  KXSimEffect& effect = *scene.effect;
  PF_ArbitraryH block = nullptr;
  if (effect.arbUnflatten(data, static_cast<A_u_long>(size), &block) != PF_Err_NONE || !block) {
    sFail("unflatten failed on bad data");
  }

  PF_ArbitraryH copy = nullptr;
  if (effect.arbCopy(block, &copy) != PF_Err_NONE || !copy) sFail("copy failed");
  PF_ArbCompareResult same = PF_ArbCompare_NOT_EQUAL;
  if (effect.arbCompare(block, copy, &same) != PF_Err_NONE || same != PF_ArbCompare_EQUAL) {
    sFail("a copy differs from its block");
  }
  effect.arbDispose(copy);

  A_u_long printSize = 0;
  if (effect.arbPrintSize(block, &printSize) != PF_Err_NONE || printSize < 8 || printSize > 4096) {
    sFail("print size");
  }
  std::vector<char> text(printSize, '\x7f');
  if (effect.arbPrint(block, text.data(), printSize) != PF_Err_NONE) sFail("print failed");
  if (std::memchr(text.data(), '\0', text.size()) == nullptr) sFail("printed text not terminated");

  // Flattened and read back, the block is the same block.
  std::vector<uint8_t> flat;
  if (effect.arbFlattenToBytes(block, &flat) != PF_Err_NONE || flat.size() < 12 || flat.size() > 524) {
    sFail("flatten failed");
  }
  PF_ArbitraryH again = nullptr;
  if (effect.arbUnflatten(flat.data(), static_cast<A_u_long>(flat.size()), &again) != PF_Err_NONE || !again) {
    sFail("unflatten of a flattened block failed");
  }
  if (effect.arbCompare(block, again, &same) != PF_Err_NONE || same != PF_ArbCompare_EQUAL) {
    sFail("a flattened block reads back as another block");
  }
  effect.arbDispose(again);

  // The block as the instance's value, and a Shape List pre-render over it.
  effect.adoptArbitraryValue(kKXParamBoundShapes, block);
  {
    KXSimSmartRender smart(effect, PF_LRect{0, 0, kW, kH});
    smart.preRender();
  }
  sExpectNothingLeft(*scene.host);
  scene.host->clearCaptures();  // the call log would grow for the whole run
  return 0;
}
