/*
 * Finds the point the glass magnifies about by trying sources in a fixed order and storing the
 * first usable result in the frame. Each helper turns one kind of source (outline points, shape
 * slots, a layer point, a matte's extent, a distance-field window) into a candidate u, v and
 * reports whether both are finite. kxUpdateMagnificationCenter passes them all the same pair, so a
 * failed attempt may overwrite it and the return value decides whether it counts. Pixel rows grow
 * downwards while v grows upwards, which is why the pixel-based conversions take 1 minus the row
 * fraction.
 */
#include "KXPrismVeil_MagnificationCenter.h"

#include <algorithm>
#include <cmath>

#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_SelfMatte.h"

namespace {

// Compared with frame.shapeSource; with any other value the shape-specific step is skipped and the
// matte and field fallbacks decide.
const int kShapeSourceBuiltin = 1;
const int kShapeSourceMatteLayer = 2;
const int kShapeSourceSelfLayer = 3;

bool kxBothFinite(double u, double v) { return std::isfinite(u) && std::isfinite(v); }

// The centre of the bounding box of every Self Layer outline point, in output pixels.
bool kxCenterOfSelfOutlines(const KXGlassRenderFrame& frame, const KXSelfMatteFrame& selfMatte, double* u,
                            double* v) {
  // The first point seeds the bounds, so the zeros they start with never pull the box towards the
  // origin.
  bool any = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (const KXSelfPathShape& shape : selfMatte.outlines()) {
    for (const KXSelfPathPoint& p : shape.points) {
      if (!any) {
        minX = maxX = p.x;
        minY = maxY = p.y;
        any = true;
      } else {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
      }
    }
  }
  // Without a single point, u and v stay untouched and the caller moves on to its next source.
  if (!any) return false;
  const KXGlassReference ref = kxGlassReferenceOf(frame);
  *u = kxReferenceU(ref, (minX + maxX) / 2);
  *v = kxReferenceV(ref, (minY + maxY) / 2);
  return kxBothFinite(*u, *v);
}

// The centre of the union of the enabled slots' rotated boxes, in normalised units.
bool kxCenterOfBuiltinShapes(const KXGlassRenderFrame& frame, double* u, double* v) {
  // At least 1, because both sizes are divisors below.
  const double Lw = std::max(frame.layerWidth, 1);
  const double Lh = std::max(frame.layerHeight, 1);
  const int count = std::min(std::max(frame.shapeCount, 0), static_cast<int>(kKXMaxGlassShapes));
  double minU = 1e12, minV = 1e12, maxU = -1e12, maxV = -1e12;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const KXGlassShape& s = frame.shapes[i];
    if (!s.enabled) continue;
    // The half sizes go to pixels before rotating, since u and v units differ in length on a layer
    // that isn't square. On a 200 x 100 layer, half sizes 0.25 and 0.1 become 50 and 10 pixels; a
    // quarter turn swaps them, giving ex = 10 / 200 = 0.05 and ey = 50 / 100 = 0.5. The small
    // floor lets a slot of zero size still count through its anchor.
    const double hx = std::max(s.halfWidthUV * Lw, 1e-6);
    const double hy = std::max(s.halfHeightUV * Lh, 1e-6);
    // Absolute values make the extents of the upright box right for a rotation in any quadrant.
    const double c = std::fabs(std::cos(s.rotationRad));
    const double sn = std::fabs(std::sin(s.rotationRad));
    const double ex = (hx * c + hy * sn) / Lw;
    const double ey = (hx * sn + hy * c) / Lh;
    minU = std::min(minU, s.anchorU - ex);
    maxU = std::max(maxU, s.anchorU + ex);
    minV = std::min(minV, s.anchorV - ey);
    maxV = std::max(maxV, s.anchorV + ey);
    any = true;
  }
  if (!any) return false;
  *u = (minU + maxU) / 2;
  *v = (minV + maxV) / 2;
  return kxBothFinite(*u, *v);
}

}  // namespace

bool kxMagnificationCenterFromFullPoint(const KXGlassRenderFrame& frame, double x, double y, double* u,
                                        double* v) {
  // texture coordinates of the glass reference, which every piece of the layer shares
  const KXGlassReference ref = kxGlassReferenceOf(frame);
  const int W = ref.width, H = ref.height;
  // The negated comparisons also reject a not-a-number factor, and sizes below 2 would divide by W
  // - 1 or H - 1 equal to zero. With factors of 2, origin 0 and a 101 x 51 reference, the point
  // (100, 20) gives u = 50 / 100 = 0.5 and v = 1 - 10 / 50 = 0.8.
  if (W < 2 || H < 2 || !(frame.surfaceRenderToFullX > 0) || !(frame.surfaceRenderToFullY > 0) ||
      !std::isfinite(x) || !std::isfinite(y)) {
    return false;
  }
  *u = (x / frame.surfaceRenderToFullX - ref.originX) / (W - 1);
  *v = 1.0 - (y / frame.surfaceRenderToFullY - ref.originY) / (H - 1);
  return kxBothFinite(*u, *v);
}

