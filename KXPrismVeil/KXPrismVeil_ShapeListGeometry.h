// Geometry of bound shape layers: the transform chain of nested shape groups, one rectangle under
// that chain, the effect layer's view mapping, and the conversion of a rectangle into a shape slot
// of the render frame. Pure arithmetic; the host queries live in KXPrismVeil_ShapeList and
// KXPrismVeil_ShapeListWalk.
#pragma once

#include "KXPrismVeil_AffineShapeTypes.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_SelfMatte.h"
#include "host_types.h"

namespace kx_shape_list_geometry {

// The image of a rectangle-local unit axis.
struct Span2D {
  double x;
  double y;
};

// The rounded rectangle of size (sizeX, sizeY) and corner radius r0 under the linear map whose
// columns are spanA and spanB (layer pixels, y up). False, with a zeroed record, for a degenerate
// rectangle or map or any value that is not finite.
bool makeAffineRRect(double sizeX, double sizeY, double r0, Span2D spanA, Span2D spanB, KXAffineRRect* out);

}  // namespace kx_shape_list_geometry

struct KXShapeListPoint {
  double x;
  double y;
};

// The accumulated transform of the groups enclosing a rectangle (15 doubles).
struct KXShapeListGroupChain {
  KXSelfAffine affine;        // with skew
  KXSelfAffine similarity;    // anchor, position, scale and rotation only
  KXShapeListPoint scale;     // product of the groups' scale factors
  double rotation;            // sum of the groups' rotations, degrees
};

// One group's "ADBE Vector Transform Group" values; scale as a factor (percent x 0.01), angles in
// degrees.
struct KXShapeListGroupTransform {
  KXShapeListPoint anchor{0.0, 0.0};
  KXShapeListPoint position{0.0, 0.0};
  KXShapeListPoint scale{1.0, 1.0};
  double rotation = 0.0;
  double skew = 0.0;
  double skewAxis = 0.0;
};

// One rectangle under its group chain (15 doubles).
struct KXShapeListLinear {
  double a;
  double b;
  double c;
  double d;
};

struct KXShapeListRectGeometry {
  KXShapeListPoint size;              // "ADBE Vector Rect Size"
  double roundness;                   // "ADBE Vector Rect Roundness"
  KXShapeListLinear linear;           // linear part of the chain's affine
  KXShapeListPoint center;            // position through the chain's affine
  KXShapeListPoint scaledSize;        // size x chain scale
  double scaledRadius;                // min(|scale.x|, |scale.y|) x roundness
  KXShapeListPoint similarityCenter;  // position through the chain's similarity
  double rotation;                    // chain rotation, degrees
};

// How composition points land on the effect layer, prepared once per collection.
struct KXShapeListViewMapping {
  A_Time compTime{0, 1};
  bool effectLayerIs3D = false;
  A_Matrix4 matrix{};                 // the effect layer's layer-to-world (or view) matrix H
  bool valid = false;
  KXShapeListPoint origin{0.0, 0.0};  // fallback when H cannot be solved
  KXShapeListPoint scale{1.0, 1.0};
  bool affineAllowed = false;
};

// The map p -> (x*a + y*c + e, x*b + y*d + f).
KXShapeListPoint kxApplyAffine(const KXSelfAffine& m, KXShapeListPoint p);
// local applied first, then parent.
KXSelfAffine kxComposeAffine(const KXSelfAffine& local, const KXSelfAffine& parent);

// The chain at the root of a layer: identity, identity, (1, 1), 0.
KXShapeListGroupChain kxShapeListRootChain();
// The chain of a group's contents: the group's own transform applied before the parent's.
KXShapeListGroupChain kxShapeListChildChain(const KXShapeListGroupChain& parent,
                                            const KXShapeListGroupTransform& group);
// A rectangle's geometry under a chain.
KXShapeListRectGeometry kxShapeListRectFromChain(const KXShapeListGroupChain& chain, KXShapeListPoint size,
                                                 KXShapeListPoint position, double roundness);

// A layer point taken projectively through m: divided by w when |w| > 1e-9, else left undivided.
KXShapeListPoint kxShapeListProjectPoint(const A_Matrix4& m, KXShapeListPoint p);

// Fills valid, origin, scale and affineAllowed from the effect layer's matrix (queryOk: it was read).
void kxShapeListSetViewMatrix(KXShapeListViewMapping* view, bool queryOk, const A_Matrix4& matrix);
// A composition point on the effect layer (2D effect layer); a 3D effect layer keeps it in view space.
KXShapeListPoint kxShapeListCompToEffect(const KXShapeListViewMapping& view, KXShapeListPoint w);

// One rectangle of a bound layer with transform m2 as a shape slot of a layerWidth x layerHeight
// frame: an affine slot when the effect layer allows it and the bound layer is 2D without
// perspective, else a rotated rectangle. False when the rectangle gets no slot.
bool kxShapeListRectToSlot(const KXShapeListRectGeometry& rect, const A_Matrix4& m2,
                           const KXShapeListViewMapping& view, bool boundLayerIs3D, int32_t layerWidth,
                           int32_t layerHeight, KXGlassShape* slot);
