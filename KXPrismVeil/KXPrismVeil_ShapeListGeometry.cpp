/*
 * Carries a rectangle from nested shape groups to a render slot. Group transforms accumulate in a
 * chain, the chain turns a rectangle into geometry within its layer, and the bound layer's matrix
 * and the view mapping then take it onto the effect layer. Two descriptions travel side by side:
 * an exact linear map with skew, and a skew-free one with separate scale and rotation. The slot is
 * first built from the skew-free one, and the exact map replaces its placement when both layers
 * are flat. The view matrix must be set before points are mapped.
 */
#include "KXPrismVeil_ShapeListGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_SelfFlatten.h"
#include "KXPrismVeil_ShapeLimits.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kTiny = 1e-9;

bool sFinite(double v) { return std::isfinite(v); }

double sLength(KXShapeListPoint a, KXShapeListPoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

// p -> position + R(rotation) * K * diag(scale) * (p - anchor); the Shape List leans the y axis the
// other way than the Self Layer, by -tan(skew) along the skew axis. withSkew false drops K.
KXSelfAffine sGroupAffine(const KXShapeListGroupTransform& g, bool withSkew)
{
  return kxSelfGroupTransform(g.anchor.x, g.anchor.y, g.position.x, g.position.y, g.scale.x, g.scale.y, g.rotation,
                              withSkew ? -g.skew : 0.0, g.skewAxis);
}

bool sSlotFinite(const KXGlassShape& s)
{
  // Covers the general slot fields; the affine record has its own finiteness test in
  // makeAffineRRect.
  return sFinite(s.anchorU) && sFinite(s.anchorV) && sFinite(s.halfWidthUV) && sFinite(s.halfHeightUV) &&
         sFinite(s.cornerRadiusPx) && sFinite(s.rotationRad);
}

// The point map of one rectangle: rectangle-local (u, v) to the effect layer.
KXShapeListPoint sMapLocal(const KXShapeListRectGeometry& rect, const A_Matrix4& m2,
                           const KXShapeListViewMapping& view, double u, double v)
{
  // Here (u, v) is measured from the rectangle's centre in its unscaled units, so (0, 0) maps to
  // the centre and (1, 0) and (0, 1) reveal the two columns of the whole map.
  const KXShapeListPoint q{u * rect.linear.a + v * rect.linear.c + rect.center.x,
                           u * rect.linear.b + v * rect.linear.d + rect.center.y};
  return kxShapeListCompToEffect(view, kxShapeListProjectPoint(m2, q));
}

}  // namespace

