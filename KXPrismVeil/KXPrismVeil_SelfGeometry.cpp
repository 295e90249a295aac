// The Self Layer's geometry, read from the host: the contents of a shape layer (groups with their
// transforms, rectangles, ellipses, stars and polygons, Bezier paths), the layer's masks as the
// effect sees them, and a text layer's glyph outlines, each flattened into points in output
// pixels; then the union. Every stream, value, path and outline the host hands out is given back
// by a scope object, so early exits and skipped elements return them too. Host errors are held
// back around the shape and text queries; a failing query skips its element.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_SelfFlatten.h"
#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfUnion.h"
#include "KXPrismVeil_ShapeListGeometry.h"
#include "KXPrismVeil_ShapeListWalk.h"
#include "host_paths.h"
#include "host_suite_scope.h"

namespace {

constexpr A_Err kNoErr = 0;
// Pieces per cubic segment at most: shape paths, and masks or text outlines.
const int kMaxPiecesShapePath = 256;
const int kMaxPiecesPath = 32;

// Host error reports held back for a scope; left without reporting them.
class KXQuietErrors {
 public:
  explicit KXQuietErrors(const AEGP_UtilitySuite6* utility) : mUtility(utility)
  {
    std::memset(&mState, 0, sizeof(mState));
    mStarted = mUtility && mUtility->AEGP_StartQuietErrors && mUtility->AEGP_StartQuietErrors(&mState) == kNoErr;
  }
  ~KXQuietErrors()
  {
    if (mStarted) mUtility->AEGP_EndQuietErrors(0, &mState);
  }
  KXQuietErrors(const KXQuietErrors&) = delete;
  KXQuietErrors& operator=(const KXQuietErrors&) = delete;

 private:
  const AEGP_UtilitySuite6* mUtility;
  AEGP_ErrReportState mState;
  bool mStarted = false;
};

// One stream value, given back when the scope ends.
class KXScopedStreamValue {
 public:
  explicit KXScopedStreamValue(const AEGP_StreamSuite6* streams) : mStreams(streams)
  {
    std::memset(&value, 0, sizeof(value));
  }
  ~KXScopedStreamValue()
  {
    if (mHeld) mStreams->AEGP_DisposeStreamValue(&value);
  }
  KXScopedStreamValue(const KXScopedStreamValue&) = delete;
  KXScopedStreamValue& operator=(const KXScopedStreamValue&) = delete;

  bool read(AEGP_PluginID id, AEGP_StreamRefH stream, const A_Time& layerTime)
  {
    mHeld = mStreams->AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_LayerTime, &layerTime, 0, &value) == kNoErr;
    return mHeld;
  }

  AEGP_StreamValue2 value;

 private:
  const AEGP_StreamSuite6* mStreams;
  bool mHeld = false;
};

// One checked-out path of the effect, checked back in unchanged when the scope ends.
class KXScopedPathCheckout {
 public:
  KXScopedPathCheckout(const PF_PathQuerySuite1* query, PF_ProgPtr ref, PF_PathID id) : mQuery(query), mRef(ref), mId(id)
  {
  }
  ~KXScopedPathCheckout()
  {
    if (path) mQuery->PF_CheckinPath(mRef, mId, 0, path);
  }
  KXScopedPathCheckout(const KXScopedPathCheckout&) = delete;
  KXScopedPathCheckout& operator=(const KXScopedPathCheckout&) = delete;

  PF_PathOutlinePtr path = nullptr;

 private:
  const PF_PathQuerySuite1* mQuery;
  PF_ProgPtr mRef;
  PF_PathID mId;
};

// A text layer's outlines, disposed when the scope ends.
class KXScopedTextOutlines {
 public:
  explicit KXScopedTextOutlines(const AEGP_TextLayerSuite1* text) : mText(text) {}
  ~KXScopedTextOutlines()
  {
    if (outlines) mText->AEGP_DisposeTextOutlines(outlines);
  }
  KXScopedTextOutlines(const KXScopedTextOutlines&) = delete;
  KXScopedTextOutlines& operator=(const KXScopedTextOutlines&) = delete;

