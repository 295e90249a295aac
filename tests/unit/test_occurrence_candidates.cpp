// Scoring a Self Layer occurrence candidate against the request rectangle, and the choice among
// candidates: stacked copies merge into one class, the best two classes are kept, the best is
// taken only when it is close to the request and clearly ahead of the runner-up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KXPrismVeil_OccurrenceCandidates.h"

namespace {

using namespace kx_self_occurrence;

// Checks in two steps how an occurrence is found. First, scoreAgainstRequest projects a box
// through a matrix and sums the distances of its four sides from the request. Then selectCandidate
// receives candidates whose scores are simply set by hand, so that merging and choosing are tested
// apart from the geometry. The helpers give every candidate the same transforms, which leaves ids,
// root source and score as the differences between classes unless a test edits a matrix itself.
A_Matrix4 sTranslation(double x, double y)
{
  A_Matrix4 m{};
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 1.0;
  // Points multiply from the left as row vectors, so the offset belongs in the last row and the
  // perspective terms in the last column.
  m.mat[3][0] = x;
  m.mat[3][1] = y;
  return m;
}

CandidateBuildContext sContext(A_FloatRect bounds, PF_LRect request, double ds = 1.0)
{
  CandidateBuildContext c;
  c.maskedBoundsValid = true;
  c.maskedBounds = bounds;
  c.request = request;
  c.downsampleX = c.downsampleY = ds;
  return c;
}

TEST(OccurrenceScore, RoundsTheProjectedBoxOutwardBeforeMeasuring)
{
  // A box of (10.2, 20.7) to (110.4, 120.0) against (10, 20, 111, 120).
  const CandidateBuildContext c = sContext(A_FloatRect{0.2, 0.7, 100.4, 100.0}, PF_LRect{10, 20, 111, 120});
  // Left and top round down to 10 and 20, right rounds up to 111 and bottom stays 120, so all four
  // differences are zero. Rounding to nearest would give 21 and 110 and a score of 2.
  EXPECT_EQ(scoreAgainstRequest(sTranslation(10, 20), c), 0.0);
  // Every side counts: 3 + 2 + 4 + 1 pixels.
  const CandidateBuildContext off = sContext(A_FloatRect{0, 0, 100, 100}, PF_LRect{3, -2, 104, 101});
  EXPECT_EQ(scoreAgainstRequest(sTranslation(0, 0), off), 3.0 + 2.0 + 4.0 + 1.0);
}

TEST(OccurrenceScore, MeasuresInRenderPixels)
{
  // Moved by (10, 20) the box spans (10, 20) to (111, 71). Halved that is (5, 10) to (55.5, 35.5),
  // and rounding outward gives the request, (5, 10) to (56, 36). The scale therefore has to come
  // before the rounding.
  const CandidateBuildContext half = sContext(A_FloatRect{0, 0, 101, 51}, PF_LRect{5, 10, 56, 36}, 0.5);
  EXPECT_EQ(scoreAgainstRequest(sTranslation(10, 20), half), 0.0);
}

TEST(OccurrenceScore, UnreadableBoundsOrACornerOnTheCameraPlaneLeaveItUnscored)
{
  CandidateBuildContext c = sContext(A_FloatRect{0, 0, 10, 10}, PF_LRect{0, 0, 10, 10});
  c.maskedBoundsValid = false;
  EXPECT_EQ(scoreAgainstRequest(sTranslation(0, 0), c), kUnscored);
  c.maskedBoundsValid = true;
  A_Matrix4 flat = sTranslation(0, 0);
  // The right edge of the box is at x = 10, so two of its corners get w = 0 and have no finite
  // projection.
  flat.mat[0][3] = -0.1;  // w = 1 - 0.1 x: zero at x = 10
  EXPECT_EQ(scoreAgainstRequest(flat, c), kUnscored);
}

// A built candidate: a chain of layers (root side first) under a root, a score, a transform.
CandidateTransform sCandidate(std::vector<uint32_t> ids, double score, uint32_t rootSourceItem = 7)
{
  CandidateTransform c;
  c.allLayerIds = ids;
  c.pathLength = static_cast<uint32_t>(ids.size());
  c.rootItemId = 1;
  c.rootSource = kKXRootSourceActiveItem;
  c.rootLayerSourceItemId = rootSourceItem;
  c.score = score;
  c.transform = sTranslation(3, 4);
  c.rootLayerToWorld = sTranslation(1, 2);
  kx_self_occurrence_core::PathFingerprintBuilder path;
  for (uint32_t id : ids) path.append(id);
  // One path goes into the set, so its count and equivalentPaths both start at 1 and stay in step
  // when copies merge.
  c.pathSet.append(path.finish());
  c.equivalentPaths = 1;
  c.ok = true;
  return c;
}

TEST(OccurrenceClasses, StackedCopiesDifferingOnlyInTheRootLayerAreOneClass)
{
  // After the root layer both chains read {5}, and root source, score and transforms agree, so the
  // two merge and their counts add up: 1 + 1 = 2.
  const Resolution r = selectCandidate({sCandidate({1, 5}, 0.0), sCandidate({2, 5}, 0.0)}, false);
  ASSERT_EQ(r.status, kStatusResolved);
  EXPECT_EQ(r.candidate.equivalentPaths, 2u);
  EXPECT_EQ(r.candidate.pathSet.count, 2u);
}

TEST(OccurrenceClasses, CopiesWithoutAReadableRootSourceAreNeverMerged)
{
  // A root source of 0 means it could not be read, so two zeros are no evidence that the layers
  // show the same item.
  const Resolution r = selectCandidate({sCandidate({1, 5}, 0.0, 0), sCandidate({2, 5}, 0.0, 0)}, false);
  EXPECT_EQ(r.status, kStatusAmbiguous);  // two classes at the same score
}

TEST(OccurrenceClasses, AnyDifferenceBeyondTheRootLayerKeepsClassesApart)
{
  EquivalentSiblingCopy same;
  const CandidateTransform a = sCandidate({1, 5}, 2.0);
  EXPECT_TRUE(same(a, sCandidate({2, 5}, 2.0)));
  EXPECT_FALSE(same(a, sCandidate({2, 6}, 2.0)));
  EXPECT_FALSE(same(a, sCandidate({2, 5}, 2.5)));
  EXPECT_FALSE(same(a, sCandidate({2, 5, 6}, 2.0)));
  CandidateTransform moved = sCandidate({2, 5}, 2.0);
  // Transforms are compared exactly, without a tolerance: even 1e-9 keeps two classes apart.
  moved.transform.mat[3][0] += 1e-9;
  EXPECT_FALSE(same(a, moved));
  CandidateTransform nan = a;
  nan.transform.mat[0][1] = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so a candidate holding one does not even match its own copy and
  // cannot absorb another.
  EXPECT_FALSE(same(nan, nan));
  // An empty chain has no root layer to leave out, so two of them do not count as equal suffixes.
  EXPECT_FALSE(kx_self_occurrence_core::equalPathSuffixAfterRoot({}, {}));
}

struct SelectionCase {
  std::string name;
  std::vector<double> scores;  // one class each, in the order added
  bool requireAcceptance;
  int32_t status;
  double chosen;  // score of the chosen class when resolved
};

class OccurrenceSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(OccurrenceSelection, ChoosesOnlyWhenClear)
{
  const SelectionCase& c = GetParam();
  std::vector<CandidateTransform> candidates;
  uint32_t id = 1;
  // The second id differs too, so each score forms a class of its own and equal scores cannot
  // merge.
  for (double s : c.scores) candidates.push_back(sCandidate({id, 100 + id}, s)), ++id;
  const Resolution r = selectCandidate(candidates, c.requireAcceptance);
  EXPECT_EQ(r.status, c.status);
  if (c.status == kStatusResolved) {
    EXPECT_EQ(r.candidate.score, c.chosen);
  }
}

// Two limits are pinned here. The best score may be at most 8: 8.0 passes, 8.0001 does not. The
// runner-up must trail by at least 4: 2 against 6 resolves, 2 against 5 does not. A lone class is
// taken even unscored, unless acceptance is required. In {0, 9, 3} the 3 moves into second place
// and narrows the lead to 3.
INSTANTIATE_TEST_SUITE_P(
    Scores, OccurrenceSelection,
    ::testing::Values(SelectionCase{"Nothing", {}, false, kStatusNothing, 0},
                      SelectionCase{"OneUnscoredAccepted", {kUnscored}, false, kStatusResolved, kUnscored},
                      SelectionCase{"OneUnscoredRefusedInTheProject", {kUnscored}, true, kStatusAmbiguous, 0},
                      SelectionCase{"OneAtEightInTheProject", {8.0}, true, kStatusResolved, 8.0},
                      SelectionCase{"TwoAndFiveAreAmbiguous", {2.0, 5.0}, false, kStatusAmbiguous, 0},
                      SelectionCase{"TwoAndSixResolve", {6.0, 2.0}, false, kStatusResolved, 2.0},
                      SelectionCase{"BestOfEightResolves", {8.0, 12.0}, false, kStatusResolved, 8.0},
                      SelectionCase{"BestAboveEightDoesNot", {8.0001, 12.0001}, false, kStatusAmbiguous, 0},
                      SelectionCase{"EqualScoresAreAmbiguous", {3.0, 3.0}, false, kStatusAmbiguous, 0},
                      SelectionCase{"ThirdCloserThanSecond", {0.0, 9.0, 3.0}, false, kStatusAmbiguous, 0},
                      SelectionCase{"ThirdWorseIsDropped", {0.0, 9.0, 20.0}, false, kStatusResolved, 0.0},
                      SelectionCase{"UnscoredRunnerUpIsFarBehind", {1.0, kUnscored}, true, kStatusResolved, 1.0}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(OccurrenceClasses, TiesKeepTheEarlierCandidateInFront)
{
  // Adding to the class directly shows who holds each place; selectCandidate would only report
  // these equal scores as ambiguous.
  kx_self_occurrence_core::BestTwoCandidateClasses<CandidateTransform, CandidateScore, EquivalentSiblingCopy,
                                                   MergeEquivalentSiblingCopy>
      classes;
  classes.add(sCandidate({1, 10}, 4.0));
  classes.add(sCandidate({2, 20}, 4.0));
  classes.add(sCandidate({3, 30}, 4.0));
  // The third class is counted although neither place keeps it.
  EXPECT_EQ(classes.classCount, 3u);
  EXPECT_EQ(classes.best.allLayerIds[0], 1u);
  EXPECT_EQ(classes.second.allLayerIds[0], 2u);
}

TEST(OccurrenceClasses, ANewAccumulatorHoldsDefaults)
{
  const CandidateAccumulator accumulator;
  EXPECT_EQ(accumulator.classCount(), 0u);
  // With nothing added the status is kStatusNothing even when acceptance is required, not
  // kStatusAmbiguous.
  const Resolution r = accumulator.finish(true);
  EXPECT_EQ(r.status, kStatusNothing);
  EXPECT_EQ(r.candidate.score, kUnscored);
  EXPECT_EQ(r.candidate.rootLayerIndex, -1);
  EXPECT_EQ(r.candidate.equivalentPaths, 0u);
}

}  // namespace