namespace kx_shape_list_geometry {

// Builds the record of a rounded rectangle under a linear map, where spanA and spanB are the
// images of the unit x and y steps. On failure a non-null out is left zeroed, so its enabled flag
// reads 0.
bool makeAffineRRect(double sizeX, double sizeY, double r0, Span2D spanA, Span2D spanB, KXAffineRRect* out)
{
  if (!out) return false;
  std::memset(out, 0, sizeof(*out));
  const double a = spanA.x, b = spanA.y, c = spanB.x, d = spanB.y;
  if (!sFinite(std::fabs(sizeX)) || !sFinite(std::fabs(sizeY)) || !sFinite(std::fabs(r0)) || !sFinite(a) ||
      !sFinite(b) || !sFinite(c) || !sFinite(d)) {
    return false;
  }
  const double det = a * d - c * b;
  // A zero determinant has no inverse and flattens the shape to a line or point. A negative one, a
  // mirrored shape, is accepted.
  if (!sFinite(det) || det == 0.0 || sizeX == 0.0 || sizeY == 0.0) return false;

  const double halfWidth = std::fabs(sizeX) / 2.0;
  const double halfHeight = std::fabs(sizeY) / 2.0;
  // The radius is held between 0 and half the shorter side: a 100 by 40 rectangle asking for 30
  // gets 20.
  const double radius = std::max(std::min(std::min(std::fabs(sizeX), std::fabs(sizeY)) / 2.0, r0), 0.0);

  // The root of the summed squares is at least the map's largest stretch, so this is an upper
  // bound on how far a corner radius can reach once mapped.
  const double arcScale = std::sqrt(a * a + b * b + c * c + d * d) * radius;
  // Half the bounding box of the mapped shape: the inner rectangle's reach plus that of the corner
  // circle, which becomes an ellipse. A square of side 100 with radius 10 turned by 45 degrees
  // gives 0.7071 * 40 * 2 + 10, about 66.6, against 70.7 with sharp corners.
  const double extentX =
      std::fabs(a) * (halfWidth - radius) + std::fabs(c) * (halfHeight - radius) + std::sqrt(a * a + c * c) * radius;
  const double extentY =
      std::fabs(b) * (halfWidth - radius) + std::fabs(d) * (halfHeight - radius) + std::sqrt(b * b + d * d) * radius;

  // A similarity only when the columns agree exactly in the precision the record is read in.
  const float fa = static_cast<float>(a), fb = static_cast<float>(b);
  const float fc = static_cast<float>(c), fd = static_cast<float>(d);
  const float lenA = fa * fa + fb * fb;
  const float lenB = fc * fc + fd * fd;
  const float dot = fa * fc + fb * fd;
  // Zero marks a map that is not a similarity. Spans (2, 0) and (0, 2) give 2, while (2, 0) and
  // (0, 3) give 0 because the lengths differ.
  const float similarityScale = (lenA == lenB && dot == 0.0f) ? std::sqrt(lenA) : 0.0f;

  KXAffineRRect r;
  r.enabled = 0;
  r.halfWidth = static_cast<float>(halfWidth);
  r.halfHeight = static_cast<float>(halfHeight);
  r.radius = static_cast<float>(radius);
  r.a = fa;
  r.b = fb;
  r.c = fc;
  r.d = fd;
  // The inverse keeps the layout of a to d, so it is applied in the same way. It is divided in
  // double precision and narrowed last.
  r.ia = static_cast<float>(d / det);
  r.ib = static_cast<float>(-b / det);
  r.ic = static_cast<float>(-c / det);
  r.id = static_cast<float>(a / det);
  r.arcScale = static_cast<float>(arcScale);
  r.extentX = static_cast<float>(extentX);
  r.extentY = static_cast<float>(extentY);
  r.similarityScale = similarityScale;

  const float stored[15] = {r.halfWidth, r.halfHeight, r.radius, r.a,  r.b,        r.c,       r.d,
                            r.ia,        r.ib,         r.ic,     r.id, r.arcScale, r.extentX, r.extentY,
                            r.similarityScale};
  // A value that is finite as a double can still exceed the range of a float, so the narrowed
  // values are tested again before anything reaches out.
  for (float v : stored) {
    if (!std::isfinite(v)) return false;
  }
  r.enabled = 1;
  *out = r;
  return true;
}

}  // namespace kx_shape_list_geometry

KXShapeListPoint kxApplyAffine(const KXSelfAffine& m, KXShapeListPoint p)
{
  // The translation is in e and f, and x feeds the results through a and b, y through c and d; the
  // composition below relies on this layout.
  return KXShapeListPoint{p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f};
}

// The result applies local first and parent second, and the order matters: a local shift of 5
// under a parent scale of 2 becomes a shift of 10, whereas swapped arguments would leave it at 5.
KXSelfAffine kxComposeAffine(const KXSelfAffine& local, const KXSelfAffine& parent)
{
  KXSelfAffine m;
  m.a = local.a * parent.a + local.b * parent.c;
  m.b = local.a * parent.b + local.b * parent.d;
  m.c = local.c * parent.a + local.d * parent.c;
  m.d = local.c * parent.b + local.d * parent.d;
  m.e = local.e * parent.a + local.f * parent.c + parent.e;
  m.f = local.e * parent.b + local.f * parent.d + parent.f;
  return m;
}

KXShapeListGroupChain kxShapeListRootChain()
{
  // Unit scale and zero rotation are neutral for the product and the sum that the child chain
  // forms.
  return KXShapeListGroupChain{KXSelfAffine{}, KXSelfAffine{}, KXShapeListPoint{1.0, 1.0}, 0.0};
}

// Extends the chain by one nested group, which acts before its parents. The similarity map leaves
// out the skew but keeps the position, so it still places centres, while scales multiply and
// rotations add: 30 degrees inside 15 gives 45.
KXShapeListGroupChain kxShapeListChildChain(const KXShapeListGroupChain& parent,
                                            const KXShapeListGroupTransform& group)
{
  KXShapeListGroupChain child;
  child.affine = kxComposeAffine(sGroupAffine(group, true), parent.affine);
  child.similarity = kxComposeAffine(sGroupAffine(group, false), parent.similarity);
  child.scale = KXShapeListPoint{parent.scale.x * group.scale.x, parent.scale.y * group.scale.y};
  child.rotation = parent.rotation + group.rotation;
  return child;
}

