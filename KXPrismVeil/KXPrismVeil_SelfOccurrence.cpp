/*
 * Works out through which chain of collapsed layers an adjustment layer's composition is being
 * rendered, and returns the layer-to-view matrix and cache key of that chain. The entry point
 * gathers the effect's time, matrix, bounds and request into one context, then tries the active
 * item, the most recently used composition and the whole project, going on only while the status
 * is kStatusNothing. Each stage starts with a recursive search of limited depth and changes to a
 * traversal with its own stack when that limit cut it. One SearchState and one camera cache pass
 * through all stages, so visit counts add up across them.
 */
#include "KXPrismVeil_SelfOccurrence.h"

#include <algorithm>
#include <cmath>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_PerfLog.h"
#include "KXPrismVeil_PreRenderBounds.h"

namespace kx_self_occurrence {

namespace {

using kx_self_occurrence_core::TraversalEdge;
using kx_self_occurrence_core::detail::TraversalFrame;

constexpr A_Err kKXNoErr = 0;

// What the search does with a layer of a composition.
enum class LayerUse {
  kSkip,   // not collapsed and video-active, or its source is no composition
  kFollow, // its source composition takes part
  kStop    // a host call failed (aborted) or the visit limit was reached (exhausted)
};

// The layers of a recorded path, root side first (both path kinds).
const std::vector<AEGP_LayerH>& pathLayers(const CandidatePath& path) { return path; }
// The two overloads let sSelectFromPaths be one template over plain paths and paths that carry
// their own root.
const std::vector<AEGP_LayerH>& pathLayers(const RootedCandidatePath& path) { return path.layers; }

// Either flag ends the loops, but they differ afterwards: an exhausted search that is also
// depthLimited is run again by the exhaustive traversal, while an aborted one ends as ambiguous.
bool sStopped(const SearchState& state) { return state.aborted || state.exhausted; }

// Sets the flag and gives back kStop in one step, so a failed host call can be left with a single
// return and no caller can see kStop without a reason in the state.
LayerUse sAbort(SearchState& state)
{
  state.aborted = true;
  return LayerUse::kStop;
}

// The source composition of a layer through its item. A source that is missing or no composition
// is skipped: a collapsed, video-active footage or solid layer must not end the search.
LayerUse sSourceComp(const OccurrenceSuites& s, AEGP_LayerH layer, SearchState& state, AEGP_CompH* comp,
                     int* itemId)
{
  // Both comp and itemId may be null, and each is then not asked for. The type is checked before
  // AEGP_GetCompFromItem, so a footage or solid source ends as kSkip and not as a failed call that
  // would abort the whole search. On kSkip itemId is left untouched.
  AEGP_ItemH item = nullptr;
  if (s.layer->AEGP_GetLayerSourceItem(layer, &item) != kKXNoErr) return sAbort(state);
  if (!item) return LayerUse::kSkip;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  if (s.item->AEGP_GetItemType(item, &type) != kKXNoErr) return sAbort(state);
  if (type != AEGP_ItemType_COMP) return LayerUse::kSkip;
  if (comp) {
    *comp = nullptr;
    if (s.comp->AEGP_GetCompFromItem(item, comp) != kKXNoErr) return sAbort(state);
    if (!*comp) return LayerUse::kSkip;
  }
  if (itemId) {
    AEGP_ItemID id = 0;
    if (s.item->AEGP_GetItemID(item, &id) != kKXNoErr) return sAbort(state);
    *itemId = id;
  }
  return LayerUse::kFollow;
}

// The layer test every search applies: one layer visit; collapsed and video-active; the source
// item id, from the layer or else from its source item, which must be a composition.
LayerUse sExamineLayer(const OccurrenceSuites& s, AEGP_LayerH layer, SearchState& state, int* sourceId)
{
  // The limit is tested before counting, so exactly kMaxLayerVisits layers are examined and the
  // next one sets exhausted. Skipped layers count too, and so does a layer seen again by way of
  // another chain.
  if (state.layerVisits >= kMaxLayerVisits) {
    state.exhausted = true;
    return LayerUse::kStop;
  }
  ++state.layerVisits;
  AEGP_LayerFlags flags = 0;
  if (!layer || s.layer->AEGP_GetLayerFlags(layer, &flags) != kKXNoErr) return sAbort(state);
  // Both bits must be set. A layer that is collapsed but not video-active, or the other way round,
  // gives a masked value different from needed and is skipped.
  const AEGP_LayerFlags needed = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_COLLAPSE;
  if ((flags & needed) != needed) return LayerUse::kSkip;
  AEGP_ItemID id = 0;
  // On this quick route kFollow does not prove that the source is a composition, since the item
  // type is not looked at. Callers must settle that: sNeighbours and collectPaths call sSourceComp
  // before they descend, and sBuildProjectGraph looks the id up among its nodes. A failed call or
  // an id of 0 is no abort here; it falls through to the route over the source item.
  if (s.layer->AEGP_GetLayerSourceItemID(layer, &id) == kKXNoErr && id != 0) {
    *sourceId = id;
    return LayerUse::kFollow;
  }
  return sSourceComp(s, layer, state, nullptr, sourceId);
}

// The layers of a composition, each handed to visit(layer) until it returns false; a failing
// host call sets aborted.
template <class F>
void sForEachLayer(const OccurrenceSuites& s, AEGP_CompH comp, SearchState& state, F&& visit)
{
  A_long count = 0;
  if (!comp || s.layer->AEGP_GetCompNumLayers(comp, &count) != kKXNoErr) {
    state.aborted = true;
    return;
  }
  // The stop flags are read before each layer, because a visit may recurse and return true
  // although the search stopped deeper down. A visit that returns false ends the loop without
  // setting a flag, so callers read the state to learn why it ended.
  for (A_long i = 0; i < count && !sStopped(state); ++i) {
    AEGP_LayerH layer = nullptr;
    if (s.layer->AEGP_GetCompLayerByIndex(comp, i, &layer) != kKXNoErr || !layer) {
      state.aborted = true;
      return;
    }
    if (!visit(layer)) return;
  }
}

bool sContains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The layers of a composition that lead to another composition, in index order; compositions
// other than the effect's go into the map of handles. False when the search stopped.
bool sNeighbours(const OccurrenceSuites& s, AEGP_CompH comp, int effectCompItemId, SearchState& state,
                 std::map<int, AEGP_CompH>& comps, std::vector<TraversalEdge>& out)
{
  out.clear();
  sForEachLayer(s, comp, state, [&](AEGP_LayerH layer) {
    int sourceId = 0;
    const LayerUse use = sExamineLayer(s, layer, state, &sourceId);
    if (use != LayerUse::kFollow) return use != LayerUse::kStop;
    // The effect's composition gets no handle because the traversal ends a chain there and never
    // descends into it. For other ids a known handle saves the host calls, and a new one is stored
    // only after sSourceComp has confirmed a composition; a source that is none adds no edge.
    if (sourceId != effectCompItemId && comps.find(sourceId) == comps.end()) {
      AEGP_CompH source = nullptr;
      const LayerUse descend = sSourceComp(s, layer, state, &source, nullptr);
      if (descend != LayerUse::kFollow) return descend != LayerUse::kStop;
      comps[sourceId] = source;
    }
    out.push_back(TraversalEdge{sourceId, layer});
    return true;
  });
  return !sStopped(state);
}

// How an exhaustive traversal ended (kContinue: the edge was taken, go on).
enum class TraversalStop { kContinue, kCompleted, kAborted, kExhausted, kFailed };

// The exhaustive traversal's walk: frames whose edges are used up leave the stack (their
// composition leaves the on-path set, the layer they pushed leaves the path); every other edge
// counts against the edge limit and goes to take(edge), which may push frames of its own.
template <class Take>
TraversalStop sTraverse(std::vector<TraversalFrame>& stack, std::vector<int>& onPath, std::vector<AEGP_LayerH>& path,
                        Take&& take)
{
  // The count is local, so each traversal starts with its full edge allowance. Edges that take()
  // ignores, such as those closing a cycle, still use it up, which bounds the walk even when few
  // candidates are built.
  uint32_t edgesTaken = 0;
  while (!stack.empty()) {
    TraversalFrame& top = stack.back();
    if (top.next >= top.edges.size()) {
      // The erase needs the id to be present. Whoever pushes a frame must therefore add its
      // compItemId to onPath, and must set pushedLayer exactly when a layer was put on the path
      // with it. The first frame has pushedLayer false, because no layer leads to the starting
      // composition.
      onPath.erase(std::find(onPath.begin(), onPath.end(), top.compItemId));
      if (top.pushedLayer) path.pop_back();
      stack.pop_back();
      continue;
    }
    // The edge is copied and next is advanced before take() runs, since take() may push a frame,
    // which can reallocate the stack and leave both top and references into its edges dangling.
    const TraversalEdge edge = top.edges[top.next++];
    if (edgesTaken >= kMaxTraversalEdges) return TraversalStop::kExhausted;
    ++edgesTaken;
    const TraversalStop stop = take(edge);
    if (stop != TraversalStop::kContinue) return stop;
  }
  return TraversalStop::kCompleted;
}

// Only a walk that ran to its end may choose among the collected candidates. After any early stop
// they are dropped and the status is ambiguous, because an unseen chain could have matched as
// well.
Resolution sTraversalOutcome(TraversalStop stop, SearchState& state, const CandidateAccumulator& accumulator,
                             bool requireAcceptance)
{
  Resolution r;
  switch (stop) {
    case TraversalStop::kContinue:
    case TraversalStop::kCompleted:
      return accumulator.finish(requireAcceptance);
    case TraversalStop::kAborted:
      // sNeighbours also reports false when the visit limit was reached, and that arrives here as
      // kAborted. The test keeps such a search marked as exhausted only.
      if (!sStopped(state)) state.aborted = true;
      break;
    case TraversalStop::kExhausted:
      state.exhausted = true;
      break;
    case TraversalStop::kFailed:
      break;
  }
  r.status = kStatusAmbiguous;
  return r;
}

// Candidates for recorded paths, root side first; a failed one ends the stage.
template <class Paths, class Root>
Resolution sSelectFromPaths(const OccurrenceSuites& s, const Paths& paths, Root&& rootOf,
                            const CandidateBuildContext& context, SearchState& state,
                            std::vector<RootCameraCacheEntry>& cameras, bool requireAcceptance)
{
  std::vector<CandidateTransform> candidates;
  for (const auto& path : paths) {
    RootCompCandidate root = rootOf(path);
    // The flag true goes with a path that is root side first; sProjectDeep passes false with its
    // innermost-first path. The root's id and source are filled in afterwards, because
    // buildCandidate receives only the composition handle.
    CandidateTransform c = buildCandidate(s, root.comp, context, pathLayers(path), true, state, cameras);
    c.rootItemId = root.itemId;
    c.rootSource = root.source;
    if (c.failed) {
      Resolution r;
      r.status = kStatusAmbiguous;
      return r;
    }
    // A candidate that is neither failed nor ok is left out without ending the stage, so the other
    // paths still compete.
    if (c.ok) candidates.push_back(std::move(c));
  }
  return selectCandidate(candidates, requireAcceptance);
}

// Builds the project graph. False when the Proj suite, the single project or a host call fails,
// or a limit is reached.
bool sBuildProjectGraph(KXSuiteHandler& handler, const OccurrenceSuites& s, SearchState& state, ProjectGraph& graph)
{
  const AEGP_ProjSuite6* proj = nullptr;
  try {
    proj = handler.acquire<AEGP_ProjSuite6>(kAEGPProjSuite, kAEGPProjSuiteVersion6);
  } catch (...) {
    state.aborted = true;
    return false;
  }
  A_long projects = 0;
  AEGP_ProjectH project = nullptr;
  AEGP_ItemH item = nullptr;
  // Any number of projects other than one aborts, so the graph is never built from a guess at
  // which project holds the effect.
  if (proj->AEGP_GetNumProjects(&projects) != kKXNoErr || projects != 1 ||
      proj->AEGP_GetProjectByIndex(0, &project) != kKXNoErr || !project ||
      s.item->AEGP_GetFirstProjItem(project, &item) != kKXNoErr) {
    state.aborted = true;
    return false;
  }
  while (item && !sStopped(state)) {
    if (state.projectItems >= kMaxProjectItems) {
      state.exhausted = true;
      break;
    }
    ++state.projectItems;
    AEGP_ItemType type = AEGP_ItemType_NONE;
    if (s.item->AEGP_GetItemType(item, &type) != kKXNoErr) {
      state.aborted = true;
      break;
    }
    if (type == AEGP_ItemType_COMP) {
      if (state.projectComps >= kMaxProjectComps) {
        state.exhausted = true;
        break;
      }
      ++state.projectComps;
      AEGP_CompH comp = nullptr;
      AEGP_ItemID id = 0;
      if (s.comp->AEGP_GetCompFromItem(item, &comp) != kKXNoErr || s.item->AEGP_GetItemID(item, &id) != kKXNoErr) {
        state.aborted = true;
        break;
      }
      const uint32_t key = static_cast<uint32_t>(id);
      // The node's index is the list size before the push. The first composition gets 0, the
      // second 1, and an item id that turns up again keeps its first node.
      if (graph.nodeByItem.find(key) == graph.nodeByItem.end()) {
        graph.nodeByItem[key] = graph.nodes.size();
        graph.nodes.push_back(ProjectCompNode{comp, key});
      }
    }
    AEGP_ItemH next = nullptr;
    if (s.item->AEGP_GetNextProjItem(project, item, &next) != kKXNoErr) {
      state.aborted = true;
      break;
    }
    item = next;
  }
  // Edges need a second pass because a layer counts only if its source is already in nodeByItem.
  // With a single pass, a composition listed before the one it uses would lose that edge.
  for (size_t n = 0; n < graph.nodes.size() && !sStopped(state); ++n) {
    const ProjectCompNode node = graph.nodes[n];
    sForEachLayer(s, node.comp, state, [&](AEGP_LayerH layer) {
      int sourceId = 0;
      const LayerUse use = sExamineLayer(s, layer, state, &sourceId);
      if (use == LayerUse::kStop) return false;
      const uint32_t child = static_cast<uint32_t>(sourceId);
      if (use == LayerUse::kFollow && graph.nodeByItem.find(child) != graph.nodeByItem.end()) {
        // The index is read before the edge is pushed, so it names the edge about to be added:
        // with 3 edges in the list, 3 is stored and the new edge lands at position 3. Reversing
        // the two lines would make every index one too high.
        graph.incoming[child].push_back(graph.edges.size());
        graph.edges.push_back(ProjectGraphEdge{node.comp, node.itemId, child, layer});
      }
      return true;
    });
  }
  return !sStopped(state);
}

// The exhaustive traversal of the project graph, from the effect's composition towards its
// users; the path holds the innermost layer first.
Resolution sProjectDeep(const OccurrenceSuites& s, const ProjectGraph& graph, int effectCompItemId,
                        const CandidateBuildContext& context, SearchState& state,
                        std::vector<RootCameraCacheEntry>& cameras)
{
  CandidateAccumulator accumulator;
  // The incoming edges of a composition as traversal edges; false for an edge index beyond the list.
  const auto incomingOf = [&graph](int itemId, std::vector<TraversalEdge>& out) {
    // A composition that nothing uses gives an empty list and true. Its frame then leaves the
    // stack at the next step, which is how the walk turns back at the top of a chain.
    out.clear();
    const auto it = graph.incoming.find(static_cast<uint32_t>(itemId));
    if (it == graph.incoming.end()) return true;
    for (size_t index : it->second) {
      if (index >= graph.edges.size()) return false;
      out.push_back(TraversalEdge{static_cast<int>(graph.edges[index].parentItemId), graph.edges[index].layer});
    }
    return true;
  };
  std::vector<TraversalFrame> stack(1);
  stack[0].compItemId = effectCompItemId;
  if (!incomingOf(effectCompItemId, stack[0].edges)) {
    return sTraversalOutcome(TraversalStop::kAborted, state, accumulator, true);
  }
  std::vector<int> onPath{effectCompItemId};
  std::vector<AEGP_LayerH> path;
  uint32_t built = 0;
  const TraversalStop stop = sTraverse(stack, onPath, path, [&](const TraversalEdge& edge) {
    // A composition already on the current chain is passed over, which breaks cycles. It may still
    // be reached again along another chain, since the walk takes its id off onPath when its frame
    // is finished.
    if (sContains(onPath, edge.compItemId)) return TraversalStop::kContinue;
    path.push_back(edge.layer);
    if (built >= kMaxTraversalCandidates) return TraversalStop::kExhausted;
    const auto node = graph.nodeByItem.find(static_cast<uint32_t>(edge.compItemId));
    if (node == graph.nodeByItem.end() || !graph.nodes[node->second].comp) {
      state.aborted = true;
      return TraversalStop::kFailed;
    }
    // Each composition reached is tried as a root before the walk goes on to its own users. If A
    // uses the effect's composition and B uses A, the walk builds a candidate for root A with one
    // layer, then one for root B with two.
    CandidateTransform c = buildCandidate(s, graph.nodes[node->second].comp, context, path, false, state, cameras);
    c.rootItemId = static_cast<uint32_t>(edge.compItemId);
    c.rootSource = kKXRootSourceProject;
    if (c.failed) return TraversalStop::kFailed;
    if (c.ok) accumulator.add(c);
    TraversalFrame frame;
    frame.compItemId = edge.compItemId;
    frame.pushedLayer = true;
    if (!incomingOf(edge.compItemId, frame.edges)) return TraversalStop::kAborted;
    onPath.push_back(edge.compItemId);
    stack.push_back(std::move(frame));
    ++built;
    return TraversalStop::kContinue;
  });
  return sTraversalOutcome(stop, state, accumulator, true);
}

}  // namespace

bool makeRootComp(const AEGP_ItemSuite9* items, const AEGP_CompSuite12* comps, AEGP_CompH comp, int effectCompItemId,
                  KXSelfOccurrenceRootSource source, RootCompCandidate& out)
{
  AEGP_ItemH item = nullptr;
  AEGP_ItemID id = 0;
  // The effect's own composition is refused as a root because the search looks for chains that
  // lead into it from another composition. On false, out keeps its former value.
  if (!comp || comps->AEGP_GetItemFromComp(comp, &item) != kKXNoErr || !item ||
      items->AEGP_GetItemID(item, &id) != kKXNoErr || id == effectCompItemId) {
    return false;
  }
  out = RootCompCandidate{comp, static_cast<uint32_t>(id), source};
  return true;
}

bool activeRoot(KXSuiteHandler& handler, int effectCompItemId, RootCompCandidate& out)
{
  // A throw from acquire is not caught here; it goes up to kxResolveSelfOccurrence, which then
  // returns the unresolved result.
  const AEGP_ItemSuite9* items = handler.acquire<AEGP_ItemSuite9>(kAEGPItemSuite, kAEGPItemSuiteVersion9);
  const AEGP_CompSuite12* comps = handler.acquire<AEGP_CompSuite12>(kAEGPCompSuite, kAEGPCompSuiteVersion12);
  AEGP_ItemH item = nullptr;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  AEGP_CompH comp = nullptr;
  if (items->AEGP_GetActiveItem(&item) != kKXNoErr || !item || items->AEGP_GetItemType(item, &type) != kKXNoErr ||
      type != AEGP_ItemType_COMP || comps->AEGP_GetCompFromItem(item, &comp) != kKXNoErr || !comp) {
    return false;
  }
  return makeRootComp(items, comps, comp, effectCompItemId, kKXRootSourceActiveItem, out);
}

bool mostRecentRoot(KXSuiteHandler& handler, int effectCompItemId, RootCompCandidate& out)
{
  const AEGP_ItemSuite9* items = handler.acquire<AEGP_ItemSuite9>(kAEGPItemSuite, kAEGPItemSuiteVersion9);
  const AEGP_CompSuite12* comps = handler.acquire<AEGP_CompSuite12>(kAEGPCompSuite, kAEGPCompSuiteVersion12);
  AEGP_CompH comp = nullptr;
  if (comps->AEGP_GetMostRecentlyUsedComp(&comp) != kKXNoErr || !comp) {
    return false;
  }
  return makeRootComp(items, comps, comp, effectCompItemId, kKXRootSourceMostRecentComp, out);
}

void collectPaths(const OccurrenceSuites& s, AEGP_CompH comp, int targetItemId, std::vector<AEGP_LayerH>& path,
                  std::vector<int>& visiting, std::vector<CandidatePath>& out, SearchState& state)
{
  if (sStopped(state)) return;
  // The depth is tested on entering a composition, not on finding the target. With a limit of 8, a
  // chain whose eighth layer leads to the target is still recorded, while an eighth layer leading
  // to another composition stops the search, even if that composition holds nothing of use.
  if (path.size() >= kMaxShallowPathLayers) {
    state.exhausted = true;
    state.depthLimited = true;
    return;
  }
  sForEachLayer(s, comp, state, [&](AEGP_LayerH layer) {
    int sourceId = 0;
    const LayerUse use = sExamineLayer(s, layer, state, &sourceId);
    if (use != LayerUse::kFollow) return use != LayerUse::kStop;
    path.push_back(layer);
    if (sourceId == targetItemId) {
      if (state.pathsFound >= kMaxPathsFound) {
        state.exhausted = true;
        path.pop_back();
        return false;
      }
      ++state.pathsFound;
      // The path is copied as it stands. If the root has a layer using A, and A has one using the
      // target, the copy holds the root's layer and then A's.
      out.push_back(path);
    } else if (!sContains(visiting, sourceId)) {
      AEGP_CompH source = nullptr;
      const LayerUse descend = sSourceComp(s, layer, state, &source, nullptr);
      if (descend == LayerUse::kFollow) {
        // visiting holds only the compositions of the current chain. A cycle is cut, but a
        // composition used by two branches is searched once for each, as the two chains differ.
        visiting.push_back(sourceId);
        collectPaths(s, source, targetItemId, path, visiting, out, state);
        visiting.pop_back();
      }
    }
    path.pop_back();
    return true;
  });
}

Resolution resolveUiRoot(const OccurrenceSuites& s, const RootCompCandidate& root, int effectCompItemId,
                         const CandidateBuildContext& context, SearchState& state,
                         std::vector<RootCameraCacheEntry>& cameras)
{
  // The copy is taken on entry, so restoring it takes back the shallow search's visits, paths and
  // stop flags but keeps what an earlier root used up. Without the restore the deep traversal
  // would start with exhausted set and stop at once.
  const SearchState before = state;
  std::vector<AEGP_LayerH> path;
  std::vector<int> visiting{static_cast<int>(root.itemId)};
  std::vector<CandidatePath> paths;
  collectPaths(s, root.comp, effectCompItemId, path, visiting, paths, state);
  Resolution r;
  if (state.aborted) {
    r.status = kStatusAmbiguous;
    return r;
  }
  if (state.exhausted && state.depthLimited) {
    state = before;
    return resolveUiRootDeep(s, root, effectCompItemId, context, state, cameras);
  }
  if (state.exhausted) {
    r.status = kStatusAmbiguous;
    return r;
  }
  // The roots from the user interface pass false for requireAcceptance and the project stage
  // passes true. The shallow and deep form of a stage pass the same value, and must go on doing so
  // to select by the same rule.
  return sSelectFromPaths(s, paths, [&root](const CandidatePath&) { return root; }, context, state, cameras, false);
}

Resolution resolveUiRootDeep(const OccurrenceSuites& s, const RootCompCandidate& root, int effectCompItemId,
                             const CandidateBuildContext& context, SearchState& state,
                             std::vector<RootCameraCacheEntry>& cameras)
{
  CandidateAccumulator accumulator;
  // The handles found so far are shared by all frames. The root is entered at the start, and
  // sNeighbours adds each other composition before it emits an edge to it, so the lookup by
  // compItemId below finds an entry.
  std::map<int, AEGP_CompH> comps{{static_cast<int>(root.itemId), root.comp}};
  std::vector<TraversalFrame> stack(1);
  stack[0].compItemId = static_cast<int>(root.itemId);
  if (!sNeighbours(s, root.comp, effectCompItemId, state, comps, stack[0].edges)) {
    return sTraversalOutcome(TraversalStop::kAborted, state, accumulator, false);
  }
  std::vector<int> onPath{static_cast<int>(root.itemId)};
  std::vector<AEGP_LayerH> path;
  uint32_t built = 0;
  const TraversalStop stop = sTraverse(stack, onPath, path, [&](const TraversalEdge& edge) {
    if (edge.compItemId == effectCompItemId) {
      // The last layer is on the path only while the candidate is built, as no frame is pushed
      // that would remove it later. Here built counts chains that reach the effect's composition,
      // whether or not their candidate is ok.
      path.push_back(edge.layer);
      if (built >= kMaxTraversalCandidates) return TraversalStop::kExhausted;
      CandidateTransform c = buildCandidate(s, root.comp, context, path, true, state, cameras);
      c.rootItemId = root.itemId;
      c.rootSource = root.source;
      path.pop_back();
      if (c.failed) return TraversalStop::kFailed;
      if (c.ok) accumulator.add(c);
      ++built;
    } else if (!sContains(onPath, edge.compItemId)) {
      TraversalFrame frame;
      frame.compItemId = edge.compItemId;
      frame.pushedLayer = true;
      // The neighbours are gathered before path, onPath and stack change, and those three then
      // grow together, as sTraverse takes them back together.
      if (!sNeighbours(s, comps[edge.compItemId], effectCompItemId, state, comps, frame.edges)) {
        return TraversalStop::kAborted;
      }
      path.push_back(edge.layer);
      onPath.push_back(edge.compItemId);
      stack.push_back(std::move(frame));
    }
    return TraversalStop::kContinue;
  });
  return sTraversalOutcome(stop, state, accumulator, false);
}

void collectProjectPaths(const ProjectGraph& graph, int compItemId, std::vector<AEGP_LayerH>& path,
                         std::vector<int>& visiting, std::vector<RootedCandidatePath>& out, SearchState& state)
{
  if (sStopped(state)) return;
  const auto incoming = graph.incoming.find(static_cast<uint32_t>(compItemId));
  // This comes before the depth test, so a chain that has reached the limit but ends at a
  // composition nobody uses is complete and does not call for the deep traversal.
  if (incoming == graph.incoming.end() || incoming->second.empty()) return;
  if (path.size() >= kMaxShallowPathLayers) {
    state.exhausted = true;
    state.depthLimited = true;
    return;
  }
  for (size_t index : incoming->second) {
    if (sStopped(state) || index >= graph.edges.size()) break;
    const ProjectGraphEdge& edge = graph.edges[index];
    const int parent = static_cast<int>(edge.parentItemId);
    if (sContains(visiting, parent)) continue;
    if (state.pathsFound >= kMaxPathsFound) {
      state.exhausted = true;
      break;
    }
    ++state.pathsFound;
    path.push_back(edge.layer);
    RootedCandidatePath rooted;
    rooted.rootComp = edge.parentComp;
    rooted.rootItemId = edge.parentItemId;
    rooted.source = kKXRootSourceProject;
    // The walk goes from the effect's composition outwards, so path is innermost first and is
    // reversed for the record. Each step is recorded as a path of its own, and a chain three
    // layers long adds three to pathsFound.
    rooted.layers.assign(path.rbegin(), path.rend());
    out.push_back(std::move(rooted));
    visiting.push_back(parent);
    collectProjectPaths(graph, parent, path, visiting, out, state);
    visiting.pop_back();
    path.pop_back();
  }
}

Resolution resolveProjectFallback(KXSuiteHandler& handler, const OccurrenceSuites& s, int effectCompItemId,
                                  const CandidateBuildContext& context, SearchState& state,
                                  std::vector<RootCameraCacheEntry>& cameras)
{
  Resolution r;
  r.status = kStatusAmbiguous;
  ProjectGraph graph;
  if (!sBuildProjectGraph(handler, s, state, graph)) {
    return r;
  }
  // Taken after the graph is built, so a restart as the deep traversal undoes only the shallow
  // walk and keeps the counts for project items, compositions and layers.
  const SearchState before = state;
  std::vector<AEGP_LayerH> path;
  std::vector<int> visiting{effectCompItemId};
  std::vector<RootedCandidatePath> paths;
  collectProjectPaths(graph, effectCompItemId, path, visiting, paths, state);
  if (state.aborted) return r;
  if (state.exhausted && state.depthLimited) {
    state = before;
    return sProjectDeep(s, graph, effectCompItemId, context, state, cameras);
  }
  if (state.exhausted) return r;
  return sSelectFromPaths(
      s, paths,
      [](const RootedCandidatePath& p) { return RootCompCandidate{p.rootComp, p.rootItemId, p.source}; }, context,
      state, cameras, true);
}

}  // namespace kx_self_occurrence

