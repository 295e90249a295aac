// The projected matte: a 3D layer's silhouette drawn, view pixel by view pixel, into a coverage
// world through the layer-to-view matrix. Its storage and pixel format, the built-in rounded
// rectangles and a matte layer seen through the camera, a facing layer against the flat
// silhouette, a turned layer against the camera math, and layers seen edge-on, behind the camera
// or with values that are not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "KXPrismVeil_AffineShapeSDF.h"
#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_ProjectedMatte.h"
#include "KXPrismVeil_Sampling.h"
#include "KXPrismVeil_ShapeListGeometry.h"
#include "KXPrismVeil_ShapeSDF.h"
#include "kx_test_frames.h"
#include "test_cpu_worlds.h"
#include "test_camera_helpers.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// A built-in frame of a 3D layer whose plane the view shows one to one.
KXGlassRenderFrame sProjectedFrame(int width, int height)
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(width, height);
  frame.surfaceProjected = 1;
  frame.surfaceLayerToView = kxIdentityMatrix4();
  return frame;
}

// Channel c (0 alpha .. 3 blue) of world pixel (x, y) in the depth's own unit.
double sChannel(const PF_LayerDef& w, KXGlassDepth depth, int x, int y, int c)
{
  const uint8_t* row = static_cast<const uint8_t*>(w.data) + static_cast<size_t>(y) * w.rowbytes;
  if (depth == kKXGlassDepth32f) {
    float f;
    std::memcpy(&f, row + 16 * x + 4 * c, 4);
    return f;
  }
  if (depth == kKXGlassDepth16u) {
    uint16_t v;
    std::memcpy(&v, row + 8 * x + 2 * c, 2);
    return v;
  }
  return row[4 * x + c];
}

// Coverage of world pixel (x, y), read as the alpha in the unit scale.
double sCoverage(const PF_LayerDef& w, KXGlassDepth depth, int x, int y)
{
  const double scale = depth == kKXGlassDepth32f ? 1.0 : depth == kKXGlassDepth16u ? 32768.0 : 255.0;
  return sChannel(w, depth, x, y, 0) / scale;
}

bool sAllZero(const KXProjectedMatteFrame& m)
{
  return std::all_of(m.storage.begin(), m.storage.end(), [](uint8_t b) { return b == 0; });
}

bool sSameRect(const PF_LRect& r, A_long left, A_long top, A_long right, A_long bottom)
{
  return r.left == left && r.top == top && r.right == right && r.bottom == bottom;
}

// The smallest box of pixels whose coverage exceeds 0.001, as the extent hint gives it.
PF_LRect sCoveredBox(const KXProjectedMatteFrame& m, KXGlassDepth depth)
{
  PF_LRect box{INT_MAX, INT_MAX, -1, -1};
  for (int y = 0; y < m.world.height; ++y) {
    for (int x = 0; x < m.world.width; ++x) {
      if (sCoverage(m.world, depth, x, y) > 0.001) {
        box.left = std::min<A_long>(box.left, x);
        box.top = std::min<A_long>(box.top, y);
        box.right = std::max<A_long>(box.right, x + 1);
        box.bottom = std::max<A_long>(box.bottom, y + 1);
      }
    }
  }
  return box.right < 0 ? PF_LRect{0, 0, 0, 0} : box;
}

// ---- storage and pixel format ------------------------------------------------------------------

TEST(ProjectedMatteStorage, LayoutByDepthAndEverySizeItRefuses)
{
  struct Case {
    int width, height;
    int depth;
    bool ok;
    size_t bytes;
    int rowBytes;
  };
  const Case cases[] = {
      {2, 2, kKXGlassDepth8u, true, 16, 8},
      {320, 180, kKXGlassDepth8u, true, 320u * 180u * 4u, 1280},
      {320, 180, kKXGlassDepth16u, true, 320u * 180u * 8u, 2560},
      {320, 180, kKXGlassDepth32f, true, 320u * 180u * 16u, 5120},
      {1, 180, kKXGlassDepth8u, false, 0, 0},
      {320, 1, kKXGlassDepth32f, false, 0, 0},
      {0, 0, kKXGlassDepth8u, false, 0, 0},
      {-5, 10, kKXGlassDepth8u, false, 0, 0},
      {10, INT_MIN, kKXGlassDepth8u, false, 0, 0},
      // width * height just fits, and one row more does not
      {46340, 46341, kKXGlassDepth8u, true, size_t(46340) * 46341u * 4u, 46340 * 4},
      {46341, 46341, kKXGlassDepth8u, false, 0, 0},
      {INT_MAX, 2, kKXGlassDepth8u, false, 0, 0},
      {2, INT_MAX, kKXGlassDepth8u, false, 0, 0},
      // the widest row of each depth whose byte count is still a positive int
      {(1 << 29) - 1, 2, kKXGlassDepth8u, true, size_t((1 << 29) - 1) * 2u * 4u, ((1 << 29) - 1) * 4},
      {1 << 29, 2, kKXGlassDepth8u, false, 0, 0},
      {(1 << 28) - 1, 2, kKXGlassDepth16u, true, size_t((1 << 28) - 1) * 2u * 8u, ((1 << 28) - 1) * 8},
      {1 << 28, 2, kKXGlassDepth16u, false, 0, 0},
      {(1 << 27) - 1, 2, kKXGlassDepth32f, true, size_t((1 << 27) - 1) * 2u * 16u, ((1 << 27) - 1) * 16},
      {1 << 27, 2, kKXGlassDepth32f, false, 0, 0},
      // a depth the coverage world has no pixel format for
      {16, 16, 0, false, 0, 0},
      {16, 16, 4, false, 0, 0},
  };
  for (const Case& c : cases) {
    size_t bytes = 777;
    int rowBytes = 777;
    const bool ok = KXProjectedMatteFrame::storageLayout(c.width, c.height, static_cast<KXGlassDepth>(c.depth), &bytes,
                                                         &rowBytes);
    EXPECT_EQ(ok, c.ok) << c.width << " x " << c.height << " depth " << c.depth;
    EXPECT_EQ(bytes, c.ok ? c.bytes : 777u) << c.width << " x " << c.height << " depth " << c.depth;
    EXPECT_EQ(rowBytes, c.ok ? c.rowBytes : 777) << c.width << " x " << c.height << " depth " << c.depth;
  }
  size_t bytes = 0;
  int rowBytes = 0;
  EXPECT_FALSE(KXProjectedMatteFrame::storageLayout(4, 4, kKXGlassDepth8u, nullptr, &rowBytes));
  EXPECT_FALSE(KXProjectedMatteFrame::storageLayout(4, 4, kKXGlassDepth8u, &bytes, nullptr));
}

