// The little state the effect keeps for the whole process. None of it is saved with projects.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "hostsdk.h"

// The AEGP plug-in id and whether registration succeeded; written once, by the first global
// setup, and read without a lock afterwards. 0 / false until then, and for good when it failed.
extern AEGP_PluginID g_kxAegpPluginId;
extern bool g_kxAegpPluginIdValid;

// The Bind List panel's selected row per effect instance (keyed by the instance's effect_ref).
// Only ever used under g_kxShapeListUIStateMutex, and no other lock is taken while it is held.
extern std::unordered_map<PF_ProgPtr, uint16_t> g_kxShapeListUISelections;
extern std::mutex g_kxShapeListUIStateMutex;

// Forgets the instance's selected row, so its next panel use starts from the stored block.
void kxForgetShapeListUISelection(PF_InData* in_data);

// Forgets every instance's selected row.
void kxClearShapeListUISelections();
