// The render of one frame: the stages from the backdrop to the CPU composite, in their fixed
// order, with the choice between the GPU and the CPU for the distance field and for the glass.
// The render commands fill the frame, attach the input (and matte) world and call it once.
#pragma once

#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_MagnificationCenter.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"
#include "hostsdk.h"

// Renders `frame` into `output` and returns a host error code. depth is that of the output and
// input worlds, matteDepth that of the matte world the command attached (depth without one).
// gpuAllowed is 1 from the smart render and 0 from the classic render, which never touches the
// GPU. extra is the smart-render extra (null from the classic render). What the stages attach to
// the frame belongs to this call and is valid only until it returns.
PF_Err kxRenderGlassCommon(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame& frame,
                           PF_LayerDef* output, KXGlassDepth depth, KXGlassDepth matteDepth,
                           unsigned char gpuAllowed, PF_SmartRenderExtra* extra);

// The render thread's GPU distance-field context: made on the thread's first GPU distance field,
// kept for every later render on that thread and given back when the thread ends.
struct KXThreadGpuSdfHolder {
  KXMatteSDFGpu* sdf = nullptr;
  ~KXThreadGpuSdfHolder();
};
KXThreadGpuSdfHolder& kxGetThreadLocalGpuSdf();

// The GPU steps the render calls, as one table: the platform's back end, or a test's stand-in.
struct KXRenderBackEnd {
  // The calling thread's distance-field context, made on first use; null when none can be made.
  KXMatteSDFGpu* (*gpuSdfContext)();
  int (*gpuSdfBuildFromSegments)(KXMatteSDFGpu* handle, const KXMatteSDFGpuBuildInput* input);
  int (*gpuSdfBuildFromMatteMetalBuffer)(KXMatteSDFGpu* handle, void* buffer, KXGlassDepth matteDepth, int width,
                                         int height, int rowPixels, const KXMatteSDFGpuBuildInput* input,
                                         uint8_t matteOutputAligned, uint8_t fitMatteToLayer, int matteOriginX,
                                         int matteOriginY, int outputOriginX, int outputOriginY);
  int (*gpuSdfBuild)(KXMatteSDFGpu* handle, const KXMatteSDFGpuBuildInput* input);
  int (*gpuSdfBuildFromMatteWorld)(KXMatteSDFGpu* handle, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                                   const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                   uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY, int outputOriginX,
                                   int outputOriginY);
  bool (*gpuSdfReady)(const KXMatteSDFGpu* handle);
  PF_Err (*renderCPUWorld)(const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte,
                           PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                           KXGlassDepth matteDepth);
  // Whether a counted GPU field goes on the frame as matteSdfGpu. A back end whose field is not a
  // KXMatteSDFGpu keeps it to itself (its gpuSdfReady then answers for this render's field), so
  // the samplers of the frame never read a handle of another kind.
  bool gpuSdfOnFrame = true;
  // The window of this render's counted GPU field when it is kept off the frame, for the
  // magnification centre; false (or no function) when there is none.
  bool (*gpuSdfWindow)(KXSdfGridWindow* window) = nullptr;
};

// The platform's own back end (the Metal steps of this form).
const KXRenderBackEnd& kxPlatformRenderBackEnd();

// kxRenderGlassCommon over the given back end.
PF_Err kxRenderGlassCommonOn(const KXRenderBackEnd& backEnd, PF_InData* in_data, PF_OutData* out_data,
                             KXGlassRenderFrame& frame, PF_LayerDef* output, KXGlassDepth depth,
                             KXGlassDepth matteDepth, unsigned char gpuAllowed, PF_SmartRenderExtra* extra);

// Quantities the stages derive from the frame once per render.
struct KXRenderDerived {
  double renderScale;    // output pixels per full-resolution layer pixel, at least above 1e-9
  double frostPx;        // frost radius at render scale
  double sdfScale;       // render pixels per full-resolution pixel, for the distance fields
  double reachFullPx;    // how far the optics reach beyond the silhouette, full-resolution pixels
  int sdfMargin;         // distance-field margin around the silhouette, render pixels
  int normalBlurPasses;  // normal blur passes of the distance field
};
KXRenderDerived kxRenderDerivedQuantities(const KXGlassRenderFrame& frame);

// The host's background frame (Premiere Pro) to use as the backdrop, or null: none offered, the
// lookup failed, or the frame is not a readable world in `depth`.
PF_LayerDef* kxPickBackgroundFrame(PF_InData* in_data, KXGlassDepth depth);
