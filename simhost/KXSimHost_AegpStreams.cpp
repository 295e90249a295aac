// The stream suites over the simulated project: a layer's fixed streams (Stream Suite) and the
// tree of its dynamic streams (Dynamic Stream Suite). References and values are counted until
// the effect disposes of them. Each function is logged and may be failed by name.
#include <algorithm>
#include <cstring>
#include <string>

#include "simhost/KXSimHost_ModelAegpCall.h"

namespace {

// Typed as A_Err so that the lambdas below can return it beside A_Err(kKXSimAegpErr). A lambda
// without a declared return type must have all its returns deduce to the same type.
const A_Err kOk = 0;

// Rows live in a static table, so a pointer to one stays valid for the whole run and can be kept
// in KXSimResolved.
struct KXSimFixedStream {
  AEGP_LayerStream which;
  const char* matchName;
  AEGP_StreamType type;
};

// Rows are found by `which`, so their order is free. A new row also needs a case in sFixedSource,
// or its value would be read from the layer's rotation.
const KXSimFixedStream kFixedStreams[] = {
    {AEGP_LayerStream_ANCHORPOINT, "ADBE Anchor Point", AEGP_StreamType_ThreeD_SPATIAL},
    {AEGP_LayerStream_POSITION, "ADBE Position", AEGP_StreamType_ThreeD_SPATIAL},
    {AEGP_LayerStream_SCALE, "ADBE Scale", AEGP_StreamType_ThreeD},
    {AEGP_LayerStream_ROTATION, "ADBE Rotate Z", AEGP_StreamType_OneD},
    {AEGP_LayerStream_OPACITY, "ADBE Opacity", AEGP_StreamType_OneD},
    {AEGP_LayerStream_ORIENTATION, "ADBE Orientation", AEGP_StreamType_ThreeD},
    {AEGP_LayerStream_ROTATE_X, "ADBE Rotate X", AEGP_StreamType_OneD},
    {AEGP_LayerStream_ROTATE_Y, "ADBE Rotate Y", AEGP_StreamType_OneD},
    {AEGP_LayerStream_ZOOM, "ADBE Camera Zoom", AEGP_StreamType_OneD},
    {AEGP_LayerStream_TIME_REMAP, "ADBE Time Remapping", AEGP_StreamType_OneD}};

// The fixed stream a layer has under `which` (zoom only on cameras), or null.
const KXSimFixedStream* sFixed(const KXSimLayer& layer, AEGP_LayerStream which) {
  if (which == AEGP_LayerStream_ZOOM && layer.kind != KXSimLayerKind::kCamera) return nullptr;
  // The flag is read at each lookup, and sResolve looks up again on every call. A reference taken
  // while time remapping was on therefore stops resolving once it is turned off.
  if (which == AEGP_LayerStream_TIME_REMAP && !layer.timeRemapping) return nullptr;
  for (const KXSimFixedStream& f : kFixedStreams) {
    if (f.which == which) return &f;
  }
  return nullptr;
}

// Returns a reference into the layer, so nothing is copied. Call it only with a `which` that
// sFixed has accepted for this layer: the default case serves ROTATION, and would return the
// rotation for an unsupported value too.
const KXSimValue& sFixedSource(const KXSimLayer& layer, AEGP_LayerStream which) {
  switch (which) {
    case AEGP_LayerStream_ANCHORPOINT: return layer.anchor;
    case AEGP_LayerStream_POSITION: return layer.position;
    case AEGP_LayerStream_SCALE: return layer.scale;
    case AEGP_LayerStream_OPACITY: return layer.opacity;
    case AEGP_LayerStream_ORIENTATION: return layer.orientation;
    case AEGP_LayerStream_ROTATE_X: return layer.rotationX;
    case AEGP_LayerStream_ROTATE_Y: return layer.rotationY;
    case AEGP_LayerStream_ZOOM: return layer.camera.zoom;
    case AEGP_LayerStream_TIME_REMAP: return layer.timeRemap;
    default: return layer.rotation;
  }
}

// A value of a type at a layer time, in the form the type gives it.
void sFill(const KXSimValue& source, AEGP_StreamType type, double layerSeconds,
           AEGP_StreamVal2* out) {
  // Four slots fit the widest form, a colour, and narrower types read from the front. With v
  // starting 10, 20, 30, a ThreeD stream gives (10, 20, 30), a TwoD stream (10, 20) and a OneD
  // stream 10.
  double v[4];
  source.at(layerSeconds, v);
  // Cleared first because a type without a case below, such as a mask, writes nothing; the caller
  // then gets zero bytes and not leftovers.
  std::memset(out, 0, sizeof(*out));
  switch (type) {
    case AEGP_StreamType_ThreeD_SPATIAL:
    case AEGP_StreamType_ThreeD: out->three_d = AEGP_ThreeDVal{v[0], v[1], v[2]}; break;
    case AEGP_StreamType_TwoD_SPATIAL:
    case AEGP_StreamType_TwoD: out->two_d = AEGP_TwoDVal{v[0], v[1]}; break;
    case AEGP_StreamType_OneD: out->one_d = v[0]; break;
    case AEGP_StreamType_COLOR: out->color = AEGP_ColorVal{v[0], v[1], v[2], v[3]}; break;
    default: break;
  }
}

// What a reference names, found in the project: the layer, and either the fixed stream or the
// stream of the layer's tree.
struct KXSimResolved {
  // Pointers borrowed from the project, looked up afresh for each call and not kept after it. When
  // sResolve succeeds, exactly one of `fixed` and `stream` is set, and the helpers below test
  // `fixed` before touching `stream`.
  const KXSimLayer* layer = nullptr;
  const KXSimFixedStream* fixed = nullptr;
  const KXSimStream* stream = nullptr;
  KXSimStreamTarget target;
};

// Turns a handle into live project objects. A reference stores composition and layer ids, so one
// whose composition or layer can no longer be found fails here. On failure *r may be partly filled
// and must not be used.
bool sResolve(KXSimHost* host, AEGP_StreamRefH h, KXSimResolved* r) {
  if (!host->aegp().streamOf(h, &r->target)) return false;
  const KXSimComp* comp = host->model().comp(r->target.comp);
  r->layer = comp ? comp->layer(r->target.layer) : nullptr;
  if (!r->layer) return false;
  // References into the tree are made without setting `fixed`, so NONE is what tells them from
  // fixed streams.
  if (r->target.fixed != AEGP_LayerStream_NONE) {
    r->fixed = sFixed(*r->layer, r->target.fixed);
    return r->fixed != nullptr;
  }
  // The target holds a raw pointer to the stream, which may dangle once the stream is removed. The
  // watch is tested before anything dereferences it. A null stream means the root, which belongs
  // to the layer already found and so needs no watch.
  if (r->target.stream && r->target.life.expired()) return false;  // removed from the tree
  r->stream = r->target.stream ? r->target.stream : &r->layer->root;
  return true;
}

// A call on a reference: answer(host, what it names), an error when it names nothing.
template <class F, class... Out>
A_Err sStreamCall(const char* call, AEGP_StreamRefH h, F&& answer, Out*... outs) {
  // The handle is resolved inside the callback, so the project is consulted only when
  // kxSimAegpCall runs it. Pointers that an answer writes without testing are passed on in `outs`
  // as well.
  return kxSimAegpCall(call, [&](KXSimHost& host) {
    KXSimResolved r;
    return sResolve(&host, h, &r) ? answer(host, r) : A_Err(kKXSimAegpErr);
  }, outs...);
}

// A group of the layer's tree (a fixed stream or a leaf is none).
bool sIsGroup(const KXSimResolved& r) {
  // `fixed` has to be tested first: for a fixed stream `stream` is null, and reading its grouping
  // would crash.
  return !r.fixed && r.stream->grouping != AEGP_StreamGroupingType_LEAF;
}

// A group reports NO_DATA whatever its own type field holds. sGetNewStreamValue depends on this to
// refuse a value for a group.
AEGP_StreamType sTypeOf(const KXSimResolved& r) {
  if (r.fixed) return r.fixed->type;
  return sIsGroup(r) ? AEGP_StreamType_NO_DATA : r.stream->type;
}

// A new reference to the stream `target` names in the layer's tree, or to a fixed stream.
A_Err sHandOut(KXSimHost& host, const KXSimStreamTarget& target, AEGP_StreamRefH* streamPH) {
  *streamPH = host.aegp().newStream(target);
  return kOk;
}

// ---- AEGP Stream Suite 6 ----
A_Err sGetNewLayerStream(AEGP_PluginID, AEGP_LayerH layerH, AEGP_LayerStream which,
                         AEGP_StreamRefH* streamPH) {
  // Cleared before the call, so the caller holds null even when the call fails before the lambda
  // runs.
  if (streamPH) *streamPH = nullptr;
  return kxSimAegpLayerCall("AEGP_GetNewLayerStream", layerH, [&](KXSimHost& host,
                                                                 const KXSimComp& comp,
                                                                 const KXSimLayer& layer) {
    // Tested before the reference is made, so a refused request leaves nothing for the caller to
    // dispose of.
    if (!sFixed(layer, which)) return A_Err(kKXSimAegpErr);
    // Stores ids and not the comp and layer pointers, because the reference may outlive this call
    // while the project changes.
    KXSimStreamTarget target;
    target.comp = comp.id();
    target.layer = layer.id;
    target.fixed = which;
    return sHandOut(host, target, streamPH);
  }, streamPH);
}

// Does not resolve the stream, so a reference can still be given back after its layer or stream
// has left the project.
A_Err sDisposeStream(AEGP_StreamRefH h) {
  return kxSimAegpGiveBackCall("AEGP_DisposeStream", [&](KXSimHost& host) {
    return host.aegp().disposeStream(h) ? kOk : A_Err(kKXSimAegpErr);
  });
}

A_Err sGetStreamType(AEGP_StreamRefH h, AEGP_StreamType* typeP) {
  return sStreamCall("AEGP_GetStreamType", h, [&](KXSimHost&, const KXSimResolved& r) {
    *typeP = sTypeOf(r);
    return kOk;
  }, typeP);
}

A_Err sGetNewStreamValue(AEGP_PluginID, AEGP_StreamRefH h, AEGP_LTimeMode mode, const A_Time* t,
                         A_Boolean, AEGP_StreamValue2* valueP) {
  return sStreamCall("AEGP_GetNewStreamValue", h, [&](KXSimHost& host, const KXSimResolved& r) {
    const AEGP_StreamType type = sTypeOf(r);
    double seconds = 0;
    // Both refusals come before valueOut, so a failed call leaves no value to dispose of. The type
    // is tested first, and a group is refused without its time being worked out.
    if (type == AEGP_StreamType_NO_DATA || !kxSimLayerSeconds(*r.layer, mode, t, &seconds)) {
      return A_Err(kKXSimAegpErr);
    }
    const KXSimValue& source = r.fixed ? sFixedSource(*r.layer, r.fixed->which) : r.stream->value;
    std::memset(valueP, 0, sizeof(*valueP));
    sFill(source, type, seconds, &valueP->val);
    // A mask has no numeric form in sFill, so its path is handed to valueOut instead. Other types
    // pass null.
    const bool mask = type == AEGP_StreamType_MASK && r.stream;
    // From here the value is counted against the host, and the effect must return it through
    // sDisposeStreamValue.
    host.aegp().valueOut(valueP, h, mask ? &r.stream->path : nullptr);
    return kOk;
  }, valueP);
}

A_Err sDisposeStreamValue(AEGP_StreamValue2* valueP) {
  return kxSimAegpGiveBackCall("AEGP_DisposeStreamValue", [&](KXSimHost& host) {
    return host.aegp().disposeValue(valueP) ? kOk : A_Err(kKXSimAegpErr);
  });
}

// Reads a fixed stream's value without a reference. Nothing is registered with the host, so unlike
// sGetNewStreamValue there is nothing to dispose of.
A_Err sGetLayerStreamValue(AEGP_LayerH layerH, AEGP_LayerStream which, AEGP_LTimeMode mode,
                           const A_Time* t, A_Boolean, AEGP_StreamVal2* valP,
                           AEGP_StreamType* typeP0) {
  return kxSimAegpLayerCall("AEGP_GetLayerStreamValue", layerH, [&](KXSimHost&, const KXSimComp&,
                                                                   const KXSimLayer& layer) {
    const KXSimFixedStream* fixed = sFixed(layer, which);
    double seconds = 0;
    // The test on `fixed` also guards the next line, where sFixedSource would answer an
    // unsupported stream with the rotation.
    if (!fixed || !kxSimLayerSeconds(layer, mode, t, &seconds)) return A_Err(kKXSimAegpErr);
    sFill(sFixedSource(layer, which), fixed->type, seconds, valP);
    // The type is optional: it is tested here and left out of the pointers passed to
    // kxSimAegpLayerCall.
    if (typeP0) *typeP0 = fixed->type;
    return kOk;
  }, valP);
}

// Filled by position, so the entries must follow the member order of the suite struct.
const AEGP_StreamSuite6 sStream6 = {sGetNewLayerStream,  sDisposeStream,
                                    sGetStreamType,      sGetNewStreamValue,
                                    sDisposeStreamValue, sGetLayerStreamValue};

// ---- AEGP Dynamic Stream Suite 4 ----
A_Err sGetNewStreamRefForLayer(AEGP_PluginID, AEGP_LayerH layerH, AEGP_StreamRefH* streamPH) {
  if (streamPH) *streamPH = nullptr;
  return kxSimAegpLayerCall("AEGP_GetNewStreamRefForLayer", layerH,
                            [&](KXSimHost& host, const KXSimComp& comp, const KXSimLayer& layer) {
                              // `stream` is left unset, which sResolve reads as the root of the
                              // layer's tree.
                              KXSimStreamTarget target;
                              target.comp = comp.id();
                              target.layer = layer.id;
                              return sHandOut(host, target, streamPH);
                            }, streamPH);
}

A_Err sGetStreamGroupingType(AEGP_StreamRefH h, AEGP_StreamGroupingType* typeP) {
  return sStreamCall("AEGP_GetStreamGroupingType", h, [&](KXSimHost&, const KXSimResolved& r) {
    *typeP = r.fixed ? AEGP_StreamGroupingType_LEAF : r.stream->grouping;
    return kOk;
  }, typeP);
}

A_Err sGetNumStreamsInGroup(AEGP_StreamRefH h, A_long* numP) {
  return sStreamCall("AEGP_GetNumStreamsInGroup", h, [&](KXSimHost&, const KXSimResolved& r) {
    // A leaf or a fixed stream is an error and not a count of 0; an empty group does answer 0.
    if (!sIsGroup(r)) return A_Err(kKXSimAegpErr);
    *numP = static_cast<A_long>(r.stream->children.size());
    return kOk;
  }, numP);
}

A_Err sGetDynamicStreamFlags(AEGP_StreamRefH h, AEGP_DynStreamFlags* flagsP) {
  return sStreamCall("AEGP_GetDynamicStreamFlags", h, [&](KXSimHost&, const KXSimResolved& r) {
    *flagsP = r.fixed ? AEGP_DynStreamFlag_NONE : r.stream->flags;
    return kOk;
  }, flagsP);
}

// A new reference to the child of a group that `pick` chooses, given the group (null when none).
template <class F>
A_Err sChildCall(const char* call, AEGP_StreamRefH parentH, AEGP_StreamRefH* streamPH,
                 F&& pick) {
  // Shared by the lookups by index and by match name. `pick` runs only on a real group, and a null
  // from it becomes an error with *streamPH still null.
  if (streamPH) *streamPH = nullptr;
  return sStreamCall(call, parentH, [&](KXSimHost& host, const KXSimResolved& r) {
    if (!sIsGroup(r)) return A_Err(kKXSimAegpErr);
    const KXSimStream* child = pick(*r.stream);
    if (!child) return A_Err(kKXSimAegpErr);
    // The copy keeps the parent's composition and layer ids, since a child lives in the same
    // layer. Only the stream and its watch change.
    KXSimStreamTarget target = r.target;
    target.stream = child;
    // Must change together with the pointer above; otherwise sResolve would judge the child by its
    // parent's watch.
    target.life = child->life.watch();
    return sHandOut(host, target, streamPH);
  }, streamPH);
}

A_Err sGetNewStreamRefByIndex(AEGP_PluginID, AEGP_StreamRefH parentH, A_long index,
                              AEGP_StreamRefH* streamPH) {
  return sChildCall("AEGP_GetNewStreamRefByIndex", parentH, streamPH,
                    [&](const KXSimStream& group) { return group.childAt(index); });
}

A_Err sGetNewStreamRefByMatchname(AEGP_PluginID, AEGP_StreamRefH parentH, const char* match,
                                  AEGP_StreamRefH* streamPH) {
  // A null match name finds no child and ends as an error, without reaching the name lookup.
  return sChildCall("AEGP_GetNewStreamRefByMatchname", parentH, streamPH,
                    [&](const KXSimStream& group) { return match ? group.child(match) : nullptr; });
}

A_Err sGetMatchName(AEGP_StreamRefH h, char* nameZ) {
  return sStreamCall("AEGP_GetMatchName", h, [&](KXSimHost&, const KXSimResolved& r) {
    // The name comes from the table for a fixed stream and from the node for one in the tree.
    // "ADBE Opacity" copies 12 bytes and puts the terminator at nameZ[12].
    const std::string name = r.fixed ? r.fixed->matchName : r.stream->matchName;
    const size_t n = std::min<size_t>(name.size(), AEGP_MAX_STREAM_MATCH_NAME_SIZE);
    std::memcpy(nameZ, name.data(), n);
    nameZ[n] = '\0';
    return kOk;
  }, nameZ);
}

// Also filled by position. The two disposal calls of the stream suite serve the references and
// values of both suites, so none appear here.
const AEGP_DynamicStreamSuite4 sDynamicStream4 = {
    sGetNewStreamRefForLayer, sGetStreamGroupingType,  sGetNumStreamsInGroup,
    sGetDynamicStreamFlags,   sGetNewStreamRefByIndex, sGetNewStreamRefByMatchname,
    sGetMatchName};

// The calls these suites serve, for fault injection.
KX_SIM_DECLARE_CALLS("AEGP_DisposeStream", "AEGP_DisposeStreamValue", "AEGP_GetDynamicStreamFlags",
                     "AEGP_GetLayerStreamValue", "AEGP_GetMatchName", "AEGP_GetNewLayerStream",
                     "AEGP_GetNewStreamRefByIndex", "AEGP_GetNewStreamRefByMatchname",
                     "AEGP_GetNewStreamRefForLayer", "AEGP_GetNewStreamValue", "AEGP_GetNumStreamsInGroup",
                     "AEGP_GetStreamGroupingType", "AEGP_GetStreamType");

}  // namespace

// Registers the addresses of the two tables, which have static storage and so stay valid for as
// long as the program runs.
void kxSimAddAegpStreamSuites(KXSimSuites& suites) {
  suites.add(kAEGPStreamSuite, kAEGPStreamSuiteVersion6, &sStream6);
  suites.add(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion4, &sDynamicStream4);
}
