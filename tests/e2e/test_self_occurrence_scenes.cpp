// A Self Layer effect on an adjustment layer inside a precomposition, rendered through the
// simulated host for one instance of that precomposition: which instance pre-render resolves
// (root source, chain length, identity kind), which search stages it used (from the host's call
// log), what it hands the render frame and the cache identity, and that every command gives back
// what it took. The host asks for the rectangle of the instance it renders, as a real host does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_CacheIdentity.h"
#include "KXPrismVeil/KXPrismVeil_OccurrenceKey.h"
#include "KXPrismVeil/KXPrismVeil_RenderFrame.h"
#include "simhost/KXSimHost_ModelNesting.h"
#include "test_host_start.h"
#include "test_prerender_host.h"

namespace {

// SetUp sets the popup at parameter 5 to entry 3, which makes the effect take its silhouette from
// its own layer; the other parameters keep what paramsSetup gave them.
const PF_ParamIndex kSilhouetteFrom = 5;
const A_long kSelfLayer = 3;
constexpr A_long kW = 320;   // the root composition, and the adjustment layer's render size
constexpr A_long kH = 180;
constexpr A_long kPW = 160;  // the precomposition holding the effect
constexpr A_long kPH = 90;

// Search stages seen in the call log.
enum : unsigned { kActive = 1, kRecent = 2, kProject = 4 };

// The project of one case: a precomposition with a shape layer and the effect's adjustment
// layer, and a main composition; the case adds the layers that show the precomposition and
// names the instances the host may render.
struct KXNestedScene {
  // The scene borrows the host and the model from the fixture and owns neither. The builders use
  // these references after adding more compositions and layers, so they must stay valid while the
  // model grows.
  KXSimHost& host;
  KXSimModel& model;
  KXSimComp& main;
  KXSimComp& pre;
  KXSimLayer& adjust;
  // Filled by the case's build function and indexed by KXSceneCase::rendered. A chain lists layer
  // ids from the root's layer down to the one that shows the precomposition.
  std::vector<KXSimInstance> instances;

