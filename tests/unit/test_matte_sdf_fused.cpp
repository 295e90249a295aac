// The distance field's fused passes give the field of the passes run one after the other: the two
// transforms and the signed distance side by side against the transforms run apart, the blur
// passes of one sweep against one pass at a time, the blur of the two normal grids against two
// single blurs, and whole builds both ways over a table of mattes, depths and placements, on one
// thread and on eight, through every instruction-set form of the cell loops; and each form's cell
// loops against the scalar cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFForm.h"
#include "test_matte_sdf_grids.h"
#include "kx_test_switch.h"

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Switches the fused route for one scope and back on at its end.
using FusedSwitch = KXTestSwitch<bool, kxSetMatteSdfFusedDistanceForTest, true>;

// Switches the window's row scan for one scope and back on at its end.
using RowScanSwitch = KXTestSwitch<bool, kxSetMatteSdfRowScanForTest, true>;

// Hardware threads as a test sets them, restored at scope end.
using ThreadCount = KXTestSwitch<int, kxSetCpuHardwareThreadsForTest, -1>;

// The instruction-set form of the dispatched loops, restored to the automatic choice at scope end.
using FormSwitch = KXTestSwitch<int, kxSetCpuFormForTest, -1>;

// Every form this processor runs, the baseline first.
std::vector<int> sForms()
{
  std::vector<int> forms{kKXCpuFormBaseline};
  if (kxCpuFormSupported(kKXCpuFormAvx2)) forms.push_back(kKXCpuFormAvx2);
  return forms;
}

std::string sFormName(int form) { return form == kKXCpuFormAvx2 ? "AVX2 form" : "baseline form"; }

// The signed distances of a raw grid by the transforms run apart: the reference.
std::vector<float> referenceSigned(const std::vector<float>& raw, int w, int h)
{
  std::vector<uint8_t> inside(raw.size()), outside(raw.size());
  size_t count = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    inside[i] = raw[i] >= KXMatteSDF::kInsideCoverage ? 1 : 0;
    outside[i] = inside[i] ^ 1;
    count += inside[i];
  }
  std::vector<float> toInside, toOutside;
  KXMatteSDF::buildSquaredDistance(inside, count, w, h, toInside);
  KXMatteSDF::buildSquaredDistance(outside, raw.size() - count, w, h, toOutside);
  std::vector<float> d(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) d[i] = KXMatteSDF::signedCellDistance(raw[i], toInside[i], toOutside[i]);
  return d;
}

struct RawCase {
  std::string name;
  int width;
  int height;
  std::function<float(int x, int y, std::mt19937& rng)> at;
};

std::vector<RawCase> rawCases()
{
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  return {
      {"random", 37, 29, [unit](int, int, std::mt19937& r) mutable { return unit(r); }},
      {"disc with soft rim", 50, 41,
       [](int x, int y, std::mt19937&) {
         return static_cast<float>(std::fmin(std::fmax(15.0 - std::hypot(x - 22.0, y - 19.0) + 0.5, 0.0), 1.0));
       }},
      {"exactly one half", 33, 17, [](int x, int y, std::mt19937&) { return (x + y) % 3 == 0 ? 0.5f : 0.4999f; }},
      {"all inside", 20, 18, [](int, int, std::mt19937&) { return 1.0f; }},
      {"all outside", 18, 20, [](int, int, std::mt19937&) { return 0.3f; }},
      {"one set cell", 31, 23, [](int x, int y, std::mt19937&) { return x == 30 && y == 0 ? 1.0f : 0.0f; }},
      {"one row", 45, 1, [](int x, int, std::mt19937&) { return x % 7 == 0 ? 0.8f : 0.1f; }},
      {"one column", 1, 45, [](int, int y, std::mt19937&) { return y % 5 == 0 ? 0.8f : 0.1f; }},
      {"tall", 19, 700, [](int x, int y, std::mt19937&) { return (y % 150) < 20 && x > 4 ? 0.9f : 0.0f; }},
      // runs of every length from 1 to 13 cells, each row starting at another place in the pattern,
      // so that runs begin and end at every position of a four-cell step and at both row ends
      {"runs of every length", 97, 23,
       [](int x, int y, std::mt19937&) {
         int at = (x + 5 * y) % 91;
         for (int len = 1; len <= 13; ++len) {
           if (at < len) return len % 2 ? 0.75f : 0.25f;
           at -= len;
         }
         return 0.5f;
       }},
      // the same runs down the columns, which the column stage walks run by run
      {"runs of every length down the columns", 23, 97,
       [](int x, int y, std::mt19937&) {
         int at = (5 * x + y) % 91;
         for (int len = 1; len <= 13; ++len) {
           if (at < len) return len % 2 ? 0.75f : 0.25f;
           at -= len;
         }
         return 0.5f;
       }},
      // taller than float counts squared distances exactly: inside cells far apart down a column
      {"taller than exact in float", 2, 6000,
       [](int x, int y, std::mt19937&) { return (x == 0 && y == 0) || (x == 1 && y == 5990) ? 0.9f : 0.1f; }},
      {"not a number and infinities", 41, 19,
       [](int x, int y, std::mt19937&) {
         const int k = (x / 3 + y) % 5;
         return k == 0 ? std::numeric_limits<float>::quiet_NaN()
                       : (k == 1 ? std::numeric_limits<float>::infinity()
                                 : (k == 2 ? -std::numeric_limits<float>::infinity() : (k == 3 ? 0.6f : 0.2f)));
       }},
      {"inside rows with one outside cell at an end", 26, 9,
       [](int x, int y, std::mt19937&) { return (y % 2 == 0 && x == 0) || (y % 2 == 1 && x == 25) ? 0.0f : 1.0f; }},
  };
}

