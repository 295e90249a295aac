// The kernels' own edge rules, on PoCL and through the C++ form alike: outputs one pixel wide or
// high, the frost and post-blur tap counts and their border sums, the packers' scales and strides,
// and the distance-field passes at their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kx_gpu_test_backend.h"
#include "kx_gpu_test_sdf.h"

namespace {

class KernelEdges : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override
  {
    if (GetParam() == "cpp") {
      be = kxMakeCppBackend(2);
    } else {
      std::string error;
      be = kxMakeOpenCLBackend(&error);
      ASSERT_NE(be, nullptr) << error;
    }
  }
  template <typename T>
  int upload(const std::vector<T>& v)
  {
    const int b = be->create(v.size() * sizeof(T));
    be->write(b, v.data(), v.size() * sizeof(T));
    return b;
  }
  template <typename T>
  std::vector<T> download(int b, size_t count)
  {
    std::vector<T> v(count);
    be->read(b, v.data(), count * sizeof(T));
    return v;
  }
  std::unique_ptr<KXKernelBackend> be;
};

const PixelF kSentinel = {7.0f, 7.0f, 7.0f, 7.0f};

bool sSame(const PixelF& a, const PixelF& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_P(KernelEdges, OnePixelWideOrHighOutputsWriteNothing)
{
  for (const auto& size : {std::make_pair(1, 6), std::make_pair(6, 1), std::make_pair(1, 1)}) {
    const int w = size.first;
    const int h = size.second;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    KXMetalParams params;
    std::memset(&params, 0, sizeof params);
    params.width = w;
    params.height = h;
    params.layerW = w;
    params.layerH = h;
    params.clearWidth = params.blurredWidth = params.matteWidth = w;
    params.clearHeight = params.blurredHeight = params.matteHeight = h;
    params.clearRowPixels = params.blurredRowPixels = params.matteRowPixels = w;
    params.outputRowPixels = static_cast<float>(w);
    params.shapeSource = 1;
    params.debugView = 1;
    const size_t cells = static_cast<size_t>(w) * h;
    const int clear = upload(std::vector<PixelF>(cells, PixelF{1, 0.5f, 0.5f, 0.5f}));
    const int p = be->create(sizeof params);
    be->write(p, &params, sizeof params);
    const int output = upload(std::vector<PixelF>(cells, kSentinel));
    const int premul = upload(std::vector<PixelF>(cells, kSentinel));
    const int weight = upload(std::vector<float>(cells, 7.0f));
    const std::vector<uint32_t> grid = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    be->run("kx_prism_veil_kernel", {clear, clear, output, p, clear}, grid, w, h);
    be->run("kx_prism_veil_post_source", {clear, clear, premul, weight, p, clear}, grid, w, h);
    be->run("kx_prism_veil_post_composite", {clear, clear, output, premul, weight, p, clear}, grid, w, h);
    for (const PixelF& q : download<PixelF>(output, cells)) EXPECT_TRUE(sSame(q, kSentinel));
    for (const PixelF& q : download<PixelF>(premul, cells)) EXPECT_TRUE(sSame(q, kSentinel));
    for (float q : download<float>(weight, cells)) EXPECT_EQ(q, 7.0f);
  }
}

// Frost taps each side: the radius plus 0.999, truncated, at most 200.
struct KXTapCase {
  float radius;
  int taps;
};

TEST_P(KernelEdges, FrostAndPostBlurTapCounts)
{
  for (const KXTapCase tc : {KXTapCase{5.0005f, 5}, KXTapCase{5.0f, 5}, KXTapCase{4.0005f, 4}, KXTapCase{0.0011f, 1},
                             KXTapCase{250.0f, 200}}) {
    SCOPED_TRACE(tc.radius);
    const int w = 2 * 210 + 1;
    const int centre = 210;
    std::vector<PixelF> impulse(w, PixelF{0, 0, 0, 0});
    impulse[centre] = PixelF{1, 1, 1, 1};
    const int src = upload(impulse);
    const int dst = be->create(w * sizeof(PixelF));
    be->run("kx_pixelf_blur_horizontal", {src, dst}, {kxWord(w), kxWord(1), kxWord(tc.radius)}, w, 1);
    const std::vector<PixelF> out = download<PixelF>(dst, w);
    EXPECT_GT(out[centre + tc.taps].red, 0.0f);
    EXPECT_GT(out[centre - tc.taps].red, 0.0f);
    EXPECT_EQ(out[centre + tc.taps + 1].red, 0.0f);
    EXPECT_EQ(out[centre - tc.taps - 1].red, 0.0f);

    // the post-blur passes take the same taps (vertical here: a column)
    const int srcWeight = upload(std::vector<float>(impulse.size(), 0.0f));
    const int dstPremul = be->create(w * sizeof(PixelF));
    const int dstWeight = be->create(w * sizeof(float));
    be->run("kx_post_blur_vertical", {src, srcWeight, dstPremul, dstWeight}, {kxWord(1), kxWord(w), kxWord(tc.radius)},
            1, w);
    const std::vector<PixelF> post = download<PixelF>(dstPremul, w);
    EXPECT_GT(post[centre + tc.taps].alpha, 0.0f);
    EXPECT_EQ(post[centre + tc.taps + 1].alpha, 0.0f);
  }
}

TEST_P(KernelEdges, RadiusUnderOneTapCopies)
{
  const std::vector<PixelF> src = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.9f, 0.8f, 0.7f, 0.6f}, {0.5f, 0.5f, 0.5f, 2.5f}};
  const int s = upload(src);
  const int d = be->create(src.size() * sizeof(PixelF));
  be->run("kx_pixelf_blur_vertical", {s, d}, {kxWord(1), kxWord(3), kxWord(0.0005f)}, 1, 3);
  const std::vector<PixelF> out = download<PixelF>(d, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sSame(out[i], src[i])) << i;
  const int sw = upload(std::vector<float>{0.25f, 0.5f, 1.0f});
  const int dw = be->create(3 * sizeof(float));
  be->run("kx_post_blur_horizontal", {s, sw, d, dw}, {kxWord(3), kxWord(1), kxWord(0.0f)}, 3, 1);
  EXPECT_EQ(download<float>(dw, 3), (std::vector<float>{0.25f, 0.5f, 1.0f}));
}

