/*
 * Builds one candidate transform per layer path, from the effect's layer out to a root
 * composition, and picks the candidate whose projected bounds best fit the requested rectangle.
 * buildCandidate walks a path from the innermost layer outwards, converting time and multiplying
 * transforms, then projects through the root's camera if a layer was 3D, scores the result and
 * fingerprints the path. Candidates that differ only in which sibling copy sits in the root are
 * merged as equivalent. The accumulator's finish then resolves to the best class or reports
 * ambiguity. A search budget and a camera cache are passed in by the caller and shared between
 * calls.
 */
#include "KXPrismVeil_OccurrenceCandidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_Matrix4.h"
#include "KXPrismVeil_PreRenderBounds.h"

namespace kx_self_occurrence {

namespace {

using kx_self_occurrence_core::PathFingerprintBuilder;

constexpr A_Err kKXNoErr = 0;
constexpr double kKXMinWeight = 1e-9;
constexpr double kKXMinZoom = 1e-9;

// Compares the fields, not the ratio, so 1/2 and 2/4 count as different times. As a cache key that
// costs only a second camera read.
bool sSameTime(const A_Time& a, const A_Time& b) { return a.value == b.value && a.scale == b.scale; }

bool sSameMatrix(const A_Matrix4& a, const A_Matrix4& b)
{
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!(a.mat[r][c] == b.mat[r][c])) return false;  // a NaN never compares equal
    }
  }
  return true;
}

A_Matrix4 sProduct(const A_Matrix4& a, const A_Matrix4& b)
{
  A_Matrix4 out;
  kxProjectorMultiplyMatrix4(a, b, &out);
  return out;
}

// The first video-active camera layer of the root at the root time. 1: found and usable, 0: none
// active, -1: a host call failed or the found camera is unusable.
int sRootCameraLayer(const OccurrenceSuites& s, AEGP_CompH root, const A_Time& time, A_Matrix4* cameraToWorld,
                     double* zoom)
{
  A_long count = 0;
  if (s.layer->AEGP_GetCompNumLayers(root, &count) != kKXNoErr) return -1;
  for (A_long i = 0; i < count; ++i) {
    AEGP_LayerH layer = nullptr;
    AEGP_ObjectType type = AEGP_ObjectType_NONE;
    if (s.layer->AEGP_GetCompLayerByIndex(root, i, &layer) != kKXNoErr || !layer ||
        s.layer->AEGP_GetLayerObjectType(layer, &type) != kKXNoErr) {
      return -1;
    }
    if (type != AEGP_ObjectType_CAMERA) continue;
    A_Boolean active = 0;
    if (s.layer->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &time, &active) != kKXNoErr) return -1;
    if (!active) continue;  // a camera switched off or outside its span: the next one
    // The stream suite is tested only once an active camera is found, so a root without one can
    // still use the default camera when that suite is null.
    if (s.layer->AEGP_GetLayerToWorldXform(layer, &time, cameraToWorld) != kKXNoErr ||
        !kxProjectorMatrixIsFinite(*cameraToWorld) || !s.stream) {
      return -1;
    }
    AEGP_StreamVal2 value{};
    AEGP_StreamType type1 = AEGP_StreamType_NO_DATA;
    if (s.stream->AEGP_GetLayerStreamValue(layer, AEGP_LayerStream_ZOOM, AEGP_LTimeMode_CompTime, &time, 0, &value,
                                           &type1) != kKXNoErr ||
        type1 != AEGP_StreamType_OneD || !std::isfinite(value.one_d) || std::fabs(value.one_d) <= kKXMinZoom) {
      return -1;
    }
    *zoom = value.one_d;
    return 1;
  }
  return 0;
}

