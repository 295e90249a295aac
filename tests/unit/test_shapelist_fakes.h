// A small in-memory host for the Shape List tests: layers with shape contents as trees of
// streams, the effect's layer and composition, and the suites that read them. Every stream
// reference and value handed out is counted until it is given back; any query can be made to fail.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"
#include "host_aegp.h"

struct KXFakeStream {
  std::string match;
  AEGP_DynStreamFlags flags = AEGP_DynStreamFlag_ACTIVE_EYEBALL;
  bool flagsFail = false;
  bool countFail = false;
  bool refFail = false;    // the reference to this child cannot be obtained
  bool valueFail = false;
  AEGP_StreamVal2 value{};
  std::vector<std::unique_ptr<KXFakeStream>> children;

  KXFakeStream* add(const std::string& m) {
    children.emplace_back(new KXFakeStream);
    children.back()->match = m;
    return children.back().get();
  }
  KXFakeStream* add2D(const std::string& m, double x, double y) {
    KXFakeStream* s = add(m);
    s->value.two_d.x = x;
    s->value.two_d.y = y;
    return s;
  }
  KXFakeStream* add1D(const std::string& m, double v) {
    KXFakeStream* s = add(m);
    s->value.one_d = v;
    return s;
  }
  KXFakeStream* child(const std::string& m) {
    for (auto& c : children) {
      if (c->match == m) return c.get();
    }
    return nullptr;
  }
};

// A rectangle element of the given size, position and roundness.
inline KXFakeStream* kxFakeRect(KXFakeStream* contents, double w, double h, double x = 0.0, double y = 0.0,
                                double roundness = 0.0) {
  KXFakeStream* rect = contents->add(AEGP_MATCH_VECTOR_RECT);
  rect->add2D(AEGP_MATCH_VECTOR_RECT_SIZE, w, h);
  rect->add2D(AEGP_MATCH_VECTOR_RECT_POSITION, x, y);
  rect->add1D(AEGP_MATCH_VECTOR_RECT_ROUNDNESS, roundness);
  return rect;
}

struct KXFakeGroupValues {
  double anchorX = 0, anchorY = 0, positionX = 0, positionY = 0, scaleX = 100, scaleY = 100;
  double rotation = 0, skew = 0, skewAxis = 0, opacity = 100;
  bool transform = true;  // without it the group has no transform group at all
};

// A group element; returns its contents ("ADBE Vectors Group").
inline KXFakeStream* kxFakeGroup(KXFakeStream* contents, const KXFakeGroupValues& v = KXFakeGroupValues(),
                                 KXFakeStream** element = nullptr) {
  KXFakeStream* group = contents->add(AEGP_MATCH_VECTOR_GROUP);
  if (element) *element = group;
  KXFakeStream* inner = group->add(AEGP_MATCH_VECTORS_GROUP);
  if (v.transform) {
    KXFakeStream* t = group->add(AEGP_MATCH_VECTOR_TRANSFORM_GROUP);
    t->add2D(AEGP_MATCH_VECTOR_ANCHOR, v.anchorX, v.anchorY);
    t->add2D(AEGP_MATCH_VECTOR_POSITION, v.positionX, v.positionY);
    t->add2D(AEGP_MATCH_VECTOR_SCALE, v.scaleX, v.scaleY);
    t->add1D(AEGP_MATCH_VECTOR_ROTATION, v.rotation);
    t->add1D(AEGP_MATCH_VECTOR_SKEW, v.skew);
    t->add1D(AEGP_MATCH_VECTOR_SKEW_AXIS, v.skewAxis);
    t->add1D(AEGP_MATCH_VECTOR_GROUP_OPACITY, v.opacity);
  }
  return inner;
}

inline A_Matrix4 kxFakeTranslation(double x, double y) {
  A_Matrix4 m{};
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 1.0;
  m.mat[3][0] = x;
  m.mat[3][1] = y;
  return m;
}

struct KXFakeLayer {
  AEGP_LayerIDVal id = 0;
  bool is3D = false;
  bool flagsFail = false;
  A_Matrix4 world = kxFakeTranslation(0, 0);
  bool worldFail = false;
  A_Matrix4 fromView = kxFakeTranslation(0, 0);
  bool fromViewFail = false;
  A_long startOffset = 0;  // layer time = comp time - startOffset (same scale)
  bool timeFail = false;
  bool rootFail = false;
  KXFakeStream root;       // the layer's root stream

  KXFakeLayer() { root.add(AEGP_MATCH_ROOT_VECTORS_GROUP); }
  KXFakeStream* contents() { return root.child(AEGP_MATCH_ROOT_VECTORS_GROUP); }
};

struct KXFakeShapeHost {
  std::vector<std::unique_ptr<KXFakeLayer>> layers;  // the effect layer's composition
  KXFakeLayer* effect = nullptr;
  bool effectLayerFail = false;
  bool effectLayerNull = false;
  bool compFail = false;
  bool compTimeFail = false;
  A_Time compTime{0, 0};          // what the effect's time converts to; scale 0: the effect's own
  std::set<std::string> missingSuites;
  int liveRefs = 0;
  int liveValues = 0;
  int refsHanded = 0;
  int acquired = 0;
  int released = 0;
  std::vector<A_Time> valueTimes;  // the time of every value read
  std::vector<A_Time> xformTimes;  // the time of every transform read

  KXFakeLayer* addLayer(AEGP_LayerIDVal id) {
    layers.emplace_back(new KXFakeLayer);
    layers.back()->id = id;
    return layers.back().get();
  }
};

KXFakeShapeHost& kxFakeShapeHost();

// The basic suite that hands out the fake's tables.
SPBasicSuite* kxFakeShapeBasicSuite();

// The fake's dynamic stream and stream suites, for calling the walk directly.
const AEGP_DynamicStreamSuite4* kxFakeDynamicStreamSuite();
const AEGP_StreamSuite6* kxFakeStreamSuite();

// A stream reference to a node, counted as handed out.
AEGP_StreamRefH kxFakeStreamRef(KXFakeStream* node);
