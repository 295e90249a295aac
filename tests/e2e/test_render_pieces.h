// What the tests of a layer rendered in pieces share: the drawn silhouettes they put under the glass,
// the source composition of the Windows form's Self Layer, the render of one requested piece cut to
// the request, and the measure of a piece against the same pixels of the whole render.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "simhost/KXSimHost_ModelNesting.h"
#include "test_prerender_host.h"

// A white picture whose alpha is coverage(x + 0.5, y + 0.5).
template <class F>
std::shared_ptr<KXSimPicture> kxTestCoveragePicture(A_long w, A_long h, int bitDepth, F&& coverage)
{
  auto p = std::make_shared<KXSimPicture>(kxSimMakePicture(w, h, 32));
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      const double c = std::min(std::max(coverage(x + 0.5, y + 0.5), 0.0), 1.0);
      p->setUnit(x, y, PF_PixelFloat{static_cast<float>(c), 1, 1, 1});
    }
  }
  return std::make_shared<KXSimPicture>(kxSimConvertPicture(*p, bitDepth));
}

// A soft disc and a hard box crossing the seams of four bands, drawn for a 320 x 180 layer and
// scaled with the layer (sx, sy: the layer's size over 320 x 180).
inline double kxTestPiecesMatteCoverageScaled(double x, double y, double sx, double sy)
{
  const double s = std::min(sx, sy);
  const double disc = 40.0 * s - std::hypot(x - 110.0 * sx, y - 70.0 * sy) + 0.5;
  const double box = std::min(std::min(x - 180.0 * sx, 290.0 * sx - x), std::min(y - 30.0 * sy, 150.0 * sy - y)) + 0.5;
  return std::max(disc / (6.0 * s), box);
}

// The same on a 320 x 180 layer.
inline double kxTestPiecesMatteCoverage(double x, double y) { return kxTestPiecesMatteCoverageScaled(x, y, 1.0, 1.0); }

// The effect on an adjustment layer whose source is a composition holding a picture of
// kxTestPiecesMatteCoverage at the layer's size; the Windows form takes that composition's alpha.
inline void kxTestPlaceOnSourceComposition(KXSimHost& host, KXSimEffect& effect, A_long w, A_long h)
{
  ASSERT_TRUE(effect.setPopup(kKXParamSilhouetteFrom, kKXSilhouetteSelfLayer));
  KXSimModel& model = host.model();
  const AEGP_ItemID footage = model.addFootage("Shapes", w, h).id;
  const double sx = w / 320.0, sy = h / 180.0;
  const auto coverage = [&](double x, double y) { return kxTestPiecesMatteCoverageScaled(x, y, sx, sy); };
  host.compRenders().setItemPicture(footage, kxTestCoveragePicture(w, h, 32, coverage));
  KXSimComp& pre = model.addComp("Source", w, h);
  pre.addLayer(KXSimLayerKind::kFootage, "Shapes")->source = footage;
  KXSimComp& main = model.addComp("Main", w, h);
  KXSimLayer* glass = kxSimAddCompLayer(model, main.id(), pre.id(), "Glass", false);
  glass->adjustment = true;
  model.placeEffect(effect, main.id(), glass->id);
}

// The smart render of `request` (layer pixels) with `options`, cut to the request.
inline KXSimPicture kxTestRenderPiece(KXSimHost& host, KXSimEffect& effect, const PF_LRect& request,
                                      const KXSimRenderOptions& options = KXSimRenderOptions())
{
  host.compRenders().clearRenders();
  const KXSimSmartResult r = kxSimRenderSmart(effect, request, options);
  EXPECT_EQ(r.err, PF_Err_NONE) << r.render.returnMessage;
  EXPECT_EQ(r.render.leftCheckedOut, 0);
  return kxSimCropPicture(r.output, PF_LRect{request.left - r.output.originX, request.top - r.output.originY,
                                             request.right - r.output.originX, request.bottom - r.output.originY});
}

// The largest difference of a piece's pixel from the whole render's, in 8-bit steps (a 16-bit or
// float channel scaled to 0..255), where it lies, and how many pixels differ at all. Where both
// pixels have no alpha their colours are not compared: such a pixel shows nothing, whatever colour
// it keeps (the host asks for no colour under zero alpha).
struct KXPieceStepDifference {
  float steps = 0.0f;
  A_long x = 0, y = 0;
  long pixels = 0;
  PF_PixelFloat whole{}, piece{};  // the two pixels there, in units
};

inline std::ostream& operator<<(std::ostream& os, const PF_PixelFloat& p)
{
  return os << "(a " << p.alpha << ", r " << p.red << ", g " << p.green << ", b " << p.blue << ")";
}

// `piece` holds the pixels of `whole` in `at`.
inline KXPieceStepDifference kxTestPieceStepDifference(const KXSimPicture& whole, const KXSimPicture& piece,
                                                       const PF_LRect& at)
{
  KXPieceStepDifference d;
  for (A_long y = at.top; y < at.bottom; ++y) {
    for (A_long x = at.left; x < at.right; ++x) {
      const PF_PixelFloat a = whole.unit(x, y);
      const PF_PixelFloat b = piece.unit(x - at.left, y - at.top);
      const bool shows = a.alpha > 0.0f || b.alpha > 0.0f;
      const float s = 255.0f * std::max({std::fabs(a.alpha - b.alpha), shows ? std::fabs(a.red - b.red) : 0.0f,
                                         shows ? std::fabs(a.green - b.green) : 0.0f,
                                         shows ? std::fabs(a.blue - b.blue) : 0.0f});
      if (s > 0.0f) ++d.pixels;
      if (s > d.steps) {
        d.steps = s;
        d.x = x;
        d.y = y;
        d.whole = a;
        d.piece = b;
      }
    }
  }
  return d;
}
