// The OpenCL distance field of the Windows form on the machine's OpenCL device (PoCL): against a
// float reference of its passes on small grids, against the CPU field on a disc, the segment route
// on a square, grow-only buffers, the per-thread object and its host references, and with scripted
// OpenCL calls the two diagnostics it writes.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "Windows/KXPrismVeil_OpenCLMatteSDF.h"
#include "Windows/KXPrismVeil_OpenCLRender.h"
#include "test_host_in_process.h"
#include "test_opencl_device_offer.h"
#include "test_opencl_fakes.h"
#include "unit/kx_test_frames.h"

namespace {

// ---- A float reference of the passes ------------------------------------------------------------

struct RefField {
  // Distances are in cells, negative inside the shape. The normals end up as the blended values
  // that are also packed.
  std::vector<float> distance, normalX, normalY;
  std::vector<PixelF> packed;
  // Counts the flood of the inside seeds; the outside flood starts at the same step and so takes
  // equally many.
  int jfaSteps = 0;
  bool copiedBack = false;
};

// Each pass weights the 3 x 3 neighbourhood 1 2 1, 2 4 2, 1 2 1 and divides by their sum, 16. Zero
// passes leave the grid as it is.
void sRefBlur(std::vector<float>& a, int w, int h, int passes)
{
  std::vector<float> b(a.size());
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float sum = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // Clamping repeats the border cells, so the weights still add up to 16 there and a
            // constant grid stays constant.
            const int sx = std::min(std::max(x + dx, 0), w - 1);
            const int sy = std::min(std::max(y + dy, 0), h - 1);
            sum += static_cast<float>((dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1)) * a[sy * w + sx];
          }
        }
        b[y * w + x] = sum / 16.0f;
      }
    }
    a.swap(b);
  }
}

// The cell a flood has found nearest so far; a negative x means none yet.
struct Seed {
  int x, y;
};

// Jump flooding: each step lets a cell adopt a closer seed from its eight neighbours s cells away,
// and s halves down to 1. A start of 4 runs steps 4, 2 and 1.
void sRefJfa(std::vector<Seed>& seeds, int w, int h, int start, int* steps)
{
  std::vector<Seed> next(seeds.size());
  for (int s = start; s >= 1; s /= 2) {
    ++*steps;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        Seed best = seeds[y * w + x];
        // A cell without a seed starts at the largest distance, so the first seed it meets wins.
        long bestD = best.x < 0 ? LONG_MAX : static_cast<long>(best.x - x) * (best.x - x) + (best.y - y) * (best.y - y);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int nx = x + dx * s, ny = y + dy * s;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const Seed c = seeds[ny * w + nx];
            if (c.x < 0) continue;
            const long d = static_cast<long>(c.x - x) * (c.x - x) + static_cast<long>(c.y - y) * (c.y - y);
            // Strictly closer, so on a tie the cell keeps its own seed, or else the first one met
            // in row order.
            if (d < bestD) {
              bestD = d;
              best = c;
            }
          }
        }
        // Written to a second grid so that the whole step reads the seeds of the step before;
        // updating in place would make the result depend on scan order.
        next[y * w + x] = best;
      }
    }
    seeds.swap(next);
  }
}

