#include "KXPrismVeil_ProcessState.h"

AEGP_PluginID g_kxAegpPluginId = 0;
bool g_kxAegpPluginIdValid = false;

std::unordered_map<PF_ProgPtr, uint16_t> g_kxShapeListUISelections;
std::mutex g_kxShapeListUIStateMutex;

void kxForgetShapeListUISelection(PF_InData* in_data)
{
  if (in_data == nullptr || in_data->effect_ref == nullptr) {
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
    g_kxShapeListUISelections.erase(in_data->effect_ref);
  } catch (...) {
    // A lock that cannot be taken leaves a stale row behind; the instance still sets up.
  }
}

void kxClearShapeListUISelections()
{
  try {
    std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
    g_kxShapeListUISelections.clear();
  } catch (...) {
  }
}