  AEGP_TextOutlinesH outlines = nullptr;

 private:
  const AEGP_TextLayerSuite1* mText;
};

// Sets a byte for a scope and restores it afterwards.
class KXScopedByte {
 public:
  KXScopedByte(uint8_t& target, uint8_t value) : mTarget(target), mSaved(target) { target = value; }
  ~KXScopedByte() { mTarget = mSaved; }
  KXScopedByte(const KXScopedByte&) = delete;
  KXScopedByte& operator=(const KXScopedByte&) = delete;

 private:
  uint8_t& mTarget;
  uint8_t mSaved;
};

bool sIs(const char* name, const char* match) { return std::strcmp(name, match) == 0; }

// What every reader of one collection shares.
struct KXSelfCollect {
  KXSelfMatteFrame& frame;
  double sx;
  double sy;
  std::vector<KXSelfPathShape>& out;
  KXSelfBounds& bounds;
  AEGP_PluginID id;
  A_Time layerTime;
};

// Points in an element's coordinates carried through `affine` into output pixels; kept when at
// least three result.
void sAppendMapped(KXSelfCollect& c, const std::vector<KXSelfPathPoint>& local, const KXSelfAffine& affine,
                   int winding)
{
  if (local.size() < 3) return;
  KXSelfPathShape shape;
  shape.winding = winding;
  shape.points.reserve(local.size());
  for (const KXSelfPathPoint& p : local) {
    const KXSelfPathPoint q = kxSelfApplyAffine(affine, p.x, p.y);
    c.frame.addPoint(shape, q.x, q.y, c.sx, c.sy, c.bounds);
  }
  c.out.push_back(std::move(shape));
}

// The points of a closed Bezier outline of `segments` segments: read(i, point, outgoing control,
// incoming control) gives vertex i for i = 0 .. segments (the last closes the outline). Empty when
// any vertex cannot be read.
template <class ReadVertex>
std::vector<KXSelfPathPoint> sFlattenOutline(A_long segments, ReadVertex&& read, int maxPieces)
{
  struct Vertex {
    KXSelfPathPoint at, out, in;
  };
  std::vector<Vertex> v;
  for (A_long i = 0; i <= segments; ++i) {
    Vertex vertex;
    if (!read(i, &vertex.at, &vertex.out, &vertex.in)) return {};
    v.push_back(vertex);
  }
  std::vector<KXSelfPathPoint> points;
  points.reserve(static_cast<size_t>(segments) * static_cast<size_t>(maxPieces) + 1);
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    kxSelfFlattenCubic(v[i].at, v[i].out, v[i + 1].in, v[i + 1].at, maxPieces, i == 0, points);
  }
  return points;
}

// ---- Shape layer contents ----

struct KXShapeWalk {
  KXSelfCollect& c;
  const AEGP_DynamicStreamSuite4* dyn;
  const AEGP_StreamSuite6* streams;
  const AEGP_MaskOutlineSuite3* maskOutlines;

  // The first child of `stream` named `match`, held by `child`; false (nothing held) when there
  // is none or the stream is a leaf.
  bool findChildByMatch(AEGP_StreamRefH stream, const char* match, KXScopedStreamRef& child) const
  {
    AEGP_StreamGroupingType grouping = AEGP_StreamGroupingType_NONE;
    A_long count = 0;
    if (!stream || dyn->AEGP_GetStreamGroupingType(stream, &grouping) != kNoErr ||
        grouping == AEGP_StreamGroupingType_LEAF || dyn->AEGP_GetNumStreamsInGroup(stream, &count) != kNoErr) {
      return false;
    }
    for (A_long i = 0; i < count; ++i) {
      if (dyn->AEGP_GetNewStreamRefByIndex(c.id, stream, i, child.put()) != kNoErr || !child.get()) continue;
      char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
      if (dyn->AEGP_GetMatchName(child.get(), name) == kNoErr && sIs(name, match)) return true;
    }
    child.put();  // gives back the last child examined
    return false;
  }

