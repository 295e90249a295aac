// A host seldom asks for the whole layer: the layer is partly outside the composition, the viewer
// shows a region of interest, or the host renders in pieces. The glass must not change with the
// request: every piece holds the pixels of the whole layer's render of the same route under it.
// One table over every silhouette mode, 8, 16 and 32 bits, CPU Only and every GPU route (Metal on
// the macOS form; OpenCL and CUDA on the Windows form), at a small frame and at 1920 x 1080, cut as
// four bands, 64 x 64 tiles, one-row strips and a request cut by the composition's edge (the
// layer half outside the frame: the piece users meet most).
//
// Stated tolerance: 2 steps of 255 (16- and 32-bit channels scaled to 8-bit steps). A GPU piece is
// measured against the same route's whole render, never against the CPU's.
//
// What runs, and why. CI runs this in a plain build and under the sanitizers, and the GPU stand-ins
// run the kernels on the CPU: a 1920 x 1080 Self Layer frame takes a minute or more on them, and at
// 320 x 180 a piece whose distance field the device builds costs about as much as the whole render
// (the field covers the glass's reach around the piece, most of a small layer).
// - CPU Only, 320 x 180: every mode and depth, every band and tile, one-row strips spread over the
//   layer, and two edge cuts (the layer's left half and its top-left corner beyond the frame).
// - CPU Only, 1920 x 1080: every mode at 8 bits; the whole render once and the pieces at the places
//   that matter: tiles at two opposite corners of the layer and four across the glass's edges (found
//   in the whole render), strips along the glass's top and bottom and through its widest row, the
//   middle two bands (their seams cross the glass) and the left-half cut.
// - Each GPU route, 320 x 180: the modes whose glass the kernels shade from the shapes alone (flat
//   built-in shapes and Shape List) at every depth with every piece; the modes that build a field
//   or a projected matte for each piece (matte, Self Layer, source composition, the layer in 3D) at
//   one depth per route (Metal 32 bits, OpenCL 8, CUDA 16: each depth on one route) with the chosen
//   pieces. A route declines an output one pixel high, so a one-row strip on a GPU route
//   is the CPU's piece, held against that route's whole render.
// - Each GPU route, 1920 x 1080: one mode at that route's depth with the chosen pieces: Metal the
//   layer in 3D through the camera, OpenCL the default frame, CUDA Shape List.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"
#include "scenes.h"
#include "test_metal_machine.h"
#include "test_host_start.h"
#include "test_render_pieces.h"