class MatteSdfFusedRaw : public ::testing::TestWithParam<RawCase> {};

TEST_P(MatteSdfFusedRaw, SignedDistanceIsTheTransformsRunApart)
{
  const RawCase& c = GetParam();
  std::mt19937 rng(99);
  std::vector<float> raw(static_cast<size_t>(c.width) * c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) raw[static_cast<size_t>(y) * c.width + x] = c.at(x, y, rng);
  const std::vector<float> reference = referenceSigned(raw, c.width, c.height);
  for (int form : sForms()) {
    FormSwitch use(form);
    for (uint32_t threads : {1u, 3u, 8u}) {
      std::vector<float> fused;
      KXMatteSDF::buildSignedDistance(raw, c.width, c.height, fused, threads);
      EXPECT_TRUE(sameBits(fused, reference)) << threads << " threads, " << sFormName(form);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, MatteSdfFusedRaw, ::testing::ValuesIn(rawCases()),
                         [](const ::testing::TestParamInfo<RawCase>& info) {
                           std::string n;
                           for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST(MatteSdfFused, SignedDistanceOfAGridOfTheWrongSizeIsEmpty)
{
  std::vector<float> out(4, 1.0f);
  KXMatteSDF::buildSignedDistance(std::vector<float>(5, 1.0f), 2, 2, out);
  EXPECT_TRUE(out.empty());
}

namespace {

// One pass of the 3 x 3 binomial blur straight from its definition, borders clamped: the row taps
// (left + 2 x centre) + right, then (up + 2 x mid + down) x 0.0625 down the columns.
std::vector<float> referenceBlurPass(const std::vector<float>& g, int w, int h)
{
  auto at = [&](int x, int y) {
    return g[static_cast<size_t>(std::min(std::max(y, 0), h - 1)) * w + std::min(std::max(x, 0), w - 1)];
  };
  auto taps = [&](int x, int y) { return at(x - 1, y) + 2.0f * at(x, y) + at(x + 1, y); };
  std::vector<float> out(g.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<size_t>(y) * w + x] = (taps(x, y - 1) + 2.0f * taps(x, y) + taps(x, y + 1)) * 0.0625f;
  return out;
}

struct KXSweepCase {
  const char* name;
  int w, h, passes;
};

void PrintTo(const KXSweepCase& c, std::ostream* os) { *os << c.name; }

class MatteSdfBlurSweep : public ::testing::TestWithParam<KXSweepCase> {};

}  // namespace

// Several passes in one sweep over the rows give the bits of the passes run one by one, on any
// number of threads, from a grid in place or from a source into another grid.
TEST_P(MatteSdfBlurSweep, SameBitsAsOnePassAtATime)
{
  const KXSweepCase& c = GetParam();
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> unit(-3.0f, 3.0f);
  std::vector<float> source(static_cast<size_t>(c.w) * c.h);
  for (float& v : source) v = unit(rng);
  std::vector<float> want = source;
  for (int pass = 0; pass < c.passes; ++pass) want = referenceBlurPass(want, c.w, c.h);
  for (int form : sForms()) {
    FormSwitch use(form);
    for (uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + sFormName(form));
      std::vector<float> inPlace = source, scratch;
      KXMatteSDF::blurScalarGrid(inPlace, c.w, c.h, c.passes, threads, scratch);
      EXPECT_TRUE(sameBits(inPlace, want));
      std::vector<float> from;
      KXMatteSDF::blurScalarGridFrom(source, from, c.w, c.h, c.passes, threads, scratch);
      EXPECT_TRUE(sameBits(from, want));
      // into memory that holds anything at all (here NaNs): every cell is written before it is read
      std::vector<float> into(source.size(), std::nanf("")), intoB(source.size(), std::nanf(""));
      KXMatteSDF::blurScalarGridInto(source.data(), into.data(), nullptr, nullptr, c.w, c.h, c.passes, threads);
      EXPECT_TRUE(sameBits(into, want)) << "into";
      std::fill(into.begin(), into.end(), std::nanf(""));
      KXMatteSDF::blurScalarGridInto(source.data(), into.data(), want.data(), intoB.data(), c.w, c.h, c.passes, threads);
      EXPECT_TRUE(sameBits(into, want)) << "into, first of a pair";
      std::vector<float> wantTwice = want;
      for (int pass = 0; pass < c.passes; ++pass) wantTwice = referenceBlurPass(wantTwice, c.w, c.h);
      EXPECT_TRUE(sameBits(intoB, wantTwice)) << "into, second of a pair";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, MatteSdfBlurSweep,
                         ::testing::Values(KXSweepCase{"TwoByTwo_OnePass", 2, 2, 1},
                                           KXSweepCase{"TwoRows_SixPasses", 9, 2, 6},
                                           KXSweepCase{"ThreeRows_EightPasses", 7, 3, 8},
                                           KXSweepCase{"Wide_SixPasses", 301, 37, 6},
                                           KXSweepCase{"Tall_FourPasses", 5, 203, 4},
                                           KXSweepCase{"MoreThanOneSweep_NinePasses", 41, 60, 9},
                                           KXSweepCase{"ThreeSweeps_SeventeenPasses", 23, 50, 17}),
                         [](const ::testing::TestParamInfo<KXSweepCase>& info) { return std::string(info.param.name); });

TEST(MatteSdfFused, BlurFromASourceItCannotFilterIsItsCopy)
{
  const std::vector<float> row = {0, 4, 0, 0};
  std::vector<float> out, scratch;
  KXMatteSDF::blurScalarGridFrom(row, out, 4, 1, 2, 1, scratch);
  EXPECT_EQ(out, row) << "one row";
  KXMatteSDF::blurScalarGridFrom(row, out, 2, 2, 0, 1, scratch);
  EXPECT_EQ(out, row) << "no pass";
  const std::vector<float> wrong = {0, 4, 0};
  KXMatteSDF::blurScalarGridFrom(wrong, out, 2, 2, 2, 1, scratch);
  EXPECT_EQ(out, wrong) << "fewer values than cells";
}

// The pair blur handed over row by row is the pair blur into grids, every row once, on any number
// of threads and for more passes than one sweep makes; grids it cannot filter are handed over as
// they stand.
TEST(MatteSdfFused, PairBlurRowsAreThePairBlur)
{
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  struct Size {
    int w, h;
  };
  for (Size size : {Size{31, 27}, Size{5, 90}, Size{40, 2}, Size{7, 1}}) {
    const size_t cells = static_cast<size_t>(size.w) * size.h;
    std::vector<float> a(cells), b(cells);
    for (float& v : a) v = unit(rng);
    for (float& v : b) v = unit(rng);
    for (int passes : {0, 1, 2, 6, 9}) {
      std::vector<float> wantA(cells), wantB(cells);
      KXMatteSDF::blurScalarGridInto(a.data(), wantA.data(), b.data(), wantB.data(), size.w, size.h, passes, 1);
      for (uint32_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h) + ", " + std::to_string(passes) +
                     " passes, " + std::to_string(threads) + " threads");
        std::vector<float> gotA(cells, std::nanf("")), gotB(cells, std::nanf(""));
        std::vector<int> handed(static_cast<size_t>(size.h), 0);
        KXMatteSDF::blurScalarGridPairRows(a.data(), b.data(), size.w, size.h, passes, threads,
                                           [&](int y, const float* rowA, const float* rowB) {
                                             ++handed[static_cast<size_t>(y)];
                                             std::memcpy(&gotA[static_cast<size_t>(y) * size.w], rowA,
                                                         static_cast<size_t>(size.w) * sizeof(float));
                                             std::memcpy(&gotB[static_cast<size_t>(y) * size.w], rowB,
                                                         static_cast<size_t>(size.w) * sizeof(float));
                                           });
        EXPECT_EQ(handed, std::vector<int>(static_cast<size_t>(size.h), 1));
        EXPECT_TRUE(sameBits(gotA, wantA));
        EXPECT_TRUE(sameBits(gotB, wantB));
      }
    }
  }
}

TEST(MatteSdfFused, BlurIntoWhatItCannotFilterIsACopy)
{
  const std::vector<float> row = {0, 4, 0, 0};
  std::vector<float> out(4, -1.0f), outB(4, -1.0f);
  KXMatteSDF::blurScalarGridInto(row.data(), out.data(), nullptr, nullptr, 4, 1, 2, 1);
  EXPECT_EQ(out, row) << "one row";
  std::fill(out.begin(), out.end(), -1.0f);
  KXMatteSDF::blurScalarGridInto(row.data(), out.data(), row.data(), outB.data(), 2, 2, 0, 3);
  EXPECT_EQ(out, row) << "no pass";
  EXPECT_EQ(outB, row) << "no pass, second of a pair";
}

TEST(MatteSdfFused, PairBlurIsTwoSingleBlurs)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int passes : {0, 1, 2, 6}) {
    for (uint32_t threads : {1u, 4u}) {
      const int w = 23, h = 19;
      std::vector<float> a(static_cast<size_t>(w) * h), b(a.size());
      for (float& v : a) v = unit(rng);
      for (float& v : b) v = unit(rng);
      std::vector<float> refA = a, refB = b, sa, sb;
      KXMatteSDF::blurScalarGrid(refA, w, h, passes, threads);
      KXMatteSDF::blurScalarGrid(refB, w, h, passes, threads);
      std::vector<float> fromA, fromB;
      KXMatteSDF::blurScalarGridPairFrom(a, b, fromA, fromB, w, h, passes, threads, sa, sb);
      EXPECT_TRUE(sameBits(fromA, refA)) << passes << " passes, from the sources";
      EXPECT_TRUE(sameBits(fromB, refB)) << passes << " passes, from the sources";
      KXMatteSDF::blurScalarGridPair(a, b, w, h, passes, threads, sa, sb);
      EXPECT_TRUE(sameBits(a, refA)) << passes << " passes";
      EXPECT_TRUE(sameBits(b, refB)) << passes << " passes";
    }
  }
  // a grid of the wrong size is left alone, its partner still blurred
  std::vector<float> good(16, 0.0f), bad(3, 1.0f), sa, sb;
  good[5] = 1.0f;
  std::vector<float> ref = good;
  KXMatteSDF::blurScalarGrid(ref, 4, 4, 2);
  KXMatteSDF::blurScalarGridPair(good, bad, 4, 4, 2, 1, sa, sb);
  EXPECT_TRUE(sameBits(good, ref));
  EXPECT_EQ(bad, std::vector<float>(3, 1.0f));
}

// One build setting: the matte, its depth and where it lies on the output.
struct BuildCase {
  std::string name;
  KXGlassDepth depth;
  int matteWidth, matteHeight;
  int fullWidth, fullHeight;
  uint8_t aligned;
  uint8_t fit;
  int originX, originY;  // the matte's origin (output origin 0, 0)
  std::function<double(int, int)> alpha;
  int worldWidth = 0, worldHeight = 0;  // the world's own pixels when fewer than the matte's size
  kx_prerender_bounds::ExternalMattePixelMapping mapping{};  // read through it when valid
};

// The matte's world: the case's matte size, or fewer pixels when the case says so.
KXTestWorld worldOf(const BuildCase& c)
{
  return KXTestWorld(c.worldWidth ? c.worldWidth : c.matteWidth, c.worldHeight ? c.worldHeight : c.matteHeight,
                     c.depth, c.originX, c.originY);
}

std::vector<BuildCase> buildCases()
{
  auto shape = [](int x, int y) {
    const double disc = std::fmin(std::fmax(60.0 - std::hypot(x - 90.0, y - 70.0) + 0.5, 0.0), 1.0);
    return (x >= 150 && x < 220 && y >= 30 && y < 120) ? 1.0 : disc;
  };
  std::vector<BuildCase> cases;
  for (KXGlassDepth d : {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f}) {
    const std::string depth = d == kKXGlassDepth8u ? "8u" : d == kKXGlassDepth16u ? "16u" : "32f";
    cases.push_back({"disc and block " + depth, d, 240, 160, 240, 160, 1, 1, 0, 0, shape});
    cases.push_back({"beyond the output " + depth, d, 240, 160, 240, 160, 1, 1, -40, 25, shape});
    cases.push_back({"centred smaller " + depth, d, 200, 130, 240, 160, 0, 0, 0, 0, shape});
  }
  // an aligned matte whose world holds fewer pixels than its size: cells past the world's last
  // column or row read that column or row
  for (KXGlassDepth d : {kKXGlassDepth8u, kKXGlassDepth32f}) {
    BuildCase small{d == kKXGlassDepth8u ? "aligned world smaller than the matte 8u" : "aligned world smaller than the matte 32f",
                    d, 240, 160, 240, 160, 1, 1, 10, 5, shape};
    small.worldWidth = 200;
    small.worldHeight = 110;
    cases.push_back(small);
  }
  cases.push_back({"stretched", kKXGlassDepth8u, 120, 80, 240, 160, 0, 1, 0, 0, shape});
  // mapped mattes: positions between pixels, a mapped area larger than the matte (its far cells
  // clamped to the last pixel) and one partly off the output
  for (KXGlassDepth d : {kKXGlassDepth8u, kKXGlassDepth32f}) {
    const std::string depth = d == kKXGlassDepth8u ? "8u" : "32f";
    BuildCase half{"mapped at a little over half size " + depth, d, 150, 100, 240, 160, 0, 0, 0, 0, shape};
    half.mapping = kx_prerender_bounds::ExternalMattePixelMapping{0.53, 0.61, 3.25, -1.5, 150, 100, true};
    cases.push_back(half);
    BuildCase large{"mapped larger than the matte " + depth, d, 200, 120, 240, 160, 0, 0, 0, 0, shape};
    large.mapping = kx_prerender_bounds::ExternalMattePixelMapping{1.3, 0.9, -20.5, 7.0, 230, 150, true};
    cases.push_back(large);
  }
  cases.push_back({"empty", kKXGlassDepth8u, 100, 80, 100, 80, 1, 1, 0, 0, [](int, int) { return 0.0; }});
  cases.push_back(
      {"faint", kKXGlassDepth16u, 100, 80, 100, 80, 1, 1, 0, 0, [](int x, int) { return x > 50 ? 0.3 : 0.0; }});
  cases.push_back({"full", kKXGlassDepth32f, 100, 80, 100, 80, 1, 1, 0, 0, [](int, int) { return 1.0; }});
  cases.push_back({"quarter edge", kKXGlassDepth32f, 100, 80, 100, 80, 1, 1, 0, 0,
                   [](int x, int) { return x < 40 ? 1.0 : x == 40 ? 0.25 : 0.0; }});
  cases.push_back({"tall stripes", kKXGlassDepth8u, 40, 1200, 40, 1200, 1, 1, 0, 0,
                   [](int x, int y) { return (y % 300) < 40 && x > 10 ? 1.0 : 0.0; }});
  return cases;
}

struct BuiltField {
  bool ok;
  KXMatteSDF field;
};

BuiltField build(const BuildCase& c, KXTestWorld& matte, int hardwareThreads, bool fused)
{
  FusedSwitch route(fused);
  ThreadCount threads(hardwareThreads);
  BuiltField r;
  r.ok = r.field.build(matte.world(), c.matteWidth, c.matteHeight, c.depth, c.fullWidth, c.fullHeight, 0, 0, c.aligned,
                       c.originX, c.originY, c.fit, c.mapping.valid ? &c.mapping : nullptr, 30, 4);
  return r;
}

void expectSameField(const BuiltField& a, const BuiltField& b, const std::string& what)
{
  SCOPED_TRACE(what);
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.field.width, b.field.width);
  EXPECT_EQ(a.field.height, b.field.height);
  EXPECT_EQ(a.field.originX, b.field.originX);
  EXPECT_EQ(a.field.originY, b.field.originY);
  EXPECT_TRUE(sameBits(a.field.distancePx, b.field.distancePx));
  EXPECT_TRUE(sameBits(a.field.normalX, b.field.normalX));
  EXPECT_TRUE(sameBits(a.field.normalY, b.field.normalY));
  EXPECT_TRUE(sameBits(a.field.coverage, b.field.coverage));
}

class MatteSdfFusedBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(MatteSdfFusedBuild, SameFieldFusedOrApartOnOneThreadOrEight)
{
  const BuildCase& c = GetParam();
  KXTestWorld matte = worldOf(c);
  kxTestDrawMatte(matte, c.alpha);
  const BuiltField apart = build(c, matte, 1, false);
  ASSERT_TRUE(apart.ok);
  EXPECT_TRUE(apart.field.ready());
  for (int form : sForms()) {
    FormSwitch use(form);
    const std::string in = ", " + sFormName(form);
    expectSameField(build(c, matte, 1, true), apart, "fused, one thread" + in);
    expectSameField(build(c, matte, 8, true), apart, "fused, eight threads" + in);
    expectSameField(build(c, matte, 8, false), apart, "apart, eight threads" + in);
  }
}

// The window scan that reads each row at once (an aligned matte's straight from the world, a
// mapped or output-addressed one from its columns' and rows' parts of the read) gives the field of
// the scan through the coverage reader, cell by cell, on one thread and on eight.
TEST_P(MatteSdfFusedBuild, SameFieldWithTheRowScanOrCellByCell)
{
  const BuildCase& c = GetParam();
  KXTestWorld matte = worldOf(c);
  kxTestDrawMatte(matte, c.alpha);
  const BuiltField cellByCell = [&] {
    RowScanSwitch scan(false);
    return build(c, matte, 1, true);
  }();
  for (int threads : {1, 8}) {
    expectSameField(build(c, matte, threads, true), cellByCell, std::to_string(threads) + " threads");
  }
}

