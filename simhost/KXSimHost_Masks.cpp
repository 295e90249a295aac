// Masks in the simulated project and the suites that read paths: PF Path Query (the effect's own
// paths: the masks of the layer it is applied to), PF Path Data (any path handed out) and AEGP
// Mask Outline (the outline of a mask-type stream value). Each function is logged and may be
// failed by name through the fault table.
#include <algorithm>
#include <cstring>

#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_ModelAegpCall.h"
#include "simhost/KXSimHost_Paths.h"

namespace {

// Typed as A_Err, not a bare 0, so that lambdas which also return A_Err(kKXSimAegpErr) deduce a
// single return type.
const A_Err kOk = 0;
const char* const kMaskParade = "ADBE Mask Parade";
const char* const kMaskAtom = "ADBE Mask Atom";
const char* const kMaskShape = "ADBE Mask Shape";
const char* const kMaskFeather = "ADBE Mask Feather";
// The last three names hold a mask's id, mode and inverted flag as one-number streams.
// kxSimAddMask writes them and the readers below look them up, so both sides must keep to the same
// strings.
const char* const kMaskId = "KXSim Mask ID";
const char* const kMaskMode = "KXSim Mask Mode";
const char* const kMaskInverted = "KXSim Mask Inverted";

// The layer the effect reference's instance is applied to.
const KXSimLayer* sEffectLayerOf(KXSimHost& host, PF_ProgPtr ref) {
  KXSimEffect* effect = nullptr;
  // A null or unresolvable reference, an effect without a layer and a missing comp all end in
  // null, which the callers turn into an error.
  if (!ref || !host.resolveRef(ref, &effect) || !effect) return nullptr;
  AEGP_ItemID comp = 0;
  AEGP_LayerIDVal layer = 0;
  if (!host.model().effectLayer(effect, &comp, &layer)) return nullptr;
  const KXSimComp* c = host.model().comp(comp);
  return c ? c->layer(layer) : nullptr;
}

// Atoms come back in parade order, which is the index PF_PathInfo takes. They are pointers into
// the model's own tree, so use them within the call and not after the parade has changed. A layer
// without a parade has zero masks, which is not an error.
std::vector<const KXSimStream*> sMaskAtoms(const KXSimLayer& layer) {
  std::vector<const KXSimStream*> atoms;
  const KXSimStream* parade = layer.root.child(kMaskParade);
  if (!parade) return atoms;
  for (const KXSimStream& atom : parade->children) {
    if (atom.matchName == kMaskAtom) atoms.push_back(&atom);
  }
  return atoms;
}

PF_PathID sMaskIdOf(const KXSimStream& atom) {
  const KXSimStream* id = atom.child(kMaskId);
  // The id is stored as a double in the first component. An atom without an id stream reports
  // PF_PathID_NONE, which sCheckoutPath refuses to look up.
  return id ? static_cast<PF_PathID>(id->value.v[0]) : PF_PathID_NONE;
}

// Vertex `i` of a path, the index of its segment count closing a closed path at vertex 0.
bool sVertex(const KXSimPath& path, A_long i, KXSimPathVertex* out) {
  const A_long n = static_cast<A_long>(path.vertices.size());
  if (i < 0 || n == 0) return false;
  if (i < n) {
    *out = path.vertices[static_cast<size_t>(i)];
    return true;
  }
  // With 4 vertices, indexes 0 to 3 name the vertices themselves. Index 4 gives vertex 0 again if
  // the path is closed and fails if it is open; 5 fails either way.
  if (i == n && path.closed) {
    *out = path.vertices[0];
    return true;
  }
  return false;
}

// Four vertices make 4 segments when closed and 3 when open, so for a non-empty path the valid
// vertex indexes of sVertex run from 0 to the segment count inclusive. The check for zero keeps an
// empty open path from answering -1.
A_long sSegments(const KXSimPath& path) {
  const A_long n = static_cast<A_long>(path.vertices.size());
  if (n == 0) return 0;
  return path.closed ? n : n - 1;
}

// A call on a path handed out: answer(host, entry), an error for an unknown handle.
template <class F, class... Out>
A_Err sPathCall(const char* call, PF_PathOutlinePtr h, F&& answer, Out*... outs) {
  return kxSimAegpCall(call, [&](KXSimHost& host) {
    // The entry is a copy taken under the path state's mutex, so the answer runs without that lock
    // and is unaffected if the path is checked in meanwhile.
    KXSimPathState::Entry entry;
    if (!host.paths().find(h, &entry)) {
      host.paths().countBadCall();
      return A_Err(kKXSimAegpErr);
    }
    return answer(host, entry);
  }, outs...);
}

// ---- PF Path Query Suite 1 ----
PF_Err sNumPaths(PF_ProgPtr ref, A_long* num) {
  return kxSimAegpCall("PF_NumPaths", [&](KXSimHost& host) {
    const KXSimLayer* layer = sEffectLayerOf(host, ref);
    if (!layer) return A_Err(kKXSimAegpErr);
    *num = static_cast<A_long>(sMaskAtoms(*layer).size());
    return kOk;
  }, num);
}

PF_Err sPathInfo(PF_ProgPtr ref, A_long index, PF_PathID* id) {
  return kxSimAegpCall("PF_PathInfo", [&](KXSimHost& host) {
    const KXSimLayer* layer = sEffectLayerOf(host, ref);
    if (!layer) return A_Err(kKXSimAegpErr);
    const std::vector<const KXSimStream*> atoms = sMaskAtoms(*layer);
    // Indexes are zero-based: with 3 masks, 0 to 2 are accepted, while -1 and 3 are errors.
    if (index < 0 || static_cast<size_t>(index) >= atoms.size()) return A_Err(kKXSimAegpErr);
    *id = sMaskIdOf(*atoms[static_cast<size_t>(index)]);
    return kOk;
  }, id);
}

PF_Err sCheckoutPath(PF_ProgPtr ref, PF_PathID id, A_long, A_long, A_u_long, PF_PathOutlinePtr* path) {
  // Cleared before the call is entered, so a failure of any kind, an injected one included, leaves
  // the caller with a null path.
  if (path) *path = nullptr;
  return kxSimAegpCall("PF_CheckoutPath", [&](KXSimHost& host) {
    const KXSimLayer* layer = sEffectLayerOf(host, ref);
    // PF_PathID_NONE has to be refused here, because an atom without an id stream reports that
    // same value and would otherwise match.
    if (!layer || id == PF_PathID_NONE) return A_Err(kKXSimAegpErr);
    for (const KXSimStream* atom : sMaskAtoms(*layer)) {
      if (sMaskIdOf(*atom) != id) continue;
      const KXSimStream* shape = atom->child(kMaskShape);
      const KXSimStream* mode = atom->child(kMaskMode);
      const KXSimStream* inverted = atom->child(kMaskInverted);
      if (!shape) return A_Err(kKXSimAegpErr);
      // The entry is a snapshot: later edits of the mask in the model do not reach a path already
      // checked out. The time arguments are ignored, so every time gives the same outline. Its
      // owner is left unset, which marks it as a mask path that can be checked in.
      KXSimPathState::Entry entry;
      entry.path = shape->path;
      // A missing mode stream means PF_MaskMode_ADD and a missing inverted stream means not
      // inverted; only the shape is required.
      entry.mode = mode ? static_cast<PF_MaskMode>(mode->value.v[0]) : PF_MaskMode_ADD;
      entry.inverted = inverted && inverted->value.v[0] != 0.0;
      entry.id = id;
      *path = host.paths().checkout(entry);
      return kOk;
    }
    return A_Err(kKXSimAegpErr);
  }, path);
}

// A failed check-in (an injected fault) still takes the path back.
PF_Err sCheckinPath(PF_ProgPtr, PF_PathID id, A_Boolean, PF_PathOutlinePtr path) {
  A_Err err = 0;
  KXSimHost* host = kxSimEnterCall("PF_CheckinPath", &err);
  // When entering the call yields no host, the current one is used instead, so the path is still
  // released and the outstanding count stays right. The error from entering then takes precedence
  // over the result of the check-in.
  KXSimHost* owner = host ? host : KXSimHost::current();
  const bool back = owner && owner->paths().checkin(id, path);
  if (err) return err;
  return back ? kOk : A_Err(kKXSimAegpErr);
}

// The initializers are positional, so their order must follow the fields of the suite struct; the
// same goes for the two tables below.
const PF_PathQuerySuite1 sPathQuery1 = {sNumPaths, sPathInfo, sCheckoutPath, sCheckinPath};

// ---- PF Path Data Suite 1 ----
PF_Err sPathIsOpen(PF_ProgPtr, PF_PathOutlinePtr path, A_Boolean* open) {
  return sPathCall("PF_PathIsOpen", path, [&](KXSimHost&, const KXSimPathState::Entry& e) {
    *open = e.path.closed ? 0 : 1;
    return kOk;
  }, open);
}

PF_Err sPathNumSegments(PF_ProgPtr, PF_PathOutlinePtr path, A_long* num) {
  return sPathCall("PF_PathNumSegments", path, [&](KXSimHost&, const KXSimPathState::Entry& e) {
    *num = sSegments(e.path);
    return kOk;
  }, num);
}

// Tangents as positions.
PF_Err sPathVertexInfo(PF_ProgPtr, PF_PathOutlinePtr path, A_long which, PF_PathVertex* vertex) {
  return sPathCall("PF_PathVertexInfo", path, [&](KXSimHost&, const KXSimPathState::Entry& e) {
    KXSimPathVertex v;
    // A vertex at (10, 20) with an in tangent of (-5, 0) is reported here with the in tangent at
    // (5, 20). The mask outline suite gives (-5, 0) for the same vertex.
    if (!sVertex(e.path, which, &v)) return A_Err(kKXSimAegpErr);
    *vertex = PF_PathVertex{v.x, v.y, v.x + v.inX, v.y + v.inY, v.x + v.outX, v.y + v.outY};
    return kOk;
  }, vertex);
}

PF_Err sPathGetMaskMode(PF_ProgPtr, PF_PathOutlinePtr path, PF_MaskMode* mode) {
  return sPathCall("PF_PathGetMaskMode", path, [&](KXSimHost&, const KXSimPathState::Entry& e) {
    if (e.owner) return A_Err(kKXSimAegpErr);  // text outlines are no masks
    *mode = e.mode;
    return kOk;
  }, mode);
}

PF_Err sPathIsInverted(PF_ProgPtr, PF_PathOutlinePtr path, A_Boolean* inverted) {
  return sPathCall("PF_PathIsInverted", path, [&](KXSimHost&, const KXSimPathState::Entry& e) {
    // An owner is set only on the paths made by newTextOutlines, which have no inverted state to
    // report.
    if (e.owner) return A_Err(kKXSimAegpErr);
    *inverted = e.inverted ? 1 : 0;
    return kOk;
  }, inverted);
}

const PF_PathDataSuite1 sPathData1 = {sPathIsOpen, sPathNumSegments, sPathVertexInfo, sPathGetMaskMode,
                                      sPathIsInverted};

// ---- AEGP Mask Outline Suite 3 ----
template <class F, class... Out>
A_Err sOutlineCall(const char* call, AEGP_MaskOutlineValH h, F&& answer, Out*... outs) {
  return kxSimAegpCall(call, [&](KXSimHost& host) {
    // Unlike sPathCall, this works on a pointer to the host's path rather than a copy, and an
    // unknown handle is counted with the AEGP bad calls, not with those of the path state.
    const KXSimPath* path = host.aegp().outlineOf(h);
    if (!path) {
      host.aegp().countBadCall();
      return A_Err(kKXSimAegpErr);
    }
    return answer(*path);
  }, outs...);
}

A_Err sIsMaskOutlineOpen(AEGP_MaskOutlineValH h, A_Boolean* open) {
  return sOutlineCall("AEGP_IsMaskOutlineOpen", h, [&](const KXSimPath& p) {
    *open = p.closed ? 0 : 1;
    return kOk;
  }, open);
}

A_Err sGetMaskOutlineNumSegments(AEGP_MaskOutlineValH h, A_long* num) {
  return sOutlineCall("AEGP_GetMaskOutlineNumSegments", h, [&](const KXSimPath& p) {
    *num = sSegments(p);
    return kOk;
  }, num);
}

// Tangents relative to the vertex.
A_Err sGetMaskOutlineVertexInfo(AEGP_MaskOutlineValH h, A_long which, AEGP_MaskVertex* vertex) {
  return sOutlineCall("AEGP_GetMaskOutlineVertexInfo", h, [&](const KXSimPath& p) {
    KXSimPathVertex v;
    if (!sVertex(p, which, &v)) return A_Err(kKXSimAegpErr);
    *vertex = AEGP_MaskVertex{v.x, v.y, v.inX, v.inY, v.outX, v.outY};
    return kOk;
  }, vertex);
}

const AEGP_MaskOutlineSuite3 sMaskOutline3 = {sIsMaskOutlineOpen, sGetMaskOutlineNumSegments,
                                              sGetMaskOutlineVertexInfo};

// The calls these suites serve, for fault injection.
KX_SIM_DECLARE_CALLS("PF_NumPaths", "PF_PathInfo", "PF_CheckoutPath", "PF_CheckinPath", "PF_PathIsOpen",
                     "PF_PathNumSegments", "PF_PathVertexInfo", "PF_PathGetMaskMode", "PF_PathIsInverted",
                     "AEGP_IsMaskOutlineOpen", "AEGP_GetMaskOutlineNumSegments", "AEGP_GetMaskOutlineVertexInfo");

}  // namespace