namespace {

// The largest difference of a piece's pixel from the whole render's, in 8-bit steps.
const float kMaxSteps = 2.0f;

enum class KXMode { kBuiltIn, kBuiltIn3d, kMatteLayer, kSelfAlpha, kSelfOutlines, kShapeList, kSourceComposition };
enum class KXRoute { kCpuOnly, kMetal, kOpenCL, kCuda };

struct KXModeName {
  KXMode mode;
  const char* name;
};
const KXModeName kModes[] = {
    {KXMode::kBuiltIn, "BuiltIn"},         {KXMode::kBuiltIn3d, "BuiltIn3d"},
    {KXMode::kMatteLayer, "MatteLayer"},   {KXMode::kSelfAlpha, "SelfLayerAlpha"},
    {KXMode::kSelfOutlines, "SelfLayerOutlines"}, {KXMode::kShapeList, "ShapeList"},
    {KXMode::kSourceComposition, "SourceComposition"},
};

struct KXRouteName {
  KXRoute route;
  const char* name;
};
const KXRouteName kRoutes[] = {
    {KXRoute::kCpuOnly, "CpuOnly"}, {KXRoute::kMetal, "Metal"}, {KXRoute::kOpenCL, "OpenCL"}, {KXRoute::kCuda, "Cuda"}};

struct KXPiecesRow {
  KXMode mode;
  KXRoute route;
  int depth;
  A_long width;
  A_long height;
  bool everyPiece;  // every band and tile; else the pieces at the places that matter
};

std::string sRowName(const KXPiecesRow& row)
{
  std::string name;
  for (const KXModeName& m : kModes) {
    if (m.mode == row.mode) name = m.name;
  }
  for (const KXRouteName& r : kRoutes) {
    if (r.route == row.route) name += std::string("_") + r.name;
  }
  return name + "_" + std::to_string(row.depth) + "bit_" + std::to_string(row.width) + "x" + std::to_string(row.height);
}

void PrintTo(const KXPiecesRow& row, std::ostream* os) { *os << sRowName(row); }

// One kind of piece the host asks for, and the pieces of that kind.
struct KXPieceKind {
  std::string name;
  std::vector<PF_LRect> pieces;
};

// Whether a pixel of the whole render shows glass: it differs from the layer beneath by more than
// the tolerance.
bool sGlassAt(const KXSimPicture& whole, const KXSimPicture& layer, A_long x, A_long y)
{
  const PF_PixelFloat a = whole.unit(x, y), b = layer.unit(x, y);
  return 255.0f * std::max({std::fabs(a.red - b.red), std::fabs(a.green - b.green), std::fabs(a.blue - b.blue),
                            std::fabs(a.alpha - b.alpha)}) > kMaxSteps;
}

// Every piece at the small frame; at a large one, pieces at the places that matter (see above).
std::vector<KXPieceKind> sPieceKinds(const KXSimPicture& whole, const KXSimPicture& layer, bool everyPiece)
{
  const A_long w = whole.width, h = whole.height;
  std::vector<KXPieceKind> kinds;
  KXPieceKind bands{"bands", {}};
  const A_long band = (h + 3) / 4;
  for (A_long i = 0; i < 4; ++i) {
    if (everyPiece || i == 1 || i == 2) bands.pieces.push_back(PF_LRect{0, i * band, w, std::min((i + 1) * band, h)});
  }
  kinds.push_back(bands);

  // The glass's rows, and the tiles the glass's edge crosses.
  std::vector<long> glassInRow(static_cast<size_t>(h), 0);
  std::vector<PF_LRect> edgeTiles, otherTiles;
  for (A_long ty = 0; ty < h; ty += 64) {
    for (A_long tx = 0; tx < w; tx += 64) {
      const PF_LRect tile{tx, ty, std::min(tx + 64, w), std::min(ty + 64, h)};
      long glass = 0, area = 0;
      for (A_long y = tile.top; y < tile.bottom; ++y) {
        for (A_long x = tile.left; x < tile.right; ++x) {
          const bool g = sGlassAt(whole, layer, x, y);
          glass += g ? 1 : 0;
          glassInRow[static_cast<size_t>(y)] += g ? 1 : 0;
          ++area;
        }
      }
      // Two opposite corners hold all four of the layer's borders.
      const bool corner = (tx == 0 && ty == 0) || (tile.right == w && tile.bottom == h);
      if (everyPiece || corner) {
        otherTiles.push_back(tile);
      } else if (glass > area / 8 && glass < area - area / 8) {
        edgeTiles.push_back(tile);
      }
    }
  }
  KXPieceKind tiles{"tiles", otherTiles};
  // Four edge tiles spread over the layer.
  const size_t edgeCount = std::min<size_t>(edgeTiles.size(), 4);
  for (size_t i = 0; i < edgeCount; ++i) tiles.pieces.push_back(edgeTiles[i * edgeTiles.size() / edgeCount]);
  kinds.push_back(tiles);

  KXPieceKind strips{"strips", {}};
  std::vector<A_long> rows;
  if (everyPiece) {
    rows = {0, h - 1};
    for (A_long y = 6; y < h - 1; y += 12) rows.push_back(y);
  } else {
    A_long first = -1, last = -1, most = 0;
    for (A_long y = 0; y < h; ++y) {
      if (glassInRow[static_cast<size_t>(y)] == 0) continue;
      if (first < 0) first = y;
      last = y;
      if (glassInRow[static_cast<size_t>(y)] > glassInRow[static_cast<size_t>(most)]) most = y;
    }
    for (A_long y : {first, most, last}) {
      if (y >= 0) rows.push_back(y);
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (A_long y : rows) strips.pieces.push_back(PF_LRect{0, y, w, y + 1});
  kinds.push_back(strips);

  // The layer half beyond the composition's left edge; at the small frame also beyond its top-left
  // corner. The host asks for the part inside the frame.
  KXPieceKind cut{"edge cut", {PF_LRect{w / 2, 0, w, h}}};
  if (everyPiece) cut.pieces.push_back(PF_LRect{w / 3, h / 3, w, h});
  kinds.push_back(cut);
  return kinds;
}

// A Metal render leaves the device objects of its distance field in the rendering thread's own
// state, which the image's code destroys when the thread ends: the image must stay loaded while this
// thread lives. This host keeps one private image of the macOS form for the whole process, and the
// hosts of the Metal rows run the effect from it.
KXSimHost& sMetalImage()
{
  static KXSimHost* const keeper = new KXSimHost(KX_TEST_PLUGIN_MAC);
  return *keeper;
}

class RenderPiecesModes : public ::testing::TestWithParam<KXPiecesRow> {
 protected:
  void SetUp() override
  {
    const KXPiecesRow& row = GetParam();
    KXSimHostConfig config;
    config.layerWidth = row.width;
    config.layerHeight = row.height;
    if (row.route == KXRoute::kMetal) {
      KXSimHost& image = sMetalImage();
      ASSERT_TRUE(image.loaded()) << image.loadError();
      host.reset(new KXSimHost(reinterpret_cast<PF_PluginDataEntryFunc>(image.pluginSymbol(PF_PLUGIN_DATA_ENTRY_NAME)),
                               reinterpret_cast<PF_EffectMainFunc>(image.pluginSymbol(PF_EFFECT_MAIN_NAME)), config));
      copyTrace = reinterpret_cast<int (*)(KXGpuRenderTrace*)>(image.pluginSymbol("kxCopyGpuRenderTrace"));
    } else {
      host.reset(new KXSimHost(KX_TEST_PLUGIN_WINDOWS, config));
      ASSERT_TRUE(host->loaded()) << host->loadError();
      copyTrace = reinterpret_cast<int (*)(KXGpuRenderTrace*)>(host->pluginSymbol("kxCopyGpuRenderTrace"));
    }
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_NE(copyTrace, nullptr);
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    options.bitDepth = row.depth;
    if (row.route == KXRoute::kOpenCL) {
      std::string why;
      ASSERT_EQ(host->gpuDevices().addOpenCLDevice(true, &why), 0) << why;
      options.whatGpu = PF_GPU_Framework_OPENCL;
    } else if (row.route == KXRoute::kCuda) {
      ASSERT_EQ(host->gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA), 0);
      options.whatGpu = PF_GPU_Framework_CUDA;
    }
    ASSERT_TRUE(effect->setPopup(kKXParamRenderPath,
                                 row.route == KXRoute::kCpuOnly ? kKXRenderPathCpuOnly : kKXRenderPathGpuFirst));
    ASSERT_NO_FATAL_FAILURE(buildMode());
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, layer));
    host->clearCaptures();
  }
  void TearDown() override { kxTestStopHostBalanced(host.get(), &effect); }