  // A collapsed layer of `parent` showing `child` at (x, y), scaled by `scale` percent.
  KXSimLayer& show(KXSimComp& parent, const KXSimComp& child, double x, double y, double scale = 100)
  {
    // The layer is returned by reference so that a case can go on to turn, time or uncollapse it
    // before the render.
    KXSimLayer& layer = *kxSimAddCompLayer(model, parent.id(), child.id(), child.item.name);
    layer.position.set(x, y);
    layer.scale.set(scale, scale, 100);
    return layer;
  }
  // An instance of the precomposition directly in main, through `layer`.
  void instance(const KXSimLayer& layer) { instances.push_back(KXSimInstance{main.id(), {layer.id}}); }
};

// One table row: build changes the scene that SetUp prepared, and the fields after rendered are
// compared with the key in the digest, the render frame and the call log.
struct KXSceneCase {
  std::string name;
  std::function<void(KXNestedScene&)> build;
  size_t rendered;  // the instance the host renders
  int resolved;
  // 1 when the root is the active item, 2 for the most recently used composition, 3 for the
  // project stage, 0 when nothing was resolved.
  int rootSource;
  int depth;
  int kind;
  // How many layer paths give this same placement: 1 for a unique path, 2 for two copies lying
  // exactly on each other, 0 when unresolved.
  unsigned equivalentPaths;
  int projected;
  // A stage counts as used once its first host call is in the log, even if that call failed or
  // threw.
  unsigned stages;
};

// GoogleTest prints parameters through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const KXSceneCase& c) { return os << c.name; }

void sOne(KXNestedScene& s) { s.instance(s.show(s.main, s.pre, 100, 75)); }

// The copies differ in both place and scale, so the rectangle the host requests is enough to tell
// instance 0 from instance 1.
void sTwo(KXNestedScene& s)
{
  s.instance(s.show(s.main, s.pre, 100, 75));
  s.instance(s.show(s.main, s.pre, 240, 120, 50));
}

// Main shows a composition nested `levels` deep whose innermost layer shows the precomposition.
void sNested(KXNestedScene& s, int levels)
{
  // The nesting is built from the inside out: Level 0 shows the precomposition, each later level
  // shows the one before it, and inner ends at the level that main has to show.
  const KXSimComp* inner = &s.pre;
  std::vector<AEGP_LayerIDVal> chain;
  for (int i = 0; i < levels; ++i) {
    KXSimComp& level = s.model.addComp("Level " + std::to_string(i), kW, kH);
    // Inserting at the front keeps the chain outermost first although the innermost layer is
    // created first. With levels = 7 the loop adds seven ids and main's layer adds the eighth, so
    // the expected depth is 8.
    chain.insert(chain.begin(), s.show(level, *inner, kW / 2.0, kH / 2.0).id);
    inner = &level;
  }
  // Main's layer sits at (140, 100) instead of the centre (160, 90), so a result that dropped the
  // outermost transform would not match the expected matrix.
  chain.insert(chain.begin(), s.show(s.main, *inner, kW / 2.0 - 20, kH / 2.0 + 10).id);
  s.instances.push_back(KXSimInstance{s.main.id(), chain});
}

// The active item is no composition and no composition was used last: only the project stage
// can find a root.
void sProjectOnly(KXNestedScene& s)
{
  sOne(s);
  // A folder can be the active item, so the active stage does ask the host but gets no composition
  // to search.
  s.model.activeItem = s.model.addFolder("Footage").id;
  s.model.mostRecentComp = 0;
}

// After the name and builder, each row gives rendered, resolved, rootSource, depth, kind,
// equivalentPaths, projected and stages. Unresolved rows still name the layer-id kind, because
// that is the kind an empty key carries.
const KXSceneCase kScenes[] = {
    {"OneInstance", sOne, 0, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"TwoInstancesFirstRendered", sTwo, 0, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"TwoInstancesSecondRendered", sTwo, 1, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"StackedIdenticalCopies",
     [](KXNestedScene& s) {
       // The two layers coincide, so both paths place the effect identically and there is no need
       // to choose: the result is resolved, with two equivalent paths and the path-set kind in
       // place of one chain of ids.
       s.instance(s.show(s.main, s.pre, 100, 75));
       s.show(s.main, s.pre, 100, 75);
     },
     0, 1, 1, 1, kKXOccurrenceKindPathSet, 2, 0, kActive},
    {"EightLevelsFoundByTheShallowSearch", [](KXNestedScene& s) { sNested(s, 7); }, 0, 1, 1, 8,
     kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"DeeperThanTheShallowSearch", [](KXNestedScene& s) { sNested(s, 9); }, 0, 1, 1, 10,
     kKXOccurrenceKindIdFingerprint, 1, 0, kActive},
    {"CycleBesideTheChain",
     [](KXNestedScene& s) {
       // X shows Y and Y shows X, and main reaches both. A walk that followed collapsed layers
       // without a bound would never return from here, though neither composition leads to the
       // precomposition.
       KXSimComp& x = s.model.addComp("X", kW, kH);
       KXSimComp& y = s.model.addComp("Y", kW, kH);
       s.show(x, y, 10, 10);
       s.show(y, x, 10, 10);
       s.show(s.main, x, 10, 10);
       sOne(s);
     },
     0, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"CollapsedSolidIsSkipped",
     [](KXNestedScene& s) {
       // The collapse switch is on, but the source is a solid and not a composition, so there is
       // nothing to descend into and the real chain must still be found.
       KXSimLayer& solid = *s.main.addLayer(KXSimLayerKind::kSolid, "Solid");
       solid.source = s.model.addSolid("Red Solid", kW, kH).id;
       solid.collapse = true;
       sOne(s);
     },
     0, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"TimeRemappedChainLayer",
     [](KXNestedScene& s) {
       sOne(s);
       // sOne has to run first because the chain id comes from it. A time-remapped layer on the
       // path ends the search in the active stage: the later stages are not tried, unlike the case
       // of a layer that is not collapsed.
       s.main.layer(s.instances[0].chain[0])->timeRemapping = true;
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive},
    {"NotCollapsedIsNeverFollowed",
     [](KXNestedScene& s) {
       sOne(s);
       // Without collapse the active root holds no path at all, which is no final answer, so the
       // search goes on through the recent and project stages and finds none there either.
       s.main.layer(s.instances[0].chain[0])->collapse = false;
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive | kRecent | kProject},
    {"MostRecentCompWhenTheActiveItemIsTheEffectsOwn",
     [](KXNestedScene& s) {
       sOne(s);
       // The precomposition does not show itself, so the active stage finds nothing.
       // mostRecentComp is still main from SetUp, which gives root source 2.
       s.model.activeItem = s.pre.id();
     },
     0, 1, 2, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive | kRecent},
    {"ProjectStage", sProjectOnly, 0, 1, 3, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive | kRecent | kProject},
    {"ProjectStageWithoutMaskedBounds",
     [](KXNestedScene& s) {
       sProjectOnly(s);
       // The project stage needs the masked bounds to accept a root; the same fault in the next
       // case does not stop a root found through the active item.
       s.host.faults().failCall("AEGP_GetLayerMaskedBounds", PF_Err_BAD_CALLBACK_PARAM);
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive | kRecent | kProject},
    {"ActiveRootWithoutMaskedBounds",
     [](KXNestedScene& s) {
       sOne(s);
       s.host.faults().failCall("AEGP_GetLayerMaskedBounds", PF_Err_BAD_CALLBACK_PARAM);
     },
     0, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"TwoOpenProjects",
     [](KXNestedScene& s) {
       sProjectOnly(s);
       // The number of projects is still asked for, so the project bit is set, but with two open
       // the search settles on no root.
       s.model.openProjects = 2;
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive | kRecent | kProject},
    {"MissingCameraSuite",
     [](KXNestedScene& s) {
       sOne(s);
       // This scene has no camera, yet without the suite the search does not start: not even the
       // active item is asked for.
       s.host.faults().removeSuite(kAEGPCameraSuite);
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, 0},
    {"MissingProjSuite",
     [](KXNestedScene& s) {
       sProjectOnly(s);
       // The first two stages work without this suite. The project bit stays clear because the
       // number of projects is never requested.
       s.host.faults().removeSuite(kAEGPProjSuite);
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive | kRecent},
    {"ThrowingHostCall",
     [](KXNestedScene& s) {
       sOne(s);
       // The call is logged before it throws, so the active bit is set. The exception ends the
       // search without an occurrence, and both pre-render and render still succeed.
       s.host.faults().throwOnCall("AEGP_GetActiveItem");
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive},
    {"StartOffsetStretchAndSpan",
     [](KXNestedScene& s) {
       // Both copies move alike; only the first shows at the time the host renders (its layer
       // time 0 lies at 2 s of main, inside its span), so the second is no candidate at all.
       for (int i = 0; i < 2; ++i) {
         KXSimLayer& copy = s.show(s.main, s.pre, 0, 0);
         copy.position.key(0, 50, 75);
         copy.position.key(4, 250, 75);
         copy.startTime = 2;
         copy.stretch = 2;
         // At 2 s the first copy is inside its span of 1.5 to 5 s, while the second does not begin
         // until 10 s. That is why one path is expected although two layers show the
         // precomposition.
         copy.inPoint = i == 0 ? 1.5 : 10;
         copy.outPoint = i == 0 ? 5 : 20;
         if (i == 0) s.instance(copy);
       }
     },
     0, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive},
    {"TooManyPathsForTheShallowSearch",
     [](KXNestedScene& s) {
       // The copies lie 2 pixels apart, from x = 50 to x = 178. Sixty-five paths exceed what the
       // search accepts, and it gives up in the active stage without trying another root.
       for (int i = 0; i < 65; ++i) {
         KXSimLayer& copy = s.show(s.main, s.pre, 50 + 2 * i, 75);
         if (i == 0) s.instance(copy);
       }
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive},
    {"ProjectOfMoreThan8192Items",
     [](KXNestedScene& s) {
       sProjectOnly(s);
       // Picture, Pre, Main and Footage exist already, so the project holds at least 8196 items
       // and passes the limit before any root is accepted.
       for (int i = 0; i < 8192; ++i) s.model.addFolder("Folder");
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive | kRecent | kProject},
    {"ProjectOfMoreThan2048Compositions",
     [](KXNestedScene& s) {
       sProjectOnly(s);
       // With Pre and Main this makes 2050 compositions, two over the limit.
       for (int i = 0; i < 2048; ++i) s.model.addComp("Empty", 16, 16);
     },
     0, 0, 0, 0, kKXOccurrenceKindLayerIds, 0, 0, kActive | kRecent | kProject},
    {"ProjectOfExactly2048Compositions",
     [](KXNestedScene& s) {
       sProjectOnly(s);
       // Pre and Main bring the count to exactly 2048, which is still accepted; together with the
       // case above this fixes the limit as inclusive.
       for (int i = 0; i < 2046; ++i) s.model.addComp("Empty", 16, 16);
     },
     0, 1, 3, 1, kKXOccurrenceKindLayerIds, 1, 0, kActive | kRecent | kProject},
    {"InactiveCameraIsPassedOver",
     [](KXNestedScene& s) {
       sTwo(s);
       KXSimLayer& turned = *s.main.layer(s.instances[1].chain[0]);
       turned.threeD = true;
       turned.rotationY.set(-25);
       // Neither this camera nor the ended one may be used: one is switched off, the other ends at
       // -1 s, before the rendered time 0. Using either would give a matrix different from the
       // host's own.
       KXSimLayer& off = *s.main.addLayer(KXSimLayerKind::kCamera, "Switched off");
       off.position.set(0, 0, -300);
       off.videoActive = false;
       KXSimLayer& ended = *s.main.addLayer(KXSimLayerKind::kCamera, "Ended");
       ended.position.set(50, 0, -400);
       ended.outPoint = -1;
       KXSimLayer& used = *s.main.addLayer(KXSimLayerKind::kCamera, "Used");
       // The camera stands off centre at x = 200, 900 away with a zoom of 700, so its view cannot
       // be mistaken for a plain 2D placement.
       used.position.set(kW / 2.0 + 40, kH / 2.0, -900);
       used.camera.zoom.set(700);
     },
     1, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 1, kActive},
    {"SecondInstanceTurnedInThreeD",
     [](KXNestedScene& s) {
       sTwo(s);
       KXSimLayer& turned = *s.main.layer(s.instances[1].chain[0]);
       turned.threeD = true;
       // A layer turned about y has no flat 2D placement in main; it has to go through the camera,
       // hence the expected projected value of 1.
       turned.rotationY.set(30);
       KXSimLayer& camera = *s.main.addLayer(KXSimLayerKind::kCamera, "Camera");
       camera.position.set(kW / 2.0, kH / 2.0, -s.main.defaultCameraZoom);
     },
     1, 1, 1, 1, kKXOccurrenceKindLayerIds, 1, 1, kActive},
};

// What pre-render handed over for one instance.
struct KXOccurrenceRender {
  PF_Err preErr = PF_Err_NONE;
  PF_Err renderErr = PF_Err_NONE;
  // Stays zero when no digest arrives, which reads as unresolved; tests that depend on the key
  // check the digest's size or the resolved field.
  KXSelfOccurrenceKey key{};
  std::vector<uint8_t> digest;
  bool selfPlaneValid = false;
  bool selfPlaneProjected = false;
  A_Matrix4 selfPlaneLayerToView{};
  unsigned stages = 0;
};

class SelfOccurrenceOnHost : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // An assertion that fails inside the helper returns from the helper alone; this wrapper makes
    // SetUp stop too, before the host is used.
    ASSERT_NO_FATAL_FAILURE(kxTestStartHost(&host, KX_TEST_PLUGIN_MAC, kW, kH));
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(0, kxTestPicture(kW, kH, 8)));
    ASSERT_TRUE(effect->setPopup(kSilhouetteFrom, kSelfLayer));

    KXSimModel& model = host->model();
    model.addFootage("Picture", kW, kH);
    KXSimComp& pre = model.addComp("Pre", kPW, kPH);
    KXSimComp& main = model.addComp("Main", kW, kH);
    KXSimLayer& shape = *pre.addLayer(KXSimLayerKind::kShape, "Shape");
    shape.position.set(kPW / 2.0, kPH / 2.0);
    KXSimLayer& adjust = *pre.addLayer(KXSimLayerKind::kAdjustment, "Adjust");
    // The masked bounds are 110 by 60 inside a precomposition of 160 by 90, so they differ from
    // the full layer and cannot be swapped for it unnoticed.
    adjust.maskedBoundsSet = true;
    adjust.maskedBounds = A_FloatRect{20, 15, 130, 75};
    model.placeEffect(*effect, pre.id(), adjust.id);
    // Main is both active and most recent, so a case that leaves these alone resolves in the first
    // stage.
    model.activeItem = model.mostRecentComp = main.id();
    scene.reset(new KXNestedScene{*host, model, main, pre, adjust, {}});
    // Drops the calls logged during setup. The test of the ambiguous request reads the log without
    // clearing it first and relies on this.
    host->clearCaptures();
  }

  void TearDown() override
  {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when there may be no host.
    if (!host) return;
    // Faults go first so that they cannot disturb the effect's release, and the effect goes before
    // the balance is checked because what it still holds would count as outstanding.
    host->faults().clear();
    effect.reset();
    EXPECT_TRUE(host->balanced()) << host->describeCounters();
  }

  // Pre-render and render of one instance, with what the effect told the host.
  KXOccurrenceRender renderInstance(size_t index, const KXSimRenderOptions& options = {})
  {
    KXOccurrenceRender out;
    // The stages are read from the call log below, so calls of an earlier render in the same test
    // must not remain in it.
    host->clearCaptures();
    const PF_LRect request = kxSimInstanceRequest(*effect, scene->instances.at(index), options);
    EXPECT_FALSE(kxSimRectEmpty(request));
    KXSimSmartRender smart(*effect, request, options);
    out.preErr = smart.preRender();
    for (const std::vector<uint8_t>& mix : smart.preRecord().mixIns) {
      // The digest is recognised among the mixed-in blocks by its size alone; if several blocks
      // had that size, the last would be taken.
      if (mix.size() == sizeof(KXPreRenderDigest)) out.digest = mix;
    }
    // The occurrence key is the leading part of the digest. Copying it avoids reading a struct
    // from a byte buffer that may not be aligned for it.
    if (out.digest.size() >= sizeof(KXSelfOccurrenceKey)) std::memcpy(&out.key, out.digest.data(), sizeof(out.key));
    if (const void* data = smart.renderInput().pre_render_data) {
      const KXGlassRenderFrame* frame = static_cast<const KXGlassRenderFrame*>(data);
      out.selfPlaneValid = frame->selfPlaneValid != 0;
      out.selfPlaneProjected = frame->selfPlaneProjected != 0;
      out.selfPlaneLayerToView = frame->selfPlaneLayerToView;
    }
    // Read before render runs, so that calls made while rendering are not taken for search stages.
    for (const std::string& call : host->captures().calls) {
      if (call == "AEGP_GetActiveItem") out.stages |= kActive;
      if (call == "AEGP_GetMostRecentlyUsedComp") out.stages |= kRecent;
      if (call == "AEGP_GetNumProjects") out.stages |= kProject;
    }
    host->faults().clear();  // the render reads the project through faults of its own
    // After a failed pre-render nothing is rendered and renderErr keeps PF_Err_NONE, so renderErr
    // means something only together with preErr.
    if (out.preErr == PF_Err_NONE) out.renderErr = smart.render();
    return out;
  }

  // Call this after the render, or after dropPreRenderData when a test stops at pre-render, since
  // data still held for the render would count as outstanding.
  void expectNothingOutstanding()
  {
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.checkoutsOutstanding, 0);
    EXPECT_EQ(c.layerPixelsOutstanding, 0);
    EXPECT_EQ(c.suitesOutstanding, 0);
    EXPECT_EQ(c.commandsLeavingSuites, 0);
    EXPECT_EQ(c.streamRefsOutstanding, 0);
    EXPECT_EQ(c.streamValuesOutstanding, 0);
    EXPECT_EQ(c.aegpBadCalls, 0);
    EXPECT_EQ(c.renderMisuses, 0);
    EXPECT_EQ(c.escapedExceptions, 0);
  }

  // Members are destroyed in reverse order, so the host, declared first, outlives the effect and
  // the scene that refer to it.
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  std::unique_ptr<KXNestedScene> scene;
};

// The parameter interface is added in a derived class so that the plain TEST_F tests can share the
// fixture without having a parameter.
class SelfOccurrenceScenes : public SelfOccurrenceOnHost, public ::testing::WithParamInterface<KXSceneCase> {};

TEST_P(SelfOccurrenceScenes, ResolvesTheRenderedInstance)
{
  const KXSceneCase& c = GetParam();
  // Faults set by the builder act on pre-render only, because renderInstance clears them before it
  // renders.
  c.build(*scene);
  ASSERT_LT(c.rendered, scene->instances.size());
  const KXOccurrenceRender r = renderInstance(c.rendered);
  EXPECT_EQ(r.preErr, PF_Err_NONE);
  EXPECT_EQ(r.renderErr, PF_Err_NONE);
  ASSERT_EQ(r.digest.size(), sizeof(KXPreRenderDigest));
  EXPECT_EQ(r.key.resolved, c.resolved);
  EXPECT_EQ(r.key.rootSource, c.rootSource);
  EXPECT_EQ(r.key.depth, c.depth);
  EXPECT_EQ(r.key.kind, c.kind);
  EXPECT_EQ(r.key.equivalentPaths, c.equivalentPaths);
  EXPECT_EQ(r.key.projected, c.projected);
  EXPECT_EQ(r.key.reserved, 0);
  EXPECT_EQ(r.stages, c.stages);
  EXPECT_EQ(r.selfPlaneValid, c.resolved == 1);
  EXPECT_EQ(r.selfPlaneProjected, c.projected == 1);
  if (c.resolved) {
    EXPECT_EQ(r.key.rootItemId, static_cast<int32_t>(scene->instances[c.rendered].root));
    // The comparison is bit for bit: the matrix in the cache identity must be the one the frame is
    // drawn with, or a cached frame could stand for another placement.
    EXPECT_EQ(std::memcmp(r.key.transform, &r.selfPlaneLayerToView, sizeof(r.key.transform)), 0);
    // The occurrence places the layer where the host renders it.
    A_Matrix4 expected;
    // The expected matrix comes from the simulated host's own view of the instance at time 0, not
    // from the effect.
    ASSERT_TRUE(kxSimInstanceLayerToView(host->model(), *effect, scene->instances[c.rendered], 0.0, &expected));
    for (int i = 0; i < 16; ++i) {
      // The tolerance is absolute near zero and relative for large entries: for an expected 160 it
      // is 161e-9.
      EXPECT_NEAR(r.selfPlaneLayerToView.mat[i / 4][i % 4], expected.mat[i / 4][i % 4],
                  1e-9 * (1 + std::fabs(expected.mat[i / 4][i % 4])))
          << "entry " << i;
    }
  } else {
    KXSelfOccurrenceKey none;  // no occurrence: kind 3, every other byte 0
    std::memset(&none, 0, sizeof(none));
    none.kind = kKXOccurrenceKindLayerIds;
    // The whole key is compared as bytes because it is part of the digest: a stray value left by
    // an abandoned search would change the cache identity.
    EXPECT_EQ(std::memcmp(&r.key, &none, sizeof(none)), 0);
  }
  if (c.kind == kKXOccurrenceKindLayerIds && c.resolved) {
    // The identity has room for eight ids, outermost first, with zeros after the last. A chain of
    // one gives its id and seven zeros; the chain of ten does not fit and is identified by a
    // fingerprint, which this check leaves out.
    uint32_t ids[8];
    std::memcpy(ids, r.key.identity, sizeof(ids));
    const std::vector<AEGP_LayerIDVal>& chain = scene->instances[c.rendered].chain;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ids[i], i < chain.size() ? chain[i] : 0u) << "id " << i;
  }
  expectNothingOutstanding();
}

// The generator puts the row's name at the end of the test name in place of its index, so names
// must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Table, SelfOccurrenceScenes, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<KXSceneCase>& info) { return info.param.name; });

TEST_F(SelfOccurrenceOnHost, SameInstanceSameIdentityOtherInstanceAnother)
{
  sTwo(*scene);
  const KXOccurrenceRender first = renderInstance(0);
  const KXOccurrenceRender again = renderInstance(0);
  const KXOccurrenceRender second = renderInstance(1);
  ASSERT_EQ(first.digest.size(), sizeof(KXPreRenderDigest));
  ASSERT_EQ(second.digest.size(), sizeof(KXPreRenderDigest));
  // Rendering the same instance again must give the same bytes, or the host could never reuse the
  // frame.
  EXPECT_EQ(first.digest, again.digest);
  EXPECT_NE(first.digest, second.digest);
  // The digests could differ through something else they contain; comparing the keys shows that
  // the occurrence itself tells the instances apart.
  EXPECT_NE(std::memcmp(&first.key, &second.key, sizeof(first.key)), 0);
  expectNothingOutstanding();
}

TEST_F(SelfOccurrenceOnHost, DownsampledRequestChoosesTheSameInstance)
{
  sTwo(*scene);
  KXSimRenderOptions half;
  half.downsampleX = half.downsampleY = PF_RationalScale{1, 2};
  const KXOccurrenceRender full = renderInstance(1);
  const KXOccurrenceRender small = renderInstance(1, half);
  // Checked before the keys are compared, since two unresolved keys would be equal as well.
  EXPECT_EQ(small.key.resolved, 1);
  EXPECT_EQ(std::memcmp(&full.key, &small.key, sizeof(full.key)), 0);
  expectNothingOutstanding();
}

TEST_F(SelfOccurrenceOnHost, RequestBetweenTwoInstancesIsAmbiguous)
{
  sTwo(*scene);
  // Shift the second copy so that the host's rectangle for the first lies 2 pixels from one
  // and 5 from the other: neither is clearly the one being rendered.
  KXSimLayer& second = *scene->main.layer(scene->instances[1].chain[0]);
  // At the same scale as the first copy, this one differs from it by 3.5 pixels in x and nothing
  // else.
  second.scale.set(100, 100, 100);
  second.position.set(103.5, 75);
  const PF_LRect a = kxSimInstanceRequest(*effect, scene->instances[0]);
  // The request is moved by hand, so the test drives pre-render directly; renderInstance would ask
  // for the exact rectangle of an instance.
  KXSimSmartRender smart(*effect, PF_LRect{a.left + 1, a.top, a.right + 1, a.bottom}, {});
  ASSERT_EQ(smart.preRender(), PF_Err_NONE);
  KXSelfOccurrenceKey key;
  std::memcpy(&key, smart.preRecord().mixIns.back().data(), sizeof(key));
  EXPECT_EQ(key.resolved, 0);
  bool mostRecentTried = false;
  for (const std::string& call : host->captures().calls) mostRecentTried |= call == "AEGP_GetMostRecentlyUsedComp";
  EXPECT_FALSE(mostRecentTried);  // an ambiguous stage ends the search
  // No render follows to use up the pre-render data, so it has to be released before the counters
  // are read.
  smart.dropPreRenderData();
  expectNothingOutstanding();
}

TEST_F(SelfOccurrenceOnHost, OrdinaryLayerIsNoOccurrence)
{
  sOne(*scene);
  // With the adjustment switch off the search is not entered at all, so no stage call appears even
  // though main shows the precomposition.
  scene->adjust.adjustment = false;
  const KXOccurrenceRender r = renderInstance(0);
  EXPECT_EQ(r.preErr, PF_Err_NONE);
  EXPECT_EQ(r.key.resolved, 0);
  EXPECT_EQ(r.stages, 0u);
  expectNothingOutstanding();
}

}  // namespace

namespace {

// Every host call the search makes, failed or throwing in turn: pre-render still succeeds, with
// or without an occurrence, and gives back everything it took.
TEST_F(SelfOccurrenceOnHost, EveryHostCallFailingOrThrowingLeavesPreRenderWhole)
{
  // Starting from the project-only scene makes the search pass through the active, recent and
  // project stages, so one scene reaches the calls of each of them.
  sProjectOnly(*scene);
  KXSimLayer& copy = *scene->main.layer(scene->instances[0].chain[0]);
  // The turned layer and the camera bring in the host calls that are needed to find a camera and
  // project through it.
  copy.threeD = true;
  copy.rotationY.set(20);
  KXSimLayer& camera = *scene->main.addLayer(KXSimLayerKind::kCamera, "Camera");
  camera.position.set(kW / 2.0, kH / 2.0, -scene->main.defaultCameraZoom);
  // Computed once, before faults are set, so that the disturbed runs receive the same request as
  // the undisturbed one.
  const PF_LRect request = kxSimInstanceRequest(*effect, scene->instances[0]);
  {
    KXSimSmartRender smart(*effect, request, {});
    ASSERT_EQ(smart.preRender(), PF_Err_NONE);
    KXSelfOccurrenceKey key;
    std::memcpy(&key, smart.preRecord().mixIns.back().data(), sizeof(key));
    ASSERT_EQ(key.resolved, 1);  // undisturbed, the project stage finds it through the camera
    ASSERT_EQ(key.projected, 1);
  }
  const char* calls[] = {"AEGP_GetEffectLayer", "AEGP_ConvertEffectToCompTime", "AEGP_GetLayerFlags",
                         "AEGP_GetLayerParentComp", "AEGP_GetItemFromComp", "AEGP_GetItemID",
                         "AEGP_GetLayerToWorldXform", "AEGP_GetLayerMaskedBounds", "AEGP_GetActiveItem",
                         "AEGP_GetItemType", "AEGP_GetCompFromItem", "AEGP_GetMostRecentlyUsedComp",
                         "AEGP_GetCompNumLayers", "AEGP_GetCompLayerByIndex", "AEGP_GetLayerSourceItemID",
                         "AEGP_GetLayerSourceItem", "AEGP_GetNumProjects", "AEGP_GetProjectByIndex",
                         "AEGP_GetFirstProjItem", "AEGP_GetNextProjItem", "AEGP_ConvertLayerToCompTime",
                         "AEGP_IsVideoActive", "AEGP_GetItemDimensions", "AEGP_GetLayerObjectType",
                         "AEGP_GetLayerStreamValue", "AEGP_GetLayerID", "AEGP_GetLayerIndex"};
  for (const char* call : calls) {
    // The first pass makes the call return an error, the second makes it throw; 27 calls give 54
    // pre-renders.
    for (int throws = 0; throws < 2; ++throws) {
      // Without this the faults of earlier passes would pile up, and the search could stop before
      // it reached the call under test.
      host->faults().clear();
      if (throws) {
        host->faults().throwOnCall(call);
      } else {
        host->faults().failCall(call, PF_Err_BAD_CALLBACK_PARAM);
      }
      // A layer's source item is asked for only when its source id cannot be read.
      if (std::string(call) == "AEGP_GetLayerSourceItem") {
        host->faults().failCall("AEGP_GetLayerSourceItemID", PF_Err_BAD_CALLBACK_PARAM);
      }
      host->clearCaptures();
      KXSimSmartRender smart(*effect, request, {});
      EXPECT_EQ(smart.preRender(), PF_Err_NONE) << call << (throws ? " throwing" : " failing");
      bool called = false;
      for (const std::string& c : host->captures().calls) called |= c == call;
      // Guards the list itself: if the search no longer makes a call, or stops before it, the case
      // fails instead of passing without having tested anything.
      EXPECT_TRUE(called) << call;
      smart.dropPreRenderData();
      expectNothingOutstanding();
    }
  }
  host->faults().clear();
}

}  // namespace
