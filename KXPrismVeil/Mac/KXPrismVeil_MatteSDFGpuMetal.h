// The Metal form of the GPU distance-field handle: what the Metal renderer reads of a ready
// handle (the packed buffer and the grid size) and what tests inspect.
#pragma once

#include <cstdint>

#include "KXPrismVeil_MatteSDFGpu.h"
#include "kx_metal.h"

enum KXSdfPipelineIndex {
  kKXSdfBlur3x3 = 0,
  kKXSdfCoverageFromMatte,
  kKXSdfCoverageFromSegments,
  kKXSdfJfaInit,
  kKXSdfJfaStep,
  kKXSdfAssembleSigned,
  kKXSdfPolygonRefine,
  kKXSdfComputeNormals,
  kKXSdfNormalEdgeLockBlend,
  kKXSdfCopyFloat,
  kKXSdfPackToPixelF,
  kKXSdfPipelineCount
};

// Every object is one reference held by the handle.
struct KXMatteSDFGpu {
  KXMtlDevice* device;
  KXMtlCommandQueue* queue;
  KXMtlLibrary* library;
  KXMtlComputePipeline* pipelines[kKXSdfPipelineCount];
  KXMtlComputePipeline* packPipelines[3];  // 8-bit, 16-bit, host GPU float; made on first use
  KXMtlBuffer* dCoverage;
  KXMtlBuffer* dCoverageScratch;
  KXMtlBuffer* dNormalCoverage;
  KXMtlBuffer* dNormalCoverageScratch;
  KXMtlBuffer* dInsideMask;
  KXMtlBuffer* dInsideSeedsA;
  KXMtlBuffer* dInsideSeedsB;
  KXMtlBuffer* dOutsideSeedsA;
  KXMtlBuffer* dOutsideSeedsB;
  KXMtlBuffer* dDistancePx;
  KXMtlBuffer* dDistanceScratch;
  KXMtlBuffer* dNormalSource;
  KXMtlBuffer* dNormalX;
  KXMtlBuffer* dNormalY;
  KXMtlBuffer* dEdgeNormalX;
  KXMtlBuffer* dEdgeNormalY;
  KXMtlBuffer* dNormalScratch;
  KXMtlBuffer* dSegments;
  KXMtlBuffer* dPackedSdf;
  int pixelCapacity;
  int segmentCapacity;
  int width, height, originX, originY, fullWidth, fullHeight;
  uint8_t ready;
};

// The raw matte packed into a new PixelF buffer (*out, one reference) on the handle's device.
int kxMatteSDFPackRawMatteToPixelF(KXMatteSDFGpu* handle, KXMtlBuffer* source, KXGlassDepth depth,
                                   bool hostGpuFormat, int width, int height, int rowPixels, KXMtlBuffer** out);
