// The bounds contract of pre-render: tables worked out by hand, with empty, non-finite and
// 32-bit-limit cases (these rectangles become the host's request and result rectangles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KXPrismVeil_PreRenderBounds.h"
#include "host_effect.h"
#include "kx_test_rects.h"

namespace kpb = kx_prerender_bounds;

namespace {

// Non-finite inputs and the two 32-bit limits recur in the tables below, since conversions and
// sums of rectangle sides can go wrong there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr double kPi = 3.14159265358979323846;
// The one form in which an empty result is expected, whatever the position of the empty rectangle
// was.
const kpb::Rect kZero{0, 0, 0, 0};

// Finite values beyond 32 bits are clamped, while NaN and both infinities give 0. The clamp must
// come before the cast, because casting an out-of-range double to an integer is undefined. At
// 2147483646.5 the floor still fits below the limit and the ceiling lands exactly on it.
TEST(BoundsConversion, FloorCeilClampAndNonFinite)
{
  struct Case {
    double v;
    int32_t floorV, ceilV;
  } cases[] = {
      {1.5, 1, 2}, {-1.5, -2, -1}, {3.0, 3, 3}, {kNaN, 0, 0}, {kInf, 0, 0}, {-kInf, 0, 0},
      {3e9, kMax, kMax}, {-3e9, kMin, kMin}, {2147483646.5, 2147483646, kMax}, {-2147483648.5, kMin, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kpb::floorToInt32(c.v), c.floorV) << c.v;
    EXPECT_EQ(kpb::ceilToInt32(c.v), c.ceilV) << c.v;
  }
}

// Lower sides round down and upper sides round up, so (0.5, 1.2)-(3.1, 4.0) becomes (0, 1)-(4, 4).
// Emptiness has to be tested again after rounding: in the last row the input has an area, but both
// x sides clamp to the same value.
TEST(BoundsRects, EmptinessAndOutwardEnclosure)
{
  struct Case {
    kpb::FloatRect in;
    bool empty;
    kpb::Rect out;
  } cases[] = {
      {{0.5, 1.2, 3.1, 4.0}, false, {0, 1, 4, 4}},
      {{-1.5, -0.2, -0.1, 2.0}, false, {-2, -1, 0, 2}},
      {{3, 0, 3, 1}, true, kZero},                 // zero width
      {{3, 2, 4, 1}, true, kZero},                 // inverted
      {{kNaN, 0, 1, 1}, true, kZero},
      {{0, 0, kInf, 1}, true, kZero},
      {{-3e9, 0, 3e9, 1}, false, {kMin, 0, kMax, 1}},   // clamped to 32 bits
      {{2.5e9, 0, 3e9, 1}, false, kZero},               // both ends clamp to one value: empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kpb::isEmpty(c.in), c.empty) << c.in.x0 << "," << c.in.y0 << "," << c.in.x1 << "," << c.in.y1;
    EXPECT_EQ(kpb::outwardEnclosure(c.in), c.out);
  }
  // Width and height must both be positive, and negative coordinates are ordinary positions.
  EXPECT_TRUE(kpb::isEmpty(kpb::Rect{5, 5, 5, 9}));
  EXPECT_TRUE(kpb::isEmpty(kpb::Rect{5, 9, 9, 5}));
  EXPECT_FALSE(kpb::isEmpty(kpb::Rect{-5, -5, -4, -4}));
}

// Upper sides are exclusive, so rectangles that share only an edge have no common pixel and give
// the zero rectangle.
TEST(BoundsRects, Intersect)
{
  EXPECT_EQ(kpb::intersect({0, 0, 10, 10}, {5, 5, 20, 20}), (kpb::Rect{5, 5, 10, 10}));
  EXPECT_EQ(kpb::intersect({0, 0, 10, 10}, {20, 20, 30, 30}), kZero);
  EXPECT_EQ(kpb::intersect({0, 0, 5, 5}, {5, 0, 10, 5}), kZero);  // touching only
  EXPECT_EQ(kpb::intersect({kMin, kMin, kMax, kMax}, {-3, -4, 5, 6}), (kpb::Rect{-3, -4, 5, 6}));
}

// The half extents are |hw cos| + |hh sin| across and |hw sin| + |hh cos| down. In the first row
// 10.5 -/+ 4 gives 6.5 and 14.5, rounded outward to 6 and 15. Centres on .5 keep the tiny error of
// cos(pi / 2) from pushing a side over a whole number. The padding is added before rounding: 6.5 -
// 1.5 is 5.
TEST(BoundsRects, EnclosingRotatedRect)
{
  struct Case {
    double cx, cy, hw, hh, angle, pad;
    kpb::Rect out;
  } cases[] = {
      {10.5, 20.5, 4, 2, 0, 0, {6, 18, 15, 23}},
      {10.5, 20.5, 4, 2, kPi / 2, 0, {8, 16, 13, 25}},   // a quarter turn swaps the extents
      {10.5, 20.5, 4, 2, 0, 1.5, {5, 17, 16, 24}},
      {10.5, 20.5, 4, 2, 0, -7, {6, 18, 15, 23}},        // negative padding counts as 0
      {0, 0, 4, 2, kPi / 4, 0, {-5, -5, 5, 5}},           // 6 * cos 45 = 4.24
      {10, 20, 0, 0, 0.3, 0, kZero},                      // a point: empty
      {10, 20, -1, 2, 0, 0, kZero},                       // negative half size
      {kNaN, 20, 4, 2, 0, 0, kZero},
      {10, 20, 4, 2, kInf, 0, kZero},
      {10, 20, 4, 2, 0, kNaN, kZero},
      {0, 0, 3e9, 3e9, 0, 0, {kMin, kMin, kMax, kMax}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kpb::enclosingRotatedRect(c.cx, c.cy, c.hw, c.hh, c.angle, c.pad), c.out)
        << c.cx << "," << c.cy << " " << c.hw << "x" << c.hh << " @" << c.angle << " pad " << c.pad;
  }
}

// Each point is divided by its w, so (7, 9, 2) lands at (3.5, 4.5). Status 0 is success, 1 marks
// unusable numbers and 2 marks points on both sides of w = 0, whose enclosure would be
// meaningless. Points that all have a negative w are accepted.
TEST(BoundsRects, EncloseHomogeneousPolygon)
{
  struct Case {
    const char* what;
    std::vector<kpb::HomogeneousPoint> points;
    double pad;
    kpb::Rect rect;
    int32_t status;
  } cases[] = {
      {"plain", {{0, 0, 1}, {10, 0, 1}, {10, 5, 1}, {0, 5, 1}}, 0, {0, 0, 10, 5}, 0},
      {"divided by w", {{2, 4, 2}, {7, 9, 2}}, 0, {1, 2, 4, 5}, 0},
      {"padded", {{2, 4, 2}, {7, 9, 2}}, 1.5, {-1, 0, 6, 7}, 0},
      {"negative padding", {{2, 4, 2}, {7, 9, 2}}, -3, {1, 2, 4, 5}, 0},
      {"all behind", {{-2, -4, -2}, {-7, -9, -2}}, 0, {1, 2, 4, 5}, 0},
      {"both sides", {{0, 0, 1}, {10, 0, -1}, {10, 5, 1}}, 0, kZero, 2},
      {"w zero", {{0, 0, 1}, {10, 0, 0}}, 0, kZero, 1},
      {"w tiny", {{0, 0, 1}, {10, 0, 1e-10}}, 0, kZero, 1},
      {"w nan", {{0, 0, kNaN}}, 0, kZero, 1},
      {"x nan", {{kNaN, 0, 1}}, 0, kZero, 1},
      {"quotient overflows", {{1e308, 0, 1e-5}}, 0, kZero, 1},
      {"padding nan", {{0, 0, 1}, {1, 1, 1}}, kNaN, kZero, 1},
      {"degenerate", {{3, 3, 1}, {3, 3, 1}}, 5, kZero, 0},   // an empty enclosure is not grown
      {"first failure decides", {{0, 0, 1}, {1, 1, -1}, {2, 2, 0}}, 0, kZero, 2},
      {"huge", {{-3e9, -1, 1}, {3e9, 1, 1}}, 10, {kMin, -11, kMax, 11}, 0},
  };
  for (const Case& c : cases) {
    const kpb::Enclosure e = kpb::encloseHomogeneousPolygon(c.points.data(), static_cast<int>(c.points.size()), c.pad);
    EXPECT_EQ(e.status, c.status) << c.what;
    EXPECT_EQ(e.rect, c.rect) << c.what;
  }
  // No points at all is reported as an error, unlike points that enclose no area, which give
  // status 0.
  const kpb::HomogeneousPoint one{0, 0, 1};
  EXPECT_EQ(kpb::encloseHomogeneousPolygon(&one, 0, 0).status, 1);
  EXPECT_EQ(kpb::encloseHomogeneousPolygon(nullptr, 4, 0).status, 1);
}

// The centre is (left + right - factor) / 2, where factor is the full-resolution width of one
// render pixel: (0 + 10 - 2) / 2 = 4. With a factor of 1 the sides 3 and 8 give 5, the index of
// the middle pixel.
TEST(BoundsRects, RenderPixelCenterOfFullEnclosure)
{
  kpb::Point p{-1, -1};
  EXPECT_TRUE(kpb::renderPixelCenterOfFullEnclosure({0, 0, 10, 6}, 2, 2, &p));
  EXPECT_EQ(p.x, 4.0);
  EXPECT_EQ(p.y, 2.0);
  EXPECT_TRUE(kpb::renderPixelCenterOfFullEnclosure({3, 4, 8, 9}, 1, 1, &p));
  EXPECT_EQ(p.x, 5.0);
  EXPECT_EQ(p.y, 6.0);
  // The sum of the two sides exceeds 32 bits here, so it has to be formed in floating point or in
  // 64 bits.
  EXPECT_TRUE(kpb::renderPixelCenterOfFullEnclosure({kMax - 4, kMin, kMax, kMin + 4}, 2, 2, &p));
  EXPECT_EQ(p.x, (2.0 * kMax - 4 - 2) / 2);  // no 32-bit overflow in the sum
  EXPECT_FALSE(kpb::renderPixelCenterOfFullEnclosure({0, 0, 1, 1}, 2, 1, &p));   // factor wider than the rect
  EXPECT_FALSE(kpb::renderPixelCenterOfFullEnclosure({0, 0, 10, 10}, 0, 1, &p));
  EXPECT_FALSE(kpb::renderPixelCenterOfFullEnclosure({0, 0, 10, 10}, kNaN, 1, &p));
  EXPECT_FALSE(kpb::renderPixelCenterOfFullEnclosure({0, 0, 10, 10}, 1, kInf, &p));
  EXPECT_FALSE(kpb::renderPixelCenterOfFullEnclosure({0, 0, 0, 10}, 1, 1, &p));
  EXPECT_FALSE(kpb::renderPixelCenterOfFullEnclosure({0, 0, 10, 10}, 1, 1, nullptr));
}

// The mapping goes from matte source to effect space, effect = source * scale + offset. The
// remaining fields are zeroed.
kpb::ExternalMatteMapping sMapping(double sx, double sy, double ox, double oy, bool valid = true)
{
  kpb::ExternalMatteMapping m{};
  m.scaleX = sx;
  m.scaleY = sy;
  m.offsetX = ox;
  m.offsetY = oy;
  m.valid = valid;
  return m;
}

// The inverse mapping subtracts the offset and divides by the scale: (12 - 10) / 2 = 1 and (60 -
// 20) / 4 = 10.
TEST(BoundsMatteMapping, MapEffectRectToSource)
{
  const kpb::FloatRect r = kpb::mapEffectRectToSource(sMapping(2, 4, 10, 20), {12, 24, 30, 60});
  EXPECT_EQ(r.x0, 1.0);
  EXPECT_EQ(r.y0, 1.0);
  EXPECT_EQ(r.x1, 10.0);
  EXPECT_EQ(r.y1, 10.0);
  // Each failure gives an all-zero rectangle. The scale 1e-320 is finite and not 0, yet 2 / 1e-320
  // overflows to infinity, so testing the scale alone would not be enough; the result has to be
  // tested too.
  const kpb::FloatRect bad[] = {
      kpb::mapEffectRectToSource(sMapping(2, 4, 10, 20, false), {12, 24, 30, 60}),
      kpb::mapEffectRectToSource(sMapping(2, 4, 10, 20), {30, 24, 30, 60}),
      kpb::mapEffectRectToSource(sMapping(2, 4, 10, 20), {kNaN, 24, 30, 60}),
      kpb::mapEffectRectToSource(sMapping(1e-320, 4, 10, 20), {12, 24, 30, 60}),  // result not finite
  };
  for (const kpb::FloatRect& b : bad) {
    EXPECT_EQ(b.x0, 0.0);
    EXPECT_EQ(b.y0, 0.0);
    EXPECT_EQ(b.x1, 0.0);
    EXPECT_EQ(b.y1, 0.0);
  }
}

// The request is first cut to the available area in effect space and then carried back. In the
// first row (0, 0)-(60, 60) is cut to (10, 20)-(60, 60), which maps to (0, 0)-(25, 20). Status 1
// means nothing to fetch. Status 2 means the mapping is unknown, and everything available is asked
// for.
TEST(BoundsMatteMapping, EncloseInverseExternalMatteRequest)
{
  struct Case {
    const char* what;
    kpb::ExternalMatteMapping m;
    kpb::Rect request, available, rect;
    int32_t status;
  } cases[] = {
      // available (0, 0, 50, 40) lies at (10, 20, 110, 100) in effect space
      {"clipped", sMapping(2, 2, 10, 20), {0, 0, 60, 60}, {0, 0, 50, 40}, {0, 0, 25, 20}, 0},
      {"fractional", sMapping(3, 3, 1, 1), {5, 5, 8, 9}, {0, 0, 10, 10}, {1, 1, 3, 3}, 0},
      {"outside the matte", sMapping(2, 2, 10, 20), {200, 200, 300, 300}, {0, 0, 50, 40}, kZero, 1},
      {"invalid mapping: all available", sMapping(2, 2, 10, 20, false), {0, 0, 60, 60}, {0, 0, 50, 40},
       {0, 0, 50, 40}, 2},
      {"empty request", sMapping(2, 2, 10, 20), {5, 5, 5, 60}, {0, 0, 50, 40}, kZero, 1},
      {"empty available", sMapping(2, 2, 10, 20), {0, 0, 60, 60}, {0, 0, 0, 40}, kZero, 1},
      {"available not finite in effect space", sMapping(1e308, 1e308, 0, 0), {0, 0, 60, 60}, {0, 0, 50, 40}, kZero, 1},
  };
  for (const Case& c : cases) {
    const kpb::Enclosure e = kpb::encloseInverseExternalMatteRequest(c.m, c.request, c.available);
    EXPECT_EQ(e.rect, c.rect) << c.what;
    EXPECT_EQ(e.status, c.status) << c.what;
  }
}

// This mapping runs the other way, from effect pixels to positions in the matte buffer. It counts
// steps between pixel centres and not pixels: 200 effect pixels have 199 steps and 100 matte
// pixels have 99. The first effect pixel, 10, therefore lands on 0 and the last one, 209, lands on
// 99.
TEST(BoundsMatteMapping, PixelMappingPutsEndPixelCentresOnEachOther)
{
  // a 100 x 50 matte source shown over the effect rectangle (10, 20)-(210, 120)
  const kpb::ExternalMattePixelMapping m =
      kpb::makeExternalMattePixelMapping({0, 0, 100, 50}, {10, 20, 210, 120}, 1, 1, 0, 0, 100, 50);
  ASSERT_TRUE(m.valid);
  EXPECT_DOUBLE_EQ(m.scaleX, 99.0 / 199.0);
  EXPECT_DOUBLE_EQ(m.scaleY, 49.0 / 99.0);
  EXPECT_DOUBLE_EQ(10 * m.scaleX + m.offsetX, 0.0);
  EXPECT_DOUBLE_EQ(209 * m.scaleX + m.offsetX, 99.0);
  EXPECT_DOUBLE_EQ(20 * m.scaleY + m.offsetY, 0.0);
  EXPECT_DOUBLE_EQ(119 * m.scaleY + m.offsetY, 49.0);
  EXPECT_EQ(m.width, 100);
  EXPECT_EQ(m.height, 50);

  // at half resolution, with the matte buffer placed at (3, 4)
  const kpb::ExternalMattePixelMapping h =
      kpb::makeExternalMattePixelMapping({0, 0, 100, 50}, {10, 20, 210, 120}, 2, 2, 3, 4, 50, 25);
  ASSERT_TRUE(h.valid);
  // Halved, the effect spans 5 to 105 with 99 steps and the matte has 50 pixels with 49 steps. The
  // buffer's own position, 3 and 4, is subtracted last, because positions count from the corner of
  // the buffer.
  EXPECT_DOUBLE_EQ(h.scaleX, 49.0 / 99.0);
  EXPECT_DOUBLE_EQ(h.scaleY, 24.0 / 49.0);
  EXPECT_DOUBLE_EQ(h.offsetX, -5.0 * 49.0 / 99.0 - 3.0);
  EXPECT_DOUBLE_EQ(h.offsetY, -10.0 * 24.0 / 49.0 - 4.0);

  // a single-pixel span still counts as one step
  const kpb::ExternalMattePixelMapping one =
      kpb::makeExternalMattePixelMapping({0, 0, 1, 1}, {0, 0, 1, 1}, 1, 1, 0, 0, 2, 2);
  ASSERT_TRUE(one.valid);
  // One pixel has no step between centres, so the count is raised to 1 to avoid 0 / 0. The buffer
  // is 2 x 2 because a side of 1 is refused.
  EXPECT_EQ(one.scaleX, 1.0);
}

// Whatever the cause, scale and offset stay 0 so that no half-made mapping can be used, while the
// buffer size is still passed through.
TEST(BoundsMatteMapping, PixelMappingStaysInvalid)
{
  struct Case {
    const char* what;
    kpb::Rect source;
    kpb::FloatRect effect;
    double rx, ry;
    int32_t w, h;
  } cases[] = {
      {"buffer 1 wide", {0, 0, 100, 50}, {0, 0, 100, 50}, 1, 1, 1, 50},
      {"buffer 1 high", {0, 0, 100, 50}, {0, 0, 100, 50}, 1, 1, 100, 1},
      {"empty source", {0, 0, 0, 50}, {0, 0, 100, 50}, 1, 1, 100, 50},
      {"effect inverted", {0, 0, 100, 50}, {100, 0, 0, 50}, 1, 1, 100, 50},
      {"effect not finite", {0, 0, 100, 50}, {0, 0, kInf, 50}, 1, 1, 100, 50},
      {"factor zero", {0, 0, 100, 50}, {0, 0, 100, 50}, 0, 1, 100, 50},
      {"factor nan", {0, 0, 100, 50}, {0, 0, 100, 50}, 1, kNaN, 100, 50},
      {"reciprocal infinite", {0, 0, 100, 50}, {0, 0, 100, 50}, 1e-320, 1, 100, 50},
  };
  for (const Case& c : cases) {
    const kpb::ExternalMattePixelMapping m =
        kpb::makeExternalMattePixelMapping(c.source, c.effect, c.rx, c.ry, 0, 0, c.w, c.h);
    EXPECT_FALSE(m.valid) << c.what;
    EXPECT_EQ(m.scaleX, 0.0) << c.what;
    EXPECT_EQ(m.offsetY, 0.0) << c.what;
    EXPECT_EQ(m.width, c.w) << c.what;
    EXPECT_EQ(m.height, c.h) << c.what;
  }
}

// Valid positions run from 0 to size - 1 inclusive, because positions refer to pixel centres: 9 is
// the last column of 10, and 9.01 already lies beyond it. NaN and an invalid mapping give false.
TEST(BoundsMatteMapping, ContainsSourceBufferPoint)
{
  kpb::ExternalMattePixelMapping m{1, 1, 0, 0, 10, 5, true};
  EXPECT_TRUE(kpb::containsSourceBufferPoint(m, {0, 0}));
  EXPECT_TRUE(kpb::containsSourceBufferPoint(m, {9, 4}));
  EXPECT_FALSE(kpb::containsSourceBufferPoint(m, {9.01, 0}));
  EXPECT_FALSE(kpb::containsSourceBufferPoint(m, {0, 4.5}));
  EXPECT_FALSE(kpb::containsSourceBufferPoint(m, {-0.01, 0}));
  EXPECT_FALSE(kpb::containsSourceBufferPoint(m, {kNaN, 1}));
  m.valid = false;
  EXPECT_FALSE(kpb::containsSourceBufferPoint(m, {1, 1}));
}

// A contribution holds the area needed for the request, the largest area it could ever supply, and
// whether it is active. The result is the union of the needed areas cut to the request; the
// maximum is the union of the largest areas and does not depend on the request.
TEST(BoundsContract, Table)
{
  const kpb::Rect request{0, 0, 100, 100};
  struct Case {
    const char* what;
    kpb::Rect request;
    std::vector<kpb::Contribution> contributions;
    kpb::Rect result, maxResult;
    int32_t status;
  } cases[] = {
      {"input and support",
       request,
       {{{-10, -10, 110, 110}, {-10, -10, 110, 110}, true}, {{20, 20, 60, 60}, {20, 20, 60, 60}, true}},
       {0, 0, 100, 100},
       {-10, -10, 110, 110},
       0},
      {"result is the request cut to what is needed",
       request,
       {{{0, 0, 50, 40}, {0, 0, 50, 40}, true}},
       {0, 0, 50, 40},
       {0, 0, 50, 40},
       0},
      {"separate pieces unite into their bounding box",
       request,
       {{{0, 0, 50, 100}, {0, 0, 50, 100}, true}, {{200, 200, 300, 300}, {200, 200, 300, 300}, true}},
       {0, 0, 100, 100},
       {0, 0, 300, 300},
       0},
      {"request outside own fails with what was gathered",
       request,
       {{{-5, -5, 5, 5}, {-5, -5, 5, 5}, true}, {{0, 0, 60, 60}, {0, 0, 50, 50}, true}},
       kZero,
       {-5, -5, 5, 5},
       3},
      {"request without own fails",
       request,
       {{{0, 0, 10, 10}, {0, 0, 0, 0}, true}},
       kZero,
       kZero,
       3},
      {"inactive contribution is ignored, also for the maximum",
       request,
       {{{0, 0, 10, 10}, {0, 0, 10, 10}, true}, {{0, 0, 60, 60}, {0, 0, 50, 50}, false},
        {{0, 0, 500, 500}, {0, 0, 500, 500}, false}},
       {0, 0, 10, 10},
       {0, 0, 10, 10},
       0},
      {"own without request widens only the maximum",
       request,
       {{{0, 0, 0, 0}, {-50, -50, 500, 500}, true}, {{5, 5, 20, 20}, {0, 0, 30, 30}, true}},
       {5, 5, 20, 20},
       {-50, -50, 500, 500},
       0},
      {"empty request", {10, 10, 10, 50}, {{{0, 0, 50, 50}, {0, 0, 50, 50}, true}}, kZero, {0, 0, 50, 50}, 0},
      {"inverted request counts as empty", {10, 10, 0, 0}, {{{0, 0, 50, 50}, {0, 0, 50, 50}, true}}, kZero,
       {0, 0, 50, 50}, 0},
      {"inverted contribution rectangles are normalised", request,
       {{{10, 10, 0, 0}, {30, 30, 20, 20}, true}}, kZero, kZero, 0},
      {"no contributions", request, {}, kZero, kZero, 0},
      {"32-bit extremes", {kMin, kMin, kMax, kMax}, {{{kMin, 0, kMax, 1}, {kMin, 0, kMax, 1}, true}},
       {kMin, 0, kMax, 1}, {kMin, 0, kMax, 1}, 0},
  };
  for (const Case& c : cases) {
    const kpb::Contract k =
        kpb::buildContract(c.request, c.contributions.data(), static_cast<int>(c.contributions.size()));
    EXPECT_EQ(k.status, c.status) << c.what;
    EXPECT_EQ(k.result, c.result) << c.what;
    EXPECT_EQ(k.maxResult, c.maxResult) << c.what;
  }
  // A null list is an error only when the count says that there should be entries.
  EXPECT_EQ(kpb::buildContract(request, nullptr, 2).status, 2);
  EXPECT_EQ(kpb::buildContract(request, nullptr, 0).status, 0);
}

// ---- the functions that read the frame --------------------------------------------------------

KXGlassRenderFrame sFrame()
{
  // A 200 x 100 layer rendered at full size with one built-in shape. Its centre is at (100, 50)
  // and its half sizes are 0.25 * 200 = 50 and 0.2 * 100 = 20; the expected rectangles below are
  // worked out from these numbers.
  KXGlassRenderFrame f;
  kxInitRenderFrame(&f);
  f.layerWidth = 200;
  f.layerHeight = 100;
  f.width = 200;
  f.height = 100;
  f.shapeSource = 1;
  f.shapeCount = 1;
  f.shapes[0].enabled = 1;
  f.shapes[0].anchorU = 0.5;
  f.shapes[0].anchorV = 0.5;
  f.shapes[0].halfWidthUV = 0.25;
  f.shapes[0].halfHeightUV = 0.2;
  f.shapes[0].cornerRadiusPx = -1;
  f.shapes[0].roundness = 2;
  return f;
}

A_Matrix4 sMatrix(double sx, double sy, double tx, double ty, double px = 0, double py = 0)
{
  // Points are row vectors, so the translation sits in the last row and the perspective terms in
  // the last column: x' = x * sx + tx and w = x * px + y * py + 1.
  A_Matrix4 m;
  std::memset(&m, 0, sizeof(m));
  m.mat[0][0] = sx;
  m.mat[1][1] = sy;
  m.mat[2][2] = 1;
  m.mat[3][0] = tx;
  m.mat[3][1] = ty;
  m.mat[0][3] = px;
  m.mat[1][3] = py;
  m.mat[3][3] = 1;
  return m;
}

// Each side is multiplied and then rounded outward: 1 * 1.5 gives 1 and 3 * 1.5 gives 5. A side
// beyond 32 bits stops at the limit. A factor that is 0, negative or not finite gives the zero
// rectangle.
TEST(PreRenderBounds, ScaleRectOutward)
{
  EXPECT_EQ(kxPreRenderScaleRectOutward({1, 2, 3, 4}, 1.5, 0.5), (kpb::Rect{1, 1, 5, 2}));
  EXPECT_EQ(kxPreRenderScaleRectOutward({-3, -3, 3, 3}, 0.5, 0.5), (kpb::Rect{-2, -2, 2, 2}));
  EXPECT_EQ(kxPreRenderScaleRectOutward({0, 0, 2000000000, 1}, 2, 1), (kpb::Rect{0, 0, kMax, 1}));
  EXPECT_EQ(kxPreRenderScaleRectOutward({0, 0, 0, 4}, 1, 1), kZero);
  EXPECT_EQ(kxPreRenderScaleRectOutward({0, 0, 4, 4}, 0, 1), kZero);
  EXPECT_EQ(kxPreRenderScaleRectOutward({0, 0, 4, 4}, 1, -1), kZero);
  EXPECT_EQ(kxPreRenderScaleRectOutward({0, 0, 4, 4}, kNaN, 1), kZero);
  EXPECT_EQ(kxPreRenderScaleRectOutward({0, 0, 4, 4}, 1, kInf), kZero);
}

TEST(PreRenderBounds, ProjectRectAndSelfPlane)
{
  KXGlassRenderFrame f = sFrame();
  kpb::Enclosure e = kxPreRenderProjectRect(f, {0, 0, 10, 5}, 0);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.rect, (kpb::Rect{0, 0, 10, 5}));
  f.surfaceLayerToView = sMatrix(2, 2, 5, 7);
  // The last argument is padding: x runs from 5 to 25 after the matrix and from 4 to 26 with one
  // pixel added.
  e = kxPreRenderProjectRect(f, {0, 0, 10, 5}, 1);
  EXPECT_EQ(e.rect, (kpb::Rect{4, 6, 26, 18}));
  // perspective: w = 0.01 x + 1, so x = 10 lands at 10 / 1.1
  f.surfaceLayerToView = sMatrix(1, 1, 0, 0, 0.01, 0);
  e = kxPreRenderProjectRect(f, {0, 0, 10, 11}, 0);
  EXPECT_EQ(e.status, 0);
  // The far corner (10, 11) comes out at y = 11 / 1.1 = 10, so the bottom side is set by the
  // corner at x = 0, where w is 1. All four corners have to be projected.
  EXPECT_EQ(e.rect, (kpb::Rect{0, 0, 10, 11}));
  e = kxPreRenderProjectRect(f, {0, 0, 100, 11}, 0);
  EXPECT_EQ(e.rect, (kpb::Rect{0, 0, 50, 11}));  // x 100 / w 2
  // a corner behind the camera
  f.surfaceLayerToView = sMatrix(1, 1, 0, 0, -0.2, 0);
  // At x = 10 the w is 1 - 2 = -1, while it is 1 at x = 0, so the rectangle crosses the camera
  // plane.
  EXPECT_EQ(kxPreRenderProjectRect(f, {0, 0, 10, 5}, 0).status, 2);