TEST(ProjectedMatteStorage, CoverageIsWrittenInAllFourChannels)
{
  struct Case {
    KXGlassDepth depth;
    double coverage;
    double expected;  // in the depth's own unit
  };
  const Case cases[] = {
      {kKXGlassDepth8u, 0.5, 128},      {kKXGlassDepth8u, 1.0, 255},       {kKXGlassDepth8u, 0.0, 0},
      {kKXGlassDepth8u, 0.001, 0},      {kKXGlassDepth8u, 0.003, 1},       {kKXGlassDepth8u, 1.7, 255},
      {kKXGlassDepth8u, -0.3, 0},       {kKXGlassDepth8u, kNaN, 0},        {kKXGlassDepth8u, kInf, 255},
      {kKXGlassDepth16u, 1.0, 32768},   {kKXGlassDepth16u, 0.5, 16384},    {kKXGlassDepth16u, 2.5, 32768},
      {kKXGlassDepth16u, kNaN, 0},      {kKXGlassDepth16u, -kInf, 0},      {kKXGlassDepth16u, 1.0 / 65536, 1},
      {kKXGlassDepth32f, 0.25, 0.25},   {kKXGlassDepth32f, 1.5, 1.0},      {kKXGlassDepth32f, -1.0, 0.0},
      {kKXGlassDepth32f, kNaN, 0.0},    {kKXGlassDepth32f, 0.1, static_cast<float>(0.1)},
  };
  for (const Case& c : cases) {
    KXTestWorld world(3, 2, c.depth, 0, 0, 12);
    KXProjectedMatteFrame::writeCoverage(*world.world(), c.depth, 2, 1, c.coverage);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(sChannel(*world.world(), c.depth, 2, 1, ch), c.expected)
          << "depth " << c.depth << " coverage " << c.coverage << " channel " << ch;
    }
    // Nothing else changed.
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        if (x == 2 && y == 1) continue;
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(sChannel(*world.world(), c.depth, x, y, ch), 0.0);
      }
    }
  }
}

TEST(ProjectedMatteStorage, WritesOutsideTheWorldOrWithoutPixelsAreIgnored)
{
  KXTestWorld world(4, 3, kKXGlassDepth8u);
  const std::vector<uint8_t> before(static_cast<uint8_t*>(world.world()->data),
                                    static_cast<uint8_t*>(world.world()->data) + 4 * 3 * 4);
  const int spots[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {INT_MAX, INT_MAX}, {INT_MIN, 1}};
  for (const auto& s : spots) KXProjectedMatteFrame::writeCoverage(*world.world(), kKXGlassDepth8u, s[0], s[1], 1.0);
  KXProjectedMatteFrame::writeCoverage(*world.world(), static_cast<KXGlassDepth>(9), 1, 1, 1.0);
  const std::vector<uint8_t> after(static_cast<uint8_t*>(world.world()->data),
                                   static_cast<uint8_t*>(world.world()->data) + 4 * 3 * 4);
  EXPECT_EQ(before, after);
  PF_LayerDef empty;
  std::memset(&empty, 0, sizeof(empty));
  empty.width = empty.height = 4;
  empty.rowbytes = 16;
  KXProjectedMatteFrame::writeCoverage(empty, kKXGlassDepth8u, 1, 1, 1.0);  // no pixels: nothing
}

// ---- acquireBuiltin ------------------------------------------------------------------------------

TEST(ProjectedMatteBuiltin, WorldDescribesTheOutput)
{
  for (KXGlassDepth depth : {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f}) {
    KXGlassRenderFrame frame = sProjectedFrame(120, 80);
    frame.outputOriginX = -7;
    frame.outputOriginY = 13;
    PF_InData in = kxTestInData(120, 80);
    in.pixel_aspect_ratio = PF_RationalScale{4, 3};
    KXProjectedMatteFrame m;
    m.acquireBuiltin(&in, depth, frame, 100, 60);
    ASSERT_TRUE(m.ready) << depth;
    const int bpp = depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4;
    EXPECT_EQ(m.world.world_flags, PF_WorldFlag_WRITEABLE | (depth == kKXGlassDepth8u ? 0 : PF_WorldFlag_DEEP));
    EXPECT_EQ(m.world.data, m.storage.data());
    EXPECT_EQ(m.storage.size(), static_cast<size_t>(100 * 60 * bpp));
    EXPECT_EQ(m.world.rowbytes, 100 * bpp);
    EXPECT_EQ(m.world.width, 100);
    EXPECT_EQ(m.world.height, 60);
    EXPECT_EQ(m.world.origin_x, -7);
    EXPECT_EQ(m.world.origin_y, 13);
    EXPECT_EQ(m.world.pix_aspect_ratio.num, 4);
    EXPECT_EQ(m.world.pix_aspect_ratio.den, 3u);
    EXPECT_EQ(m.world.platform_ref, nullptr);
    EXPECT_EQ(m.world.reserved0, nullptr);
    EXPECT_EQ(m.world.dephault, 0);
    const PF_LRect box = sCoveredBox(m, depth);
    EXPECT_TRUE(sSameRect(m.world.extent_hint, box.left, box.top, box.right, box.bottom)) << depth;
    EXPECT_GT(box.right, box.left);
  }
}

TEST(ProjectedMatteBuiltin, RefusesWhatItCannotDraw)
{
  struct Case {
    const char* what;
    bool inData;
    int source;
    uint8_t projected;
    uint8_t inViewSpace;
    int width, height;
  };
  const Case cases[] = {
      {"no input data", false, 1, 1, 0, 64, 64},    {"matte layer source", true, 2, 1, 0, 64, 64},
      {"Self Layer source", true, 3, 1, 0, 64, 64}, {"Shape List source", true, 4, 1, 0, 64, 64},
      {"not projected", true, 1, 0, 0, 64, 64},     {"already in view space", true, 1, 1, 1, 64, 64},
      {"no output", true, 1, 1, 0, 0, 0},           {"negative width", true, 1, 1, 0, -64, 64},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame frame = sProjectedFrame(64, 64);
    frame.shapeSource = c.source;
    frame.surfaceProjected = c.projected;
    frame.shapesInViewSpace = c.inViewSpace;
    PF_InData in = kxTestInData(64, 64);
    KXProjectedMatteFrame m;
    // A drawn matte first, so that a refusal is seen to give back what the frame held.
    KXGlassRenderFrame good = sProjectedFrame(64, 64);
    m.acquireBuiltin(&in, kKXGlassDepth8u, good, 64, 64);
    ASSERT_TRUE(m.ready);
    m.acquireBuiltin(c.inData ? &in : nullptr, kKXGlassDepth8u, frame, c.width, c.height);
    EXPECT_FALSE(m.ready) << c.what;
    EXPECT_TRUE(m.storage.empty()) << c.what;
    EXPECT_EQ(m.world.data, nullptr) << c.what;
    EXPECT_EQ(m.world.width, 0) << c.what;
    EXPECT_TRUE(sSameRect(m.world.extent_hint, 0, 0, 0, 0)) << c.what;
  }
}

