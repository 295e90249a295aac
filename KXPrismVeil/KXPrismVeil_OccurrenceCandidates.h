// One chain of precomposition layers that may show a Self Layer effect's layer inside a root
// composition, turned into a scored candidate: the transform from the effect layer to the root's
// view (through the root's camera when the chain holds a 3D layer), how far the projected layer
// bounds lie from the rectangle the host asked pre-render for, and the fingerprints that identify
// the occurrence. Then the choice among candidates: stacked copies of one precomposition merge
// into one class, the best two classes are kept, and the best is taken only when it is clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KXPrismVeil_OccurrenceFingerprint.h"
#include "host_aegp.h"
#include "host_types.h"

// Where a root composition came from.
enum KXSelfOccurrenceRootSource : int32_t {
  kKXRootSourceNone = 0,
  kKXRootSourceActiveItem = 1,
  kKXRootSourceMostRecentComp = 2,
  kKXRootSourceProject = 3
};

namespace kx_self_occurrence {

// The host's project suites the search and the candidate builds read.
struct OccurrenceSuites {
  const AEGP_PFInterfaceSuite1* pfInterface = nullptr;
  const AEGP_LayerSuite9* layer = nullptr;
  const AEGP_StreamSuite6* stream = nullptr;
  const AEGP_CameraSuite2* camera = nullptr;
  const AEGP_ItemSuite9* item = nullptr;
  const AEGP_CompSuite12* comp = nullptr;
};

// The inputs of every candidate build, read once per resolution.
struct CandidateBuildContext {
  A_Time compTime{0, 0};          // the effect's time in its own composition
  A_Matrix4 effectLayerToWorld{};
  bool effectLayerIs3D = false;
  bool maskedBoundsValid = false;
  A_FloatRect maskedBounds{0, 0, 0, 0};  // layer pixels
  PF_LRect request{0, 0, 0, 0};          // all zero when empty
  double downsampleX = 1.0;
  double downsampleY = 1.0;
};

// The limits every search of one resolution shares.
constexpr uint32_t kMaxPathsFound = 64;
constexpr uint32_t kMaxProjectItems = 8192;
constexpr uint32_t kMaxProjectComps = 2048;
constexpr uint32_t kMaxLayerVisits = 65536;
constexpr uint64_t kCandidateBudget = 0x100000;  // 2 units per layer of every path built
constexpr size_t kMaxShallowPathLayers = 8;
constexpr uint32_t kMaxTraversalEdges = 65536;
constexpr uint32_t kMaxTraversalCandidates = 65536;
// A candidate's score until it is computed, and the largest score a chosen candidate may have.
constexpr double kUnscored = 1e30;
constexpr double kAcceptScore = 8.0;
constexpr double kRunnerUpMargin = 4.0;

// One per resolution, shared by all its stages.
struct SearchState {
  uint32_t pathsFound = 0;
  uint32_t projectItems = 0;
  uint32_t projectComps = 0;
  uint32_t layerVisits = 0;
  uint64_t budgetUsed = 0;
  bool exhausted = false;
  bool depthLimited = false;
  bool aborted = false;
};
// A candidate build uses only the budget and the exhausted flag of the search state.
typedef SearchState SearchBudget;

struct CandidateTransform {
  A_Matrix4 transform{};          // effect layer to the root's world, or its camera view when projected
  A_Matrix4 rootLayerToWorld{};
  A_Time effectCompTime{0, 0};
  A_Time rootCompTime{0, 0};
  bool projected = false;
  bool rootLayerIs3D = false;
  uint32_t layerIds[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // root side first
  kx_self_occurrence_core::PathFingerprint idFingerprint{{0, 0, 0, 0}};
  kx_self_occurrence_core::PathSetFingerprintBuilder pathSet;
  std::vector<uint32_t> allLayerIds;
  uint32_t equivalentPaths = 0;
  uint32_t pathLength = 0;
  uint32_t rootItemId = 0;
  KXSelfOccurrenceRootSource rootSource = kKXRootSourceNone;
  uint32_t rootLayerSourceItemId = 0;
  int32_t rootLayerIndex = -1;
  double score = kUnscored;
  bool ok = false;
  bool failed = false;
};

// The camera of one root composition at one root time, valid or not, read once per resolution.
struct RootCameraCacheEntry {
  AEGP_CompH comp = nullptr;
  A_Time time{0, 0};
  bool valid = false;
  A_Matrix4 worldToCamera{};
  double zoom = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// Status of a resolution or a stage of it.
enum : int32_t { kStatusNothing = 0, kStatusResolved = 1, kStatusAmbiguous = 2 };

struct Resolution {
  int32_t status = kStatusNothing;
  CandidateTransform candidate;
};

// Builds the candidate of one chain: `path` lists the root-side layer first when rootFirst is
// set, the innermost layer (whose source is the effect's composition) first otherwise. The
// caller sets rootItemId and rootSource afterwards. Host failures, a time-remapped chain layer,
// an unusable camera and an exhausted budget give a `failed` candidate; an empty path or a chain
// layer that shows nothing at its time gives one neither ok nor failed.
CandidateTransform buildCandidate(const OccurrenceSuites& suites, AEGP_CompH rootComp,
                                  const CandidateBuildContext& context, const std::vector<AEGP_LayerH>& path,
                                  bool rootFirst, SearchBudget& budget, std::vector<RootCameraCacheEntry>& cache);

// The L1 distance in render pixels between the masked bounds carried through `transform`
// (scaled by the downsample factors, rounded outward) and the request; kUnscored when the
// bounds are unreadable or a corner falls on the camera plane.
double scoreAgainstRequest(const A_Matrix4& transform, const CandidateBuildContext& context);

// Ordering, equivalence and merging of candidates for the two best classes.
struct CandidateScore {
  double operator()(const CandidateTransform& c) const { return c.score; }
};
// The same occurrence reached through different root-side layers (stacked copies).
struct EquivalentSiblingCopy {
  bool operator()(const CandidateTransform& a, const CandidateTransform& b) const;
};
struct MergeEquivalentSiblingCopy {
  void operator()(CandidateTransform& kept, const CandidateTransform& merged) const;
};

}  // namespace kx_self_occurrence

namespace kx_self_occurrence_core {

// Both lists non-empty, of equal length and equal from their second element on.
bool equalPathSuffixAfterRoot(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// The best two classes of candidates by score (lower is better); a candidate equivalent to a
// kept class merges into it. Ties keep the earlier candidate in front.
template <class Candidate, class Score, class Equivalent, class Merge>
struct BestTwoCandidateClasses {
  size_t classCount = 0;  // 0 to 3: 3 stands for "more than two"
  Candidate best;
  Candidate second;

  void add(const Candidate& c)
  {
    const Score score;
    const Equivalent equivalent;
    const Merge merge;
    if (classCount >= 1 && equivalent(c, best)) {
      merge(best, c);
      return;
    }
    if (classCount >= 2 && equivalent(c, second)) {
      merge(second, c);
      return;
    }
    if (classCount == 0) {
      best = c;
      classCount = 1;
      return;
    }
    if (score(best) > score(c)) {
      second = best;
      best = c;
    } else if (classCount == 1 || score(c) < score(second)) {
      second = c;
    }
    classCount = classCount + 1 < 3 ? classCount + 1 : 3;
  }
};

}  // namespace kx_self_occurrence_core

namespace kx_self_occurrence {

class CandidateAccumulator {
 public:
  void add(const CandidateTransform& c) { mClasses.add(c); }
  size_t classCount() const { return mClasses.classCount; }
  // No class: nothing found. One class: resolved, unless acceptance is required and its score
  // is not finite or above 8. Two or more: resolved only when the best is within 8 pixels and
  // the runner-up at least 4 pixels worse.
  Resolution finish(bool requireAcceptance) const;

 private:
  kx_self_occurrence_core::BestTwoCandidateClasses<CandidateTransform, CandidateScore, EquivalentSiblingCopy,
                                                   MergeEquivalentSiblingCopy>
      mClasses;
};

// Adds every candidate in order and finishes.
Resolution selectCandidate(const std::vector<CandidateTransform>& candidates, bool requireAcceptance);

}  // namespace kx_self_occurrence
