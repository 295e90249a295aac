// The sums of the separable blurs: the register blocks of every instruction-set form give, element
// for element, the bits of the plain loop that multiplies and adds each tap in ascending order, for
// floats and doubles, in the horizontal layout (taps one pixel apart) and the vertical one (taps one
// row apart).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_SeparableBlur.h"

namespace {

struct KXSumCase {
  const char* name;
  ptrdiff_t tapStride;
  int taps;
  int kBegin, kEnd;  // relative to -taps .. taps
  size_t count;      // elements summed, not a whole number of blocks
};

void PrintTo(const KXSumCase& c, std::ostream* os) { *os << c.name; }

class SeparableBlurSums : public ::testing::TestWithParam<KXSumCase> {};

// The plain loop: each tap multiplied and added in ascending order; with a divisor, each sum is
// divided by it afterwards.
template <typename T>
std::vector<T> sPlainLoopSums(const KXSumCase& c, const T* origin, const std::vector<T>& weights, const T* divisor)
{
  std::vector<T> want(c.count);
  for (size_t e = 0; e < c.count; ++e) {
    T acc = T(0);
    for (int k = c.kBegin; k <= c.kEnd; ++k) {
      const T product = weights[k + c.taps] * origin[static_cast<ptrdiff_t>(e) + k * c.tapStride];
      acc = acc + product;
    }
    want[e] = divisor ? acc / *divisor : acc;
  }
  return want;
}

// `sums(got)` in every form the processor runs gives `want`, bit for bit.
template <typename T, typename Sums>
void sExpectBitsInEveryForm(const std::vector<T>& want, Sums sums)
{
  for (KXCpuForm form : {kKXCpuFormBaseline, kKXCpuFormAvx2}) {
    if (!kxCpuFormSupported(form)) continue;
    SCOPED_TRACE(form == kKXCpuFormAvx2 ? "AVX2 form" : "baseline form");
    kxSetCpuFormForTest(form);
    ASSERT_EQ(kxActiveCpuForm(), form);
    std::vector<T> got(want.size());
    sums(got.data());
    kxSetCpuFormForTest(-1);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0);
  }
}

template <typename T>
void sExpectPlainLoopBits(const KXSumCase& c, const T* divisor = nullptr)
{
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> value(-1.0, 2.0);
  const size_t pad = static_cast<size_t>(c.taps) * static_cast<size_t>(c.tapStride);
  std::vector<T> data(c.count + 2 * pad + 64), weights(2 * c.taps + 1);
  for (T& v : data) v = static_cast<T>(value(rng));
  for (T& w : weights) w = static_cast<T>(value(rng));
  const T* origin = data.data() + pad;
  sExpectBitsInEveryForm(sPlainLoopSums(c, origin, weights, divisor), [&](T* got) {
    kxBlurSumTaps(origin, c.tapStride, c.kBegin, c.kEnd, weights.data(), c.taps, c.count, got, divisor);
  });
}

}  // namespace

TEST_P(SeparableBlurSums, FloatsGiveThePlainLoopsBits) { sExpectPlainLoopBits<float>(GetParam()); }

TEST_P(SeparableBlurSums, DoublesGiveThePlainLoopsBits) { sExpectPlainLoopBits<double>(GetParam()); }

// The even taps from one copy of the values and the odd ones from another copy placed elsewhere
// (as the frost keeps its rows): the plain loop's bits, divided or not.
TEST_P(SeparableBlurSums, FloatsWithTheOddTapsFromASecondCopyGiveThePlainLoopsBits)
{
  const KXSumCase& c = GetParam();
  std::mt19937 rng(47);
  std::uniform_real_distribution<double> value(-1.0, 2.0);
  const size_t pad = static_cast<size_t>(c.taps) * static_cast<size_t>(c.tapStride);
  const size_t size = c.count + 2 * pad;
  std::vector<float> data(size), copy(size + 7), weights(2 * c.taps + 1);
  for (float& v : data) v = static_cast<float>(value(rng));
  for (float& w : weights) w = static_cast<float>(value(rng));
  // the copy one element further along in its block, so that the two copies differ in alignment
  std::copy(data.begin(), data.end(), copy.begin() + 1);
  const float* even = data.data() + pad;
  const float* odd = copy.data() + 1 + pad;
  const float divisor = 3.1415927f;
  for (const float* by : {static_cast<const float*>(nullptr), &divisor}) {
    SCOPED_TRACE(by ? "divided" : "not divided");
    sExpectBitsInEveryForm(sPlainLoopSums(c, even, weights, by), [&](float* got) {
      kxBlurSumTapsAlternating(even, odd, c.tapStride, c.kBegin, c.kEnd, weights.data(), c.taps, c.count, got, by);
    });
  }
}

// A divisor that rounds most quotients (the frost divides by its weights' sum as it stores).
TEST_P(SeparableBlurSums, FloatsDividedAsTheyAreStoredGiveThePlainLoopsBits)
{
  const float divisor = 7.3190303f;
  sExpectPlainLoopBits<float>(GetParam(), &divisor);
}