  // the self plane: unprojected, projected through the surface, or through the resolved occurrence
  f = sFrame();
  e = kxPreRenderSelfPlaneBounds(f);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.rect, (kpb::Rect{0, 0, 200, 100}));
  // A layer size below 1 counts as 1, so the plane does not vanish.
  f.layerWidth = 0;
  f.layerHeight = -4;
  EXPECT_EQ(kxPreRenderSelfPlaneBounds(f).rect, (kpb::Rect{0, 0, 1, 1}));
  f = sFrame();
  f.surfaceProjected = 1;
  f.surfaceLayerToView = sMatrix(2, 2, 0, 0);
  // Both projected forms add one pixel on each side, which the plain layer rectangle above does
  // not get.
  EXPECT_EQ(kxPreRenderSelfPlaneBounds(f).rect, (kpb::Rect{-1, -1, 401, 201}));
  // A valid occurrence matrix takes precedence over the surface matrix, even though the surface
  // matrix is still set.
  f.selfPlaneValid = 1;
  f.selfPlaneLayerToView = sMatrix(1, 1, 10, 0);
  EXPECT_EQ(kxPreRenderSelfPlaneBounds(f).rect, (kpb::Rect{9, -1, 211, 101}));
  // At y = 100 the w is 1 - 2 = -1, so a failed projection reaches the caller as its status.
  f.selfPlaneLayerToView = sMatrix(1, 1, 0, 0, 0, -0.02);
  EXPECT_EQ(kxPreRenderSelfPlaneBounds(f).status, 2);
}

