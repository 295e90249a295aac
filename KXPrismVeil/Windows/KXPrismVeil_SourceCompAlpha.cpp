#include "Windows/KXPrismVeil_SourceCompAlpha.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KXPrismVeil_HostAnswer.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Strings.h"
#include "KXPrismVeil_Version.h"
#include "Windows/KXPrismVeil_SourceCompFrame.h"
#include "host_suite_scope.h"

namespace {

constexpr A_Err kNoErr = 0;
// The render's rows between two questions to the abort callback.
constexpr int kAbortRowStride = 32;

// What a failed query of the decision answers: a cancel or out of memory as the host gave it, so
// that the command ends with it (and no message for a cancel); any other failure as 516.
PF_Err sDecisionError(A_Err err)
{
  return kxHostAnswerEndsCommand(err) ? err : PF_Err_BAD_CALLBACK_PARAM;
}

double sDownsample(const PF_RationalScale& s)
{
  return static_cast<double>(std::max<A_long>(s.num, 1)) / static_cast<double>(std::max<A_u_long>(s.den, 1));
}

// The alpha (first float) of pixel (x, y) of a 32-bit float world; (x, y) lies inside.
float sAlpha(const PF_LayerDef& world, int x, int y)
{
  float a = 0.0f;
  std::memcpy(&a, static_cast<const uint8_t*>(world.data) + static_cast<size_t>(y) * world.rowbytes +
                      static_cast<size_t>(x) * 16,
              sizeof(a));
  return a;
}

// Bilinear alpha at pixel coordinates (px, py) (pixel centres at whole numbers), both clamped to
// the world; 0 beyond half a pixel outside it.
double sBilinearAlpha(const PF_LayerDef& world, double px, double py)
{
  const int w = world.width;
  const int h = world.height;
  if (px < -0.5 || py < -0.5 || px >= w - 0.5 || py >= h - 0.5) return 0.0;
  px = std::min(std::max(px, 0.0), static_cast<double>(w - 1));
  py = std::min(std::max(py, 0.0), static_cast<double>(h - 1));
  const int x0 = static_cast<int>(px);
  const int y0 = static_cast<int>(py);
  const int x1 = std::min(x0 + 1, w - 1);
  const int y1 = std::min(y0 + 1, h - 1);
  const double fx = px - x0;
  const double fy = py - y0;
  const double top = sAlpha(world, x0, y0) * (1.0 - fx) + sAlpha(world, x1, y0) * fx;
  const double bottom = sAlpha(world, x0, y1) * (1.0 - fx) + sAlpha(world, x1, y1) * fx;
  return top * (1.0 - fy) + bottom * fy;
}

// The inverse of the layer's homography (row vector (x, y, 1) through m00 m01 m03 / m10 m11 m13 /
// m30 m31 m33) by its adjugate: a composition point (V, U) to a layer point. False when the
// weight or the result is not usable.
bool sInverseHomography(const A_Matrix4& matrix, double V, double U, double* x, double* y)
{
  const auto& m = matrix.mat;
  const double w = (m[1][3] * m[0][1] - m[1][1] * m[0][3]) * V + (m[1][0] * m[0][3] - m[1][3] * m[0][0]) * U +
                   (m[1][1] * m[0][0] - m[1][0] * m[0][1]);
  if (!std::isfinite(w) || !(std::fabs(w) > 1e-9)) return false;
  *x = ((m[3][3] * m[1][1] - m[3][1] * m[1][3]) * V + (m[3][0] * m[1][3] - m[3][3] * m[1][0]) * U +
        (m[3][1] * m[1][0] - m[3][0] * m[1][1])) /
       w;
  *y = ((m[3][1] * m[0][3] - m[3][3] * m[0][1]) * V + (m[3][3] * m[0][0] - m[3][0] * m[0][3]) * U +
        (m[3][0] * m[0][1] - m[3][1] * m[0][0])) /
       w;
  return std::isfinite(*x) && std::isfinite(*y);
}

// The whole-pixel offset from output pixels to rendered-frame pixels when the layer transform is
// a pure translation at the render's scale, one output pixel to one frame pixel; false otherwise.
// (sx, sy): the frame's pixels per composition pixel.
bool sFastPathOffset(const A_Matrix4& matrix, double g, double h, double sx, double sy, int originX, int originY,
                     const PF_LayerDef& world, double* offsetX, double* offsetY)
{
  const auto& m = matrix.mat;
  if (m[1][3] * m[0][1] - m[1][1] * m[0][3] != 0.0 || m[1][0] * m[0][3] - m[1][3] * m[0][0] != 0.0 ||
      m[3][0] * m[1][3] - m[3][3] * m[1][0] != 0.0 || m[3][1] * m[0][3] - m[3][3] * m[0][1] != 0.0) {
    return false;
  }
  const double det = m[1][1] * m[0][0] - m[1][0] * m[0][1];
  if (!std::isfinite(det) || !(std::fabs(det) > 1e-9)) return false;
  if ((m[3][3] * m[1][1] - m[3][1] * m[1][3]) / det * sx / g != 1.0 ||
      (m[3][3] * m[0][0] - m[3][0] * m[0][3]) / det * sy / h != 1.0) {
    return false;
  }
  double x = 0.0, y = 0.0;
  if (!sInverseHomography(matrix, originX / g, originY / h, &x, &y)) return false;
  *offsetX = x * sx - world.origin_x;
  *offsetY = y * sy - world.origin_y;
  return std::isfinite(*offsetX) && std::isfinite(*offsetY) && *offsetX == std::floor(*offsetX) &&
         *offsetY == std::floor(*offsetY);
}

}  // namespace

