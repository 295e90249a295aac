// The distance-field kernels against the CPU field (KXMatteSDF) on a disc, a square and text-like
// outlines. The GPU field is jump flooding between cell indices and blurs its distance twice, the
// CPU's is an exact transform, so distances agree within about a pixel near the edge and the signs
// and normal directions agree; PoCL and the C++ form agree with each other.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_MatteSDF.h"
#include "kx_gpu_test_backend.h"
#include "kx_gpu_test_sdf.h"
#include "unit/kx_test_frames.h"

namespace {

const int kW = 96;
const int kH = 72;

// Coverage of a pixel by a disc, from sixteen sub-samples.
double sDisc(int x, int y, double cx, double cy, double r)
{
  int in = 0;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      in += std::hypot(x + (i + 0.5) / 4.0 - 0.5 - cx, y + (j + 0.5) / 4.0 - 0.5 - cy) < r;
    }
  }
  return in / 16.0;
}

bool sBox(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

struct KXFieldShape {
  const char* name;
  std::function<double(int, int)> alpha;
};

const KXFieldShape kFieldShapes[] = {
    {"Disc", [](int x, int y) { return sDisc(x, y, 47.5, 35.5, 22.0); }},
    {"Square", [](int x, int y) { return sBox(x, y, 28, 16, 68, 56) ? 1.0 : 0.0; }},
    // a "T" and an "O" with strokes 6 pixels wide, as glyph outlines rasterise
    {"TextLike",
     [](int x, int y) {
       const bool t = sBox(x, y, 10, 14, 44, 20) || sBox(x, y, 24, 20, 30, 58);
       const double ring = std::hypot(x - 68.0, y - 36.0);
       return t || (ring >= 14.0 && ring < 20.0) ? 1.0 : 0.0;
     }},
};

void PrintTo(const KXFieldShape& shape, std::ostream* os) { *os << shape.name; }

class DistanceFieldKernels : public ::testing::TestWithParam<KXFieldShape> {};

TEST_P(DistanceFieldKernels, AgreeWithTheCpuField)
{
  KXTestWorld matte(kW, kH, kKXGlassDepth32f);
  matte.fill([&](int x, int y) { return KXColor{1.0, 1.0, 1.0, GetParam().alpha(x, y)}; });
  KXMatteSDF cpu;
  ASSERT_TRUE(cpu.build(matte.world(), kW, kH, kKXGlassDepth32f, kW, kH, 0, 0, 0, 0, 0, 1, nullptr, 8, 3));

  std::string error;
  std::unique_ptr<KXKernelBackend> opencl = kxMakeOpenCLBackend(&error);
  ASSERT_NE(opencl, nullptr) << error;
  std::unique_ptr<KXKernelBackend> cppForm = kxMakeCppBackend(3);

  // the coverage as the GPU route computes it from the matte world (fitted to the layer)
  std::vector<float> coverage(static_cast<size_t>(kW) * kH);
  {
    std::vector<PixelF> pixels(coverage.size());
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) pixels[y * kW + x] = PixelF{static_cast<float>(matte.get(x, y).a), 1, 1, 1};
    }
    const int src = opencl->create(pixels.size() * sizeof(PixelF));
    const int dst = opencl->create(coverage.size() * sizeof(float));
    opencl->write(src, pixels.data(), pixels.size() * sizeof(PixelF));
    opencl->run("kx_sdf_coverage_from_matte", {src, dst},
                {kxWord(kW), kxWord(kH), kxWord(0), kxWord(0), kxWord(kW), kxWord(kH), kxWord(kW), kxWord(0), kxWord(0),
                 kxWord(0), kxWord(1)},
                kW, kH);
    opencl->read(dst, coverage.data(), coverage.size() * sizeof(float));
    for (size_t i = 0; i < coverage.size(); ++i) ASSERT_NEAR(coverage[i], pixels[i].alpha, 1e-5) << i;
  }

  KXKernelFieldOptions options;
  const KXKernelField onPocl = kxBuildFieldWithKernels(*opencl, coverage, kW, kH, options);
  const KXKernelField onCpp = kxBuildFieldWithKernels(*cppForm, coverage, kW, kH, options);

  double worstNear = 0.0;
  double worstDot = 1.0;
  int compared = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      ASSERT_NEAR(onPocl.distancePx[i], onCpp.distancePx[i], 1e-4) << x << "," << y;
      ASSERT_NEAR(onPocl.normalX[i], onCpp.normalX[i], 1e-4) << x << "," << y;
      ASSERT_NEAR(onPocl.normalY[i], onCpp.normalY[i], 1e-4) << x << "," << y;
      float d = 0.0f, nx = 0.0f, ny = 0.0f;
      KXMatteSDFSamplePackedDistanceNormal(&cpu, static_cast<double>(x) / (kW - 1), 1.0 - static_cast<double>(y) / (kH - 1),
                                           &d, &nx, &ny);
      const float g = onPocl.distancePx[i];
      if (std::fabs(d) > 1.5f) {
        EXPECT_EQ(d < 0.0f, g < 0.0f) << "sign at " << x << "," << y << ": cpu " << d << " gpu " << g;
      }
      if (std::fabs(d) <= 6.0f) {
        worstNear = std::max(worstNear, static_cast<double>(std::fabs(g - d)));
        ++compared;
      }
      const float lc = std::hypot(nx, ny);
      const float lg = std::hypot(onPocl.normalX[i], onPocl.normalY[i]);
      if (std::fabs(d) <= 2.0f && lc > 0.5f && lg > 0.5f) {
        worstDot = std::min(worstDot, static_cast<double>((nx * onPocl.normalX[i] + ny * onPocl.normalY[i]) / (lc * lg)));
      }
      // the packed grid carries the three grids
      EXPECT_EQ(onPocl.packed[i].red, onPocl.distancePx[i]);
      EXPECT_EQ(onPocl.packed[i].green, onPocl.normalX[i]);
      EXPECT_EQ(onPocl.packed[i].blue, onPocl.normalY[i]);
      EXPECT_FLOAT_EQ(onPocl.packed[i].alpha, std::min(1.0f, lg));
    }
  }
  RecordProperty("worst_distance_within_6px", std::to_string(worstNear));
  RecordProperty("worst_normal_cosine_within_2px", std::to_string(worstDot));
  EXPECT_GT(compared, 100);
  // jump flooding between cell indices, half-pixel offsets and two extra blurs: within 1.25 px
  EXPECT_LE(worstNear, 1.25);
  // normals point the same way within about 11 degrees at the edge
  EXPECT_GE(worstDot, 0.98);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DistanceFieldKernels, ::testing::ValuesIn(kFieldShapes),
                         [](const ::testing::TestParamInfo<KXFieldShape>& info) { return std::string(info.param.name); });

}  // namespace
