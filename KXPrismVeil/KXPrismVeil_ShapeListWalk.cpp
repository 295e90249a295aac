#include "KXPrismVeil_ShapeListWalk.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "KXPrismVeil_ShapeLimits.h"

namespace {

constexpr A_Err kNoErr = 0;

struct KXWalkContext {
  AEGP_PluginID pluginId;
  const A_Time* time;
  const AEGP_DynamicStreamSuite4* dyn;
  const AEGP_StreamSuite6* streams;
  A_Err* stop;  // the first answer that ends the command; the walk unwinds once it is set
};

bool sOk(const KXWalkContext& ctx, A_Err err) { return kxHostCallOk(err, ctx.stop); }

bool sStopped(const KXWalkContext& ctx) { return *ctx.stop != kNoErr; }

// The value of the child stream `matchName` of `parent` at the layer time; the reference and the
// value are given back before returning. False when either cannot be had.
bool sReadChild(const KXWalkContext& ctx, AEGP_StreamRefH parent, const char* matchName, AEGP_StreamVal2* out)
{
  KXScopedStreamRef child(ctx.streams);
  if (!sOk(ctx, ctx.dyn->AEGP_GetNewStreamRefByMatchname(ctx.pluginId, parent, matchName, child.put())) ||
      !child.get()) {
    return false;
  }
  AEGP_StreamValue2 value;
  std::memset(&value, 0, sizeof(value));
  if (!sOk(ctx, ctx.streams->AEGP_GetNewStreamValue(ctx.pluginId, child.get(), AEGP_LTimeMode_LayerTime,
                                                    ctx.time, 0, &value))) {
    return false;
  }
  *out = value.val;
  ctx.streams->AEGP_DisposeStreamValue(&value);
  return true;
}

KXShapeListPoint sReadPoint(const KXWalkContext& ctx, AEGP_StreamRefH parent, const char* matchName,
                            KXShapeListPoint fallback, bool* read = nullptr)
{
  AEGP_StreamVal2 v;
  const bool ok = sReadChild(ctx, parent, matchName, &v);
  if (read) *read = ok;
  return ok ? KXShapeListPoint{v.two_d.x, v.two_d.y} : fallback;
}

double sReadScalar(const KXWalkContext& ctx, AEGP_StreamRefH parent, const char* matchName, double fallback)
{
  AEGP_StreamVal2 v;
  return sReadChild(ctx, parent, matchName, &v) ? v.one_d : fallback;
}

bool sVisible(const KXWalkContext& ctx, AEGP_StreamRefH element)
{
  AEGP_DynStreamFlags flags = 0;
  if (!sOk(ctx, ctx.dyn->AEGP_GetDynamicStreamFlags(element, &flags))) return true;
  return (flags & AEGP_DynStreamFlag_ACTIVE_EYEBALL) != 0;
}

bool sFinitePoint(KXShapeListPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A rectangle element: appended when valid. False when the result is full and it was valid.
bool sTakeRect(const KXWalkContext& ctx, AEGP_StreamRefH rect, const KXShapeListGroupChain& chain,
               std::vector<KXShapeListRectGeometry>& result)
{
  bool sizeRead = false;
  const KXShapeListPoint size = sReadPoint(ctx, rect, AEGP_MATCH_VECTOR_RECT_SIZE, {0.0, 0.0}, &sizeRead);
  const KXShapeListPoint position = sReadPoint(ctx, rect, AEGP_MATCH_VECTOR_RECT_POSITION, {0.0, 0.0});
  const double roundness = sReadScalar(ctx, rect, AEGP_MATCH_VECTOR_RECT_ROUNDNESS, 0.0);
  if (sStopped(ctx) || !sizeRead || !sFinitePoint(size) || !sFinitePoint(position) || !std::isfinite(roundness) || size.x == 0.0 ||
      size.y == 0.0) {
    return true;
  }
  if (result.size() >= static_cast<size_t>(kKXMaxGlassShapes)) return false;
  result.push_back(kxShapeListRectFromChain(chain, size, position, roundness));
  return true;
}

// A group whose contents are being walked: the group's own reference, its transform group and
// its contents list (all none for the group the walk starts at, which the caller holds), the
// chain its rectangles are read under, and the next child's index.
struct KXOpenGroup {
  KXScopedStreamRef element;
  KXScopedStreamRef transform;
  KXScopedStreamRef contents;
  AEGP_StreamRefH list;
  KXShapeListGroupChain chain;
  A_long count;
  A_long next;
};

// The child count of a contents list: done when it can be had, else stopped or no child count.
int sCount(const KXWalkContext& ctx, AEGP_StreamRefH list, A_long* count)
{
  *count = 0;
  if (sOk(ctx, ctx.dyn->AEGP_GetNumStreamsInGroup(list, count))) return kKXShapeListWalkDone;
  return sStopped(ctx) ? kKXShapeListWalkStopped : kKXShapeListWalkNoChildCount;
}

// A group element: its transform joins the chain and its contents list is opened into
// `transform`, `contents`, `chainOut` and `count`. Done with `contents` held when there is a list
// to walk; done without it when the group adds nothing (hidden by its opacity, no contents list,
// or one whose child count cannot be read); stopped when the host ended the command.
int sOpenGroup(const KXWalkContext& ctx, AEGP_StreamRefH group, const KXShapeListGroupChain& chain,
               KXScopedStreamRef& transform, KXScopedStreamRef& contents, KXShapeListGroupChain* chainOut,
               A_long* count)
{
  KXShapeListGroupTransform t;
  if (sOk(ctx, ctx.dyn->AEGP_GetNewStreamRefByMatchname(ctx.pluginId, group, AEGP_MATCH_VECTOR_TRANSFORM_GROUP,
                                                        transform.put())) &&
      transform.get()) {
    const AEGP_StreamRefH g = transform.get();
    t.anchor = sReadPoint(ctx, g, AEGP_MATCH_VECTOR_ANCHOR, {0.0, 0.0});
    t.position = sReadPoint(ctx, g, AEGP_MATCH_VECTOR_POSITION, {0.0, 0.0});
    const KXShapeListPoint percent = sReadPoint(ctx, g, AEGP_MATCH_VECTOR_SCALE, {100.0, 100.0});
    t.scale = KXShapeListPoint{percent.x * 0.01, percent.y * 0.01};
    t.rotation = sReadScalar(ctx, g, AEGP_MATCH_VECTOR_ROTATION, 0.0);
    t.skew = sReadScalar(ctx, g, AEGP_MATCH_VECTOR_SKEW, 0.0);
    t.skewAxis = sReadScalar(ctx, g, AEGP_MATCH_VECTOR_SKEW_AXIS, 0.0);
    const double opacity = sReadScalar(ctx, g, AEGP_MATCH_VECTOR_GROUP_OPACITY, 100.0);
    if (sStopped(ctx)) return kKXShapeListWalkStopped;
    if (!(std::isfinite(opacity) && opacity > 0.0)) return kKXShapeListWalkDone;  // hidden with its contents
  }
  if (sStopped(ctx)) return kKXShapeListWalkStopped;
  if (!sOk(ctx, ctx.dyn->AEGP_GetNewStreamRefByMatchname(ctx.pluginId, group, AEGP_MATCH_VECTORS_GROUP,
                                                         contents.put())) ||
      !contents.get()) {
    return sStopped(ctx) ? kKXShapeListWalkStopped : kKXShapeListWalkDone;
  }
  *chainOut = kxShapeListChildChain(chain, t);
  const int counted = sCount(ctx, contents.get(), count);
  if (counted == kKXShapeListWalkStopped) return counted;
  // A nested list without a child count adds nothing; the walk goes on after the group.
  if (counted != kKXShapeListWalkDone) contents.put();
  return kKXShapeListWalkDone;
}

// Children in index order, nested groups depth first. Artwork nests groups as deep as it likes
// and hosts render on threads with small stacks, so the open groups live on the heap rather than
// on the call stack; every reference is given back when its group's contents are done, as a
// recursive walk would.
int sWalk(const KXWalkContext& ctx, AEGP_StreamRefH group, const KXShapeListGroupChain& chain,
          std::vector<KXShapeListRectGeometry>& result)
{
  A_long count = 0;
  const int counted = sCount(ctx, group, &count);
  if (counted != kKXShapeListWalkDone) return counted;
  KXOpenLevels<KXOpenGroup> groups;
  groups.open.push_back(KXOpenGroup{KXScopedStreamRef(ctx.streams), KXScopedStreamRef(ctx.streams),
                                    KXScopedStreamRef(ctx.streams), group, chain, count, 0});
  A_long i = 0;
  while (const KXOpenGroup* top = groups.nextChild(&i)) {
    const AEGP_StreamRefH list = top->list;
    const KXShapeListGroupChain here = top->chain;
    KXScopedStreamRef child(ctx.streams);
    if (!sOk(ctx, ctx.dyn->AEGP_GetNewStreamRefByIndex(ctx.pluginId, list, i, child.put())) || !child.get()) {
      if (sStopped(ctx)) return kKXShapeListWalkStopped;
      continue;
    }
    char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
    if (!sOk(ctx, ctx.dyn->AEGP_GetMatchName(child.get(), name))) {
      if (sStopped(ctx)) return kKXShapeListWalkStopped;
      continue;
    }
    name[AEGP_MAX_STREAM_MATCH_NAME_SIZE] = '\0';
    const bool isRect = std::strcmp(name, AEGP_MATCH_VECTOR_RECT) == 0;
    const bool isGroup = std::strcmp(name, AEGP_MATCH_VECTOR_GROUP) == 0;
    if ((!isRect && !isGroup) || !sVisible(ctx, child.get())) {
      if (sStopped(ctx)) return kKXShapeListWalkStopped;
      continue;
    }
    if (isRect) {
      if (!sTakeRect(ctx, child.get(), here, result)) return kKXShapeListWalkOverflow;
      if (sStopped(ctx)) return kKXShapeListWalkStopped;
      continue;
    }
    KXScopedStreamRef transform(ctx.streams);
    KXScopedStreamRef contents(ctx.streams);
    KXShapeListGroupChain inner = here;
    A_long innerCount = 0;
    if (sOpenGroup(ctx, child.get(), here, transform, contents, &inner, &innerCount) == kKXShapeListWalkStopped) {
      return kKXShapeListWalkStopped;
    }
    if (!contents.get()) continue;
    const AEGP_StreamRefH innerList = contents.get();
    groups.open.push_back(KXOpenGroup{std::move(child), std::move(transform), std::move(contents), innerList, inner,
                                      innerCount, 0});
  }
  return kKXShapeListWalkDone;
}

}  // namespace

int kxWalkShapeListRects(AEGP_PluginID pluginId, AEGP_StreamRefH group, const A_Time& time,
                         const KXShapeListGroupChain& chain, const AEGP_DynamicStreamSuite4* dynamicStreams,
                         const AEGP_StreamSuite6* streams, std::vector<KXShapeListRectGeometry>& result,
                         A_Err* hostError)
{
  if (hostError) *hostError = kNoErr;
  if (!dynamicStreams || !streams || !group) return kKXShapeListWalkNoChildCount;
  if (result.capacity() < static_cast<size_t>(kKXMaxGlassShapes)) result.reserve(kKXMaxGlassShapes);
  A_Err stop = kNoErr;
  const KXWalkContext ctx{pluginId, &time, dynamicStreams, streams, &stop};
  const int walked = sWalk(ctx, group, chain, result);
  if (hostError) *hostError = stop;
  return walked;
}