KXShapeListRectGeometry kxShapeListRectFromChain(const KXShapeListGroupChain& chain, KXShapeListPoint size,
                                                 KXShapeListPoint position, double roundness)
{
  KXShapeListRectGeometry g;
  g.size = size;
  g.roundness = roundness;
  // Just the linear part is kept, as the translation is already contained in the centre.
  g.linear = KXShapeListLinear{chain.affine.a, chain.affine.b, chain.affine.c, chain.affine.d};
  g.center = kxApplyAffine(chain.affine, position);
  g.scaledSize = KXShapeListPoint{size.x * chain.scale.x, size.y * chain.scale.y};
  // The smaller scale governs, so the corners stay circular: scales 2 and -3 with roundness 10
  // give 20.
  g.scaledRadius = std::min(std::fabs(chain.scale.x), std::fabs(chain.scale.y)) * roundness;
  g.similarityCenter = kxApplyAffine(chain.similarity, position);
  g.rotation = chain.rotation;
  return g;
}

KXShapeListPoint kxShapeListProjectPoint(const A_Matrix4& m, KXShapeListPoint p)
{
  const kx_prerender_bounds::HomogeneousPoint h = kx_prerender_bounds::projectLayerPoint(m, p.x, p.y);
  // When w is nearly zero the division would blow up, so the undivided coordinates are returned
  // instead.
  if (std::fabs(h.w) > kTiny) return KXShapeListPoint{h.x / h.w, h.y / h.w};
  return KXShapeListPoint{h.x, h.y};
}

// Expects view->effectLayerIs3D to be set already, since the affine decision reads it. An unusable
// matrix leaves origin 0 and scale 1, with which the fallback mapping changes nothing.
void kxShapeListSetViewMatrix(KXShapeListViewMapping* view, bool queryOk, const A_Matrix4& matrix)
{
  view->matrix = matrix;
  view->valid = queryOk && kxProjectorMatrixIsFinite(matrix);
  view->origin = KXShapeListPoint{0.0, 0.0};
  view->scale = KXShapeListPoint{1.0, 1.0};
  if (view->valid) {
    const KXShapeListPoint o = kxShapeListProjectPoint(matrix, KXShapeListPoint{0.0, 0.0});
    view->origin = o;
    // The length a unit step along the layer's x axis has after projection; the floor keeps later
    // divisions away from zero.
    view->scale.x = std::max(sLength(o, kxShapeListProjectPoint(matrix, KXShapeListPoint{1.0, 0.0})), 1e-6);
    view->scale.y = std::max(sLength(o, kxShapeListProjectPoint(matrix, KXShapeListPoint{0.0, 1.0})), 1e-6);
  }
  const auto& h = matrix.mat;
  // With these two entries zero, w is the same across the layer, so the projection is a plain
  // affine map. The remaining tests require that it can be divided out and inverted.
  view->affineAllowed = !view->effectLayerIs3D && view->valid && h[0][3] == 0.0 && h[1][3] == 0.0 &&
                        std::fabs(h[3][3]) > kTiny && std::fabs(h[0][0] * h[1][1] - h[0][1] * h[1][0]) > kTiny;
}

KXShapeListPoint kxShapeListCompToEffect(const KXShapeListViewMapping& view, KXShapeListPoint w)
{
  // For a 3D effect layer the slots stay in view space, so no inverse is applied.
  if (view.effectLayerIs3D) return w;
  double layer[2];
  if (view.valid && kxProjectorViewToLayerPoint(view.matrix, w.x, w.y, layer)) {
    return KXShapeListPoint{layer[0], layer[1]};
  }
  const double sx = view.scale.x == 0.0 ? 1.0 : view.scale.x;
  const double sy = view.scale.y == 0.0 ? 1.0 : view.scale.y;
  // The fallback undoes origin and axis scale but no rotation: with origin (100, 50) and scale 2,
  // the point (120, 60) becomes (10, 5).
  return KXShapeListPoint{(w.x - view.origin.x) / sx, (w.y - view.origin.y) / sy};
}

