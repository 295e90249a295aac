// The built-in shapes of a 3D layer seen through the camera, for a piece of the layer a host asks
// for (a band, a tile, a one-row or one-column strip, a request cut by the composition's edge, at
// full and at half resolution): the projected coverage is drawn over the piece and as far beyond
// it as the field reads, and there it holds the whole render's coverage; the distance field built
// from it holds the whole render's distances over the piece. A one-row strip used to draw nothing
// (an output below two pixels was refused, and the render lost its glass); a band or a tile drew
// its own output only, so the field saw an edge along the piece's border.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_ProjectedMatte.h"
#include "kx_test_frames.h"
#include "test_camera_helpers.h"
#include "test_matte_sdf_grids.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 180;
constexpr double kZoom = 1.3888888888888888 * kW;  // the default camera's distance
// The field's margin and normal blur passes the orchestration takes for the default optics at
// full resolution, and the pad it draws the coverage with.
constexpr int kMargin = 102;
constexpr int kPasses = 4;
const int kPad = kxSdfWindowPadPx(kMargin);

// A frame as pre-render leaves it for the layer turned 35 degrees about its vertical axis behind
// the default camera: two rounded rectangles that merge, one of them turned, rendered at 1 / ds.
KXGlassRenderFrame sPreRenderFrame(int ds)
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
  kxTestSetRoundedRect(&frame, 0, 120.0, 84.0, 130.0, 70.0, 60.0, 12.0);
  kxTestSetRoundedRect(&frame, 1, 215.0, 100.0, 70.0, 90.0, 100.0);
  frame.shapes[1].enabled = 1;
  frame.surfaceProjected = 1;
  frame.surfaceRenderToFullX = frame.surfaceRenderToFullY = ds;
  // the glass reference pre-render gives: the whole layer at render resolution
  frame.glassReferenceValid = 1;
  frame.glassReferenceX = frame.glassReferenceY = 0;
  frame.glassReferenceWidth = kW / ds;
  frame.glassReferenceHeight = kH / ds;
  EXPECT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(kW, kH, 35.0, 0.0), kxTestDefaultCamera(kW, kH, kZoom), kZoom, kW,
                          kH, &frame.surfaceLayerToView));
  return frame;
}

// One render of the output (x, y, w, h) in render pixels: the frame fitted to it as smart render
// fits it, its projected coverage and the field built from it as the orchestration builds them.
struct KXProjectedPiece {
  KXProjectedPiece(int ds, int x, int y, int w, int h) : in(kxTestInData(kW, kH, ds)), frame(sPreRenderFrame(ds))
  {
    kxRetargetRenderShapesToOutput(&frame, &in, w, h, x, y);
    frame.outputOriginX = x;
    frame.outputOriginY = y;
    matte.coveragePadPx = kPad;
    matte.acquireBuiltin(&in, kKXGlassDepth32f, frame, w, h);
    if (matte.ready) {
      const PF_LayerDef& m = matte.world;
      fieldBuilt = field.build(&m, m.width, m.height, kKXGlassDepth32f, w, h, x, y, 1, m.origin_x, m.origin_y, 0,
                               nullptr, kMargin, kPasses);
    }
  }
  // The coverage at render pixel (x, y) of the view; 0 beyond the world.
  float coverageAt(int x, int y) const
  {
    const PF_LayerDef& m = matte.world;
    const int wx = x - m.origin_x, wy = y - m.origin_y;
    if (wx < 0 || wy < 0 || wx >= m.width || wy >= m.height) return 0.0f;
    const float* row = reinterpret_cast<const float*>(static_cast<const uint8_t*>(m.data) +
                                                      static_cast<size_t>(wy) * m.rowbytes);
    return row[4 * wx];
  }
  // The field's distance at render pixel (x, y) of the view; false off the grid.
  bool distanceAt(int x, int y, float* d) const
  {
    const int ox = x - frame.outputOriginX, oy = y - frame.outputOriginY;
    if (ox < field.originX || oy < field.originY || ox >= field.originX + field.width ||
        oy >= field.originY + field.height) {
      return false;
    }
    *d = kxTestCell(field, ox, oy);
    return true;
  }
  PF_InData in;
  KXGlassRenderFrame frame;
  KXProjectedMatteFrame matte;
  KXMatteSDF field;
  bool fieldBuilt = false;
};

struct KXPiece {
  const char* name;
  int ds;  // the render's downsampling: 1 full, 2 half resolution
  int x, y, w, h;
};

const KXPiece kPieces[] = {
    {"TopBand", 1, 0, 0, kW, 45},
    {"ThirdBand", 1, 0, 90, kW, 45},
    {"TileOnTheEdge", 1, 64, 64, 64, 64},
    {"TileInTheMerge", 1, 128, 64, 64, 64},
    {"OneRowThroughTheGlass", 1, 0, 84, kW, 1},
    {"OneRowAtABandSeam", 1, 0, 45, kW, 1},
    {"OneColumn", 1, 150, 0, 1, kH},
    {"CutByTheCompositionsRightEdge", 1, 0, 0, 200, kH},
    {"CutByTheCompositionsLeftEdge", 1, 160, 0, kW - 160, kH},
    {"HalfResolutionBand", 2, 0, 23, kW / 2, 22},
    {"HalfResolutionOneRow", 2, 0, 42, kW / 2, 1},
};

class ProjectedMattePieces : public testing::TestWithParam<KXPiece> {};

}  // namespace

