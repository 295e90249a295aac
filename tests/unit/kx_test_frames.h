// Test fixtures for the glass optics: render frames holding the effect's default parameter values,
// owned host worlds in the three depths, and whole-output shading through the compositor.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// A host world that owns its pixels. Rows may carry padding bytes to catch row-stride mistakes.
class KXTestWorld {
 public:
  KXTestWorld(int width, int height, int depth, int originX = 0, int originY = 0, int rowPadBytes = 0)
      : depth_(depth)
  {
    const int bpp = depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4;
    std::memset(&def_, 0, sizeof(def_));
    def_.width = width;
    def_.height = height;
    def_.rowbytes = width * bpp + rowPadBytes;
    def_.origin_x = originX;
    def_.origin_y = originY;
    def_.world_flags = PF_WorldFlag_WRITEABLE | (depth != kKXGlassDepth8u ? PF_WorldFlag_DEEP : 0);
    def_.extent_hint = PF_LRect{0, 0, width, height};
    bytes_.assign(static_cast<size_t>(def_.rowbytes) * static_cast<size_t>(height > 0 ? height : 0), 0);
    def_.data = bytes_.empty() ? nullptr : bytes_.data();
  }
  KXTestWorld(const KXTestWorld&) = delete;
  KXTestWorld& operator=(const KXTestWorld&) = delete;

  PF_LayerDef* world() { return &def_; }
  int width() const { return def_.width; }
  int height() const { return def_.height; }
  int depth() const { return depth_; }

  // Stores straight red, green, blue, alpha: 8-bit and 16-bit channels rounded to the nearest step
  // (white 255 and 32768), floats as given.
  void set(int x, int y, const KXColor& c)
  {
    uint8_t* row = bytes_.data() + static_cast<size_t>(y) * def_.rowbytes;
    if (depth_ == kKXGlassDepth32f) {
      reinterpret_cast<PF_PixelFloat*>(row)[x] =
          PF_PixelFloat{static_cast<float>(c.a), static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
    } else if (depth_ == kKXGlassDepth16u) {
      reinterpret_cast<PF_Pixel16*>(row)[x] = PF_Pixel16{q16(c.a), q16(c.r), q16(c.g), q16(c.b)};
    } else {
      reinterpret_cast<PF_Pixel8*>(row)[x] = PF_Pixel8{q8(c.a), q8(c.r), q8(c.g), q8(c.b)};
    }
  }
  KXColor get(int x, int y) const
  {
    const uint8_t* row = bytes_.data() + static_cast<size_t>(y) * def_.rowbytes;
    if (depth_ == kKXGlassDepth32f) {
      const PF_PixelFloat& p = reinterpret_cast<const PF_PixelFloat*>(row)[x];
      return KXColor{p.red, p.green, p.blue, p.alpha};
    }
    if (depth_ == kKXGlassDepth16u) {
      const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(row)[x];
      return KXColor{p.red / 32768.0, p.green / 32768.0, p.blue / 32768.0, p.alpha / 32768.0};
    }
    const PF_Pixel8& p = reinterpret_cast<const PF_Pixel8*>(row)[x];
    return KXColor{p.red / 255.0, p.green / 255.0, p.blue / 255.0, p.alpha / 255.0};
  }
  void fill(const std::function<KXColor(int x, int y)>& colorAt)
  {
    for (int y = 0; y < def_.height; ++y) {
      for (int x = 0; x < def_.width; ++x) {
        set(x, y, colorAt(x, y));
      }
    }
  }

 private:
  static uint8_t q8(double v) { return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0)); }
  static uint16_t q16(double v) { return static_cast<uint16_t>(std::lround(std::fmin(std::fmax(v, 0.0), 2.0) * 32768.0)); }

  int depth_;
  PF_LayerDef def_;
  std::vector<uint8_t> bytes_;
};

// An opaque picture with detail in every direction, the same in every depth within quantisation.
inline KXColor kxTestPattern(int x, int y)
{
  return KXColor{((x * 37 + y * 11) % 256) / 255.0, ((x * 5 + y * 29) % 256) / 255.0, ((x * y + 3 * x) % 256) / 255.0,
                 1.0};
}

// Places rounded rectangle `slot` at centre (cx, cy) in layer pixels (y down) with the given size
// in pixels, corner radius in percent and rotation in degrees, as the built-in shape parameters do.
inline void kxTestSetRoundedRect(KXGlassRenderFrame* frame, int slot, double cx, double cy, double widthPx,
                                 double heightPx, double cornerPct = 80.0, double rotationDeg = 0.0)
{
  const double LW = frame->layerWidth > 0 ? frame->layerWidth : 1;
  const double LH = frame->layerHeight > 0 ? frame->layerHeight : 1;
  KXGlassShape& s = frame->shapes[slot];
  std::memset(&s.affine, 0, sizeof(s.affine));
  s.enabled = 1;
  s.anchorU = cx / LW;
  s.anchorV = 1.0 - cy / LH;
  s.halfWidthUV = std::fmax(0.001, widthPx / LW * 0.5);
  s.halfHeightUV = std::fmax(0.001, heightPx / LH * 0.5);
  s.cornerPct = cornerPct;
  s.cornerRadiusPx = -1.0;
  s.roundness = 2.0;
  s.rotationRad = rotationDeg * 0.017453292519943295;
}

