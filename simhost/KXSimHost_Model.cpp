/*
 * Builds an in-memory project of items, compositions, layers and stream trees, and answers lookups
 * on it. Callers create items through KXSimModel, add layers to a composition, then fill each
 * layer's values and stream tree; lookups go back down by id, match name or index. Values are
 * evaluated in layer time, and the layer converts between that and composition time. A missing
 * object is answered with null, 0, -1 or false. References to items, layers and streams stay
 * usable while more are added, because their containers leave existing elements in place.
 */
#include "simhost/KXSimHost_Model.h"

#include <algorithm>
#include <iterator>

// ---- KXSimValue ------------------------------------------------------------------------------
void KXSimValue::set(double x, double y, double z, double w) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
  v[3] = w;
  // Keys take precedence over v in at(), so leftover keys would hide the new constant.
  keys.clear();
}

// Finds the place by binary search, which relies on the keys being in ascending order and keeps
// them so. With keys at 0 and 2, time 1 lands between them, and a second call with time 1
// overwrites that key. Times therefore stay distinct, which the division in at() depends on.
void KXSimValue::key(double time, double x, double y, double z, double w) {
  KXSimKey k;
  k.time = time;
  k.v[0] = x;
  k.v[1] = y;
  k.v[2] = z;
  k.v[3] = w;
  auto it = std::lower_bound(keys.begin(), keys.end(), time,
                             [](const KXSimKey& a, double t) { return a.time < t; });
  if (it != keys.end() && it->time == time) {
    *it = k;
  } else {
    keys.insert(it, k);
  }
}

void KXSimValue::at(double time, double out[4]) const {
  const double* from = v;
  if (!keys.empty()) {
    // A single key is both front and back, so it is answered by these two branches and the search
    // below has at least two keys to work with.
    if (time <= keys.front().time) {
      from = keys.front().v;
    } else if (time >= keys.back().time) {
      from = keys.back().v;
    } else {
      // hi is the first key strictly later than time and lo the one before it, so both exist and
      // the divisor is above zero. Keys of 10 at 1 s and 30 at 3 s give f = 0.25 and a value of 15
      // at 1.5 s.
      auto hi = std::upper_bound(keys.begin(), keys.end(), time,
                                 [](double t, const KXSimKey& a) { return t < a.time; });
      auto lo = std::prev(hi);
      const double f = (time - lo->time) / (hi->time - lo->time);
      for (int i = 0; i < 4; ++i) out[i] = lo->v[i] + (hi->v[i] - lo->v[i]) * f;
      return;
    }
  }
  for (int i = 0; i < 4; ++i) out[i] = from[i];
}

// Evaluates all four numbers and picks one; a component outside 0 to 3 yields 0 instead of reading
// past the array.
double KXSimValue::at(double time, int component) const {
  double out[4];
  at(time, out);
  return (component >= 0 && component < 4) ? out[component] : 0.0;
}

// ---- KXSimStream -----------------------------------------------------------------------------
KXSimStream::~KXSimStream() {
  // Each list is emptied of its grandchildren before it goes, so no destructor recurses.
  std::vector<KXSimChildList<KXSimStream>> pending(1);
  std::swap(pending.back(), children);
  while (!pending.empty()) {
    // Moved out of the vector first, since emplace_back below may reallocate it. The streams in
    // level are deleted when the pass ends.
    KXSimChildList<KXSimStream> level = std::move(pending.back());
    pending.pop_back();
    for (KXSimStream& c : level) {
      if (c.children.empty()) continue;
      pending.emplace_back();
      // The new entry is empty, so the swap leaves c childless before it is destroyed.
      std::swap(pending.back(), c.children);
    }
  }
}

KXSimStream* KXSimStream::child(const std::string& match) {
  for (KXSimStream& c : children) {
    if (c.matchName == match) return &c;
  }
  return nullptr;
}

const KXSimStream* KXSimStream::child(const std::string& match) const {
  return const_cast<KXSimStream*>(this)->child(match);
}

const KXSimStream* KXSimStream::childAt(long index) const {
  if (index < 0 || index >= static_cast<long>(children.size())) return nullptr;
  return &children[static_cast<size_t>(index)];
}

// Does not look for an existing child of that name: a duplicate is appended, and child() keeps
// finding the earlier one.
KXSimStream& KXSimStream::addGroup(const std::string& match, AEGP_StreamGroupingType kind) {
  KXSimStream& s = children.emplace_back();
  s.matchName = match;
  s.grouping = kind;
  return s;
}

KXSimStream& KXSimStream::addLeaf(const std::string& match, AEGP_StreamType type,
                                  const KXSimValue& value) {
  KXSimStream& s = children.emplace_back();
  s.matchName = match;
  s.grouping = AEGP_StreamGroupingType_LEAF;
  s.type = type;
  s.value = value;
  return s;
}