  void buildMode()
  {
    const KXPiecesRow& row = GetParam();
    const A_long w = row.width, h = row.height;
    const double sx = w / 320.0, sy = h / 180.0;
    auto coverage = [&](double x, double y) { return kxTestPiecesMatteCoverageScaled(x, y, sx, sy); };
    layer = kxTestPicture(w, h, row.depth);
    std::string error;
    switch (row.mode) {
      case KXMode::kBuiltIn: break;
      case KXMode::kBuiltIn3d: ASSERT_TRUE(kxpvBuildScene("3d", *effect, w, h, nullptr, &error)) << error; break;
      case KXMode::kMatteLayer:
        ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteMatteLayer));
        ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer, kxTestCoveragePicture(w, h, row.depth, coverage)));
        break;
      case KXMode::kSelfAlpha: {
        // The layer's own alpha is the silhouette: the test picture where the drawn coverage is.
        ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer));
        const auto alpha = kxTestCoveragePicture(w, h, 32, coverage);
        KXSimPicture own = kxSimMakePicture(w, h, 32);
        for (A_long y = 0; y < h; ++y) {
          for (A_long x = 0; x < w; ++x) {
            PF_PixelFloat c = layer->unit(x, y);
            c.alpha = alpha->unit(x, y).alpha;
            own.setUnit(x, y, c);
          }
        }
        layer = std::make_shared<KXSimPicture>(kxSimConvertPicture(own, row.depth));
        break;
      }
      case KXMode::kSelfOutlines: ASSERT_TRUE(kxpvBuildScene("self", *effect, w, h, nullptr, &error)) << error; break;
      case KXMode::kShapeList: ASSERT_TRUE(kxpvBuildScene("shapes", *effect, w, h, nullptr, &error)) << error; break;
      case KXMode::kSourceComposition: ASSERT_NO_FATAL_FAILURE(kxTestPlaceOnSourceComposition(*host, *effect, w, h));
    }
  }

  // The render of `request`, cut to it; on a GPU route the device must have rendered it.
  KXSimPicture piece(const PF_LRect& request)
  {
    KXSimPicture p = kxTestRenderPiece(*host, *effect, request, options);
    // A route may decline an output less than two pixels wide or high and render it on the CPU:
    // such a piece must still hold the route's whole render, but it proves nothing about the device.
    const bool deviceSized = request.right - request.left >= 2 && request.bottom - request.top >= 2;
    if (GetParam().route != KXRoute::kCpuOnly && deviceSized) {
      KXGpuRenderTrace trace = {};
      EXPECT_EQ(copyTrace(&trace), 0);
      EXPECT_TRUE(trace.attempted && trace.result == PF_Err_NONE)
          << "piece " << request << " did not render on the GPU (" << trace.path << "): " << trace.diagnostic;
    }
    return p;
  }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  std::shared_ptr<KXSimPicture> layer;
  KXSimRenderOptions options;
  int (*copyTrace)(KXGpuRenderTrace*) = nullptr;
};

}  // namespace