// The normals of a distance grid straight from their definition: the gradient of the distance
// blurred once, turned toward the coverage gradient near the edge, blurred `passes` times and
// locked back to the sharp normals at the edge.
void referenceNormals(const std::vector<float>& d, const std::vector<float>& cov, int w, int h, int passes,
                      std::vector<float>& outX, std::vector<float>& outY)
{
  auto clamp01 = [](float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; };
  const std::vector<float> s = referenceBlurPass(d, w, h);
  std::vector<float> ex(d.size()), ey(d.size());
  for (int y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    const size_t up = static_cast<size_t>(std::max(y - 1, 0)) * w;
    const size_t down = static_cast<size_t>(std::min(y + 1, h - 1)) * w;
    for (int x = 0; x < w; ++x) {
      const int l = std::max(x - 1, 0), r = std::min(x + 1, w - 1);
      const float gx = s[row + r] - s[row + l], gy = s[up + x] - s[down + x];
      const float g = std::sqrt(gx * gx + gy * gy);
      float nx = 1.0f, ny = 0.0f;
      if (g > 1e-5f) {
        const float k = std::min(0.5f * g, 1.0f) / g;
        nx = gx * k;
        ny = gy * k;
      }
      const float cx = cov[row + r] - cov[row + l], cy = cov[up + x] - cov[down + x];
      const float c = std::sqrt(cx * cx + cy * cy);
      if (c > 1e-5f) {
        const float wgt = clamp01(8.0f * c) * clamp01((6.0f - std::fabs(d[row + x])) / 6.0f);
        nx += wgt * (-cx / c - nx);
        ny += wgt * (-cy / c - ny);
        const float len = std::sqrt(nx * nx + ny * ny);
        if (len > 1e-5f) {
          nx /= len;
          ny /= len;
        } else {
          nx = 1.0f;
          ny = 0.0f;
        }
      }
      ex[row + x] = nx;
      ey[row + x] = ny;
    }
  }
  std::vector<float> bx = ex, by = ey;
  for (int pass = 0; pass < std::clamp(passes, 2, 6); ++pass) {
    bx = referenceBlurPass(bx, w, h);
    by = referenceBlurPass(by, w, h);
  }
  outX.resize(d.size());
  outY.resize(d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    const float t = clamp01((4.0f - std::fabs(d[i])) / 4.0f);
    float nx = bx[i] + t * (ex[i] - bx[i]);
    float ny = by[i] + t * (ey[i] - by[i]);
    const float len = std::sqrt(nx * nx + ny * ny);
    if (len > 1.0f) {
      nx /= len;
      ny /= len;
    } else if (!(len > 1e-5f)) {
      nx = 0.0f;
      ny = 0.0f;
    }
    outX[i] = nx;
    outY[i] = ny;
  }
}

