// The occurrence key: which composition occurrence of a Self Layer effect a frame was rendered
// for, in the fixed 192-byte form that opens the cache-identity record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_types.h"

// Identity kinds: what the 32 identity bytes hold.
enum : int32_t {
  kKXOccurrenceKindLayerIds = 3,        // the chain's eight layer ids, root side first
  kKXOccurrenceKindIdFingerprint = 4,   // the fingerprint of the layer ids
  kKXOccurrenceKindPathSet = 6          // the fingerprint of the set of equivalent paths
};

struct KXSelfOccurrenceKey {
  int32_t kind;
  int32_t resolved;
  int32_t projected;
  int32_t reserved;          // always 0
  int32_t rootItemId;
  int32_t rootSource;
  int32_t depth;
  uint32_t equivalentPaths;
  uint8_t identity[32];
  double transform[16];      // row by row, -0.0 written as +0.0
};

static_assert(sizeof(KXSelfOccurrenceKey) == 192, "the occurrence key is 192 bytes");
static_assert(offsetof(KXSelfOccurrenceKey, identity) == 32 && offsetof(KXSelfOccurrenceKey, transform) == 64,
              "the occurrence key has no padding");

namespace kx_self_occurrence {
struct CandidateTransform;
}

// The key of no resolved occurrence: kind 3, every other byte 0.
void kxInitSelfOccurrenceKey(KXSelfOccurrenceKey* key);

// The key of an accepted occurrence. Its identity: the path-set fingerprint when stacked copies
// were merged into it (kind 6), else the chain's layer ids when it is at most 8 layers long
// (kind 3), else the fingerprint of its layer ids (kind 4). -0.0 in the transform is written as
// +0.0; the reserved word stays 0.
void kxFillSelfOccurrenceKey(const kx_self_occurrence::CandidateTransform& candidate, KXSelfOccurrenceKey* key);