// Builds a complete mask atom in the form the readers above expect, creating the parade with the
// first mask, and returns the id to pass to PF_CheckoutPath.
PF_PathID kxSimAddMask(KXSimLayer& layer, const KXSimPath& path, PF_MaskMode mode, bool inverted,
                       double feather) {
  KXSimStream* parade = layer.root.child(kMaskParade);
  if (!parade) parade = &layer.root.addGroup(kMaskParade, AEGP_StreamGroupingType_INDEXED_GROUP);
  // The new id is one above the highest in use: the first mask gets 1, and masks 1 and 4 are
  // followed by 5. It is worked out before the new atom is added, so that atom, still without an
  // id, is not scanned.
  PF_PathID id = 1;
  for (const KXSimStream& atom : parade->children) id = std::max<PF_PathID>(id, sMaskIdOf(atom) + 1);
  KXSimStream& atom = parade->addGroup(kMaskAtom, AEGP_StreamGroupingType_NAMED_GROUP);
  KXSimStream& shape = atom.addLeaf(kMaskShape, AEGP_StreamType_MASK, KXSimValue());
  // The path is set before the next leaf is added, so the reference need not survive growth of the
  // atom's children.
  shape.path = path;
  atom.addLeaf(kMaskFeather, AEGP_StreamType_TwoD, KXSimValue(feather, feather));
  atom.addLeaf(kMaskId, AEGP_StreamType_OneD, KXSimValue(static_cast<double>(id)));
  atom.addLeaf(kMaskMode, AEGP_StreamType_OneD, KXSimValue(static_cast<double>(mode)));
  atom.addLeaf(kMaskInverted, AEGP_StreamType_OneD, KXSimValue(inverted ? 1.0 : 0.0));
  return id;
}