// The whole build on 1, 3 and 8 hardware threads, through every instruction-set form, gives, over
// the grid it chose, the field composed from the definitions: the matte read cell by cell, six
// plain blur passes, the two transforms run apart and the normals above.
TEST_P(MatteSdfFusedBuild, SameFieldAsItsDefinitionOnAnyThreadCount)
{
  const BuildCase& c = GetParam();
  KXTestWorld matte = worldOf(c);
  kxTestDrawMatte(matte, c.alpha);
  const BuiltField one = build(c, matte, 1, true);
  ASSERT_TRUE(one.ok);
  const KXMatteSDF& f = one.field;
  if (f.distancePx.size() == 4 && f.distancePx[0] == kKXMatteSDFFarOutside) return;  // the empty field
  const int w = f.width, h = f.height;
  std::vector<float> raw(static_cast<size_t>(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const double v = KXMatteSDF::sampleOutputCoverage(matte.world(), c.matteWidth, c.matteHeight, c.depth,
                                                        c.fullWidth, c.fullHeight, 0, 0, c.aligned, c.originX,
                                                        c.originY, c.fit, c.mapping.valid ? &c.mapping : nullptr,
                                                        f.originX + i, f.originY + j);
      raw[static_cast<size_t>(j) * w + i] = static_cast<float>(std::min(std::max(v, 0.0), 1.0));
    }
  std::vector<float> cov = raw;
  for (int pass = 0; pass < 6; ++pass) cov = referenceBlurPass(cov, w, h);
  const std::vector<float> d = referenceSigned(raw, w, h);
  std::vector<float> nx, ny;
  referenceNormals(d, cov, w, h, 4, nx, ny);
  for (int form : sForms()) {
    FormSwitch use(form);
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + sFormName(form));
      const BuiltField got = build(c, matte, threads, true);
      EXPECT_TRUE(sameBits(got.field.coverage, cov));
      EXPECT_TRUE(sameBits(got.field.distancePx, d));
      EXPECT_TRUE(sameBits(got.field.normalX, nx));
      EXPECT_TRUE(sameBits(got.field.normalY, ny));
    }
  }
}

