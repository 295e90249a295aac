// The exact squared distance transform and the 3 x 3 grid blur of the CPU distance field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KXPrismVeil_MatteSDF.h"

namespace {

// Every squared distance by brute force: the nearest set cell over the whole mask.
std::vector<float> sBruteForce(const std::vector<uint8_t>& mask, int w, int h)
{
  std::vector<float> out(mask.size(), KXMatteSDF::kInfDistanceSq);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
          if (!mask[j * w + i]) continue;
          const float d = static_cast<float>((x - i) * (x - i) + (y - j) * (y - j));
          out[y * w + x] = std::min(out[y * w + x], d);
        }
      }
    }
  }
  return out;
}

// The transform as two passes of the one-dimensional envelope, rows with 0 and 1e10 first.
std::vector<float> sEnvelopeBothPasses(const std::vector<uint8_t>& mask, int w, int h)
{
  const int n = std::max(w, h);
  std::vector<float> f(n), d(n), rows(mask.size()), out(mask.size());
  std::vector<int64_t> z(n + 1);
  std::vector<int> v(n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f[x] = mask[y * w + x] ? 0.0f : KXMatteSDF::kInfDistanceSq;
    KXMatteSDF::distanceTransform1D(f.data(), w, d.data(), v.data(), z.data());
    for (int x = 0; x < w; ++x) rows[y * w + x] = d[x];
  }
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) f[y] = rows[y * w + x];
    KXMatteSDF::distanceTransform1D(f.data(), h, d.data(), v.data(), z.data());
    for (int y = 0; y < h; ++y) out[y * w + x] = d[y];
  }
  return out;
}

std::vector<uint8_t> sRandomMask(std::mt19937& rng, int w, int h, double density, size_t* count)
{
  std::bernoulli_distribution set(density);
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h);
  *count = 0;
  for (uint8_t& m : mask) {
    m = set(rng) ? 1 : 0;
    *count += m;
  }
  return mask;
}

TEST(MatteSDFTransform, EnvelopeOfParabolasIsTheMinimumOverAllCells)
{
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(0, 400);
  for (int n : {1, 2, 3, 17, 64}) {
    std::vector<float> f(n), d(n);
    std::vector<int64_t> z(n + 1);
    std::vector<int> v(n);
    for (int trial = 0; trial < 20; ++trial) {
      for (float& x : f) x = static_cast<float>(value(rng));
      KXMatteSDF::distanceTransform1D(f.data(), n, d.data(), v.data(), z.data());
      for (int q = 0; q < n; ++q) {
        float best = KXMatteSDF::kInfDistanceSq;
        for (int i = 0; i < n; ++i) best = std::min(best, static_cast<float>((q - i) * (q - i)) + f[i]);
        ASSERT_EQ(d[q], best) << "n " << n << " q " << q;
      }
    }
  }
}

// Columns as the column pass meets them: squared row distances up to the width of a 4K frame
// mixed with rows that found no set cell (kInfDistanceSq), so that the intersections of the
// parabolas fall far below and far above the column and on both sides of zero; every value is the
// exact minimum over all cells, worked out in 64-bit integers.
TEST(MatteSDFTransform, EnvelopeIsExactWithFarRowsAndEmptyRows)
{
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> rowDistance(0, 3839);
  std::bernoulli_distribution empty(0.4);
  for (int n : {2, 5, 333, 2160, 4099}) {
    std::vector<float> f(n), d(n);
    std::vector<int64_t> z(n + 1);
    std::vector<int> v(n);
    for (int trial = 0; trial < 4; ++trial) {
      for (float& x : f) {
        const int64_t r = rowDistance(rng);
        x = empty(rng) ? KXMatteSDF::kInfDistanceSq : static_cast<float>(r * r);
      }
      KXMatteSDF::distanceTransform1D(f.data(), n, d.data(), v.data(), z.data());
      for (int q = 0; q < n; ++q) {
        int64_t best = std::numeric_limits<int64_t>::max();
        for (int i = 0; i < n; ++i) best = std::min(best, int64_t{q - i} * (q - i) + static_cast<int64_t>(f[i]));
        ASSERT_EQ(d[q], static_cast<float>(best)) << "n " << n << " q " << q;
      }
    }
  }
}