// A frame as pre-render and fitting leave it for a layer of width x height pixels rendered at full
// resolution into an output of the same size at origin (0, 0), every parameter at its default:
// built-in rounded rectangles (A enabled: 500 x 250 px, 80 %, centred; B and C disabled), glass
// optics, frost radius 20, Fresnel, highlight, shadow on, tint opacity 0, Aqua 27 off. The
// magnification centre is (0.5, 0.5), where the orchestration puts it for a centred shape. No
// worlds are attached.
// The host's input data of a width x height layer rendered at 1 / downsample, square pixels.
inline PF_InData kxTestInData(int width, int height, int downsample = 1)
{
  PF_InData in;
  std::memset(&in, 0, sizeof(in));
  in.width = width;
  in.height = height;
  in.downsample_x = in.downsample_y = PF_RationalScale{1, static_cast<A_u_long>(downsample)};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  return in;
}

inline KXGlassRenderFrame kxTestDefaultFrame(int width, int height)
{
  KXGlassRenderFrame f;
  kxInitRenderFrame(&f);
  f.renderPath = 1;
  f.shapeSource = 1;
  f.width = width;
  f.height = height;
  f.aspect = height > 0 ? static_cast<double>(width) / height : 0.0;
  f.layerWidth = width;
  f.layerHeight = height;
  f.opticsReferenceWidth = width;
  f.opticsReferenceHeight = height;
  f.opticsReferenceLocked = 1;
  f.backdropBoundsRight = width;
  f.backdropBoundsBottom = height;
  f.backdropBoundsAtRenderScale = 1;

  f.shapeCount = 3;
  kxTestSetRoundedRect(&f, 0, 0.5 * width, 0.5 * height, 500.0, 250.0, 80.0);
  kxTestSetRoundedRect(&f, 1, 0.65 * width, 0.5 * height, 250.0, 250.0, 100.0);
  kxTestSetRoundedRect(&f, 2, 0.35 * width, 0.5 * height, 250.0, 250.0, 100.0);
  f.shapes[1].enabled = 0;
  f.shapes[2].enabled = 0;

  f.mergeRatePx = 30.0;
  f.refractionThicknessPx = 20.0;
  f.indexOfRefraction = 1.4;
  f.refractionModel = 0.2;
  f.magnification = 1.0;
  f.magnificationCenterU = 0.5;
  f.magnificationCenterV = 0.5;
  f.spectralSplit = 7.0;
  f.fresnelRangePx = 50.0;
  f.fresnelFactor = 30.0;
  f.fresnelHardness = 20.0;
  f.frostRadiusPx = 20.0;
  f.postBlurRadiusPx = 0.0;
  f.glareAngleDeg = -45.0;
  f.glareRangePx = 30.0;
  f.glareIntensity = 90.0;
  f.glareHardness = 20.0;
  f.tintR = f.tintG = f.tintB = 1.0;
  f.tintOpacity = 0.0;
  f.shadowFactor = 15.0;
  f.shadowR = f.shadowG = f.shadowB = 0.0;
  f.shadowOffsetXPx = 0.0;
  f.shadowOffsetYPx = -10.0;
  f.aquaFactor = 0.0;
  f.aquaAngleDeg = 0.0;
  f.aquaWidth = 100.0;
  f.aquaHighlightAngleOffsetDeg = 45.0;
  for (uint8_t& on : f.aquaLayerEnabled) {
    on = 1;
  }
  return f;
}

// Switches every light and shadow off and the frost with them: the glass shows only refraction,
// magnification and dispersion.
inline void kxTestPlainGlass(KXGlassRenderFrame* f)
{
  f->fresnelFactor = 0.0;
  f->glareIntensity = 0.0;
  f->tintOpacity = 0.0;
  f->shadowFactor = 0.0;
  f->aquaFactor = 0.0;
  f->frostRadiusPx = 0.0;
}

// The world serves as input and backdrop, as it does without a separate background frame.
inline void kxTestAttachBackdrop(KXGlassRenderFrame* f, KXTestWorld& world)
{
  f->inputWorld = world.world();
  f->backdropWorld = world.world();
}

// kxComputeGlassPixel over the whole output, row-major from the top row, with one context per frame.
inline std::vector<KXColor> kxTestShadeOutput(const KXGlassRenderFrame& frame, int depth)
{
  const auto ctx = std::make_unique<KXGlassFrameContext>();
  kxPrepareGlassFrameContext(frame, depth, ctx.get());
  std::vector<KXColor> out;
  out.reserve(static_cast<size_t>(frame.width > 0 ? frame.width : 0) * (frame.height > 0 ? frame.height : 0));
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      out.push_back(kxComputeGlassPixel(*ctx, x, y));
    }
  }
  return out;
}

inline bool kxTestSameColor(const KXColor& a, const KXColor& b)
{
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