// A field built into grids that ended fields gave back, grids full of NaNs, is the field built into
// fresh memory: every cell is written before it is read.
TEST_P(MatteSdfFusedBuild, SameFieldInGridsGivenBackFullOfNaN)
{
  const BuildCase& c = GetParam();
  KXTestWorld matte = worldOf(c);
  kxTestDrawMatte(matte, c.alpha);
  const BuiltField fresh = build(c, matte, 3, true);
  ASSERT_TRUE(fresh.ok);
  for (int round = 0; round < 2; ++round) {
    kxDropRecycledGridsForTest();
    for (int i = 0; i < 8; ++i) {
      std::vector<float> spoiled(fresh.field.distancePx.size(), std::nanf(""));
      kxRecycleGrid(spoiled);
    }
    expectSameField(build(c, matte, round ? 8 : 1, true), fresh, round ? "eight threads" : "one thread");
  }
}

INSTANTIATE_TEST_SUITE_P(Mattes, MatteSdfFusedBuild, ::testing::ValuesIn(buildCases()),
                         [](const ::testing::TestParamInfo<BuildCase>& info) {
                           std::string n;
                           for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace

namespace {

// Cell values that put every branch and comparison of the cell loops on its edge: the thresholds
// themselves and their neighbours, signed zeros, the far-outside values, not-a-number and
// infinities, mixed with ordinary values.
std::vector<float> sEdgeValues(size_t n, unsigned seed, float scale)
{
  const float special[] = {0.0f, -0.0f, 0.5f, 0.49999997f, 0.50000006f, 1e-4f, 1.0001e-4f, 0.9999f, 0.99990004f,
                           1.0f, -1.0f, 1.5f, -1.5f, 1.5000001f, 4.0f, -4.0f, 6.0f, -6.0f, 1e-5f, 2e-5f, 0.25f,
                           1e10f, 1e5f, KXMatteSDF::kInfDistanceSq, std::nanf(""),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::denorm_min()};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> any(-scale, scale);
  std::uniform_int_distribution<size_t> pick(0, sizeof(special) / sizeof(special[0]) - 1);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (rng() % 3 == 0) ? special[pick(rng)] : any(rng);
  return v;
}

}  // namespace

// Each form's row loops give, cell by cell, the scalar cell's bits: the blur's row and column taps,
// the signed distance, the sharp normals with and without the coverage blend (borders clamped),
// and the edge lock, over rows of
// every length up to a few registers so that every lane position and every tail is met.
TEST(MatteSdfCellLoops, EveryFormGivesTheScalarCellsBits)
{
  for (int form : sForms()) {
    FormSwitch use(form);
    const KXSdfRowLoops& loops = kxSdfRowLoops();
    for (int n = 1; n <= 37; ++n) {
      SCOPED_TRACE(sFormName(form) + ", " + std::to_string(n) + " cells");
      const size_t cells = static_cast<size_t>(n);
      // squared distances are whole numbers at or above 0; coverage mostly 0..1
      std::vector<float> raw = sEdgeValues(cells, 1 + n, 1.2f);
      std::vector<float> d2in = sEdgeValues(cells, 100 + n, 9.0f), d2out = sEdgeValues(cells, 200 + n, 9.0f);
      for (float& v : d2in) v = std::isnan(v) ? v : std::floor(std::fabs(v));
      for (float& v : d2out) v = std::isnan(v) ? v : std::floor(std::fabs(v));
      // the row is given only the distance the cell's kind reads, the other one's left behind
      std::vector<float> d2other(cells);
      for (size_t i = 0; i < cells; ++i) d2other[i] = raw[i] >= KXMatteSDF::kInsideCoverage ? d2out[i] : d2in[i];
      std::vector<float> got(cells), want(cells);
      loops.signedRow(raw.data(), d2other.data(), n, got.data());
      for (size_t i = 0; i < cells; ++i) want[i] = KXMatteSDF::signedCellDistance(raw[i], d2in[i], d2out[i]);
      EXPECT_TRUE(sameBits(got, want)) << "signed distance";

      const std::vector<float> sUp = sEdgeValues(cells, 300 + n, 8.0f), sMid = sEdgeValues(cells, 400 + n, 8.0f),
                               sDown = sEdgeValues(cells, 500 + n, 8.0f), cUp = sEdgeValues(cells, 600 + n, 1.0f),
                               cMid = sEdgeValues(cells, 700 + n, 1.0f), cDown = sEdgeValues(cells, 800 + n, 1.0f),
                               dist = sEdgeValues(cells, 900 + n, 8.0f);
      for (bool blend : {false, true}) {
        std::vector<float> gx(cells), gy(cells), wx(cells), wy(cells);
        const float* cu = blend ? cUp.data() : nullptr;
        const float* cm = blend ? cMid.data() : nullptr;
        const float* cd = blend ? cDown.data() : nullptr;
        loops.gradientRow(sUp.data(), sMid.data(), sDown.data(), cu, cm, cd, dist.data(), n, gx.data(), gy.data());
        for (int x = 0; x < n; ++x) {
          sSdfGradientCell(sUp.data(), sMid.data(), sDown.data(), cu, cm, cd, dist.data(), x, std::max(x - 1, 0),
                           std::min(x + 1, n - 1), wx.data(), wy.data());
        }
        EXPECT_TRUE(sameBits(gx, wx) && sameBits(gy, wy)) << "sharp normals, blend " << blend;
      }

      if (n >= 2) {
        std::vector<float> taps(cells), ref(cells);
        loops.rowTaps(sMid.data(), taps.data(), n);
        for (int x = 0; x < n; ++x) {
          const int l = std::max(x - 1, 0), r = std::min(x + 1, n - 1);
          ref[x] = sMid[l] + 2.0f * sMid[x] + sMid[r];
        }
        EXPECT_TRUE(sameBits(taps, ref)) << "row taps";
      }
      std::vector<float> down(cells), downRef(cells);
      loops.columnTaps(sUp.data(), sMid.data(), sDown.data(), down.data(), n);
      for (int x = 0; x < n; ++x) downRef[x] = (sUp[x] + 2.0f * sMid[x] + sDown[x]) * 0.0625f;
      EXPECT_TRUE(sameBits(down, downRef)) << "column taps";

      const std::vector<float> bx = sEdgeValues(cells, 1000 + n, 1.5f), by = sEdgeValues(cells, 1100 + n, 1.5f),
                               ex = sEdgeValues(cells, 1200 + n, 1.5f), ey = sEdgeValues(cells, 1300 + n, 1.5f);
      std::vector<float> lx(cells), ly(cells), rx(cells), ry(cells);
      loops.lockRow(bx.data(), by.data(), ex.data(), ey.data(), dist.data(), n, lx.data(), ly.data());
      for (int i = 0; i < n; ++i) sSdfLockCell(bx.data(), by.data(), ex.data(), ey.data(), dist.data(), i, rx.data(), ry.data());
      EXPECT_TRUE(sameBits(lx, rx) && sameBits(ly, ry)) << "edge lock";
    }
  }
}

namespace {

void sDrainKeptGrids() { kxDropRecycledGridsForTest(); }

}  // namespace

TEST(MatteSdfKeptGrids, AGridGivenBackServesTheNextOfAboutItsSize)
{
  sDrainKeptGrids();
  std::vector<float> grid(1000, 7.0f);  // a kept grid is handed out as it was; fresh memory is zero
  const float* memory = grid.data();
  kxRecycleGrid(grid);
  EXPECT_TRUE(grid.empty());
  std::vector<float> tooLarge;
  kxTakeRecycledGrid(tooLarge, 400);  // the kept grid holds more than twice 400: fresh memory
  EXPECT_EQ(tooLarge[0], 0.0f);
  EXPECT_EQ(tooLarge.size(), 400u);
  std::vector<float>().swap(tooLarge);
  std::vector<float> tooSmall;
  kxTakeRecycledGrid(tooSmall, 1001);
  EXPECT_EQ(tooSmall[0], 0.0f);
  std::vector<float>().swap(tooSmall);
  std::vector<float> fits;
  kxTakeRecycledGrid(fits, 600);
  EXPECT_EQ(fits.data(), memory);
  EXPECT_EQ(fits[0], 7.0f);
  EXPECT_EQ(fits.size(), 600u);
  std::vector<float> again;
  kxTakeRecycledGrid(again, 600);
  EXPECT_EQ(again[0], 0.0f) << "a kept grid is handed out once";
  sDrainKeptGrids();
}

TEST(MatteSdfKeptGrids, OnlyAFewGridsAreKept)
{
  sDrainKeptGrids();
  for (int i = 0; i < 12; ++i) {
    std::vector<float> g(256, 42.0f);  // a kept grid is handed out as it was; fresh memory is zero
    kxRecycleGrid(g);
  }
  int reused = 0;
  std::vector<std::vector<float>> taken(12);
  for (auto& g : taken) {
    kxTakeRecycledGrid(g, 256);
    reused += g[0] == 42.0f ? 1 : 0;
  }
  EXPECT_EQ(reused, 8);
  sDrainKeptGrids();
}
