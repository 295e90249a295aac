// Host worlds owned by a test, in any of the three depths, and a render frame holding the effect's
// default parameters, for the tests and benchmarks of the CPU stages.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KXPrismVeil_MagnificationCenter.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

struct KXTestWorld {
  KXTestWorld(int width, int height, KXGlassDepth depth, int paddingBytes = 0) : depth(depth) {
    def = PF_LayerDef();
    def.width = width;
    def.height = height;
    def.rowbytes = width * bytesPerPixel() + paddingBytes;
    bytes.assign(static_cast<size_t>(def.rowbytes) * height + 1, 0);
    def.data = bytes.data();
    def.world_flags = depth == kKXGlassDepth16u ? PF_WorldFlag_DEEP : 0;
    def.pix_aspect_ratio.num = 1;
    def.pix_aspect_ratio.den = 1;
  }
  KXTestWorld(const KXTestWorld& other) : def(other.def), depth(other.depth), bytes(other.bytes) {
    def.data = bytes.data();
  }
  KXTestWorld& operator=(const KXTestWorld&) = delete;

  int bytesPerPixel() const { return depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4; }
  uint8_t* pixel(int x, int y) { return bytes.data() + static_cast<size_t>(y) * def.rowbytes + x * bytesPerPixel(); }

  // Channels in 0..1 (any value for float worlds), stored rounded to the depth.
  void set(int x, int y, double a, double r, double g, double b) {
    const double c[4] = {a, r, g, b};
    uint8_t* p = pixel(x, y);
    for (int i = 0; i < 4; ++i) {
      if (depth == kKXGlassDepth32f) {
        const float f = static_cast<float>(c[i]);
        std::memcpy(p + 4 * i, &f, 4);
      } else if (depth == kKXGlassDepth16u) {
        const uint16_t v = static_cast<uint16_t>(std::lround(std::fmin(std::fmax(c[i], 0.0), 2.0) * 32768.0));
        std::memcpy(p + 2 * i, &v, 2);
      } else {
        p[i] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c[i], 0.0), 1.0) * 255.0));
      }
    }
  }
  void fill(double a, double r, double g, double b) {
    for (int y = 0; y < def.height; ++y)
      for (int x = 0; x < def.width; ++x) set(x, y, a, r, g, b);
  }
  // Channel i (0 alpha, 1 red, 2 green, 3 blue) as a number in the depth's own unit.
  double raw(int x, int y, int i) {
    const uint8_t* p = pixel(x, y);
    if (depth == kKXGlassDepth32f) {
      float f;
      std::memcpy(&f, p + 4 * i, 4);
      return f;
    }
    if (depth == kKXGlassDepth16u) {
      uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      return v;
    }
    return p[i];
  }
  // Every pixel byte (row padding excluded), for exact comparisons.
  std::vector<uint8_t> packed() const {
    std::vector<uint8_t> out;
    const size_t rowLen = static_cast<size_t>(def.width) * (depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4);
    for (int y = 0; y < def.height; ++y) {
      const uint8_t* row = bytes.data() + static_cast<size_t>(y) * def.rowbytes;
      out.insert(out.end(), row, row + rowLen);
    }
    return out;
  }
  // A deterministic busy picture.
  void fillPattern(unsigned seed) {
    uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&s]() {
      s = s * 1664525u + 1013904223u;
      return (s >> 8) / 16777216.0;
    };
    for (int y = 0; y < def.height; ++y)
      for (int x = 0; x < def.width; ++x) set(x, y, 0.5 + 0.5 * next(), next(), next(), next());
  }

  PF_LayerDef def;
  KXGlassDepth depth;
  std::vector<uint8_t> bytes;
};

// A frame as a render of a W x H layer at full resolution sees it with every parameter at its
// default: built-in rounded rectangle A (500 x 250 pixels, corners 80 %) centred, B and C off, frost
// 20 px, Fresnel, highlight and shadow on, tint at opacity 0, Aqua 27 off. The worlds are attached
// by the caller; the magnification centre is set as the render sets it.
inline void kxTestDefaultGlassFrame(KXGlassRenderFrame* frame, int W, int H) {
  kxInitRenderFrame(frame);
  frame->renderPath = 1;
  frame->shapeSource = 1;
  frame->shapeCount = 3;
  const double anchorX[3] = {0.5, 0.65, 0.35};
  const double sizes[3][2] = {{500, 250}, {250, 250}, {250, 250}};
  const double cornerPct[3] = {80, 100, 100};
  for (int i = 0; i < 3; ++i) {
    KXGlassShape& s = frame->shapes[i];
    s.enabled = i == 0 ? 1 : 0;
    s.anchorU = anchorX[i];
    s.anchorV = 0.5;
    s.halfWidthUV = kxShapeHalfSizeUV(sizes[i][0], W);
    s.halfHeightUV = kxShapeHalfSizeUV(sizes[i][1], H);
    s.cornerPct = cornerPct[i];
    s.cornerRadiusPx = -1;
    s.roundness = 2;
    s.rotationRad = 0;
  }
  frame->mergeRatePx = 30;
  frame->refractionThicknessPx = 20;
  frame->indexOfRefraction = 1.4;
  frame->refractionModel = 0.2;
  frame->magnification = 1;
  frame->spectralSplit = 7;
  frame->fresnelRangePx = 50;
  frame->fresnelFactor = 30;
  frame->fresnelHardness = 20;
  frame->frostRadiusPx = 20;
  frame->postBlurRadiusPx = 0;
  frame->glareAngleDeg = -45;
  frame->glareRangePx = 30;
  frame->glareIntensity = 90;
  frame->glareHardness = 20;
  frame->tintR = frame->tintG = frame->tintB = 1;
  frame->tintOpacity = 0;
  frame->shadowFactor = 15;
  frame->shadowOffsetXPx = 0;
  frame->shadowOffsetYPx = -10;
  frame->aquaFactor = 0;
  frame->aquaWidth = 100;
  frame->aquaHighlightAngleOffsetDeg = 45;
  for (int i = 0; i < 6; ++i) frame->aquaLayerEnabled[i] = 1;
  frame->aspect = static_cast<double>(W) / H;
  frame->width = W;
  frame->height = H;
  frame->backdropBoundsRight = W;
  frame->backdropBoundsBottom = H;
  frame->backdropBoundsAtRenderScale = 1;
  frame->layerWidth = W;
  frame->layerHeight = H;
  frame->opticsReferenceWidth = W;
  frame->opticsReferenceHeight = H;
  frame->opticsReferenceLocked = 1;
  kxUpdateMagnificationCenter(*frame, nullptr);
}