// Gaussian weight of offset o as the kernels take it.
float sWeight(int o, float radius)
{
  const float sigma = std::fmax(radius * 0.33333334f, 0.5f);
  return std::exp(-static_cast<float>(o * o) * 0.5f / (sigma * sigma));
}

TEST_P(KernelEdges, BorderSumsOfTheFrostAndPostBlurPasses)
{
  const int w = 12;
  const float radius = 3.0f;
  const int src = upload(std::vector<PixelF>(w, PixelF{1, 1, 1, 1}));
  const int dst = be->create(w * sizeof(PixelF));
  be->run("kx_pixelf_blur_horizontal", {src, dst}, {kxWord(w), kxWord(1), kxWord(radius)}, w, 1);
  const std::vector<PixelF> frost = download<PixelF>(dst, w);
  float all = 0.0f, inside = 0.0f;
  for (int o = -3; o <= 3; ++o) {
    all += sWeight(o, radius);
    if (o >= 0) inside += sWeight(o, radius);
  }
  // transparent black outside, divided by all 2r + 1 weights: the border darkens
  EXPECT_NEAR(frost[0].red, inside / all, 1e-6);
  EXPECT_NEAR(frost[w - 1].alpha, inside / all, 1e-6);
  EXPECT_NEAR(frost[6].green, 1.0f, 1e-6);

  // the post blur sums the taps inside the grid only and does not divide
  const int weight = upload(std::vector<float>(w, 1.0f));
  const int dstPremul = be->create(w * sizeof(PixelF));
  const int dstWeight = be->create(w * sizeof(float));
  be->run("kx_post_blur_horizontal", {src, weight, dstPremul, dstWeight}, {kxWord(w), kxWord(1), kxWord(radius)}, w, 1);
  const std::vector<float> sums = download<float>(dstWeight, w);
  EXPECT_NEAR(sums[0], inside, 1e-5);
  EXPECT_NEAR(sums[6], all, 1e-5);
  EXPECT_NEAR(download<PixelF>(dstPremul, w)[0].blue, inside, 1e-5);
}

