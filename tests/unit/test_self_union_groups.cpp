// The union worked out in groups of nearby outlines against one clipper call over all of them:
// random overlapping sets (wound either way, with holes, cut by negatively winding outlines, with
// outlines wound against the rest and outlines that cross themselves) rasterise to the same
// coverage bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfUnion.h"
#include "kx_test_case_name.h"
#include "kx_test_outlines.h"

namespace {

const int kW = 240;
const int kH = 160;

std::vector<uint8_t> sCoverage(const std::vector<KXSelfPathShape>& shapes)
{
  KXSelfMatteFrame frame;
  frame.highQuality = 1;
  frame.initWorldStorage(kKXGlassDepth8u, kW, kH);
  const KXSelfBounds b = kxSelfOutlineBounds(shapes);
  frame.rasterizeGeometryToWorld(shapes, b.minX, b.minY, b.maxX, b.maxY, kKXGlassDepth8u, kW, kH);
  return frame.coverageStorage;
}

// The union as one clipper call over every outline, rasterised: the reference.
std::vector<uint8_t> sOneCallCoverage(const std::vector<KXSelfPathShape>& shapes)
{
  std::vector<std::vector<KXSelfPathPoint>> subjects, clips, united;
  for (const KXSelfPathShape& s : shapes) (s.winding < 0 ? clips : subjects).push_back(s.points);
  EXPECT_TRUE(kxSelfClipNonZero(subjects, clips, united));
  std::vector<KXSelfPathShape> result;
  for (std::vector<KXSelfPathPoint>& points : united) {
    KXSelfPathShape s;
    s.points = std::move(points);
    result.push_back(std::move(s));
  }
  return sCoverage(result);
}

struct SetCase {
  const char* name;
  unsigned seed;
  int ellipses;
  double rMin, rMax;
  int reverseEvery;  // wound the other way: every n-th outline (1: all), 0 none
  int cutEvery;      // winding -1: every n-th outline, 0 none
  int rings;         // rings of small ellipses around an open middle
  int tangles;       // outlines crossing themselves
  int rects;         // axis-aligned rectangles on whole and half pixels
};

std::vector<KXSelfPathShape> sSet(const SetCase& c)
{
  std::vector<KXSelfPathShape> shapes = kxTestRandomEllipses(c.seed, c.ellipses, kW, kH, c.rMin, c.rMax);
  KXTestRandom random(c.seed + 101u);
  for (int r = 0; r < c.rings; ++r) {
    const double cx = 30 + random.next() * (kW - 60), cy = 30 + random.next() * (kH - 60);
    const double radius = 12 + random.next() * 14;
    for (int k = 0; k < 24; ++k) {
      const double t = k / 24.0 * 6.283185307179586;
      KXSelfPathShape s;
      kxSelfEllipsePoints(4.5, 3.5, cx + radius * std::cos(t), cy + radius * std::sin(t), s.points);
      shapes.push_back(s);
    }
  }
  for (int t = 0; t < c.tangles; ++t) {
    KXSelfPathShape s;
    const int n = 5 + static_cast<int>(random.next() * 7);
    for (int i = 0; i < n; ++i) s.points.push_back({random.next() * kW, random.next() * kH});
    shapes.push_back(s);
  }
  for (int r = 0; r < c.rects; ++r) {
    const double x = std::floor(random.next() * kW * 2) / 2, y = std::floor(random.next() * kH * 2) / 2;
    shapes.push_back(kxTestRectOutline(x, y, x + 1 + std::floor(random.next() * 40), y + 1 + std::floor(random.next() * 30)));
  }
  for (size_t i = 0; i < shapes.size(); ++i) {
    if (c.reverseEvery > 0 && i % static_cast<size_t>(c.reverseEvery) == 0) {
      std::reverse(shapes[i].points.begin(), shapes[i].points.end());
    }
    if (c.cutEvery > 0 && i % static_cast<size_t>(c.cutEvery) == 1) shapes[i].winding = -1;
  }
  return shapes;
}

class GroupedUnion : public testing::TestWithParam<SetCase> {};

TEST_P(GroupedUnion, RastersToTheOneCallUnionsCoverageBytes)
{
  const std::vector<KXSelfPathShape> shapes = sSet(GetParam());
  ASSERT_GT(shapes.size(), 2 * kKXSelfUnionGroupSize) << "enough outlines for several groups";
  std::vector<KXSelfPathShape> united = shapes;
  KXSelfBounds bounds = kxSelfOutlineBounds(united);
  kxSelfUniteOutlines(united, bounds);
  const std::vector<uint8_t> expected = sOneCallCoverage(shapes);
  const std::vector<uint8_t> grouped = sCoverage(united);
  long differing = 0;
  for (size_t i = 0; i < expected.size(); i += 4) differing += expected[i] != grouped[i];
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(grouped, expected);
  EXPECT_NE(std::count(grouped.begin(), grouped.end(), 0), static_cast<long>(grouped.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupedUnion,
    testing::Values(SetCase{"OverlappingEllipses", 1, 300, 3, 30, 0, 0, 0, 0, 0},
                    SetCase{"DenseSmallEllipses", 2, 900, 2, 9, 0, 0, 0, 0, 0},
                    SetCase{"EllipsesWoundTheOtherWay", 3, 300, 3, 30, 1, 0, 0, 0, 0},
                    SetCase{"RingsAroundHoles", 4, 40, 3, 10, 0, 0, 5, 0, 0},
                    SetCase{"CutByNegativeOutlines", 5, 300, 3, 30, 0, 5, 0, 0, 0},
                    SetCase{"AFewCutsThroughMany", 6, 200, 3, 25, 0, 67, 2, 0, 0},
                    SetCase{"SomeWoundAgainstTheRest", 7, 200, 3, 25, 7, 0, 1, 0, 0},
                    SetCase{"OutlinesCrossingThemselves", 8, 120, 3, 25, 0, 0, 0, 12, 0},
                    SetCase{"RectanglesOnPixelEdges", 9, 0, 0, 0, 0, 0, 0, 0, 150},
                    SetCase{"EverythingTogether", 10, 250, 2, 28, 9, 11, 3, 6, 60}),
    KXTestCaseName());

TEST(GroupedUnion, AFewOutlinesAreOneCallAndGiveItsOutlinesExactly)
{
  const std::vector<KXSelfPathShape> shapes = kxTestRandomEllipses(11, static_cast<int>(kKXSelfUnionGroupSize), kW, kH, 5, 40);
  std::vector<std::vector<KXSelfPathPoint>> subjects, one, grouped;
  for (const KXSelfPathShape& s : shapes) subjects.push_back(s.points);
  ASSERT_TRUE(kxSelfClipNonZero(subjects, {}, one));
  ASSERT_TRUE(kxSelfClipNonZeroGrouped(subjects, {}, grouped));
  ASSERT_EQ(one.size(), grouped.size());
  for (size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].size(), grouped[i].size());
    for (size_t k = 0; k < one[i].size(); ++k) {
      EXPECT_EQ(one[i][k].x, grouped[i][k].x);
      EXPECT_EQ(one[i][k].y, grouped[i][k].y);
    }
  }
}

TEST(GroupedUnion, OnlyCutsLeaveNothingAndACoordinateTheClipperRefusesFailsTheWhole)
{
  std::vector<std::vector<KXSelfPathPoint>> subjects, result;
  for (const KXSelfPathShape& s : kxTestRandomEllipses(12, 40, kW, kH, 5, 20)) subjects.push_back(s.points);
  ASSERT_TRUE(kxSelfClipNonZeroGrouped(subjects, subjects, result));
  EXPECT_TRUE(result.empty());
  subjects.push_back({{0, 0}, {5e15, 0}, {0, 5}});  // beyond the clipper's integer range at 1/1024 pixel
  EXPECT_FALSE(kxSelfClipNonZeroGrouped(subjects, {}, result));
  EXPECT_TRUE(result.empty());
}

// Empty outlines among many (the union's own callers drop them first; anyone may pass them), over
// positive and negative coordinates: the grouped union still equals the one call, and no outline's
// place in the order of groups is taken from a centre it does not have.
TEST(GroupedUnion, EmptyOutlinesAndNegativeCoordinatesUniteAsTheOneCall)
{
  for (const double shift : {0.0, -1000.0, -1e6}) {
    SCOPED_TRACE(shift);
    std::vector<std::vector<KXSelfPathPoint>> subjects, clips, one, grouped;
    for (const KXSelfPathShape& s : kxTestRandomEllipses(13, 40, kW, kH, 5, 25)) {
      subjects.push_back(s.points);
      for (KXSelfPathPoint& p : subjects.back()) {
        p.x += shift;
        p.y += shift;
      }
      if (subjects.size() % 9 == 0) subjects.emplace_back();
    }
    clips.emplace_back();
    for (const KXSelfPathShape& s : kxTestRandomEllipses(14, 20, kW, kH, 2, 8)) {
      clips.push_back(s.points);
      for (KXSelfPathPoint& p : clips.back()) {
        p.x += shift;
        p.y += shift;
      }
    }
    clips.emplace_back();
    ASSERT_GT(subjects.size(), kKXSelfUnionGroupSize);
    ASSERT_GT(clips.size(), kKXSelfUnionGroupSize);
    ASSERT_TRUE(kxSelfClipNonZero(subjects, clips, one));
    ASSERT_TRUE(kxSelfClipNonZeroGrouped(subjects, clips, grouped));
    ASSERT_FALSE(one.empty());
    const auto moved = [shift](std::vector<std::vector<KXSelfPathPoint>> paths) {
      std::vector<KXSelfPathShape> shapes;
      for (std::vector<KXSelfPathPoint>& points : paths) {
        KXSelfPathShape s;
        for (KXSelfPathPoint& p : points) s.points.push_back({p.x - shift, p.y - shift});
        shapes.push_back(std::move(s));
      }
      return shapes;
    };
    EXPECT_EQ(sCoverage(moved(grouped)), sCoverage(moved(one)));
  }
}

// Only empty outlines, or only outlines without area: nothing to unite, and no failure.
TEST(GroupedUnion, OutlinesWithoutAreaUniteToNothing)
{
  std::vector<std::vector<KXSelfPathPoint>> subjects(20), result;
  for (size_t i = 0; i < subjects.size(); i += 2) subjects[i] = {{1.0 * i, 0}, {1.0 * i + 5, 5}, {1.0 * i + 10, 10}};
  EXPECT_TRUE(kxSelfClipNonZeroGrouped(subjects, subjects, result));
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(kxSelfClipNonZero(subjects, {}, result));
  EXPECT_TRUE(result.empty());
}

}  // namespace
