// The CPU-prepared input of a GPU distance-field build: the coverage grid equals the CPU field's
// raw coverage bit for bit over the same grid, on any thread count; the failures that leave the
// scratch empty; the 20-byte segment records; the segment-only grid's pad and fallback; the
// row bands of the scan.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KXPrismVeil_CoverageScan.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_MatteSDF.h"
#include "kx_test_case_name.h"
#include "kx_test_frames.h"
#include "kx_test_gpu_sdf_scratch.h"
#include "kx_test_outlines.h"

namespace {

// A soft disc of alpha in a matte world.
void sDisc(KXTestWorld& w, double cx, double cy, double r)
{
  w.fill([&](int x, int y) {
    const double d = std::hypot(x - cx, y - cy);
    const double a = d < r - 2.0 ? 1.0 : d > r + 2.0 ? 0.0 : (r + 2.0 - d) / 4.0;
    return KXColor{1.0, 1.0, 1.0, a};
  });
}

struct MatteCase {
  const char* name;
  int depth;
  int matteW, matteH, matteOriginX, matteOriginY;
  uint8_t aligned;
  uint8_t fit;
};

class PreparedCoverage : public testing::TestWithParam<MatteCase> {};

TEST_P(PreparedCoverage, EqualsTheCpuFieldsRawCoverageOverTheSameGrid)
{
  const MatteCase& c = GetParam();
  const int W = 320, H = 200, margin = 9;
  KXTestWorld matte(c.matteW, c.matteH, c.depth, c.matteOriginX, c.matteOriginY);
  sDisc(matte, c.matteW * 0.4, c.matteH * 0.55, std::min(c.matteW, c.matteH) * 0.3);
  KXGlassRenderFrame frame = kxTestDefaultFrame(W, H);
  frame.matteWidth = c.matteW;
  frame.matteHeight = c.matteH;
  frame.matteOutputAligned = c.aligned;
  frame.matteOriginX = c.matteOriginX;
  frame.matteOriginY = c.matteOriginY;
  frame.fitMatteToLayer = c.fit;
  frame.outputOriginX = 3;
  frame.outputOriginY = 2;

  KXMatteSDF cpu;
  ASSERT_TRUE(cpu.build(matte.world(), c.matteW, c.matteH, static_cast<KXGlassDepth>(c.depth), W, H, 3, 2, c.aligned,
                        c.matteOriginX, c.matteOriginY, c.fit, nullptr, margin, 4));

  for (int threads : {1, 8}) {
    kxSetCpuHardwareThreadsForTest(threads);
    KXGpuSdfBuildScratch scratch;
    ASSERT_TRUE(kxPrepareGpuSdfBuildInput(scratch, matte.world(), nullptr, frame, static_cast<KXGlassDepth>(c.depth),
                                          W, H, margin, 4, 1.0));
    const KXMatteSDFGpuBuildInput& in = scratch.input;
    EXPECT_EQ(in.width, cpu.width);
    EXPECT_EQ(in.height, cpu.height);
    EXPECT_EQ(in.originX, cpu.originX);
    EXPECT_EQ(in.originY, cpu.originY);
    EXPECT_EQ(in.fullWidth, W);
    EXPECT_EQ(in.fullHeight, H);
    ASSERT_EQ(in.coverage, scratch.coverage.data());
    ASSERT_EQ(scratch.coverage.size(), static_cast<size_t>(in.width) * in.height);
    int differing = 0;
    for (int j = 0; j < in.height; ++j) {
      for (int i = 0; i < in.width; ++i) {
        const double raw = KXMatteSDF::sampleOutputCoverage(
            matte.world(), c.matteW, c.matteH, static_cast<KXGlassDepth>(c.depth), W, H, 3, 2, c.aligned,
            c.matteOriginX, c.matteOriginY, c.fit, nullptr, in.originX + i, in.originY + j);
        const float expected = static_cast<float>(raw > 0.0 ? (raw < 1.0 ? raw : 1.0) : 0.0);
        const float got = scratch.coverage[static_cast<size_t>(j) * in.width + i];
        if (std::memcmp(&expected, &got, sizeof(float)) != 0) ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << threads << " threads";
    EXPECT_EQ(in.polygonRefine, 0);
    EXPECT_EQ(in.blendCoverageNormals, 1);
    EXPECT_EQ(in.segments, nullptr);
    EXPECT_EQ(in.segmentCount, 0);
    EXPECT_EQ(in.normalBlurPasses, 4);
  }
  kxSetCpuHardwareThreadsForTest(-1);
  EXPECT_EQ(kxCpuWorkersInUse().load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreparedCoverage,
    testing::Values(MatteCase{"AlignedInside8u", kKXGlassDepth8u, 200, 150, 40, 30, 1, 0},
                    MatteCase{"AlignedLargerThanTheOutput16u", kKXGlassDepth16u, 400, 260, -20, -15, 1, 0},
                    MatteCase{"FittedToTheOutput32f", kKXGlassDepth32f, 160, 100, 0, 0, 0, 1},
                    MatteCase{"CentredAtItsOwnSize8u", kKXGlassDepth8u, 180, 120, 0, 0, 0, 0}),
    KXTestCaseName());

TEST(PreparedCoverageFailure, AMatteWithoutCoverageAboveOneThousandthFailsAndEmptiesTheScratch)
{
  KXTestWorld matte(64, 48, kKXGlassDepth32f);
  matte.fill([](int, int) { return KXColor{1, 1, 1, 0.0009}; });
  KXGlassRenderFrame frame = kxTestDefaultFrame(64, 48);
  frame.matteWidth = 64;
  frame.matteHeight = 48;
  frame.matteOutputAligned = 1;
  KXGpuSdfBuildScratch scratch;
  scratch.segments.assign(10, 1.0f);  // stale from a previous preparation
  EXPECT_FALSE(kxPrepareGpuSdfBuildInput(scratch, matte.world(), nullptr, frame, kKXGlassDepth32f, 64, 48, 8, 4, 1.0));
  EXPECT_TRUE(kxTestScratchIsEmpty(scratch));
  EXPECT_FALSE(kxPrepareGpuSdfBuildInput(scratch, nullptr, nullptr, frame, kKXGlassDepth32f, 64, 48, 8, 4, 1.0));
}

TEST(PreparedCoverage, TheOutlinesGoWithTheScannedCoverage)
{
  KXTestWorld matte(64, 48, kKXGlassDepth8u);
  matte.fill([](int x, int y) { return KXColor{1, 1, 1, x >= 10 && x < 20 && y >= 10 && y < 20 ? 1.0 : 0.0}; });
  KXGlassRenderFrame frame = kxTestDefaultFrame(64, 48);
  frame.matteWidth = 64;
  frame.matteHeight = 48;
  frame.matteOutputAligned = 1;
  KXSelfPathShape square;
  square.points = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  const std::vector<KXSelfPathShape> outlines = {square};
  KXGpuSdfBuildScratch scratch;
  ASSERT_TRUE(kxPrepareGpuSdfBuildInput(scratch, matte.world(), &outlines, frame, kKXGlassDepth8u, 64, 48, 8, 5, 1.0));
  EXPECT_NE(scratch.input.coverage, nullptr);
  EXPECT_EQ(scratch.input.segmentCount, 4);
  EXPECT_EQ(scratch.input.polygonRefine, 1);
  EXPECT_EQ(scratch.input.blendCoverageNormals, 0);
  EXPECT_EQ(scratch.input.exactBandGate, 1);
  EXPECT_GE(scratch.input.edgeBandPx, 6.0f);
}

TEST(PreparedCoverage, ASilhouetteOnePixelWidePassesWithAGridOfOnePlusTwoMargins)
{
  KXTestWorld matte(100, 80, kKXGlassDepth8u);
  matte.fill([](int x, int y) { return KXColor{1, 1, 1, x == 50 && y > 20 && y < 60 ? 1.0 : 0.0}; });
  KXGlassRenderFrame frame = kxTestDefaultFrame(100, 80);
  frame.matteWidth = 100;
  frame.matteHeight = 80;
  frame.matteOutputAligned = 1;
  KXGpuSdfBuildScratch scratch;
  ASSERT_TRUE(kxPrepareGpuSdfBuildInput(scratch, matte.world(), nullptr, frame, kKXGlassDepth8u, 100, 80, 3, 4, 1.0));
  EXPECT_EQ(scratch.input.width, 1 + 2 * 3);
  EXPECT_EQ(scratch.input.originX, 47);
}

// ---- Segment records ----
TEST(GpuSdfSegments, TheRecordIsTwentyBytesOfFiveFloats)
{
  EXPECT_EQ(sizeof(KXGpuSdfSegment), 20u);
  EXPECT_EQ(offsetof(KXGpuSdfSegment, x0), 0u);
  EXPECT_EQ(offsetof(KXGpuSdfSegment, y0), 4u);
  EXPECT_EQ(offsetof(KXGpuSdfSegment, x1), 8u);
  EXPECT_EQ(offsetof(KXGpuSdfSegment, y1), 12u);
  EXPECT_EQ(offsetof(KXGpuSdfSegment, winding), 16u);
}

TEST(GpuSdfSegments, EveryOutlineIsClosedStartingWithItsClosingEdgeAndKeepsItsWindingSign)
{
  KXSelfPathShape triangle;
  triangle.points = {{1, 2}, {5, 2}, {3, 7}};
  triangle.winding = -1;
  KXSelfPathShape pair;
  pair.points = {{10, 10}, {12, 14}};
  KXSelfPathShape single;
  single.points = {{40, 40}};
  std::vector<float> floats;
  ASSERT_TRUE(kxAppendGpuSdfSegments({triangle, single, pair}, floats));
  ASSERT_EQ(floats.size(), 5u * 5u);
  KXGpuSdfSegment records[5];
  std::memcpy(records, floats.data(), sizeof(records));
  EXPECT_EQ(records[0].x0, 3.0f);  // last point to first
  EXPECT_EQ(records[0].y0, 7.0f);
  EXPECT_EQ(records[0].x1, 1.0f);
  EXPECT_EQ(records[0].y1, 2.0f);
  EXPECT_LT(records[0].winding, 0.0f);
  EXPECT_EQ(records[1].x0, 1.0f);
  EXPECT_EQ(records[1].x1, 5.0f);
  EXPECT_EQ(records[2].x1, 3.0f);
  // Two points give both directions of the same edge; one point gives nothing.
  EXPECT_EQ(records[3].x0, 12.0f);
  EXPECT_EQ(records[3].x1, 10.0f);
  EXPECT_EQ(records[4].x0, 10.0f);
  EXPECT_EQ(records[4].x1, 12.0f);
  EXPECT_GT(records[4].winding, 0.0f);
}

// ---- The segment-only grid ----

struct PadCase {
  const char* name;
  double thickness;  // refraction thickness: the band is clamp(scale x T x 0.1, 4, 6) for many outlines
  int outlines;
  int expectedPad;
};

class SegmentGridPad : public testing::TestWithParam<PadCase> {};

TEST_P(SegmentGridPad, TheGridIsTheBoundsGrownByThePad)
{
  const PadCase& c = GetParam();
  KXGlassRenderFrame frame = kxTestDefaultFrame(1920, 1080);
  frame.refractionThicknessPx = c.thickness;
  frame.fresnelFactor = 0.0;
  frame.glareIntensity = 0.0;
  std::vector<KXSelfPathShape> outlines(static_cast<size_t>(c.outlines),
                                        kxTestRectOutline(100.25, 200.5, 300.0, 260.0));
  KXGpuSdfBuildScratch scratch;
  ASSERT_TRUE(kxPrepareGpuSdfSegmentInput(scratch, outlines, frame, 1920, 1080, 8, 4, 1.0, true));
  const int pad = c.expectedPad;
  EXPECT_EQ(scratch.input.originX, 100 - pad);
  EXPECT_EQ(scratch.input.originY, 200 - pad);
  EXPECT_EQ(scratch.input.width, 300 + pad - (100 - pad) + 1);
  EXPECT_EQ(scratch.input.height, 260 + pad - (200 - pad) + 1);
  EXPECT_EQ(scratch.input.coverage, nullptr);
  EXPECT_EQ(scratch.input.segmentCount, 4 * c.outlines);
  EXPECT_EQ(scratch.input.polygonRefine, 1);
  EXPECT_EQ(scratch.input.blendCoverageNormals, 0);
}

// Many outlines (more than 64) take the narrow band: T = 40 gives band 4 (pad 12); one outline
// takes the exact band max(T + 2, 6): T = 8.2 gives 10.2 (pad 19).
INSTANTIATE_TEST_SUITE_P(Table, SegmentGridPad,
                         testing::Values(PadCase{"BandFourPadsTwelve", 40.0, 65, 12},
                                         PadCase{"BandTenPointTwoPadsNineteen", 8.2, 1, 19}),
                         KXTestCaseName());

TEST(SegmentGrid, OutlinesFarBeyondTheOutputKeepTheGridCutToTheCpuFieldsWindow)
{
  // Outlines whose bounds (grown by the pad of 12) are far larger than a 1,920 x 1,080 output:
  // the grid is cut to the window the CPU field reads (the output grown by the margin and the
  // field's 24 settling cells), whose size is what the bound on GPU memory holds. The whole
  // output serves only where even the cut grid passes that bound (a margin of thousands of
  // pixels) or holds no cell. Before, the outlines' whole box was held to the bound, and a
  // shape 100,000 pixels wide ended at the output's border on the GPU.
  const struct {
    const char* what;
    int margin;
    KXSelfPathShape outline;
    int originX, originY, width, height;
  } cases[] = {
      {"100,000 wide", 8, kxTestRectOutline(0.0, 10.0, 100000.0, 50.0), -12, -2, 1964, 65},
      {"100,000 tall, from far above", 8, kxTestRectOutline(500.0, -100000.0, 560.0, 2000.0), 488, -32, 85, 1144},
      {"12,000 beyond one side", 8, kxTestRectOutline(-12000.0, 10.0, 900.0, 50.0), -32, -2, 945, 65},
      {"cut grid beyond the bound", 5000, kxTestRectOutline(0.0, 10.0, 100000.0, 50.0), 0, 0, 1920, 1080},
      {"wholly beyond the window", 8, kxTestRectOutline(20000.0, 10.0, 30000.0, 50.0), 0, 0, 1920, 1080},
  };
  for (const auto& c : cases) {
    KXGlassRenderFrame frame = kxTestDefaultFrame(1920, 1080);
    std::vector<KXSelfPathShape> outlines(70, c.outline);
    KXGpuSdfBuildScratch scratch;
    ASSERT_TRUE(kxPrepareGpuSdfSegmentInput(scratch, outlines, frame, 1920, 1080, c.margin, 4, 1.0, true)) << c.what;
    EXPECT_EQ(scratch.input.originX, c.originX) << c.what;
    EXPECT_EQ(scratch.input.originY, c.originY) << c.what;
    EXPECT_EQ(scratch.input.width, c.width) << c.what;
    EXPECT_EQ(scratch.input.height, c.height) << c.what;
  }
}

TEST(SegmentGrid, TheGridReachesAsFarBeyondTheOutputAsTheCpuField)
{
  // Outlines reaching beyond an output a few pixels high or wide: the grid (the outlines' bounds
  // grown by the pad of 12) is cut to the window the CPU field reads, the output grown by the
  // margin (8) and the field's settling cells (24), where the CPU silhouette is made; cut at the
  // output it found an edge there that the CPU field does not have.
  const struct {
    const char* what;
    int W, H;
    KXSelfPathShape outline;
    int originX, originY, width, height;
  } cases[] = {
      {"300 x 2", 300, 2, kxTestRectOutline(40.0, -30.0, 250.0, 40.0), 28, -32, 235, 66},
      {"8 x 300", 8, 300, kxTestRectOutline(-20.0, 50.0, 30.0, 120.0), -32, 38, 72, 95},
      {"inside", 640, 360, kxTestRectOutline(100.0, 100.0, 200.0, 150.0), 88, 88, 125, 75},
  };
  for (const auto& c : cases) {
    KXGlassRenderFrame frame = kxTestDefaultFrame(c.W, c.H);
    KXGpuSdfBuildScratch scratch;
    ASSERT_TRUE(kxPrepareGpuSdfSegmentInput(scratch, {c.outline}, frame, c.W, c.H, 8, 4, 1.0, false)) << c.what;
    EXPECT_EQ(scratch.input.originX, c.originX) << c.what;
    EXPECT_EQ(scratch.input.originY, c.originY) << c.what;
    EXPECT_EQ(scratch.input.width, c.width) << c.what;
    EXPECT_EQ(scratch.input.height, c.height) << c.what;
  }
}

TEST(SegmentGrid, WithoutRefinementTheBandIsZeroAndCoverageNormalsBlend)
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(640, 360);
  KXGpuSdfBuildScratch scratch;
  ASSERT_TRUE(
      kxPrepareGpuSdfSegmentInput(scratch, {kxTestRectOutline(30, 30, 40, 40)}, frame, 640, 360, 8, 4, 1.0, false));
  EXPECT_EQ(scratch.input.edgeBandPx, 0.0f);
  EXPECT_EQ(scratch.input.exactBandGate, 0);
  EXPECT_EQ(scratch.input.polygonRefine, 0);
  EXPECT_EQ(scratch.input.blendCoverageNormals, 1);
  EXPECT_EQ(scratch.input.originX, 30 - 12);
}

TEST(SegmentGrid, NoOutputNoOutlinesOrNoUsablePointsFailWithTheScratchEmpty)
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(640, 360);
  KXGpuSdfBuildScratch scratch;
  EXPECT_FALSE(
      kxPrepareGpuSdfSegmentInput(scratch, {kxTestRectOutline(1, 1, 5, 5)}, frame, 1, 360, 8, 4, 1.0, true));
  EXPECT_FALSE(kxPrepareGpuSdfSegmentInput(scratch, {}, frame, 640, 360, 8, 4, 1.0, true));
  KXSelfPathShape lone;
  lone.points = {{3, 3}};
  EXPECT_FALSE(kxPrepareGpuSdfSegmentInput(scratch, {lone}, frame, 640, 360, 8, 4, 1.0, true));
  EXPECT_TRUE(kxTestScratchIsEmpty(scratch));
}

// ---- The scan's row bands ----
TEST(CoverageScanRows, BandsCoverEveryRowOnceWithTheirThreadIndex)
{
  std::mutex m;
  std::vector<std::pair<unsigned, std::pair<int, int>>> bands;
  kx_coverage_scan::detail::runRows(-5, 18, 4, [&](unsigned t, int first, int end) {
    std::lock_guard<std::mutex> lock(m);
    bands.push_back({t, {first, end}});
  });
  std::sort(bands.begin(), bands.end());
  ASSERT_EQ(bands.size(), 4u);
  // 23 rows over 4 threads: bands of 6.
  EXPECT_EQ(bands[0].second, std::make_pair(-5, 1));
  EXPECT_EQ(bands[1].second, std::make_pair(1, 7));
  EXPECT_EQ(bands[3].second, std::make_pair(13, 18));
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(bands[i].first, i);
  int calls = 0;
  kx_coverage_scan::detail::runRows(3, 3, 4, [&](unsigned, int, int) { ++calls; });
  kx_coverage_scan::detail::runRows(0, 2, 8, [&](unsigned, int, int) { ++calls; });
  EXPECT_EQ(calls, 2);  // nothing for no rows; two rows give two bands
}

TEST(CoverageScan, TheTightBoundsAndThePaddedWindowComeFromTheSampler)
{
  kx_coverage_scan::Result r;
  auto sampler = [](int x, int y) { return x >= 10 && x < 13 && y == 4 ? 0.75 : 0.0; };
  ASSERT_TRUE(kx_coverage_scan::scanAndFill(kx_coverage_scan::Rect{0, 0, 40, 30}, 5, 3, sampler, r, 1 << 20));
  EXPECT_EQ(r.bounds.x0, 10);
  EXPECT_EQ(r.bounds.x1, 13);
  EXPECT_EQ(r.bounds.y0, 4);
  EXPECT_EQ(r.bounds.y1, 5);
  EXPECT_EQ(r.window.x0, 5);
  EXPECT_EQ(r.window.y0, 0);
  EXPECT_EQ(r.window.x1, 18);
  EXPECT_EQ(r.window.y1, 10);
  EXPECT_EQ(r.threads, 3u);
  EXPECT_EQ(r.coverage[static_cast<size_t>(4) * r.width + 5], 0.75f);
  EXPECT_FALSE(kx_coverage_scan::scanAndFill(kx_coverage_scan::Rect{0, 0, 40, 30}, 5, 3, sampler, r, 100));
  EXPECT_FALSE(kx_coverage_scan::scanAndFill(kx_coverage_scan::Rect{5, 0, 5, 30}, 5, 3, sampler, r, 1 << 20));
}

}  // namespace