TEST_P(KernelEdges, PackersScaleAndStride)
{
  const int w = 3;
  const int h = 2;
  // 8 bits: rows 5 pixels apart; every channel times 1/255 in single precision
  std::vector<KXPixel8> p8(5 * h, KXPixel8{9, 9, 9, 9});
  p8[0] = KXPixel8{255, 0, 128, 1};
  p8[5 + 2] = KXPixel8{64, 200, 255, 3};
  const int s8 = upload(p8);
  const int d8 = be->create(w * h * sizeof(PixelF));
  be->run("kx_pack_argb8_to_pixelf", {s8, d8}, {kxWord(w), kxWord(h), kxWord(5)}, w, h);
  std::vector<PixelF> out = download<PixelF>(d8, w * h);
  const float k8 = 1.0f / 255.0f;
  EXPECT_EQ(out[0].alpha, 255.0f * k8);
  EXPECT_EQ(out[0].green, 128.0f * k8);
  EXPECT_EQ(out[0].blue, 1.0f * k8);
  EXPECT_EQ(out[w + 2].red, 200.0f * k8);  // second row read 5 pixels on, written 3 on
  EXPECT_EQ(out[w + 2].blue, 3.0f * k8);

  // 16 bits: a row length below the width reads rows the width apart; white is 32768
  std::vector<KXPixel16> p16(w * h, KXPixel16{0, 0, 0, 0});
  p16[w] = KXPixel16{32768, 16384, 65535, 1};
  const int s16 = upload(p16);
  const int d16 = be->create(w * h * sizeof(PixelF));
  be->run("kx_pack_argb16_to_pixelf", {s16, d16}, {kxWord(w), kxWord(h), kxWord(1)}, w, h);
  out = download<PixelF>(d16, w * h);
  EXPECT_EQ(out[w].alpha, 1.0f);
  EXPECT_EQ(out[w].red, 0.5f);
  EXPECT_EQ(out[w].green, 65535.0f * (1.0f / 32768.0f));
  EXPECT_EQ(out[w].blue, 1.0f / 32768.0f);

  // the host's float BGRA order and back, rows 4 pixels apart on the host side
  std::vector<KXPixelBGRA128> bgra(4 * h, KXPixelBGRA128{-1, -1, -1, -1});
  bgra[4 + 1] = KXPixelBGRA128{0.25f, 0.5f, 0.75f, 1.5f};
  const int sb = upload(bgra);
  const int db = be->create(w * h * sizeof(PixelF));
  be->run("kx_pack_bgra128_to_pixelf", {sb, db}, {kxWord(w), kxWord(h), kxWord(4)}, w, h);
  out = download<PixelF>(db, w * h);
  EXPECT_TRUE(sSame(out[w + 1], PixelF{1.5f, 0.75f, 0.5f, 0.25f}));
  const int back = upload(std::vector<KXPixelBGRA128>(4 * h, KXPixelBGRA128{9, 9, 9, 9}));
  be->run("kx_unpack_pixelf_to_bgra128", {db, back}, {kxWord(w), kxWord(h), kxWord(4)}, w, h);
  const std::vector<KXPixelBGRA128> host = download<KXPixelBGRA128>(back, 4 * h);
  EXPECT_EQ(std::memcmp(&host[4 + 1], &bgra[4 + 1], sizeof(KXPixelBGRA128)), 0);
  EXPECT_EQ(host[3].blue, 9.0f);  // the row's padding pixel is left alone
  EXPECT_EQ(host[7].alpha, 9.0f);
}

TEST_P(KernelEdges, CoverageFromSegmentsCountsSixteenSamples)
{
  // a square from (2, 2) to (6, 4.5): full cells inside, half a cell on the lower edge
  const std::vector<float> square = {2, 2, 6, 2, 1, 6, 2, 6, 4.5f, 1, 6, 4.5f, 2, 4.5f, 1, 2, 4.5f, 2, 2, 1};
  const int segments = upload(square);
  const int coverage = be->create(8 * 8 * sizeof(float));
  be->run("kx_sdf_coverage_from_segments", {segments, coverage}, {kxWord(4), kxWord(8), kxWord(8), kxWord(0), kxWord(0)},
          8, 8);
  std::vector<float> c = download<float>(coverage, 64);
  EXPECT_EQ(c[3 * 8 + 3], 1.0f);
  EXPECT_EQ(c[4 * 8 + 3], 0.5f);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[3 * 8 + 6], 0.0f);
  // the grid's origin moves the samples; no segments give no coverage
  be->run("kx_sdf_coverage_from_segments", {segments, coverage}, {kxWord(4), kxWord(8), kxWord(8), kxWord(1), kxWord(1)},
          8, 8);
  c = download<float>(coverage, 64);
  EXPECT_EQ(c[2 * 8 + 2], 1.0f);
  be->run("kx_sdf_coverage_from_segments", {segments, coverage}, {kxWord(0), kxWord(8), kxWord(8), kxWord(0), kxWord(0)},
          8, 8);
  for (float v : download<float>(coverage, 64)) EXPECT_EQ(v, 0.0f);
}