// Runs the passes in order: seeds from coverage at one half, two floods, signed distance, normals
// from its gradient, optional blending with coverage normals, blur, and packing. Both grids must
// have at least one cell, and coverage holds w * h values in row order.
RefField sReference(const std::vector<float>& coverage, int w, int h, bool blend, int normalPasses)
{
  RefField r;
  const size_t n = coverage.size();
  std::vector<float> normalCoverage = coverage;
  // This blurred copy feeds the coverage gradients alone; the inside test and the edge refinement
  // below need the raw values.
  sRefBlur(normalCoverage, w, h, 6);
  std::vector<Seed> inside(n), outside(n);
  for (size_t i = 0; i < n; ++i) {
    // Exactly one half counts as inside. Each cell seeds one of the two sets, so a fully covered
    // grid leaves the outside set empty.
    const bool in = coverage[i] >= 0.5f;
    const Seed self{static_cast<int>(i % w), static_cast<int>(i / w)};
    inside[i] = in ? self : Seed{-1, -1};
    outside[i] = in ? Seed{-1, -1} : self;
  }
  const int start = kxGpuSdfJfaStartStep(w, h);
  sRefJfa(inside, w, h, start, &r.jfaSteps);
  int outsideSteps = 0;
  sRefJfa(outside, w, h, start, &outsideSteps);
  // The steps alternate between two buffers, so an odd count ends in the second one and needs a
  // copy back.
  r.copiedBack = r.jfaSteps % 2 == 1;
  r.distance.assign(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
    const bool in = coverage[i] >= 0.5f;
    // An inside cell measures to the nearest outside cell and the other way round, so a cell never
    // finds itself at distance zero.
    const Seed s = in ? outside[i] : inside[i];
    float d;
    if (s.x < 0) {
      // With no opposite cell in the grid, as in the EmptyCoverage and FullCoverage rows, a large
      // finite value stands for far away and keeps the sign.
      d = in ? -1e6f : 1e6f;
    } else {
      // The edge lies halfway between two cell centres, hence the half cell off: direct neighbours
      // across it get -0.5 and 0.5, and a seed 3 cells away gives 2.5.
      const float e = std::sqrt(static_cast<float>((s.x - x) * (s.x - x) + (s.y - y) * (s.y - y))) - 0.5f;
      d = in ? -std::max(0.0f, e) : std::max(0.0f, e);
    }
    const float c = coverage[i];
    // Partial coverage places the edge within a cell. In FiveByThreeOddLastStep the 0.6 column
    // starts at -0.5 and becomes 0.5 - 0.6 = -0.1. Empty and full cells carry no such detail and
    // keep their distance.
    if (std::fabs(d) <= 1.5f && c > 1e-4f && c < 1.0f - 1e-4f && std::fabs(0.5f - c) < std::fabs(d)) d = 0.5f - c;
    r.distance[i] = d;
  }
  // unrefined, so the distance itself is not blurred, as on the CPU
  sRefBlur(r.distance, w, h, kxGpuSdfDistanceBlurPasses(false));
  // Normals come from a smoother copy, while r.distance stays as it is for the output and the
  // weights below.
  std::vector<float> source = r.distance;
  sRefBlur(source, w, h, 1);
  r.normalX.assign(n, 0.0f);
  r.normalY.assign(n, 0.0f);
  auto at = [&](const std::vector<float>& g, int x, int y) {
    return g[std::min(std::max(y, 0), h - 1) * w + std::min(std::max(x, 0), w - 1)];
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float gx = at(source, x + 1, y) - at(source, x - 1, y);
      // Upper row minus lower row, so a positive y component points towards smaller row numbers.
      const float gy = at(source, x, y - 1) - at(source, x, y + 1);
      const float gl = std::sqrt(gx * gx + gy * gy);
      float nx = 1.0f, ny = 0.0f;
      if (gl > 1e-5f) {
        // The difference spans two cells, so a slope of one gives gl = 2 and a unit normal. Where
        // the field flattens, say gl = 1, the normal shrinks to length 0.5.
        const float k = std::min(1.0f, 0.5f * gl) / gl;
        nx = gx * k;
        ny = gy * k;
      }
      if (blend) {
        // Coverage falls towards the outside while distance rises, so the sign is turned to make
        // both gradients point outward.
        const float ax = -(at(normalCoverage, x + 1, y) - at(normalCoverage, x - 1, y));
        const float ay = -(at(normalCoverage, x, y - 1) - at(normalCoverage, x, y + 1));
        const float al = std::sqrt(ax * ax + ay * ay);
        if (al > 1e-5f) {
          // The coverage normal counts fully at the edge and fades out at 6 cells. At a distance
          // of 3 with al of 0.125 or more, the weight is 0.5.
          const float wgt = std::min(std::max((6.0f - std::fabs(r.distance[y * w + x])) / 6.0f, 0.0f), 1.0f) *
                            std::min(std::max(8.0f * al, 0.0f), 1.0f);
          nx = nx + (ax / al - nx) * wgt;
          ny = ny + (ay / al - ny) * wgt;
          const float l = std::sqrt(nx * nx + ny * ny);
          // Blending restores unit length. Two opposite directions can cancel out, and then the
          // fixed direction (1, 0) avoids a division by almost zero.
          if (l > 1e-5f) {
            nx /= l;
            ny /= l;
          } else {
            nx = 1.0f;
            ny = 0.0f;
          }
        }
      }
      r.normalX[y * w + x] = nx;
      r.normalY[y * w + x] = ny;
    }
  }
  // Kept from before the blur, so the final mix can bring back the sharp normals near the edge.
  std::vector<float> edgeX = r.normalX, edgeY = r.normalY;
  const int passes = std::min(std::max(normalPasses, 2), 6);
  sRefBlur(r.normalX, w, h, passes);
  sRefBlur(r.normalY, w, h, passes);
  r.packed.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // The share of unblurred normal is 1 at the edge and 0 from 4 cells on; at a distance of 1 it
    // is 0.75.
    const float t = std::min(std::max((4.0f - std::fabs(r.distance[i])) / 4.0f, 0.0f), 1.0f);
    float nx = r.normalX[i] + (edgeX[i] - r.normalX[i]) * t;
    float ny = r.normalY[i] + (edgeY[i] - r.normalY[i]) * t;
    const float l = std::sqrt(nx * nx + ny * ny);
    // Only lengths above one are cut back; shorter normals keep their length, which is packed as
    // alpha. The negated test below also turns a NaN length into a zero normal.
    if (l > 1.0f) {
      nx /= l;
      ny /= l;
    } else if (!(l > 1e-5f)) {
      nx = ny = 0.0f;
    }
    r.normalX[i] = nx;
    r.normalY[i] = ny;
    // Order in the pixel: alpha is the normal's length, red the distance, green and blue the
    // normal's x and y.
    r.packed[i] = PixelF{std::min(std::max(std::sqrt(nx * nx + ny * ny), 0.0f), 1.0f), r.distance[i], nx, ny};
  }
  return r;
}