// The fallback is a rectangle that no shape here could produce, so a test can tell it from a
// computed one. The success flag is optional, as the null arguments show.
TEST(PreRenderBounds, BuiltinShapeBounds)
{
  const kpb::Rect fallback{-7, -7, 7, 7};
  KXGlassRenderFrame f = sFrame();
  bool ok = false;
  // centre (100, 50), half sizes 50 x 20, padding max(merge rate, 0) + 1
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, &ok), (kpb::Rect{49, 29, 151, 71}));
  EXPECT_TRUE(ok);
  // The padding becomes 4 + 1 = 5, so the left side is 100 - 50 - 5 = 45. A negative merge rate
  // does not shrink the bounds below the one-pixel padding.
  f.mergeRatePx = 4;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, nullptr), (kpb::Rect{45, 25, 155, 75}));
  f.mergeRatePx = -4;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, nullptr), (kpb::Rect{49, 29, 151, 71}));
  // y down: anchorV 0.75 puts the centre 25 px below the top
  f.shapes[0].anchorV = 0.75;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, nullptr), (kpb::Rect{49, 4, 151, 46}));
  f.shapes[0].anchorV = 0.5;
  // a quarter turn
  f.shapes[0].rotationRad = kPi / 2;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, nullptr), (kpb::Rect{79, -1, 121, 101}));
  f.shapes[0].rotationRad = 0;
  // slot 0 counts even when disabled; a disabled later slot does not; an enabled one unites
  f.shapes[0].enabled = 0;
  f.shapeCount = 2;
  f.shapes[1] = f.shapes[0];
  // The second shape has its centre at 180 and a half width of 10, so with padding it ends at 191
  // and moves only the right side of the union.
  f.shapes[1].anchorU = 0.9;
  f.shapes[1].halfWidthUV = 0.05;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, nullptr), (kpb::Rect{49, 29, 151, 71}));
  f.shapes[1].enabled = 1;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, nullptr), (kpb::Rect{49, 29, 191, 71}));
  // non-positive half sizes count as 0
  f.shapeCount = 1;
  f.shapes[0].halfWidthUV = -1;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, nullptr), (kpb::Rect{99, 29, 101, 71}));
  // no slots
  f = sFrame();
  // No shapes is a valid empty answer and not a failure, so the result is zero and not the
  // fallback.
  f.shapeCount = 0;
  ok = false;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, &ok), kZero);
  EXPECT_TRUE(ok);
}

