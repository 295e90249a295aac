// A host renders a layer in pieces (strips, tiles, the region of interest it needs) as often as
// whole. Every piece must hold the pixels of the whole render under it: a silhouette or a field
// made for the piece alone sees an edge along the piece's border, and that seam moves with the
// request. A table of silhouette sources against a table of requests, on the CPU path, through
// the simulated host, on both forms.
//
// Every piece shades its glass in the frame of reference of the whole layer's render (texture
// coordinates, anchors, sizes, steps), so the built-in shapes, a matte layer and a source
// composition give the whole render's bytes exactly, also seen in 3D through the camera (built-in
// rectangles, magnified or not, and a matte layer: drawn as a projected matte over the piece and
// as far beyond it as its field reads). The Self Layer is held to 1 step of 255: its
// outlines are flattened and its field refined over the piece's own window, which moves an edge
// pixel by a fraction of a step. Shaded in the piece's own coordinates (u = x / (width - 1)) a
// piece differed by up to 3 steps here and by over 100 at 1920 x 1080; a silhouette made for the
// piece alone differed by up to 176 steps along the piece's border, and a one-row band with a
// distance field by up to 255. In 3D a one-row strip lost its glass (its projected matte was
// refused) and a band or a tile drew its projected matte for itself alone: up to 238 steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "scenes.h"
#include "test_host_start.h"
#include "test_render_pieces.h"

namespace {

const A_long kW = 320;
const A_long kH = 180;
enum class KXPieceSource {
  kBuiltIn,
  kMatteLayer,
  kSelfGeometry,
  kSourceComposition,
  kShapeList,
  kBuiltInThroughTheCamera,
  kMatteLayerThroughTheCamera,
  kMagnifiedThroughTheCamera,
};

struct KXPieceCase {
  const char* name;
  KXPieceSource source;
  float maxSteps;  // the largest difference of a piece's pixel from the whole render's (see above)
};

const KXPieceCase kSources[] = {
    {"BuiltIn", KXPieceSource::kBuiltIn, 0.0f},
    {"MatteLayer", KXPieceSource::kMatteLayer, 0.0f},
    {"SelfGeometry", KXPieceSource::kSelfGeometry, 1.0f},
    {"SourceComposition", KXPieceSource::kSourceComposition, 0.0f},
    {"ShapeList", KXPieceSource::kShapeList, 0.0f},
    {"BuiltInThroughTheCamera", KXPieceSource::kBuiltInThroughTheCamera, 0.0f},
    {"MatteLayerThroughTheCamera", KXPieceSource::kMatteLayerThroughTheCamera, 0.0f},
    {"MagnifiedThroughTheCamera", KXPieceSource::kMagnifiedThroughTheCamera, 0.0f},
};

// How a host cuts the layer: the pieces of one request pattern, in layer pixels.
struct KXPieceRequests {
  const char* name;
  std::vector<PF_LRect> pieces;
};

std::vector<KXPieceRequests> sRequestTable()
{
  std::vector<KXPieceRequests> table;
  table.push_back({"whole layer", {PF_LRect{0, 0, kW, kH}}});
  KXPieceRequests bands{"four bands of 45 rows", {}};
  for (A_long y = 0; y < kH; y += 45) bands.pieces.push_back(PF_LRect{0, y, kW, std::min(y + 45, kH)});
  table.push_back(bands);
  KXPieceRequests tiles{"tiles of 64 x 64", {}};
  for (A_long y = 0; y < kH; y += 64) {
    for (A_long x = 0; x < kW; x += 64) tiles.pieces.push_back(PF_LRect{x, y, std::min(x + 64, kW), std::min(y + 64, kH)});
  }
  table.push_back(tiles);
  table.push_back({"one row through the glass", {PF_LRect{0, 61, kW, 62}}});
  table.push_back({"one row at a seam of the bands", {PF_LRect{0, 45, kW, 46}}});
  // the layer half outside the composition: the host asks for the part inside the frame
  table.push_back({"cut by the composition's edge", {PF_LRect{kW / 2, 0, kW, kH}, PF_LRect{0, 0, kW, kH - 70}}});
  return table;
}

class RenderPieces : public ::testing::TestWithParam<std::tuple<KXTestForm, KXPieceCase>> {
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
    switch (std::get<1>(GetParam()).source) {
      case KXPieceSource::kBuiltIn: break;
      case KXPieceSource::kMatteLayer:
        ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteMatteLayer));
        ASSERT_TRUE(
            effect->setLayerPicture(kKXParamMatteLayer, kxTestCoveragePicture(kW, kH, 8, kxTestPiecesMatteCoverage)));
        break;
      case KXPieceSource::kSelfGeometry: buildSelfGeometry(); break;
      case KXPieceSource::kSourceComposition: kxTestPlaceOnSourceComposition(*host, *effect, kW, kH); break;
      case KXPieceSource::kShapeList: buildScene("shapes"); break;
      // kxpv-render's "3d" scene: the layer turned about its vertical axis behind a camera
      case KXPieceSource::kBuiltInThroughTheCamera: buildScene("3d"); break;
      case KXPieceSource::kMatteLayerThroughTheCamera:
        buildScene("3d");
        ASSERT_TRUE(effect->setPopup(kKXParamSilhouetteFrom, kKXSilhouetteMatteLayer));
        ASSERT_TRUE(
            effect->setLayerPicture(kKXParamMatteLayer, kxTestCoveragePicture(kW, kH, 8, kxTestPiecesMatteCoverage)));
        break;
      case KXPieceSource::kMagnifiedThroughTheCamera:
        buildScene("3d");
        ASSERT_TRUE(effect->setFloat(kKXParamMagnification, 1.5));
        break;
    }
    host->clearCaptures();
  }
  void TearDown() override { kxTestStopHostBalanced(host.get(), &effect); }

  // kxpv-render's "self" scene: the effect on a shape layer whose transform is the identity, a
  // rounded rectangle with a subtract mask through it, an ellipse in a turned and skewed group, a
  // star and a word of letter outlines.
  void buildSelfGeometry() { buildScene("self"); }

  // One of kxpv-render's scenes ("shapes": two shape layers bound in Shape List mode).
  void buildScene(const char* name)
  {
    std::string error;
    ASSERT_TRUE(kxpvBuildScene(name, *effect, kW, kH, nullptr, &error)) << error;
  }

  KXSimPicture piece(const PF_LRect& request) { return kxTestRenderPiece(*host, *effect, request); }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  std::shared_ptr<KXSimPicture> layerPicture;
};