  // A child's value when its type is one of `lo`..`hi`.
  bool readChild(AEGP_StreamRefH stream, const char* match, AEGP_StreamType lo, AEGP_StreamType hi,
                 AEGP_StreamVal2* out, AEGP_StreamType* typeOut) const
  {
    KXScopedStreamRef child(streams);
    if (!findChildByMatch(stream, match, child)) return false;
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    if (streams->AEGP_GetStreamType(child.get(), &type) != kNoErr || type < lo || type > hi) return false;
    KXScopedStreamValue value(streams);
    if (!value.read(c.id, child.get(), c.layerTime)) return false;
    *out = value.value.val;
    *typeOut = type;
    return true;
  }

  bool readTwoD(AEGP_StreamRefH stream, const char* match, KXSelfPathPoint fallback, KXSelfPathPoint* out) const
  {
    *out = fallback;
    AEGP_StreamVal2 v;
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    if (!readChild(stream, match, AEGP_StreamType_ThreeD_SPATIAL, AEGP_StreamType_TwoD, &v, &type)) return false;
    const bool three = type == AEGP_StreamType_ThreeD_SPATIAL || type == AEGP_StreamType_ThreeD;
    *out = three ? KXSelfPathPoint{v.three_d.x, v.three_d.y} : KXSelfPathPoint{v.two_d.x, v.two_d.y};
    return true;
  }

  bool readOneD(AEGP_StreamRefH stream, const char* match, double fallback, double* out) const
  {
    *out = fallback;
    AEGP_StreamVal2 v;
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    if (!readChild(stream, match, AEGP_StreamType_OneD, AEGP_StreamType_OneD, &v, &type)) return false;
    *out = v.one_d;
    return true;
  }

  // Size and position of a rectangle or ellipse; false for a missing or degenerate size.
  bool readSizePos(AEGP_StreamRefH stream, const char* sizeName, const char* posName, KXSelfPathPoint* size,
                   KXSelfPathPoint* pos) const
  {
    *size = {0.0, 0.0};
    *pos = {0.0, 0.0};
    if (!readTwoD(stream, sizeName, {0.0, 0.0}, size) || std::fabs(size->x) < 1e-6 || std::fabs(size->y) < 1e-6) {
      return false;
    }
    readTwoD(stream, posName, {0.0, 0.0}, pos);
    return true;
  }

  KXSelfAffine readVectorTransform(AEGP_StreamRefH group) const
  {
    KXScopedStreamRef t(streams);
    if (!findChildByMatch(group, AEGP_MATCH_VECTOR_TRANSFORM_GROUP, t)) return KXSelfAffine();
    KXSelfPathPoint anchor, position, scale;
    double rotation = 0.0, skew = 0.0, axis = 0.0;
    readTwoD(t.get(), AEGP_MATCH_VECTOR_ANCHOR, {0.0, 0.0}, &anchor);
    readTwoD(t.get(), AEGP_MATCH_VECTOR_POSITION, {0.0, 0.0}, &position);
    readTwoD(t.get(), AEGP_MATCH_VECTOR_SCALE, {100.0, 100.0}, &scale);
    readOneD(t.get(), AEGP_MATCH_VECTOR_ROTATION, 0.0, &rotation);
    readOneD(t.get(), AEGP_MATCH_VECTOR_SKEW, 0.0, &skew);
    readOneD(t.get(), AEGP_MATCH_VECTOR_SKEW_AXIS, 0.0, &axis);
    return kxSelfGroupTransform(anchor.x, anchor.y, position.x, position.y, scale.x / 100.0, scale.y / 100.0,
                                rotation, skew, axis);
  }

  void appendRectangle(AEGP_StreamRefH rect, const KXSelfAffine& l) const
  {
    KXSelfPathPoint size, pos;
    if (!readSizePos(rect, AEGP_MATCH_VECTOR_RECT_SIZE, AEGP_MATCH_VECTOR_RECT_POSITION, &size, &pos)) return;
    double roundness = 0.0;
    readOneD(rect, AEGP_MATCH_VECTOR_RECT_ROUNDNESS, 0.0, &roundness);
    const double hx = std::fabs(size.x) / 2.0;
    const double hy = std::fabs(size.y) / 2.0;
    const double r = std::min(std::min(hx, hy), std::fabs(roundness));
    std::vector<KXSelfPathPoint> local;
    kxSelfRectanglePoints(hx, hy, r, pos.x, pos.y, local);
    sAppendMapped(c, local, l, 1);
  }

  void appendEllipse(AEGP_StreamRefH ellipse, const KXSelfAffine& l) const
  {
    KXSelfPathPoint size, pos;
    if (!readSizePos(ellipse, AEGP_MATCH_VECTOR_ELLIPSE_SIZE, AEGP_MATCH_VECTOR_ELLIPSE_POSITION, &size, &pos)) return;
    std::vector<KXSelfPathPoint> local;
    kxSelfEllipsePoints(std::fabs(size.x) / 2.0, std::fabs(size.y) / 2.0, pos.x, pos.y, local);
    sAppendMapped(c, local, l, 1);
  }

  void appendPolystar(AEGP_StreamRefH star, const KXSelfAffine& l) const
  {
    double type = 1.0, points = 5.0, rotation = 0.0, inner = 0.0, outer = 0.0;
    KXSelfPathPoint pos;
    readOneD(star, AEGP_MATCH_VECTOR_STAR_TYPE, 1.0, &type);
    readOneD(star, AEGP_MATCH_VECTOR_STAR_POINTS, 5.0, &points);
    readTwoD(star, AEGP_MATCH_VECTOR_STAR_POSITION, {0.0, 0.0}, &pos);
    readOneD(star, AEGP_MATCH_VECTOR_STAR_ROTATION, 0.0, &rotation);
    readOneD(star, AEGP_MATCH_VECTOR_STAR_INNER_RADIUS, 0.0, &inner);
    if (!readOneD(star, AEGP_MATCH_VECTOR_STAR_OUTER_RADIUS, 0.0, &outer)) return;
    std::vector<KXSelfPathPoint> local;
    kxSelfStarPoints(type, points, pos.x, pos.y, rotation, inner, outer, local);
    sAppendMapped(c, local, l, 1);
  }

  void appendMaskOutline(AEGP_MaskOutlineValH outline, const KXSelfAffine& l, int winding) const
  {
    A_Boolean open = 1;
    A_long segments = 0;
    if (!outline || maskOutlines->AEGP_IsMaskOutlineOpen(outline, &open) != kNoErr || open ||
        maskOutlines->AEGP_GetMaskOutlineNumSegments(outline, &segments) != kNoErr || segments < 1) {
      return;
    }
    // Tangents are offsets from their vertex.
    const std::vector<KXSelfPathPoint> local = sFlattenOutline(
        segments,
        [&](A_long i, KXSelfPathPoint* at, KXSelfPathPoint* out, KXSelfPathPoint* in) {
          AEGP_MaskVertex v;
          std::memset(&v, 0, sizeof(v));
          if (maskOutlines->AEGP_GetMaskOutlineVertexInfo(outline, i, &v) != kNoErr) return false;
          *at = {v.x, v.y};
          *out = {v.x + v.tan_out_x, v.y + v.tan_out_y};
          *in = {v.x + v.tan_in_x, v.y + v.tan_in_y};
          return true;
        },
        kMaxPiecesShapePath);
    sAppendMapped(c, local, l, winding);
  }

  void appendBezierPath(AEGP_StreamRefH path, const KXSelfAffine& l) const
  {
    KXScopedStreamRef shape(streams);
    if (!findChildByMatch(path, AEGP_MATCH_VECTOR_PATH_SHAPE, shape)) return;
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    if (streams->AEGP_GetStreamType(shape.get(), &type) != kNoErr || type != AEGP_StreamType_MASK) return;
    KXScopedStreamValue value(streams);
    if (!value.read(c.id, shape.get(), c.layerTime)) return;
    appendMaskOutline(value.value.val.mask, l, 1);
  }

