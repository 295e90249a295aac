// The Self Layer coverage of a piece of the layer (a band, a tile, a one-row strip) is made over
// the piece and as far beyond it as the field reads, and there it holds the very bytes of the
// whole layer's coverage: the united outlines lie on a grid of 1/1024 pixel, so moving them by the
// piece's whole-pixel origin is exact and every sample lands on the same side of every edge.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfUnion.h"
#include "kx_test_outlines.h"

namespace {

const int kW = 160;
const int kH = 100;
const int kPad = 30;

// An ellipse turned by an odd angle, a triangle overlapping it and a square reaching past the
// layer's right edge, united as the collection unites them (layer pixels).
std::vector<KXSelfPathShape> sUnitedOutlines()
{
  KXSelfPathShape ellipse;
  for (int i = 0; i < 72; ++i) {
    const double a = (i + 0.5) / 72.0 * 2.0 * std::acos(-1.0);
    const double x = 38.3 * std::cos(a), y = 21.7 * std::sin(a);
    const double t = 0.41;
    ellipse.points.push_back({61.37 + x * std::cos(t) - y * std::sin(t), 47.11 + x * std::sin(t) + y * std::cos(t)});
  }
  std::vector<KXSelfPathShape> shapes = {ellipse, kxTestOutline({{80.2, 12.9}, {121.7, 83.3}, {69.9, 91.05}}),
                                         kxTestRectOutline(140.6, 30.3, 175.2, 70.8)};
  KXSelfBounds bounds = kxSelfOutlineBounds(shapes);
  kxSelfUniteOutlines(shapes, bounds);
  return shapes;
}

// The coverage of a w x h output at (x, y) of the layer, made `pad` pixels beyond it.
struct KXPieceCoverage {
  KXPieceCoverage(const std::vector<KXSelfPathShape>& layerOutlines, int x, int y, int w, int h, int pad)
  {
    frame.highQuality = 1;
    frame.outputOriginX = x;
    frame.outputOriginY = y;
    frame.coveragePadPx = pad;
    std::vector<KXSelfPathShape> shapes = layerOutlines;
    for (KXSelfPathShape& s : shapes) {
      for (KXSelfPathPoint& p : s.points) {
        p.x -= x;
        p.y -= y;
      }
    }
    const KXSelfBounds b = kxSelfOutlineBounds(shapes);
    frame.placeCoverage(w, h, b.minX, b.minY, b.maxX, b.maxY);
    frame.rasterizeGeometryToWorld(shapes, b.minX, b.minY, b.maxX, b.maxY, kKXGlassDepth8u, frame.coverageWidth,
                                   frame.coverageHeight);
  }
  // The coverage at layer pixel (x, y); 0 beyond the world.
  double atLayer(int x, int y) const
  {
    return frame.readWorldCoverage(x - frame.coverageWorld.origin_x, y - frame.coverageWorld.origin_y,
                                   kKXGlassDepth8u);
  }
  KXSelfMatteFrame frame;
};

struct KXPiece {
  const char* name;
  int x, y, w, h;
};

const KXPiece kPieces[] = {
    {"TopBand", 0, 0, kW, 25},      {"MiddleBand", 0, 40, kW, 25}, {"TileInTheEllipse", 40, 40, 40, 40},
    {"TileAtTheRightEdge", 120, 0, 40, 40}, {"OneRow", 0, 47, kW, 1}, {"OneColumn", 90, 0, 1, kH},
};

class SelfCoveragePieces : public testing::TestWithParam<KXPiece> {};

}  // namespace

TEST_P(SelfCoveragePieces, HoldTheWholeLayersCoverageOverThePieceAndItsPad)
{
  const KXPiece& p = GetParam();
  const std::vector<KXSelfPathShape> outlines = sUnitedOutlines();
  const KXPieceCoverage whole(outlines, 0, 0, kW, kH, 0);
  // The whole layer's geometry reaches past its right edge: only there does its world grow.
  EXPECT_EQ(whole.frame.coverageWorld.origin_x, 0);
  EXPECT_EQ(whole.frame.coverageWorld.origin_y, 0);
  const KXPieceCoverage wider(outlines, 0, 0, kW, kH, kPad);
  EXPECT_EQ(wider.frame.coverageLeft, 0);
  EXPECT_EQ(wider.frame.coverageTop, 0);
  EXPECT_EQ(wider.frame.coverageWidth, 179) << "the square's right side at 175.2, the raster window 2 beyond";
  EXPECT_EQ(wider.frame.coverageHeight, kH);

  const KXPieceCoverage piece(outlines, p.x, p.y, p.w, p.h, kPad);
  const PF_LayerDef& world = piece.frame.coverageWorld;
  // Over the piece, and beyond it as far as the pad and the silhouette go.
  EXPECT_LE(world.origin_x, p.x);
  EXPECT_LE(world.origin_y, p.y);
  EXPECT_GE(world.origin_x + world.width, p.x + p.w);
  EXPECT_GE(world.origin_y + world.height, p.y + p.h);
  EXPECT_GE(world.origin_y, p.y - kPad);
  EXPECT_LE(world.origin_y + world.height, p.y + p.h + kPad);
  EXPECT_TRUE(p.y == 0 || world.origin_y < p.y) << "the silhouette above the piece is made";

  long covered = 0;
  for (int y = world.origin_y; y < world.origin_y + world.height; ++y) {
    for (int x = world.origin_x; x < world.origin_x + world.width; ++x) {
      // the whole layer's world is the layer grown toward the square; beyond it, the wider one
      const double want = x < kW && y < kH ? whole.atLayer(x, y) : wider.atLayer(x, y);
      ASSERT_EQ(piece.atLayer(x, y), want) << p.name << " at layer pixel " << x << "," << y;
      covered += want > 0.0 ? 1 : 0;
    }
  }
  EXPECT_GT(covered, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SelfCoveragePieces, testing::ValuesIn(kPieces),
                         [](const testing::TestParamInfo<KXPiece>& info) { return std::string(info.param.name); });

// Without a pad (a frame made for the output alone, as before a render asks for more) the world
// is the output, whatever the geometry.
TEST(SelfCoveragePiecesEdges, NoPadKeepsTheOutputAlone)
{
  KXSelfMatteFrame frame;
  frame.placeCoverage(50, 20, -100.0, -100.0, 300.0, 300.0);
  EXPECT_EQ(frame.coverageLeft, 0);
  EXPECT_EQ(frame.coverageTop, 0);
  EXPECT_EQ(frame.coverageWidth, 50);
  EXPECT_EQ(frame.coverageHeight, 20);
  frame.coveragePadPx = 8;
  frame.placeCoverage(50, 20, -100.0, 5.0, 300.0, 12.0);
  EXPECT_EQ(frame.coverageLeft, -8);
  EXPECT_EQ(frame.coverageTop, 0) << "the geometry stays inside the rows";
  EXPECT_EQ(frame.coverageWidth, 66);
  EXPECT_EQ(frame.coverageHeight, 20);
  frame.placeCoverage(50, 20, NAN, 5.0, 300.0, 12.0);
  EXPECT_EQ(frame.coverageWidth, 50) << "bounds that are not a number hold nothing beyond the output";
}
