// The composite's shortcut and the frost region for silhouettes answered by a CPU distance field:
// the tile minimums never exceed a sample of the grid, every pixel of a block taken as unreached is
// the input pixel, and whole renders are byte for byte the same with both shortcuts and without
// them over Matte Layer and Self Layer frames, hand-made grids (values that are not finite, edges
// on the tile borders, huge values, grids off the output), depths, threads and CPU forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_CpuForm.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_FieldTileBound.h"
#include "KXPrismVeil_FrostRegion.h"
#include "KXPrismVeil_GlassReach.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_Orchestration.h"
#include "kx_test_metal.h"
#include "test_camera_helpers.h"
#include "test_composite_fast_cases.h"
#include "test_cpu_worlds.h"
#include "kx_test_render_compare.h"
#include "kx_test_switch.h"

using namespace kx_fast_cases;

namespace {

const KXGlassDepth kDepths[] = {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f};
const float kInf = std::numeric_limits<float>::infinity();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

using ReachSwitch = KXTestSwitch<bool, kxSetGlassReachShortcutForTest, true>;
using RegionSwitch = KXTestSwitch<bool, kxSetFrostRegionForTest, true>;
using ThreadsSwitch = KXTestSwitch<int, kxSetCpuHardwareThreadsForTest, -1>;
using FormSwitch = KXTestSwitch<int, kxSetCpuFormForTest, -1>;

// Alpha of a matte (or of the Self Layer's own pixels) at pixel (x, y) of a w x h picture.
typedef std::function<double(int x, int y, int w, int h)> AlphaAt;

double sDisc(double x, double y, double cx, double cy, double r) { return std::clamp(r - std::hypot(x - cx, y - cy), 0.0, 1.0); }

const AlphaAt kDiscAlpha = [](int x, int y, int w, int h) { return sDisc(x, y, 0.45 * w, 0.55 * h, 0.25 * h); };

// ---- frames rendered by the orchestration, which builds the field itself ---------------------

struct FieldFrameCase {
  std::string name;
  int width, height;
  int source;                 // 2 Matte Layer, 3 Self Layer (the layer's own alpha), 1 built-in shapes
  int matteWidth, matteHeight;
  AlphaAt alpha;
  std::function<void(KXGlassRenderFrame&)> tweak;
  std::vector<KXGlassDepth> depths;
};

void PrintTo(const FieldFrameCase& c, std::ostream* os) { *os << c.name; }

struct FieldScene {
  FieldScene(const FieldFrameCase& c, KXGlassDepth depth)
      : input(c.width, c.height, depth), matte(std::max(c.matteWidth, 1), std::max(c.matteHeight, 1), depth) {
    uint32_t s = static_cast<uint32_t>(c.width * 7 + c.height) * 2654435761u;
    auto next = [&s]() {
      s = s * 1664525u + 1013904223u;
      return (s >> 8) / 16777216.0;
    };
    const bool self = c.source == 3;
    input.fill([&](int x, int y) {
      const double r = next(), g = next(), b = next();
      return KXColor{r, g, b, self ? c.alpha(x, y, c.width, c.height) : 0.5 + 0.5 * next()};
    });
    matte.fill([&](int x, int y) {
      const double a = c.alpha(x, y, matte.width(), matte.height());
      return KXColor{a, a, a, a};
    });
    frame = smallDefaultFrame(c.width, c.height);
    frame.shapeSource = c.source;
    if (c.tweak) c.tweak(frame);
    frame.inputWorld = input.world();
    withMatte = c.source == 2 && c.matteWidth > 0;
  }
  std::vector<uint8_t> render(KXGlassDepth depth, bool shortcuts) {
    ReachSwitch reach(shortcuts);
    RegionSwitch region(shortcuts);
    KXGlassRenderFrame f = frame;
    if (withMatte) f.matteWorld = matte.world();
    // a 3D layer's silhouette is drawn into a matte at the host's render scale
    PF_InData in;
    std::memset(&in, 0, sizeof(in));
    in.width = f.width;
    in.height = f.height;
    in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
    return kxTestRenderCommonBytes(f, depth, f.width, f.height, f.surfaceProjected ? &in : nullptr);
  }
  KXTestWorld input;
  KXTestWorld matte;
  KXGlassRenderFrame frame;
  bool withMatte;
};

std::vector<FieldFrameCase> sFieldFrameCases() {
  std::vector<FieldFrameCase> cases;
  const std::vector<KXGlassDepth> all(std::begin(kDepths), std::end(kDepths));
  auto add = [&](const std::string& name, int W, int H, int source, int mw, int mh, AlphaAt alpha,
                 std::function<void(KXGlassRenderFrame&)> tweak = nullptr, std::vector<KXGlassDepth> depths = {}) {
    cases.push_back(FieldFrameCase{name, W, H, source, mw, mh, std::move(alpha), std::move(tweak),
                                   depths.empty() ? all : depths});
  };
  add("matte disc", 240, 160, 2, 240, 160, kDiscAlpha);
  add("Self Layer disc", 240, 160, 3, 0, 0, kDiscAlpha);
  add("matte touching the borders", 200, 140, 2, 200, 140, [](int x, int y, int w, int h) {
    return std::max(sDisc(x, y, 0, 0, 0.5 * h), sDisc(x, y, w - 1, 0.6 * h, 0.3 * h));
  });
  add("empty matte", 160, 120, 2, 160, 120, [](int, int, int, int) { return 0.0; });
  add("full matte", 160, 120, 2, 160, 120, [](int, int, int, int) { return 1.0; });
  add("matte smaller than the output, centred", 240, 160, 2, 150, 90, kDiscAlpha,
      [](KXGlassRenderFrame& f) { f.fitMatteToLayer = 0; });
  add("matte larger than the output, fitted", 200, 140, 2, 320, 260, kDiscAlpha,
      [](KXGlassRenderFrame& f) { f.fitMatteToLayer = 1; });
  add("half resolution", 200, 120, 2, 200, 120, kDiscAlpha, [](KXGlassRenderFrame& f) {
    f.layerWidth = 400;
    f.layerHeight = 240;
    f.surfaceRenderToFullX = 2.0;
    f.surfaceRenderToFullY = 2.0;
  });
  add("unequal render factors", 200, 160, 3, 0, 0, kDiscAlpha, [](KXGlassRenderFrame& f) {
    f.layerWidth = 600;
    f.layerHeight = 160;
    f.surfaceRenderToFullX = 3.0;
    f.surfaceRenderToFullY = 1.0;
  });
  add("large shadow offset, Aqua 27", 260, 200, 2, 260, 200, kDiscAlpha, [](KXGlassRenderFrame& f) {
    f.shadowOffsetXPx = 60.0;
    f.shadowOffsetYPx = -45.0;
    f.shadowFactor = 100.0;
    f.aquaFactor = 100.0;
    f.aquaWidth = 40.0;
  });
  add("dispersion, magnification, post blur", 240, 160, 3, 0, 0, kDiscAlpha, [](KXGlassRenderFrame& f) {
    f.spectralSplit = 100.0;
    f.refractionThicknessPx = 70.0;
    f.magnification = 1.8;
    f.postBlurRadiusPx = 5.0;
  });
  // built-in shapes on a 3D layer become a projected matte, then a CPU field
  add("3D layer turned 35 degrees", 240, 160, 1, 0, 0, kDiscAlpha, [](KXGlassRenderFrame& f) {
    f.surfaceProjected = 1;
    const double zoom = 1.3888888888888888 * f.width;
    EXPECT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(f.width, f.height, 35.0, 0.0),
                            kxTestDefaultCamera(f.width, f.height, zoom), zoom, f.width, f.height,
                            &f.surfaceLayerToView));
  });
  add("output origin", 220, 150, 2, 220, 150, kDiscAlpha, [](KXGlassRenderFrame& f) {
    f.outputOriginX = 37;
    f.outputOriginY = -12;
  });
  return cases;
}