  // Reads one element: false when it is switched off. Otherwise `local` becomes the transform its
  // children are read under, its own geometry (if any) is appended, and `children` is its child
  // count, 0 when it has none or it cannot be enumerated.
  bool visit(AEGP_StreamRefH stream, const KXSelfAffine& parent, KXSelfAffine* local, A_long* children) const
  {
    *children = 0;
    char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
    if (dyn->AEGP_GetMatchName(stream, name) != kNoErr) name[0] = '\0';
    name[AEGP_MAX_STREAM_MATCH_NAME_SIZE] = '\0';
    const bool group = sIs(name, AEGP_MATCH_VECTOR_GROUP);
    const bool rect = sIs(name, AEGP_MATCH_VECTOR_RECT);
    const bool ellipse = sIs(name, AEGP_MATCH_VECTOR_ELLIPSE);
    const bool star = sIs(name, AEGP_MATCH_VECTOR_STAR);
    const bool path = sIs(name, AEGP_MATCH_VECTOR_PATH);
    if (group || rect || ellipse || star || path) {
      AEGP_DynStreamFlags flags = 0;
      if (dyn->AEGP_GetDynamicStreamFlags(stream, &flags) == kNoErr && (flags & AEGP_DynStreamFlag_ACTIVE_EYEBALL) == 0) {
        return false;  // switched off, with everything below it
      }
    }
    *local = parent;
    if (group) {
      *local = kxComposeAffine(readVectorTransform(stream), parent);
    } else if (rect) {
      appendRectangle(stream, *local);
    } else if (ellipse) {
      appendEllipse(stream, *local);
    } else if (star) {
      appendPolystar(stream, *local);
    } else if (path) {
      appendBezierPath(stream, *local);
    }
    AEGP_StreamGroupingType grouping = AEGP_StreamGroupingType_LEAF;
    A_long count = 0;
    if (dyn->AEGP_GetStreamGroupingType(stream, &grouping) != kNoErr || grouping == AEGP_StreamGroupingType_LEAF ||
        dyn->AEGP_GetNumStreamsInGroup(stream, &count) != kNoErr) {
      return true;
    }
    *children = count;
    return true;
  }

  // One element whose children are being read: its reference (none for the root, which the
  // caller holds), the transform of its children and the next child's index.
  struct Level {
    KXScopedStreamRef ref;
    AEGP_StreamRefH stream;
    KXSelfAffine local;
    A_long count;
    A_long next;
  };

  // Every element below `root`, depth first, children in index order. Groups nest as deep as
  // artwork makes them, and hosts render on threads with small stacks: the open groups live on
  // the heap, not on the call stack. Each child reference is given back right after its own
  // children, as a recursive walk would.
  void walk(AEGP_StreamRefH root, const KXSelfAffine& base) const
  {
    KXOpenLevels<Level> levels;
    KXSelfAffine local;
    A_long count = 0;
    if (!visit(root, base, &local, &count)) return;
    levels.open.push_back(Level{KXScopedStreamRef(streams), root, local, count, 0});
    A_long index = 0;
    while (const Level* top = levels.nextChild(&index)) {
      const AEGP_StreamRefH parent = top->stream;
      const KXSelfAffine parentLocal = top->local;
      KXScopedStreamRef child(streams);
      if (dyn->AEGP_GetNewStreamRefByIndex(c.id, parent, index, child.put()) != kNoErr || !child.get()) continue;
      if (!visit(child.get(), parentLocal, &local, &count)) continue;
      const AEGP_StreamRefH stream = child.get();
      levels.open.push_back(Level{std::move(child), stream, local, count, 0});
    }
  }
};

