// The CUDA render of the Windows form: one frame on the host's CUDA device and stream, every block
// of device memory from the render's allocator of the host's GPU memory, read back into the CPU
// output world.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_CudaDevice.h"
#include "KXPrismVeil_CudaMemory.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"

// One uploaded world.
struct KXCudaWorldUpload {
  KXAEGpuAllocator* allocator = nullptr;
  void* stream = nullptr;
  void* pixelF = nullptr;
  void* raw = nullptr;  // the world's own pixels before packing, or null
  uint64_t pixelCount = 0;
  bool ownsPixelF = true;  // clear when the block is borrowed from another owner
  std::vector<PixelF> hostPixelF;  // sources of the asynchronous copies, kept until release
  std::vector<uint8_t> hostRaw;
};

// Gives back what the upload holds (after a stream synchronisation when it holds anything); the
// first error. The allocator and stream stay.
PF_Err kxCudaReleaseWorldUpload(KXCudaWorldUpload* upload);

PF_Err kxCudaUploadWorld(const KXCudaGpuData* data, PF_InData* in_data, const PF_SmartRenderExtra* extra,
                         const PF_LayerDef* world, int width, int height, KXGlassDepth depth,
                         KXCudaWorldUpload* upload, const char* stage);
// The stage texts of one kind of upload.
struct KXCudaUploadStages {
  const char* allocatePixelF;
  const char* copyPixelF;
  const char* allocateRaw;
  const char* copyRaw;
};
PF_Err kxCudaUploadWorldStaged(const KXCudaGpuData* data, const PF_LayerDef* world, int width, int height,
                               KXGlassDepth depth, KXCudaWorldUpload* upload, const KXCudaUploadStages& stages);
PF_Err kxCudaUploadPixelF(const KXCudaGpuData* data, const PixelF* pixels, uint64_t count, KXCudaWorldUpload* upload);

// The frame on the host's CUDA device named by extra's input record. frosted, matte and sdfInput
// may be null; sdfInput asks for the distance field to be built on the device first.
PF_Err KXCudaRender(PF_InData* in_data, const PF_SmartRenderExtra* extra, const PF_LayerDef* clear,
                    const PF_LayerDef* frosted, const PF_LayerDef* matte, PF_LayerDef* output,
                    const KXGlassRenderFrame* frame, KXGlassDepth depth, KXGlassDepth matteDepth,
                    const KXMatteSDFGpuBuildInput* sdfInput);