class FieldFrames : public ::testing::TestWithParam<FieldFrameCase> {};

TEST_P(FieldFrames, SameBytesWithAndWithoutTheShortcuts) {
  const FieldFrameCase& c = GetParam();
  for (KXGlassDepth depth : c.depths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    FieldScene scene(c, depth);
    const std::vector<uint8_t> fast = scene.render(depth, true);
    const std::vector<uint8_t> full = scene.render(depth, false);
    EXPECT_EQ(kxTestDifferingBytes(fast, full), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldFrames, ::testing::ValuesIn(sFieldFrameCases()),
                         [](const ::testing::TestParamInfo<FieldFrameCase>& info) {
                           return kxTestCaseName(info.param.name);
                         });

TEST(FieldReach, SameFramesOnOneThreadAndEightAndInEveryCpuForm) {
  // large enough for the field, the frost and the composite to take workers
  const FieldFrameCase matte{"matte", 480, 320, 2, 480, 320, kDiscAlpha, nullptr, {}};
  const FieldFrameCase self{"self", 480, 320, 3, 0, 0, kDiscAlpha, nullptr, {}};
  for (const FieldFrameCase* c : {&matte, &self}) {
    for (KXGlassDepth depth : {kKXGlassDepth8u, kKXGlassDepth32f}) {
      SCOPED_TRACE(c->name + ", depth " + std::to_string(depth));
      FieldScene scene(*c, depth);
      std::vector<uint8_t> reference;
      {
        ThreadsSwitch t(1);
        FormSwitch form(kKXCpuFormBaseline);
        reference = scene.render(depth, false);
      }
      for (int threads : {1, 8}) {
        for (int form : {int{kKXCpuFormBaseline}, int{kKXCpuFormAvx2}}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, form " + std::to_string(form));
          ThreadsSwitch t(threads);
          FormSwitch f(form);
          EXPECT_EQ(kxTestDifferingBytes(scene.render(depth, true), reference), 0u);
        }
      }
    }
  }
}

// ---- hand-made grids, composited directly ------------------------------------------------------

struct GridCase {
  std::string name;
  int gridWidth, gridHeight, originX, originY;  // the grid in output pixels
  // distance and normal of cell (x, y)
  std::function<void(int x, int y, float* d, float* nx, float* ny)> cell;
  bool bounded;  // the grid gives a bound: some blocks are copied and the frost has a region
  std::function<void(KXGlassRenderFrame&)> tweak = nullptr;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

const int kGridW = 240, kGridH = 160;

// A disc of radius r around (cx, cy) in output pixels, seen from a grid at (ox, oy).
void sDiscCell(int x, int y, int ox, int oy, double cx, double cy, double r, float* d, float* nx, float* ny) {
  const double px = x + ox - cx, py = y + oy - cy, len = std::hypot(px, py);
  *d = static_cast<float>(len - r);
  *nx = len > 0 ? static_cast<float>(px / len) : 1.0f;
  *ny = len > 0 ? static_cast<float>(-py / len) : 0.0f;
}

std::vector<GridCase> sGridCases() {
  std::vector<GridCase> cases;
  auto disc = [](int ox, int oy) {
    return [ox, oy](int x, int y, float* d, float* nx, float* ny) { sDiscCell(x, y, ox, oy, 110, 85, 35, d, nx, ny); };
  };
  cases.push_back(GridCase{"disc over the whole output", kGridW, kGridH, 0, 0, disc(0, 0), true});
  cases.push_back(GridCase{"grid inside the output", kGridW - 70, kGridH - 50, 30, 20, disc(30, 20), true});
  cases.push_back(GridCase{"grid beyond the output", kGridW + 60, kGridH + 40, -30, -20, disc(-30, -20), true});
  // Islands of one cell just inside the glass's reach, on the first and last cell of tiles: a tile
  // minimum one cell short, or a block test that forgets the sampler's second cell, copies them.
  cases.push_back(GridCase{"edges on the tile borders", kGridW, kGridH, 0, 0,
                           [](int x, int y, float* d, float* nx, float* ny) {
                             // one cell of every seventh tile: a corner or the middle of a side
                             static const int kAt[6][2] = {{7, 7}, {0, 7}, {7, 0}, {0, 0}, {7, 3}, {4, 7}};
                             const int tile = (x / 8) * 5 + (y / 8) * 7;
                             const int* at = kAt[(tile / 7) % 6];
                             const bool island = tile % 7 == 0 && x % 8 == at[0] && y % 8 == at[1];
                             *d = island ? -0.25f : 400.0f;
                             *nx = 0.6f;
                             *ny = 0.8f;
                           },
                           true});
  cases.push_back(GridCase{"huge values far out", kGridW, kGridH, 0, 0,
                           [](int x, int y, float* d, float* nx, float* ny) {
                             sDiscCell(x, y, 0, 0, 110, 85, 35, d, nx, ny);
                             if (*d > 60.0f) *d = 1e20f;
                           },
                           true});
  cases.push_back(GridCase{"one distance not a number", kGridW, kGridH, 0, 0,
                           [](int x, int y, float* d, float* nx, float* ny) {
                             sDiscCell(x, y, 0, 0, 110, 85, 35, d, nx, ny);
                             if (x == 230 && y == 5) *d = kNaNf;
                           },
                           false});
  cases.push_back(GridCase{"one distance infinite", kGridW, kGridH, 0, 0,
                           [](int x, int y, float* d, float* nx, float* ny) {
                             sDiscCell(x, y, 0, 0, 110, 85, 35, d, nx, ny);
                             if (x == 3 && y == 150) *d = kInf;
                           },
                           false});
  cases.push_back(GridCase{"one normal infinite", kGridW, kGridH, 0, 0,
                           [](int x, int y, float* d, float* nx, float* ny) {
                             sDiscCell(x, y, 0, 0, 110, 85, 35, d, nx, ny);
                             if (x == 200 && y == 20) *nx = -kInf;
                           },
                           false});
  cases.push_back(GridCase{"projected normals", kGridW, kGridH, 0, 0, disc(0, 0), true, [](KXGlassRenderFrame& f) {
                             f.surfaceProjected = 1;
                             f.surfaceLayerToView.mat[0][3] = 0.0008;
                             f.surfaceLayerToView.mat[1][0] = 0.3;
                           }});
  cases.push_back(GridCase{"unequal render factors", kGridW, kGridH, 0, 0, disc(0, 0), true, [](KXGlassRenderFrame& f) {
                             f.layerWidth = 3 * kGridW;
                             f.surfaceRenderToFullX = 3.0;
                             f.surfaceRenderToFullY = 1.5;
                           }});
  cases.push_back(GridCase{"everything far outside", kGridW, kGridH, 0, 0,
                           [](int, int, float* d, float* nx, float* ny) {
                             *d = kKXMatteSDFFarOutside;
                             *nx = 1.0f;
                             *ny = 0.0f;
                           },
                           true});
  return cases;
}

void sFillField(const GridCase& c, KXMatteSDF* field) {
  field->width = c.gridWidth;
  field->height = c.gridHeight;
  field->fullWidth = kGridW;
  field->fullHeight = kGridH;
  field->originX = c.originX;
  field->originY = c.originY;
  const size_t n = static_cast<size_t>(c.gridWidth) * c.gridHeight;
  field->distancePx.assign(n, 0.0f);
  field->normalX.assign(n, 0.0f);
  field->normalY.assign(n, 0.0f);
  field->coverage.assign(n, 0.0f);
  for (int y = 0; y < c.gridHeight; ++y)
    for (int x = 0; x < c.gridWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * c.gridWidth + x;
      c.cell(x, y, &field->distancePx[i], &field->normalX[i], &field->normalY[i]);
      field->coverage[i] = std::clamp(0.5f - field->distancePx[i], 0.0f, 1.0f);
    }
}

// A frame of the small default look over a busy input, its silhouette the case's grid.
struct GridScene {
  GridScene(const GridCase& c, KXGlassDepth depth) : input(kGridW, kGridH, depth) {
    kxTestFillBusy(input, 41);
    sFillField(c, &field);
    frame = smallDefaultFrame(kGridW, kGridH);
    frame.shapeSource = 2;
    frame.shadowOffsetXPx = 12.0;
    frame.shadowOffsetYPx = 9.0;
    frame.aquaFactor = 60.0;
    frame.aquaWidth = 30.0;
    if (c.tweak) c.tweak(frame);
    kxTestAttachBackdrop(&frame, input);
    frame.matteSdf = &field;
  }
  // The composite with the frosted copy made over the frost region (or whole), both shortcuts
  // switched as asked.
  std::vector<uint8_t> render(KXGlassDepth depth, bool shortcuts) {
    ReachSwitch reach(shortcuts);
    RegionSwitch regionSwitch(shortcuts);
    KXGlassRenderFrame f = frame;
    const KXFrostRegion region = kxFrostReadRegion(f, depth, input.world(), kGridW, kGridH);
    KXBlurredBackdrop frost;
    frost.acquireOwned(input.world(), depth, f.frostRadiusPx, &region);
    EXPECT_TRUE(frost.valid);
    f.frostedWorld = &frost.world;
    KXTestWorld out(kGridW, kGridH, depth);
    uint8_t* bytes = static_cast<uint8_t*>(out.world()->data);
    std::fill(bytes, bytes + static_cast<size_t>(out.world()->rowbytes) * kGridH, 0xCD);
    EXPECT_EQ(kxCompositeGlassOutput(f, out.world(), depth, kGridW, kGridH, 3), PF_Err_NONE);
    return kxTestPacked(out);
  }
  KXTestWorld input;
  KXMatteSDF field;
  KXGlassRenderFrame frame;
};

// The frame's context with the field's tiles attached, as the composite prepares it.
struct PreparedReach {
  PreparedReach(const KXGlassRenderFrame& frame, KXGlassDepth depth) : ctx(new KXGlassFrameContext()) {
    kxPrepareGlassFrameContext(frame, depth, ctx.get());
    kxPrepareGlassReachField(ctx->silhouette, 2, &tiles, &ctx->reach);
  }
  // 8 x 8 blocks of the grid scenes' output taken as beyond the glass's reach.
  int unreachedBlocks() const {
    int n = 0;
    for (int y0 = 0; y0 < kGridH; y0 += 8)
      for (int x0 = 0; x0 < kGridW; x0 += 8)
        n += kxGlassBlockUnreached(ctx->reach, ctx->silhouette, x0, y0, x0 + 7, y0 + 7);
    return n;
  }
  std::unique_ptr<KXGlassFrameContext> ctx;
  KXFieldTileBound tiles;
};

class FieldGrids : public ::testing::TestWithParam<GridCase> {};

TEST_P(FieldGrids, SameBytesWithAndWithoutTheShortcuts) {
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    GridScene scene(GetParam(), depth);
    EXPECT_EQ(kxTestDifferingBytes(scene.render(depth, true), scene.render(depth, false)), 0u);
  }
}

TEST_P(FieldGrids, BoundOnlyWhereTheGridGivesOne) {
  const GridCase& c = GetParam();
  GridScene scene(c, kKXGlassDepth8u);
  PreparedReach prepared(scene.frame, kKXGlassDepth8u);
  EXPECT_EQ(prepared.ctx->silhouette.source, kKXSilhouetteCpuField);
  EXPECT_EQ(prepared.tiles.usable, c.bounded);
  EXPECT_EQ(prepared.ctx->reach.usable, c.bounded);
  const int unreached = prepared.unreachedBlocks();
  if (c.bounded) {
    EXPECT_GT(unreached, 0);
  } else {
    EXPECT_EQ(unreached, 0);
  }
  EXPECT_EQ(kxFrostReadRegion(scene.frame, kKXGlassDepth8u, scene.input.world(), kGridW, kGridH).whole, !c.bounded);
}

TEST_P(FieldGrids, UnreachedBlocksHoldOnlyInputPixels) {
  // Straight from the glass pixel: every pixel of a block taken as unreached is inactive, and its
  // shadowed backdrop is the unrefracted input, bit for bit.
  GridScene scene(GetParam(), kKXGlassDepth32f);
  PreparedReach prepared(scene.frame, kKXGlassDepth32f);
  const KXGlassFrameContext& ctx = *prepared.ctx;
  for (int y0 = 0; y0 < kGridH; y0 += 4)
    for (int x0 = 0; x0 < kGridW; x0 += 4) {
      if (!kxGlassBlockUnreached(ctx.reach, ctx.silhouette, x0, y0, x0 + 3, y0 + 3)) continue;
      for (int y = y0; y <= y0 + 3; ++y)
        for (int x = x0; x <= x0 + 3; ++x) {
          const KXGlassBasePixel base = kxComputeGlassBasePixel(ctx, x, y);
          ASSERT_EQ(base.active, 0) << x << "," << y;
          ASSERT_TRUE(kxTestSameColor(base.bgShadowed, kxComputeGlassUnrefractedPixel(ctx, x, y))) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, FieldGrids, ::testing::ValuesIn(sGridCases()),
                         [](const ::testing::TestParamInfo<GridCase>& info) { return kxTestCaseName(info.param.name); });

TEST(FieldReach, SwitchedOffOrNotReadyTakesNoBlock) {
  const GridCase c = sGridCases()[0];
  GridScene scene(c, kKXGlassDepth8u);
  {
    ReachSwitch off(false);
    PreparedReach prepared(scene.frame, kKXGlassDepth8u);
    EXPECT_FALSE(prepared.ctx->reach.usable);
  }
  {
    // without its tiles the field's reach decides nothing
    const auto ctx = std::make_unique<KXGlassFrameContext>();
    kxPrepareGlassFrameContext(scene.frame, kKXGlassDepth8u, ctx.get());
    EXPECT_TRUE(ctx->reach.fieldSource);
    EXPECT_FALSE(ctx->reach.usable);
    EXPECT_FALSE(kxGlassBlockUnreached(ctx->reach, ctx->silhouette, 0, 0, 7, 7));
  }
  {
    // a render factor the probe cannot use reads every distance as the edge
    KXGlassRenderFrame f = scene.frame;
    f.surfaceRenderToFullX = 0.0;
    PreparedReach prepared(f, kKXGlassDepth8u);
    EXPECT_FALSE(prepared.ctx->reach.usable);
  }
}

// A GPU field composited on the CPU (as after a failed GPU render): its bound reads the host's view
// of the field's grids, as its sampler does.
class FieldReachGpu : public kx_test_metal::MetalFixture {
 protected:
  void SetUp() override
  {
    MetalFixture::SetUp();
    if (!kx_test_metal::kxKernelLibraryComplete()) GTEST_SKIP() << "the kernel library is not complete";
    useKernels(true);
  }
};

TEST_F(FieldReachGpu, SameBytesWithAndWithoutTheShortcuts)
{
  for (KXGlassDepth depth : kDepths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    GridScene scene(sGridCases()[0], depth);  // the input, the look and a CPU field to replace
    KXTestWorld matte(kGridW, kGridH, depth);
    matte.fill([](int x, int y) {
      const double a = kDiscAlpha(x, y, kGridW, kGridH);
      return KXColor{a, a, a, a};
    });
    KXMatteSDFGpu* gpu = KXMatteSDFGpuCreate();
    ASSERT_NE(gpu, nullptr);
    KXMatteSDFGpuBuildInput base = {};
    base.width = base.fullWidth = kGridW;
    base.height = base.fullHeight = kGridH;
    base.normalBlurPasses = 4;
    base.blendCoverageNormals = 1;
    ASSERT_EQ(KXMatteSDFGpuBuildFromMatteWorld(gpu, matte.world(), depth, &base, 1, 0, 0, 0, 0, 0), PF_Err_NONE);
    ASSERT_TRUE(KXMatteSDFGpuReady(gpu));
    scene.frame.matteSdf = nullptr;
    scene.frame.matteSdfGpu = gpu;
    {
      PreparedReach prepared(scene.frame, depth);
      EXPECT_EQ(prepared.ctx->silhouette.source, kKXSilhouetteGpuField);
      ASSERT_TRUE(prepared.ctx->reach.usable);
      EXPECT_GT(prepared.unreachedBlocks(), 0);
      EXPECT_FALSE(kxFrostReadRegion(scene.frame, depth, scene.input.world(), kGridW, kGridH).whole);
    }
    EXPECT_EQ(kxTestDifferingBytes(scene.render(depth, true), scene.render(depth, false)), 0u);
    KXMatteSDFGpuDestroy(gpu);
  }
}

// ---- the tile minimums against the sampler ----------------------------------------------------

TEST(FieldTileBound, TheSamplersSecondCellAndTheTileBordersCount) {
  // 100 everywhere but one cell at column 16 (the first of the third tile), row 10.
  std::vector<float> grid(32 * 24, 100.0f);
  grid[10 * 32 + 16] = -1000.0f;
  const KXMatteSDFGridView view{32, 24, 33, 25, 0, 0, grid.data(), nullptr, nullptr};
  KXFieldTileBound b;
  kxBuildFieldTileBound(view, 1, &b);
  ASSERT_TRUE(b.usable);
  EXPECT_EQ(b.tilesX, 4);
  EXPECT_EQ(b.tilesY, 3);
  // positions up to 14.9 read cells up to 15: the spike stays out, and the bound keeps a hair
  // below the lowest cell for the rounding of the mix
  EXPECT_GT(kxFieldTileLowerBound(b, 8.0, 8.0, 14.9, 15.0), 99.99);
  EXPECT_LT(kxFieldTileLowerBound(b, 8.0, 8.0, 14.9, 15.0), 100.0);
  // a position at 15 (its fraction 0) still names cell 16 as its second cell
  EXPECT_LE(kxFieldTileLowerBound(b, 8.0, 8.0, 15.0, 15.0), -1000.0);
  // row 9 names row 10 as its second row
  EXPECT_LE(kxFieldTileLowerBound(b, 16.0, 0.0, 16.0, 9.0), -1000.0);
  // a point clamped from far outside reads the border cells only
  EXPECT_GT(kxFieldTileLowerBound(b, -50.0, 30.0, -40.0, 80.0), 99.0);
  EXPECT_EQ(kxFieldTileLowerBound(b, kNaN, 0.0, 1.0, 1.0), -HUGE_VAL);
}

TEST(FieldTileBound, NeverAboveASampleOfTheGrid) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 60; ++trial) {
    const int w = 2 + static_cast<int>(unit(rng) * 70), h = 2 + static_cast<int>(unit(rng) * 50);
    const int fullW = 2 + static_cast<int>(unit(rng) * 90), fullH = 2 + static_cast<int>(unit(rng) * 70);
    const int ox = static_cast<int>(unit(rng) * 30) - 15, oy = static_cast<int>(unit(rng) * 30) - 15;
    std::vector<float> d(static_cast<size_t>(w) * h), nx(d.size()), ny(d.size());
    const double scale = trial % 3 == 0 ? 1e18 : 50.0;  // mixes of huge values round the most
    for (size_t i = 0; i < d.size(); ++i) {
      d[i] = static_cast<float>((unit(rng) - 0.3) * (unit(rng) < 0.1 ? scale : 50.0));
      nx[i] = static_cast<float>(unit(rng) - 0.5);
      ny[i] = static_cast<float>(unit(rng) - 0.5);
    }
    const KXMatteSDFGridView view{w, h, fullW, fullH, ox, oy, d.data(), nx.data(), ny.data()};
    KXFieldTileBound b;
    kxBuildFieldTileBound(view, 1 + trial % 4, &b);
    ASSERT_TRUE(b.usable);
    for (int rect = 0; rect < 40; ++rect) {
      const double u0 = unit(rng) * 1.4 - 0.2, v0 = unit(rng) * 1.4 - 0.2;
      const double u1 = u0 + unit(rng) * 0.3, v1 = v0 - unit(rng) * 0.3;
      const double bound = kxFieldTileLowerBound(b, u0 * (fullW - 1) - ox, (1.0 - v0) * (fullH - 1) - oy,
                                                 u1 * (fullW - 1) - ox, (1.0 - v1) * (fullH - 1) - oy);
      for (int k = 0; k < 25; ++k) {
        const double u = u0 + (u1 - u0) * unit(rng), v = v0 + (v1 - v0) * unit(rng);
        const float sample = kxSdfViewSampleDistancePx(view, u, v);
        float probe = 0.0f;
        kxSdfViewSampleProbe(view, u, v, &probe, nullptr, nullptr, nullptr, nullptr);
        ASSERT_LE(bound, sample) << "trial " << trial << " at " << u << ", " << v;
        ASSERT_LE(bound, probe) << "trial " << trial << " at " << u << ", " << v;
      }
    }
  }
}

TEST(FieldTileBound, RefusedForValuesThatAreNotFinite) {
  std::vector<float> d(20 * 20, 5.0f), nx(d.size(), 1.0f), ny(d.size(), 0.0f);
  const KXMatteSDFGridView view{20, 20, 20, 20, 0, 0, d.data(), nx.data(), ny.data()};
  KXFieldTileBound b;
  kxBuildFieldTileBound(view, 3, &b);
  EXPECT_TRUE(b.usable);
  for (float* grid : {d.data(), nx.data(), ny.data()}) {
    for (float bad : {kNaNf, kInf, -kInf}) {
      for (int at : {5 * 20 + 3, 399}) {  // in a whole tile, and in the part tile at the row's end
        const float keep = grid[at];
        grid[at] = bad;
        kxBuildFieldTileBound(view, 3, &b);
        EXPECT_FALSE(b.usable) << at;
        EXPECT_EQ(kxFieldTileLowerBound(b, 0.0, 0.0, 1.0, 1.0), -HUGE_VAL);
        grid[at] = keep;
      }
    }
  }
  // a normal grid the sampler does not read (none given) is not asked
  const KXMatteSDFGridView noNormals{20, 20, 20, 20, 0, 0, d.data(), nullptr, nullptr};
  kxBuildFieldTileBound(noNormals, 1, &b);
  EXPECT_TRUE(b.usable);
  const KXMatteSDFGridView tooSmall{1, 20, 20, 20, 0, 0, d.data(), nullptr, nullptr};
  kxBuildFieldTileBound(tooSmall, 1, &b);
  EXPECT_FALSE(b.usable);
}

}  // namespace