TEST_P(RenderPiecesModes, EveryPieceHoldsTheWholeRendersPixels)
{
  const KXPiecesRow& row = GetParam();
  const KXScopedMetalMachine machine(row.route == KXRoute::kMetal);
  const KXSimPicture whole = piece(PF_LRect{0, 0, row.width, row.height});
  ASSERT_EQ(whole.width, row.width);
  ASSERT_EQ(whole.height, row.height);
  long glass = 0;
  for (A_long y = 0; y < row.height; ++y) {
    for (A_long x = 0; x < row.width; ++x) glass += sGlassAt(whole, *layer, x, y) ? 1 : 0;
  }
  ASSERT_GT(glass, row.width * row.height / 20) << "the whole render shows glass";

  std::string figures;
  float worst = 0.0f;
  for (const KXPieceKind& kind : sPieceKinds(whole, *layer, row.everyPiece)) {
    SCOPED_TRACE(kind.name);
    float kindWorst = 0.0f;
    for (const PF_LRect& r : kind.pieces) {
      const KXSimPicture p = piece(r);
      ASSERT_EQ(p.width, r.right - r.left);
      ASSERT_EQ(p.height, r.bottom - r.top);
      const KXPieceStepDifference d = kxTestPieceStepDifference(whole, p, r);
      kindWorst = std::max(kindWorst, d.steps);
      EXPECT_LE(d.steps, kMaxSteps) << "piece " << r << ": " << d.pixels << " pixels differ, by up to " << d.steps
                                    << " steps, the most at " << d.x << "," << d.y << ": " << d.piece << " against "
                                    << d.whole;
    }
    char figure[64];
    std::snprintf(figure, sizeof(figure), "%s%s %.1f", figures.empty() ? "" : " / ", kind.name.c_str(), kindWorst);
    figures += figure;
    worst = std::max(worst, kindWorst);
  }
  std::printf("[ pieces   ] %s: worst %.1f steps (%s)\n", sRowName(row).c_str(), worst, figures.c_str());
  kxTestExpectNothingLeft(*host, "after the pieces");
}

namespace {

std::vector<KXPiecesRow> sRows()
{
  std::vector<KXPiecesRow> rows;
  const A_long w = 320, h = 180, bigW = 1920, bigH = 1080;
  for (const KXModeName& mode : kModes) {
    for (int depth : {8, 16, 32}) rows.push_back(KXPiecesRow{mode.mode, KXRoute::kCpuOnly, depth, w, h, true});
  }
  for (const KXModeName& mode : kModes) rows.push_back(KXPiecesRow{mode.mode, KXRoute::kCpuOnly, 8, bigW, bigH, false});
  const KXRoute gpuRoutes[] = {KXRoute::kMetal, KXRoute::kOpenCL, KXRoute::kCuda};
  const int oneDepth[] = {32, 8, 16};  // per route, in that order
  for (int r = 0; r < 3; ++r) {
    const KXRoute route = gpuRoutes[r];
    for (const KXModeName& mode : kModes) {
      // The source composition is the Windows form's; Metal is the macOS form's.
      if (mode.mode == KXMode::kSourceComposition && route == KXRoute::kMetal) continue;
      const bool deviceField = mode.mode != KXMode::kBuiltIn && mode.mode != KXMode::kShapeList;
      if (deviceField) {
        rows.push_back(KXPiecesRow{mode.mode, route, oneDepth[r], w, h, false});
      } else {
        for (int depth : {8, 16, 32}) rows.push_back(KXPiecesRow{mode.mode, route, depth, w, h, true});
      }
    }
  }
  rows.push_back(KXPiecesRow{KXMode::kBuiltIn3d, KXRoute::kMetal, 32, bigW, bigH, false});
  rows.push_back(KXPiecesRow{KXMode::kBuiltIn, KXRoute::kOpenCL, 8, bigW, bigH, false});
  rows.push_back(KXPiecesRow{KXMode::kShapeList, KXRoute::kCuda, 16, bigW, bigH, false});
  return rows;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Modes, RenderPiecesModes, ::testing::ValuesIn(sRows()),
                         [](const ::testing::TestParamInfo<KXPiecesRow>& info) { return sRowName(info.param); });
