// The bind dialog through the simulated host's script engine: the answer protocol as one table
// (cancel, existing layer, new layer, error text, malformed, over-long, negative and huge ids,
// and the dialog's own failures), the remembered choice, the deferred bind that only its own
// instance applies, and a bound row that survives save and restore with its selection.
#include "e2e/test_bind_panel_host.h"

namespace {

constexpr A_long L = 10, T = 20, R = 410;
constexpr A_long kM0 = T + 22 + 18, kM1 = kM0 + 36, kM2 = kM1 + 36;

const std::vector<KXTestRow> kStartRows = {{0, 1, 0}, {2, 0, 1}, {3, 1, 0}};

enum class KXEngine { kAnswer, kFail, kThrow, kNoScripting, kNoUtilitySuite, kNoMemorySuite, kFailCall };

struct KXAnswerCase {
  const char* name;
  KXEngine engine;
  std::string answer;       // the answer (kAnswer), the error text (kThrow) or the failing call
  uint32_t row1LayerAfter;  // row 1 is clicked; it starts bound to 2, broken, switched off
  std::string message;      // the return message
  int rememberedChoice;     // s_defaultRadio of the next dialog
  bool ran;                 // the engine got the dialog
};

void PrintTo(const KXAnswerCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongError = "ERROR: " + std::string(300, 'e');

const KXAnswerCase kAnswers[] = {
    {"Cancel", KXEngine::kAnswer, "CANCEL", 2, "", 0, true},
    {"Empty", KXEngine::kAnswer, "", 2, "", 0, true},
    {"ExistingLayer", KXEngine::kAnswer, "E|3", 3, "", 1, true},
    {"ExistingLayerWithTrailingText", KXEngine::kAnswer, "E|123abc", 123, "", 1, true},
    {"LayerWithoutChoice", KXEngine::kAnswer, "17", 17, "", 0, true},
    {"ExistingChosenNoLayer", KXEngine::kAnswer, "E|CANCEL", 2, "", 1, true},
    {"NewChosenCancelled", KXEngine::kAnswer, "N|CANCEL", 2, "", 0, true},
    {"NewLayerDeferred", KXEngine::kAnswer, "N|DEFERRED:Prism Veil Shape 1", 2, "", 0, true},
    {"ErrorText", KXEngine::kAnswer, "ERROR: No active comp - open a comp before binding.", 2,
     "ERROR: No active comp - open a comp before binding.", 0, true},
    {"ErrorAfterChoice", KXEngine::kAnswer, "E|ERROR: boom", 2, "ERROR: boom", 1, true},
    {"OverLongErrorIsCut", KXEngine::kAnswer, kLongError, 2, kLongError.substr(0, 255), 0, true},
    {"OverLongIdAnswerIsReadToItsLimit", KXEngine::kAnswer, "E|42" + std::string(400, ' '), 42, "", 1, true},
    {"Malformed", KXEngine::kAnswer, "hello", 2, "", 0, true},
    {"MalformedPrefix", KXEngine::kAnswer, "X|5", 2, "", 0, true},
    {"Zero", KXEngine::kAnswer, "E|0", 2, "", 1, true},
    {"NegativeIdIsNoId", KXEngine::kAnswer, "E|-5", 2, "", 1, true},
    {"LargestId", KXEngine::kAnswer, "E|4294967295", 4294967295u, "", 1, true},
    {"IdBeyondRange", KXEngine::kAnswer, "E|4294967296", 2, "", 1, true},
    {"HugeId", KXEngine::kAnswer, "E|99999999999999999999999", 2, "", 1, true},
    {"CallFails", KXEngine::kFail, "", 2, "", 0, true},
    {"ScriptThrows", KXEngine::kThrow, "Error: boom", 2, "", 0, true},
    {"ScriptingUnavailable", KXEngine::kNoScripting, "", 2, "Scripting unavailable in this host.", 0, false},
    {"NoUtilitySuite", KXEngine::kNoUtilitySuite, "", 2, "AEGP_UtilitySuite6 not available.", 0, false},
    {"NoMemorySuite", KXEngine::kNoMemorySuite, "", 2, "", 0, false},
    {"AvailabilityCallFails", KXEngine::kFailCall, "AEGP_IsScriptingAvailable", 2,
     "Scripting unavailable in this host.", 0, false},
    {"AnswerSizeFails", KXEngine::kFailCall, "AEGP_GetMemHandleSize", 2, "", 0, true},
    {"AnswerLockFails", KXEngine::kFailCall, "AEGP_LockMemHandle", 2, "", 0, true},
};

class KXBindDialogAnswerTest : public KXBindPanelCaseTest<KXAnswerCase> {};

TEST_P(KXBindDialogAnswerTest, AnswerDecidesTheBind)
{
  const KXAnswerCase& c = GetParam();
  setBlock(kxTestRowsBlock(kStartRows, 0));
  KXSimScriptEngine& engine = host->script();
  switch (c.engine) {
    case KXEngine::kAnswer: engine.answer(c.answer); break;
    case KXEngine::kFail: engine.fail(PF_Err_INTERNAL_STRUCT_DAMAGED); break;
    case KXEngine::kThrow: engine.throwError(c.answer); break;
    case KXEngine::kNoScripting: host->config().scriptingAvailable = false; break;
    case KXEngine::kNoUtilitySuite: host->faults().removeSuite(kAEGPUtilitySuite); break;
    case KXEngine::kNoMemorySuite: host->faults().removeSuite(kAEGPMemorySuite); break;
    case KXEngine::kFailCall: host->faults().failCall(c.answer, PF_Err_BAD_CALLBACK_PARAM); break;
  }
  const KXSimPanelOutcome outcome = panel->click(R - 60, kM1);
  host->faults().clear();
  host->config().scriptingAvailable = true;

  EXPECT_EQ(outcome.err, PF_Err_NONE);
  EXPECT_EQ(host->script().runs(), c.ran ? 1 : 0);
  EXPECT_EQ(outcome.message, c.message);
  const KXTestBytes after = block();
  const bool bound = c.row1LayerAfter != 2;
  EXPECT_EQ(kxTestRowOf(after, 1).layerId, c.row1LayerAfter);
  // A bind clears the broken mark, keeps the enable switch and selects the row.
  EXPECT_EQ(kxTestRowOf(after, 1).broken, bound ? 0 : 1);
  EXPECT_EQ(kxTestRowOf(after, 1).enabled, 0);
  EXPECT_EQ(kxTestSelected(after), bound ? 1 : 0);
  EXPECT_EQ(kxTestCount(after), 3);
  EXPECT_EQ(!outcome.changed.empty(), bound);
  EXPECT_EQ(outcome.eventFlags, bound ? PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW : PF_EO_HANDLED_EVENT);
  EXPECT_EQ(outcome.invalidated.size(), bound ? 1u : 0u);
  EXPECT_EQ(drawnSelection(), bound ? 1 : 0);
  // Every handle the engine handed out was freed.
  EXPECT_EQ(host->counters().memHandlesOutstanding, 0);

  // The next dialog opens on the remembered choice.
  host->script().answer("CANCEL");
  panel->click(R - 60, kM0);
  EXPECT_EQ(host->script().lastDefaultRadio(), c.rememberedChoice);
}

INSTANTIATE_TEST_SUITE_P(Protocol, KXBindDialogAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<KXAnswerCase>& info) { return info.param.name; });

// ---- The dialog and the deferred bind on both forms -----------------------------------------------

class KXBindDialogTest : public KXBindPanelTest {
 protected:
  void defer(KXSimPanel& on, A_long middle)
  {
    host->script().answerNewShapeLayer();
    const KXSimPanelOutcome outcome = on.click(R - 60, middle);
    ASSERT_EQ(outcome.err, PF_Err_NONE);
    ASSERT_TRUE(outcome.changed.empty());
  }
  AEGP_LayerIDVal layerNamed(const std::string& name) const
  {
    for (const KXSimLayer& layer : comp->layers) {
      if (layer.name == name) return layer.id;
    }
    return 0;
  }
};

TEST_P(KXBindDialogTest, TheEngineIsGivenTheDialogWithTheRememberedChoice)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  panel->click(R - 60, kM0);
  const std::vector<std::string> scripts = host->captures().scripts;
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].rfind("var s_defaultRadio = 0;\n", 0), 0u);
  EXPECT_EQ(scripts[0].size(), std::string("var s_defaultRadio = 0;\n").size() + 6445);
  EXPECT_EQ(host->script().lastDefaultRadio(), 0);
  EXPECT_EQ(host->script().foreignScripts(), 0);
}