// The rectangle is padded in layer space, its corners are projected, and the result gets one more
// pixel. With scale 2 and a shift of 10 the left side is 49 * 2 + 10 - 1 = 107.
TEST(PreRenderBounds, BuiltinShapeBoundsThroughTheCamera)
{
  const kpb::Rect fallback{-7, -7, 7, 7};
  KXGlassRenderFrame f = sFrame();
  f.surfaceProjected = 1;  // identity projection: the padded corners, enclosed with 1 more
  bool ok = false;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, &ok), (kpb::Rect{48, 28, 152, 72}));
  EXPECT_TRUE(ok);
  f.surfaceLayerToView = sMatrix(2, 2, 10, 0);
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, &ok), (kpb::Rect{107, 57, 313, 143}));
  // shapes already in view space are not projected again
  f.shapesInViewSpace = 1;
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, &ok), (kpb::Rect{49, 29, 151, 71}));
  // a projection that fails gives the fallback at once
  f.shapesInViewSpace = 0;
  // The padded shape runs from x = 49 to 151, where w goes from 0.51 to -0.51. No finite rectangle
  // encloses it, so the caller's fallback is used.
  f.surfaceLayerToView = sMatrix(1, 1, 0, 0, -0.01, 0);
  EXPECT_EQ(kxPreRenderBuiltinShapeBounds(f, fallback, &ok), fallback);
  EXPECT_FALSE(ok);
}

