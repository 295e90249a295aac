// The identity hashes of a Self Layer occurrence and the 192-byte occurrence key built from an
// accepted candidate: the reference values, order and merge rules, the choice of identity kind,
// signed zeros and the zero bytes of an unresolved key.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KXPrismVeil_CacheIdentity.h"
#include "KXPrismVeil_OccurrenceCandidates.h"
#include "KXPrismVeil_OccurrenceFingerprint.h"
#include "KXPrismVeil_OccurrenceKey.h"
#include "KXPrismVeil_RenderFrame.h"

namespace {

using kx_self_occurrence::CandidateTransform;
using kx_self_occurrence_core::PathFingerprint;
using kx_self_occurrence_core::PathFingerprintBuilder;
using kx_self_occurrence_core::PathSetFingerprintBuilder;

// Fixes the exact bytes that identify an occurrence. Ids go into a PathFingerprintBuilder,
// finished paths go into a PathSetFingerprintBuilder, and kxFillSelfOccurrenceKey copies either
// the ids or one of the two fingerprints into the key. Keys are compared with memcmp, so padding,
// unused ids and the sign of zero all have to be settled by the code that fills them. The last
// test checks that the pre-render digest begins with those same key bytes.
PathFingerprint sFingerprint(std::initializer_list<uint32_t> values)
{
  PathFingerprintBuilder b;
  for (uint32_t v : values) b.append(v);
  return b.finish();
}

void sExpectLanes(const PathFingerprint& f, uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
  EXPECT_EQ(f.lanes[0], a);
  EXPECT_EQ(f.lanes[1], b);
  EXPECT_EQ(f.lanes[2], c);
  EXPECT_EQ(f.lanes[3], d);
}

TEST(OccurrenceFingerprint, ReferenceValues)
{
  // An empty path still has a fixed, nonzero fingerprint. Literal values are used because a change
  // to the mixing would alter both sides of a computed comparison alike and go unnoticed.
  sExpectLanes(sFingerprint({}), 0x616DC0BC3E3465A0ull, 0xBA937AECAFC94538ull, 0x8A0B0DD9D9B4146Aull,
               0xB336794D903E9D87ull);
  const PathFingerprint oneTwo = sFingerprint({1, 2});
  sExpectLanes(oneTwo, 0xEFB8ADAC7EC53995ull, 0xAB7EDEB98D4FA9D5ull, 0x6FE1A9BD37AF1227ull, 0xC9DF1164C1CF8C2Full);
  PathSetFingerprintBuilder set;
  set.append(oneTwo);
  // A set of one path does not hash to the fingerprint of that path: the set applies a step of its
  // own.
  sExpectLanes(set.finish(), 0x2AFE09161660F4AAull, 0xF54771A629E88E62ull, 0x869BB43532B5304Full,
               0x8342C98C4725DBDBull);
}

TEST(OccurrenceFingerprint, FinishLeavesTheBuilderAsItWas)
{
  PathFingerprintBuilder b;
  b.append(7);
  const PathFingerprint first = b.finish();
  // finish must work on a copy of the state, since appending may go on after it and a second call
  // has to give the same lanes.
  EXPECT_EQ(b.finish(), first);
  EXPECT_EQ(b.count, 1u);
}

TEST(OccurrenceFingerprint, PathOrderMattersSetOrderDoesNot)
{
  EXPECT_NE(sFingerprint({1, 2}), sFingerprint({2, 1}));
  const PathFingerprint a = sFingerprint({1, 2});
  const PathFingerprint b = sFingerprint({3});
  const PathFingerprint c = sFingerprint({4, 5, 6});
  PathSetFingerprintBuilder abc;
  abc.append(a);
  abc.append(b);
  abc.append(c);
  PathSetFingerprintBuilder cab;
  cab.append(c);
  cab.append(a);
  cab.append(b);
  EXPECT_EQ(abc.finish(), cab.finish());
  // Two sets merged are the set of all their paths.
  PathSetFingerprintBuilder left;
  left.append(b);
  PathSetFingerprintBuilder right;
  right.append(c);
  right.append(a);
  // Merging adds the counts, 1 + 2 = 3, and has to match appending the same three paths one by
  // one.
  left.merge(right);
  EXPECT_EQ(left.count, 3u);
  EXPECT_EQ(left.finish(), abc.finish());
}

TEST(OccurrenceFingerprint, SignedZerosAppendAlike)
{
  PathFingerprintBuilder plus;
  plus.appendDouble(0.0);
  PathFingerprintBuilder minus;
  minus.appendDouble(-0.0);
  EXPECT_EQ(plus.finish(), minus.finish());
  PathFingerprintBuilder pattern;  // low 32 bits first, then high
  pattern.appendDouble(1.0);
  // The bits of 1.0 are 0x3FF0000000000000, so the low half is 0 and the high half 0x3FF00000,
  // appended as two ordinary 32-bit values.
  EXPECT_EQ(pattern.finish(), sFingerprint({0u, 0x3FF00000u}));
}

// A candidate as the search leaves it: `length` layers with ids 11, 12, ..., its own path.
CandidateTransform sCandidate(uint32_t length)
{
  CandidateTransform c;
  c.pathLength = length;
  PathFingerprintBuilder ids;
  for (uint32_t i = 0; i < length; ++i) {
    // Only the first eight ids fit in layerIds. With length 9 the last id, 19, reaches just
    // allLayerIds and the fingerprint.
    if (i < 8) c.layerIds[i] = 11 + i;
    c.allLayerIds.push_back(11 + i);
    ids.append(11 + i);
  }
  c.idFingerprint = ids.finish();
  // The path in the set is made from the length alone, so it differs from idFingerprint and a test
  // can tell which of the two reached the key.
  c.pathSet.append(sFingerprint({length}));
  c.equivalentPaths = 1;
  c.rootItemId = 42;
  c.rootSource = kKXRootSourceActiveItem;
  for (int i = 0; i < 4; ++i) c.transform.mat[i][i] = 1.0;
  c.transform.mat[3][0] = 100.5;
  c.transform.mat[3][1] = -0.0;
  c.projected = true;
  c.ok = true;
  return c;
}

TEST(OccurrenceKey, UnresolvedKeyIsKindThreeAndZeros)
{
  KXSelfOccurrenceKey key;
  // Filling the key with 0xAB first exposes any byte, padding included, that the initialiser fails
  // to write.
  std::memset(&key, 0xAB, sizeof(key));
  kxInitSelfOccurrenceKey(&key);
  EXPECT_EQ(key.kind, 3);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&key);
  // Kind is the one value that is not zero; it is checked above and skipped by starting at byte 4.
  for (size_t i = 4; i < sizeof(key); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(OccurrenceKey, ChainsOfUpToEightLayersKeepTheirIds)
{
  KXSelfOccurrenceKey key;
  kxFillSelfOccurrenceKey(sCandidate(8), &key);
  EXPECT_EQ(key.kind, kKXOccurrenceKindLayerIds);
  EXPECT_EQ(key.resolved, 1);
  EXPECT_EQ(key.projected, 1);
  EXPECT_EQ(key.reserved, 0);
  EXPECT_EQ(key.rootItemId, 42);
  EXPECT_EQ(key.rootSource, 1);
  EXPECT_EQ(key.depth, 8);
  EXPECT_EQ(key.equivalentPaths, 1u);
  // The 32 bytes of identity hold eight 32-bit ids or four 64-bit lanes depending on kind, so they
  // are copied out before being read as ids.
  uint32_t ids[8];
  std::memcpy(ids, key.identity, sizeof(ids));
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ids[i], 11 + i);
  // The matrix is stored row by row: row 3, column 0 lands at index 3 * 4 + 0 = 12.
  EXPECT_EQ(key.transform[12], 100.5);
}

TEST(OccurrenceKey, ShortChainsPadTheIdsWithZeros)
{
  KXSelfOccurrenceKey key;
  kxFillSelfOccurrenceKey(sCandidate(2), &key);
  uint32_t ids[8];
  std::memcpy(ids, key.identity, sizeof(ids));
  EXPECT_EQ(ids[0], 11u);
  EXPECT_EQ(ids[1], 12u);
  // Unused places must be zero, or equal short chains could give keys with different bytes.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(ids[i], 0u);
}

TEST(OccurrenceKey, LongerChainsTakeTheIdFingerprint)
{
  // Nine ids need 36 bytes and identity has 32, so this is the first length that switches to the
  // fingerprint.
  const CandidateTransform nine = sCandidate(9);
  KXSelfOccurrenceKey key;
  kxFillSelfOccurrenceKey(nine, &key);
  EXPECT_EQ(key.kind, kKXOccurrenceKindIdFingerprint);
  EXPECT_EQ(key.depth, 9);
  EXPECT_EQ(std::memcmp(key.identity, nine.idFingerprint.lanes, 32), 0);
}

TEST(OccurrenceKey, StackedCopiesTakeThePathSetWhateverTheirLength)
{
  // Lengths 1 and 3 would fit as ids, so they show that more than one equivalent path outranks the
  // length rule.
  for (uint32_t length : {1u, 3u, 12u}) {
    CandidateTransform c = sCandidate(length);
    PathSetFingerprintBuilder sibling;
    sibling.append(sFingerprint({length, 99}));
    c.pathSet.merge(sibling);
    c.equivalentPaths = 2;
    KXSelfOccurrenceKey key;
    kxFillSelfOccurrenceKey(c, &key);
    EXPECT_EQ(key.kind, kKXOccurrenceKindPathSet) << length;
    EXPECT_EQ(key.equivalentPaths, 2u);
    const PathFingerprint set = c.pathSet.finish();
    EXPECT_EQ(std::memcmp(key.identity, set.lanes, 32), 0);
  }
}

TEST(OccurrenceKey, NegativeZeroKeysLikePositiveZero)
{
  CandidateTransform plus = sCandidate(1);
  CandidateTransform minus = plus;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // This comparison is true for both zeros, so it also catches the -0.0 that sCandidate leaves
      // at [3][1]. Afterwards the two matrices differ in the sign of every zero entry and nowhere
      // else.
      if (plus.transform.mat[r][c] == 0.0) {
        plus.transform.mat[r][c] = 0.0;
        minus.transform.mat[r][c] = -0.0;
      }
    }
  }
  KXSelfOccurrenceKey a;
  KXSelfOccurrenceKey b;
  kxFillSelfOccurrenceKey(plus, &a);
  kxFillSelfOccurrenceKey(minus, &b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  // Index 13 is row 3, column 1. It went in as -0.0 and has to come out positive, since memcmp
  // would tell the two zeros apart.
  EXPECT_FALSE(std::signbit(b.transform[13]));
}

TEST(OccurrenceKey, OpensTheCacheIdentityRecord)
{
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  KXSelfOccurrenceKey key;
  kxFillSelfOccurrenceKey(sCandidate(3), &key);
  KXPreRenderDigest digest;
  kxBuildPreRenderDigest(frame, key, false, &digest);
  EXPECT_EQ(std::memcmp(&digest, &key, sizeof(key)), 0);
  // An unresolved Self Layer frame and a Built-in frame carry the same key.
  KXSelfOccurrenceKey none;
  kxInitSelfOccurrenceKey(&none);
  // The digest is reused on purpose: the resolved key from the call above has to be fully
  // overwritten.
  kxBuildPreRenderDigest(frame, none, false, &digest);
  EXPECT_EQ(std::memcmp(&digest, &none, sizeof(none)), 0);
}

}  // namespace