TEST_P(KXBindDialogTest, NewLayerIsBoundAtTheNextEventOnceItExists)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  defer(*panel, kM1);
  EXPECT_EQ(kxTestRowOf(block(), 1).layerId, 2u);

  // Before the host's idle moment there is no layer: nothing happens.
  KXSimPanelOutcome outcome = panel->draw();
  EXPECT_TRUE(outcome.changed.empty());
  EXPECT_EQ(host->script().runIdleTasks(*host), 1);
  const AEGP_LayerIDVal made = layerNamed("Prism Veil Shape 1");
  ASSERT_NE(made, 0u);

  outcome = panel->cursor(0, 0);
  EXPECT_EQ(outcome.changed, std::vector<PF_ParamIndex>{kKXTestBoundShapes});
  EXPECT_EQ(outcome.outFlags & PF_OutFlag_FORCE_RERENDER, PF_OutFlag_FORCE_RERENDER);
  EXPECT_EQ(outcome.eventFlags, PF_EO_UPDATE_NOW | PF_EO_HANDLED_EVENT);
  EXPECT_EQ(outcome.invalidated.size(), 1u);
  const KXTestRow row = kxTestRowOf(block(), 1);
  EXPECT_EQ(row.layerId, made);
  EXPECT_EQ(row.enabled, 1);
  EXPECT_EQ(row.broken, 0);
  EXPECT_EQ(kxTestSelected(block()), 1);
  EXPECT_EQ(drawnSelection(), 1);

  // Bound once: later events change nothing.
  EXPECT_TRUE(panel->draw().changed.empty());
  // The dialog remembers the new-layer choice.
  host->script().answer("CANCEL");
  panel->click(R - 60, kM0);
  EXPECT_EQ(host->script().lastDefaultRadio(), 0);
}