// Matte Layer mode: a 100 x 50 matte source on a 200 x 100 layer.
KXGlassRenderFrame sMatteFrame(bool fit)
{
  // Starts from the same layer as the built-in shape tests. The flag chooses between centring the
  // matte at its own size and stretching it over the layer.
  KXGlassRenderFrame f = sFrame();
  f.shapeSource = 2;
  f.fitMatteToLayer = fit;
  f.externalMappingValid = 1;
  f.externalSourceX = 0;
  f.externalSourceY = 0;
  f.externalSourceWidth = 100;
  f.externalSourceHeight = 50;
  return f;
}

// The source position must be taken out of the offset in both modes. Stretched, the scale is 200 /
// 100 = 2 and the offset 0 - 10 * 2 = -20, so source x = 10 lands on the layer's left edge.
TEST(PreRenderBounds, ExternalReferenceAndMapping)
{
  KXGlassRenderFrame f = sMatteFrame(false);
  f.externalSourceX = 10;
  f.externalSourceY = 20;
  EXPECT_EQ(kxPreRenderExternalReferenceFull(f), (kpb::Rect{10, 20, 110, 70}));
  kpb::ExternalMatteMapping m = kxPreRenderExternalMapping(f, kxPreRenderExternalReferenceFull(f));
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.scaleX, 1.0);
  EXPECT_EQ(m.offsetX, 40.0);  // centred: (200 - 100) / 2 - 10
  EXPECT_EQ(m.offsetY, 5.0);
  EXPECT_EQ(m.target, (kpb::Rect{0, 0, 200, 100}));
  f.fitMatteToLayer = 1;
  m = kxPreRenderExternalMapping(f, kxPreRenderExternalReferenceFull(f));
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.scaleX, 2.0);
  EXPECT_EQ(m.scaleY, 2.0);
  EXPECT_EQ(m.offsetX, -20.0);
  EXPECT_EQ(m.offsetY, -40.0);
  // a reference without width cannot be stretched
  EXPECT_FALSE(kxPreRenderExternalMapping(f, kpb::Rect{0, 0, 0, 50}).valid);
  // the reference sums saturate at 32 bits
  f.externalSourceX = kMax - 10;
  f.externalSourceWidth = 1000;
  EXPECT_EQ(kxPreRenderExternalReferenceFull(f), (kpb::Rect{kMax - 10, 20, kMax, 70}));
  f.externalMappingValid = 0;
  EXPECT_EQ(kxPreRenderExternalReferenceFull(f), kZero);
}