TEST(MatteSDFTransform, SquaredDistancesAreExact)
{
  std::mt19937 rng(11);
  struct Case {
    int w, h;
    double density;
  };
  // sparse masks leave whole rows and columns without a set cell
  for (const Case& c : {Case{1, 1, 1.0}, Case{1, 9, 0.3}, Case{9, 1, 0.3}, Case{23, 17, 0.02}, Case{40, 31, 0.2},
                        Case{33, 35, 0.7}}) {
    size_t count = 0;
    const std::vector<uint8_t> mask = sRandomMask(rng, c.w, c.h, c.density, &count);
    std::vector<float> out;
    KXMatteSDF::buildSquaredDistance(mask, count, c.w, c.h, out);
    const std::vector<float> expected = sBruteForce(mask, c.w, c.h);
    if (count > 0) {
      EXPECT_EQ(out, expected) << c.w << "x" << c.h;
    }
    EXPECT_EQ(out, sEnvelopeBothPasses(mask, c.w, c.h)) << "the row pass gives what the envelope gives";
  }
}

TEST(MatteSDFTransform, NoSetCellGivesTheInfiniteDistanceEverywhere)
{
  const std::vector<uint8_t> mask(12, 0);
  std::vector<float> out(3, 5.0f);
  KXMatteSDF::buildSquaredDistance(mask, 0, 4, 3, out);
  EXPECT_EQ(out, std::vector<float>(12, 1e10f));
  // a mask of the wrong size has no usable feature either
  KXMatteSDF::buildSquaredDistance(std::vector<uint8_t>(5, 1), 5, 4, 3, out);
  EXPECT_EQ(out, std::vector<float>(12, 1e10f));
}

TEST(MatteSDFTransform, TheSameOnOneAndManyThreads)
{
  std::mt19937 rng(3);
  size_t count = 0;
  const std::vector<uint8_t> mask = sRandomMask(rng, 301, 257, 0.001, &count);
  std::vector<float> one, many;
  KXMatteSDF::buildSquaredDistance(mask, count, 301, 257, one, 1);
  KXMatteSDF::buildSquaredDistance(mask, count, 301, 257, many, 7);
  EXPECT_EQ(one, many);

  std::vector<float> grid(one.begin(), one.end());
  std::vector<float> grid7(grid);
  KXMatteSDF::blurScalarGrid(grid, 301, 257, 3, 1);
  KXMatteSDF::blurScalarGrid(grid7, 301, 257, 3, 7);
  EXPECT_EQ(grid, grid7);
}

TEST(MatteSDFTransform, BlurIsTheBinomialKernelWithClampedBorders)
{
  const int w = 5, h = 4;
  std::vector<float> grid(w * h, 0.0f);
  grid[2 * w + 2] = 16.0f;  // an impulse inside
  KXMatteSDF::blurScalarGrid(grid, w, h, 1);
  const float expected[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool near = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
      EXPECT_EQ(grid[y * w + x], near ? expected[y - 1][x - 1] : 0.0f) << x << "," << y;
    }
  }

  // An impulse in the corner: the clamped taps outside fall back on it, 3 x 3 of 16.
  std::vector<float> corner(w * h, 0.0f);
  corner[0] = 16.0f;
  KXMatteSDF::blurScalarGrid(corner, w, h, 1);
  EXPECT_EQ(corner[0], 9.0f);
  EXPECT_EQ(corner[1], 3.0f);
  EXPECT_EQ(corner[w], 3.0f);
  EXPECT_EQ(corner[w + 1], 1.0f);

  std::vector<float> flat(w * h, 0.75f);
  KXMatteSDF::blurScalarGrid(flat, w, h, 6);
  EXPECT_EQ(flat, std::vector<float>(w * h, 0.75f));
}

