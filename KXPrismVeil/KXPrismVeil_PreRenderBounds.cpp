/*
 * Turns a frame's geometry into integer pixel rectangles in two layers: plain arithmetic on
 * rectangles, projected polygons and matte mappings inside the namespace, and below it functions
 * that read KXGlassRenderFrame and feed that arithmetic. A matte request travels from render
 * pixels to full resolution, through the camera onto the layer plane, into matte-source
 * coordinates and back to render pixels, rounding outward on the way. Failure shows as an empty
 * rectangle, a status or a cleared valid flag, so callers must read the status before the
 * rectangle. Only the two kxConfigure functions write to the frame, and they need its projection,
 * render-to-full factors and external source fields set beforehand.
 */
#include "KXPrismVeil_PreRenderBounds.h"

#include "KXPrismVeil_Aqua27Layers.h"
#include "host_effect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx_prerender_bounds {

namespace {

// A double holds both 32-bit limits exactly, so the comparisons in sClampToInt32 are not blurred
// by rounding.
constexpr double kInt32Min = static_cast<double>(std::numeric_limits<int32_t>::min());
constexpr double kInt32Max = static_cast<double>(std::numeric_limits<int32_t>::max());

// Casting an out-of-range double to int32_t is undefined, so the range is tested before the cast.
// 3e9 gives 2147483647, while an infinity gives 0 rather than a limit because the finite test
// comes first.
int32_t sClampToInt32(double value)
{
  if (!std::isfinite(value)) {
    return 0;
  }
  if (value <= kInt32Min) {
    return std::numeric_limits<int32_t>::min();
  }
  if (value >= kInt32Max) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

// Crossed or touching sides collapse to (0, 0, 0, 0) here, so callers may pass raw minima and
// maxima.
Rect sMakeRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return normalized(Rect{x0, y0, x1, y1}); }

bool sFinite(const FloatRect& r)
{
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

}  // namespace

// Flooring first matters for negative values: -0.25 becomes -1, where a bare cast would give 0 and
// lose the pixel that is partly covered.
int32_t floorToInt32(double value) { return sClampToInt32(std::floor(value)); }
int32_t ceilToInt32(double value) { return sClampToInt32(std::ceil(value)); }

bool isEmpty(const Rect& rect) { return rect.x1 <= rect.x0 || rect.y1 <= rect.y0; }

// A rectangle with a NaN or infinite side counts as empty, so callers need no separate finite
// test.
bool isEmpty(const FloatRect& rect) { return !sFinite(rect) || rect.x0 >= rect.x1 || rect.y0 >= rect.y1; }

Rect normalized(const Rect& rect) { return isEmpty(rect) ? Rect{0, 0, 0, 0} : rect; }

// Empty operands are dropped before the min and max; otherwise a (0, 0, 0, 0) placeholder would
// stretch the union to the origin.
Rect unite(const Rect& a, const Rect& b)
{
  if (isEmpty(a)) {
    return normalized(b);
  }
  if (isEmpty(b)) {
    return a;
  }
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// A plain comparison of sides with no special case for empty rectangles: an empty inner at the
// origin fails against an outer that lies elsewhere. buildContract therefore tests for emptiness
// first.
bool contains(const Rect& outer, const Rect& inner)
{
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// Rounds each side away from the middle, so each partly covered pixel is included: (0.2, 0.2, 3.1,
// 3.0) becomes (0, 0, 4, 3).
Rect outwardEnclosure(const FloatRect& rect)
{
  if (isEmpty(rect)) {
    return Rect{0, 0, 0, 0};
  }
  return sMakeRect(floorToInt32(rect.x0), floorToInt32(rect.y0), ceilToInt32(rect.x1), ceilToInt32(rect.y1));
}

Rect intersect(const Rect& a, const Rect& b)
{
  return sMakeRect(std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1));
}

// The half extents of the upright box are |cos| * halfWidth + |sin| * halfHeight, and the same
// with the two swapped, so the sense of rotation does not matter. Padding is added after the
// rotation. Centre (50, 50), half sizes 10 and 4, 45 degrees and padding 1 give an extent of 10.9,
// hence (39, 39, 61, 61). A negative half size or a value that is not finite gives an empty
// rectangle; a negative padding counts as 0.
Rect enclosingRotatedRect(double cx, double cy, double halfWidth, double halfHeight, double angleRad,
                          double padding)
{
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(halfWidth) || !std::isfinite(halfHeight) ||
      !std::isfinite(angleRad) || !std::isfinite(padding) || halfWidth < 0.0 || halfHeight < 0.0) {
    return Rect{0, 0, 0, 0};
  }
  const double pad = std::max(padding, 0.0);
  const double c = std::fabs(std::cos(angleRad));
  const double s = std::fabs(std::sin(angleRad));
  const double ex = c * halfWidth + s * halfHeight + pad;
  const double ey = s * halfWidth + c * halfHeight + pad;
  return sMakeRect(floorToInt32(cx - ex), floorToInt32(cy - ey), ceilToInt32(cx + ex), ceilToInt32(cy + ey));
}

// Divides each point by its w and bounds the results. The w values must share one sign, either
// one: an edge that crosses the camera plane runs through infinity, and its end points would no
// longer bound it. On failure the rectangle stays empty, and the first offending point decides the
// status.
Enclosure encloseHomogeneousPolygon(const HomogeneousPoint* points, int count, double padding)
{
  Enclosure out{Rect{0, 0, 0, 0}, kEnclosureInvalidInput};
  if (!points || count <= 0 || !std::isfinite(padding)) {
    return out;
  }
  double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
  bool positive = true;
  for (int i = 0; i < count; ++i) {
    const HomogeneousPoint& p = points[i];
    if (!std::isfinite(p.w) || std::fabs(p.w) <= 1e-9 || !std::isfinite(p.x) || !std::isfinite(p.y)) {
      return out;
    }
    const double x = p.x / p.w;
    const double y = p.y / p.w;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      return out;
    }
    // The first point seeds the extremes and the reference sign, so the initial zeros never enter
    // the bounds.
    if (i == 0) {
      positive = p.w > 0.0;
      minX = maxX = x;
      minY = maxY = y;
    } else {
      if ((p.w > 0.0) != positive) {
        out.status = kEnclosureBothSides;
        return out;
      }
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  out.status = kEnclosureOk;
  // Rounding comes before padding: 10.2 to 19.7 becomes 10 to 20, and padding 1 makes it 9 to 21.
  // Points that collapse to a line on an integer coordinate give an empty rectangle, which padding
  // leaves empty although the status is ok.
  Rect r = sMakeRect(floorToInt32(minX), floorToInt32(minY), ceilToInt32(maxX), ceilToInt32(maxY));
  if (!isEmpty(r)) {
    const double pad = std::max(padding, 0.0);
    r = sMakeRect(floorToInt32(r.x0 - pad), floorToInt32(r.y0 - pad), ceilToInt32(r.x1 + pad),
                  ceilToInt32(r.y1 + pad));
  }
  out.rect = r;
  return out;
}

bool renderPixelCenterOfFullEnclosure(const Rect& rect, double renderToFullX, double renderToFullY, Point* out)
{
  if (!out || isEmpty(rect) || !std::isfinite(renderToFullX) || !std::isfinite(renderToFullY) ||
      renderToFullX <= 0.0 || renderToFullY <= 0.0) {
    return false;
  }
  const double width = static_cast<double>(rect.x1) - rect.x0;
  const double height = static_cast<double>(rect.y1) - rect.y0;
  if (renderToFullX > width || renderToFullY > height) {
    return false;
  }
  out->x = (static_cast<double>(rect.x0) + rect.x1 - renderToFullX) / 2.0;
  out->y = (static_cast<double>(rect.y0) + rect.y1 - renderToFullY) / 2.0;
  return std::isfinite(out->x) && std::isfinite(out->y);
}

// Inverts effect = source * scale + offset. It relies on `valid` standing for finite, positive
// scales, as kxPreRenderExternalMapping sets it; a negative scale would swap the sides. Failure
// gives a zero rectangle, which isEmpty recognises.
FloatRect mapEffectRectToSource(const ExternalMatteMapping& mapping, const FloatRect& rect)
{
  const FloatRect none{0.0, 0.0, 0.0, 0.0};
  if (!mapping.valid || !sFinite(rect) || !(rect.x0 < rect.x1) || !(rect.y0 < rect.y1)) {
    return none;
  }
  const FloatRect mapped{(rect.x0 - mapping.offsetX) / mapping.scaleX, (rect.y0 - mapping.offsetY) / mapping.scaleY,
                         (rect.x1 - mapping.offsetX) / mapping.scaleX, (rect.y1 - mapping.offsetY) / mapping.scaleY};
  return sFinite(mapped) ? mapped : none;
}

// Finds the part of the matte source that a layer-plane request needs. The status has its own
// meaning here: 0 is a narrowed rectangle, 1 means nothing is needed, and 2 means the request
// could not be inverted, so all of `available` is returned.
Enclosure encloseInverseExternalMatteRequest(const ExternalMatteMapping& mapping, const Rect& request,
                                             const Rect& available)
{
  if (isEmpty(request) || isEmpty(available)) {
    return Enclosure{Rect{0, 0, 0, 0}, 1};
  }
  if (!mapping.valid) {
    return Enclosure{available, 2};
  }
  // The available source is carried forward and the request clipped to it before the way back.
  // With scale 2, offset 10, available 0 to 100 and request 0 to 51, the clip is 10 to 51 and the
  // source 0 to 20.5, rounded to 0 to 21.
  FloatRect effect{available.x0 * mapping.scaleX + mapping.offsetX, available.y0 * mapping.scaleY + mapping.offsetY,
                   available.x1 * mapping.scaleX + mapping.offsetX, available.y1 * mapping.scaleY + mapping.offsetY};
  if (!sFinite(effect)) {
    effect = FloatRect{0.0, 0.0, 0.0, 0.0};
  }
  const FloatRect clip{std::max<double>(request.x0, effect.x0), std::max<double>(request.y0, effect.y0),
                       std::min<double>(request.x1, effect.x1), std::min<double>(request.y1, effect.y1)};
  if (isEmpty(clip)) {
    return Enclosure{Rect{0, 0, 0, 0}, 1};
  }
  const FloatRect source = mapEffectRectToSource(mapping, clip);
  if (isEmpty(source)) {
    return Enclosure{available, 2};
  }
  // Outward rounding can step past the available pixels, so the result is clipped once more.
  const Rect needed = intersect(outwardEnclosure(source), available);
  return Enclosure{needed, isEmpty(needed) ? 1 : 0};
}

// Builds a map that lands the first effect pixel on the first matte pixel and the last on the
// last, in render pixels, then shifts it by the buffer's origin. On any refusal `valid` stays
// false, though width and height are already filled in. Buffers under two pixels on a side are
// refused.
ExternalMattePixelMapping makeExternalMattePixelMapping(const Rect& sourceRect, const FloatRect& effectRect,
                                                        double renderToFullX, double renderToFullY,
                                                        int32_t originX, int32_t originY, int32_t width,
                                                        int32_t height)
{
  ExternalMattePixelMapping m{0.0, 0.0, 0.0, 0.0, width, height, false};
  if (isEmpty(sourceRect) || !sFinite(effectRect) || !(effectRect.x0 < effectRect.x1) ||
      !(effectRect.y0 < effectRect.y1) || !std::isfinite(renderToFullX) || !std::isfinite(renderToFullY) ||
      renderToFullX <= 0.0 || renderToFullY <= 0.0 || width < 2 || height < 2) {
    return m;
  }
  // The reciprocal of a tiny positive factor can overflow to infinity, so it is tested again
  // although the factor itself was finite.
  const double rx = 1.0 / renderToFullX;
  const double ry = 1.0 / renderToFullY;
  if (!(rx > 0.0) || !(ry > 0.0) || !std::isfinite(rx) || !std::isfinite(ry)) {
    return m;
  }
  // Pixel-centre span in render pixels: both end pixels map onto each other.
  auto span = [](double length, double reciprocal) {
    const double v = length * reciprocal;
    if (!(v > 0.0) || !std::isfinite(v)) {
      return 0.0;
    }
    // Counts steps between pixels, one fewer than the pixels. The minimum of 1 keeps a sub-pixel
    // length from giving a zero divisor, while 0 marks failure.
    return std::max(std::ceil(v) - 1.0, 1.0);
  };
  const double sx0 = sourceRect.x0, sy0 = sourceRect.y0;
  const double A = span(static_cast<double>(sourceRect.x1) - sx0, rx);
  const double D = span(static_cast<double>(sourceRect.y1) - sy0, ry);
  const double E = span(effectRect.x1 - effectRect.x0, rx);
  const double F = span(effectRect.y1 - effectRect.y0, ry);
  if (A <= 0.0 || D <= 0.0 || E <= 0.0 || F <= 0.0) {
    return m;
  }
  // Source 0 to 200 and effect 0 to 400 at a factor of 2 give A = 99 and E = 199, so position 199
  // lands on buffer pixel 99; a ratio of 100 / 200 would land it on 99.5, past the last pixel.
  const double scaleX = A / E;
  const double scaleY = D / F;
  const double offsetX = sx0 * rx - effectRect.x0 * rx * scaleX - originX;
  const double offsetY = sy0 * ry - effectRect.y0 * ry * scaleY - originY;
  if (!std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX <= 0.0 || scaleY <= 0.0 ||
      !std::isfinite(offsetX) || !std::isfinite(offsetY)) {
    return m;
  }
  m.scaleX = scaleX;
  m.scaleY = scaleY;
  m.offsetX = offsetX;
  m.offsetY = offsetY;
  m.valid = true;
  return m;
}

// The upper limit is the last pixel's index, inclusive: with width 100, x = 99.0 is accepted and
// 99.5 is not.
bool containsSourceBufferPoint(const ExternalMattePixelMapping& mapping, const Point& point)
{
  return mapping.valid && std::isfinite(point.x) && std::isfinite(point.y) && point.x >= 0.0 && point.y >= 0.0 &&
         point.x <= static_cast<double>(mapping.width) - 1.0 && point.y <= static_cast<double>(mapping.height) - 1.0;
}

// Joins what the active contributions need, clips that to the request, and joins what they can
// produce into maxResult. Since each need must lie within its own extent, an ok result always lies
// within maxResult. Needs of 20 to 60 and 50 to 120 against a request of 0 to 100 give 20 to 100.
Contract buildContract(const Rect& request, const Contribution* contributions, int count)
{
  Contract out{Rect{0, 0, 0, 0}, Rect{0, 0, 0, 0}, kContractOk};
  const Rect req = normalized(request);
  if (count > 0 && !contributions) {
    out.status = kContractInvalidContribution;
    return out;
  }
  Rect needed{0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const Contribution& c = contributions[i];
    if (!c.active) {
      continue;
    }
    const Rect cReq = normalized(c.request);
    const Rect cOwn = normalized(c.own);
    // A contribution without a need still widens maxResult. One whose need exceeds its own extent
    // ends the loop with an empty result, and maxResult then covers only the contributions before
    // it.
    if (!isEmpty(cReq)) {
      if (isEmpty(cOwn) || !contains(cOwn, cReq)) {
        out.result = Rect{0, 0, 0, 0};
        out.status = kContractRequestOutsideOwn;
        return out;
      }
      needed = unite(needed, cReq);
    }
    out.maxResult = unite(out.maxResult, cOwn);
  }
  out.result = intersect(req, needed);
  return out;
}

Rect fromLRect(const PF_LRect& rect) { return Rect{rect.left, rect.top, rect.right, rect.bottom}; }

PF_LRect toLRect(const Rect& rect) { return PF_LRect{rect.x0, rect.y0, rect.x1, rect.y1}; }

// The point has z = 0, so row 2 of the matrix drops out; row 3 holds the translation, which is
// what (0, 0) maps to. The division by w is left to encloseHomogeneousPolygon, which can refuse
// it.
HomogeneousPoint projectLayerPoint(const A_Matrix4& m, double x, double y)
{
  return HomogeneousPoint{x * m.mat[0][0] + y * m.mat[1][0] + m.mat[3][0],
                          x * m.mat[0][1] + y * m.mat[1][1] + m.mat[3][1],
                          x * m.mat[0][3] + y * m.mat[1][3] + m.mat[3][3]};
}

}  // namespace kx_prerender_bounds

namespace kpb = kx_prerender_bounds;

namespace {

// The minimum of 1 keeps the layer rectangle non-empty and the matte scales positive for a layer
// with no size.
double sLayerW(const KXGlassRenderFrame& f) { return std::max(f.layerWidth, 1); }
double sLayerH(const KXGlassRenderFrame& f) { return std::max(f.layerHeight, 1); }

// Render-to-full factors as pre-render reads them: never below 1e-9.
double sRenderToFullX(const KXGlassRenderFrame& f) { return std::max(f.surfaceRenderToFullX, 1e-9); }
double sRenderToFullY(const KXGlassRenderFrame& f) { return std::max(f.surfaceRenderToFullY, 1e-9); }

// The corners go row by row rather than round the outline; that is enough because only their
// extremes and the signs of w are used.
kpb::Enclosure sProjectCorners(const A_Matrix4& m, double x0, double y0, double x1, double y1, double padding)
{
  const kpb::HomogeneousPoint pts[4] = {kpb::projectLayerPoint(m, x0, y0), kpb::projectLayerPoint(m, x1, y0),
                                        kpb::projectLayerPoint(m, x0, y1), kpb::projectLayerPoint(m, x1, y1)};
  return kpb::encloseHomogeneousPolygon(pts, 4, padding);
}

// An empty rectangle stays empty, so a margin never creates a need where there was none.
kpb::Rect sGrow(const kpb::Rect& r, double gx, double gy)
{
  if (kpb::isEmpty(r)) {
    return kpb::Rect{0, 0, 0, 0};
  }
  return kpb::normalized(kpb::Rect{kpb::floorToInt32(r.x0 - gx), kpb::floorToInt32(r.y0 - gy),
                                   kpb::ceilToInt32(r.x1 + gx), kpb::ceilToInt32(r.y1 + gy)});
}

}  // namespace

// Serves both directions, render to full and, with reciprocal factors, full to render. Sides 3 and
// 7 scaled by 0.5 give 1 and 4, so a round trip may gain a pixel but not lose one.
kpb::Rect kxPreRenderScaleRectOutward(const kpb::Rect& rect, double sx, double sy)
{
  if (kpb::isEmpty(rect) || !std::isfinite(sx) || !std::isfinite(sy) || sx <= 0.0 || sy <= 0.0) {
    return kpb::Rect{0, 0, 0, 0};
  }
  return kpb::normalized(kpb::Rect{kpb::floorToInt32(rect.x0 * sx), kpb::floorToInt32(rect.y0 * sy),
                                   kpb::ceilToInt32(rect.x1 * sx), kpb::ceilToInt32(rect.y1 * sy)});
}

// Applies the surface transform whether or not the frame is projected, so callers test
// surfaceProjected first.
kpb::Enclosure kxPreRenderProjectRect(const KXGlassRenderFrame& frame, const kpb::Rect& rect, double padding)
{
  return sProjectCorners(frame.surfaceLayerToView, rect.x0, rect.y0, rect.x1, rect.y1, padding);
}

// The self plane's own transform takes precedence, then the surface's, then the flat layer
// rectangle. Only the projected cases get one pixel of padding, and only they can fail.
kpb::Enclosure kxPreRenderSelfPlaneBounds(const KXGlassRenderFrame& frame)
{
  const double W = sLayerW(frame);
  const double H = sLayerH(frame);
  if (frame.selfPlaneValid) {
    return sProjectCorners(frame.selfPlaneLayerToView, 0.0, 0.0, W, H, 1.0);
  }
  if (frame.surfaceProjected) {
    return sProjectCorners(frame.surfaceLayerToView, 0.0, 0.0, W, H, 1.0);
  }
  return kpb::Enclosure{kpb::Rect{0, 0, static_cast<int32_t>(W), static_cast<int32_t>(H)}, kpb::kEnclosureOk};
}

// Joins the bounds of the frame's shapes. If the camera plane cuts one of them, the union so far
// is dropped, `fallback` is returned whole and *ok becomes false; `ok` may be null. No shapes
// gives an empty rectangle with *ok true.
kpb::Rect kxPreRenderBuiltinShapeBounds(const KXGlassRenderFrame& frame, const kpb::Rect& fallback, bool* ok)
{
  if (ok) {
    *ok = true;
  }
  kpb::Rect out{0, 0, 0, 0};
  if (frame.shapeCount <= 0) {
    return out;
  }
  const double LW = sLayerW(frame);
  const double LH = sLayerH(frame);
  const double pad = std::max(frame.mergeRatePx, 0.0) + 1.0;
  // Shapes already in view space must not go through the camera a second time.
  const bool projected = frame.surfaceProjected && !frame.shapesInViewSpace;
  const int count = std::min<int>(frame.shapeCount, kKXMaxGlassShapes);
  for (int i = 0; i < count; ++i) {
    const KXGlassShape& s = frame.shapes[i];
    // The enabled flag is consulted from the second shape on; shape 0 always counts.
    if (i > 0 && !s.enabled) {
      continue;
    }
    const double cx = s.anchorU * LW;
    // V runs upward and pixel rows downward: anchorV 0.75 on a layer 400 high gives y = 100.
    const double cy = (1.0 - s.anchorV) * LH;
    // Written as a comparison so that a NaN size, like a negative one, becomes 0.
    const double hw = s.halfWidthUV * LW > 0.0 ? s.halfWidthUV * LW : 0.0;
    const double hh = s.halfHeightUV * LH > 0.0 ? s.halfHeightUV * LH : 0.0;
    kpb::Rect r;
    if (!projected) {
      r = kpb::enclosingRotatedRect(cx, cy, hw, hh, s.rotationRad, pad);
    } else {
      // The rotated rectangle's corners in layer pixels (y down), carried through the camera.
      const double c = std::cos(s.rotationRad);
      const double sn = std::sin(s.rotationRad);
      // (ax, ay) is the half-width axis and (bx, by) the half-height axis. The minus sign belongs
      // to y pointing down: at 90 degrees the width axis points up the screen. The padding is
      // added before projection, so perspective scales it with the shape.
      const double ax = c * (hw + pad), ay = -sn * (hw + pad);
      const double bx = sn * (hh + pad), by = c * (hh + pad);
      const kpb::HomogeneousPoint pts[4] = {
          kpb::projectLayerPoint(frame.surfaceLayerToView, cx - ax - bx, cy - ay - by),
          kpb::projectLayerPoint(frame.surfaceLayerToView, cx + ax - bx, cy + ay - by),
          kpb::projectLayerPoint(frame.surfaceLayerToView, cx + ax + bx, cy + ay + by),
          kpb::projectLayerPoint(frame.surfaceLayerToView, cx - ax + bx, cy - ay + by)};
      const kpb::Enclosure e = kpb::encloseHomogeneousPolygon(pts, 4, 1.0);
      if (e.status != kpb::kEnclosureOk) {
        if (ok) {
          *ok = false;
        }
        return fallback;
      }
      r = e.rect;
    }
    out = kpb::unite(out, r);
  }
  return out;
}

// The empty result doubles as the sign that there is no reference; unite then ignores it, and
// kxPreRenderExternalSourcePlaneRect stops on it.
kpb::Rect kxPreRenderExternalReferenceFull(const KXGlassRenderFrame& frame)
{
  if (!frame.externalMappingValid) {
    return kpb::Rect{0, 0, 0, 0};
  }
  // the sums in double, saturated to 32 bits
  const double x1 = static_cast<double>(frame.externalSourceX) + frame.externalSourceWidth;
  const double y1 = static_cast<double>(frame.externalSourceY) + frame.externalSourceHeight;
  return kpb::normalized(kpb::Rect{frame.externalSourceX, frame.externalSourceY, kpb::floorToInt32(x1),
                                   kpb::floorToInt32(y1)});
}

kpb::ExternalMatteMapping kxPreRenderExternalMapping(const KXGlassRenderFrame& frame, const kpb::Rect& reference)
{
  kpb::ExternalMatteMapping m{};
  const double LW = sLayerW(frame);
  const double LH = sLayerH(frame);
  m.source = reference;
  m.target = kpb::Rect{0, 0, static_cast<int32_t>(LW), static_cast<int32_t>(LH)};
  const double sw = static_cast<double>(reference.x1) - reference.x0;
  const double sh = static_cast<double>(reference.y1) - reference.y0;
  // Fitting a reference 50 wide to a layer 100 wide gives scale 2. Centring a reference from 10 to
  // 60 on that layer gives offset 25 - 10 = 15, so it covers 25 to 75.
  if (frame.fitMatteToLayer) {
    m.scaleX = LW / sw;
    m.scaleY = LH / sh;
    m.offsetX = -reference.x0 * m.scaleX;
    m.offsetY = -reference.y0 * m.scaleY;
  } else {
    m.scaleX = 1.0;
    m.scaleY = 1.0;
    m.offsetX = (LW - sw) / 2.0 - reference.x0;
    m.offsetY = (LH - sh) / 2.0 - reference.y0;
  }
  // An empty reference makes the fitted scale infinite or NaN, which these tests turn into an
  // invalid mapping.
  m.valid = std::isfinite(m.scaleX) && std::isfinite(m.scaleY) && m.scaleX > 0.0 && m.scaleY > 0.0 &&
            std::isfinite(m.offsetX) && std::isfinite(m.offsetY);
  return m;
}

// Carries the matte's maximum result from render pixels to full resolution and then onto the layer
// plane, before any camera.
kpb::Rect kxPreRenderExternalSourcePlaneRect(const KXGlassRenderFrame& frame, const PF_LRect& maxResultRect)
{
  const kpb::Rect src =
      kxPreRenderScaleRectOutward(kpb::fromLRect(maxResultRect), sRenderToFullX(frame), sRenderToFullY(frame));
  const kpb::Rect reference = kxPreRenderExternalReferenceFull(frame);
  if (!frame.externalMappingValid || kpb::isEmpty(src) || kpb::isEmpty(reference)) {
    return kpb::Rect{0, 0, 0, 0};
  }
  const kpb::ExternalMatteMapping m = kxPreRenderExternalMapping(frame, reference);
  if (!m.valid) {
    return kpb::Rect{0, 0, 0, 0};
  }
  return kpb::outwardEnclosure(kpb::FloatRect{src.x0 * m.scaleX + m.offsetX, src.y0 * m.scaleY + m.offsetY,
                                              src.x1 * m.scaleX + m.offsetX, src.y1 * m.scaleY + m.offsetY});
}

void kxConfigureExternalContentCenter(KXGlassRenderFrame& frame, const PF_LRect& maxResultRect)
{
  // Everything is cleared first, so each early return leaves both flags at 0 and no values from an
  // earlier call.
  frame.externalCenterValid = 0;
  frame.externalCenterX = 0.0;
  frame.externalCenterY = 0.0;
  frame.externalContentValid = 0;
  frame.externalContentX = 0.0;
  frame.externalContentY = 0.0;
  frame.externalContentWidth = 0.0;
  frame.externalContentHeight = 0.0;
  kpb::Rect r = kxPreRenderExternalSourcePlaneRect(frame, maxResultRect);
  if (kpb::isEmpty(r)) {
    return;
  }
  // The camera is applied without padding, so the stored content size is not inflated by a margin.
  // If the plane crosses the camera, nothing is stored.
  if (frame.surfaceProjected) {
    const kpb::Enclosure e = kxPreRenderProjectRect(frame, r, 0.0);
    if (e.status != kpb::kEnclosureOk) {
      return;
    }
    r = e.rect;
  }
  const double width = static_cast<double>(r.x1) - r.x0;
  const double height = static_cast<double>(r.y1) - r.y0;
  if (std::isfinite(width) && std::isfinite(height) && width > 0.0 && height > 0.0) {
    frame.externalContentX = r.x0;
    frame.externalContentY = r.y0;
    frame.externalContentWidth = width;
    frame.externalContentHeight = height;
    frame.externalContentValid = 1;
  }
  const double mx = sRenderToFullX(frame);
  const double my = sRenderToFullY(frame);
  // The centre has its own flag because it needs at least one whole render pixel each way; thinner
  // content keeps its rectangle but gets no centre. The formula is that of
  // renderPixelCenterOfFullEnclosure.
  if (std::isfinite(mx) && std::isfinite(my) && width >= mx && height >= my) {
    const double cx = (static_cast<double>(r.x0) + r.x1 - mx) / 2.0;
    const double cy = (static_cast<double>(r.y0) + r.y1 - my) / 2.0;
    if (std::isfinite(cx) && std::isfinite(cy)) {
      frame.externalCenterX = cx;
      frame.externalCenterY = cy;
      frame.externalCenterValid = 1;
    }
  }
}

// Records the requested rectangle as the support for a projected surface; in the flat case the
// flag stays 0.
void kxConfigureProjectedExternalSupport(KXGlassRenderFrame& frame, const PF_LRect& request)
{
  frame.projectedSupportValid = 0;
  frame.projectedSupportX = 0;
  frame.projectedSupportY = 0;
  frame.projectedSupportWidth = 0;
  frame.projectedSupportHeight = 0;
  if (!frame.surfaceProjected || request.right <= request.left || request.bottom <= request.top) {
    return;
  }
  // The difference of two 32-bit sides can need 33 bits, so it is taken in 64. The limit of 2^31
  // then guarantees that the casts below fit: 2147483647 passes and 2147483648 is refused.
  const int64_t width = static_cast<int64_t>(request.right) - request.left;
  const int64_t height = static_cast<int64_t>(request.bottom) - request.top;
  const int64_t limit = int64_t{1} << 31;
  if (width < 2 || height < 2 || width >= limit || height >= limit) {
    return;
  }
  frame.projectedSupportX = request.left;
  frame.projectedSupportY = request.top;
  frame.projectedSupportWidth = static_cast<int32_t>(width);
  frame.projectedSupportHeight = static_cast<int32_t>(height);
  frame.projectedSupportValid = 1;
}

// Works out which matte pixels, in render pixels, a view request needs: to full resolution, back
// through the camera if there is one, through the inverse matte mapping, then back to render
// pixels. An empty request needs nothing.
kpb::Rect kxPreRenderExternalPixelCheckoutRect(const KXGlassRenderFrame& frame, const PF_LRect& maxResultRect,
                                               const PF_LRect& request)
{
  const kpb::Rect req = kpb::fromLRect(request);
  if (kpb::isEmpty(req)) {
    return kpb::Rect{0, 0, 0, 0};
  }
  const double fX = sRenderToFullX(frame);
  const double fY = sRenderToFullY(frame);
  const kpb::Rect reference = kxPreRenderExternalReferenceFull(frame);
  const kpb::Rect available =
      kpb::unite(reference, kxPreRenderScaleRectOutward(kpb::fromLRect(maxResultRect), fX, fY));

  // Starting from everything available means that a failed inversion reads too much rather than
  // too little.
  kpb::Rect needed = available;
  bool haveLayerRequest = true;
  kpb::Rect layerRequest{0, 0, 0, 0};
  if (frame.surfaceProjected) {
    // Carry each full-resolution view corner back onto the layer plane: solve X / W = u and
    // Y / W = v for the layer point (x, y, 0, 1).
    const auto& m = frame.surfaceLayerToView.mat;
    const double us[2] = {req.x0 * fX, req.x1 * fX};
    const double vs[2] = {req.y0 * fY, req.y1 * fY};
    kpb::HomogeneousPoint pts[4];
    int n = 0;
    for (double v : vs) {
      for (double u : us) {
        // Two linear equations in x and y, solved by Cramer's rule. The determinant is passed on
        // as w instead of being divided out, so encloseHomogeneousPolygon rejects a corner whose
        // sight line runs parallel to the plane, and a request that the plane's horizon crosses.
        // With an identity matrix the corner comes out as (u, v, 1).
        const double a11 = m[0][0] - u * m[0][3];
        const double a12 = m[1][0] - u * m[1][3];
        const double a21 = m[0][1] - v * m[0][3];
        const double a22 = m[1][1] - v * m[1][3];
        const double b1 = u * m[3][3] - m[3][0];
        const double b2 = v * m[3][3] - m[3][1];
        const double det = a11 * a22 - a12 * a21;
        pts[n++] = kpb::HomogeneousPoint{b1 * a22 - a12 * b2, a11 * b2 - a21 * b1, det};
      }
    }
    const kpb::Enclosure e = kpb::encloseHomogeneousPolygon(pts, 4, 0.0);
    if (e.status != kpb::kEnclosureOk) {
      haveLayerRequest = false;
    } else {
      layerRequest = e.rect;
    }
  } else {
    layerRequest = kxPreRenderScaleRectOutward(req, fX, fY);
  }
  if (haveLayerRequest) {
    const kpb::ExternalMatteMapping mapping = kxPreRenderExternalMapping(frame, reference);
    const kpb::Enclosure inv = kpb::encloseInverseExternalMatteRequest(mapping, layerRequest, available);
    // Status 1 leaves the empty rectangle in place, so a request that misses the matte reads
    // nothing.
    needed = inv.status == 2 ? available : inv.rect;
  }
  // Adds a margin of one render pixel, and no less than one full-resolution pixel, then clips it
  // so that the checkout never asks for more than exists.
  needed = kpb::intersect(sGrow(needed, std::max(fX, 1.0), std::max(fY, 1.0)), available);
  return kxPreRenderScaleRectOutward(needed, 1.0 / fX, 1.0 / fY);
}

// Takes the largest single reach of shadow and outer Aqua layers, not their sum; 1 is the least,
// even with both switched off.
double kxGeneratedOutputSupportFullPx(const KXGlassRenderFrame* frame)
{
  if (!frame) {
    return 0.0;
  }
  double support = 1.0;
  if (frame->shadowFactor > 0.001) {
    // An expansion of 10 with offset (3, 4) gives 10 * 16 + 5 + 1 = 166.
    support = std::max(1.0, std::max(frame->shadowExpandPx, 1.0) * 16.0 +
                                std::hypot(frame->shadowOffsetXPx, frame->shadowOffsetYPx) + 1.0);
  }
  if (frame->aquaFactor > 0.001) {
    const double d = std::max(frame->aquaWidth / 100.0, 0.0);
    for (int i = 0; i < kKXAqua27LayerCount; ++i) {
      const KXAqua27Layer& layer = kKXAqua27Layers[i];
      // Inner layers do not count towards the reach outside the shape, nor do layers switched off.
      if (layer.isInner || !frame->aquaLayerEnabled[i]) {
        continue;
      }
      const double e = d * layer.blurPx;
      const double f = d * layer.spreadPx;
      // Blur, offset and spread all scale with d. For d = 1, blur 4, offset (0, 3) and spread 2
      // this is 64 + 3 + 2 + 1 = 70; a spread of 1 or less adds nothing.
      const double candidate =
          std::max(e, 1.0) * 16.0 + (std::hypot(layer.offsetX, layer.offsetY) * d + (f > 1.0 ? f : 0.0)) + 1.0;
      support = std::max(support, candidate);
    }
  }
  return support;
}

int kxOpticalPaddingRenderPx(const KXGlassRenderFrame& frame, double downsampleX, double downsampleY)
{
  const double m = std::clamp(frame.magnification, -4.0, 4.0);
  double k;
  // Near zero the reciprocal would blow up, so a large constant with the same sign stands in; the
  // reach below caps |1 - k| at 1 anyway.
  if (std::fabs(m) > 0.0010000000474974513) {
    k = 1.0 / m;
  } else {
    k = m < 0.0 ? -999.9999389648438 : 999.9999389648438;
  }
  // Magnification 2 gives k = 0.5, so on a 1920 by 1080 layer the shift is 960; with small
  // thickness and frost the 96 is added, making 1056. Magnification 1 shifts nothing and leaves
  // the second term alone.
  const double reach = std::min(std::fabs(1.0 - k), 1.0) * std::max(frame.layerWidth, frame.layerHeight) +
                       std::max({6.0 * frame.refractionThicknessPx, 96.0, 3.0 * frame.frostRadiusPx});
  const double p = std::max({std::max(frame.glareRangePx, frame.fresnelRangePx) + 32.0,
                             kxGeneratedOutputSupportFullPx(&frame), reach, 16.0});
  // One padding serves both axes, so the larger factor is used: 1056 at half resolution gives 528.
  return std::max(kpb::ceilToInt32(p * std::max(downsampleX, downsampleY)), 1);
}

int kxOpticalPaddingRenderPx(const KXGlassRenderFrame& frame, const PF_InData* in_data)
{
  if (!in_data) {
    return kxOpticalPaddingRenderPx(frame, 1.0, 1.0);
  }
  return kxOpticalPaddingRenderPx(frame, kxDownsampleFactor(in_data->downsample_x),
                                  kxDownsampleFactor(in_data->downsample_y));
}

// Raising both terms to 1 avoids a division by zero: 1/2 gives 0.5 and 0/0 gives 1.
double kxDownsampleFactor(const PF_RationalScale& scale)
{
  const double num = std::max<double>(scale.num, 1.0);
  const double den = std::max<double>(static_cast<double>(scale.den), 1.0);
  return num / den;
}

void kxInflateLRect(PF_LRect* rect, int n)
{
  // An empty rectangle is left as it is; inflating it would turn "nothing requested" into a real
  // area.
  if (!rect || n <= 0 || rect->left >= rect->right || rect->top >= rect->bottom) {
    return;
  }
  // saturating: a rectangle near the 32-bit limits stops at them instead of wrapping round
  rect->left = kpb::floorToInt32(static_cast<double>(rect->left) - n);
  rect->top = kpb::floorToInt32(static_cast<double>(rect->top) - n);
  rect->right = kpb::ceilToInt32(static_cast<double>(rect->right) + n);
  rect->bottom = kpb::ceilToInt32(static_cast<double>(rect->bottom) + n);
}