// ---- Fixture: a host with the machine's OpenCL device -----------------------------------------

class OpenCLMatteSDFTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    host = kxTestHostInProcess();
    // An ASSERT in the helper returns from the helper alone; this wrapper stops the setup as well,
    // before a test can use a device index of -1.
    ASSERT_NO_FATAL_FAILURE(kxTestOfferOpenCLDevice(*host, &device, &input));
    in_data = kxTestInDataOf(*host);
  }
  cl_context context() { return static_cast<cl_context>(host->gpuDevices().device(static_cast<A_u_long>(device)).context); }
  // The field covers the full frame with no crop. Coverage is passed as a pointer, so the caller's
  // vector must outlive the build; the world and segment routes pass null.
  KXMatteSDFGpuBuildInput gridInput(int w, int h, const float* coverage)
  {
    KXMatteSDFGpuBuildInput in{};
    in.coverage = coverage;
    in.width = in.fullWidth = w;
    in.height = in.fullHeight = h;
    in.normalBlurPasses = 3;
    in.blendCoverageNormals = 1;
    in.edgeBandPx = 3.0f;
    return in;
  }
  void grow();  // the body of BuffersOnlyGrow, on a thread of its own

  std::unique_ptr<KXSimHost> host;
  long device = -1;
  PF_InData in_data{};
  PF_SmartRenderInput input{};
  // Points at input, so a test that changes input.device_index changes what the next call through
  // binding sees.
  PF_SmartRenderExtra binding{&input, nullptr};
};

// Absolute up to a magnitude of 20, relative above it: the 1e6 of a grid without an edge is
// allowed to differ by 10, since a float cannot hold 2e-4 there.
double sTolerance(float v)
{
  return std::max(2e-4, 1e-5 * std::fabs(v));
}