// Reads the camera of a root composition at a root time into a new cache entry.
RootCameraCacheEntry sReadRootCamera(const OccurrenceSuites& s, AEGP_CompH root, const A_Time& time)
{
  RootCameraCacheEntry entry;
  entry.comp = root;
  entry.time = time;
  AEGP_ItemH item = nullptr;
  A_long width = 0;
  A_long height = 0;
  if (s.comp->AEGP_GetItemFromComp(root, &item) != kKXNoErr || !item ||
      s.item->AEGP_GetItemDimensions(item, &width, &height) != kKXNoErr || width <= 0 || height <= 0) {
    return entry;
  }
  entry.width = width;
  entry.height = height;
  A_Matrix4 cameraToWorld{};
  double zoom = 0.0;
  const int found = sRootCameraLayer(s, root, time, &cameraToWorld, &zoom);
  if (found < 0) return entry;  // the default camera stands in only when no camera is active
  if (found == 0) {
    A_FpLong distance = 0.0;
    if (!s.camera || s.camera->AEGP_GetDefaultCameraDistanceToImagePlane(root, &distance) != kKXNoErr ||
        !std::isfinite(distance) || std::fabs(distance) <= kKXMinZoom) {
      return entry;
    }
    // The default camera is centred on the composition and set back by its distance. At 1920 x
    // 1080 with distance 2000 the translation is (960, 540, -2000), which puts the z = 0 plane at
    // depth 2000, equal to the zoom.
    zoom = distance;
    cameraToWorld = kxIdentityMatrix4();
    cameraToWorld.mat[3][0] = width / 2.0;
    cameraToWorld.mat[3][1] = height / 2.0;
    cameraToWorld.mat[3][2] = -zoom;
  }
  // The entry becomes valid only here, after every read has succeeded and the camera matrix has
  // proved invertible.
  if (kxProjectorInvertMatrix4(cameraToWorld, &entry.worldToCamera)) {
    entry.zoom = zoom;
    entry.valid = true;
  }
  return entry;
}

// Failed reads are cached too, so a root without a usable camera is not queried again for the same
// time. The reference points into the vector and a later call may reallocate it, so use it before
// calling again.
const RootCameraCacheEntry& sRootCamera(const OccurrenceSuites& s, AEGP_CompH root, const A_Time& time,
                                        std::vector<RootCameraCacheEntry>& cache)
{
  for (const RootCameraCacheEntry& entry : cache) {
    if (entry.comp == root && sSameTime(entry.time, time)) return entry;
  }
  cache.push_back(sReadRootCamera(s, root, time));
  return cache.back();
}

// Marks a path that could not be evaluated. This differs from returning the candidate unmarked,
// which means the path is empty, too long or not active at this time.
CandidateTransform sFailed(CandidateTransform& c)
{
  c.failed = true;
  return c;
}

}  // namespace