TEST(ProjectedMatteBuiltin, NoShapesGiveAReadyEmptyWorld)
{
  for (int count : {0, -3}) {
    KXGlassRenderFrame frame = sProjectedFrame(64, 48);
    frame.shapeCount = count;
    PF_InData in = kxTestInData(64, 48);
    KXProjectedMatteFrame m;
    m.acquireBuiltin(&in, kKXGlassDepth16u, frame, 64, 48);
    ASSERT_TRUE(m.ready) << count;
    EXPECT_TRUE(sAllZero(m)) << count;
    EXPECT_EQ(m.storage.size(), 64u * 48u * 8u);
    EXPECT_TRUE(sSameRect(m.world.extent_hint, 0, 0, 0, 0)) << count;
  }
}

// A 64 x 64 layer (sizes and anchors exact in binary) with one sharp rectangle whose left edge
// stands at layer x = edgeX, spanning rows 16 to 48.
KXGlassRenderFrame sEdgeFrame(double edgeX)
{
  KXGlassRenderFrame frame = sProjectedFrame(64, 64);
  frame.shapeCount = 1;
  KXGlassShape& s = frame.shapes[0];
  s.anchorU = 0.5;
  s.anchorV = 0.5;
  s.halfWidthUV = (32.0 - edgeX) / 64.0;
  s.halfHeightUV = 16.0 / 64.0;
  s.cornerRadiusPx = 0.0;
  s.rotationRad = 0.0;
  return frame;
}

TEST(ProjectedMatteBuiltin, CoverageAtAndNearAnEdge)
{
  struct Case {
    double edgeX;
    double coverageAt10;  // of pixel (10, 32): its layer point lies edgeX - 10 pixels outside
    int boxLeft;
  };
  const Case cases[] = {
      {10.0, 0.5, 10},     // on the edge
      {9.5, 1.0, 10},      // half a pixel inside
      {9.0, 1.0, 9},       // deeper inside
      {10.25, 0.25, 10},   // a quarter
      {10.498, 0.002, 10}, // just above 0.001: joins the box
      {10.4995, 0.0005, 11},  // 0.001 or less: drawn but not in the box
      {10.5, 0.0, 11},     // half a pixel outside
  };
  for (const Case& c : cases) {
    const KXGlassRenderFrame frame = sEdgeFrame(c.edgeX);
    PF_InData in = kxTestInData(64, 64);
    KXProjectedMatteFrame m;
    m.acquireBuiltin(&in, kKXGlassDepth32f, frame, 64, 64);
    ASSERT_TRUE(m.ready);
    EXPECT_NEAR(sCoverage(m.world, kKXGlassDepth32f, 10, 32), c.coverageAt10, 1e-6) << c.edgeX;
    EXPECT_EQ(m.world.extent_hint.left, c.boxLeft) << c.edgeX;
    // Rows: y = 16 and y = 48 lie on the top and bottom edges (coverage 0.5), so both join.
    EXPECT_EQ(m.world.extent_hint.top, 16) << c.edgeX;
    EXPECT_EQ(m.world.extent_hint.bottom, 49) << c.edgeX;
    // The rectangle is symmetric about x = 32: pixel x is covered as pixel 64 - x is.
    EXPECT_EQ(m.world.extent_hint.right, 65 - m.world.extent_hint.left) << c.edgeX;
  }
}

// The Part's formula written out: the union of the slots in pixels at the layer pixel (lx, ly).
double sReferenceCoverage(const KXGlassRenderFrame& f, double lx, double ly)
{
  const double W = std::max(f.layerWidth, 1);
  const double H = std::max(f.layerHeight, 1);
  const double px = lx - f.outputOriginX * f.surfaceRenderToFullX;
  const double py = H - (ly - f.outputOriginY * f.surfaceRenderToFullY);
  bool any = false;
  double d = 0.0;
  for (int i = 0; i < std::min(f.shapeCount, 256); ++i) {
    if (i > 0 && !f.shapes[i].enabled) continue;
    const double di = kxShapeSlotDistancePx(f.shapes[i], px / W, py / H, W, H);
    d = any ? kxSmoothMin(d, di, f.mergeRatePx) : di;
    any = true;
  }
  if (!any) return 0.0;
  return std::max(std::min(0.5 - d, 1.0), 0.0);
}

TEST(ProjectedMatteBuiltin, SlotsMergeInPixelsAndOnlyEnabledOnesTakePart)
{
  struct Case {
    const char* what;
    double mergeRatePx;
    uint8_t enabled0, enabled1, enabled2;
    int count;
  };
  const Case cases[] = {
      {"three slots, smooth", 30.0, 1, 1, 1, 3},    {"three slots, hard", 1e-8, 1, 1, 1, 3},
      {"slot 0 always takes part", 30.0, 0, 1, 0, 3}, {"slots beyond the count", 30.0, 1, 1, 1, 1},
      {"only slot 0 and 2", 12.5, 1, 0, 1, 3},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame frame = sProjectedFrame(200, 100);
    kxTestSetRoundedRect(&frame, 0, 100, 50, 80, 40, 50.0, 10.0);
    kxTestSetRoundedRect(&frame, 1, 140, 40, 50, 50, 100.0);
    kxTestSetRoundedRect(&frame, 2, 60, 60, 40, 30, 20.0, -30.0);
    frame.shapes[1].roundness = 5.0;
    frame.shapes[0].enabled = c.enabled0;
    frame.shapes[1].enabled = c.enabled1;
    frame.shapes[2].enabled = c.enabled2;
    frame.shapeCount = c.count;
    frame.mergeRatePx = c.mergeRatePx;
    PF_InData in = kxTestInData(200, 100);
    KXProjectedMatteFrame m;
    m.acquireBuiltin(&in, kKXGlassDepth32f, frame, 200, 100);
    ASSERT_TRUE(m.ready) << c.what;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 200; ++x) {
        ASSERT_EQ(sCoverage(m.world, kKXGlassDepth32f, x, y),
                  static_cast<float>(sReferenceCoverage(frame, x, y)))
            << c.what << " at " << x << ", " << y;
      }
    }
  }
}

