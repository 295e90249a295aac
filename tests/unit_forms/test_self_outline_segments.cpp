// The Self Layer's outlines on the GPU segment route of each form (macOS: the Metal field from the
// segments; Windows: the OpenCL field from the segments, on PoCL): a mask outline with a point
// that is not finite or lies beyond the float range never reaches the segment list, so the frame
// equals the frame without that mask. Before, a vertex at 1e300 became infinity in the float
// segments and the field took the inside for the outside.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "KXPrismVeil/KXPrismVeil_Params.h"
#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Paths.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_gpu_field_scenes.h"
#include "test_host_in_process.h"
#include "unit/kx_test_bad_coordinates.h"

namespace {

const A_long kW = 160;
const A_long kH = 120;

KXSimPath sTriangle(double x0, double y0, double x1, double y1, double x2, double y2)
{
  KXSimPath path;
  const double points[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
  for (const auto& p : points) {
    KXSimPathVertex v;
    v.x = p[0];
    v.y = p[1];
    path.vertices.push_back(v);
  }
  return path;
}

class SelfOutlineSegments : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_EQ(kxTestStartSelfLayerOnGpuRoute(&host, &effect, kW, kH), "");
    ASSERT_TRUE(effect->setPopup(kKXParamRenderPath, kKXRenderPathAuto));
    comp = &host->model().addComp("Main", kW, kH);
  }
  void TearDown() override { kxTestEndSelfLayerOnGpuRoute(&host, &effect); }

  // A shape layer with a rounded box (and a mask, when given) under the effect.
  KXSimLayer& layerWithBox()
  {
    KXSimLayer* layer = comp->addLayer(KXSimLayerKind::kShape, "Self");
    kxSimAddRect(*kxSimShapeContents(*layer), 80, 60, 60, 55, 8);  // 20..100 x 25..85
    host->model().placeEffect(*effect, comp->id(), layer->id);
    return *layer;
  }

  // The frame on the form's GPU route; fails the test unless the GPU rendered it.
  KXSimPicture gpuFrame() { return kxTestFrameOnGpuRoute(*effect, true); }

  const KXTestAegpId aegpId;  // the layer's geometry needs the id
  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  KXSimComp* comp = nullptr;
};

TEST_F(SelfOutlineSegments, AMaskWithAPointThatCannotBeDrawnLeavesTheGpuFrameAsWithoutIt)
{
  layerWithBox();
  const KXSimPicture without = gpuFrame();
  ASSERT_EQ(without.width, kW);
  for (const KXTestBadCoordinate& c : kKXTestBadCoordinates) {
    for (PF_MaskMode mode : {PF_MaskMode_ADD, PF_MaskMode_SUBTRACT}) {
      SCOPED_TRACE(std::string(c.name) + (mode == PF_MaskMode_ADD ? ", added" : ", cut"));
      KXSimLayer& layer = layerWithBox();
      // A triangle beside the box, or across it for a cut.
      const bool cut = mode == PF_MaskMode_SUBTRACT;
      const std::pair<double, double> v = kxTestBadVertex(c, cut ? 55.0 : 130.0, 55.0);
      kxSimAddMask(layer, cut ? sTriangle(40, 10, v.first, v.second, 70, 110)
                              : sTriangle(110, 20, v.first, v.second, 150, 100),
                   mode);
      const KXSimPicture out = gpuFrame();
      ASSERT_EQ(out.width, without.width);
      ASSERT_EQ(out.height, without.height);
      long differing = 0;
      for (size_t i = 0; i < out.argb.size(); ++i) differing += out.argb[i] != without.argb[i];
      EXPECT_EQ(differing, 0);
    }
  }
}

}  // namespace