TEST_P(ProjectedMattePieces, HoldTheWholeRendersCoverageAndField)
{
  const KXPiece& p = GetParam();
  const KXProjectedPiece whole(p.ds, 0, 0, kW / p.ds, kH / p.ds);
  ASSERT_TRUE(whole.matte.ready);
  ASSERT_TRUE(whole.fieldBuilt);
  const KXProjectedPiece piece(p.ds, p.x, p.y, p.w, p.h);
  ASSERT_TRUE(piece.matte.ready) << "a piece of the layer finds its glass through the camera";
  ASSERT_TRUE(piece.fieldBuilt);

  // The world holds the piece, and goes no further than the pad beyond it.
  const PF_LayerDef& world = piece.matte.world;
  EXPECT_LE(world.origin_x, p.x);
  EXPECT_LE(world.origin_y, p.y);
  EXPECT_GE(world.origin_x + world.width, p.x + std::max(p.w, 2));
  EXPECT_GE(world.origin_y + world.height, p.y + std::max(p.h, 2));
  EXPECT_GE(world.origin_x, p.x - kPad);
  EXPECT_GE(world.origin_y, p.y - kPad);
  EXPECT_LE(world.origin_x + world.width, p.x + std::max(p.w, 2) + kPad);
  EXPECT_LE(world.origin_y + world.height, p.y + std::max(p.h, 2) + kPad);

  // Over the piece and its pad the coverage is the whole render's, to the bit: every piece places
  // the slots in the same glass reference.
  long covered = 0, beyond = 0;
  for (int y = p.y - kPad; y < p.y + std::max(p.h, 2) + kPad; ++y) {
    for (int x = p.x - kPad; x < p.x + std::max(p.w, 2) + kPad; ++x) {
      const float want = whole.coverageAt(x, y);
      ASSERT_EQ(piece.coverageAt(x, y), want) << p.name << " at view pixel " << x << "," << y;
      covered += want > 0.0f ? 1 : 0;
      const bool outside = x < p.x || y < p.y || x >= p.x + p.w || y >= p.y + p.h;
      beyond += want > 0.0f && outside ? 1 : 0;
    }
  }
  EXPECT_GT(covered, 0);
  EXPECT_GT(beyond, 0) << "glass beyond the piece is drawn";

  // Over the piece the field holds the whole render's distances.
  long inside = 0;
  for (int y = p.y; y < p.y + p.h; ++y) {
    for (int x = p.x; x < p.x + p.w; ++x) {
      float want = 0.0f, got = 0.0f;
      const bool onWhole = whole.distanceAt(x, y, &want);
      ASSERT_EQ(piece.distanceAt(x, y, &got), onWhole) << p.name << " at view pixel " << x << "," << y;
      if (!onWhole) continue;
      ASSERT_EQ(got, want) << p.name << " at view pixel " << x << "," << y;
      inside += want < 0.0f ? 1 : 0;
    }
  }
  EXPECT_GT(inside, 0) << "the piece crosses the glass";
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectedMattePieces, testing::ValuesIn(kPieces),
                         [](const testing::TestParamInfo<KXPiece>& info) { return std::string(info.param.name); });

// An output one pixel wide or high is drawn as two, the second beside it, also without a pad; an
// empty one is not drawn.
TEST(ProjectedMattePiecesEdges, AStripIsDrawnAsTwoPixelsAndNothingIsDrawnForNoOutput)
{
  PF_InData in = kxTestInData(kW, kH, 1);
  KXGlassRenderFrame frame = sPreRenderFrame(1);
  KXProjectedMatteFrame strip;
  strip.acquireBuiltin(&in, kKXGlassDepth8u, frame, kW, 1);
  ASSERT_TRUE(strip.ready);
  EXPECT_EQ(strip.world.width, kW);
  EXPECT_EQ(strip.world.height, 2);
  KXProjectedMatteFrame column;
  column.acquireBuiltin(&in, kKXGlassDepth8u, frame, 1, kH);
  ASSERT_TRUE(column.ready);
  EXPECT_EQ(column.world.width, 2);
  EXPECT_EQ(column.world.height, kH);
  for (const int side : {0, -3}) {
    KXProjectedMatteFrame none;
    none.coveragePadPx = kPad;
    none.acquireBuiltin(&in, kKXGlassDepth8u, frame, side, kH);
    EXPECT_FALSE(none.ready) << side;
    none.acquireBuiltin(&in, kKXGlassDepth8u, frame, kW, side);
    EXPECT_FALSE(none.ready) << side;
  }
  // However far the pad reaches, the world goes no further than the shapes; without shapes that
  // can be bounded (a corner behind the camera) a pad past the 32-bit range is refused, not
  // wrapped round.
  KXProjectedMatteFrame huge;
  huge.coveragePadPx = INT32_MAX;
  huge.acquireBuiltin(&in, kKXGlassDepth8u, frame, kW, kH);
  ASSERT_TRUE(huge.ready);
  EXPECT_LT(huge.world.width, 2 * kW);
  EXPECT_LT(huge.world.height, 2 * kH);
  KXGlassRenderFrame across = frame;
  EXPECT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(kW, kH, 89.0, -kZoom), kxTestDefaultCamera(kW, kH, kZoom), kZoom,
                          kW, kH, &across.surfaceLayerToView));
  huge.acquireBuiltin(&in, kKXGlassDepth8u, across, kW, kH);
  EXPECT_FALSE(huge.ready);
  EXPECT_TRUE(huge.storage.empty());
}
