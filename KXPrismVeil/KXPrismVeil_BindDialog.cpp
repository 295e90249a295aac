#include "KXPrismVeil_BindDialog.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_BindPanel.h"
#include "KXPrismVeil_BindSelection.h"
#include "KXPrismVeil_LayerName.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Strings.h"

uint8_t g_kxLastShapeListDialogChoice = kKXBindChoiceNewLayer;
KXPendingAutoBind g_kxPendingAutoBind = {};

namespace {

const char kNoUtilitySuite[] = "AEGP_UtilitySuite6 not available.";
const char kNoScripting[] = "Scripting unavailable in this host.";

bool sStartsWith(const char* text, const char* prefix)
{
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Runs the dialog and copies at most 255 characters of its answer into `answer` (empty when it
// could not run). The memory suite is taken before the script runs: without it the answer could
// be neither read nor freed, so the user is not shown a dialog whose answer would be lost.
void sAskUser(PF_InData* in_data, PF_OutData* out_data, const char* script, char* answer)
{
  answer[0] = '\0';
  try {
    KXSuiteScope<AEGP_MemorySuite1> memory(in_data, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
    AEGP_MemHandle result = nullptr;
    AEGP_MemHandle error = nullptr;
    {
      std::unique_ptr<KXSuiteScope<AEGP_UtilitySuite6>> utility;
      try {
        utility.reset(new KXSuiteScope<AEGP_UtilitySuite6>(in_data, kAEGPUtilitySuite,
                                                           kAEGPUtilitySuiteVersion6));
      } catch (PF_Err) {
        KXSetReturnMessageF(in_data, out_data, "%s", kNoUtilitySuite);
        return;
      }
      A_Boolean available = 0;
      if (!(*utility)->AEGP_IsScriptingAvailable ||
          (*utility)->AEGP_IsScriptingAvailable(&available) != 0 || !available ||
          !(*utility)->AEGP_ExecuteScript) {
        KXSetReturnMessageF(in_data, out_data, "%s", kNoScripting);
        return;
      }
      (*utility)->AEGP_ExecuteScript(g_kxAegpPluginId, script, 0, &result, &error);
    }
    // The error text is not shown: the dialog reports its own failures through its answer.
    if (result) kxCopyMemHandle(memory.get(), result, answer, kKXBindDialogAnswerBytes, 1);
    kxFreeMemHandle(memory.get(), result);
    kxFreeMemHandle(memory.get(), error);
  } catch (PF_Err) {
    // No memory suite: nothing ran, the answer stays empty and nothing changes.
  }
}

bool sBindExisting(PF_InData* in_data, PF_ParamDef* bound, A_long row, AEGP_LayerIDVal layerId)
{
  if (!bound || bound->param_type != PF_Param_ARBITRARY_DATA) return false;
  A_long count = 0;
  {
    KXShapeListLock lock(in_data, bound->u.arb_d.value);
    KXShapeListData* block = lock.data();
    if (!block) return false;
    count = static_cast<A_long>(kxShapeListRowsInUse(*block));
    if (row < 0 || row >= count) return false;
    block->rows[row].layerId = layerId;
    block->rows[row].broken = 0;
    block->selected = static_cast<uint16_t>(row);
  }
  kxShapeListSetUISelection(in_data->effect_ref, row, count);
  return true;
}

// The layer name as the host gives it matches the awaited one when every UTF-16 unit equals the
// stored byte read as an unsigned number, up to and including the terminator.
bool sSameName(const DRAWBOT_UTF16Char* layerName, const char* awaited)
{
  for (size_t i = 0; i < kKXPendingAutoBindNameBytes; ++i) {
    const DRAWBOT_UTF16Char byte = static_cast<unsigned char>(awaited[i]);
    if (layerName[i] != byte) return false;
    if (byte == 0) return true;
  }
  return false;
}

// The id of the first layer of the effect's composition whose name is the awaited one; 0 when
// there is none yet (or the composition cannot be read).
AEGP_LayerIDVal sFindAwaitedLayer(KXSuiteHandler& suites, PF_ProgPtr effect_ref, const char* name)
{
  const KXEffectCompLayers found = kxEffectCompLayers(suites, effect_ref);
  const AEGP_LayerSuite9* layers = found.layers;
  A_long numLayers = 0;
  if (!found.comp || !layers->AEGP_GetCompNumLayers ||
      layers->AEGP_GetCompNumLayers(found.comp, &numLayers) != 0 || !layers->AEGP_GetCompLayerByIndex ||
      !layers->AEGP_GetLayerID) {
    return 0;
  }
  for (A_long i = 0; i < numLayers; ++i) {
    AEGP_LayerH layer = nullptr;
    if (layers->AEGP_GetCompLayerByIndex(found.comp, i, &layer) != 0 || !layer) continue;
    // One unit more than a stored name can hold, so a longer layer name never matches.
    DRAWBOT_UTF16Char layerName[kKXPendingAutoBindNameBytes + 1];
    if (!kxLayerNameUtf16(layers, found.memory, g_kxAegpPluginId, layer, layerName,
                          kKXPendingAutoBindNameBytes + 1) ||
        !sSameName(layerName, name)) {
      continue;
    }
    AEGP_LayerIDVal id = 0;
    if (layers->AEGP_GetLayerID(layer, &id) == 0 && id != 0) return id;
  }
  return 0;
}

}  // namespace

bool kxParseLayerId(const char* text, AEGP_LayerIDVal* id)
{
  if (!text || !id) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Digits beyond the range stop counting at once: the value only has to be known to be too big.
  const uint64_t kMax = 0xFFFFFFFFull;
  uint64_t value = 0;
  bool digits = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    if (value <= kMax) value = value * 10 + (*p - '0');
  }
  if (!digits || negative || value == 0 || value > kMax) return false;
  *id = static_cast<AEGP_LayerIDVal>(value);
  return true;
}

KXBindAnswer kxParseBindAnswer(const char* answer)
{
  KXBindAnswer parsed;
  const char* p = answer ? answer : "";
  if ((p[0] == 'N' || p[0] == 'E') && p[1] == '|') {
    parsed.choice = p[0] == 'N' ? kKXBindChoiceNewLayer : kKXBindChoiceExistingLayer;
    p += 2;
  }
  if (p[0] == '\0' || sStartsWith(p, "CANCEL")) return parsed;
  if (sStartsWith(p, "ERROR:")) {
    parsed.kind = KXBindAnswerKind::kError;
    parsed.text = p;
  } else if (sStartsWith(p, "DEFERRED:")) {
    parsed.kind = KXBindAnswerKind::kDeferred;
    parsed.text = p + std::strlen("DEFERRED:");
  } else if (kxParseLayerId(p, &parsed.layerId)) {
    parsed.kind = KXBindAnswerKind::kLayer;
  }
  return parsed;
}

bool kxBuildBindDialogScript(uint8_t choice, char* buffer, size_t size)
{
  if (!buffer || size == 0) return false;
  const int n = std::snprintf(buffer, size, "var s_defaultRadio = %d;\n%s", static_cast<int>(choice),
                              kKXBindDialogScript);
  return n >= 0 && static_cast<size_t>(n) < size;
}

bool kxRunBindDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* bound, A_long row)
{
  char script[kKXBindDialogScriptBufferBytes];
  if (!kxBuildBindDialogScript(g_kxLastShapeListDialogChoice, script, sizeof(script))) return false;
  char answer[kKXBindDialogAnswerBytes];
  sAskUser(in_data, out_data, script, answer);

  const KXBindAnswer parsed = kxParseBindAnswer(answer);
  if (parsed.choice >= 0) g_kxLastShapeListDialogChoice = static_cast<uint8_t>(parsed.choice);
  switch (parsed.kind) {
    case KXBindAnswerKind::kError:
      KXSetReturnMessageF(in_data, out_data, "%s", parsed.text);
      return false;
    case KXBindAnswerKind::kDeferred: {
      // A newer deferred name replaces any earlier one, of whichever instance.
      KXPendingAutoBind& pending = g_kxPendingAutoBind;
      pending.instance = in_data ? in_data->effect_ref : nullptr;
      pending.row = row;
      std::snprintf(pending.name, sizeof(pending.name), "%s", parsed.text);
      pending.countdown = kKXPendingAutoBindEvents;
      pending.active = true;
      return false;
    }
    case KXBindAnswerKind::kLayer:
      return sBindExisting(in_data, bound, row, parsed.layerId);
    case KXBindAnswerKind::kNothing:
      break;
  }
  return false;
}

void kxDeferredBindStep(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* bound,
                        PF_EventExtra* event)
{
  KXPendingAutoBind& pending = g_kxPendingAutoBind;
  if (!pending.active || !in_data || pending.instance != in_data->effect_ref) return;
  const int32_t left = pending.countdown;
  pending.countdown = left - 1;
  if (left <= 1) {
    pending.active = false;
    return;
  }
  KXSuiteHandler suites(in_data);
  const AEGP_LayerIDVal layerId = sFindAwaitedLayer(suites, in_data->effect_ref, pending.name);
  if (layerId == 0 || !bound || bound->param_type != PF_Param_ARBITRARY_DATA) return;
  const A_long row = pending.row;
  A_long count = 0;
  {
    KXShapeListLock lock(in_data, bound->u.arb_d.value);
    KXShapeListData* block = lock.data();
    if (!block) return;
    count = static_cast<A_long>(kxShapeListRowsInUse(*block));
    if (row < 0 || row >= count) return;  // the row went away: keep waiting until it expires
    block->rows[row].layerId = layerId;
    block->rows[row].enabled = 1;
    block->rows[row].broken = 0;
    block->selected = static_cast<uint16_t>(row);
  }
  kxShapeListSetUISelection(in_data->effect_ref, row, count);
  bound->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
  pending.active = false;
  kxBindPanelInvalidate(suites, event);
  if (out_data) out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
  if (event) event->evt_out_flags |= PF_EO_UPDATE_NOW;
}