TEST(ProjectedMatteBuiltin, AnAffineSlotIsReadThroughItsRecord)
{
  KXGlassRenderFrame frame = sProjectedFrame(128, 96);
  frame.shapeCount = 1;
  KXGlassShape& s = frame.shapes[0];
  s.anchorU = 0.5;
  s.anchorV = 0.5;
  KXAffineRRect& a = s.affine;
  // A 40 x 20 rectangle with radius 4, sheared: local x to (1, 0.3), local y to (0.2, 1).
  ASSERT_TRUE(kx_shape_list_geometry::makeAffineRRect(40, 20, 4, {1.0, 0.3}, {0.2, 1.0}, &a));
  ASSERT_EQ(a.enabled, 1);
  ASSERT_EQ(a.similarityScale, 0.0f);  // the exact path
  PF_InData in = kxTestInData(128, 96);
  KXProjectedMatteFrame m;
  m.acquireBuiltin(&in, kKXGlassDepth32f, frame, 128, 96);
  ASSERT_TRUE(m.ready);
  int inside = 0;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 128; ++x) {
      const double d = kxAffineRRectDistance(static_cast<float>(x - 64.0), static_cast<float>((96.0 - y) - 48.0), a);
      const double c = std::max(std::min(0.5 - d, 1.0), 0.0);
      ASSERT_NEAR(sCoverage(m.world, kKXGlassDepth32f, x, y), c, 1e-6) << x << ", " << y;
      inside += c == 1.0;
    }
  }
  EXPECT_GT(inside, 500);
}

TEST(ProjectedMatteBuiltin, ShapeSpaceStartsAtTheOutputCornerAtRenderScale)
{
  // A half-resolution render of a 200 x 120 layer whose output starts at (8, 4) render pixels:
  // view pixel (8 + x, 4 + y) is full-resolution point (2 (8 + x), 2 (4 + y)); the shapes, fitted
  // to the output, start at the output's corner in full-resolution pixels.
  KXGlassRenderFrame frame = sProjectedFrame(200, 120);
  frame.outputOriginX = 8;
  frame.outputOriginY = 4;
  frame.surfaceRenderToFullX = 2.0;
  frame.surfaceRenderToFullY = 2.0;
  kxTestSetRoundedRect(&frame, 0, 100, 60, 90, 50, 30.0, 15.0);
  PF_InData in = kxTestInData(200, 120);
  KXProjectedMatteFrame m;
  m.acquireBuiltin(&in, kKXGlassDepth32f, frame, 100, 60);
  ASSERT_TRUE(m.ready);
  EXPECT_EQ(m.world.origin_x, 8);
  EXPECT_EQ(m.world.origin_y, 4);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      const double c = sReferenceCoverage(frame, 2.0 * (8 + x), 2.0 * (4 + y));
      ASSERT_EQ(sCoverage(m.world, kKXGlassDepth32f, x, y), static_cast<float>(c)) << x << ", " << y;
    }
  }
  // The rectangle's centre lies at full-resolution (16 + 100, 8 + 60): view position (58, 34), world
  // pixel (50, 30).
  EXPECT_EQ(sCoverage(m.world, kKXGlassDepth32f, 50, 30), 1.0);
  EXPECT_NEAR((m.world.extent_hint.left + m.world.extent_hint.right) / 2.0, 50.0, 1.0);
  EXPECT_NEAR((m.world.extent_hint.top + m.world.extent_hint.bottom) / 2.0, 30.0, 1.0);
}

// ---- seen through the camera -------------------------------------------------------------------

constexpr int kW = 320;
constexpr int kH = 180;
constexpr double kZoom = 1.3888888888888888 * kW;  // the default camera's distance

KXGlassRenderFrame sCameraFrame(double yawDeg, double z, double cornerPct = 80.0)
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
  kxTestSetRoundedRect(&frame, 0, kW / 2.0, kH / 2.0, 120.0, 60.0, cornerPct);
  frame.surfaceProjected = 1;
  EXPECT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(kW, kH, yawDeg, z), kxTestDefaultCamera(kW, kH, kZoom), kZoom, kW,
                          kH, &frame.surfaceLayerToView));
  return frame;
}

TEST(ProjectedMatteCamera, FacingLayerDrawsTheFlatSilhouette)
{
  // Stated tolerance: the facing chain gives every view pixel back as its own layer pixel to
  // within 1e-9 pixels, so each coverage equals the flat silhouette's distance read at that
  // pixel to within 1e-6. The compositor's flat silhouette reads output pixel x at layer
  // x * W / (W - 1) (its texture coordinates span the pixel centres of both ends), which shifts it
  // by up to one pixel toward the far edges: against it the coverage differs by no more than that
  // shift, and the covered areas by less than half a percent.
  const KXGlassRenderFrame frame = sCameraFrame(0.0, 0.0);
  PF_InData in = kxTestInData(kW, kH);
  KXProjectedMatteFrame m;
  m.acquireBuiltin(&in, kKXGlassDepth32f, frame, kW, kH);
  ASSERT_TRUE(m.ready);
  KXGlassRenderFrame flat = frame;
  flat.surfaceProjected = 0;
  flat.surfaceLayerToView = kxIdentityMatrix4();
  double area = 0.0, flatArea = 0.0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double c = sCoverage(m.world, kKXGlassDepth32f, x, y);
      const double atPixel = std::clamp(0.5 - kW * kxBuiltinUnionSDF_UV(x / double(kW), (kH - y) / double(kH), flat), 0.0, 1.0);
      ASSERT_NEAR(c, atPixel, 1e-6) << x << ", " << y;
      const double u = x / double(kW - 1), v = 1.0 - y / double(kH - 1);
      const double flatC = std::clamp(0.5 - kW * kxBuiltinUnionSDF_UV(u, v, flat), 0.0, 1.0);
      const double shift = std::hypot(x / double(kW - 1), y / double(kH - 1));
      ASSERT_LE(std::fabs(c - flatC), shift + 1e-6) << x << ", " << y;
      area += c;
      flatArea += flatC;
    }
  }
  // The flat silhouette's texture coordinates shrink it by (W - 1) / W and (H - 1) / H on the pixels.
  EXPECT_NEAR(area * (kW - 1.0) * (kH - 1.0) / (double(kW) * kH), flatArea, 0.002 * flatArea);
  // The box is the rectangle's own: 120 x 60 centred on (160, 90).
  EXPECT_NEAR(m.world.extent_hint.left, 100, 1);
  EXPECT_NEAR(m.world.extent_hint.right, 221, 1);
  EXPECT_NEAR(m.world.extent_hint.top, 60, 1);
  EXPECT_NEAR(m.world.extent_hint.bottom, 121, 1);
}

