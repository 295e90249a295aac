// A 3D layer seen through the camera, rendered in pieces the way a host asks for them (bands,
// 64 x 64 tiles, one-row strips, requests cut by the composition's edge), on the CPU path through
// the simulated host, on both forms: every piece holds the glass of the whole render under it,
// for the built-in rectangles and for a matte layer. A one-row strip used to lose the glass (its
// projected matte was refused), and a band or a tile drew its silhouette for the piece alone, so
// the field saw an edge along the piece's border: up to 183 steps off. A magnified strip took
// its magnification centre from its own piece: up to 238 steps off.
//
// Stated tolerance: 4 steps of 255. The silhouette and its field are the same in every piece (the
// projected-matte unit tests hold them to the whole render's), but the glass is still shaded in
// texture coordinates of the output, which moves a pixel by a few steps where it refracts steeply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "scenes.h"
#include "test_prerender_host.h"

namespace {

const A_long kW = 320;
const A_long kH = 180;
const float kMaxSteps = 4.0f;

struct KXCameraSource {
  const char* name;
  bool matteLayer;       // a matte layer's alpha, else the built-in rectangles
  double magnification;  // 1: the default
};

// Magnified, the glass shows where it takes its centre from: a one-row strip that could not
// place the projected shapes' centre on its one row magnified about the middle of its own piece.
const KXCameraSource kCameraSources[] = {
    {"BuiltIn", false, 1.0}, {"MatteLayer", true, 1.0}, {"BuiltInMagnified", false, 1.5}};

struct KXPieceSet {
  const char* name;
  std::vector<PF_LRect> pieces;
};

std::vector<KXPieceSet> sPieceSets()
{
  std::vector<KXPieceSet> sets;
  KXPieceSet bands{"four bands", {}};
  for (A_long y = 0; y < kH; y += 45) bands.pieces.push_back(PF_LRect{0, y, kW, y + 45});
  sets.push_back(bands);
  KXPieceSet tiles{"tiles of 64 x 64", {}};
  for (A_long y = 0; y < kH; y += 64) {
    for (A_long x = 0; x < kW; x += 64) tiles.pieces.push_back(PF_LRect{x, y, std::min(x + 64, kW), std::min(y + 64, kH)});
  }
  sets.push_back(tiles);
  KXPieceSet rows{"one-row strips", {}};
  for (A_long y = 0; y < kH; y += 15) rows.pieces.push_back(PF_LRect{0, y, kW, y + 1});
  sets.push_back(rows);
  sets.push_back({"requests cut by the composition's edge", {PF_LRect{kW / 2, 0, kW, kH}, PF_LRect{0, 0, kW / 3, kH}}});
  return sets;
}

// A soft disc and a hard box, the matte layer's alpha at pixel centre (x, y).
double sMatteCoverage(double x, double y)
{
  const double disc = 40.0 - std::hypot(x - 110.0, y - 70.0) + 0.5;
  const double box = std::min(std::min(x - 180.0, 290.0 - x), std::min(y - 30.0, 150.0 - y)) + 0.5;
  return std::min(std::max(std::max(disc / 6.0, box), 0.0), 1.0);
}

class CameraPieces : public ::testing::TestWithParam<std::tuple<KXTestForm, KXCameraSource>> {
 protected:
  void SetUp() override
  {
    host.reset(new KXSimHost(std::get<0>(GetParam()).path));
    ASSERT_TRUE(host->loaded()) << host->loadError();
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    effect.reset(new KXSimEffect(*host));
    host->config().layerWidth = kW;
    host->config().layerHeight = kH;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    layerPicture = kxTestPicture(kW, kH, 8);
    ASSERT_TRUE(effect->setLayerPicture(kKXParamInput, layerPicture));
    ASSERT_TRUE(effect->setPopup(kKXParamRenderPath, kKXRenderPathCpuOnly));
    std::string error;
    ASSERT_TRUE(kxpvBuildScene("3d", *effect, kW, kH, nullptr, &error)) << error;
    ASSERT_TRUE(effect->setFloat(kKXParamMagnification, std::get<1>(GetParam()).magnification));
    if (std::get<1>(GetParam()).matteLayer) {
      auto matte = std::make_shared<KXSimPicture>(kxSimMakePicture(kW, kH, 32));
      for (A_long y = 0; y < kH; ++y) {
        for (A_long x = 0; x < kW; ++x) {
          matte->setUnit(x, y, PF_PixelFloat{static_cast<float>(sMatteCoverage(x + 0.5, y + 0.5)), 1, 1, 1});
        }
      }
      ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteMatteLayer));
      ASSERT_TRUE(effect->setLayerPicture(kKXParamMatteLayer,
                                          std::make_shared<KXSimPicture>(kxSimConvertPicture(*matte, 8))));
    }
  }
  void TearDown() override
  {
    if (!host) return;
    host->model().unplaceEffect(*effect);
    effect.reset();
    EXPECT_TRUE(host->balanced()) << host->describeCounters();
  }

  // The render of `request`, cut to it.
  KXSimPicture piece(const PF_LRect& request)
  {
    const KXSimSmartResult r = kxSimRenderSmart(*effect, request, KXSimRenderOptions());
    EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
    return kxSimCropPicture(r.output, PF_LRect{request.left - r.output.originX, request.top - r.output.originY,
                                               request.right - r.output.originX, request.bottom - r.output.originY});
  }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  std::shared_ptr<KXSimPicture> layerPicture;
};

}  // namespace

TEST_P(CameraPieces, EveryPieceHoldsTheWholeRendersGlass)
{
  const KXSimPicture whole = piece(PF_LRect{0, 0, kW, kH});
  ASSERT_EQ(whole.width, kW);
  ASSERT_EQ(whole.height, kH);
  long glass = 0;
  for (A_long y = 0; y < kH; ++y) {
    for (A_long x = 0; x < kW; ++x) {
      const PF_PixelFloat a = whole.unit(x, y), b = layerPicture->unit(x, y);
      glass += (a.red != b.red || a.green != b.green || a.blue != b.blue) ? 1 : 0;
    }
  }
  ASSERT_GT(glass, kW * kH / 20) << "the whole render shows glass";
  for (const KXPieceSet& set : sPieceSets()) {
    SCOPED_TRACE(set.name);
    for (const PF_LRect& r : set.pieces) {
      const KXSimPicture p = piece(r);
      ASSERT_EQ(p.width, r.right - r.left);
      ASSERT_EQ(p.height, r.bottom - r.top);
      float worst = 0.0f;
      long differ = 0;
      for (A_long y = r.top; y < r.bottom; ++y) {
        for (A_long x = r.left; x < r.right; ++x) {
          const PF_PixelFloat a = whole.raw(x, y), b = p.raw(x - r.left, y - r.top);
          const float s = std::max({std::fabs(a.alpha - b.alpha), std::fabs(a.red - b.red),
                                    std::fabs(a.green - b.green), std::fabs(a.blue - b.blue)});
          worst = std::max(worst, s);
          differ += s > 0.0f ? 1 : 0;
        }
      }
      EXPECT_LE(worst, kMaxSteps) << "piece " << r << ": " << differ << " pixels differ, by up to " << worst
                                  << " steps";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FormsAndSources, CameraPieces,
    ::testing::Combine(::testing::ValuesIn(kKXTestForms), ::testing::ValuesIn(kCameraSources)),
    [](const ::testing::TestParamInfo<std::tuple<KXTestForm, KXCameraSource>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });
