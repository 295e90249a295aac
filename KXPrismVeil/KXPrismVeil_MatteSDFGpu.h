// The GPU signed distance field handle, attached to the frame as matteSdfGpu. Its contents belong
// to the platform's GPU back end (Metal in the macOS form; none in the Windows form, where no
// handle is made). A handle that is not ready answers distance 1e6 (far outside), normal (1, 0),
// confidences 0; its sizes and origin stay those of its last build.
#pragma once

#include <cstdint>

#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

struct KXMatteSDFGpu;
struct KXMatteSDFGpuBuildInput;

// A new handle on the platform's GPU, or null when there is no device to build on. The handle is given back with KXMatteSDFGpuDestroy (null is accepted).
KXMatteSDFGpu* KXMatteSDFGpuCreate();
void KXMatteSDFGpuDestroy(KXMatteSDFGpu* handle);

// Builds, each returning a host error code (0: built; the handle then answers ready):
// from the input's coverage grid;
int KXMatteSDFGpuBuild(KXMatteSDFGpu* handle, const KXMatteSDFGpuBuildInput* input);
// from the input's segments, the coverage computed on the GPU;
int KXMatteSDFGpuBuildFromSegments(KXMatteSDFGpu* handle, const KXMatteSDFGpuBuildInput* input);
// from a CPU matte world, uploaded;
int KXMatteSDFGpuBuildFromMatteWorld(KXMatteSDFGpu* handle, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                                     const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                     uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY,
                                     int outputOriginX, int outputOriginY);
// from the device buffer of a host GPU world of width x height pixels, rowPixels apart.
int KXMatteSDFGpuBuildFromMatteMetalBuffer(KXMatteSDFGpu* handle, void* buffer, KXGlassDepth matteDepth,
                                           int width, int height, int rowPixels,
                                           const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                           uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY,
                                           int outputOriginX, int outputOriginY);

// Blur passes over a device field's assembled distance: two after a refinement from the outlines,
// none otherwise, as the CPU field blurs its own distance. Blurring an unrefined distance would
// wear a silhouette only a few pixels across down to its edge.
inline int kxGpuSdfDistanceBlurPasses(bool refined)
{
  return refined ? 2 : 0;
}

// C-style queries; every one accepts a null handle.
bool KXMatteSDFGpuReady(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuWidth(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuHeight(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuOriginX(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuOriginY(const KXMatteSDFGpu* handle);
float KXMatteSDFGpuSampleDistancePx(const KXMatteSDFGpu* handle, double u, double v);
float KXMatteSDFGpuSampleCoverage(const KXMatteSDFGpu* handle, double u, double v);
// Every out-pointer may be null.
void KXMatteSDFGpuSampleProbe(const KXMatteSDFGpu* handle, double u, double v, float* distancePx,
                              float* normalX, float* normalY, float* edgeConfidence, float* frontConfidence);
void KXMatteSDFGpuSamplePackedDistanceNormal(const KXMatteSDFGpu* handle, double u, double v,
                                             float* distancePx, float* normalX, float* normalY);