TEST(ProjectedMatteCamera, TurnedLayerNarrowsInXWhereTheCameraMathPutsTheCorners)
{
  for (double yaw : {25.0, 40.0, -55.0}) {
    SCOPED_TRACE(yaw);
    // Sharp corners, so that the corners themselves bound the footprint.
    const KXGlassRenderFrame frame = sCameraFrame(yaw, 0.0, 0.0);
    PF_InData in = kxTestInData(kW, kH);
    KXProjectedMatteFrame m;
    m.acquireBuiltin(&in, kKXGlassDepth8u, frame, kW, kH);
    ASSERT_TRUE(m.ready);
    // The layer corners of the rectangle through the camera.
    const double xs[2] = {kW / 2.0 - 60, kW / 2.0 + 60};
    const double ys[2] = {kH / 2.0 - 30, kH / 2.0 + 30};
    double vx[2][2], vy[2][2];
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) kxTestViewPoint(frame.surfaceLayerToView, xs[i], ys[j], &vx[i][j], &vy[i][j]);
    }
    // A vertical edge of the layer stays vertical in the view.
    EXPECT_NEAR(vx[0][0], vx[0][1], 1e-9);
    EXPECT_NEAR(vx[1][0], vx[1][1], 1e-9);
    const double left = std::min(vx[0][0], vx[1][0]), right = std::max(vx[0][0], vx[1][0]);
    const double top = std::min({vy[0][0], vy[1][0]}), bottom = std::max({vy[0][1], vy[1][1]});
    // Pixels are sampled at their integer positions and covered from half a layer pixel outside
    // the edge: the box reaches one pixel beyond each projected edge at most.
    EXPECT_NEAR(m.world.extent_hint.left, std::ceil(left - 0.5), 1.0);
    EXPECT_NEAR(m.world.extent_hint.right, std::floor(right + 0.5) + 1, 1.0);
    EXPECT_NEAR(m.world.extent_hint.top, std::ceil(top - 0.5), 1.0);
    EXPECT_NEAR(m.world.extent_hint.bottom, std::floor(bottom + 0.5) + 1, 1.0);
    EXPECT_LT(right - left, 120.0 * std::cos(yaw * kPi / 180.0) + 8.0);  // foreshortened
    EXPECT_LT(m.world.extent_hint.right - m.world.extent_hint.left, 118);  // the flat box is 121 wide
    // Along each projected vertical edge (one pixel inside it), the covered rows span the heights
    // the camera gives that edge: the side nearer the camera is the taller.
    double heights[2];
    for (int side = 0; side < 2; ++side) {
      const int col = static_cast<int>(std::lround(vx[side][0] + (vx[side][0] < vx[1 - side][0] ? 1.5 : -1.5)));
      int first = -1, last = -1;
      for (int y = 0; y < kH; ++y) {
        if (sCoverage(m.world, kKXGlassDepth8u, col, y) >= 0.5) {
          if (first < 0) first = y;
          last = y;
        }
      }
      ASSERT_GE(first, 0) << side;
      // The edge's ends along that column, linearly between the corners' heights.
      const double t = (col - vx[side][0]) / (vx[1 - side][0] - vx[side][0]);
      const double yTop = vy[side][0] + t * (vy[1 - side][0] - vy[side][0]);
      const double yBottom = vy[side][1] + t * (vy[1 - side][1] - vy[side][1]);
      EXPECT_NEAR(first, yTop, 1.0) << side;
      EXPECT_NEAR(last, yBottom, 1.0) << side;
      heights[side] = last - first;
    }
    const double leftHeight = vy[0][1] - vy[0][0], rightHeight = vy[1][1] - vy[1][0];
    EXPECT_GT(std::fabs(leftHeight - rightHeight), 3.0);
    EXPECT_EQ(heights[0] > heights[1], leftHeight > rightHeight);
  }
}

TEST(ProjectedMatteCamera, EdgeOnBehindAndNotFiniteDrawNothing)
{
  struct Case {
    const char* what;
    double yaw, z;
  };
  // The camera sits at z = -kZoom on the view's centre line.
  const Case cases[] = {
      {"behind the camera", 0.0, -kZoom - 300.0},
      {"behind, turned", 30.0, -kZoom - 800.0},
      {"in the camera plane", 0.0, -kZoom},
      {"edge-on through the camera", 90.0, 0.0},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
    kxTestSetRoundedRect(&frame, 0, kW / 2.0, kH / 2.0, 120.0, 60.0);
    frame.surfaceProjected = 1;
    ASSERT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(kW, kH, c.yaw, c.z), kxTestDefaultCamera(kW, kH, kZoom), kZoom,
                            kW, kH, &frame.surfaceLayerToView))
        << c.what;
    PF_InData in = kxTestInData(kW, kH);
    KXProjectedMatteFrame m;
    m.acquireBuiltin(&in, kKXGlassDepth8u, frame, kW, kH);
    ASSERT_TRUE(m.ready) << c.what;
    EXPECT_TRUE(sAllZero(m)) << c.what;
    EXPECT_TRUE(sSameRect(m.world.extent_hint, 0, 0, 0, 0)) << c.what;
  }
  // Values that are not finite, in the matrix, the render scale or the shapes.
  for (int which = 0; which < 5; ++which) {
    KXGlassRenderFrame frame = sCameraFrame(20.0, 0.0);
    switch (which) {
      case 0: frame.surfaceLayerToView.mat[0][0] = kNaN; break;
      case 1: frame.surfaceLayerToView.mat[3][3] = kInf; break;
      case 2: frame.surfaceRenderToFullX = kNaN; break;
      case 3: frame.shapes[0].halfWidthUV = kNaN; break;
      case 4: frame.shapes[0].anchorV = -kInf; break;
    }
    PF_InData in = kxTestInData(kW, kH);
    KXProjectedMatteFrame m;
    m.acquireBuiltin(&in, kKXGlassDepth16u, frame, kW, kH);
    ASSERT_TRUE(m.ready) << which;
    EXPECT_TRUE(sAllZero(m)) << which;
    EXPECT_TRUE(sSameRect(m.world.extent_hint, 0, 0, 0, 0)) << which;
  }
}

