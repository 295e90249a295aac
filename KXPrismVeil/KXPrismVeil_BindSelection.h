// The Bind List panel's selected row per effect instance: kept in the process-wide map of
// KXPrismVeil_ProcessState.h (never saved), seeded from the block's stored row.
#pragma once

#include <cstdint>

#include "hostsdk.h"

// The row the panel shows selected for the instance. limit = min(count, 32); the fallback is 0
// for an empty list, else the stored row when below limit, else limit - 1. A null reference
// gives the fallback without touching the map; an instance without an entry gets the fallback
// as its entry; an entry is brought within the list (0 when empty, limit - 1 when beyond) and
// written back. A failed insertion gives the fallback.
uint16_t kxShapeListGetUISelection(PF_ProgPtr effect_ref, uint16_t storedSelected, A_long count);

// Sets the instance's selected row: 0 when row < 0 or the list is empty, else row clamped below
// min(count, 32). True when the map changed (a new entry or a different value).
bool kxShapeListSetUISelection(PF_ProgPtr effect_ref, A_long row, A_long count);
