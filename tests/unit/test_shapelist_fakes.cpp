/*
 * Builds host suite tables whose functions answer from one shared KXFakeShapeHost. A caller gets a
 * table by name and version from the basic suite, or directly through the two accessors, and its
 * functions cast the opaque handles back to fake nodes and layers and copy their fields out.
 * Stream handles come from kxFakeStreamRef and go back through AEGP_DisposeStream. The host lives
 * as long as the process, so counters, time logs and failure flags carry over between tests until
 * something resets them. Nodes and layers must outlive the handles that point at them.
 */
#include "test_shapelist_fakes.h"

#include <cstdio>

namespace {

constexpr A_Err kFail = 7;

// A heap box per handed-out reference, so two references to the same node are different handles
// and each needs its own dispose.
struct RefBox {
  KXFakeStream* node;
};

KXFakeStream* sNode(AEGP_StreamRefH ref) { return reinterpret_cast<RefBox*>(ref)->node; }
KXFakeLayer* sLayer(AEGP_LayerH layer) { return reinterpret_cast<KXFakeLayer*>(layer); }
// The composition handle is just the host's address; it is compared in AEGP_GetLayerFromLayerID
// and never read as a composition.
AEGP_CompH sComp() { return reinterpret_cast<AEGP_CompH>(&kxFakeShapeHost()); }

AEGP_DynamicStreamSuite4 sDynamic()
{
  AEGP_DynamicStreamSuite4 s;
  // Functions not assigned below stay null, so a table offers exactly what this builder fills in.
  std::memset(&s, 0, sizeof(s));
  s.AEGP_GetNewStreamRefForLayer = [](AEGP_PluginID, AEGP_LayerH layer, AEGP_StreamRefH* out) -> A_Err {
    if (sLayer(layer)->rootFail) return kFail;
    *out = kxFakeStreamRef(&sLayer(layer)->root);
    return 0;
  };
  s.AEGP_GetNumStreamsInGroup = [](AEGP_StreamRefH ref, A_long* n) -> A_Err {
    if (sNode(ref)->countFail) return kFail;
    *n = static_cast<A_long>(sNode(ref)->children.size());
    return 0;
  };
  s.AEGP_GetDynamicStreamFlags = [](AEGP_StreamRefH ref, AEGP_DynStreamFlags* flags) -> A_Err {
    if (sNode(ref)->flagsFail) return kFail;
    *flags = sNode(ref)->flags;
    return 0;
  };
  s.AEGP_GetNewStreamRefByIndex = [](AEGP_PluginID, AEGP_StreamRefH parent, A_long i,
                                     AEGP_StreamRefH* out) -> A_Err {
    KXFakeStream* p = sNode(parent);
    // The range test must come before children[i] is read. With three children, index 3 fails just
    // as a child marked refFail does.
    if (i < 0 || i >= static_cast<A_long>(p->children.size()) || p->children[i]->refFail) return kFail;
    *out = kxFakeStreamRef(p->children[i].get());
    return 0;
  };
  s.AEGP_GetNewStreamRefByMatchname = [](AEGP_PluginID, AEGP_StreamRefH parent, const char* name,
                                         AEGP_StreamRefH* out) -> A_Err {
    // child() returns the first match, so a later sibling with the same match name can be reached
    // by index but not by name.
    KXFakeStream* c = sNode(parent)->child(name);
    if (!c || c->refFail) return kFail;
    *out = kxFakeStreamRef(c);
    return 0;
  };
  s.AEGP_GetMatchName = [](AEGP_StreamRefH ref, char* name) -> A_Err {
    // The caller's buffer must hold the maximum name size plus the terminator; a longer name is
    // cut to fit.
    std::snprintf(name, AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1, "%s", sNode(ref)->match.c_str());
    return 0;
  };
  return s;
}

AEGP_StreamSuite6 sStreams()
{
  AEGP_StreamSuite6 s;
  std::memset(&s, 0, sizeof(s));
  s.AEGP_DisposeStream = [](AEGP_StreamRefH ref) -> A_Err {
    // Frees the box alone; the node still belongs to its parent's children or to its layer.
    delete reinterpret_cast<RefBox*>(ref);
    --kxFakeShapeHost().liveRefs;
    return 0;
  };
  s.AEGP_GetNewStreamValue = [](AEGP_PluginID, AEGP_StreamRefH ref, AEGP_LTimeMode, const A_Time* t, A_Boolean,
                                AEGP_StreamValue2* value) -> A_Err {
    if (sNode(ref)->valueFail) return kFail;
    // The value borrows the caller's reference: no new box is made and liveRefs does not change.
    value->streamH = ref;
    value->val = sNode(ref)->value;
    ++kxFakeShapeHost().liveValues;
    // Logged after the failure test, so failed reads leave no entry, whereas the transform queries
    // log their time first.
    kxFakeShapeHost().valueTimes.push_back(*t);
    return 0;
  };
  s.AEGP_DisposeStreamValue = [](AEGP_StreamValue2*) -> A_Err {
    --kxFakeShapeHost().liveValues;
    return 0;
  };
  return s;
}

AEGP_PFInterfaceSuite1 sPfInterface()
{
  AEGP_PFInterfaceSuite1 s;
  std::memset(&s, 0, sizeof(s));
  s.AEGP_GetEffectLayer = [](PF_ProgPtr, AEGP_LayerH* layer) -> A_Err {
    KXFakeShapeHost& h = kxFakeShapeHost();
    if (h.effectLayerFail) return kFail;
    *layer = h.effectLayerNull ? nullptr : reinterpret_cast<AEGP_LayerH>(h.effect);
    return 0;
  };
  s.AEGP_ConvertEffectToCompTime = [](PF_ProgPtr, A_long, A_u_long, A_Time* t) -> A_Err {
    if (kxFakeShapeHost().compTimeFail) return kFail;
    *t = kxFakeShapeHost().compTime;
    return 0;
  };
  s.AEGP_GetEffectCameraMatrix = [](PF_ProgPtr, const A_Time*, A_Matrix4*, A_FpLong*, A_short*, A_short*) -> A_Err {
    return kFail;  // no camera: 3D layers are placed by their transform from the view
  };
  return s;
}

AEGP_LayerSuite9 sLayers()
{
  AEGP_LayerSuite9 s;
  std::memset(&s, 0, sizeof(s));
  s.AEGP_GetLayerParentComp = [](AEGP_LayerH, AEGP_CompH* comp) -> A_Err {
    if (kxFakeShapeHost().compFail) return kFail;
    *comp = sComp();
    return 0;
  };
  s.AEGP_GetLayerFlags = [](AEGP_LayerH layer, AEGP_LayerFlags* flags) -> A_Err {
    if (sLayer(layer)->flagsFail) return kFail;
    *flags = AEGP_LayerFlag_VIDEO_ACTIVE | (sLayer(layer)->is3D ? AEGP_LayerFlag_LAYER_IS_3D : 0);
    return 0;
  };
  s.AEGP_GetLayerToWorldXform = [](AEGP_LayerH layer, const A_Time* t, A_Matrix4* m) -> A_Err {
    kxFakeShapeHost().xformTimes.push_back(*t);
    if (sLayer(layer)->worldFail) return kFail;
    *m = sLayer(layer)->world;
    return 0;
  };
  s.AEGP_GetLayerToWorldXformFromView = [](AEGP_LayerH layer, const A_Time* view, const A_Time*,
                                           A_Matrix4* m) -> A_Err {
    kxFakeShapeHost().xformTimes.push_back(*view);
    if (sLayer(layer)->fromViewFail) return kFail;
    *m = sLayer(layer)->fromView;
    return 0;
  };
  s.AEGP_ConvertCompToLayerTime = [](AEGP_LayerH layer, const A_Time* comp, A_Time* out) -> A_Err {
    if (sLayer(layer)->timeFail) return kFail;
    *out = A_Time{comp->value - sLayer(layer)->startOffset, comp->scale};
    return 0;
  };
  s.AEGP_GetLayerFromLayerID = [](AEGP_CompH comp, AEGP_LayerIDVal id, AEGP_LayerH* out) -> A_Err {
    if (comp != sComp()) return kFail;
    for (auto& l : kxFakeShapeHost().layers) {
      if (l->id == id) {
        *out = reinterpret_cast<AEGP_LayerH>(l.get());
        return 0;
      }
    }
    return kFail;
  };
  return s;
}

// The lambdas capture nothing and look up the host when called, so building these tables at static
// initialisation does not depend on the host existing.
const AEGP_DynamicStreamSuite4 kDynamic = sDynamic();
const AEGP_StreamSuite6 kStreams = sStreams();
const AEGP_PFInterfaceSuite1 kPfInterface = sPfInterface();
const AEGP_LayerSuite9 kLayers = sLayers();

}  // namespace