void sAppendShapeLayerContents(KXSelfCollect& c, PF_InData* in_data, AEGP_LayerH layer)
{
  KXSuiteScope<AEGP_DynamicStreamSuite4> dyn(in_data, kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion4);
  KXSuiteScope<AEGP_StreamSuite6> streams(in_data, kAEGPStreamSuite, kAEGPStreamSuiteVersion6);
  KXSuiteScope<AEGP_MaskOutlineSuite3> masks(in_data, kAEGPMaskOutlineSuite, kAEGPMaskOutlineSuiteVersion3);
  KXSuiteScope<AEGP_UtilitySuite6> utility(in_data, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
  const KXQuietErrors quiet(utility.get());

  KXScopedStreamRef root(streams.get());
  if (dyn->AEGP_GetNewStreamRefForLayer(c.id, layer, root.put()) != kNoErr || !root.get()) return;
  KXSelfAffine base;
  if (!c.frame.useLayerWorld) {
    AEGP_StreamVal2 value;
    std::memset(&value, 0, sizeof(value));
    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    if (streams->AEGP_GetLayerStreamValue(layer, AEGP_LayerStream_ANCHORPOINT, AEGP_LTimeMode_LayerTime, &c.layerTime,
                                          0, &value, &type) == kNoErr &&
        type >= AEGP_StreamType_ThreeD_SPATIAL && type <= AEGP_StreamType_TwoD) {
      const bool three = type == AEGP_StreamType_ThreeD_SPATIAL || type == AEGP_StreamType_ThreeD;
      base.e = three ? value.three_d.x : value.two_d.x;
      base.f = three ? value.three_d.y : value.two_d.y;
    }
  }
  const KXShapeWalk walk{c, dyn.get(), streams.get(), masks.get()};
  walk.walk(root.get(), base);
}

// ---- Effect paths and text outlines (PF Path Data) ----

void sAppendPath(KXSelfCollect& c, const PF_PathDataSuite1* data, PF_ProgPtr ref, PF_PathOutlinePtr path,
                 int winding, bool inverseFlat)
{
  A_Boolean open = 1;
  A_long segments = 0;
  if (!path || data->PF_PathIsOpen(ref, path, &open) != kNoErr || open ||
      data->PF_PathNumSegments(ref, path, &segments) != kNoErr || segments < 1) {
    return;
  }
  // Tangents are positions.
  const std::vector<KXSelfPathPoint> local = sFlattenOutline(
      segments,
      [&](A_long i, KXSelfPathPoint* at, KXSelfPathPoint* out, KXSelfPathPoint* in) {
        PF_PathVertex v;
        std::memset(&v, 0, sizeof(v));
        if (data->PF_PathVertexInfo(ref, path, i, &v) != kNoErr) return false;
        *at = {v.x, v.y};
        *out = {v.tan_out_x, v.tan_out_y};
        *in = {v.tan_in_x, v.tan_in_y};
        return true;
      },
      kMaxPiecesPath);
  if (local.size() < 3) return;
  KXSelfPathShape shape;
  shape.winding = winding;
  shape.points.reserve(local.size());
  const KXSelfAffine identity;
  for (const KXSelfPathPoint& p : local) {
    c.frame.addDynamicPoint(shape, p.x, p.y, identity, c.sx, c.sy, c.bounds, inverseFlat);
  }
  c.out.push_back(std::move(shape));
}

void sAppendEffectPaths(KXSelfCollect& c, PF_InData* in_data)
{
  KXSuiteScope<PF_PathQuerySuite1> query(in_data, kPFPathQuerySuite, kPFPathQuerySuiteVersion1);
  KXSuiteScope<PF_PathDataSuite1> data(in_data, kPFPathDataSuite, kPFPathDataSuiteVersion1);
  PF_ProgPtr ref = in_data->effect_ref;
  A_long count = 0;
  if (query->PF_NumPaths(ref, &count) != kNoErr) return;
  for (A_long i = 0; i < count; ++i) {
    PF_PathID id = PF_PathID_NONE;
    if (query->PF_PathInfo(ref, i, &id) != kNoErr || id == PF_PathID_NONE) continue;
    KXScopedPathCheckout checkout(query.get(), ref, id);
    if (query->PF_CheckoutPath(ref, id, in_data->current_time, in_data->time_step, in_data->time_scale,
                               &checkout.path) != kNoErr) {
      checkout.path = nullptr;
      continue;
    }
    PF_MaskMode mode = PF_MaskMode_ADD;
    if (data->PF_PathGetMaskMode(ref, checkout.path, &mode) != kNoErr) mode = PF_MaskMode_ADD;
    if (mode == PF_MaskMode_NONE) continue;  // the checkout goes back with its scope
    A_Boolean inverted = 0;
    if (data->PF_PathIsInverted(ref, checkout.path, &inverted) != kNoErr) inverted = 0;
    const int winding = mode == PF_MaskMode_SUBTRACT || inverted ? -1 : 1;
    sAppendPath(c, data.get(), ref, checkout.path, winding, false);
  }
}

void sAppendTextOutlines(KXSelfCollect& c, PF_InData* in_data, AEGP_LayerH layer, AEGP_ObjectType type)
{
  if (type != AEGP_ObjectType_TEXT) return;
  KXSuiteScope<AEGP_TextLayerSuite1> text(in_data, kAEGPTextLayerSuite, kAEGPTextLayerSuiteVersion1);
  KXSuiteScope<PF_PathDataSuite1> data(in_data, kPFPathDataSuite, kPFPathDataSuiteVersion1);
  KXSuiteScope<AEGP_StreamSuite6> streams(in_data, kAEGPStreamSuite, kAEGPStreamSuiteVersion6);
  KXSuiteScope<AEGP_UtilitySuite6> utility(in_data, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
  KXSelfMatteFrame& f = c.frame;
  const bool reproject = f.useLayerWorld && f.is3d && f.layerWorldAvail && f.flatAvail;

  KXScopedTextOutlines outlines(text.get());
  {
    const KXQuietErrors quiet(utility.get());
    if (text->AEGP_GetNewTextOutlines(layer, &c.layerTime, &outlines.outlines) != kNoErr) {
      outlines.outlines = nullptr;
    }
  }
  if (!outlines.outlines) return;
  A_long count = 0;
  if (text->AEGP_GetNumTextOutlines(outlines.outlines, &count) != kNoErr) return;
  // The host gives the outlines in composition space; a 3D layer seen through its layer
  // transform takes them back into layer space through the inverse of `flat` first.
  const KXScopedByte mapped(f.useLayerWorld, reproject ? 1 : 0);
  for (A_long i = 0; i < count; ++i) {
    PF_PathOutlinePtr path = nullptr;
    if (text->AEGP_GetIndexedTextOutline(outlines.outlines, i, &path) != kNoErr || !path) continue;
    sAppendPath(c, data.get(), in_data->effect_ref, path, 1, reproject);
  }
}

}  // namespace

bool KXSelfMatteFrame::collectSelfGeometry(AEGP_LayerH layer, double sx, double sy, std::vector<KXSelfPathShape>& out,
                                           KXSelfBounds& bounds)
{
  out.clear();
  bounds = KXSelfBounds();
  if (!inData || !layer) return false;
  KXSelfCollect c{*this, sx, sy, out, bounds, g_kxAegpPluginId, A_Time{inData->current_time, inData->time_scale}};

  AEGP_ObjectType type = AEGP_ObjectType_NONE;
  {
    KXSuiteScope<AEGP_LayerSuite9> layers(inData, kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
    if (layers->AEGP_GetLayerObjectType(layer, &type) != kNoErr) type = AEGP_ObjectType_NONE;
  }
  if (type == AEGP_ObjectType_VECTOR) sAppendShapeLayerContents(c, inData, layer);
  sAppendEffectPaths(c, inData);
  sAppendTextOutlines(c, inData, layer, type);

  kxSelfUniteOutlines(out, bounds);
  return !out.empty() && bounds.maxX >= bounds.minX && bounds.maxY >= bounds.minY;
}
