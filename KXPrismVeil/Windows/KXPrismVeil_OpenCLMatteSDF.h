// The GPU signed distance field of the Windows form, built with OpenCL on the host's device: the
// distance-field kernels of the library in their fixed order, per-cell buffers that only grow, and
// a blocking read-back of the packed field into a host copy the renderer uploads as its matte.
// One object per render thread, bound to the host's device and released at thread exit.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_GpuSdfCells.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_OpenCL.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"

enum { kKXOpenCLSdfKernelCount = 14 };

struct KXOpenCLMatteSDF : KXGpuSdfGrid {
  cl_context context = nullptr;      // the host's, retained
  cl_device_id device = nullptr;     // the host's, not retained
  cl_command_queue queue = nullptr;  // the host's, retained
  cl_program program = nullptr;      // built by the object
  // The eleven distance-field kernels in pass order, then the 8-bit, 16-bit and host-float packs.
  cl_kernel kernels[kKXOpenCLSdfKernelCount] = {};
  // Per-cell buffers, by KXGpuSdfCell.
  cl_mem cells[kKXGpuSdfCellCount] = {};
  cl_mem dSegments = nullptr;
  cl_mem dPackedSdf = nullptr;
  std::vector<PixelF> hostCopy;  // the packed field, width x height after a build

  KXOpenCLMatteSDF() = default;
  KXOpenCLMatteSDF(const KXOpenCLMatteSDF&) = delete;
  KXOpenCLMatteSDF& operator=(const KXOpenCLMatteSDF&) = delete;
  ~KXOpenCLMatteSDF();
};

// Ready flag set, the four sizes above 1, the packed buffer and the host copy present.
bool kxOpenCLSdfReadyForUse(const KXOpenCLMatteSDF* sdf);

bool kxOpenCLSdfAttach(KXOpenCLMatteSDF* sdf, cl_context context, cl_device_id device, cl_command_queue queue);
bool kxOpenCLSdfEnsureKernels(KXOpenCLMatteSDF* sdf);
bool kxOpenCLSdfEnsureSegmentBuffer(KXOpenCLMatteSDF* sdf, int segments);
PF_Err kxOpenCLSdfCopyFloat(KXOpenCLMatteSDF* sdf, cl_mem source, cl_mem destination, int width, int height);
PF_Err kxOpenCLSdfBlurPasses(KXOpenCLMatteSDF* sdf, cl_mem buffer, cl_mem scratch, int width, int height, int passes);
PF_Err kxOpenCLSdfJfaPasses(int startStep, KXOpenCLMatteSDF* sdf, int width, int height, cl_mem seedsA, cl_mem seedsB);
void kxOpenCLSdfReleaseBuffers(KXOpenCLMatteSDF* sdf);
void kxOpenCLSdfRelease(KXOpenCLMatteSDF* sdf);

PF_Err KXOpenCLMatteSDFBuild(KXOpenCLMatteSDF* sdf, const KXMatteSDFGpuBuildInput* input);
PF_Err KXOpenCLMatteSDFBuildFromSegments(KXOpenCLMatteSDF* sdf, const KXMatteSDFGpuBuildInput* input);
PF_Err KXOpenCLMatteSDFBuildFromMatteBuffer(KXOpenCLMatteSDF* sdf, cl_mem matte, int width, int height, int rowPixels,
                                            const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                            uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY,
                                            int outputOriginX, int outputOriginY);
PF_Err KXOpenCLMatteSDFBuildFromMatteWorld(KXOpenCLMatteSDF* sdf, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                                           const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                           uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY,
                                           int outputOriginX, int outputOriginY);
PF_Err kxOpenCLSdfUploadMatteWorld(KXOpenCLMatteSDF* sdf, const PF_LayerDef* world, KXGlassDepth depth, int width,
                                   int height, cl_mem* out);

// The OpenCL distance field of one render, by the first route that applies: the matte's coverage
// prepared on the CPU, else (when the matte needs no external mapping) the matte world uploaded.
// True when the object ends ready for use. outlines may be null.
bool kxOpenCLBuildRenderMatteSDF(KXOpenCLMatteSDF* sdf, PF_InData* in_data, const PF_SmartRenderExtra* binding,
                                 const PF_LayerDef* matte, const std::vector<KXSelfPathShape>* outlines,
                                 const KXGlassRenderFrame& frame, KXGlassDepth matteDepth, int fullWidth,
                                 int fullHeight, int sdfMargin, int normalBlurPasses, double sdfScale);

// Binds the object to the host's OpenCL device of the binding's input record: its device data,
// else this thread's device record.
PF_Err kxOpenCLSdfAttachToAEDevice(KXOpenCLMatteSDF* sdf, PF_InData* in_data, const PF_SmartRenderExtra* binding);

// This render thread's object, attached to the binding's device; null when attaching fails (a
// first attach that fails keeps no object).
KXOpenCLMatteSDF* kxGetThreadLocalGpuSdf(PF_InData* in_data, const PF_SmartRenderExtra* binding);
