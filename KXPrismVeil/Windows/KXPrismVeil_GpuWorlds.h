// Host-side copies between CPU worlds and the packed pixel rows the Windows GPU back ends upload
// and read back.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// The world's top-left width x height pixels as PixelF rows, width pixels each (8-bit channels
// times the float nearest 1/255, 16-bit times 1/32768, float rows copied). 516 without pixels;
// 512 when a row or the world is smaller than the region.
PF_Err kxCopyWorldToPackedF32(const PF_LayerDef* world, int width, int height, KXGlassDepth depth,
                              std::vector<PixelF>* out);

// The world's top-left width x height pixels in its own format, rows packed (4, 8 or 16 bytes per
// pixel for depths 1, 2, 3). 516 without pixels or for another depth; 512 as above.
PF_Err kxCopyWorldToRaw(const PF_LayerDef* world, int width, int height, KXGlassDepth depth,
                        std::vector<uint8_t>* out);

// What a Windows render changes in the filled parameter block: with the frost pre-pass the blurred
// world is the clear one blurred on the device (its geometry copied from the clear fields), and the
// row widths are those of the uploaded buffers, each at least 1.
void kxApplyUploadedRowParams(KXMetalParams* params, bool frostPrePass, int clearW, int frostedW, int matteW);

// Where a Windows render takes the kernels' matte from, the first that applies: the distance field
// this render built on the device, the frame's CPU distance field, the matte world (of the size the
// frame records), else one empty pixel. Each side of the chosen grid is at least 1.
enum class KXGpuMatteSource { DeviceField, CpuField, World, None };
struct KXGpuMatteChoice {
  KXGpuMatteSource source;
  int width;
  int height;
};
// deviceField: whether the render holds a device field, of fieldWidth x fieldHeight cells.
KXGpuMatteChoice kxChooseGpuMatte(const KXGlassRenderFrame& frame, const PF_LayerDef* matte, bool deviceField,
                                  int fieldWidth, int fieldHeight);

// The device field in the matte's place in the filled parameter block: a distance field in its own
// grid of output pixels, which needs no mapping into a matte buffer.
void kxApplyDeviceFieldParams(KXMetalParams* params, int width, int height, int originX, int originY);
