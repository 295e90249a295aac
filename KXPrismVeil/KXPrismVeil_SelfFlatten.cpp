/*
 * Turns rectangles, ellipses, stars and cubic Bezier segments into polygon points, and builds and
 * applies the affine matrix that carries such points out of a group's coordinates. The generators
 * append to the caller's vector and keep no state, so one outline can be built over several calls.
 * Curved shapes take their point count from their size in pixels, then step an angle or curve
 * parameter evenly. Rectangles, ellipses and stars run clockwise on screen (y down) for positive
 * sizes, and their closing edge is implied.
 */
#include "KXPrismVeil_SelfFlatten.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesToRadians = kPi / 180.0;

double sDistance(const KXSelfPathPoint& a, const KXSelfPathPoint& b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

int kxSelfClampedCeil(double value, int lo, int hi)
{
  const double c = std::ceil(value);
  if (!(c > lo)) return lo;  // not-a-number too
  if (c >= hi) return hi;
  return static_cast<int>(c);
}

// About one segment per pixel of arc: r = 10 gives 15.7, so 16 segments.
int kxSelfCornerSegments(double r) { return kxSelfClampedCeil(kPi / 2.0 * r, 7, 256); }

int kxSelfEllipsePointCount(double a, double b)
{
  const double perimeter = kPi * (3.0 * (a + b) - std::sqrt(std::max(0.0, (3.0 * a + b) * (a + 3.0 * b))));
  int n = kxSelfClampedCeil(perimeter, 24, 1024);
  // For a = b = 10 the perimeter is 62.8, giving 63 and then 64.
  if (n % 4 != 0) n += 4 - n % 4;  // 1024 is a multiple of 4, so this never passes it
  return n;
}

int kxSelfStarVertexCount(double points)
{
  const double n = std::floor(points + 0.5);
  if (!(n > 3.0)) return 3;
  if (n >= 64.0) return 64;
  return static_cast<int>(n);
}

void kxSelfRectanglePoints(double hx, double hy, double r, double px, double py, std::vector<KXSelfPathPoint>& out)
{
  // Written negated so that a not-a-number radius also takes the sharp corners.
  if (!(r > 1e-6)) {
    out.reserve(out.size() + 4);
    out.push_back({px - hx, py - hy});
    out.push_back({px + hx, py - hy});
    out.push_back({px + hx, py + hy});
    out.push_back({px - hx, py + hy});
    return;
  }
  const int segments = kxSelfCornerSegments(r);
  // Centres and start angles pair up by index, from the top right clockwise. With hx = 20, hy =
  // 10, r = 4 the first arc runs from (16, -10) to (20, -6) and the next starts at (20, 6), so the
  // straight side is simply the gap between arcs. r must not exceed hx or hy, or the centres cross
  // over.
  const double centres[4][2] = {{hx - r, r - hy}, {hx - r, hy - r}, {r - hx, hy - r}, {r - hx, r - hy}};
  const double starts[4] = {-kPi / 2.0, 0.0, kPi / 2.0, kPi};
  out.reserve(out.size() + 4 * static_cast<size_t>(segments + 1));
  for (int corner = 0; corner < 4; ++corner) {
    for (int j = 0; j <= segments; ++j) {
      const double angle = starts[corner] + (static_cast<double>(j) / segments) * (kPi / 2.0);
      out.push_back({px + centres[corner][0] + r * std::cos(angle), py + centres[corner][1] + r * std::sin(angle)});
    }
  }
}

void kxSelfEllipsePoints(double a, double b, double px, double py, std::vector<KXSelfPathPoint>& out)
{
  const int n = kxSelfEllipsePointCount(a, b);
  out.reserve(out.size() + static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The half step puts n / 4 points in each quadrant and none on an axis.
    const double angle = (i + 0.5) / n * 2.0 * kPi;
    out.push_back({px + a * std::cos(angle), py + b * std::sin(angle)});
  }
}

void kxSelfStarPoints(double type, double points, double px, double py, double rotationDeg, double inner,
                      double outer, std::vector<KXSelfPathPoint>& out)
{
  if (!std::isfinite(outer) || !std::isfinite(inner) || !std::isfinite(rotationDeg) || !std::isfinite(points) ||
      !std::isfinite(px) || !std::isfinite(py) || std::fabs(outer) < 1e-6) {
    return;
  }
  const int n = kxSelfStarVertexCount(points);
  // The quarter turn back points the first vertex straight up at rotation 0.
  const double start = rotationDeg * kDegreesToRadians - kPi / 2.0;
  const double ro = std::fabs(outer);
  if (type >= 1.5) {
    out.reserve(out.size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const double angle = start + i * 2.0 * kPi / n;
      out.push_back({px + ro * std::cos(angle), py + ro * std::sin(angle)});
    }
    return;
  }
  // A zero inner radius, also what an unreadable one arrives as, becomes half the outer one
  // instead of collapsing to the centre.
  const double ri = std::fabs(inner) < 1e-6 ? 0.5 * ro : std::fabs(inner);
  out.reserve(out.size() + 2 * static_cast<size_t>(n));
  for (int i = 0; i < 2 * n; ++i) {
    const double angle = start + i * kPi / n;
    const double radius = i % 2 == 0 ? ro : ri;
    out.push_back({px + radius * std::cos(angle), py + radius * std::sin(angle)});
  }
}

void kxSelfFlattenCubic(const KXSelfPathPoint& p0, const KXSelfPathPoint& p1, const KXSelfPathPoint& p2,
                        const KXSelfPathPoint& p3, int maxPieces, bool first, std::vector<KXSelfPathPoint>& out)
{
  // The chord back to p0 is included, so half the sum averages chord and control path; a straight
  // 40-pixel segment with its controls in order along it gets 40 pieces.
  const double length = sDistance(p0, p1) + sDistance(p1, p2) + sDistance(p2, p3) + sDistance(p3, p0);
  const int m = kxSelfClampedCeil(0.5 * length, 12, maxPieces < 12 ? 12 : maxPieces);
  // Later segments skip t = 0, which would duplicate the previous segment's end point.
  for (int j = first ? 0 : 1; j <= m; ++j) {
    const double t = static_cast<double>(j) / m;
    const double u = 1.0 - t;
    const double w0 = u * u * u;
    const double w1 = 3.0 * u * u * t;
    const double w2 = 3.0 * u * t * t;
    const double w3 = t * t * t;
    out.push_back({w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y});
  }
}

KXSelfAffine kxSelfGroupTransform(double anchorX, double anchorY, double positionX, double positionY, double scaleX,
                                  double scaleY, double rotationDeg, double skewDeg, double skewAxisDeg)
{
  const double rot = rotationDeg * kDegreesToRadians;
  const double cr = std::cos(rot);
  const double sr = std::sin(rot);
  // Columns of K: the images of (1, 0) and (0, 1).
  double k00 = 1.0, k10 = 0.0, k01 = 0.0, k11 = 1.0;
  if (std::fabs(skewDeg) > 1e-9) {
    const double axis = skewAxisDeg * kDegreesToRadians;
    const double ca = std::cos(axis);
    const double sa = std::sin(axis);
    const double k = std::tan(skewDeg * kDegreesToRadians);
    // K has determinant 1, so skew keeps area. At axis 0 and 45 degrees, (0, 1) goes to (1, 1).
    k00 = 1.0 + k * ca * sa;
    k10 = -k * sa * sa;
    k01 = k * ca * ca;
    k11 = 1.0 - k * ca * sa;
  }
  const double fx = scaleX;
  const double fy = scaleY;
  KXSelfAffine m;
  m.a = (cr * k00 - sr * k10) * fx;
  m.b = (sr * k00 + cr * k10) * fx;
  m.c = (cr * k01 - sr * k11) * fy;
  m.d = (sr * k01 + cr * k11) * fy;
  // Needs a to d finished: the offset is what lands the anchor on the position. Anchor x 10, scale
  // 2 and position x 100 without rotation or skew give e = 80.
  m.e = positionX - (anchorX * m.a + anchorY * m.c);
  m.f = positionY - (anchorX * m.b + anchorY * m.d);
  return m;
}

KXSelfPathPoint kxSelfApplyAffine(const KXSelfAffine& m, double x, double y)
{
  return {x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f};
}
