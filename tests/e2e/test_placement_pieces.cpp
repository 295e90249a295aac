// Pre-render places the glass by the layer and the parameters alone, whatever part of the layer
// the host asks for: the bound layers' rectangles of Shape List (with the effect layer flat, and
// in 3D through the camera) and the built-in rectangles of a 3D layer seen through the camera hand
// over the same snapshot (shape slots, camera projection, footprint, backdrop bounds, glass
// reference) and mix the same key into the cache for the whole layer, a band, a tile, a one-row
// strip and a request cut by the composition's edge, at full and at half resolution, on both
// forms; and the render of each piece succeeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_RenderFrame.h"
#include "scenes.h"
#include "test_prerender_host.h"

namespace {

const A_long kW = 320;
const A_long kH = 180;

struct KXPlacementRequest {
  const char* name;
  A_long ds;  // 1 full resolution, 2 half
  PF_LRect rect;  // render pixels
};

const KXPlacementRequest kRequests[] = {
    {"a band", 1, {0, 45, kW, 90}},
    {"a tile", 1, {64, 64, 128, 128}},
    {"a one-row strip", 1, {0, 61, kW, 62}},
    {"a one-column strip", 1, {150, 0, 151, kH}},
    {"cut by the composition's right edge", 1, {0, 0, 200, kH}},
    {"cut by the composition's left edge", 1, {160, 0, kW, kH}},
    {"a band at half resolution", 2, {0, 22, kW / 2, 45}},
    {"a one-row strip at half resolution", 2, {0, 30, kW / 2, 31}},
};

struct KXPlacement {
  std::vector<uint8_t> snapshot;
  std::vector<std::vector<uint8_t>> mixIns;
  PF_Err renderErr = PF_Err_NONE;
};

class PlacementPieces : public KXRenderOnHostTest {
 protected:
  // kxpv-render's `scene` on the kW x kH layer, the effect's layer turned in 3D behind a camera
  // when effectLayer3D is set.
  void SetUp() override { setUpLayer(kW, kH); }
  void build(const char* scene, bool effectLayer3D)
  {
    std::string error;
    ASSERT_TRUE(kxpvBuildScene(scene, *effect, kW, kH, nullptr, &error)) << error;
    if (!effectLayer3D) return;
    KXSimModel& model = host->model();
    AEGP_ItemID compId = 0;
    AEGP_LayerIDVal layerId = 0;
    ASSERT_TRUE(model.effectLayer(effect.get(), &compId, &layerId));
    KXSimComp* comp = model.comp(compId);
    ASSERT_NE(comp, nullptr);
    KXSimLayer* glass = comp->layer(layerId);
    ASSERT_NE(glass, nullptr);
    glass->threeD = true;
    glass->rotationY.set(30);
    comp->addLayer(KXSimLayerKind::kCamera, "Camera")->position.set(kW / 2.0, kH / 2.0, -comp->defaultCameraZoom);
  }
  void releaseBeforeTearDown() override { host->model().unplaceEffect(*effect); }

  KXPlacement place(const PF_LRect& rect, A_long ds)
  {
    KXPlacement out;
    KXSimRenderOptions options;
    options.downsampleX = options.downsampleY = PF_RationalScale{1, static_cast<A_u_long>(ds)};
    KXSimSmartRender smart(*effect, rect, options);
    EXPECT_EQ(smart.preRender(), PF_Err_NONE) << smart.preRecord().returnMessage;
    const uint8_t* data = static_cast<const uint8_t*>(smart.renderInput().pre_render_data);
    if (data) out.snapshot.assign(data, data + kKXRenderFrameSnapshotBytes);
    out.mixIns = smart.preRecord().mixIns;
    out.renderErr = smart.render();
    return out;
  }

  // Every request of the table hands over the snapshot and the cache key of the whole layer at
  // its resolution, and renders.
  void expectEveryPieceHandsOverTheWholeLayersPlacement(bool projected)
  {
    const KXPlacement whole1 = place(PF_LRect{0, 0, kW, kH}, 1);
    const KXPlacement whole2 = place(PF_LRect{0, 0, kW / 2, kH / 2}, 2);
    ASSERT_EQ(whole1.snapshot.size(), kKXRenderFrameSnapshotBytes);
    ASSERT_EQ(whole2.snapshot.size(), kKXRenderFrameSnapshotBytes);
    KXGlassRenderFrame frame;
    std::memcpy(&frame, whole1.snapshot.data(), kKXRenderFrameSnapshotBytes);
    EXPECT_EQ(frame.silhouetteDisabled, 0);
    EXPECT_GT(frame.shapeCount, 0) << "the glass is placed";
    EXPECT_EQ(frame.surfaceProjected, projected ? 1 : 0);
    for (const KXPlacementRequest& r : kRequests) {
      SCOPED_TRACE(r.name);
      const KXPlacement& whole = r.ds == 1 ? whole1 : whole2;
      const KXPlacement piece = place(r.rect, r.ds);
      ASSERT_EQ(piece.snapshot.size(), whole.snapshot.size());
      size_t firstDifference = 0;
      while (firstDifference < piece.snapshot.size() &&
             piece.snapshot[firstDifference] == whole.snapshot[firstDifference]) {
        ++firstDifference;
      }
      EXPECT_EQ(firstDifference, piece.snapshot.size()) << "the snapshots differ from byte " << firstDifference;
      EXPECT_EQ(piece.mixIns, whole.mixIns);
      EXPECT_EQ(piece.renderErr, PF_Err_NONE);
    }
    expectRenderLeftNothing();
  }
};

}  // namespace

TEST_P(PlacementPieces, ShapeList)
{
  build("shapes", false);
  if (HasFatalFailure()) return;
  expectEveryPieceHandsOverTheWholeLayersPlacement(false);
}

TEST_P(PlacementPieces, ShapeListOnA3DLayer)
{
  build("shapes", true);
  if (HasFatalFailure()) return;
  expectEveryPieceHandsOverTheWholeLayersPlacement(true);
}

TEST_P(PlacementPieces, BuiltInThroughTheCamera)
{
  build("3d", false);
  if (HasFatalFailure()) return;
  expectEveryPieceHandsOverTheWholeLayersPlacement(true);
}

INSTANTIATE_TEST_SUITE_P(Forms, PlacementPieces, ::testing::ValuesIn(kKXTestForms), kxTestFormName);