TEST(ProjectedMatteCamera, ALayerAcrossTheCameraPlaneShowsOnlyItsNearPart)
{
  // Turned by 80 degrees and brought close, the layer's right part passes behind the camera. The
  // view shows the part in front; the part behind must not come back as a mirrored ghost.
  KXGlassRenderFrame frame = kxTestDefaultFrame(kW, kH);
  frame.shapeCount = 1;
  kxTestSetRoundedRect(&frame, 0, kW / 2.0, kH / 2.0, 300.0, 100.0, 10.0);
  frame.surfaceProjected = 1;
  const double z = -kZoom + 60.0;
  ASSERT_TRUE(kxTestChain(kxTestLayerTurnedAboutY(kW, kH, 80.0, z), kxTestDefaultCamera(kW, kH, kZoom), kZoom, kW,
                          kH, &frame.surfaceLayerToView));
  // The weights at the rectangle's two ends differ in sign.
  const kx_prerender_bounds::HomogeneousPoint l =
      kx_prerender_bounds::projectLayerPoint(frame.surfaceLayerToView, kW / 2.0 - 150, kH / 2.0);
  const kx_prerender_bounds::HomogeneousPoint r =
      kx_prerender_bounds::projectLayerPoint(frame.surfaceLayerToView, kW / 2.0 + 150, kH / 2.0);
  ASSERT_LT(l.w * r.w, 0.0);
  PF_InData in = kxTestInData(kW, kH);
  KXProjectedMatteFrame m;
  m.acquireBuiltin(&in, kKXGlassDepth32f, frame, kW, kH);
  ASSERT_TRUE(m.ready);
  int covered = 0, ghosts = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      double layer[2];
      if (!kxProjectorViewToLayerPoint(frame, x, y, layer)) continue;
      const double w = kx_prerender_bounds::projectLayerPoint(frame.surfaceLayerToView, layer[0], layer[1]).w;
      const double c = sCoverage(m.world, kKXGlassDepth32f, x, y);
      covered += c > 0.0;
      // Where the layer point lies behind the camera, the formula alone would draw the far part.
      if (w <= 0.0) {
        ghosts += sReferenceCoverage(frame, layer[0], layer[1]) > 0.0;
        ASSERT_EQ(c, 0.0) << x << ", " << y;
      } else {
        ASSERT_EQ(c, static_cast<float>(sReferenceCoverage(frame, layer[0], layer[1]))) << x << ", " << y;
      }
    }
  }
  EXPECT_GT(covered, 100);
  EXPECT_GT(ghosts, 100) << "the case must reach the part behind the camera";
}

TEST(ProjectedMatteCamera, TheWorldIsTheSameOnOneAndOnManyWorkers)
{
  // Large enough (320 x 180 pixels) for the walk to lease workers when the machine has them.
  struct Restore {
    ~Restore() { kxSetCpuHardwareThreadsForTest(-1); }
  } restore;
  for (KXGlassDepth depth : {kKXGlassDepth8u, kKXGlassDepth32f}) {
    KXGlassRenderFrame frame = sCameraFrame(-35.0, -60.0);
    kxTestSetRoundedRect(&frame, 1, 100, 60, 90, 70, 60.0, 20.0);
    frame.shapes[1].roundness = 4.0;
    KXTestWorld matte(kW, kH, kKXGlassDepth8u);
    kxTestFillBusy(matte, 7);
    PF_InData in = kxTestInData(kW, kH);
    std::vector<uint8_t> worlds[2][2];
    PF_LRect boxes[2][2];
    for (int run = 0; run < 2; ++run) {
      kxSetCpuHardwareThreadsForTest(run == 0 ? 1 : 8);
      if (run == 1) {
        ASSERT_GT(kxCpuWorkerRequest(kW, kH), 0u);
      }
      KXProjectedMatteFrame shapes;
      shapes.acquireBuiltin(&in, depth, frame, kW, kH);
      ASSERT_TRUE(shapes.ready);
      worlds[run][0] = shapes.storage;
      boxes[run][0] = shapes.world.extent_hint;
      KXGlassRenderFrame matteFrame = frame;
      matteFrame.shapeSource = 2;
      KXProjectedMatteFrame layer;
      layer.acquire(&in, matte.world(), kKXGlassDepth8u, depth, matteFrame, kW, kH);
      ASSERT_TRUE(layer.ready);
      worlds[run][1] = layer.storage;
      boxes[run][1] = layer.world.extent_hint;
    }
    for (int source = 0; source < 2; ++source) {
      EXPECT_EQ(worlds[0][source], worlds[1][source]) << "depth " << depth << " source " << source;
      const PF_LRect& b = boxes[1][source];
      EXPECT_TRUE(sSameRect(boxes[0][source], b.left, b.top, b.right, b.bottom)) << depth << " " << source;
    }
    EXPECT_EQ(kxCpuWorkersInUse().load(), 0u) << "every worker given back";
  }
}

TEST(ProjectedMatteCamera, RendersOnManyThreadsAtOnceDrawTheSameWorld)
{
  // The acquisition only reads the frame: renders on several host threads at once draw
  // byte-identical worlds.
  const KXGlassRenderFrame frame = sCameraFrame(35.0, -40.0);
  PF_InData in = kxTestInData(kW, kH);
  KXProjectedMatteFrame alone;
  alone.acquireBuiltin(&in, kKXGlassDepth16u, frame, kW, kH);
  ASSERT_TRUE(alone.ready);
  constexpr int kThreads = 4;
  std::vector<std::vector<uint8_t>> got(kThreads);
  std::vector<PF_LRect> boxes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      PF_InData mine = in;
      KXProjectedMatteFrame m;
      m.acquireBuiltin(&mine, kKXGlassDepth16u, frame, kW, kH);
      got[t] = m.storage;
      boxes[t] = m.world.extent_hint;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t], alone.storage) << t;
    EXPECT_TRUE(sSameRect(boxes[t], alone.world.extent_hint.left, alone.world.extent_hint.top,
                          alone.world.extent_hint.right, alone.world.extent_hint.bottom));
  }
}

// ---- acquire: a matte layer seen through the camera ---------------------------------------------

// A matte layer of matteWidth x matteHeight pixels whose alpha varies in both directions, on a 3D
// layer of layerWidth x layerHeight that the view shows one to one.
struct KXMatteScene {
  KXMatteScene(int matteWidth, int matteHeight, KXGlassDepth depth, int layerWidth, int layerHeight,
               int rowPadBytes = 0)
      : matte(matteWidth, matteHeight, depth, 0, 0, rowPadBytes),
        matteDepth(depth),
        frame(sProjectedFrame(layerWidth, layerHeight)),
        in(kxTestInData(layerWidth, layerHeight))
  {
    matte.fill([](int x, int y) { return KXColor{0.2, 0.4, 0.6, ((x * 7 + y * 13) % 17) / 16.0}; });
    frame.shapeSource = 2;
  }
  // Draws into a coverage world of `depth` for a width x height output.
  bool draw(KXGlassDepth depth, int width, int height)
  {
    m.acquire(&in, matte.world(), matteDepth, depth, frame, width, height);
    return m.ready;
  }
  // The matte's coverage at matte pixel position (bx, by) (y down), as the matte is read.
  double alphaAt(double bx, double by)
  {
    const int w = matte.width(), h = matte.height();
    return kxSampleCoverage(matte.world(), bx / (w - 1), 1.0 - by / (h - 1), w, h, matteDepth);
  }

