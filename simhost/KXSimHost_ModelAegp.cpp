/*
 * Issues opaque handles, stream references and values for project objects, and turns them back
 * into what they name. Object handles are addresses of tokens that hold ids, so resolving one
 * takes two steps: KXSimAegpState gives the ids, then the kxSimFind functions look those up in the
 * model as it is now. Stream references and values stay recorded until disposed, and unmatched
 * disposals are counted as bad calls. One mutex guards all of this state, and each public method
 * takes it once.
 */
#include "simhost/KXSimHost_ModelAegp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simhost/KXSimHost_Host.h"

// Expects the caller to hold mMutex. Membership in mIssued is tested before the pointer is read,
// so a foreign value is compared but not dereferenced. A handle of another kind is refused too.
const KXSimAegpState::Token* KXSimAegpState::token(const void* h, Kind kind) const {
  if (!h || mIssued.count(h) == 0) return nullptr;
  const Token* t = static_cast<const Token*>(h);
  return t->kind == kind ? t : nullptr;
}

// Takes the lock itself, so it must not be called with mMutex held: the mutex is not recursive.
const void* KXSimAegpState::handle(Kind kind, AEGP_ItemID item, AEGP_LayerIDVal layer) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The kind is part of the key, so composition 5 and item 5 get different handles.
  const auto key = std::make_tuple(static_cast<int>(kind), item, layer);
  auto it = mByKey.find(key);
  if (it != mByKey.end()) return it->second;
  // A deque does not move its elements on push_back, so token addresses already given out remain
  // valid. Tokens are not removed, even when the layer they name is.
  mTokens.push_back(Token{kind, item, layer});
  const Token* t = &mTokens.back();
  mByKey[key] = t;
  mIssued.insert(t);
  return t;
}

AEGP_LayerH KXSimAegpState::layerHandle(AEGP_ItemID comp, AEGP_LayerIDVal layer) {
  return static_cast<AEGP_LayerH>(const_cast<void*>(handle(Kind::kLayer, comp, layer)));
}

AEGP_CompH KXSimAegpState::compHandle(AEGP_ItemID comp) {
  return static_cast<AEGP_CompH>(const_cast<void*>(handle(Kind::kComp, comp, 0)));
}

AEGP_ItemH KXSimAegpState::itemHandle(AEGP_ItemID item) {
  return static_cast<AEGP_ItemH>(const_cast<void*>(handle(Kind::kItem, item, 0)));
}

AEGP_ProjectH KXSimAegpState::projectHandle() {
  return static_cast<AEGP_ProjectH>(const_cast<void*>(handle(Kind::kProject, 0, 0)));
}

bool KXSimAegpState::layerOf(AEGP_LayerH h, AEGP_ItemID* comp, AEGP_LayerIDVal* layer) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const Token* t = token(h, Kind::kLayer);
  if (!t) return false;
  *comp = t->item;
  *layer = t->layer;
  return true;
}

bool KXSimAegpState::compOf(AEGP_CompH h, AEGP_ItemID* comp) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const Token* t = token(h, Kind::kComp);
  if (!t) return false;
  *comp = t->item;
  return true;
}

bool KXSimAegpState::itemOf(AEGP_ItemH h, AEGP_ItemID* item) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const Token* t = token(h, Kind::kItem);
  if (!t) return false;
  *item = t->item;
  return true;
}

bool KXSimAegpState::isProject(AEGP_ProjectH h) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return token(h, Kind::kProject) != nullptr;
}

AEGP_StreamRefH KXSimAegpState::newStream(const KXSimStreamTarget& target) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The first reference is 0x5010 and the next 0x5020. These are map keys, not addresses, and two
  // references to one stream differ, so each needs its own disposal.
  mNextStream += 16;
  AEGP_StreamRefH h = reinterpret_cast<AEGP_StreamRefH>(mNextStream);
  mStreams[h] = target;
  return h;
}

bool KXSimAegpState::streamOf(AEGP_StreamRefH h, KXSimStreamTarget* target) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mStreams.find(h);
  if (it == mStreams.end()) return false;
  *target = it->second;
  return true;
}

// Leaves values read from the stream recorded; they can still be disposed afterwards.
bool KXSimAegpState::disposeStream(AEGP_StreamRefH h) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mStreams.erase(h) == 0) {
    ++mBadCalls;
    return false;
  }
  return true;
}