bool kxShapeListRectToSlot(const KXShapeListRectGeometry& rect, const A_Matrix4& m2,
                           const KXShapeListViewMapping& view, bool boundLayerIs3D, int32_t layerWidth,
                           int32_t layerHeight, KXGlassShape* slot)
{
  if (!slot || layerWidth <= 0 || layerHeight <= 0) return false;
  const double lw = layerWidth;
  const double lh = layerHeight;

  // Rotated rectangle: the centre and the four side midpoints through the bound layer and onto
  // the effect layer.
  const double r = rect.rotation * kDegreesToRadians;
  const double hx = std::fabs(rect.scaledSize.x) * 0.5;
  const double hy = std::fabs(rect.scaledSize.y) * 0.5;
  const KXShapeListPoint s = rect.similarityCenter;
  const double cr = std::cos(r), sr = std::sin(r);
  auto place = [&](double x, double y) {
    return kxShapeListCompToEffect(view, kxShapeListProjectPoint(m2, KXShapeListPoint{x, y}));
  };
  const KXShapeListPoint c = place(s.x, s.y);
  // Opposite side midpoints are mapped as points, so their distances already include the scale of
  // both layers' transforms.
  const KXShapeListPoint q1 = place(s.x - hx * cr, s.y - hx * sr);
  const KXShapeListPoint q2 = place(s.x + hx * cr, s.y + hx * sr);
  const KXShapeListPoint q3 = place(s.x + hy * sr, s.y - hy * cr);
  const KXShapeListPoint q4 = place(s.x - hy * sr, s.y + hy * cr);
  const double lx = sLength(q1, q2);
  const double ly = sLength(q3, q4);

  KXGlassShape out;
  std::memset(&out, 0, sizeof(out));
  out.enabled = 1;
  out.anchorU = c.x / lw;
  // Layer y runs down and v runs up: y = 270 in a height of 1080 gives 0.75.
  out.anchorV = 1.0 - c.y / lh;
  // The measured value comes first on purpose: std::max returns its first argument when that is
  // not a number, so the finiteness test below still sees it.
  out.halfWidthUV = std::max(lx / lw * 0.5, KX_SHAPE_MIN_HALF_UV);
  out.halfHeightUV = std::max(ly / lh * 0.5, KX_SHAPE_MIN_HALF_UV);
  out.cornerPct = 0.0;
  out.cornerRadiusPx = std::max(std::min(std::min(lx, ly) * 0.5, rect.scaledRadius), 0.0);
  // Below KX_SHAPE_ROUNDNESS_CIRCULAR, so the corners are circular arcs.
  out.roundness = 2.0;
  // The edge angle is measured with y down; slots turn counter-clockwise with y up.
  out.rotationRad = -std::atan2(q2.y - q1.y, q2.x - q1.x);

  const auto& m = m2.mat;
  // With both layers flat and w constant, the full map is affine and three mapped points determine
  // it completely, skew included.
  if (view.affineAllowed && !boundLayerIs3D && m[0][3] == 0.0 && m[1][3] == 0.0 && std::fabs(m[3][3]) > kTiny) {
    const KXShapeListPoint p00 = sMapLocal(rect, m2, view, 0.0, 0.0);
    const KXShapeListPoint p10 = sMapLocal(rect, m2, view, 1.0, 0.0);
    const KXShapeListPoint p01 = sMapLocal(rect, m2, view, 0.0, 1.0);
    // The y differences are reversed to turn the spans from y down to y up, as the slots expect.
    const kx_shape_list_geometry::Span2D spanA{p10.x - p00.x, p00.y - p10.y};
    const kx_shape_list_geometry::Span2D spanB{p01.x - p00.x, p00.y - p01.y};
    // Takes the unscaled size and roundness because the spans already hold the scale. A failure
    // drops the rectangle rather than keeping the approximate slot.
    if (!kx_shape_list_geometry::makeAffineRRect(rect.size.x, rect.size.y, rect.roundness, spanA, spanB,
                                                 &out.affine)) {
      return false;
    }
    out.anchorU = p00.x / lw;
    out.anchorV = 1.0 - p00.y / lh;
    // The half sizes now describe the bounding box of the mapped shape. Any turn is already in the
    // affine record, so the slot's own rotation must be 0 or it would count twice.
    out.halfWidthUV = out.affine.extentX / lw;
    out.halfHeightUV = out.affine.extentY / lh;
    out.rotationRad = 0.0;
  }
  // A point behind the camera or a degenerate transform can leave values that are not finite;
  // such a slot would reach the bounds and the distance field, so the rectangle gets none.
  if (!sSlotFinite(out)) return false;
  *slot = out;
  return true;
}