  KXTestWorld matte;
  KXGlassDepth matteDepth;
  KXGlassRenderFrame frame;
  PF_InData in;
  KXProjectedMatteFrame m;
};

TEST(ProjectedMatteLayer, RefusesWhatItCannotDraw)
{
  KXMatteScene scene(40, 30, kKXGlassDepth8u, 40, 30);
  KXTestWorld thin(1, 30, kKXGlassDepth8u);
  KXTestWorld flat(40, 1, kKXGlassDepth8u);
  PF_LayerDef noPixels = *scene.matte.world();
  noPixels.data = nullptr;
  struct Case {
    const char* what;
    bool inData;
    const PF_LayerDef* matte;
    uint8_t projected;
    int width, height;
    uint8_t supportValid;
    int supportW, supportH;
  };
  const Case cases[] = {
      {"no input data", false, scene.matte.world(), 1, 40, 30, 0, 0, 0},
      {"no matte", true, nullptr, 1, 40, 30, 0, 0, 0},
      {"matte without pixels", true, &noPixels, 1, 40, 30, 0, 0, 0},
      {"matte one column", true, thin.world(), 1, 40, 30, 0, 0, 0},
      {"matte one row", true, flat.world(), 1, 40, 30, 0, 0, 0},
      {"not projected", true, scene.matte.world(), 0, 40, 30, 0, 0, 0},
      {"output empty", true, scene.matte.world(), 1, 0, 30, 0, 0, 0},
      {"output of no rows", true, scene.matte.world(), 1, 40, 0, 0, 0, 0},
      {"output empty, support valid", true, scene.matte.world(), 1, 40, -1, 1, 40, 30},
      {"support one column", true, scene.matte.world(), 1, 40, 30, 1, 1, 30},
      {"support empty", true, scene.matte.world(), 1, 40, 30, 1, 0, 0},
      {"support negative", true, scene.matte.world(), 1, 40, 30, 1, -40, 30},
      {"support beyond every size", true, scene.matte.world(), 1, 40, 30, 1, INT_MAX, INT_MAX},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame frame = scene.frame;
    frame.surfaceProjected = c.projected;
    frame.projectedSupportValid = c.supportValid;
    frame.projectedSupportWidth = c.supportW;
    frame.projectedSupportHeight = c.supportH;
    KXProjectedMatteFrame m;
    m.acquire(c.inData ? &scene.in : nullptr, c.matte, kKXGlassDepth8u, kKXGlassDepth8u, frame, c.width, c.height);
    EXPECT_FALSE(m.ready) << c.what;
    EXPECT_TRUE(m.storage.empty()) << c.what;
    EXPECT_EQ(m.world.data, nullptr) << c.what;
  }
}

// A strip of the layer one pixel wide or high (a host asking for one row) is drawn like any
// output: over the projected support when it is valid, else as two pixels, the second beside the
// output; its row holds the coverage of the whole output's world under it.
TEST(ProjectedMatteLayer, AStripOfOnePixelIsDrawnLikeAnyOutput)
{
  KXMatteScene scene(40, 30, kKXGlassDepth8u, 40, 30);
  ASSERT_TRUE(scene.draw(kKXGlassDepth32f, 40, 30));
  const KXProjectedMatteFrame& whole = scene.m;
  struct Case {
    const char* what;
    int x, y, width, height;
    uint8_t supportValid;
    int worldW, worldH;
  };
  const Case cases[] = {
      {"one row", 0, 11, 40, 1, 0, 40, 2},
      {"one column", 17, 0, 1, 30, 0, 2, 30},
      {"one row, its padded request as the support", 0, 11, 40, 1, 1, 40, 9},
  };
  for (const Case& c : cases) {
    KXGlassRenderFrame frame = scene.frame;
    frame.outputOriginX = c.x;
    frame.outputOriginY = c.y;
    frame.projectedSupportValid = c.supportValid;
    frame.projectedSupportX = c.x;
    frame.projectedSupportY = c.y - 4;
    frame.projectedSupportWidth = c.worldW;
    frame.projectedSupportHeight = c.worldH;
    KXProjectedMatteFrame m;
    m.acquire(&scene.in, scene.matte.world(), kKXGlassDepth8u, kKXGlassDepth32f, frame, c.width, c.height);
    ASSERT_TRUE(m.ready) << c.what;
    EXPECT_EQ(m.world.width, c.worldW) << c.what;
    EXPECT_EQ(m.world.height, c.worldH) << c.what;
    for (int y = 0; y < m.world.height; ++y) {
      for (int x = 0; x < m.world.width; ++x) {
        const int wx = m.world.origin_x + x, wy = m.world.origin_y + y;
        ASSERT_EQ(sCoverage(m.world, kKXGlassDepth32f, x, y), sCoverage(whole.world, kKXGlassDepth32f, wx, wy))
            << c.what << " at " << wx << ", " << wy;
      }
    }
  }
}

TEST(ProjectedMatteLayer, AMatteOfTheLayersSizeMapsOneToOneWithOrWithoutFitting)
{
  for (uint8_t fit : {0, 1}) {
    for (KXGlassDepth matteDepth : {kKXGlassDepth8u, kKXGlassDepth16u, kKXGlassDepth32f}) {
      KXMatteScene scene(48, 36, matteDepth, 48, 36, 8);
      scene.frame.fitMatteToLayer = fit;
      ASSERT_TRUE(scene.draw(kKXGlassDepth32f, 48, 36));
      EXPECT_EQ(scene.m.world.width, 48);
      EXPECT_EQ(scene.m.world.height, 36);
      for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 48; ++x) {
          ASSERT_NEAR(sCoverage(scene.m.world, kKXGlassDepth32f, x, y), scene.matte.get(x, y).a, 1e-6)
              << int(fit) << " depth " << matteDepth << " at " << x << ", " << y;
        }
      }
      const PF_LRect box = sCoveredBox(scene.m, kKXGlassDepth32f);
      EXPECT_TRUE(sSameRect(scene.m.world.extent_hint, box.left, box.top, box.right, box.bottom));
    }
  }
}