// Seeds, flooding and assembly of a whole grid, without the blurs.
std::vector<float> sAssemble(KXKernelBackend& be, const std::vector<float>& coverageGrid, int w, int h, int* steps)
{
  const size_t cells = coverageGrid.size();
  const int coverage = be.create(cells * sizeof(float));
  be.write(coverage, coverageGrid.data(), cells * sizeof(float));
  const int mask = be.create(cells);
  const int in[2] = {be.create(cells * 8), be.create(cells * 8)};
  const int out[2] = {be.create(cells * 8), be.create(cells * 8)};
  const int distance = be.create(cells * sizeof(float));
  be.run("kx_sdf_jfa_init", {coverage, mask, in[0], out[0]}, {kxWord(w), kxWord(h)}, w, h);
  int a = 0;
  *steps = 0;
  for (int s = kxJfaFirstStep(w, h); s >= 1; s /= 2, ++*steps) {
    be.run("kx_sdf_jfa_step", {in[a], in[1 - a]}, {kxWord(w), kxWord(h), kxWord(s)}, w, h);
    be.run("kx_sdf_jfa_step", {out[a], out[1 - a]}, {kxWord(w), kxWord(h), kxWord(s)}, w, h);
    a = 1 - a;
  }
  be.run("kx_sdf_assemble_signed", {in[a], out[a], mask, coverage, distance}, {kxWord(w), kxWord(h)}, w, h);
  std::vector<float> d(cells);
  be.read(distance, d.data(), cells * sizeof(float));
  return d;
}

TEST_P(KernelEdges, JumpFloodingAtItsLimits)
{
  int steps = 0;
  // a 2 x 2 grid floods in one step of size 1
  std::vector<float> d = sAssemble(*be, {1.0f, 0.0f, 0.0f, 0.0f}, 2, 2, &steps);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(d[0], -0.5f);
  EXPECT_EQ(d[1], 0.5f);
  EXPECT_FLOAT_EQ(d[3], std::sqrt(2.0f) - 0.5f);
  // nothing covered: far outside everywhere; everything covered: far inside
  for (float v : sAssemble(*be, std::vector<float>(12, 0.49f), 4, 3, &steps)) EXPECT_EQ(v, 1e6f);
  for (float v : sAssemble(*be, std::vector<float>(12, 0.5f), 4, 3, &steps)) EXPECT_EQ(v, -1e6f);
  EXPECT_EQ(kxJfaFirstStep(1000, 300), 512);
  EXPECT_EQ(kxJfaFirstStep(1024, 8), 512);
  EXPECT_EQ(kxJfaFirstStep(1025, 8), 1024);
  // a partly covered edge cell takes its sub-pixel distance from the coverage
  d = sAssemble(*be, {1.0f, 0.3f, 0.0f, 1.0f, 0.3f, 0.0f}, 3, 2, &steps);
  EXPECT_FLOAT_EQ(d[1], 0.2f);
}

TEST_P(KernelEdges, RefinementBandAndGate)
{
  // a vertical segment at x = 10 from y = -100 to 100 (one edge of a large outline) over 40 x 1 cells
  const std::vector<float> segment = {10, -100, 10, 100, 1};
  const int segments = upload(segment);
  for (int gate : {0, 1}) {
    std::vector<float> grid(40, 30.0f);
    grid[12] = 2.0f;  // assembled near the edge
    const int distance = upload(grid);
    be->run("kx_sdf_polygon_refine", {segments, distance},
            {kxWord(1), kxWord(24.0f), kxWord(gate), kxWord(40), kxWord(1), kxWord(0), kxWord(0)}, 40, 1);
    const std::vector<float> d = download<float>(distance, 40);
    EXPECT_EQ(d[12], 2.5f) << "gate " << gate;
    // cell 30 is 20.5 px from the segment: rewritten only when the band gates on the segment distance
    EXPECT_EQ(d[30], gate ? 20.5f : 30.0f) << "gate " << gate;
    // cell 35 is 25.5 px away, beyond the band either way
    EXPECT_EQ(d[35], 30.0f) << "gate " << gate;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, KernelEdges, ::testing::Values(std::string("opencl"), std::string("cpp")),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