// The last two fields are worked out by hand and check the reference's own schedule, not the
// device.
struct GridRow {
  const char* name;
  int width;
  int height;
  std::function<float(int x, int y)> coverage;
  int steps;         // jump-flooding steps per seed set
  bool copiedBack;   // the last step wrote the B buffer
};

// The larger side sets the steps: 2 gives 1; 4 gives 2, 1; 5 gives 4, 2, 1; 9 gives 8, 4, 2, 1.
// The rows thus cover odd and even counts, plus grids with no edge.
const GridRow kGridRows[] = {
    {"TwoByTwoOneStep", 2, 2, [](int x, int y) { return x == 0 && y == 0 ? 1.0f : 0.0f; }, 1, true},
    {"FourByFourEvenSteps", 4, 4, [](int x, int y) { return x + y < 3 ? 1.0f : 0.25f; }, 2, false},
    {"FiveByThreeOddLastStep", 5, 3, [](int x, int) { return x < 2 ? 0.9f : (x == 2 ? 0.6f : 0.0f); }, 3, true},
    {"DiscNineBySeven", 9, 7,
     [](int x, int y) {
       const float d = std::hypot(x - 4.0f, y - 3.0f);
       return std::min(std::max(3.0f - d, 0.0f), 1.0f);
     },
     4, false},
    {"EmptyCoverage", 4, 3, [](int, int) { return 0.0f; }, 2, false},
    {"FullCoverage", 3, 4, [](int, int) { return 1.0f; }, 2, false},
};

class OpenCLMatteSDFReference : public OpenCLMatteSDFTest, public ::testing::WithParamInterface<GridRow> {};