KXFakeShapeHost& kxFakeShapeHost()
{
  static KXFakeShapeHost host;
  return host;
}

AEGP_StreamRefH kxFakeStreamRef(KXFakeStream* node)
{
  ++kxFakeShapeHost().liveRefs;
  ++kxFakeShapeHost().refsHanded;
  return reinterpret_cast<AEGP_StreamRefH>(new RefBox{node});
}

const AEGP_DynamicStreamSuite4* kxFakeDynamicStreamSuite() { return &kDynamic; }
const AEGP_StreamSuite6* kxFakeStreamSuite() { return &kStreams; }

SPBasicSuite* kxFakeShapeBasicSuite()
{
  static SPBasicSuite basic = {
      [](const char* name, A_long version, const void** suite) -> SPErr {
        KXFakeShapeHost& h = kxFakeShapeHost();
        const std::string n = name;
        // Matched by name alone, so a listed suite is refused in every version.
        if (h.missingSuites.count(n)) return kSPSuiteNotFoundError;
        if (n == kAEGPPFInterfaceSuite && version == kAEGPPFInterfaceSuiteVersion1) {
          *suite = &kPfInterface;
        } else if (n == kAEGPLayerSuite && version == kAEGPLayerSuiteVersion9) {
          *suite = &kLayers;
        } else if (n == kAEGPDynamicStreamSuite && version == kAEGPDynamicStreamSuiteVersion4) {
          *suite = &kDynamic;
        } else if (n == kAEGPStreamSuite && version == kAEGPStreamSuiteVersion6) {
          *suite = &kStreams;
        } else {
          return kSPSuiteNotFoundError;
        }
        // Refused requests return earlier, so acquired equals released once a caller has given
        // back each suite it got.
        ++h.acquired;
        return kSPNoError;
      },
      [](const char*, A_long) -> SPErr {
        ++kxFakeShapeHost().released;
        return kSPNoError;
      },
      [](const char* a, const char* b) -> A_Boolean { return std::strcmp(a, b) == 0; }};
  return &basic;
}
