#include "KXPrismVeil_ProjectedMatte.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_Sampling.h"
#include "KXPrismVeil_ShapeSDF.h"

namespace {

constexpr int32_t kSourceBuiltinShapes = 1;
// Coverage above this joins the covered-pixel box.
constexpr double kCoveredAbove = 0.001;
// Widest rows whose byte count still fits a positive 32-bit integer, by pixel size.
constexpr int kMaxWidth8u = (1 << 29) - 1;
constexpr int kMaxWidth16u = (1 << 28) - 1;
constexpr int kMaxWidth32f = (1 << 27) - 1;

int sPixelBytes(KXGlassDepth depth)
{
  switch (depth) {
    case kKXGlassDepth8u:
      return 4;
    case kKXGlassDepth16u:
      return 8;
    case kKXGlassDepth32f:
      return 16;
  }
  return 0;
}

// Not ready, no pixels kept.
void sRelease(KXProjectedMatteFrame& m)
{
  std::vector<uint8_t>().swap(m.storage);
  std::memset(&m.world, 0, sizeof(m.world));
  m.ready = false;
}

// Zeroed storage for a w x h world of `depth` whose pixel (0, 0) is output position (ox, oy).
bool sSetUpWorld(KXProjectedMatteFrame& m, const PF_InData& in_data, KXGlassDepth depth, int ox, int oy, int w,
                 int h)
{
  size_t byteCount = 0;
  int rowBytes = 0;
  if (!KXProjectedMatteFrame::storageLayout(w, h, depth, &byteCount, &rowBytes)) {
    return false;
  }
  m.storage.assign(byteCount, 0);
  std::memset(&m.world, 0, sizeof(m.world));
  m.world.world_flags = PF_WorldFlag_WRITEABLE | (depth != kKXGlassDepth8u ? PF_WorldFlag_DEEP : 0);
  m.world.data = m.storage.data();
  m.world.rowbytes = rowBytes;
  m.world.width = w;
  m.world.height = h;
  m.world.pix_aspect_ratio = in_data.pixel_aspect_ratio;
  m.world.origin_x = ox;
  m.world.origin_y = oy;
  return true;
}

// The layer point, in full-resolution layer pixels, behind a full-resolution view point. False
// when there is none: the plane seen edge-on, a value that is not finite, or a point behind the
// camera or in its plane (weight 0 or less), which the view cannot show.
bool sLayerPointSeen(const KXGlassRenderFrame& frame, double viewX, double viewY, double layer[2])
{
  if (!kxProjectorViewToLayerPoint(frame, viewX, viewY, layer)) {
    return false;
  }
  if (!std::isfinite(layer[0]) || !std::isfinite(layer[1])) {
    return false;
  }
  return kx_prerender_bounds::projectLayerPoint(frame.surfaceLayerToView, layer[0], layer[1]).w > 0.0;
}

// The pixel walk shared by both sources: every pixel of the set-up world gets the coverage of the
// source at the layer point behind it; then the covered-pixel box becomes the extent hint.
// coverageAt(layerX, layerY) takes full-resolution layer pixels and is called from several threads
// at once. Pixels are independent of each other, so the rows are split over leased workers; each
// row keeps its own covered span and the spans are merged afterwards, which gives the same world
// and box on any number of threads.
template <typename CoverageAt>
void sDrawCoverage(PF_LayerDef& world, KXGlassDepth depth, const KXGlassRenderFrame& frame,
                   const CoverageAt& coverageAt)
{
  const int width = world.width;
  const int height = world.height;
  std::vector<int> rowFirst(static_cast<size_t>(height), -1);  // covered columns of each row
  std::vector<int> rowLast(static_cast<size_t>(height), -1);
  const double originX = world.origin_x;
  const double originY = world.origin_y;
  const KXCpuWorkerLease lease(kxCpuWorkerRequest(width, height));
  kxRunRowBands(height, lease.granted + 1, [&](int firstRow, int lastRow) {
    for (int y = firstRow; y <= lastRow; ++y) {
      const double viewY = (originY + y) * frame.surfaceRenderToFullY;
      for (int x = 0; x < width; ++x) {
        const double viewX = (originX + x) * frame.surfaceRenderToFullX;
        double layer[2] = {0.0, 0.0};
        double c = 0.0;
        if (sLayerPointSeen(frame, viewX, viewY, layer)) {
          c = coverageAt(layer[0], layer[1]);
        }
        if (c > kCoveredAbove) {
          if (rowFirst[y] < 0) rowFirst[y] = x;
          rowLast[y] = x;
        }
        KXProjectedMatteFrame::writeCoverage(world, depth, x, y, c);
      }
    }
  });
  int minX = INT_MAX;
  int minY = INT_MAX;
  int maxX = -1;
  int maxY = -1;
  for (int y = 0; y < height; ++y) {
    if (rowFirst[y] < 0) continue;
    minX = std::min(minX, rowFirst[y]);
    maxX = std::max(maxX, rowLast[y]);
    minY = std::min(minY, y);
    maxY = y;
  }
  world.extent_hint = maxX >= 0 ? PF_LRect{minX, minY, maxX + 1, maxY + 1} : PF_LRect{0, 0, 0, 0};
}

// Coverage of a signed distance in pixels: 1 half a pixel inside, 0.5 on the edge, none (also for
// a distance that is not a number) half a pixel outside and beyond.
double sCoverageOfDistance(double d)
{
  const double c = std::min(0.5 - d, 1.0);
  return c > 0.0 ? c : 0.0;
}

// v limited to lo..hi (lo <= hi), as an integer.
int64_t sClampToSpan(double v, int64_t lo, int64_t hi)
{
  return static_cast<int64_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// The render pixels (x0, y0, x1, y1, end exclusive) of the view in which the slots can have
// coverage: each slot's box in shape space, grown by the merge rate and a pixel, its corners
// carried onto the view. False when that cannot bound them: a corner behind the camera or in its
// plane (the seen part of such a plane is unbounded) or a value that is not finite.
bool sSlotsViewBox(const KXShapeUnionContext& ctx, const KXGlassRenderFrame& frame, double cornerX, double cornerY,
                   double box[4])
{
  const double grow = std::max(frame.mergeRatePx, 0.0) + 1.0;
  box[0] = box[1] = HUGE_VAL;
  box[2] = box[3] = -HUGE_VAL;
  for (int i = 0; i < ctx.slotCount; ++i) {
    const KXShapeUnionSlot& slot = ctx.slots[i];
    double ex;
    double ey;
    if (slot.affine) {
      ex = slot.affine->extentX;
      ey = slot.affine->extentY;
    } else {
      const double hw = slot.innerHalfX + slot.radius;
      const double hh = slot.innerHalfY + slot.radius;
      ex = std::fabs(slot.cosRot) * hw + std::fabs(slot.sinRot) * hh;
      ey = std::fabs(slot.sinRot) * hw + std::fabs(slot.cosRot) * hh;
    }
    ex = std::max(ex, 0.0) + grow;
    ey = std::max(ey, 0.0) + grow;
    for (int corner = 0; corner < 4; ++corner) {
      // Shape space (y up) back to the layer pixel the walk reads it at.
      const double px = slot.anchorX + ((corner & 1) ? ex : -ex);
      const double py = slot.anchorY + ((corner & 2) ? ey : -ey);
      const kx_prerender_bounds::HomogeneousPoint q =
          kx_prerender_bounds::projectLayerPoint(frame.surfaceLayerToView, px + cornerX, ctx.H - py + cornerY);
      if (!(q.w > 0.0)) return false;
      const double vx = q.x / q.w / frame.surfaceRenderToFullX;
      const double vy = q.y / q.w / frame.surfaceRenderToFullY;
      if (!std::isfinite(vx) || !std::isfinite(vy)) return false;
      box[0] = std::min(box[0], vx);
      box[1] = std::min(box[1], vy);
      box[2] = std::max(box[2], vx);
      box[3] = std::max(box[3], vy);
    }
  }
  return ctx.slotCount > 0;
}

}  // namespace

KXProjectedMatteFrame::KXProjectedMatteFrame() : ready(false)
{
  std::memset(&world, 0, sizeof(world));
}

bool KXProjectedMatteFrame::storageLayout(int width, int height, KXGlassDepth depth, size_t* byteCount,
                                          int* rowByteCount)
{
  if (!byteCount || !rowByteCount || width < 2 || height < 2) {
    return false;
  }
  if (width > INT_MAX / height || static_cast<int64_t>(width) * height > INT_MAX) {
    return false;
  }
  const int pixelBytes = sPixelBytes(depth);
  const int maxWidth = depth == kKXGlassDepth8u    ? kMaxWidth8u
                       : depth == kKXGlassDepth16u ? kMaxWidth16u
                                                   : kMaxWidth32f;
  if (pixelBytes == 0 || width > maxWidth) {
    return false;
  }
  *rowByteCount = width * pixelBytes;
  *byteCount = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(pixelBytes);
  return true;
}

void KXProjectedMatteFrame::writeCoverage(PF_LayerDef& world, KXGlassDepth depth, int x, int y, double coverage)
{
  if (!world.data || x < 0 || y < 0 || x >= world.width || y >= world.height) {
    return;
  }
  // Written so that a coverage that is not a number lands on 0 before any integer conversion.
  const double c = coverage > 0.0 ? (coverage < 1.0 ? coverage : 1.0) : 0.0;
  uint8_t* row = static_cast<uint8_t*>(world.data) + static_cast<ptrdiff_t>(y) * world.rowbytes;
  switch (depth) {
    case kKXGlassDepth8u: {
      const uint8_t v = static_cast<uint8_t>(c * 255.0 + 0.5);
      reinterpret_cast<PF_Pixel8*>(row)[x] = PF_Pixel8{v, v, v, v};
      break;
    }
    case kKXGlassDepth16u: {
      const uint16_t v = static_cast<uint16_t>(c * 32768.0 + 0.5);
      reinterpret_cast<PF_Pixel16*>(row)[x] = PF_Pixel16{v, v, v, v};
      break;
    }
    case kKXGlassDepth32f: {
      const float v = static_cast<float>(c);
      reinterpret_cast<PF_PixelFloat*>(row)[x] = PF_PixelFloat{v, v, v, v};
      break;
    }
  }
}

void KXProjectedMatteFrame::acquireBuiltin(PF_InData* in_data, KXGlassDepth depth, const KXGlassRenderFrame& frame,
                                           int width, int height)
{
  sRelease(*this);
  if (!in_data || frame.shapeSource != kSourceBuiltinShapes || !frame.surfaceProjected || frame.shapesInViewSpace ||
      width < 1 || height < 1) {
    return;
  }
  try {
    // The slots that take part, in slot order, with their per-frame constants.
    std::unique_ptr<KXShapeUnionContext> shapes(new KXShapeUnionContext);
    kxPrepareShapeUnion(frame, shapes.get());
    const double W = shapes->W;
    const double H = shapes->H;
    // The layer pixel of the glass reference's corner, where the fitting starts shape space: every
    // piece of the layer then reads each slot at the same place as the whole render.
    const KXGlassReference ref = kxGlassReferenceOf(frame);
    const double cornerX = ref.originX * frame.surfaceRenderToFullX;
    const double cornerY = ref.originY * frame.surfaceRenderToFullY;

    // The output, and beyond it the pad, as far as the slots can cover it (nothing is drawn
    // beyond the pad, or beyond them, but zeros). In 64 bits first: a pad near the 32-bit limit
    // gives a world too large to lay out, not one that wraps round. An output one pixel wide or
    // high is drawn as two, the second beside it, as a world of one pixel cannot be laid out.
    const int64_t pad = std::max(coveragePadPx, 0);
    const int64_t outX = frame.outputOriginX;
    const int64_t outY = frame.outputOriginY;
    int64_t x0 = outX - pad;
    int64_t y0 = outY - pad;
    int64_t x1 = outX + std::max(width, 2) + pad;
    int64_t y1 = outY + std::max(height, 2) + pad;
    double box[4];
    if (pad > 0 && sSlotsViewBox(*shapes, frame, cornerX, cornerY, box)) {
      // Clamped as doubles before they become integers: a box read through a camera may be huge.
      x0 = sClampToSpan(std::floor(box[0]) - 2.0, x0, outX);
      y0 = sClampToSpan(std::floor(box[1]) - 2.0, y0, outY);
      x1 = sClampToSpan(std::ceil(box[2]) + 3.0, outX + std::max(width, 2), x1);
      y1 = sClampToSpan(std::ceil(box[3]) + 3.0, outY + std::max(height, 2), y1);
    }
    if (x0 < INT_MIN || y0 < INT_MIN || x1 - x0 > INT_MAX || y1 - y0 > INT_MAX ||
        !sSetUpWorld(*this, *in_data, depth, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                     static_cast<int>(y1 - y0))) {
      sRelease(*this);
      return;
    }
    const double k = frame.mergeRatePx;  // merged in pixels
    const KXShapeUnionContext& ctx = *shapes;
    sDrawCoverage(world, depth, frame, [&ctx, W, H, cornerX, cornerY, k](double layerX, double layerY) {
      if (ctx.slotCount <= 0) {
        return 0.0;
      }
      // Shape space, y up.
      const double u = (layerX - cornerX) / W;
      const double v = (H - (layerY - cornerY)) / H;
      double d = kxShapeUnionSlotDistancePx(ctx.slots[0], u, v, W, H);
      for (int i = 1; i < ctx.slotCount; ++i) {
        d = kxSmoothMin(d, kxShapeUnionSlotDistancePx(ctx.slots[i], u, v, W, H), k);
      }
      return sCoverageOfDistance(d);
    });
    ready = true;
  } catch (...) {
    sRelease(*this);
  }
}

void KXProjectedMatteFrame::acquire(PF_InData* in_data, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                                    KXGlassDepth depth, const KXGlassRenderFrame& frame, int width, int height)
{
  sRelease(*this);
  if (!in_data || !matte || !matte->data || width < 1 || height < 1 || !frame.surfaceProjected ||
      matte->width < 2 || matte->height < 2) {
    return;
  }
  // Without the projected support, an output one pixel wide or high is drawn as two, the second
  // beside it, as a world of one pixel cannot be laid out.
  int ox = frame.outputOriginX;
  int oy = frame.outputOriginY;
  int w = std::max(width, 2);
  int h = std::max(height, 2);
  if (frame.projectedSupportValid) {
    ox = frame.projectedSupportX;
    oy = frame.projectedSupportY;
    w = frame.projectedSupportWidth;
    h = frame.projectedSupportHeight;
  }
  if (w < 2 || h < 2) {
    return;
  }
  try {
    if (!sSetUpWorld(*this, *in_data, depth, ox, oy, w, h)) {
      sRelease(*this);
      return;
    }
    // Render pixels per full-resolution pixel, the layer's size and span in render pixels.
    const double sx = 1.0 / std::max(frame.surfaceRenderToFullX, 1e-9);
    const double sy = 1.0 / std::max(frame.surfaceRenderToFullY, 1e-9);
    const double Rx = std::max(std::max(in_data->width, 1) * sx, 1.0);
    const double Ry = std::max(std::max(in_data->height, 1) * sy, 1.0);
    const double Sx = std::max(Rx - 1.0, 1.0);
    const double Sy = std::max(Ry - 1.0, 1.0);
    const kx_prerender_bounds::ExternalMattePixelMapping mapping = kxExternalMattePixelMapping(frame, matte);
    const int mw = matte->width;
    const int mh = matte->height;
    const double lastX = mw - 1;
    const double lastY = mh - 1;
    // Without fitting, the matte keeps its own size and is centred on the layer.
    const double centreX = frame.fitMatteToLayer ? 1.0 : Rx / std::max(mw, 1);
    const double centreY = frame.fitMatteToLayer ? 1.0 : Ry / std::max(mh, 1);
    sDrawCoverage(world, depth, frame, [&](double layerX, double layerY) {
      const double px = layerX * sx;
      const double py = layerY * sy;
      double bx;
      double by;
      if (mapping.valid) {
        if (!std::isfinite(px) || !std::isfinite(py)) {
          return 0.0;
        }
        bx = px * mapping.scaleX + mapping.offsetX;
        by = py * mapping.scaleY + mapping.offsetY;
        if (!std::isfinite(bx) || !std::isfinite(by)) {
          return 0.0;
        }
      } else {
        double u = px / Sx;
        double v = py / Sy;
        if (!frame.fitMatteToLayer) {
          u = (u - 0.5) * centreX + 0.5;
          v = (v - 0.5) * centreY + 0.5;
        }
        bx = u * lastX;
        by = v * lastY;
      }
      // Also false for a position that is not a number.
      if (!(bx >= 0.0 && bx <= lastX && by >= 0.0 && by <= lastY)) {
        return 0.0;
      }
      return kxSampleCoverage(matte, bx / lastX, 1.0 - by / lastY, mw, mh, matteDepth);
    });
    ready = true;
  } catch (...) {
    sRelease(*this);
  }
}

void kxProjectBuiltinRenderShapesToView(KXGlassRenderFrame& frame)
{
  if (frame.shapeSource == kSourceBuiltinShapes && frame.surfaceProjected) {
    frame.surfaceProjected = 0;
  }
}