// Changes just the eyeball bit and leaves the other flags as they are.
void KXSimStream::setVisible(bool visible) {
  if (visible) {
    flags |= AEGP_DynStreamFlag_ACTIVE_EYEBALL;
  } else {
    flags &= ~AEGP_DynStreamFlag_ACTIVE_EYEBALL;
  }
}

// ---- KXSimLayer ------------------------------------------------------------------------------
AEGP_LayerFlags KXSimLayer::flags() const {
  AEGP_LayerFlags f = AEGP_LayerFlag_NONE;
  if (videoActive) f |= AEGP_LayerFlag_VIDEO_ACTIVE;
  if (collapse) f |= AEGP_LayerFlag_COLLAPSE;
  if (adjustment) f |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
  if (timeRemapping) f |= AEGP_LayerFlag_TIME_REMAPPING;
  if (threeD) f |= AEGP_LayerFlag_LAYER_IS_3D;
  return f;
}

AEGP_ObjectType KXSimLayer::objectType() const {
  switch (kind) {
    case KXSimLayerKind::kShape: return AEGP_ObjectType_VECTOR;
    case KXSimLayerKind::kText: return AEGP_ObjectType_TEXT;
    case KXSimLayerKind::kCamera: return AEGP_ObjectType_CAMERA;
    // Footage, solid and adjustment layers all report as AV; adjustment shows up in flags()
    // instead.
    default: return AEGP_ObjectType_AV;
  }
}

// With startTime 10 and stretch 2, layer time 3 shows at composition time 16, and layerTime(16)
// gives 3 again.
double KXSimLayer::compTime(double layerTimeSeconds) const {
  return startTime + layerTimeSeconds * stretch;
}

double KXSimLayer::layerTime(double compTimeSeconds) const {
  // A zero stretch has no inverse, so every composition time then maps to layer time 0.
  return stretch != 0 ? (compTimeSeconds - startTime) / stretch : 0.0;
}

void KXSimLayer::setWorld(const A_Matrix4& m) {
  world = m;
  worldSet = true;
}

KXSimStream* KXSimLayer::contents() { return root.child(AEGP_MATCH_ROOT_VECTORS_GROUP); }
const KXSimStream* KXSimLayer::contents() const {
  return root.child(AEGP_MATCH_ROOT_VECTORS_GROUP);
}

// ---- KXSimComp -------------------------------------------------------------------------------
namespace {

// The match name of a layer's root stream, by kind.
const char* kxSimRootMatchName(KXSimLayerKind kind) {
  switch (kind) {
    case KXSimLayerKind::kShape: return "ADBE Vector Layer";
    case KXSimLayerKind::kText: return "ADBE Text Layer";
    case KXSimLayerKind::kCamera: return "ADBE Camera Layer";
    default: return "ADBE AV Layer";
  }
}

}  // namespace

KXSimLayer* KXSimComp::addLayer(KXSimLayerKind kind, const std::string& name, AEGP_LayerIDVal id) {
  // nextLayerId is above every id added here, so an automatic id passes the check below.
  if (id == 0) id = nextLayerId;
  if (layer(id)) return nullptr;
  // After an explicit id 7 the next automatic id is 8; adding id 3 later leaves it at 8.
  nextLayerId = std::max(nextLayerId, id + 1);
  layers.emplace_back();
  KXSimLayer& l = layers.back();
  l.id = id;
  l.name = name;
  l.kind = kind;
  l.adjustment = kind == KXSimLayerKind::kAdjustment;
  l.root.matchName = kxSimRootMatchName(kind);
  l.root.grouping = AEGP_StreamGroupingType_NAMED_GROUP;
  if (kind == KXSimLayerKind::kShape) {
    // contents() looks for this group and returns null for a layer without it.
    l.root.addGroup(AEGP_MATCH_ROOT_VECTORS_GROUP, AEGP_StreamGroupingType_INDEXED_GROUP);
  }
  if (kind == KXSimLayerKind::kCamera) {
    l.threeD = true;
    // Replaces the fixed default zoom with the one that addComp derived from the composition's
    // width.
    l.camera.zoom.set(defaultCameraZoom);
  }
  return &l;
}