PF_Err kxSelfSourceCompositionOf(PF_InData* in_data, AEGP_LayerH layer, bool* isComposition, AEGP_ItemH* item)
{
  *isComposition = false;
  *item = nullptr;
  KXSuiteScope<AEGP_LayerSuite9> layers(in_data, kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
  AEGP_LayerFlags flags = 0;
  if (const A_Err err = layers->AEGP_GetLayerFlags(layer, &flags)) return sDecisionError(err);
  if (!(flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) || (flags & AEGP_LayerFlag_COLLAPSE)) return PF_Err_NONE;
  AEGP_ObjectType type = AEGP_ObjectType_NONE;
  if (const A_Err err = layers->AEGP_GetLayerObjectType(layer, &type)) return sDecisionError(err);
  if (type != AEGP_ObjectType_AV) return PF_Err_NONE;
  AEGP_ItemH source = nullptr;
  if (const A_Err err = layers->AEGP_GetLayerSourceItem(layer, &source)) return sDecisionError(err);
  // An adjustment layer of its own (no source item) shows no composition.
  if (!source) return PF_Err_NONE;
  KXSuiteScope<AEGP_ItemSuite9> items(in_data, kAEGPItemSuite, kAEGPItemSuiteVersion9);
  AEGP_ItemType itemType = AEGP_ItemType_NONE;
  if (const A_Err err = items->AEGP_GetItemType(source, &itemType)) return sDecisionError(err);
  if (itemType == AEGP_ItemType_COMP) {
    *isComposition = true;
    *item = source;
  }
  return PF_Err_NONE;
}

double kxSampleSmoothedAlpha(const PF_LayerDef& world, double x, double y)
{
  if (!(x >= 0.0) || !(y >= 0.0) || x >= world.width || y >= world.height) return 0.0;
  const int i = static_cast<int>(x);
  const int j = static_cast<int>(y);
  const int cols[3] = {std::max(i - 1, 0), i, std::min(i + 1, world.width - 1)};
  const int rows[3] = {std::max(j - 1, 0), j, std::min(j + 1, world.height - 1)};
  const double weights[3] = {0.125, 0.75, 0.125};
  double sum = 0.0;
  for (int r = 0; r < 3; ++r) {
    double row = 0.0;
    for (int c = 0; c < 3; ++c) row += weights[c] * sAlpha(world, cols[c], rows[r]);
    sum += weights[r] * row;
  }
  return sum;
}

PF_Err KXSelfMatteFrame::projectSourceCompAlpha(AEGP_ItemH item, AEGP_LayerH layer, KXGlassDepth depth, int W,
                                                int H, bool geometryFound)
{
  if (!layerWorldAvail) return PF_Err_BAD_CALLBACK_PARAM;
  KXSourceCompFrame source(inData);
  const PF_Err rendered = source.render(item, layer);
  if (rendered != PF_Err_NONE) return rendered;
  const PF_LayerDef& world = source.world;

  const double g = inData ? sDownsample(inData->downsample_x) : 1.0;
  const double h = inData ? sDownsample(inData->downsample_y) : 1.0;
  if (!(g > 0.0) || !(h > 0.0)) return PF_Err_BAD_CALLBACK_PARAM;

  // Layer points are composition pixels of the source; the frame may be downsampled.
  const double sx = source.scaleX;
  const double sy = source.scaleY;
  double offsetX = 0.0, offsetY = 0.0;
  const bool fast =
      sFastPathOffset(layerWorld, g, h, sx, sy, outputOriginX, outputOriginY, world, &offsetX, &offsetY);
  const int n = highQuality ? 4 : 2;
  const double perSample = 1.0 / (n * n);
  int minX = 0, minY = 0, maxX = -1, maxY = -1;
  for (int y = 0; y < H; ++y) {
    if (y % kAbortRowStride == 0 && inData && inData->inter.abort &&
        inData->inter.abort(inData->effect_ref) != PF_Err_NONE) {
      return PF_Interrupt_CANCEL;
    }
    // coverage pixel (x, y) is output pixel (ox, oy)
    const int oy = y + coverageTop;
    for (int x = 0; x < W; ++x) {
      const int ox = x + coverageLeft;
      double v = 0.0;
      if (fast) {
        v = kxSampleSmoothedAlpha(world, ox + offsetX, oy + offsetY);
      } else {
        for (int r = 0; r < n; ++r) {
          for (int k = 0; k < n; ++k) {
            const double V = ((k + 0.5) / n + ox + outputOriginX) / g;
            const double U = ((r + 0.5) / n + oy + outputOriginY) / h;
            double lx = 0.0, ly = 0.0;
            if (!sInverseHomography(layerWorld, V, U, &lx, &ly)) continue;
            v += sBilinearAlpha(world, lx * sx - world.origin_x - 0.5, ly * sy - world.origin_y - 0.5);
          }
        }
        v *= perSample;
      }
      if (geometryFound) v *= readWorldCoverage(x, y, depth);
      writeCoverage(x, y, v, depth);
      if (v > 0.0) {
        if (maxX < minX) {
          minX = maxX = x;
          minY = maxY = y;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  coverageWorld.extent_hint = maxX < minX ? PF_LRect{0, 0, 0, 0} : PF_LRect{minX, minY, maxX + 1, maxY + 1};
  return PF_Err_NONE;
}

bool KXSelfMatteFrame::acquireSourceComposition(KXGlassDepth depth, int width, int height,
                                                std::vector<KXSelfPathShape>& found, const KXSelfBounds& bounds,
                                                bool any, PF_Err collectError)
{
  bool isComposition = false;
  try {
    if (inData && g_kxAegpPluginIdValid) {
      KXSuiteScope<AEGP_PFInterfaceSuite1> pfi(inData, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
      AEGP_LayerH layer = nullptr;
      AEGP_ItemH item = nullptr;
      PF_Err err = pfi->AEGP_GetEffectLayer(inData->effect_ref, &layer);
      err = err != kNoErr ? sDecisionError(err)
            : layer       ? kxSelfSourceCompositionOf(inData, layer, &isComposition, &item)
                          : PF_Err_BAD_CALLBACK_PARAM;
      if (err != PF_Err_NONE) {
        sourceCompositionError = err;
        ready = coverageReady = geometryStored = 0;
        return true;
      }
      if (isComposition) {
        usesSourceComposition = true;
        // A composition layer whose own geometry could not be read has no trustworthy matte.
        if (collectError != PF_Err_NONE) throw collectError;
        // The composition's alpha reaches wherever the composition does.
        placeCoverage(width, height, -HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL);
        initWorldStorage(depth, coverageWidth, coverageHeight);
        const bool geometryFound =
            any && !found.empty() && bounds.minX <= bounds.maxX && bounds.minY <= bounds.maxY;
        if (geometryFound) {
          rasterizeGeometryToWorld(found, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, depth, coverageWidth,
                                   coverageHeight);
        }
        sourceCompositionError =
            projectSourceCompAlpha(item, layer, depth, coverageWidth, coverageHeight, geometryFound);
        found.clear();
        if (sourceCompositionError != PF_Err_NONE) {
          ready = coverageReady = 0;
          return true;
        }
        // Only the raster coverage goes on: the outlines stay unstored.
        preferRasterGpu = 1;
        coverageReady = 1;
        ready = 1;
        return true;
      }
    }
  } catch (PF_Err e) {
    // A missing suite met while deciding, too: the render must not silently lose its matte.
    ready = coverageReady = geometryStored = 0;
    sourceCompositionError = e != PF_Err_NONE ? e : PF_Err_BAD_CALLBACK_PARAM;
    return true;
  }
  if (collectError != PF_Err_NONE) throw collectError;
  return false;
}

PF_Err kxPreRenderSelfSourceCompGuid(PF_InData* in_data, PF_PreRenderExtra* extra)
{
  if (!in_data || !g_kxAegpPluginIdValid) return PF_Err_NONE;
  try {
    KXSuiteScope<AEGP_PFInterfaceSuite1> pfi(in_data, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    KXSuiteScope<AEGP_LayerSuite9> layers(in_data, kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
    // Without its layer the render's matte does not take the source composition either (it has no
    // Self Layer matte at all), so nothing of it belongs in the identity.
    AEGP_LayerH layer = nullptr;
    if (const A_Err err = pfi->AEGP_GetEffectLayer(in_data->effect_ref, &layer)) {
      return kxHostAnswerEndsCommand(err) ? err : PF_Err_NONE;
    }
    if (!layer) return PF_Err_NONE;
    bool isComposition = false;
    AEGP_ItemH item = nullptr;
    PF_Err err = kxSelfSourceCompositionOf(in_data, layer, &isComposition, &item);
    if (err != PF_Err_NONE || !isComposition) return err;

    KXSelfMatteFrame transform(in_data, kKXGlassDepth32f, 0, 0, 0, 0, 0, 0, nullptr, kKXGlassDepth32f, 0, nullptr, 0);
    transform.prepareLayerTransform(layer);
    if (transform.hostError != PF_Err_NONE) return transform.hostError;
    if (!transform.layerWorldAvail) return PF_Err_BAD_CALLBACK_PARAM;

    KXSourceCompFrame source(in_data);
    err = source.render(item, layer);
    if (err == PF_Err_NONE) err = source.mixReceiptGuid(extra);
    if (err == PF_Err_NONE) {
      const int32_t build = kKXBuildNumber;
      err = extra->cb->GuidMixInPtr(in_data->effect_ref, sizeof(build), &build);
    }
    if (err == PF_Err_NONE) {
      err = extra->cb->GuidMixInPtr(in_data->effect_ref, sizeof(transform.layerWorld), &transform.layerWorld);
    }
    return err;
  } catch (PF_Err e) {
    return e != PF_Err_NONE ? e : PF_Err_BAD_CALLBACK_PARAM;
  }
}

PF_Err kxSelfSourceCompositionFailed(PF_InData* in_data, PF_OutData* out_data, PF_Err err)
{
  if (err != PF_Interrupt_CANCEL && in_data && out_data) {
    KXSetReturnMessageF(in_data, out_data, "%s", "Self Layer could not read or project the source composition alpha.");
  }
  return err;
}
