/*
 * Flattens a chosen candidate into a fixed-size key. Filling starts from the cleared key, so
 * nothing from an earlier use of the struct survives in it.
 */
#include "KXPrismVeil_OccurrenceKey.h"

#include <cstring>

#include "KXPrismVeil_OccurrenceCandidates.h"

void kxInitSelfOccurrenceKey(KXSelfOccurrenceKey* key)
{
  if (!key) {
    return;
  }
  std::memset(key, 0, sizeof(*key));
  key->kind = kKXOccurrenceKindLayerIds;
}

void kxFillSelfOccurrenceKey(const kx_self_occurrence::CandidateTransform& c, KXSelfOccurrenceKey* key)
{
  if (!key) {
    return;
  }
  kxInitSelfOccurrenceKey(key);
  key->resolved = 1;
  key->projected = c.projected ? 1 : 0;
  key->rootItemId = static_cast<int32_t>(c.rootItemId);
  key->rootSource = c.rootSource;
  key->depth = static_cast<int32_t>(c.pathLength);
  key->equivalentPaths = c.equivalentPaths;
  // Tested before the length: a chain of 3 layers with 2 equivalent paths gets the set
  // fingerprint, not its layer ids.
  if (c.equivalentPaths >= 2) {
    key->kind = kKXOccurrenceKindPathSet;
    const kx_self_occurrence_core::PathFingerprint set = c.pathSet.finish();
    std::memcpy(key->identity, set.lanes, sizeof(set.lanes));
  } else if (c.pathLength <= 8) {
    key->kind = kKXOccurrenceKindLayerIds;
    std::memcpy(key->identity, c.layerIds, sizeof(c.layerIds));
  } else {
    key->kind = kKXOccurrenceKindIdFingerprint;
    std::memcpy(key->identity, c.idFingerprint.lanes, sizeof(c.idFingerprint.lanes));
  }
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      const double v = c.transform.mat[r][col];
      // The two zeros compare equal but differ in their sign bit, so equal transforms could
      // otherwise give different key bytes. mat[2][1] lands at index 9.
      key->transform[r * 4 + col] = v == 0.0 ? 0.0 : v;  // one zero for -0.0 and +0.0
    }
  }
}