// The largest difference in raw 8-bit steps between the piece and the whole render under it, and
// where it lies.
struct KXPieceDifference {
  float steps = 0.0f;
  A_long x = 0, y = 0;
  long pixels = 0;
};

KXPieceDifference sCompare(const KXSimPicture& whole, const KXSimPicture& piece, const PF_LRect& at)
{
  KXPieceDifference d;
  for (A_long y = at.top; y < at.bottom; ++y) {
    for (A_long x = at.left; x < at.right; ++x) {
      const PF_PixelFloat a = whole.raw(x, y);
      const PF_PixelFloat b = piece.raw(x - at.left, y - at.top);
      const float s = std::max({std::fabs(a.alpha - b.alpha), std::fabs(a.red - b.red), std::fabs(a.green - b.green),
                                std::fabs(a.blue - b.blue)});
      if (s > 0.0f) ++d.pixels;
      if (s > d.steps) {
        d.steps = s;
        d.x = x;
        d.y = y;
      }
    }
  }
  return d;
}

}  // namespace

TEST_P(RenderPieces, EveryPieceHoldsTheWholeRendersPixels)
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
  for (const KXPieceRequests& requests : sRequestTable()) {
    SCOPED_TRACE(requests.name);
    for (const PF_LRect& r : requests.pieces) {
      const KXSimPicture p = piece(r);
      ASSERT_EQ(p.width, r.right - r.left);
      ASSERT_EQ(p.height, r.bottom - r.top);
      const KXPieceDifference d = sCompare(whole, p, r);
      EXPECT_LE(d.steps, std::get<1>(GetParam()).maxSteps) << "piece " << r << ": " << d.pixels << " pixels differ, by up to " << d.steps
                                    << " steps, the most at " << d.x << "," << d.y;
    }
  }
  kxTestExpectNothingLeft(*host, "after the pieces");
}

namespace {

// Every source on both forms, but the source composition on the Windows form only, the one that
// takes it.
std::vector<std::tuple<KXTestForm, KXPieceCase>> sFormsAndSources()
{
  std::vector<std::tuple<KXTestForm, KXPieceCase>> rows;
  for (const KXTestForm& form : kKXTestForms) {
    for (const KXPieceCase& c : kSources) {
      if (c.source == KXPieceSource::kSourceComposition && std::string(form.name) != "windows") continue;
      rows.emplace_back(form, c);
    }
  }
  return rows;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Sources, RenderPieces, ::testing::ValuesIn(sFormsAndSources()),
    [](const ::testing::TestParamInfo<std::tuple<KXTestForm, KXPieceCase>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });
