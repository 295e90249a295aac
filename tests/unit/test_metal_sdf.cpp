// The Metal distance-field handle on the Metal-like device with the test's own kernels: the order
// of its passes, its routes, its grow-only buffers and its not-ready answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_MatteSDFGpuMetal.h"
#include "kx_test_metal.h"
#include "test_cpu_worlds.h"

using kx_test_metal::MetalFixture;

namespace {

class MetalSdf : public MetalFixture {
 protected:
  void SetUp() override
  {
    MetalFixture::SetUp();
    handle = KXMatteSDFGpuCreate();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override
  {
    // The handle goes before the base fixture is torn down, the reverse of the order in SetUp.
    KXMatteSDFGpuDestroy(handle);
    MetalFixture::TearDown();
  }
  // A coverage grid of W x H with a centred square inside.
  KXMatteSDFGpuBuildInput input(int W, int H, int passes = 4)
  {
    // The returned input points into this member, so a later call to input() refills the storage
    // an earlier input refers to and may move it. Use an input before asking for the next one, or
    // clear its coverage pointer.
    coverage.assign(static_cast<size_t>(W) * H, 0.0f);
    // Integer division sets the square's edges: 40 x 20 fills rows 5 to 14 and columns 10 to 29. A
    // width of 1 gives an empty column range, so the coverage stays all zero.
    for (int y = H / 4; y < 3 * H / 4; ++y) {
      for (int x = W / 4; x < 3 * W / 4; ++x) coverage[static_cast<size_t>(y) * W + x] = 1.0f;
    }
    KXMatteSDFGpuBuildInput in = {};
    in.coverage = coverage.data();
    in.width = W;
    in.height = H;
    in.fullWidth = W;
    in.fullHeight = H;
    in.normalBlurPasses = passes;
    in.blendCoverageNormals = 1;
    return in;
  }
  static long count(const std::vector<std::string>& run, const char* name)
  {
    return std::count(run.begin(), run.end(), std::string(name));
  }
  // The jump-flooding steps of the record, in order.
  static std::vector<int> steps()
  {
    std::vector<int> out;
    for (const KXMtlDispatchRecord& r : kxMtlDispatchLog()) {
      if (r.kernel == "kx_sdf_jfa_step") out.push_back(static_cast<int>(out.size()));
    }
    return out;
  }
  KXMatteSDFGpu* handle = nullptr;
  std::vector<float> coverage;
};

struct FloodCase {
  const char* name;
  int W, H;
  // Halving from the largest power of two strictly below the longer side down to 1: 300 starts at
  // 256 and takes 9 steps, 1024 starts at 512 and takes 10, 1025 starts at 1024 and takes 11.
  int stepsPerSet;
  bool copyBack;  // the last step wrote B, so the seeds are copied back into A
};

class MetalSdfFlood : public MetalSdf, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(MetalSdfFlood, JumpFloodingStepsFromTheLargestPowerOfTwoBelowTheLongerSide)
{
  const FloodCase& c = GetParam();
  const KXMatteSDFGpuBuildInput in = input(c.W, c.H);
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  EXPECT_TRUE(KXMatteSDFGpuReady(handle));
  const std::vector<std::string> run = kernelsRun();
  // Two seed sets are flooded one after the other, hence the factor of two.
  EXPECT_EQ(count(run, "kx_sdf_jfa_step"), 2 * c.stepsPerSet);
  // Copies: coverage, 2 per odd blur count (one for the normal source blur), normal source,
  // two edge normals, and one per seed set when the flood ends in B.
  long seedCopies = 0;
  // A seed copy is told apart from the other float copies by its grid, which is twice the field's
  // width: 600 for the 300 x 300 case.
  for (const KXMtlDispatchRecord& r : kxMtlDispatchLog()) {
    if (r.kernel == "kx_sdf_copy_float" && r.grid.width == static_cast<unsigned>(2 * c.W)) ++seedCopies;
  }
  // Steps alternate between A and B, so an odd number of them ends in B and costs one copy for
  // each of the two sets; an even number costs none.
  EXPECT_EQ(seedCopies, c.copyBack ? 2 : 0);
}

// The cases sit on both sides of the power-of-two edge (1024 and 1025) and include the smallest
// grid, 2 x 2, whose only step is 1.
INSTANTIATE_TEST_SUITE_P(Cases, MetalSdfFlood,
                         ::testing::Values(FloodCase{"TwoByTwo", 2, 2, 1, true},
                                           FloodCase{"ThousandByThreeHundred", 1000, 300, 10, false},
                                           FloodCase{"ThreeHundredSquare", 300, 300, 9, true},
                                           FloodCase{"TenTwentyFourByEight", 1024, 8, 10, false},
                                           FloodCase{"TenTwentyFiveByEight", 1025, 8, 11, true}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

TEST_F(MetalSdf, PassesRunInTheirOrderInOneCommandBuffer)
{
  // Three normal passes is an odd count, so the copy after each axis's blur shows up in the
  // expected list.
  const KXMatteSDFGpuBuildInput in = input(40, 20, 3);
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  std::vector<std::string> expected = {"kx_sdf_copy_float"};
  // Six coverage blurs are an even count, so no copy follows them before the seeds are
  // initialised.
  expected.insert(expected.end(), 6, "kx_sdf_blur_3x3");
  expected.push_back("kx_sdf_jfa_init");
  for (int set = 0; set < 2; ++set) {
    expected.insert(expected.end(), 6, "kx_sdf_jfa_step");  // 32 .. 1: six steps, ending in A
  }
  expected.push_back("kx_sdf_assemble_signed");
  // no refinement, so the distance is not blurred (as on the CPU); the normal source once
  expected.push_back("kx_sdf_copy_float");
  // A single blur is odd, so it has a copy on either side: one to load the source, one to bring
  // the result back.
  expected.push_back("kx_sdf_blur_3x3");
  expected.push_back("kx_sdf_copy_float");
  expected.push_back("kx_sdf_compute_normals");
  expected.insert(expected.end(), 2, "kx_sdf_copy_float");
  for (int axis = 0; axis < 2; ++axis) {
    expected.insert(expected.end(), 3, "kx_sdf_blur_3x3");
    expected.push_back("kx_sdf_copy_float");
  }
  expected.push_back("kx_sdf_normal_edge_lock_blend");
  expected.push_back("kx_sdf_pack_to_pixelf");
  // Comparing the whole list catches an extra or missing pass as well as a changed order.
  EXPECT_EQ(kernelsRun(), expected);
  // Threadgroups use the pipeline's whole capacity: no bound of sixteen rows here.
  EXPECT_EQ(kxMtlDispatchLog()[0].threadgroup.width, 32u);
  EXPECT_EQ(kxMtlDispatchLog()[0].threadgroup.height, 32u);
}

TEST_F(MetalSdf, NormalBlurPassesAreClampedToTwoAndSix)
{
  // Pairs of requested and effective pass counts; 0 and 1 are raised to 2, and 9 is lowered to 6.
  for (const auto& passes : {std::make_pair(0, 2), std::make_pair(1, 2), std::make_pair(9, 6)}) {
    kxMtlClearDispatchLog();
    const KXMatteSDFGpuBuildInput in = input(16, 16, passes.first);
    // For a request of 9 this is 7 + 2 * 6 = 19 blurs, and for 0 or 1 it is 7 + 2 * 2 = 11.
    ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
    // 6 coverage, 1 normal source, then the normals' passes on each axis.
    EXPECT_EQ(count(kernelsRun(), "kx_sdf_blur_3x3"), 7 + 2 * passes.second) << passes.first;
  }
}

TEST_F(MetalSdf, PolygonRefinementRunsOnlyWithSegments)
{
  KXMatteSDFGpuBuildInput in = input(16, 16);
  // Five floats per segment, so these ten values go with a segmentCount of 2.
  const std::vector<float> segments = {1, 1, 10, 1, 1, 10, 1, 10, 10, 1};
  // The flag alone is not enough: without segments the build still succeeds and simply skips the
  // refinement.
  in.polygonRefine = 1;
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  EXPECT_EQ(count(kernelsRun(), "kx_sdf_polygon_refine"), 0);
  kxMtlClearDispatchLog();
  in.segments = segments.data();
  in.segmentCount = 2;
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  EXPECT_EQ(count(kernelsRun(), "kx_sdf_polygon_refine"), 1);
  EXPECT_EQ(handle->segmentCapacity, 2);
  // a refined distance is blurred twice, as the CPU field blurs its refined distance:
  // 6 coverage, 2 distance, 1 normal source, 4 and 4 normals
  EXPECT_EQ(count(kernelsRun(), "kx_sdf_blur_3x3"), 17);
}

TEST_F(MetalSdf, BuffersOnlyGrow)
{
  KXMatteSDFGpuBuildInput in = input(30, 20);
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  EXPECT_EQ(handle->pixelCapacity, 600);
  // Kept to compare addresses later: a smaller build must reuse this very buffer.
  KXMtlBuffer* packed = handle->dPackedSdf;
  in = input(10, 10);
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  // 10 x 10 needs 100 cells and fits in the 600 already held, so the capacity stays while the
  // reported width follows the new grid.
  EXPECT_EQ(handle->pixelCapacity, 600);
  EXPECT_EQ(handle->dPackedSdf, packed);
  EXPECT_EQ(KXMatteSDFGpuWidth(handle), 10);
  const long buffers = kxMtlLiveObjects(kKXMtlBuffer);
  in = input(40, 20);
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  // 40 x 20 is 800 cells, more than 600, so the buffers are made anew at the larger size.
  EXPECT_EQ(handle->pixelCapacity, 800);
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlBuffer), buffers) << "the eighteen per-cell buffers were replaced, not added";
}

TEST_F(MetalSdf, DegenerateAndMissingInputs)
{
  EXPECT_EQ(KXMatteSDFGpuBuild(nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  KXMatteSDFGpuBuildInput in = input(10, 10);
  ASSERT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  EXPECT_TRUE(KXMatteSDFGpuReady(handle));
  KXMatteSDFGpuBuildInput none = in;
  none.coverage = nullptr;
  EXPECT_EQ(KXMatteSDFGpuBuild(handle, &none), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(KXMatteSDFGpuReady(handle)) << "argument errors leave readiness alone";
  in = input(1, 10);
  // A grid one cell wide is not an error, but it yields no field, so success alone doesn't mean
  // ready; callers must ask KXMatteSDFGpuReady.
  EXPECT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_NONE);
  EXPECT_FALSE(KXMatteSDFGpuReady(handle));
  EXPECT_EQ(KXMatteSDFGpuWidth(handle), 10) << "the last build that reached the grid";
  EXPECT_EQ(KXMatteSDFGpuBuildFromSegments(handle, &in), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(MetalSdf, AFailedCommandBufferLeavesTheFieldNotReady)
{
  KXMatteSDFGpuBuildInput in = input(10, 10);
  KXMtlStandInFaults f;
  f.commandBufferError = true;
  kxMtlSetFaults(f);
  EXPECT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_FALSE(KXMatteSDFGpuReady(handle));
}

TEST_F(MetalSdf, BufferFailuresAndMissingPipelines)
{
  KXMatteSDFGpuBuildInput in = input(10, 10);
  KXMtlStandInFaults f;
  // Lets five buffers through and then fails, so the allocation stops partway through the per-cell
  // set.
  f.buffersBeforeFailure = 5;
  kxMtlSetFaults(f);
  EXPECT_EQ(KXMatteSDFGpuBuild(handle, &in), PF_Err_OUT_OF_MEMORY);
  // Capacity stays at zero after a partial allocation, so the handle doesn't claim room it lacks.
  EXPECT_EQ(handle->pixelCapacity, 0);
  kxMtlResetFaults();
  KXMatteSDFGpu* other = KXMatteSDFGpuCreate();
  // Starting from fresh faults drops the buffer limit, leaving the missing function as the only
  // cause of failure.
  f = KXMtlStandInFaults();
  f.missingFunctions = {"kx_sdf_jfa_step"};
  kxMtlSetFaults(f);
  EXPECT_EQ(KXMatteSDFGpuBuild(other, &in), PF_Err_INTERNAL_STRUCT_DAMAGED);
  kxMtlResetFaults();
  EXPECT_EQ(KXMatteSDFGpuBuild(other, &in), PF_Err_NONE) << "missing pipelines are made by a later build";
  KXMatteSDFGpuDestroy(other);
}

TEST_F(MetalSdf, SegmentsWorldAndHostBufferRoutesComputeTheCoverageFirst)
{
  KXMatteSDFGpuBuildInput in = input(12, 10);
  // With no coverage given, the field can only come from the segments.
  in.coverage = nullptr;
  const std::vector<float> segments = {1, 1, 10, 1, 1, 10, 1, 10, 10, 1};
  in.segments = segments.data();
  in.segmentCount = 2;
  ASSERT_EQ(KXMatteSDFGpuBuildFromSegments(handle, &in), PF_Err_NONE);
  EXPECT_EQ(kernelsRun().front(), "kx_sdf_coverage_from_segments");
  EXPECT_TRUE(KXMatteSDFGpuReady(handle));

  // Cleared so that the first entries of the log belong to this route.
  kxMtlClearDispatchLog();
  KXTestWorld matte(12, 10, kKXGlassDepth16u);
  KXMatteSDFGpuBuildInput base = input(12, 10);
  base.coverage = nullptr;
  ASSERT_EQ(KXMatteSDFGpuBuildFromMatteWorld(handle, matte.world(), kKXGlassDepth16u, &base, 1, 0, 0, 0, 0, 0),
            PF_Err_NONE);
  std::vector<std::string> run = kernelsRun();
  // Stops the test before the indexing below if the run is too short.
  ASSERT_GE(run.size(), 3u);
  EXPECT_EQ(run[0], "kx_pack_argb16_to_pixelf");
  EXPECT_EQ(run[1], "kx_sdf_coverage_from_matte");
  EXPECT_EQ(kxMtlDispatchLog()[1].valuesSize, 44u);

  kxMtlClearDispatchLog();
  KXMtlDevice* device = kxMtlCreateSystemDefaultDevice();
  // Sixteen bytes per pixel, 1920 in all, which exactly fits 10 rows of 12 pixels. At 13 pixels
  // per row, 10 rows would need 2080.
  KXMtlBuffer* host = kxMtlDeviceNewBuffer(device, 12 * 10 * 16, 0);
  ASSERT_EQ(KXMatteSDFGpuBuildFromMatteMetalBuffer(handle, host, kKXGlassDepth32f, 12, 10, 12, &base, 1, 0, 0, 0, 0,
                                                   0),
            PF_Err_NONE);
  run = kernelsRun();
  EXPECT_EQ(run[0], "kx_pack_bgra128_to_pixelf");
  EXPECT_EQ(run[1], "kx_sdf_coverage_from_matte");
  // Rows wider than the buffer holds: refused before any work.
  EXPECT_EQ(KXMatteSDFGpuBuildFromMatteMetalBuffer(handle, host, kKXGlassDepth32f, 12, 10, 13, &base, 1, 0, 0, 0, 0,
                                                   0),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The handle was ready from the build before, so this refusal withdraws readiness, unlike the
  // null coverage argument in DegenerateAndMissingInputs.
  EXPECT_FALSE(KXMatteSDFGpuReady(handle));
  EXPECT_EQ(KXMatteSDFGpuBuildFromMatteMetalBuffer(handle, host, kKXGlassDepth8u, 12, 10, 12, &base, 1, 0, 0, 0, 0,
                                                   0),
            PF_Err_BAD_CALLBACK_PARAM)
      << "the host's GPU format is float only";
  kxMtlReleaseAs(host);
  kxMtlReleaseAs(device);
}

TEST_F(MetalSdf, AMatteWorldNarrowerThanTwoPixelsGivesNoField)
{
  // The world is 1 wide although the base input says 12, so it is the world's own size that
  // decides. This route returns an error, where a plain build of a 1-wide grid returns none.
  KXTestWorld matte(1, 10, kKXGlassDepth32f);
  KXMatteSDFGpuBuildInput base = input(12, 10);
  base.coverage = nullptr;
  EXPECT_EQ(KXMatteSDFGpuBuildFromMatteWorld(handle, matte.world(), kKXGlassDepth32f, &base, 1, 0, 0, 0, 0, 0),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_FALSE(KXMatteSDFGpuReady(handle));
}

TEST_F(MetalSdf, CreationNeedsADeviceAndAQueue)
{
  KXMtlStandInFaults f;
  f.noQueue = true;
  kxMtlSetFaults(f);
  // Counted after SetUp, whose handle already holds live objects. An equal count afterwards shows
  // that the failed creation released whatever it had made before the queue was refused.
  const long live = kxMtlLiveObjectsTotal();
  EXPECT_EQ(KXMatteSDFGpuCreate(), nullptr);
  EXPECT_EQ(kxMtlLiveObjectsTotal(), live);
}

}  // namespace
