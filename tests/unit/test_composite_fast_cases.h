// Render settings for checking the composite's shortcuts: frames that differ from the default look
// in shapes, shadow, Aqua 27 layers, magnification, frost, size, resolution and origin, each over a
// busy input world of a given depth.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_ShapeListGeometry.h"
#include "test_cpu_worlds.h"

namespace kx_fast_cases {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Slot `slot` drawn by an affine record: the rounded rectangle of size (sizeX, sizeY) and radius r
// under the linear map with columns (a, b) and (c, d), anchored at (cx, cy) layer pixels (y down).
inline void setAffineSlot(KXGlassRenderFrame* f, int slot, double cx, double cy, double sizeX, double sizeY, double r, double a,
                   double b, double c, double d) {
  kxTestSetRoundedRect(f, slot, cx, cy, sizeX, sizeY);
  KXAffineRRect rect;
  // a map the record refuses leaves the slot a plain rounded rectangle (tests check the records)
  if (kx_shape_list_geometry::makeAffineRRect(sizeX, sizeY, r, {a, b}, {c, d}, &rect)) {
    rect.enabled = 1;
    f->shapes[slot].affine = rect;
  }
}

// One render setting: the output size, how the frame differs from the default, where the input
// world sits, and how the backdrop is frosted.
enum Frost { kFrostWorld, kFrostSpiral, kFrostOff };

struct FastCase {
  std::string name;
  int width;
  int height;
  std::function<void(KXGlassRenderFrame&)> tweak;
  Frost frost;
  bool expectShortcut;  // some blocks are beyond the glass's reach
  int inputOriginX;     // the input world's origin and its extra size around the output
  int inputOriginY;
  int inputExtra;
};

// The default look scaled down to a small output: one 40 % x 40 % rectangle, a short shadow.
inline KXGlassRenderFrame smallDefaultFrame(int W, int H) {
  KXGlassRenderFrame f = kxTestDefaultFrame(W, H);
  kxTestSetRoundedRect(&f, 0, 0.5 * W, 0.5 * H, 0.4 * W, 0.4 * H, 80.0);
  kxTestSetRoundedRect(&f, 1, 0.7 * W, 0.45 * H, 0.25 * W, 0.25 * W, 100.0);
  kxTestSetRoundedRect(&f, 2, 0.3 * W, 0.55 * H, 0.25 * W, 0.25 * W, 100.0);
  f.shapes[1].enabled = 0;
  f.shapes[2].enabled = 0;
  f.shadowExpandPx = 4.0;
  return f;
}

inline std::vector<FastCase> fastCases() {
  std::vector<FastCase> cases;
  auto add = [&cases](const std::string& name, int W, int H, std::function<void(KXGlassRenderFrame&)> tweak,
                      Frost frost = kFrostWorld, bool expectShortcut = true) {
    cases.push_back(FastCase{name, W, H, std::move(tweak), frost, expectShortcut, 0, 0, 0});
  };
  add("default look", 240, 160, [](KXGlassRenderFrame&) {});
  add("default shadow softness", 320, 200, [](KXGlassRenderFrame& f) { f.shadowExpandPx = 25.0; }, kFrostWorld, false);
  add("rotated 30 degrees", 240, 160,
      [](KXGlassRenderFrame& f) { kxTestSetRoundedRect(&f, 0, 120, 80, 110, 60, 60.0, 30.0); });
  add("rotated superellipse corners", 240, 160, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 110, 85, 100, 70, 100.0, -47.0);
    f.shapes[0].roundness = 5.0;
  });
  add("squarest corners", 240, 160, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 120, 80, 90, 90, 100.0, 12.0);
    f.shapes[0].roundness = 16.0;
  });
  add("three shapes merged", 300, 180, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 150, 90, 80, 50, 80.0);
    kxTestSetRoundedRect(&f, 1, 200, 70, 60, 60, 100.0);
    kxTestSetRoundedRect(&f, 2, 95, 110, 50, 50, 100.0, 20.0);
  });
  add("three shapes hard union", 300, 180, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 150, 90, 80, 50, 80.0);
    kxTestSetRoundedRect(&f, 1, 230, 60, 40, 40, 100.0);
    kxTestSetRoundedRect(&f, 2, 60, 130, 40, 40, 100.0, 20.0);
    f.mergeRatePx = 0.0;
  });
  add("wide merge", 300, 180, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 1, 190, 90, 40, 40, 100.0);
    f.shapes[1].enabled = 1;
    f.mergeRatePx = 120.0;
  });
  add("large shadow offset", 260, 180, [](KXGlassRenderFrame& f) {
    f.shadowOffsetXPx = 70.0;
    f.shadowOffsetYPx = 55.0;
    f.shadowFactor = 100.0;
  });
  add("negative shadow offset, no softness", 260, 180, [](KXGlassRenderFrame& f) {
    f.shadowOffsetXPx = -90.0;
    f.shadowOffsetYPx = -40.0;
    f.shadowExpandPx = 0.0;
  });
  add("faint shadow", 240, 160, [](KXGlassRenderFrame& f) { f.shadowFactor = 0.0012; });
  add("no shadow", 240, 160, [](KXGlassRenderFrame& f) { f.shadowFactor = 0.0; });
  add("coloured shadow", 320, 220, [](KXGlassRenderFrame& f) {
    f.shadowR = 0.9;
    f.shadowG = 0.2;
    f.shadowB = 0.4;
    f.shadowExpandPx = 9.0;
  });
  add("aqua 27", 400, 300, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 100.0;
    kxTestSetRoundedRect(&f, 0, 200, 150, 80, 60, 70.0);
  });
  add("aqua 27 turned and wide", 300, 220, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 60.0;
    f.aquaAngleDeg = 90.0;
    f.aquaWidth = 250.0;
    kxTestSetRoundedRect(&f, 0, 150, 110, 70, 50, 70.0);
  }, kFrostWorld, false);  // the softest outer layer reaches past the output
  add("aqua 27 some layers", 260, 200, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 100.0;
    f.aquaWidth = 40.0;
    f.aquaLayerEnabled[3] = 0;
    f.aquaLayerEnabled[1] = 0;
    kxTestSetRoundedRect(&f, 0, 130, 100, 60, 40, 70.0);
  });
  add("aqua 27 width 0", 240, 160, [](KXGlassRenderFrame& f) {
    f.aquaFactor = 100.0;
    f.aquaWidth = 0.0;
  });
  add("magnification half", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = 0.5; });
  add("magnification mirrored", 240, 160, [](KXGlassRenderFrame& f) {
    f.magnification = -1.0;
    f.magnificationCenterU = 0.4;
  });
  add("magnification 0", 240, 160, [](KXGlassRenderFrame& f) { f.magnification = 0.0; });
  add("frost by spiral", 200, 140, [](KXGlassRenderFrame&) {}, kFrostSpiral);
  add("no frost", 240, 160, [](KXGlassRenderFrame& f) { f.frostRadiusPx = 0.0; }, kFrostOff);
  add("edge frost only", 240, 160, [](KXGlassRenderFrame& f) { f.frostBlurEdge = 0; });
  add("tint, strong lights", 240, 160, [](KXGlassRenderFrame& f) {
    f.tintOpacity = 70.0;
    f.tintR = 0.2;
    f.fresnelFactor = 100.0;
    f.glareIntensity = 100.0;
  });
  add("odd size", 157, 93, [](KXGlassRenderFrame&) {});
  add("shape over the border", 171, 119, [](KXGlassRenderFrame& f) {
    kxTestSetRoundedRect(&f, 0, 10, 100, 90, 60, 50.0, 10.0);
  });
  add("one row", 230, 1, [](KXGlassRenderFrame& f) { kxTestSetRoundedRect(&f, 0, 115, 0, 60, 60, 50.0); }, kFrostOff,
      true);
  add("one column", 1, 150, [](KXGlassRenderFrame& f) { kxTestSetRoundedRect(&f, 0, 0, 75, 60, 40, 50.0); }, kFrostOff,
      true);
  add("tiny", 3, 3, [](KXGlassRenderFrame&) {}, kFrostOff, false);
  add("half resolution", 200, 120, [](KXGlassRenderFrame& f) {
    f.layerWidth = 400;
    f.layerHeight = 240;
    f.surfaceRenderToFullX = 2.0;
    f.surfaceRenderToFullY = 2.0;
    kxTestSetRoundedRect(&f, 0, 200, 120, 150, 90, 80.0);
  });
  add("unequal render factors", 200, 160, [](KXGlassRenderFrame& f) {
    f.layerWidth = 600;
    f.layerHeight = 160;
    f.surfaceRenderToFullX = 3.0;
    f.surfaceRenderToFullY = 1.0;
    kxTestSetRoundedRect(&f, 0, 300, 80, 200, 60, 80.0);
  });
  add("render factor not usable", 200, 140, [](KXGlassRenderFrame& f) { f.surfaceRenderToFullX = 0.0; });
  add("projected normals", 240, 160, [](KXGlassRenderFrame& f) {
    f.surfaceProjected = 1;
    f.surfaceLayerToView.mat[0][3] = 0.0008;
    f.surfaceLayerToView.mat[1][0] = 0.3;
  });
  add("affine slots", 260, 180, [](KXGlassRenderFrame& f) {
    setAffineSlot(&f, 0, 130, 90, 80, 40, 12, 1.0, 0.4, 0.3, 1.1);       // sheared
    setAffineSlot(&f, 1, 200, 60, 30, 30, 10, 0.8, 0.6, -0.6, 0.8);      // a turned similarity
  });
  add("affine mirrored", 260, 180, [](KXGlassRenderFrame& f) {
    setAffineSlot(&f, 0, 120, 100, 70, 50, 20, -1.2, 0.0, 0.5, 0.9);
  });
  add("no slot taking part", 240, 160, [](KXGlassRenderFrame& f) { f.shapeCount = 0; }, kFrostWorld, false);
  add("slot that is not a number", 240, 160, [](KXGlassRenderFrame& f) {
    f.shapes[1].enabled = 1;
    f.shapes[1].anchorU = kNaN;
  }, kFrostWorld, false);
  add("output origin", 220, 150, [](KXGlassRenderFrame& f) {
    f.outputOriginX = 37;
    f.outputOriginY = -12;
  });
  cases.back().inputOriginX = -20;
  cases.back().inputOriginY = -30;
  cases.back().inputExtra = 90;
  add("output origin beyond the input", 220, 150, [](KXGlassRenderFrame& f) {
    f.outputOriginX = 300;
    f.outputOriginY = 5;
  });
  cases.back().inputOriginX = 10;
  return cases;
}

// A frame of the case over a busy input world of the depth, frosted as the case says.
struct FastScene {
  FastScene(const FastCase& c, KXGlassDepth depth)
      : input(c.width + c.inputExtra, c.height + c.inputExtra, depth, c.inputOriginX, c.inputOriginY) {
    kxTestFillBusy(input, c.width * 7 + c.height);
    frame = smallDefaultFrame(c.width, c.height);
    c.tweak(frame);
    kxTestAttachBackdrop(&frame, input);
    if (c.frost == kFrostOff) frame.frostRadiusPx = 0.0;
    if (c.frost == kFrostWorld && frame.frostRadiusPx > 0.0) {
      frost.acquireOwned(input.world(), depth, frame.frostRadiusPx);
      if (frost.valid) frame.frostedWorld = &frost.world;
    }
  }
  KXTestWorld input;
  KXGlassRenderFrame frame;
  KXBlurredBackdrop frost;
};

}  // namespace kx_fast_cases