TEST_P(SeparableBlurSums, DoublesDividedAsTheyAreStoredGiveThePlainLoopsBits)
{
  const double divisor = 7.319030300001;
  sExpectPlainLoopBits<double>(GetParam(), &divisor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeparableBlurSums,
    ::testing::Values(KXSumCase{"RowOfPixels_Radius20", 4, 20, -20, 20, 4 * 301},
                      KXSumCase{"RowOfPixels_OneTap", 4, 1, -1, 1, 4 * 17},
                      KXSumCase{"RowOfAccumulators_Radius7", 5, 7, -7, 7, 5 * 123},
                      KXSumCase{"Column_ClippedAtTheTop", 1000, 9, -3, 9, 999},
                      KXSumCase{"Column_ClippedAtTheBottom", 1000, 9, -9, 2, 64},
                      KXSumCase{"FewerElementsThanABlock", 4, 3, -3, 3, 7}),
    [](const ::testing::TestParamInfo<KXSumCase>& info) { return std::string(info.param.name); });

namespace {

// A group of column sums one grid row apart, each row with its own tap range (clipped at the top
// or bottom of the picture as the rows near its edges are).
struct KXRowGroupCase {
  const char* name;
  int taps;
  int firstRow, height;  // the group's first output row and the picture's height
  size_t count;
};

void PrintTo(const KXRowGroupCase& c, std::ostream* os) { *os << c.name; }

class SeparableBlurRowGroups : public ::testing::TestWithParam<KXRowGroupCase> {};

template <typename T>
void sExpectRowGroupBits(const KXRowGroupCase& c)
{
  std::mt19937 rng(43);
  std::uniform_real_distribution<double> value(-1.0, 2.0);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(c.count) + 9;
  std::vector<T> grid(static_cast<size_t>(stride) * c.height), weights(2 * c.taps + 1);
  for (T& v : grid) v = static_cast<T>(value(rng));
  for (T& w : weights) w = static_cast<T>(value(rng));
  int kBegin[kKXBlurGroupRows], kEnd[kKXBlurGroupRows];
  std::vector<std::vector<T>> want(kKXBlurGroupRows, std::vector<T>(c.count));
  for (int i = 0; i < kKXBlurGroupRows; ++i) {
    const int y = c.firstRow + i;
    kBegin[i] = std::max(-c.taps, -y);
    kEnd[i] = std::min(c.taps, c.height - 1 - y);
    for (size_t e = 0; e < c.count; ++e) {
      T acc = T(0);
      for (int k = kBegin[i]; k <= kEnd[i]; ++k) {
        const T product = weights[k + c.taps] * grid[static_cast<size_t>((y + k) * stride) + e];
        acc = acc + product;
      }
      want[i][e] = acc;
    }
  }
  for (KXCpuForm form : {kKXCpuFormBaseline, kKXCpuFormAvx2}) {
    if (!kxCpuFormSupported(form)) continue;
    SCOPED_TRACE(form == kKXCpuFormAvx2 ? "AVX2 form" : "baseline form");
    kxSetCpuFormForTest(form);
    std::vector<std::vector<T>> got(kKXBlurGroupRows, std::vector<T>(c.count));
    T* out[kKXBlurGroupRows];
    for (int i = 0; i < kKXBlurGroupRows; ++i) out[i] = got[i].data();
    kxBlurSumTapsRows(&grid[static_cast<size_t>(c.firstRow * stride)], stride, kBegin, kEnd, weights.data(), c.taps,
                      c.count, out);
    kxSetCpuFormForTest(-1);
    for (int i = 0; i < kKXBlurGroupRows; ++i) {
      EXPECT_EQ(std::memcmp(got[i].data(), want[i].data(), c.count * sizeof(T)), 0) << "row " << i;
    }
  }
}

}  // namespace

TEST_P(SeparableBlurRowGroups, FloatsGiveThePlainLoopsBits) { sExpectRowGroupBits<float>(GetParam()); }

TEST_P(SeparableBlurRowGroups, DoublesGiveThePlainLoopsBits) { sExpectRowGroupBits<double>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SeparableBlurRowGroups,
    ::testing::Values(KXRowGroupCase{"Inside_Radius20", 20, 30, 100, 4 * 83},
                      KXRowGroupCase{"TopRowsClipped", 9, 0, 60, 80},
                      KXRowGroupCase{"BottomRowsClipped", 9, 56, 60, 80},
                      KXRowGroupCase{"ClippedBothWays", 12, 3, 10, 45},
                      KXRowGroupCase{"OneTap", 1, 5, 20, 5 * 13},
                      KXRowGroupCase{"FewerElementsThanABlock", 3, 4, 20, 7},
                      // Groups whose rows all have every tap take their first and last input rows
                      // in a fixed triangle: at its seams with the clipped groups and when the
                      // triangles meet with few or no input rows between them.
                      KXRowGroupCase{"FirstGroupWithEveryTap", 9, 9, 60, 80},
                      KXRowGroupCase{"FirstRowShortOfOneTap", 9, 8, 60, 80},
                      KXRowGroupCase{"LastGroupWithEveryTap", 9, 47, 60, 80},
                      KXRowGroupCase{"LastRowShortOfOneTap", 9, 48, 60, 80},
                      KXRowGroupCase{"Inside_TwoTaps", 2, 6, 20, 4 * 11},
                      KXRowGroupCase{"Inside_Radius200", 200, 210, 420, 4 * 9}),
    [](const ::testing::TestParamInfo<KXRowGroupCase>& info) { return std::string(info.param.name); });