bool kxMagnificationCenterFromMatteWorld(const KXGlassRenderFrame& frame, bool wholeWorldAllowed, double* u,
                                         double* v) {
  const PF_LayerDef* matte = frame.matteWorld;
  const KXGlassReference ref = kxGlassReferenceOf(frame);
  const int W = ref.width, H = ref.height;
  if (!matte || matte->width < 2 || matte->height < 2 || W < 2 || H < 2) return false;
  const int w = matte->width, h = matte->height;
  int left = std::min(std::max(matte->extent_hint.left, 0), w);
  int right = std::min(std::max(matte->extent_hint.right, 0), w);
  int top = std::min(std::max(matte->extent_hint.top, 0), h);
  int bottom = std::min(std::max(matte->extent_hint.bottom, 0), h);
  // Also true for a hint lying wholly outside the world, since clamping collapses it.
  if (right <= left || bottom <= top) {
    if (!wholeWorldAllowed) return false;
    left = 0;
    top = 0;
    right = w;
    bottom = h;
  }
  // right and bottom are exclusive, so columns 10 to 20 centre on 14.5; adding as doubles keeps
  // that half pixel.
  const double cx = (static_cast<double>(left) + right - 1) / 2;
  const double cy = (static_cast<double>(top) + bottom - 1) / 2;
  // An aligned matte differs from the reference only by an offset in pixels. Otherwise the centre
  // is a fraction of the matte, which carries over unchanged when the matte is stretched; a
  // centred 100 pixel matte on a 200 pixel reference has u = 1 moved to 0.5 / 2 + 0.5 = 0.75.
  if (frame.matteOutputAligned) {
    *u = (cx + frame.matteOriginX - ref.originX) / (W - 1);
    *v = 1.0 - (cy + frame.matteOriginY - ref.originY) / (H - 1);
  } else {
    *u = cx / (w - 1);
    *v = 1.0 - cy / (h - 1);
    // A matte neither fitted nor of the reference's size sits centred on it at its own size.
    if (!frame.fitMatteToLayer && !(w == W && h == H)) {
      *u = (*u - 0.5) / (static_cast<double>(W) / w) + 0.5;
      *v = (*v - 0.5) / (static_cast<double>(H) / h) + 0.5;
    }
  }
  return kxBothFinite(*u, *v);
}

bool kxMagnificationCenterFromSdfGrid(int originX, int originY, int gridWidth, int gridHeight, int W, int H,
                                      double* u, double* v) {
  // The minimum of 3 also turns away the 2 x 2 field that KXMatteSDF::buildEmpty makes at the
  // origin for a matte without coverage; its centre would sit in the corner.
  if (gridWidth < 3 || gridHeight < 3 || W < 2 || H < 2) return false;
  *u = (originX + (gridWidth - 1) / 2.0) / (W - 1);
  *v = 1.0 - (originY + (gridHeight - 1) / 2.0) / (H - 1);
  return kxBothFinite(*u, *v);
}

void kxUpdateMagnificationCenter(KXGlassRenderFrame& frame, const KXSelfMatteFrame* selfMatte,
                                 const KXSdfGridWindow* gpuSdfWindow) {
  // Every step computes into u, v; only a finite pair is taken, so a step that computes a
  // non-finite centre and fails never leaves it behind for the glass to magnify about.
  double u = 0.5, v = 0.5;
  auto decided = [&]() {
    if (frame.enclosureValid &&
        kxMagnificationCenterFromFullPoint(frame, frame.enclosureCenterX, frame.enclosureCenterY, &u, &v)) {
      return true;
    }
    // A source that fails here breaks out to the fallbacks below instead of ending the search.
    switch (frame.shapeSource) {
      case kShapeSourceSelfLayer:
        if (selfMatte && kxCenterOfSelfOutlines(frame, *selfMatte, &u, &v)) return true;
        break;
      case kShapeSourceBuiltin:
        if (kxCenterOfBuiltinShapes(frame, &u, &v)) return true;
        break;
      case kShapeSourceMatteLayer:
        if (frame.externalCenterValid &&
            kxMagnificationCenterFromFullPoint(frame, frame.externalCenterX, frame.externalCenterY, &u, &v)) {
          return true;
        }
        break;
      default:
        break;
    }
    // Only a real hint is accepted at this point, so that a distance-field window, which can be
    // tighter, gets its turn before the whole world.
    if (kxMagnificationCenterFromMatteWorld(frame, false, &u, &v)) return true;
    // field windows lie in output pixels; their centres are taken in the glass reference
    const KXGlassReference ref = kxGlassReferenceOf(frame);
    const auto fromWindow = [&](int originX, int originY, int width, int height) {
      return kxMagnificationCenterFromSdfGrid(originX + ref.shiftX, originY + ref.shiftY, width, height, ref.width,
                                              ref.height, &u, &v);
    };
    if (gpuSdfWindow &&
        fromWindow(gpuSdfWindow->originX, gpuSdfWindow->originY, gpuSdfWindow->width, gpuSdfWindow->height)) {
      return true;
    }
    const KXMatteSDFGpu* gpu = frame.matteSdfGpu;
    if (KXMatteSDFGpuReady(gpu) && fromWindow(KXMatteSDFGpuOriginX(gpu), KXMatteSDFGpuOriginY(gpu),
                                              KXMatteSDFGpuWidth(gpu), KXMatteSDFGpuHeight(gpu))) {
      return true;
    }
    const KXMatteSDF* cpu = frame.matteSdf;
    if (cpu && KXMatteSDFReady(cpu) &&
        fromWindow(KXMatteSDFOriginX(cpu), KXMatteSDFOriginY(cpu), KXMatteSDFWidth(cpu), KXMatteSDFHeight(cpu))) {
      return true;
    }
    // Last resort: an empty hint now stands for the whole world.
    return kxMagnificationCenterFromMatteWorld(frame, true, &u, &v);
  };
  double chosenU = 0.5, chosenV = 0.5;
  if (decided()) {
    chosenU = u;
    chosenV = v;
  }
  // Both fields are written on every call, so no centre from an earlier update survives when every
  // source fails.
  frame.magnificationCenterU = chosenU;
  frame.magnificationCenterV = chosenV;
}
