// The signed distance field built on the host's CUDA device as the first part of the CUDA render,
// bound in place as the glass kernels' matte: nothing is read back. Lives for one render; every
// block comes from and goes back to the render's allocator.
#pragma once

#include <cstdint>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_CudaDevice.h"
#include "KXPrismVeil_CudaMemory.h"
#include "KXPrismVeil_GpuSdfCells.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"

struct KXCudaMatteSDF : KXGpuSdfGrid {
  KXAEGpuAllocator* allocator = nullptr;
  int device = -1;  // the ordinal the buffers belong to, -1 until the first build
  void* cells[kKXGpuSdfCellCount] = {};  // by KXGpuSdfCell
  void* dSegments = nullptr;
  void* dPackedSdf = nullptr;
};

PF_Err KXCudaMatteSDFBuild(KXCudaMatteSDF* field, const KXCudaGpuData* data, PF_InData* in_data,
                           const PF_SmartRenderExtra* extra, const KXMatteSDFGpuBuildInput* input,
                           const PF_LayerDef* matte, KXGlassDepth matteDepth, const KXGlassRenderFrame* frame);
PF_Err kxCudaSdfBlurPasses(void* stream, void* buffer, void* scratch, int width, int height, int passes);
PF_Err kxCudaSdfJfaPasses(int startStep, const KXCudaGpuData* data, int width, int height, void* seedsA, void* seedsB);
// The per-cell buffers (the packed field included); then, for kxCudaSdfRelease, the segments. The
// first error; every pointer and capacity ends at 0.
PF_Err kxCudaSdfReleaseBuffers(KXCudaMatteSDF* field);
PF_Err kxCudaSdfRelease(KXCudaMatteSDF* field);