namespace {

using namespace kx_self_occurrence;

// The stages of the search from the effect's layer; fills the result when a candidate is accepted.
void sResolve(PF_InData* in_data, const PF_LRect& request, KXSelfOccurrenceResult& result, Resolution& outcome,
              RootCompCandidate& firstRoot)
{
  KXSuiteHandler handler(in_data);
  OccurrenceSuites s;
  s.pfInterface = handler.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  s.layer = handler.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
  s.stream = handler.acquire<AEGP_StreamSuite6>(kAEGPStreamSuite, kAEGPStreamSuiteVersion6);
  s.camera = handler.acquire<AEGP_CameraSuite2>(kAEGPCameraSuite, kAEGPCameraSuiteVersion2);
  s.item = handler.acquire<AEGP_ItemSuite9>(kAEGPItemSuite, kAEGPItemSuiteVersion9);
  s.comp = handler.acquire<AEGP_CompSuite12>(kAEGPCompSuite, kAEGPCompSuiteVersion12);

  AEGP_LayerH effectLayer = nullptr;
  AEGP_LayerFlags flags = 0;
  AEGP_CompH effectComp = nullptr;
  AEGP_ItemH effectItem = nullptr;
  AEGP_ItemID effectCompItemId = 0;
  // The order of the calls matters, since each one uses a handle from an earlier one. A layer that
  // is no adjustment layer leaves here, before any search, with the result unresolved.
  if (s.pfInterface->AEGP_GetEffectLayer(in_data->effect_ref, &effectLayer) != kKXNoErr || !effectLayer ||
      s.layer->AEGP_GetLayerFlags(effectLayer, &flags) != kKXNoErr ||
      (flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) == 0 ||
      s.layer->AEGP_GetLayerParentComp(effectLayer, &effectComp) != kKXNoErr || !effectComp ||
      s.comp->AEGP_GetItemFromComp(effectComp, &effectItem) != kKXNoErr || !effectItem ||
      s.item->AEGP_GetItemID(effectItem, &effectCompItemId) != kKXNoErr) {
    return;
  }

  CandidateBuildContext context;
  if (s.pfInterface->AEGP_ConvertEffectToCompTime(in_data->effect_ref, in_data->current_time, in_data->time_scale,
                                                  &context.compTime) != kKXNoErr ||
      context.compTime.scale == 0) {
    return;
  }
  if (s.layer->AEGP_GetLayerToWorldXform(effectLayer, &context.compTime, &context.effectLayerToWorld) != kKXNoErr ||
      !kxProjectorMatrixIsFinite(context.effectLayerToWorld)) {
    return;
  }
  context.effectLayerIs3D = (flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
  // Failing to get the masked bounds does not end the search; the context only records that they
  // are not valid.
  context.maskedBoundsValid = s.layer->AEGP_GetLayerMaskedBounds(effectLayer, AEGP_LTimeMode_CompTime,
                                                                 &context.compTime, &context.maskedBounds) == kKXNoErr;
  // Every empty or inverted rectangle becomes the same one. A request from 10 to 10 across turns
  // into 0,0,0,0, so its position cannot influence the choice.
  const bool emptyRequest = request.left >= request.right || request.top >= request.bottom;
  context.request = emptyRequest ? PF_LRect{0, 0, 0, 0} : request;
  context.downsampleX = kxDownsampleFactor(in_data->downsample_x);
  context.downsampleY = kxDownsampleFactor(in_data->downsample_y);

  SearchState state;
  std::vector<RootCameraCacheEntry> cameras;
  bool haveActive = activeRoot(handler, effectCompItemId, firstRoot);
  if (haveActive) {
    outcome = resolveUiRoot(s, firstRoot, effectCompItemId, context, state, cameras);
  }
  // Only kStatusNothing opens the next stage. An ambiguous outcome, including one from an abort or
  // a limit, is final, so a later root cannot hide an unclear choice.
  if (outcome.status == kStatusNothing) {
    RootCompCandidate recent;
    // The most recently used composition is passed over when it is the active root, since the same
    // search would only repeat its result and use up more visits.
    if (mostRecentRoot(handler, effectCompItemId, recent) && (!haveActive || recent.itemId != firstRoot.itemId)) {
      outcome = resolveUiRoot(s, recent, effectCompItemId, context, state, cameras);
    }
  }
  if (outcome.status == kStatusNothing) {
    outcome = resolveProjectFallback(handler, s, effectCompItemId, context, state, cameras);
  }
  const CandidateTransform& c = outcome.candidate;
  // The candidate must stand for at least one path, and its number of equivalent paths must agree
  // with its path set. Otherwise the result stays unresolved with the initial key.
  if (outcome.status != kStatusResolved || c.equivalentPaths < 1 || c.equivalentPaths != c.pathSet.count) {
    return;
  }
  result.resolved = true;
  result.projected = c.projected;
  result.layerToView = c.transform;
  kxFillSelfOccurrenceKey(c, &result.key);
}

}  // namespace

KXSelfOccurrenceResult kxResolveSelfOccurrence(PF_InData* in_data, const PF_LRect& request)
{
  KXSelfOccurrenceResult result;
  // The key is set up before any early return, so callers get a defined key for the cache identity
  // even when nothing is searched.
  kxInitSelfOccurrenceKey(&result.key);
  if (!in_data || !in_data->effect_ref || !in_data->pica_basicP) {
    return result;
  }
  Resolution outcome;
  RootCompCandidate firstRoot;
  try {
    sResolve(in_data, request, result, outcome, firstRoot);
  } catch (...) {
    // A missing suite, a throwing host call, no memory: the frame works without an occurrence.
    result = KXSelfOccurrenceResult();
    // The assignment above throws away a result that sResolve may have half filled, as it sets
    // resolved before the key. It replaces the key too, so that has to be initialised again.
    kxInitSelfOccurrenceKey(&result.key);
  }
  if (kx_perf_enabled()) {
    // The rectangle is logged as the host gave it, not in the normalised form the search uses for
    // an empty request.
    kx_perf_log("selfoccurrence",
                "resolved=%d projected=%d equivalentPaths=%u rootItem=%ld rootSource=%ld depth=%ld "
                "request=%ld,%ld..%ld,%ld",
                result.resolved ? 1 : 0, result.projected ? 1 : 0, result.key.equivalentPaths,
                static_cast<long>(result.key.rootItemId), static_cast<long>(result.key.rootSource),
                static_cast<long>(result.key.depth), static_cast<long>(request.left), static_cast<long>(request.top),
                static_cast<long>(request.right), static_cast<long>(request.bottom));
  }
  return result;
}