TEST(MatteSDFTransform, BlurLeavesGridsItCannotFilter)
{
  std::vector<float> row = {0, 4, 0, 0};
  KXMatteSDF::blurScalarGrid(row, 4, 1, 2);
  EXPECT_EQ(row, (std::vector<float>{0, 4, 0, 0})) << "one row";
  std::vector<float> wrong = {0, 4, 0};
  KXMatteSDF::blurScalarGrid(wrong, 2, 2, 2);
  EXPECT_EQ(wrong, (std::vector<float>{0, 4, 0})) << "fewer values than cells";
  std::vector<float> none = {0, 4, 0, 0};
  KXMatteSDF::blurScalarGrid(none, 2, 2, 0);
  EXPECT_EQ(none, (std::vector<float>{0, 4, 0, 0})) << "no pass";
}

}  // namespace

namespace {

// Grids taller or wider than float holds q * q exactly (beyond 4,096 cells).
struct KXLongGridCase {
  const char* name;
  int w, h;
  double density;  // of set cells over the whole grid
  bool endsOnly;   // set cells only in the first and last few rows or columns
};

void PrintTo(const KXLongGridCase& c, std::ostream* os) { *os << c.name; }

class MatteSDFTransformLongGrid : public ::testing::TestWithParam<KXLongGridCase> {};

// Exact squared distances by brute force over the set cells, in 64-bit integers.
std::vector<int64_t> sBruteForceExact(const std::vector<uint8_t>& mask, int w, int h)
{
  std::vector<std::pair<int, int>> cells;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask[static_cast<size_t>(y) * w + x]) cells.emplace_back(x, y);
  std::vector<int64_t> out(mask.size(), std::numeric_limits<int64_t>::max());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t best = std::numeric_limits<int64_t>::max();
      for (const auto& c : cells) {
        const int64_t dx = x - c.first, dy = y - c.second;
        best = std::min(best, dx * dx + dy * dy);
      }
      out[static_cast<size_t>(y) * w + x] = best;
    }
  return out;
}

}  // namespace

TEST_P(MatteSDFTransformLongGrid, MatchesBruteForce)
{
  const KXLongGridCase& c = GetParam();
  std::mt19937 rng(29);
  std::bernoulli_distribution set(c.density);
  std::vector<uint8_t> mask(static_cast<size_t>(c.w) * c.h, 0);
  size_t count = 0;
  const int along = std::max(c.w, c.h);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const int at = c.h > c.w ? y : x;
      const bool candidate = !c.endsOnly || at < 3 || at >= along - 3;
      if (candidate && set(rng)) {
        mask[static_cast<size_t>(y) * c.w + x] = 1;
        ++count;
      }
    }
  ASSERT_GT(count, 0u);
  std::vector<float> out;
  KXMatteSDF::buildSquaredDistance(mask, count, c.w, c.h, out, 1);
  const std::vector<int64_t> expected = sBruteForceExact(mask, c.w, c.h);
  ASSERT_EQ(out.size(), expected.size());
  size_t wrong = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double e = static_cast<double>(expected[i]);
    // Exact wherever float holds the value; beyond 2^24 within float's own rounding.
    const bool ok = e < 16777216.0 ? out[i] == static_cast<float>(expected[i])
                                   : std::fabs(out[i] - e) <= e * 2.4e-7;
    if (!ok && wrong++ < 5) {
      ADD_FAILURE() << "cell " << i % c.w << "," << i / c.w << ": " << out[i] << " instead of " << expected[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
  std::vector<float> many;
  KXMatteSDF::buildSquaredDistance(mask, count, c.w, c.h, many, 5);
  EXPECT_EQ(out, many);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatteSDFTransformLongGrid,
    ::testing::Values(KXLongGridCase{"Tall5x9000Sparse", 5, 9000, 0.02, false},
                      KXLongGridCase{"Tall3x12000AtBothEnds", 3, 12000, 0.5, true},
                      KXLongGridCase{"Wide9000x4Sparse", 9000, 4, 0.02, false},
                      KXLongGridCase{"Wide6000x3AtBothEnds", 6000, 3, 0.5, true}),
    [](const ::testing::TestParamInfo<KXLongGridCase>& info) { return std::string(info.param.name); });