// ---- KXSimPathState ----
PF_PathOutlinePtr KXSimPathState::checkout(const Entry& entry) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto copy = std::make_unique<Entry>(entry);
  // The handle is the address of the heap copy, unique while the entry lives. It is read before
  // the move, which empties the local pointer but leaves the entry where it is.
  PF_PathOutlinePtr h = reinterpret_cast<PF_PathOutlinePtr>(copy.get());
  mPaths[h] = std::move(copy);
  ++mCheckouts;
  return h;
}

bool KXSimPathState::checkin(PF_PathID id, PF_PathOutlinePtr path) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mPaths.find(path);
  // Text outline paths are refused because they belong to their outlines handle and go with
  // disposeTextOutlines. The id must be the one the path was checked out with; a refused path
  // stays checked out.
  if (it == mPaths.end() || it->second->owner || it->second->id != id) {
    ++mBadCalls;
    return false;
  }
  mPaths.erase(it);
  --mCheckouts;
  return true;
}

AEGP_TextOutlinesH KXSimPathState::newTextOutlines(const std::vector<KXSimPath>& outlines) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Text handles are numbers from a counter, not addresses, and are not reused, so a disposed one
  // stays unknown.
  AEGP_TextOutlinesH h = reinterpret_cast<AEGP_TextOutlinesH>(mNextText);
  mNextText += 0x10;
  // The list is created even when there are no outlines, so the handle of an empty text is still
  // valid and must be disposed of.
  std::vector<PF_PathOutlinePtr>& lent = mTexts[h];
  for (const KXSimPath& path : outlines) {
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    entry->owner = h;
    PF_PathOutlinePtr p = reinterpret_cast<PF_PathOutlinePtr>(entry.get());
    mPaths[p] = std::move(entry);
    lent.push_back(p);
  }
  return h;
}