TEST_P(KXBindDialogTest, NewLayerTakesTheFirstFreeName)
{
  comp->addLayer(KXSimLayerKind::kShape, "Prism Veil Shape 1");
  comp->addLayer(KXSimLayerKind::kShape, "Prism Veil Shape 3");
  setBlock(kxTestRowsBlock(kStartRows, 0));
  defer(*panel, kM0);
  host->script().runIdleTasks(*host);
  panel->draw();
  EXPECT_EQ(kxTestRowOf(block(), 0).layerId, layerNamed("Prism Veil Shape 2"));
  EXPECT_NE(layerNamed("Prism Veil Shape 2"), 0u);
}

TEST_P(KXBindDialogTest, DeferredBindBelongsToItsInstanceOnly)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  KXSecondInstance other(*host, *comp, kxTestRowsBlock(kStartRows, 0), PF_Rect{L, T, R, B});
  ASSERT_TRUE(other.ready);
  defer(*panel, kM0);
  host->script().runIdleTasks(*host);
  // The other instance's events neither bind nor count the record down.
  for (int i = 0; i < 70; ++i) EXPECT_TRUE(other.panel->draw().changed.empty());
  EXPECT_EQ(kxTestRowOf(other.block(), 0).layerId, 0u);
  EXPECT_EQ(panel->draw().changed, std::vector<PF_ParamIndex>{kKXTestBoundShapes});
  EXPECT_EQ(kxTestRowOf(block(), 0).layerId, layerNamed("Prism Veil Shape 1"));
}

TEST_P(KXBindDialogTest, ANewerDeferredNameReplacesAnyEarlierOne)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  KXSecondInstance other(*host, *comp, kxTestRowsBlock(kStartRows, 0), PF_Rect{L, T, R, B});
  ASSERT_TRUE(other.ready);
  defer(*panel, kM0);        // awaits "Prism Veil Shape 1" for this instance
  host->script().runIdleTasks(*host);
  defer(*other.panel, kM2);  // awaits "Prism Veil Shape 2" for the other one
  host->script().runIdleTasks(*host);
  EXPECT_TRUE(panel->draw().changed.empty());
  EXPECT_EQ(kxTestRowOf(block(), 0).layerId, 0u);
  EXPECT_EQ(other.panel->draw().changed, std::vector<PF_ParamIndex>{kKXTestBoundShapes});
  EXPECT_EQ(kxTestRowOf(other.block(), 2).layerId, layerNamed("Prism Veil Shape 2"));
}

// The record is looked for on 59 events of its instance and dropped on the 60th.
TEST_P(KXBindDialogTest, DeferredBindExpiresOnTheSixtiethEvent)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  defer(*panel, kM0);
  for (int i = 0; i < 58; ++i) panel->cursor(0, 0);
  host->script().runIdleTasks(*host);
  EXPECT_EQ(panel->draw().changed, std::vector<PF_ParamIndex>{kKXTestBoundShapes});  // the 59th

  comp->removeLayer(layerNamed("Prism Veil Shape 1"));
  setBlock(kxTestRowsBlock(kStartRows, 0));
  defer(*panel, kM0);
  for (int i = 0; i < 59; ++i) panel->cursor(0, 0);
  host->script().runIdleTasks(*host);
  EXPECT_TRUE(panel->draw().changed.empty());  // the 60th: dropped
  EXPECT_TRUE(panel->draw().changed.empty());
  EXPECT_EQ(kxTestRowOf(block(), 0).layerId, 0u);
}