KXSimLayer* KXSimComp::layer(AEGP_LayerIDVal id) {
  for (KXSimLayer& l : layers) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

const KXSimLayer* KXSimComp::layer(AEGP_LayerIDVal id) const {
  return const_cast<KXSimComp*>(this)->layer(id);
}

const KXSimLayer* KXSimComp::layerAt(long index) const {
  if (index < 0 || index >= static_cast<long>(layers.size())) return nullptr;
  // The bounds check comes first because std::next must not step past the end; on a list it walks
  // index steps.
  return &*std::next(layers.begin(), index);
}

long KXSimComp::indexOf(AEGP_LayerIDVal id) const {
  long i = 0;
  for (const KXSimLayer& l : layers) {
    if (l.id == id) return i;
    ++i;
  }
  return -1;
}

// Erases the layer alone: layers naming it as parent keep that id, and nextLayerId is not lowered,
// so automatic ids do not return to it.
bool KXSimComp::removeLayer(AEGP_LayerIDVal id) {
  for (auto it = layers.begin(); it != layers.end(); ++it) {
    if (it->id == id) {
      layers.erase(it);
      return true;
    }
  }
  return false;
}

// ---- KXSimModel ------------------------------------------------------------------------------
KXSimItem& KXSimModel::addFootage(const std::string& name, A_long width, A_long height,
                                  A_Ratio pixelAspect) {
  mFootage.emplace_back();
  KXSimItem& item = mFootage.back();
  item.id = mNextItemId++;
  item.type = AEGP_ItemType_FOOTAGE;
  item.name = name;
  item.width = width;
  item.height = height;
  item.pixelAspect = pixelAspect;
  // The pointer into the list stays valid as items are added, so the map can hold it.
  mIndex.footage[item.id] = &item;
  // Must precede the push_back: the size before it is the position the new id will take.
  mIndex.order[item.id] = mItemOrder.size();
  mItemOrder.push_back(item.id);
  return item;
}

KXSimComp& KXSimModel::addComp(const std::string& name, A_long width, A_long height,
                               A_Ratio pixelAspect, double frameRate) {
  mComps.emplace_back();
  KXSimComp& c = mComps.back();
  // Compositions and footage draw from the same counter, so an id names one or the other.
  c.item.id = mNextItemId++;
  c.item.type = AEGP_ItemType_COMP;
  c.item.name = name;
  c.item.width = width;
  c.item.height = height;
  c.item.pixelAspect = pixelAspect;
  c.frameRate = frameRate;
  // A width of 1920 gives a zoom of about 2666.7 pixels.
  c.defaultCameraZoom = width * kDefaultZoomPerWidth;
  mIndex.comps[c.item.id] = &c;
  mIndex.order[c.item.id] = mItemOrder.size();
  mItemOrder.push_back(c.item.id);
  return c;
}

// Turns the id into its position and returns the one after it. For the order 1, 2, 3, id 0 gives
// 1, id 2 gives 3, and id 3 gives 0.
AEGP_ItemID KXSimModel::itemAfter(AEGP_ItemID id) const {
  size_t next = 0;
  if (id != 0) {
    const auto it = mIndex.order.find(id);
    if (it != mIndex.order.end()) {
      next = it->second + 1;
    } else if (mIndex.complete) {
      return 0;
    } else {
      // In a copied model the map holds just the items added since the copy, so older ones are
      // searched for in the order list.
      const auto found = std::find(mItemOrder.begin(), mItemOrder.end(), id);
      if (found == mItemOrder.end()) return 0;
      next = static_cast<size_t>(found - mItemOrder.begin()) + 1;
    }
  }
  return next < mItemOrder.size() ? mItemOrder[next] : 0;
}

KXSimComp* KXSimModel::comp(AEGP_ItemID id) {
  const auto it = mIndex.comps.find(id);
  if (it != mIndex.comps.end()) return it->second;
  // With a complete index a miss is final; otherwise the composition may predate the copy and the
  // list is walked.
  if (mIndex.complete) return nullptr;
  for (KXSimComp& c : mComps) {
    if (c.item.id == id) return &c;
  }
  return nullptr;
}

const KXSimComp* KXSimModel::comp(AEGP_ItemID id) const {
  return const_cast<KXSimModel*>(this)->comp(id);
}

const KXSimItem* KXSimModel::item(AEGP_ItemID id) const {
  if (const KXSimComp* c = comp(id)) return &c->item;
  const auto it = mIndex.footage.find(id);
  if (it != mIndex.footage.end()) return it->second;
  if (mIndex.complete) return nullptr;
  for (const KXSimItem& f : mFootage) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Keyed by the instance's address, so placing it again replaces the earlier layer. The entry has
// to go before the instance does, or a new instance at the same address would inherit it.
void KXSimModel::placeEffect(const KXSimEffect& effect, AEGP_ItemID compId,
                             AEGP_LayerIDVal layerId) {
  mEffects[&effect] = {compId, layerId};
}

void KXSimModel::unplaceEffect(const KXSimEffect& effect) { mEffects.erase(&effect); }

// Either output may be null, and both are left untouched when the instance is not placed.
bool KXSimModel::effectLayer(const KXSimEffect* effect, AEGP_ItemID* compId,
                             AEGP_LayerIDVal* layerId) const {
  auto it = mEffects.find(effect);
  if (it == mEffects.end()) return false;
  if (compId) *compId = it->second.first;
  if (layerId) *layerId = it->second.second;
  return true;
}