// The given rectangle is in render pixels and is brought to full resolution before the mapping. At
// a factor of 2, 50 x 25 render pixels are the same 100 x 50 source area and give the same place
// on the layer.
TEST(PreRenderBounds, ExternalSourcePlaneRect)
{
  KXGlassRenderFrame f = sMatteFrame(false);
  EXPECT_EQ(kxPreRenderExternalSourcePlaneRect(f, PF_LRect{0, 0, 100, 50}), (kpb::Rect{50, 25, 150, 75}));
  f.surfaceRenderToFullX = 2;
  f.surfaceRenderToFullY = 2;
  EXPECT_EQ(kxPreRenderExternalSourcePlaneRect(f, PF_LRect{0, 0, 50, 25}), (kpb::Rect{50, 25, 150, 75}));
  f = sMatteFrame(true);
  EXPECT_EQ(kxPreRenderExternalSourcePlaneRect(f, PF_LRect{0, 0, 100, 50}), (kpb::Rect{0, 0, 200, 100}));
  EXPECT_EQ(kxPreRenderExternalSourcePlaneRect(f, PF_LRect{0, 0, 0, 50}), kZero);
  f.externalMappingValid = 0;
  EXPECT_EQ(kxPreRenderExternalSourcePlaneRect(f, PF_LRect{0, 0, 100, 50}), kZero);
}

// The content rectangle stays in source coordinates when nothing is projected, but the centre is
// in layer coordinates: the matte lies at 50 to 150, and (50 + 150 - 1) / 2 = 99.5.
TEST(PreRenderBounds, ExternalContentCenter)
{
  KXGlassRenderFrame f = sMatteFrame(false);
  kxConfigureExternalContentCenter(f, PF_LRect{0, 0, 100, 50});
  EXPECT_EQ(f.externalContentValid, 1);
  EXPECT_EQ(f.externalContentX, 50.0);
  EXPECT_EQ(f.externalContentY, 25.0);
  EXPECT_EQ(f.externalContentWidth, 100.0);
  EXPECT_EQ(f.externalContentHeight, 50.0);
  EXPECT_EQ(f.externalCenterValid, 1);
  EXPECT_EQ(f.externalCenterX, 99.5);  // the centre of the render pixel at the content's middle
  EXPECT_EQ(f.externalCenterY, 49.5);

  f.surfaceRenderToFullX = 2;
  f.surfaceRenderToFullY = 2;
  kxConfigureExternalContentCenter(f, PF_LRect{0, 0, 50, 25});
  // One render pixel is two layer pixels wide here, so the centre moves to (50 + 150 - 2) / 2 =
  // 99.
  EXPECT_EQ(f.externalCenterX, 99.0);
  EXPECT_EQ(f.externalCenterY, 49.0);

  f = sMatteFrame(false);
  f.surfaceProjected = 1;
  f.surfaceLayerToView = sMatrix(2, 2, 0, 0);
  kxConfigureExternalContentCenter(f, PF_LRect{0, 0, 100, 50});
  // Under a projection the content rectangle is the projected one, 100 to 300, without any extra
  // padding.
  EXPECT_EQ(f.externalContentX, 100.0);
  EXPECT_EQ(f.externalContentWidth, 200.0);
  EXPECT_EQ(f.externalCenterX, 199.5);

  // nothing to place: every field is cleared
  f.externalMappingValid = 0;
  kxConfigureExternalContentCenter(f, PF_LRect{0, 0, 100, 50});
  EXPECT_EQ(f.externalContentValid, 0);
  EXPECT_EQ(f.externalCenterValid, 0);
  EXPECT_EQ(f.externalContentWidth, 0.0);
  EXPECT_EQ(f.externalCenterX, 0.0);

  // a projection that fails leaves the content unset
  f = sMatteFrame(false);
  f.surfaceProjected = 1;
  // The matte lies at x = 50 to 150, where w changes from 0.5 to -0.5.
  f.surfaceLayerToView = sMatrix(1, 1, 0, 0, -0.01, 0);
  kxConfigureExternalContentCenter(f, PF_LRect{0, 0, 100, 50});
  EXPECT_EQ(f.externalContentValid, 0);
  EXPECT_EQ(f.externalCenterValid, 0);
}

