/*
 * Looks up and updates one selected row per effect reference in a shared map, with both functions
 * holding the same mutex. Rows are clamped to the current list before they are stored, and the
 * getter clamps again because the count may have shrunk since.
 */
#include "KXPrismVeil_BindSelection.h"

#include <algorithm>
#include <new>

#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_ProcessState.h"

namespace {

A_long sLimit(A_long count)
{
  return std::min<A_long>(std::max<A_long>(count, 0), kKXShapeListMaxRows);
}

// 0 for an empty list, else `row` held within the rows in use.
uint16_t sWithin(A_long row, A_long count)
{
  const A_long limit = sLimit(count);
  if (limit == 0 || row < 0) return 0;
  // With 5 rows in use, row 7 becomes 4; the result stays below the row limit, so the narrowing
  // loses nothing.
  return static_cast<uint16_t>(row < limit ? row : limit - 1);
}

}  // namespace

uint16_t kxShapeListGetUISelection(PF_ProgPtr effect_ref, uint16_t storedSelected, A_long count)
{
  const uint16_t fallback = sWithin(storedSelected, count);
  if (!effect_ref) return fallback;
  try {
    std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
    auto it = g_kxShapeListUISelections.find(effect_ref);
    if (it == g_kxShapeListUISelections.end()) {
      g_kxShapeListUISelections.emplace(effect_ref, fallback);
      return fallback;
    }
    // A stored 6 with 3 rows becomes 2, and stays 2 if the list grows again.
    it->second = sWithin(it->second, count);
    return it->second;
  } catch (const std::bad_alloc&) {
    return fallback;
  }
}

bool kxShapeListSetUISelection(PF_ProgPtr effect_ref, A_long row, A_long count)
{
  if (!effect_ref) return false;
  const uint16_t value = sWithin(row, count);
  try {
    std::lock_guard<std::mutex> lock(g_kxShapeListUIStateMutex);
    // An existing entry is left untouched by emplace, which returns its position for the
    // comparison below.
    auto inserted = g_kxShapeListUISelections.emplace(effect_ref, value);
    if (inserted.second) return true;
    if (inserted.first->second == value) return false;
    inserted.first->second = value;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