TEST_P(KXBindDialogTest, RenamedLayerIsNeverBound)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  defer(*panel, kM0);
  host->script().runIdleTasks(*host);
  comp->layer(layerNamed("Prism Veil Shape 1"))->name = "Renamed";
  for (int i = 0; i < 65; ++i) EXPECT_TRUE(panel->draw().changed.empty());
  // A longer name that starts with the awaited one is another name.
  comp->layer(layerNamed("Renamed"))->name = "Prism Veil Shape 12";
  EXPECT_TRUE(panel->draw().changed.empty());
  EXPECT_EQ(kxTestRowOf(block(), 0).layerId, 0u);
}

// A row removed meanwhile leaves the record waiting: once the row is back, the layer is bound.
TEST_P(KXBindDialogTest, RemovedRowKeepsTheRecordPending)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  defer(*panel, kM2);
  panel->click(R - 20, kM2);  // removes row 2 before the layer exists
  EXPECT_EQ(kxTestCount(block()), 2);
  host->script().runIdleTasks(*host);
  EXPECT_TRUE(panel->draw().changed.empty());
  panel->click(R - 50, T + 10);  // adds row 2 again; the deferred step runs before the click
  EXPECT_EQ(panel->draw().changed, std::vector<PF_ParamIndex>{kKXTestBoundShapes});
  EXPECT_EQ(kxTestRowOf(block(), 2).layerId, layerNamed("Prism Veil Shape 1"));
}

TEST_P(KXBindDialogTest, MissingSuiteDuringTheDeferredStepFailsTheEvent)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  defer(*panel, kM0);
  host->faults().removeSuite(kAEGPLayerSuite);
  const KXSimPanelOutcome outcome = panel->draw();
  host->faults().clear();
  EXPECT_EQ(outcome.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->counters().suitesOutstanding, 0);
}

TEST_P(KXBindDialogTest, WithoutAnActiveCompositionTheDialogSaysSo)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  host->model().activeItem = 0;
  host->script().answerNewShapeLayer();
  const KXSimPanelOutcome outcome = panel->click(R - 60, kM0);
  EXPECT_EQ(outcome.message, "ERROR: No active comp - open a comp before binding.");
  EXPECT_EQ(host->script().runIdleTasks(*host), 0);
}

// A bound row and the stored selection come back from a saved project; a new instance shows it.
TEST_P(KXBindDialogTest, BoundRowSurvivesSaveAndRestoreWithItsSelection)
{
  setBlock(kxTestRowsBlock(kStartRows, 0));
  host->script().answer("E|3");
  panel->click(R - 60, kM1);
  ASSERT_EQ(kxTestRowOf(block(), 1).layerId, 3u);

  KXSimSavedProject project;
  ASSERT_EQ(kxSimSaveProject(*effect, &project), PF_Err_NONE);
  KXSimEffect restored(*host);
  ASSERT_EQ(restored.paramsSetup(), PF_Err_NONE);
  ASSERT_EQ(kxSimRestoreProject(restored, project), PF_Err_NONE);
  host->model().placeEffect(restored, comp->id(), 1);
  {
    EXPECT_EQ(restored.arbitraryBytes(kKXTestBoundShapes), block());
    KXSimPanel restoredPanel(restored, PF_Rect{L, T, R, B});
    restoredPanel.draw();
    const std::vector<KXSimDrawCall> calls = restoredPanel.canvas().calls();
    const KXSimDrawCall* band = kxTestRectAt(calls, L, T + 22 + 36, R - L, 36);
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(kxTestSameColor(band->color, kTestSelectedRow));
    ASSERT_NE(kxTestTextAt(calls, L + 30, T + 22 + 36 + 14), nullptr);
    EXPECT_EQ(kxTestTextAt(calls, L + 30, T + 22 + 36 + 14)->utf8, "#2  layer #3");
    EXPECT_EQ(kxTestTextAt(calls, L + 30, T + 22 + 36 + 28)->utf8, "3. Shape B");
  }
  host->model().unplaceEffect(restored);
}

INSTANTIATE_TEST_SUITE_P(Forms, KXBindDialogTest, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

}  // namespace