// The support is stored as a position and a size, so both sizes must fit 32 bits and be at least
// 2. The difference of the sides has to be taken in a wider type: from -1 to kMax it is 2^31, one
// too many.
TEST(PreRenderBounds, ProjectedExternalSupport)
{
  KXGlassRenderFrame f = sMatteFrame(false);
  kxConfigureProjectedExternalSupport(f, PF_LRect{10, 20, 110, 70});
  EXPECT_EQ(f.projectedSupportValid, 0);  // only for a projected layer
  f.surfaceProjected = 1;
  kxConfigureProjectedExternalSupport(f, PF_LRect{10, 20, 110, 70});
  EXPECT_EQ(f.projectedSupportValid, 1);
  EXPECT_EQ(f.projectedSupportX, 10);
  EXPECT_EQ(f.projectedSupportY, 20);
  EXPECT_EQ(f.projectedSupportWidth, 100);
  EXPECT_EQ(f.projectedSupportHeight, 50);
  struct Case {
    PF_LRect r;
    bool valid;
  } cases[] = {
      {{0, 0, 1, 10}, false},                 // one pixel wide
      {{0, 0, 10, 1}, false},
      {{5, 5, 5, 10}, false},
      {{kMin, 0, kMax, 10}, false},           // wider than 2^31 - 1
      {{0, 0, kMax, 2}, true},                // exactly 2^31 - 1 wide
      {{-1, 0, kMax, 2}, false},              // 2^31 wide
  };
  for (const Case& c : cases) {
    kxConfigureProjectedExternalSupport(f, c.r);
    EXPECT_EQ(f.projectedSupportValid, c.valid ? 1 : 0) << c.r.left << ".." << c.r.right;
    if (!c.valid) {
      // The frame is reused between the rows, so a refused rectangle must also clear a size stored
      // earlier.
      EXPECT_EQ(f.projectedSupportWidth, 0);
    }
  }
}

// The request is carried back to the source, rounded outward, grown by one pixel and cut to what
// is available. Centred, (60, 30)-(80, 40) minus (50, 25) is (10, 5)-(30, 15), which grows to (9,
// 4)-(31, 16).
TEST(PreRenderBounds, ExternalPixelCheckoutRect)
{
  struct Case {
    const char* what;
    bool fit, projected;
    double renderToFull;
    PF_LRect maxResult, request;
    kpb::Rect expected;
  } cases[] = {
      // centred: the matte lies at (50, 25)-(150, 75) on the layer
      {"centred", false, false, 1, {0, 0, 100, 50}, {60, 30, 80, 40}, {9, 4, 31, 16}},
      {"half resolution", false, false, 2, {0, 0, 50, 25}, {30, 15, 40, 20}, {4, 1, 16, 9}},
      {"stretched", true, false, 1, {0, 0, 100, 50}, {60, 30, 80, 40}, {29, 14, 41, 21}},
      {"identity projection", false, true, 1, {0, 0, 100, 50}, {60, 30, 80, 40}, {9, 4, 31, 16}},
      {"beside the matte", false, false, 1, {0, 0, 100, 50}, {0, 0, 10, 10}, kZero},
      {"empty request", false, false, 1, {0, 0, 100, 50}, {60, 30, 60, 40}, kZero},
      {"grown but kept inside", false, false, 1, {0, 0, 100, 50}, {40, 20, 160, 80}, {0, 0, 100, 50}},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame f = sMatteFrame(c.fit);
    f.surfaceProjected = c.projected;
    f.surfaceRenderToFullX = c.renderToFull;
    f.surfaceRenderToFullY = c.renderToFull;
    EXPECT_EQ(kxPreRenderExternalPixelCheckoutRect(f, c.maxResult, c.request), c.expected) << c.what;
  }

  // a mapping that cannot be made asks for every available pixel
  KXGlassRenderFrame f = sMatteFrame(true);
  f.externalSourceWidth = 0;
  EXPECT_EQ(kxPreRenderExternalPixelCheckoutRect(f, PF_LRect{0, 0, 100, 50}, PF_LRect{60, 30, 80, 40}),
            (kpb::Rect{0, 0, 100, 50}));
  // so does a request that cannot be carried back through the camera
  f = sMatteFrame(false);
  f.surfaceProjected = 1;
  // A matrix of zeros has no inverse, so the request cannot be taken back to the layer plane.
  std::memset(&f.surfaceLayerToView, 0, sizeof(f.surfaceLayerToView));
  EXPECT_EQ(kxPreRenderExternalPixelCheckoutRect(f, PF_LRect{0, 0, 100, 50}, PF_LRect{60, 30, 80, 40}),
            (kpb::Rect{0, 0, 100, 50}));
}