// The score is the sum of the four edge distances in downsampled pixels, and 0 is an exact fit.
// Projected bounds of 10..110 by 20..70 at downsample 0.5 become 5, 10, 55, 35; against a request
// of 5, 10, 56, 35 the score is 1.
double scoreAgainstRequest(const A_Matrix4& m, const CandidateBuildContext& context)
{
  if (!context.maskedBoundsValid) return kUnscored;
  const A_FloatRect& b = context.maskedBounds;
  const double corners[4][2] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
  double minX = std::numeric_limits<double>::infinity();
  double minY = minX;
  double maxX = -minX;
  double maxY = -minX;
  for (const auto& p : corners) {
    const kx_prerender_bounds::HomogeneousPoint h = kx_prerender_bounds::projectLayerPoint(m, p[0], p[1]);
    // Written as a negated comparison so that a NaN weight is rejected along with one too small to
    // divide by.
    if (!(std::fabs(h.w) > kKXMinWeight)) return kUnscored;
    const double x = h.x / h.w;
    const double y = h.y / h.w;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  const PF_LRect& r = context.request;
  // Scaling comes before rounding, and the rounding goes outwards, so a partly covered pixel
  // counts as covered.
  return std::fabs(std::floor(minX * context.downsampleX) - r.left) +
         std::fabs(std::floor(minY * context.downsampleY) - r.top) +
         std::fabs(std::ceil(maxX * context.downsampleX) - r.right) +
         std::fabs(std::ceil(maxY * context.downsampleY) - r.bottom);
}

CandidateTransform buildCandidate(const OccurrenceSuites& s, AEGP_CompH rootComp, const CandidateBuildContext& context,
                                  const std::vector<AEGP_LayerH>& path, bool rootFirst, SearchBudget& budget,
                                  std::vector<RootCameraCacheEntry>& cache)
{
  CandidateTransform c;
  const size_t n = path.size();
  if (n == 0 || n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return c;
  }
  // Two units per layer, charged before the first host call and not given back if the path fails
  // later.
  const uint64_t cost = 2 * static_cast<uint64_t>(n);
  // Comparing against the remaining budget avoids a sum that could overflow, and the first test
  // keeps that subtraction from going below zero.
  if (budget.budgetUsed > kCandidateBudget || cost > kCandidateBudget - budget.budgetUsed) {
    budget.exhausted = true;
    return sFailed(c);
  }
  budget.budgetUsed += cost;

  // The layer at position i counted from the root side.
  const auto fromRoot = [&](size_t i) { return rootFirst ? path[i] : path[n - 1 - i]; };

  // From the innermost layer outwards: the time each composition shows, and the transform.
  c.effectCompTime = context.compTime;
  A_Time t = context.compTime;
  A_Matrix4 acc = context.effectLayerToWorld;
  bool any3D = context.effectLayerIs3D;
  for (size_t k = 0; k < n; ++k) {
    // For n = 3 this visits root-side positions 2, 1, 0, whichever way round the path is stored.
    AEGP_LayerH layer = fromRoot(n - 1 - k);
    AEGP_LayerFlags flags = 0;
    // With time remapping on, a layer's own time is no longer the time its nested composition
    // shows, so the conversion below would not give a usable chain of times.
    if (s.layer->AEGP_GetLayerFlags(layer, &flags) != kKXNoErr || (flags & AEGP_LayerFlag_TIME_REMAPPING) != 0) {
      return sFailed(c);
    }
    A_Time outer{0, 0};
    if (s.layer->AEGP_ConvertLayerToCompTime(layer, &t, &outer) != kKXNoErr) {
      return sFailed(c);
    }
    A_Boolean active = 0;
    if (s.layer->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &outer, &active) != kKXNoErr) {
      return sFailed(c);
    }
    if (!active) {
      return c;  // this chain does not show the effect at this time
    }
    // The layer's transform must be read at the time of the composition that contains it, so the
    // time moves outwards before the transform call.
    t = outer;
    A_Matrix4 local{};
    if (s.layer->AEGP_GetLayerToWorldXform(layer, &t, &local) != kKXNoErr || !kxProjectorMatrixIsFinite(local)) {
      return sFailed(c);
    }
    // The accumulated inner transform is the first operand and the outer layer's the second;
    // translations sit in row 3, so points pass through the inner one first.
    acc = sProduct(acc, local);
    const bool is3D = (flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
    // The last step is the layer placed directly in the root composition. Its own transform is
    // kept apart because it feeds the fingerprint and the sibling comparison.
    if (k == n - 1) {
      c.rootLayerToWorld = local;
      c.rootLayerIs3D = is3D;
    }
    any3D = any3D || is3D;
  }
  c.rootCompTime = t;

  // One 3D layer anywhere in the chain, the effect's own included, sends the whole product through
  // the root camera. Otherwise the product is already the transform into the root.
  if (any3D) {
    const RootCameraCacheEntry& camera = sRootCamera(s, rootComp, t, cache);
    if (!camera.valid) {
      return sFailed(c);
    }
    A_Matrix4 screen{};
    if (!kxBuildLayerToScreenHomographyFromCamera(sProduct(acc, camera.worldToCamera), camera.zoom, camera.width,
                                                  camera.height, &screen)) {
      return sFailed(c);
    }
    acc = screen;
    c.projected = true;
  }
  c.score = scoreAgainstRequest(acc, context);

  // The identity: the layer ids, root side first, then what places this chain.
  c.pathLength = static_cast<uint32_t>(n);
  PathFingerprintBuilder full;
  PathFingerprintBuilder ids;
  full.append(kx_self_occurrence_core::kTagPath);
  // The length goes in ahead of the ids, so the end of the variable-length list is fixed within
  // the fingerprint.
  full.append(c.pathLength);
  c.allLayerIds.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    AEGP_LayerIDVal id = 0;
    if (s.layer->AEGP_GetLayerID(fromRoot(i), &id) != kKXNoErr) {
      return sFailed(c);
    }
    const uint32_t id32 = static_cast<uint32_t>(id);
    // The fixed array holds only the eight ids nearest the root; a path of ten layers has its last
    // two only in allLayerIds.
    if (i < 8) c.layerIds[i] = id32;
    c.allLayerIds.push_back(id32);
    ids.append(id32);
    full.append(id32);
  }
  c.idFingerprint = ids.finish();

  AEGP_LayerH rootLayer = fromRoot(0);
  AEGP_ItemID sourceId = 0;
  // If the direct query fails or gives 0, the id is looked up through the source item. An id still
  // 0 does not fail the candidate, but it bars merging with sibling copies.
  if (s.layer->AEGP_GetLayerSourceItemID(rootLayer, &sourceId) != kKXNoErr || sourceId == 0) {
    sourceId = 0;
    AEGP_ItemH source = nullptr;
    if (s.layer->AEGP_GetLayerSourceItem(rootLayer, &source) == kKXNoErr && source &&
        s.item->AEGP_GetItemID(source, &sourceId) != kKXNoErr) {
      sourceId = 0;
    }
  }
  c.rootLayerSourceItemId = static_cast<uint32_t>(sourceId);
  A_long index = -1;
  if (s.layer->AEGP_GetLayerIndex(rootLayer, &index) == kKXNoErr) {
    c.rootLayerIndex = static_cast<int32_t>(index);
  }

  full.append(kx_self_occurrence_core::kTagTime);
  full.append(static_cast<uint32_t>(c.effectCompTime.value));
  full.append(static_cast<uint32_t>(c.effectCompTime.scale));
  full.append(kx_self_occurrence_core::kTagRoot);
  // The root layer's index is part of the fingerprint, so two sibling copies keep distinct
  // fingerprints even when they are later merged into one class.
  full.append(static_cast<uint32_t>(c.rootLayerIndex));
  full.append(c.rootLayerSourceItemId);
  full.append(static_cast<uint32_t>(c.rootCompTime.value));
  full.append(static_cast<uint32_t>(c.rootCompTime.scale));
  full.append(c.rootLayerIs3D ? 1u : 0u);
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      full.appendDouble(c.rootLayerToWorld.mat[r][col]);
    }
  }
  c.pathSet.append(full.finish());
  c.equivalentPaths = 1;
  c.transform = acc;
  // A matrix that is not finite fails the candidate only after its identity has been filled in.
  if (kxProjectorMatrixIsFinite(acc)) {
    c.ok = true;
  } else {
    c.failed = true;
  }
  return c;
}