TEST_P(OpenCLMatteSDFReference, PassesAgreeWithTheFloatReference)
{
  const GridRow& row = GetParam();
  std::vector<float> coverage(static_cast<size_t>(row.width) * row.height);
  for (int y = 0; y < row.height; ++y) {
    for (int x = 0; x < row.width; ++x) coverage[y * row.width + x] = row.coverage(x, y);
  }
  // Blending and the 3 blur passes must match what gridInput asks of the device, or the two sides
  // would compute different fields.
  const RefField ref = sReference(coverage, row.width, row.height, true, 3);
  EXPECT_EQ(ref.jfaSteps, row.steps);
  EXPECT_EQ(ref.copiedBack, row.copiedBack);

  KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
  ASSERT_NE(sdf, nullptr) << KXGetLastOpenCLCompileError();
  const KXMatteSDFGpuBuildInput in = gridInput(row.width, row.height, coverage.data());
  ASSERT_EQ(KXOpenCLMatteSDFBuild(sdf, &in), PF_Err_NONE);
  ASSERT_TRUE(kxOpenCLSdfReadyForUse(sdf));
  ASSERT_EQ(sdf->hostCopy.size(), coverage.size());
  for (size_t i = 0; i < coverage.size(); ++i) {
    const PixelF& got = sdf->hostCopy[i];
    const PixelF& want = ref.packed[i];
    EXPECT_NEAR(got.red, want.red, sTolerance(want.red)) << "distance at " << i;
    EXPECT_NEAR(got.green, want.green, 2e-4) << "normal x at " << i;
    EXPECT_NEAR(got.blue, want.blue, 2e-4) << "normal y at " << i;
    EXPECT_NEAR(got.alpha, want.alpha, 2e-4) << "normal length at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, OpenCLMatteSDFReference, ::testing::ValuesIn(kGridRows),
                         [](const ::testing::TestParamInfo<GridRow>& info) { return std::string(info.param.name); });

// Strictly below: a side of 1024 starts at 512, while 1025 starts at 1024.
TEST(OpenCLMatteSDFSteps, StartStepIsTheLargestPowerOfTwoBelowTheLargerSide)
{
  EXPECT_EQ(kxGpuSdfJfaStartStep(2, 2), 1);
  EXPECT_EQ(kxGpuSdfJfaStartStep(1000, 300), 512);
  EXPECT_EQ(kxGpuSdfJfaStartStep(300, 300), 256);
  EXPECT_EQ(kxGpuSdfJfaStartStep(1024, 8), 512);
  EXPECT_EQ(kxGpuSdfJfaStartStep(1025, 8), 1024);
}

TEST_F(OpenCLMatteSDFTest, WorldRouteAgreesWithTheCpuFieldOnADisc)
{
  const int kW = 64, kH = 48;
  KXTestWorld matte(kW, kH, kKXGlassDepth8u);
  matte.fill([](int x, int y) { return KXColor{1, 1, 1, std::hypot(x - 30.0, y - 22.0) < 14.0 ? 1.0 : 0.0}; });
  KXMatteSDF cpu;
  ASSERT_TRUE(cpu.build(matte.world(), kW, kH, kKXGlassDepth8u, kW, kH, 0, 0, 0, 0, 0, 1, nullptr, 8, 3));

  KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
  ASSERT_NE(sdf, nullptr);
  // No coverage from the host here; the device derives it from the matte world passed to the
  // build.
  KXMatteSDFGpuBuildInput in = gridInput(kW, kH, nullptr);
  ASSERT_EQ(KXOpenCLMatteSDFBuildFromMatteWorld(sdf, matte.world(), kKXGlassDepth8u, &in, 0, 1, 0, 0, 0, 0),
            PF_Err_NONE);
  ASSERT_TRUE(kxOpenCLSdfReadyForUse(sdf));
  double worstNear = 0.0;
  int compared = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float d = 0, nx = 0, ny = 0;
      // The sampler takes coordinates from 0 to 1 with v running upwards, so row 0 is read at v =
      // 1 and cell kW - 1 at u = 1.
      KXMatteSDFSamplePackedDistanceNormal(&cpu, static_cast<double>(x) / (kW - 1), 1.0 - static_cast<double>(y) / (kH - 1),
                                           &d, &nx, &ny);
      const float g = sdf->hostCopy[static_cast<size_t>(y) * kW + x].red;
      // Signs are compared only away from the edge, where a small difference between the two
      // methods cannot flip them.
      if (std::fabs(d) > 1.5f) {
        EXPECT_EQ(d < 0.0f, g < 0.0f) << x << "," << y;
      }
      if (std::fabs(d) <= 6.0f) {
        worstNear = std::max(worstNear, static_cast<double>(std::fabs(g - d)));
        ++compared;
      }
    }
  }
  // Without this check the tolerance below would pass even if no cell lay near the edge.
  EXPECT_GT(compared, 100);
  EXPECT_LE(worstNear, 1.25);  // jump flooding between cell indices
}

TEST_F(OpenCLMatteSDFTest, SegmentRouteOnASquare)
{
  // A 20 x 20 square from (6, 6) to (26, 26) in a 32 x 32 grid, counter-clockwise records.
  const float s[] = {6, 6, 26, 6, 1, 26, 6, 26, 26, 1, 26, 26, 6, 26, 1, 6, 26, 6, 6, 1};
  KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
  ASSERT_NE(sdf, nullptr);
  KXMatteSDFGpuBuildInput in = gridInput(32, 32, nullptr);
  // A record is five floats, the two end points followed by one more, so the 20 values make 4
  // segments. The shape comes from them alone, as coverage stays null.
  in.segments = s;
  in.segmentCount = 4;
  in.polygonRefine = 1;
  in.blendCoverageNormals = 0;
  in.exactBandGate = 1;
  in.edgeBandPx = 24.0f;
  ASSERT_EQ(KXOpenCLMatteSDFBuildFromSegments(sdf, &in), PF_Err_NONE);
  ASSERT_TRUE(kxOpenCLSdfReadyForUse(sdf));
  auto at = [&](int x, int y) { return sdf->hostCopy[static_cast<size_t>(y) * 32 + x].red; };
  // The centre cells are 9.5 pixels from the nearest sides; the blurs round off the ridge there.
  EXPECT_LT(at(16, 16), -8.5f);
  EXPECT_GT(at(16, 16), -9.6f);
  // Row 10 has its centre at y = 10.5, which is 4.5 from the side at 6; row 2 has it at 2.5, which
  // is 3.5 away on the other side.
  EXPECT_NEAR(at(16, 10), -4.5f, 0.3f);  // cell centres, 4.5 pixels below the top side
  EXPECT_NEAR(at(16, 2), 3.5f, 0.3f);    // and 3.5 pixels above it
  EXPECT_LT(at(8, 16), 0.0f);
  EXPECT_GT(at(30, 16), 0.0f);
}