// The support is how far shadows reach beyond the glass in full pixels: 16 times the spread, plus
// the length of the offset, plus 1. The offset (3, 4) adds 5. The spread of 25 is not set here; it
// comes with the initialised frame.
TEST(PreRenderBounds, GeneratedOutputSupport)
{
  EXPECT_EQ(kxGeneratedOutputSupportFullPx(nullptr), 0.0);
  KXGlassRenderFrame f = sFrame();
  EXPECT_EQ(kxGeneratedOutputSupportFullPx(&f), 1.0);
  f.shadowFactor = 50;
  f.shadowOffsetXPx = 3;
  f.shadowOffsetYPx = 4;
  EXPECT_EQ(kxGeneratedOutputSupportFullPx(&f), 25 * 16 + 5 + 1.0);
  f.shadowExpandPx = 0.5;  // at least 1
  EXPECT_EQ(kxGeneratedOutputSupportFullPx(&f), 16 + 5 + 1.0);
  f.shadowFactor = 0.001;  // not above the threshold
  EXPECT_EQ(kxGeneratedOutputSupportFullPx(&f), 1.0);

  // Aqua 27: only the three drop layers (rows 3, 4, 5) reach beyond the glass
  f = sFrame();
  f.aquaFactor = 50;
  f.aquaWidth = 100;
  for (int i = 0; i < 6; ++i) {
    f.aquaLayerEnabled[i] = 1;
  }
  // The farthest enabled row decides. Doubling the width to 200 doubles both the spread, 15 to 30,
  // and the offset, 8 to 16. Rows 3 and 4 have a spread of at most 1 here, which the lower limit
  // of 1 turns into 16.
  EXPECT_DOUBLE_EQ(kxGeneratedOutputSupportFullPx(&f), 15 * 16 + 8 + 1.0);  // row 5
  f.aquaWidth = 200;
  EXPECT_DOUBLE_EQ(kxGeneratedOutputSupportFullPx(&f), 30 * 16 + 16 + 1.0);
  f.aquaWidth = 100;
  f.aquaLayerEnabled[5] = 0;
  EXPECT_DOUBLE_EQ(kxGeneratedOutputSupportFullPx(&f), 16 + 1.25 + 1.0);  // rows 3 and 4
  f.aquaLayerEnabled[3] = f.aquaLayerEnabled[4] = 0;
  EXPECT_DOUBLE_EQ(kxGeneratedOutputSupportFullPx(&f), 1.0);  // inner rows only
  f.aquaWidth = -50;  // no width: every candidate is 16 + 0 + 1
  f.aquaLayerEnabled[5] = 1;
  EXPECT_DOUBLE_EQ(kxGeneratedOutputSupportFullPx(&f), 17.0);
  // the larger of shadow and Aqua
  f.aquaWidth = 100;
  f.shadowFactor = 50;
  // Shadow and Aqua are compared and not added: 401 against 249 from row 5.
  EXPECT_DOUBLE_EQ(kxGeneratedOutputSupportFullPx(&f), 25 * 16 + 1.0);
}

TEST(PreRenderBounds, OpticalPadding)
{
  struct Case {
    const char* what;
    double magnification, thickness, frost, glare, fresnel, ds;
    int expected;
  } cases[] = {
      {"magnification 1: the optical term only", 1, 10, 0, 0, 0, 1, 96},
      {"magnification 0: the whole layer", 0, 10, 0, 0, 0, 1, 1000 + 96},
      {"tiny magnification counts as 0", 0.0005, 10, 0, 0, 0, 1, 1096},
      {"magnification 2", 2, 10, 0, 0, 0, 1, 500 + 96},
      {"mirror", -1, 10, 0, 0, 0, 1, 1096},
      {"clamped to 4", 8, 10, 0, 0, 0, 1, 250 * 3 + 96},
      {"thick glass", 1, 30, 0, 0, 0, 1, 180},
      {"frost", 1, 10, 50, 0, 0, 1, 150},
      {"highlight range", 1, 10, 0, 200, 0, 1, 232},
      {"fresnel range", 1, 10, 0, 0, 300, 1, 332},
      {"half resolution", 1, 10, 0, 0, 0, 0.5, 48},
      {"at least one pixel", 1, 10, 0, 0, 0, 0.001, 1},
      {"fractions round up", 1, 10, 0, 0, 0, 0.3, 29},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame f = sFrame();
    f.layerWidth = 1000;
    f.layerHeight = 500;
    f.magnification = c.magnification;
    f.refractionThicknessPx = c.thickness;
    f.frostRadiusPx = c.frost;
    f.glareRangePx = c.glare;
    f.fresnelRangePx = c.fresnel;
    EXPECT_EQ(kxOpticalPaddingRenderPx(f, c.ds, c.ds), c.expected) << c.what;
  }
  KXGlassRenderFrame f = sFrame();
  f.layerWidth = 1000;
  f.layerHeight = 500;
  f.magnification = 1;
  f.shadowFactor = 50;  // the generated support: 25 * 16 + 1
  // The generated support replaces the 96 because it is larger; it is not added to it.
  EXPECT_EQ(kxOpticalPaddingRenderPx(f, 1, 1), 401);
  f.shadowFactor = 0;
  f.magnification = kNaN;  // a magnification that is not a number reaches across the layer
  EXPECT_EQ(kxOpticalPaddingRenderPx(f, 1, 1), 1096);
  f.magnification = 1;
  // The product is far beyond 32 bits, so it has to be clamped before it becomes an integer.
  EXPECT_EQ(kxOpticalPaddingRenderPx(f, 1e12, 1), kMax);  // clamped, not wrapped

  // the downsample factors of the host's input data: the larger one counts
  PF_InData in;
  std::memset(&in, 0, sizeof(in));
  in.downsample_x = PF_RationalScale{1, 2};
  in.downsample_y = PF_RationalScale{1, 4};
  EXPECT_EQ(kxOpticalPaddingRenderPx(f, &in), 48);
  in.downsample_x = PF_RationalScale{0, 0};  // counts as 1 / 1
  // With x counted as 1 it is the larger factor, so the full 96 remains. Null input data gives the
  // same result.
  EXPECT_EQ(kxOpticalPaddingRenderPx(f, &in), 96);
  EXPECT_EQ(kxOpticalPaddingRenderPx(f, static_cast<const PF_InData*>(nullptr)), 96);
  EXPECT_EQ(kxDownsampleFactor(PF_RationalScale{3, 4}), 0.75);
  // A zero denominator gives 1 whatever the numerator is, so no division by zero takes place.
  EXPECT_EQ(kxDownsampleFactor(PF_RationalScale{-3, 0}), 1.0);
}

TEST(PreRenderBounds, InflateLRect)
{
  PF_LRect r{0, 0, 10, 10};
  kxInflateLRect(&r, 5);
  EXPECT_EQ(r.left, -5);
  EXPECT_EQ(r.top, -5);
  EXPECT_EQ(r.right, 15);
  EXPECT_EQ(r.bottom, 15);
  // Amounts of 0 or less change nothing; a negative amount does not shrink the rectangle.
  kxInflateLRect(&r, 0);
  kxInflateLRect(&r, -3);
  EXPECT_EQ(r.left, -5);
  EXPECT_EQ(r.right, 15);
  // An empty rectangle stays empty. Growing it by 5 would turn a zero width into 10 columns and so
  // invent pixels that nobody asked for.
  PF_LRect empty{4, 4, 4, 10};
  kxInflateLRect(&empty, 5);
  EXPECT_EQ(empty.left, 4);
  EXPECT_EQ(empty.right, 4);
  kxInflateLRect(nullptr, 5);
  // near the 32-bit limits the sides stop at them instead of wrapping round
  PF_LRect edge{kMin + 2, 0, kMax - 1, 10};
  kxInflateLRect(&edge, 5);
  EXPECT_EQ(edge.left, kMin);
  EXPECT_EQ(edge.right, kMax);
  EXPECT_EQ(edge.top, -5);
  EXPECT_EQ(edge.bottom, 15);
}

}  // namespace