// Ignores the root layer's own id and index but requires everything that affects the picture's
// placement to match exactly, without tolerance. Paths 5, 9, 12 and 7, 9, 12 can match when layers
// 5 and 7 share a source and a transform.
bool EquivalentSiblingCopy::operator()(const CandidateTransform& a, const CandidateTransform& b) const
{
  return a.rootItemId == b.rootItemId && a.rootSource == b.rootSource &&
         sSameTime(a.effectCompTime, b.effectCompTime) && a.pathLength == b.pathLength &&
         a.projected == b.projected && a.rootLayerSourceItemId != 0 &&
         a.rootLayerSourceItemId == b.rootLayerSourceItemId && a.rootLayerIs3D == b.rootLayerIs3D &&
         a.score == b.score && sSameMatrix(a.rootLayerToWorld, b.rootLayerToWorld) &&
         sSameMatrix(a.transform, b.transform) &&
         kx_self_occurrence_core::equalPathSuffixAfterRoot(a.allLayerIds, b.allLayerIds);
}

// The kept candidate retains its own transform and ids; only the set of fingerprints and the path
// count grow, so merging two single paths gives a count of 2.
void MergeEquivalentSiblingCopy::operator()(CandidateTransform& kept, const CandidateTransform& merged) const
{
  kept.pathSet.merge(merged.pathSet);
  kept.equivalentPaths += merged.equivalentPaths;
}

// A lone class resolves whatever its score unless acceptance is required. With several, the best
// must be acceptable and lead a finite runner-up by the margin, so an infinite second score gives
// ambiguity. The candidate is filled in only when resolved.
Resolution CandidateAccumulator::finish(bool requireAcceptance) const
{
  Resolution r;
  if (mClasses.classCount == 0) {
    return r;
  }
  const double best = mClasses.best.score;
  const bool bestAcceptable = std::isfinite(best) && best <= kAcceptScore;
  if (mClasses.classCount == 1) {
    r.status = requireAcceptance && !bestAcceptable ? kStatusAmbiguous : kStatusResolved;
  } else {
    const double second = mClasses.second.score;
    r.status = bestAcceptable && std::isfinite(second) && second - best >= kRunnerUpMargin ? kStatusResolved
                                                                                           : kStatusAmbiguous;
  }
  if (r.status == kStatusResolved) {
    r.candidate = mClasses.best;
  }
  return r;
}

Resolution selectCandidate(const std::vector<CandidateTransform>& candidates, bool requireAcceptance)
{
  CandidateAccumulator accumulator;
  for (const CandidateTransform& c : candidates) {
    accumulator.add(c);
  }
  return accumulator.finish(requireAcceptance);
}

}  // namespace kx_self_occurrence

namespace kx_self_occurrence_core {

// The first id is the root layer's and is not compared, so two one-layer paths match whatever
// their ids. The empty test comes first because begin() + 1 needs at least one element.
bool equalPathSuffixAfterRoot(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
  return !a.empty() && a.size() == b.size() && std::equal(a.begin() + 1, a.end(), b.begin() + 1);
}

}  // namespace kx_self_occurrence_core
