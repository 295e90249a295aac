/*
 * Moves a finished GPU frame from tightly packed PixelF rows into the host's output world.
 * Arguments and the room in the world are checked before the first write, so a refused call leaves
 * the output untouched; after that each row is converted on its own to the chosen depth.
 */
#include "KXPrismVeil_GpuReadBack.h"

#include <cstring>

#include "KXPrismVeil_Composite.h"

namespace {

KXColor sColorOf(const PixelF& p)
{
  return KXColor{p.red, p.green, p.blue, p.alpha};
}

}  // namespace

PF_Err kxReadBackPixelFToWorld(const PixelF* rows, PF_LayerDef* output, int width, int height, KXGlassDepth depth)
{
  if (!output || !output->data || !rows) return PF_Err_BAD_CALLBACK_PARAM;
  const KXGlassDepth d = depth == kKXGlassDepth16u || depth == kKXGlassDepth32f ? depth : kKXGlassDepth8u;
  const size_t bytesPerPixel = d == kKXGlassDepth32f ? sizeof(PixelF) : d == kKXGlassDepth16u ? 8 : 4;
  // The world comes from the host: it must hold every row and pixel written, whatever the frame says.
  if (width < 1 || height < 1 || output->width < width || output->height < height || output->rowbytes <= 0 ||
      static_cast<size_t>(output->rowbytes) < static_cast<size_t>(width) * bytesPerPixel) {
    // At 16 bits a row of 100 pixels needs 800 bytes. A negative rowbytes is refused before the
    // cast to size_t, which would turn it into a huge length that passes.
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  unsigned char* base = static_cast<unsigned char*>(output->data);
  for (int y = 0; y < height; ++y) {
    const PixelF* in = rows + static_cast<size_t>(y) * static_cast<size_t>(width);
    // Host rows step by rowbytes, which may include padding that is left unwritten.
    unsigned char* row = base + static_cast<size_t>(y) * static_cast<size_t>(output->rowbytes);
    if (d == kKXGlassDepth32f) {
      std::memcpy(row, in, static_cast<size_t>(width) * sizeof(PixelF));
    } else if (d == kKXGlassDepth16u) {
      PF_Pixel16* p = reinterpret_cast<PF_Pixel16*>(row);
      for (int x = 0; x < width; ++x) kxStoreGlassPixel16(sColorOf(in[x]), &p[x]);
    } else {
      PF_Pixel8* p = reinterpret_cast<PF_Pixel8*>(row);
      for (int x = 0; x < width; ++x) kxStoreGlassPixel8(sColorOf(in[x]), &p[x]);
    }
  }
  return PF_Err_NONE;
}
