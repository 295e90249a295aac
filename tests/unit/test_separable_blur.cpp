// The sums of the separable blurs: the register blocks of every instruction-set form give, element
// for element, the bits of the plain loop that multiplies and adds each tap in ascending order, for
// floats and doubles, in the horizontal layout (taps one pixel apart) and the vertical one (taps one
// row apart).
#include <gtest/gtest.h>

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

template <typename T>
void sExpectPlainLoopBits(const KXSumCase& c)
{
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> value(-1.0, 2.0);
  const size_t pad = static_cast<size_t>(c.taps) * static_cast<size_t>(c.tapStride);
  std::vector<T> data(c.count + 2 * pad + 64), weights(2 * c.taps + 1);
  for (T& v : data) v = static_cast<T>(value(rng));
  for (T& w : weights) w = static_cast<T>(value(rng));
  const T* origin = data.data() + pad;
  std::vector<T> want(c.count);
  for (size_t e = 0; e < c.count; ++e) {
    T acc = T(0);
    for (int k = c.kBegin; k <= c.kEnd; ++k) {
      const T product = weights[k + c.taps] * origin[static_cast<ptrdiff_t>(e) + k * c.tapStride];
      acc = acc + product;
    }
    want[e] = acc;
  }
  for (KXCpuForm form : {kKXCpuFormBaseline, kKXCpuFormAvx2}) {
    if (!kxCpuFormSupported(form)) continue;
    SCOPED_TRACE(form == kKXCpuFormAvx2 ? "AVX2 form" : "baseline form");
    kxSetCpuFormForTest(form);
    ASSERT_EQ(kxActiveCpuForm(), form);
    std::vector<T> got(c.count);
    kxBlurSumTaps(origin, c.tapStride, c.kBegin, c.kEnd, weights.data(), c.taps, c.count, got.data());
    kxSetCpuFormForTest(-1);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), c.count * sizeof(T)), 0);
  }
}

}  // namespace

TEST_P(SeparableBlurSums, FloatsGiveThePlainLoopsBits) { sExpectPlainLoopBits<float>(GetParam()); }

TEST_P(SeparableBlurSums, DoublesGiveThePlainLoopsBits) { sExpectPlainLoopBits<double>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SeparableBlurSums,
    ::testing::Values(KXSumCase{"RowOfPixels_Radius20", 4, 20, -20, 20, 4 * 301},
                      KXSumCase{"RowOfPixels_OneTap", 4, 1, -1, 1, 4 * 17},
                      KXSumCase{"RowOfAccumulators_Radius7", 5, 7, -7, 7, 5 * 123},
                      KXSumCase{"Column_ClippedAtTheTop", 1000, 9, -3, 9, 999},
                      KXSumCase{"Column_ClippedAtTheBottom", 1000, 9, -9, 2, 64},
                      KXSumCase{"FewerElementsThanABlock", 4, 3, -3, 3, 7}),
    [](const ::testing::TestParamInfo<KXSumCase>& info) { return std::string(info.param.name); });
