// Text layers in the simulated project and the AEGP Text Layer suite. A text layer keeps its
// glyph contours in layer pixels; the host hands them out in COMPOSITION pixels: every vertex
// and tangent point carried through the layer's 2-D transform with its parents' (the same map as
// the layer's layer-to-world matrix of a 2-D layer, taken without depth), which is the space the
// effect's flat text transform takes them back from. Each function is logged and may be failed
// by name through the fault table.
#include <cstring>

#include "simhost/KXSimHost_ModelAegpCall.h"
#include "simhost/KXSimHost_ModelXform.h"
#include "simhost/KXSimHost_Paths.h"

namespace {

const A_Err kOk = 0;
const char* const kTextOutlines = "KXSim Text Outlines";
const char* const kTextOutline = "KXSim Text Outline";

void sMap(const A_Matrix4& m, double x, double y, double* ox, double* oy) {
  *ox = x * m.mat[0][0] + y * m.mat[1][0] + m.mat[3][0];
  *oy = x * m.mat[0][1] + y * m.mat[1][1] + m.mat[3][1];
}

// The contour in composition pixels; tangents stay relative to their vertex.
KXSimPath sToComp(const KXSimPath& path, const A_Matrix4& m) {
  KXSimPath out = path;
  for (KXSimPathVertex& v : out.vertices) {
    double x, y, ix, iy, ox, oy;
    sMap(m, v.x, v.y, &x, &y);
    sMap(m, v.x + v.inX, v.y + v.inY, &ix, &iy);
    sMap(m, v.x + v.outX, v.y + v.outY, &ox, &oy);
    v = KXSimPathVertex{x, y, ix - x, iy - y, ox - x, oy - y};
  }
  return out;
}

A_Err sGetNewTextOutlines(AEGP_LayerH layerH, const A_Time* t, AEGP_TextOutlinesH* outlinesPH) {
  if (outlinesPH) *outlinesPH = nullptr;
  return kxSimAegpLayerCall("AEGP_GetNewTextOutlines", layerH, [&](KXSimHost& host, const KXSimComp& comp,
                                                                  const KXSimLayer& layer) {
    double seconds = 0;
    if (layer.kind != KXSimLayerKind::kText || !kxSimSeconds(t, &seconds)) return A_Err(kKXSimAegpErr);
    A_Matrix4 m{};
    if (!kxSimLayerToWorld(comp, layer, layer.compTime(seconds), &m)) return A_Err(kKXSimAegpErr);
    std::vector<KXSimPath> outlines;
    if (const KXSimStream* group = layer.root.child(kTextOutlines)) {
      for (const KXSimStream& s : group->children) outlines.push_back(sToComp(s.path, m));
    }
    *outlinesPH = host.paths().newTextOutlines(outlines);
    return kOk;
  }, outlinesPH);
}

// A failed disposal (an injected fault) still takes the outlines back.
A_Err sDisposeTextOutlines(AEGP_TextOutlinesH h) {
  A_Err err = 0;
  KXSimHost* host = kxSimEnterCall("AEGP_DisposeTextOutlines", &err);
  KXSimHost* owner = host ? host : KXSimHost::current();
  const bool back = owner && owner->paths().disposeTextOutlines(h);
  if (err) return err;
  return back ? kOk : A_Err(kKXSimAegpErr);
}

A_Err sGetNumTextOutlines(AEGP_TextOutlinesH h, A_long* num) {
  return kxSimAegpCall("AEGP_GetNumTextOutlines", [&](KXSimHost& host) {
    std::vector<PF_PathOutlinePtr> paths;
    if (!host.paths().textPaths(h, &paths)) return A_Err(kKXSimAegpErr);
    *num = static_cast<A_long>(paths.size());
    return kOk;
  }, num);
}

A_Err sGetIndexedTextOutline(AEGP_TextOutlinesH h, A_long index, PF_PathOutlinePtr* pathP) {
  if (pathP) *pathP = nullptr;
  return kxSimAegpCall("AEGP_GetIndexedTextOutline", [&](KXSimHost& host) {
    std::vector<PF_PathOutlinePtr> paths;
    if (!host.paths().textPaths(h, &paths) || index < 0 || static_cast<size_t>(index) >= paths.size()) {
      return A_Err(kKXSimAegpErr);
    }
    *pathP = paths[static_cast<size_t>(index)];
    return kOk;
  }, pathP);
}

const AEGP_TextLayerSuite1 sTextLayer1 = {sGetNewTextOutlines, sDisposeTextOutlines, sGetNumTextOutlines,
                                          sGetIndexedTextOutline};

// The calls this suite serves, for fault injection.
KX_SIM_DECLARE_CALLS("AEGP_GetNewTextOutlines", "AEGP_DisposeTextOutlines", "AEGP_GetNumTextOutlines",
                     "AEGP_GetIndexedTextOutline");

}  // namespace

void kxSimSetTextOutlines(KXSimLayer& layer, const std::vector<KXSimPath>& outlines) {
  layer.root.children.remove_if([](const KXSimStream& s) { return s.matchName == kTextOutlines; });
  KXSimStream& group = layer.root.addGroup(kTextOutlines, AEGP_StreamGroupingType_INDEXED_GROUP);
  for (const KXSimPath& path : outlines) {
    group.addLeaf(kTextOutline, AEGP_StreamType_MASK, KXSimValue()).path = path;
  }
}

void kxSimAddTextLayerSuite(KXSimSuites& suites) {
  suites.add(kAEGPTextLayerSuite, kAEGPTextLayerSuiteVersion1, &sTextLayer1);
}