// Separates two outcomes: a grid or world one cell thin is no error but leaves no field ready,
// whereas missing input is reported as a bad parameter.
TEST_F(OpenCLMatteSDFTest, DegenerateGridsAndWorldsBuildNothing)
{
  KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
  ASSERT_NE(sdf, nullptr);
  std::vector<float> coverage(8, 1.0f);
  KXMatteSDFGpuBuildInput oneRow = gridInput(8, 1, coverage.data());
  EXPECT_EQ(KXOpenCLMatteSDFBuild(sdf, &oneRow), PF_Err_NONE);
  EXPECT_FALSE(kxOpenCLSdfReadyForUse(sdf));
  KXTestWorld thin(1, 8, kKXGlassDepth8u);
  KXMatteSDFGpuBuildInput in = gridInput(8, 8, nullptr);
  EXPECT_EQ(KXOpenCLMatteSDFBuildFromMatteWorld(sdf, thin.world(), kKXGlassDepth8u, &in, 0, 1, 0, 0, 0, 0), PF_Err_NONE);
  EXPECT_FALSE(kxOpenCLSdfReadyForUse(sdf));
  EXPECT_EQ(KXOpenCLMatteSDFBuild(sdf, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(KXOpenCLMatteSDFBuildFromSegments(sdf, &in), PF_Err_BAD_CALLBACK_PARAM);  // no segments
}

TEST_F(OpenCLMatteSDFTest, BuffersOnlyGrow)
{
  // A new thread gets a new thread-local object. On the test's own thread an earlier, larger
  // build, such as the 64 x 48 one, could already have raised the capacity past the 256 expected.
  std::thread render([&] { grow(); });
  render.join();
}

void OpenCLMatteSDFTest::grow()
{
  KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
  ASSERT_NE(sdf, nullptr);
  std::vector<float> coverage(16 * 16, 0.0f);
  coverage[5 * 16 + 5] = 1.0f;
  KXMatteSDFGpuBuildInput big = gridInput(16, 16, coverage.data());
  ASSERT_EQ(KXOpenCLMatteSDFBuild(sdf, &big), PF_Err_NONE);
  const cl_mem packed = sdf->dPackedSdf;
  KXMatteSDFGpuBuildInput small = gridInput(4, 4, coverage.data());
  ASSERT_EQ(KXOpenCLMatteSDFBuild(sdf, &small), PF_Err_NONE);
  // The smaller grid reuses the 16 x 16 buffers, so capacity and handle stay, while the host copy
  // follows the current grid of 16 cells.
  EXPECT_EQ(sdf->pixelCapacity, 256);
  EXPECT_EQ(sdf->dPackedSdf, packed);
  EXPECT_EQ(sdf->hostCopy.size(), 16u);
  std::vector<float> larger(20 * 20, 0.0f);
  KXMatteSDFGpuBuildInput bigger = gridInput(20, 20, larger.data());
  ASSERT_EQ(KXOpenCLMatteSDFBuild(sdf, &bigger), PF_Err_NONE);
  // Growth goes to exactly the 20 x 20 cells needed.
  EXPECT_EQ(sdf->pixelCapacity, 400);
}

cl_uint sReferenceCount(cl_context context)
{
  cl_uint count = 0;
  clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
  return count;
}

TEST_F(OpenCLMatteSDFTest, ThreadObjectGivesBackTheHostsContextWhenTheThreadEnds)
{
  const cl_uint before = sReferenceCount(context());
  // The object is released by its thread's exit, and join returns after that, so the count can be
  // compared right afterwards.
  std::thread render([&] {
    KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
    ASSERT_NE(sdf, nullptr);
    EXPECT_EQ(kxGetThreadLocalGpuSdf(&in_data, &binding), sdf);  // the same object, attached again
    EXPECT_GT(sReferenceCount(context()), before);
  });
  render.join();
  EXPECT_EQ(sReferenceCount(context()), before);
}

TEST_F(OpenCLMatteSDFTest, AnotherDeviceIndexReattachesWithANewProgram)
{
  std::string why;
  const long second = host->gpuDevices().addOpenCLDevice(true, &why);
  ASSERT_GE(second, 0) << why;
  std::thread render([&] {
    KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
    ASSERT_NE(sdf, nullptr) << gKXLastOpenCLCompileError.ownText();
    const cl_context firstContext = sdf->context;
    // The second entry has a context of its own. The object must keep its address but drop
    // everything tied to the first context, because a program belongs to the context it was built
    // in.
    input.device_index = static_cast<A_u_long>(second);
    ASSERT_EQ(kxGetThreadLocalGpuSdf(&in_data, &binding), sdf) << gKXLastOpenCLCompileError.ownText();
    EXPECT_NE(sdf->context, firstContext);
    EXPECT_EQ(sdf->context, host->gpuDevices().device(static_cast<A_u_long>(second)).context);
    EXPECT_NE(sdf->program, nullptr);
    EXPECT_EQ(kxOpenCLThreadDeviceIndex(), second);
  });
  render.join();
}

TEST_F(OpenCLMatteSDFTest, RenderRouteUploadsTheMatteUnlessItNeedsTheExternalMapping)
{
  const int kW = 48, kH = 32;
  KXTestWorld matte(kW, kH, kKXGlassDepth16u);
  matte.fill([](int x, int y) { return KXColor{1, 1, 1, std::hypot(x - 20.0, y - 16.0) < 9.0 ? 1.0 : 0.0}; });
  KXGlassRenderFrame frame;
  kxInitRenderFrame(&frame);
  frame.fitMatteToLayer = 1;
  KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
  ASSERT_NE(sdf, nullptr);
  EXPECT_TRUE(kxOpenCLBuildRenderMatteSDF(sdf, &in_data, &binding, matte.world(), nullptr, frame, kKXGlassDepth16u, kW,
                                          kH, 8, 3, 1.0));
  EXPECT_EQ(sdf->width, kW);
  EXPECT_EQ(sdf->height, kH);
  EXPECT_LT(sdf->hostCopy[16 * kW + 20].red, -5.0f);  // the disc's centre lies deep inside
  // Cell (44, 2) is about 27.8 cells from the disc's centre, so some 18.8 beyond its radius of 9.
  EXPECT_GT(sdf->hostCopy[2 * kW + 44].red, 5.0f);
  // A matte placed by the external mapping is never uploaded as it stands.
  frame.matteOutputAligned = 0;
  frame.externalMappingValid = 1;
  EXPECT_FALSE(kxOpenCLBuildRenderMatteSDF(sdf, &in_data, &binding, matte.world(), nullptr, frame, kKXGlassDepth16u,
                                           kW, kH, 8, 3, 1.0));
  EXPECT_FALSE(kxOpenCLBuildRenderMatteSDF(sdf, &in_data, &binding, nullptr, nullptr, frame, kKXGlassDepth16u, kW, kH,
                                           8, 3, 1.0));
}

// ---- Scripted calls --------------------------------------------------------------------------

TEST_F(OpenCLMatteSDFTest, FailedFirstAttachKeepsNoObjectAndTheNextTriesAgain)
{
  // Declared before the thread and outliving its join, so what the thread releases on exit is
  // still counted by the fake table.
  KXFakeOpenCLScope fake;
  std::thread render([&] {
    // The device record is made first; then the object's own retain of the context fails.
    PF_Err made = PF_Err_NONE;
    ASSERT_NE(kxOpenCLThreadDeviceData(&in_data, input.device_index, &made), nullptr);
    kxFakeOpenCL().fail["retainContext"] = -5;
    EXPECT_EQ(kxGetThreadLocalGpuSdf(&in_data, &binding), nullptr);
    // Succeeding on the same thread shows that the failed attempt was not remembered.
    kxFakeOpenCL().fail.clear();
    EXPECT_NE(kxGetThreadLocalGpuSdf(&in_data, &binding), nullptr);
  });
  render.join();
  // Read after the join, since the thread's device record and object hold their references until
  // the thread ends.
  EXPECT_EQ(kxFakeOpenCL().contextBalance, 0);
  EXPECT_EQ(kxFakeOpenCL().queueBalance, 0);
  EXPECT_EQ(kxFakeOpenCL().programsLive, 0);
  EXPECT_EQ(kxFakeOpenCL().kernelsLive, 0);
}

TEST_F(OpenCLMatteSDFTest, MissingKernelIsNamedAndNothingIsKept)
{
  KXFakeOpenCLScope fake;
  std::thread render([&] {
    PF_Err made = PF_Err_NONE;
    ASSERT_NE(kxOpenCLThreadDeviceData(&in_data, input.device_index, &made), nullptr);
    // Kernels created before this one succeed, so the zero count below also proves that a partly
    // filled set is given back.
    kxFakeOpenCL().failKernel = "kx_sdf_jfa_step";
    kxFakeOpenCL().failKernelStatus = -46;
    EXPECT_EQ(kxGetThreadLocalGpuSdf(&in_data, &binding), nullptr);
    EXPECT_STREQ(KXGetLastOpenCLCompileError(), "OpenCL SDF kernel missing: kx_sdf_jfa_step (-46)");
  });
  render.join();
  EXPECT_EQ(kxFakeOpenCL().kernelsLive, 0);
  EXPECT_EQ(kxFakeOpenCL().programsLive, 0);
  gKXLastOpenCLCompileError.clear();
}

TEST_F(OpenCLMatteSDFTest, FailedFinishLeavesTheFieldNotReadyWithoutAHostCopy)
{
  KXOpenCLMatteSDF* sdf = kxGetThreadLocalGpuSdf(&in_data, &binding);
  ASSERT_NE(sdf, nullptr);
  std::vector<float> coverage(16, 1.0f);
  KXMatteSDFGpuBuildInput in = gridInput(4, 4, coverage.data());
  // A good build first, so there is a ready field and a host copy that the failing builds must
  // discard.
  ASSERT_EQ(KXOpenCLMatteSDFBuild(sdf, &in), PF_Err_NONE);
  KXOpenCLCalls calls = kxOpenCLDefaultCalls();
  calls.finish = [](cl_command_queue) -> cl_int { return CL_OUT_OF_RESOURCES; };
  kxSetOpenCLCalls(&calls);
  EXPECT_EQ(KXOpenCLMatteSDFBuild(sdf, &in), PF_Err_OUT_OF_MEMORY);
  // The table is a local variable, so it is uninstalled before the checks, which could otherwise
  // leave it installed past its lifetime.
  kxSetOpenCLCalls(nullptr);
  EXPECT_FALSE(kxOpenCLSdfReadyForUse(sdf));
  EXPECT_TRUE(sdf->hostCopy.empty());
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), "finish SDF readback: OpenCL error -5");
  // With finish working again, the read is the one call that fails, and its status maps to a
  // different error than running out of resources.
  calls.finish = clFinish;
  calls.enqueueReadBuffer = [](cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint, const cl_event*,
                               cl_event*) -> cl_int { return CL_INVALID_VALUE; };
  kxSetOpenCLCalls(&calls);
  EXPECT_EQ(KXOpenCLMatteSDFBuild(sdf, &in), PF_Err_BAD_CALLBACK_PARAM);
  kxSetOpenCLCalls(nullptr);
  EXPECT_FALSE(kxOpenCLSdfReadyForUse(sdf));
  // The stored message outlives this test, so it is emptied for those that run later.
  gKXLastOpenCLCompileError.clear();
}

}  // namespace

#endif
