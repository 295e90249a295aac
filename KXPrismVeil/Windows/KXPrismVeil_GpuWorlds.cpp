/*
 * Turns host worlds into tightly packed rows for upload, either as float pixels or in the world's
 * own format, and adjusts a filled parameter block to match what was uploaded. Both copies check
 * the world's size and row bytes before touching a pixel, then step the source by its row bytes
 * and the destination by the packed width. The matte choice supplies a source and a grid size, and
 * the two parameter functions overwrite fields of a block that has been filled before.
 */
#include "KXPrismVeil_GpuWorlds.h"

#include <cstring>

#include "KXPrismVeil_MatteSDF.h"

namespace {

size_t sBytesPerPixel(KXGlassDepth depth)
{
  return depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4;
}

// The world holds the region and each of its rows a packed row of the depth. Sizes come from the
// host, so they are checked before a row is read or written.
bool sWorldCovers(const PF_LayerDef& world, int width, int height, size_t bytesPerPixel)
{
  // The sign of rowbytes is tested before the cast, which would turn a negative value into a huge
  // size. A region 100 pixels wide at 16 bits needs rowbytes of at least 800.
  return width >= 1 && height >= 1 && world.width >= width && world.height >= height && world.rowbytes > 0 &&
         static_cast<size_t>(world.rowbytes) >= static_cast<size_t>(width) * bytesPerPixel;
}

}  // namespace

PF_Err kxCopyWorldToPackedF32(const PF_LayerDef* world, int width, int height, KXGlassDepth depth,
                              std::vector<PixelF>* out)
{
  if (!world || !world->data || !out) return PF_Err_BAD_CALLBACK_PARAM;
  // A depth other than 16-bit or float is read as 8-bit here, whereas kxCopyWorldToRaw refuses it.
  const KXGlassDepth d = depth == kKXGlassDepth16u || depth == kKXGlassDepth32f ? depth : kKXGlassDepth8u;
  if (!sWorldCovers(*world, width, height, sBytesPerPixel(d))) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  out->assign(static_cast<size_t>(width) * static_cast<size_t>(height), PixelF{0.0f, 0.0f, 0.0f, 0.0f});
  const unsigned char* base = static_cast<const unsigned char*>(world->data);
  const float inv255 = 1.0f / 255.0f;
  // Full scale at 16 bits is 32768, so a channel of 16384 becomes 0.5.
  const float inv32768 = 1.0f / 32768.0f;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = base + static_cast<size_t>(y) * static_cast<size_t>(world->rowbytes);
    PixelF* o = out->data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    if (d == kKXGlassDepth32f) {
      // A float row is copied as bytes, which needs PixelF to have the host's float layout: 16
      // bytes in the order alpha, red, green, blue.
      std::memcpy(o, row, static_cast<size_t>(width) * sizeof(PixelF));
    } else if (d == kKXGlassDepth16u) {
      const PF_Pixel16* p = reinterpret_cast<const PF_Pixel16*>(row);
      for (int x = 0; x < width; ++x) {
        o[x] = PixelF{p[x].alpha * inv32768, p[x].red * inv32768, p[x].green * inv32768, p[x].blue * inv32768};
      }
    } else {
      const PF_Pixel8* p = reinterpret_cast<const PF_Pixel8*>(row);
      for (int x = 0; x < width; ++x) {
        o[x] = PixelF{p[x].alpha * inv255, p[x].red * inv255, p[x].green * inv255, p[x].blue * inv255};
      }
    }
  }
  return PF_Err_NONE;
}

PF_Err kxCopyWorldToRaw(const PF_LayerDef* world, int width, int height, KXGlassDepth depth,
                        std::vector<uint8_t>* out)
{
  if (!world || !world->data || !out || depth < kKXGlassDepth8u || depth > kKXGlassDepth32f) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const size_t bpp = sBytesPerPixel(depth);
  if (!sWorldCovers(*world, width, height, bpp)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const size_t row = static_cast<size_t>(width) * bpp;
  out->resize(row * static_cast<size_t>(height));
  const unsigned char* base = static_cast<const unsigned char*>(world->data);
  for (int y = 0; y < height; ++y) {
    // With 100 pixels at 8 bits and rowbytes of 448, row 2 is read from byte 896 and written at
    // byte 800.
    std::memcpy(out->data() + static_cast<size_t>(y) * row, base + static_cast<size_t>(y) * world->rowbytes, row);
  }
  return PF_Err_NONE;
}

void kxApplyUploadedRowParams(KXMetalParams* params, bool frostPrePass, int clearW, int frostedW, int matteW)
{
  if (!params) return;
  if (frostPrePass) {
    params->hasBlurred = 1;
    params->blurredWidth = params->clearWidth;
    params->blurredHeight = params->clearHeight;
    params->blurredOriginX = params->clearOriginX;
    params->blurredOriginY = params->clearOriginY;
  }
  params->clearRowPixels = clearW < 1 ? 1 : clearW;
  // The pre-pass blurs the clear buffer, so its result has the clear row width and frostedW is
  // ignored.
  const int blurredW = frostPrePass ? clearW : frostedW;
  params->blurredRowPixels = blurredW < 1 ? 1 : blurredW;
  params->matteRowPixels = matteW < 1 ? 1 : matteW;
}

KXGpuMatteChoice kxChooseGpuMatte(const KXGlassRenderFrame& frame, const PF_LayerDef* matte, bool deviceField,
                                  int fieldWidth, int fieldHeight)
{
  KXGpuMatteChoice c = {KXGpuMatteSource::None, 1, 1};
  if (deviceField) {
    c = {KXGpuMatteSource::DeviceField, fieldWidth, fieldHeight};
  } else if (frame.matteSdf && frame.matteSdf->ready()) {
    c = {KXGpuMatteSource::CpuField, frame.matteSdf->width, frame.matteSdf->height};
  } else if (matte) {
    c = {KXGpuMatteSource::World, frame.matteWidth, frame.matteHeight};
  }
  c.width = c.width < 1 ? 1 : c.width;
  c.height = c.height < 1 ? 1 : c.height;
  return c;
}

void kxApplyDeviceFieldParams(KXMetalParams* params, int width, int height, int originX, int originY)
{
  if (!params) return;
  params->hasMatte = 1;
  params->matteIsSdf = 1;
  params->matteWidth = width < 1 ? 1 : width;
  params->matteHeight = height < 1 ? 1 : height;
  // The block may still describe a matte world from the earlier fill, so the alignment and mapping
  // flags are cleared; the row width is left to kxApplyUploadedRowParams.
  params->matteIsOutputAligned = 0;
  params->matteOriginX = originX;
  params->matteOriginY = originY;
  params->matteStableMappingRequired = 0;
  params->matteHasStableMapping = 0;
}