bool KXSimPathState::disposeTextOutlines(AEGP_TextOutlinesH h) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mTexts.find(h);
  if (it == mTexts.end()) {
    ++mBadCalls;
    return false;
  }
  // The lent paths end with their handle; calls on them afterwards find nothing.
  for (PF_PathOutlinePtr p : it->second) mPaths.erase(p);
  mTexts.erase(it);
  return true;
}

bool KXSimPathState::find(PF_PathOutlinePtr h, Entry* out) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mPaths.find(h);
  // No bad call is counted here; sPathCall does that itself.
  if (it == mPaths.end()) return false;
  *out = *it->second;
  return true;
}

bool KXSimPathState::textPaths(AEGP_TextOutlinesH h, std::vector<PF_PathOutlinePtr>* out) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mTexts.find(h);
  if (it == mTexts.end()) return false;
  *out = it->second;
  return true;
}

void KXSimPathState::quietStart() {
  std::lock_guard<std::mutex> lock(mMutex);
  // Scopes are counted, so they nest: two starts need two ends. An end without a start is a bad
  // call and leaves the count at zero.
  ++mQuietOpen;
}

bool KXSimPathState::quietEnd() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mQuietOpen == 0) {
    ++mBadCalls;
    return false;
  }
  --mQuietOpen;
  return true;
}

void KXSimPathState::countBadCall() {
  // Takes the mutex, which is not recursive, so members already holding it raise mBadCalls
  // directly.
  std::lock_guard<std::mutex> lock(mMutex);
  ++mBadCalls;
}

long KXSimPathState::pathsOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Counts checked-out mask paths only; paths lent by text outlines share mPaths but are not
  // included.
  return mCheckouts;
}

long KXSimPathState::textOutlinesOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mTexts.size());
}

long KXSimPathState::quietScopesOpen() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mQuietOpen;
}

long KXSimPathState::badCalls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBadCalls;
}

void kxSimAddTextLayerSuite(KXSimSuites& suites);

void kxSimAddPathSuites(KXSimSuites& suites) {
  suites.add(kPFPathQuerySuite, kPFPathQuerySuiteVersion1, &sPathQuery1);
  suites.add(kPFPathDataSuite, kPFPathDataSuiteVersion1, &sPathData1);
  suites.add(kAEGPMaskOutlineSuite, kAEGPMaskOutlineSuiteVersion3, &sMaskOutline3);
  // Registers the text layer suite as well, so callers need only this one function.
  kxSimAddTextLayerSuite(suites);
}
