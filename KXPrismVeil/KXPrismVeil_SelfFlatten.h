// Flattening of the Self Layer's elements into polygon points, in the element's own coordinates
// (layer pixels before any group transform): rectangles with arc corners, ellipses, stars and
// polygons, cubic Bezier outlines, and the transform of a shape group. Pure arithmetic; the host
// queries live in KXPrismVeil_SelfGeometry.cpp. Every count is worked out in double and clamped
// (not-a-number taking the lower bound) before it becomes an integer, so values read from a
// project can never make an out-of-range conversion or an unbounded polygon.
#pragma once

#include <vector>

#include "KXPrismVeil_SelfMatte.h"

// A count ceil(value) limited to lo..hi; not-a-number and -inf give lo, +inf gives hi.
int kxSelfClampedCeil(double value, int lo, int hi);

// Segments per rounded corner of radius r: ceil(pi/2 * r) within 7..256.
int kxSelfCornerSegments(double r);
// Points of an ellipse with semi-axes a and b: Ramanujan's perimeter rounded up within 24..1024,
// then up to a multiple of 4.
int kxSelfEllipsePointCount(double a, double b);
// Points of a star (2n) or polygon (n) from the Star Points value: n = floor(points + 0.5) within
// 3..64.
int kxSelfStarVertexCount(double points);

// The rectangle of half sizes (hx, hy) and corner radius r around (px, py): four corners when
// r <= 1e-6, else four arcs of kxSelfCornerSegments(r) segments (both arc ends kept).
void kxSelfRectanglePoints(double hx, double hy, double r, double px, double py, std::vector<KXSelfPathPoint>& out);
// The ellipse of semi-axes (a, b) around (px, py).
void kxSelfEllipsePoints(double a, double b, double px, double py, std::vector<KXSelfPathPoint>& out);
// A star (type < 1.5) or polygon around (px, py). Nothing when any value is not finite or
// |outer| < 1e-6.
void kxSelfStarPoints(double type, double points, double px, double py, double rotationDeg, double inner,
                      double outer, std::vector<KXSelfPathPoint>& out);

// One cubic Bezier segment P0 P1 P2 P3 cut into ceil(half its control polygon's length) pieces
// within 12..maxPieces; appends the points at t = j / m for j = 1 .. m (from 0 when `first`).
void kxSelfFlattenCubic(const KXSelfPathPoint& p0, const KXSelfPathPoint& p1, const KXSelfPathPoint& p2,
                        const KXSelfPathPoint& p3, int maxPieces, bool first, std::vector<KXSelfPathPoint>& out);

// The transform of a shape group: p -> position + R(rotation) * K * diag(scale) * (p - anchor), y
// down, scale as factors, with K leaning the y axis to (tan skew, 1) along the skew axis (angles in
// degrees; K is the identity for |skew| <= 1e-9 degrees).
KXSelfAffine kxSelfGroupTransform(double anchorX, double anchorY, double positionX, double positionY,
                                  double scaleFactorX, double scaleFactorY, double rotationDeg, double skewDeg,
                                  double skewAxisDeg);
KXSelfPathPoint kxSelfApplyAffine(const KXSelfAffine& m, double x, double y);