TEST(ProjectedMatteLayer, ASmallerMatteIsStretchedWhenFittedElseCentredAtItsOwnSize)
{
  KXMatteScene stretched(20, 10, kKXGlassDepth32f, 80, 40);
  stretched.frame.fitMatteToLayer = 1;
  ASSERT_TRUE(stretched.draw(kKXGlassDepth32f, 80, 40));
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_NEAR(sCoverage(stretched.m.world, kKXGlassDepth32f, x, y), stretched.alphaAt(x / 79.0 * 19, y / 39.0 * 9),
                  1e-6)
          << x << ", " << y;
    }
  }

  KXMatteScene centred(20, 10, kKXGlassDepth32f, 80, 40);
  centred.frame.fitMatteToLayer = 0;
  ASSERT_TRUE(centred.draw(kKXGlassDepth32f, 80, 40));
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 80; ++x) {
      // u = (x / 79 - 0.5) * 80 / 20 + 0.5, then B = u * 19 in matte pixels.
      const double bx = ((x / 79.0 - 0.5) * 4.0 + 0.5) * 19.0;
      const double by = ((y / 39.0 - 0.5) * 4.0 + 0.5) * 9.0;
      const double want = (bx >= 0 && bx <= 19 && by >= 0 && by <= 9) ? centred.alphaAt(bx, by) : 0.0;
      ASSERT_NEAR(sCoverage(centred.m.world, kKXGlassDepth32f, x, y), want, 1e-6) << x << ", " << y;
    }
  }
  // Centred at about its own size: nothing beyond the middle 20 x 10 pixels (and their rounding).
  EXPECT_GE(centred.m.world.extent_hint.left, 29);
  EXPECT_LE(centred.m.world.extent_hint.right, 51);
  EXPECT_GE(centred.m.world.extent_hint.top, 14);
  EXPECT_LE(centred.m.world.extent_hint.bottom, 26);
}

TEST(ProjectedMatteLayer, TheProjectedSupportSetsTheWorldsPlaceAndSize)
{
  KXMatteScene scene(64, 48, kKXGlassDepth8u, 64, 48);
  scene.frame.outputOriginX = 3;
  scene.frame.outputOriginY = 5;
  scene.frame.projectedSupportValid = 1;
  scene.frame.projectedSupportX = -6;
  scene.frame.projectedSupportY = 10;
  scene.frame.projectedSupportWidth = 30;
  scene.frame.projectedSupportHeight = 20;
  ASSERT_TRUE(scene.draw(kKXGlassDepth16u, 64, 48));
  const PF_LayerDef& w = scene.m.world;
  EXPECT_EQ(w.origin_x, -6);
  EXPECT_EQ(w.origin_y, 10);
  EXPECT_EQ(w.width, 30);
  EXPECT_EQ(w.height, 20);
  EXPECT_EQ(w.rowbytes, 30 * 8);
  // World pixel (x, y) is view position (x - 6, y + 10), the matte's own pixel there.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      const int mx = x - 6, my = y + 10;
      const double want = mx < 0 ? 0.0 : scene.matte.get(mx, my).a;
      ASSERT_NEAR(sCoverage(w, kKXGlassDepth16u, x, y), want, 1.0 / 32768) << x << ", " << y;
    }
  }
}

TEST(ProjectedMatteLayer, AMappedMatteIsReadWhereTheMappingPutsIt)
{
  // The matte layer's source rectangle (its 50 x 40 pixels) mapped onto layer rectangle
  // (20, 10) .. (120, 90): twice its size.
  KXMatteScene scene(50, 40, kKXGlassDepth32f, 160, 100);
  KXGlassRenderFrame& f = scene.frame;
  f.externalMappingValid = 1;
  f.externalSourceWidth = 50;
  f.externalSourceHeight = 40;
  f.externalEffectX = 20;
  f.externalEffectY = 10;
  f.externalEffectWidth = 100;
  f.externalEffectHeight = 80;
  const kx_prerender_bounds::ExternalMattePixelMapping map = kxExternalMattePixelMapping(f, scene.matte.world());
  ASSERT_TRUE(map.valid);
  ASSERT_TRUE(scene.draw(kKXGlassDepth32f, 160, 100));
  int inside = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      const double bx = x * map.scaleX + map.offsetX;
      const double by = y * map.scaleY + map.offsetY;
      const bool in = bx >= 0 && bx <= 49 && by >= 0 && by <= 39;
      inside += in;
      ASSERT_NEAR(sCoverage(scene.m.world, kKXGlassDepth32f, x, y), in ? scene.alphaAt(bx, by) : 0.0, 1e-6)
          << x << ", " << y;
    }
  }
  EXPECT_GT(inside, 90 * 70);
  EXPECT_LT(inside, 110 * 90);
}

TEST(ProjectedMatteLayer, AtHalfResolutionTheLayerIsReadInRenderPixels)
{
  // A 96 x 64 layer rendered at half resolution: the matte of the render size maps one to one
  // onto the 48 x 32 output.
  KXMatteScene scene(48, 32, kKXGlassDepth8u, 96, 64);
  scene.frame.surfaceRenderToFullX = 2.0;
  scene.frame.surfaceRenderToFullY = 2.0;
  ASSERT_TRUE(scene.draw(kKXGlassDepth8u, 48, 32));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      ASSERT_NEAR(sCoverage(scene.m.world, kKXGlassDepth8u, x, y), scene.matte.get(x, y).a, 0.5 / 255 + 1e-9)
          << x << ", " << y;
    }
  }
}

TEST(ProjectedMatteLayer, ATurnedMatteLayerFollowsTheCameraAndNothingBehindItIsDrawn)
{
  KXMatteScene scene(kW, kH, kKXGlassDepth8u, kW, kH);
  scene.matte.fill(
      [](int x, int y) { return KXColor{1, 1, 1, (x >= 100 && x < 220 && y >= 60 && y < 120) ? 1.0 : 0.0}; });
  const KXGlassRenderFrame turned = sCameraFrame(40.0, 0.0);
  scene.frame.surfaceLayerToView = turned.surfaceLayerToView;
  ASSERT_TRUE(scene.draw(kKXGlassDepth8u, kW, kH));
  double lx = 0, ly = 0, rx = 0, ry = 0;
  kxTestViewPoint(turned.surfaceLayerToView, 100.0, kH / 2.0, &lx, &ly);
  kxTestViewPoint(turned.surfaceLayerToView, 219.0, kH / 2.0, &rx, &ry);
  EXPECT_NEAR(scene.m.world.extent_hint.left, std::min(lx, rx), 1.5);
  EXPECT_NEAR(scene.m.world.extent_hint.right - 1, std::max(lx, rx), 1.5);

  scene.frame.surfaceLayerToView = sCameraFrame(0.0, -kZoom - 200.0).surfaceLayerToView;
  ASSERT_TRUE(scene.draw(kKXGlassDepth8u, kW, kH));
  EXPECT_TRUE(sAllZero(scene.m));
  EXPECT_TRUE(sSameRect(scene.m.world.extent_hint, 0, 0, 0, 0));
}

}  // namespace