void KXSimAegpState::valueOut(AEGP_StreamValue2* value, AEGP_StreamRefH stream,
                              const KXSimPath* outline) {
  std::lock_guard<std::mutex> lock(mMutex);
  value->streamH = stream;
  AEGP_MaskOutlineValH mask = nullptr;
  if (outline) {
    // The value gets its own copy, so later edits to the path do not reach it. The copy's heap
    // address serves as the handle and does not change when ownership moves into mOutlines.
    auto copy = std::make_unique<KXSimPath>(*outline);
    mask = reinterpret_cast<AEGP_MaskOutlineValH>(copy.get());
    mOutlines[mask] = std::move(copy);
    value->val.mask = mask;
  }
  // One stream can have several values out at once, hence a multimap; a null mask marks a value
  // without an outline.
  mValues.emplace(stream, mask);
}

bool KXSimAegpState::disposeValue(AEGP_StreamValue2* value) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!value) {
    ++mBadCalls;
    return false;
  }
  // The value's first bytes hold its outline handle when it is of the mask type.
  AEGP_MaskOutlineValH held = nullptr;
  std::memcpy(&held, &value->val, sizeof(held));
  auto range = mValues.equal_range(value->streamH);
  auto found = mValues.end();
  for (auto it = range.first; it != range.second; ++it) {
    // An entry with an outline matches only on the same handle, while the first one without is
    // kept as a fallback. With entries null, A and B and held equal to B, null is picked first, A
    // is passed over, then B replaces it and the loop stops.
    if (it->second ? it->second == held : found == mValues.end()) found = it;
    if (it->second && it->second == held) break;
  }
  if (found == mValues.end()) {
    ++mBadCalls;
    return false;
  }
  // Comes before the erase below, which would invalidate found.
  if (found->second) mOutlines.erase(found->second);
  mValues.erase(found);
  return true;
}

// The outline still belongs to mOutlines, so the pointer lasts until its value is disposed.
const KXSimPath* KXSimAegpState::outlineOf(AEGP_MaskOutlineValH h) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mOutlines.find(h);
  return it == mOutlines.end() ? nullptr : it->second.get();
}

void KXSimAegpState::countBadCall() {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mBadCalls;
}

long KXSimAegpState::streamsOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mStreams.size());
}

long KXSimAegpState::valuesOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mValues.size());
}

long KXSimAegpState::badCalls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBadCalls;
}

const KXSimLayer* kxSimFindLayer(KXSimHost& host, AEGP_LayerH h, const KXSimComp** comp) {
  AEGP_ItemID compId = 0;
  AEGP_LayerIDVal layerId = 0;
  if (!host.aegp().layerOf(h, &compId, &layerId)) return nullptr;
  const KXSimComp* c = host.model().comp(compId);
  const KXSimLayer* l = c ? c->layer(layerId) : nullptr;
  // When the composition exists but the layer is gone, the composition is reported as null as
  // well.
  if (comp) *comp = l ? c : nullptr;
  return l;
}

const KXSimComp* kxSimFindComp(KXSimHost& host, AEGP_CompH h) {
  AEGP_ItemID compId = 0;
  return host.aegp().compOf(h, &compId) ? host.model().comp(compId) : nullptr;
}

bool kxSimSeconds(const A_Time* t, double* seconds) {
  if (!t || t->scale == 0) return false;
  *seconds = static_cast<double>(t->value) / static_cast<double>(t->scale);
  return true;
}

A_Time kxSimTimeOf(double seconds, A_u_long scale) {
  // 1.5 seconds on a scale of 30 becomes 45/30.
  const double v = std::round(seconds * static_cast<double>(scale));
  // Clamped before the cast, because converting a double outside the integer's range is undefined.
  // Infinity ends at a limit, while NaN passes through and becomes 0 in the next line.
  const double clamped = std::min(std::max(v, -2147483648.0), 2147483647.0);
  return A_Time{static_cast<A_long>(std::isfinite(clamped) ? clamped : 0.0), scale};
}

bool kxSimLayerSeconds(const KXSimLayer& layer, AEGP_LTimeMode mode, const A_Time* t,
                       double* seconds) {
  double s = 0;
  if (!kxSimSeconds(t, &s)) return false;
  if (mode == AEGP_LTimeMode_CompTime) {
    // For a layer with startTime 10 and stretch 2, composition time 16 becomes 3; layer time
    // passes through unchanged.
    s = layer.layerTime(s);
  } else if (mode != AEGP_LTimeMode_LayerTime) {
    return false;
  }
  *seconds = s;
  return true;
}
