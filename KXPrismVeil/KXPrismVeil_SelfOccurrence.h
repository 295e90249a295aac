// Which occurrence of a Self Layer effect's layer the host is rendering: pre-render's step that
// resolves it, for the self-plane fields of the frame and the cache identity.
//
// On an adjustment layer, the host renders the layer's composition inside some root composition,
// through a chain of collapsed precomposition layers, and does not say which. The search walks
// such chains from the active item, then from the most recently used composition, then through
// the whole project, builds a candidate for each chain and takes the one whose projected layer
// bounds match the rectangle the host asked for, when the choice is clear.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "KXPrismVeil_OccurrenceCandidates.h"
#include "KXPrismVeil_OccurrenceKey.h"
#include "host_suite_scope.h"
#include "hostsdk.h"

struct KXSelfOccurrenceResult {
  bool resolved = false;
  bool projected = false;
  A_Matrix4 layerToView{};      // valid when resolved
  KXSelfOccurrenceKey key{};    // the identity that goes into the cache identity in every case
};

// Resolves the occurrence for the request rectangle of pre-render. Never fails: anything that
// cannot be resolved leaves the result unresolved with the key of no occurrence.
KXSelfOccurrenceResult kxResolveSelfOccurrence(PF_InData* in_data, const PF_LRect& request);

namespace kx_self_occurrence {

// A composition to search from.
struct RootCompCandidate {
  AEGP_CompH comp = nullptr;
  uint32_t itemId = 0;
  KXSelfOccurrenceRootSource source = kKXRootSourceNone;
};

// The layers of one chain, the root side first.
typedef std::vector<AEGP_LayerH> CandidatePath;

struct RootedCandidatePath {
  AEGP_CompH rootComp = nullptr;
  uint32_t rootItemId = 0;
  KXSelfOccurrenceRootSource source = kKXRootSourceProject;
  std::vector<AEGP_LayerH> layers;  // root side first
};

struct ProjectCompNode {
  AEGP_CompH comp = nullptr;
  uint32_t itemId = 0;
};

struct ProjectGraphEdge {
  AEGP_CompH parentComp = nullptr;
  uint32_t parentItemId = 0;
  uint32_t childItemId = 0;
  AEGP_LayerH layer = nullptr;
};

// Which composition uses which, through collapsed, video-active layers.
struct ProjectGraph {
  std::vector<ProjectCompNode> nodes;
  std::vector<ProjectGraphEdge> edges;
  std::map<uint32_t, size_t> nodeByItem;
  std::map<uint32_t, std::vector<size_t>> incoming;  // child item id -> edge indices, in edge order
};

// Roots: the active item when it is a composition, the composition used last; never the effect's
// own composition.
bool activeRoot(KXSuiteHandler& handler, int effectCompItemId, RootCompCandidate& out);
bool mostRecentRoot(KXSuiteHandler& handler, int effectCompItemId, RootCompCandidate& out);
bool makeRootComp(const AEGP_ItemSuite9* items, const AEGP_CompSuite12* comps, AEGP_CompH comp, int effectCompItemId,
                  KXSelfOccurrenceRootSource source, RootCompCandidate& out);

// Depth-first search from a root for chains that end at the target composition (at most 8
// layers, 64 paths).
void collectPaths(const OccurrenceSuites& suites, AEGP_CompH comp, int targetItemId, std::vector<AEGP_LayerH>& path,
                  std::vector<int>& visiting, std::vector<CandidatePath>& out, SearchState& state);

// One root: the shallow search, and the exhaustive traversal when that was cut by its depth.
Resolution resolveUiRoot(const OccurrenceSuites& suites, const RootCompCandidate& root, int effectCompItemId,
                         const CandidateBuildContext& context, SearchState& state,
                         std::vector<RootCameraCacheEntry>& cameras);
Resolution resolveUiRootDeep(const OccurrenceSuites& suites, const RootCompCandidate& root, int effectCompItemId,
                             const CandidateBuildContext& context, SearchState& state,
                             std::vector<RootCameraCacheEntry>& cameras);

// The project stage: the graph of every composition, walked from the effect's composition
// towards its users; every composition reached is a root.
Resolution resolveProjectFallback(KXSuiteHandler& handler, const OccurrenceSuites& suites, int effectCompItemId,
                                  const CandidateBuildContext& context, SearchState& state,
                                  std::vector<RootCameraCacheEntry>& cameras);
void collectProjectPaths(const ProjectGraph& graph, int compItemId, std::vector<AEGP_LayerH>& path,
                         std::vector<int>& visiting, std::vector<RootedCandidatePath>& out, SearchState& state);

}  // namespace kx_self_occurrence

namespace kx_self_occurrence_core {

// One step of an exhaustive traversal: a layer leading to a composition.
struct TraversalEdge {
  int compItemId = 0;
  AEGP_LayerH layer = nullptr;
};

namespace detail {
struct TraversalFrame {
  int compItemId = 0;
  std::vector<TraversalEdge> edges;
  size_t next = 0;
  bool pushedLayer = false;
};
}  // namespace detail

}  // namespace kx_self_occurrence_core
