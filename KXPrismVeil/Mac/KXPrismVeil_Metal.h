// The Metal back end of the macOS form: the embedded kernel text compiled at run time, compute
// pipelines, the uploads of the smart render's CPU worlds, the kernels of one frame in one
// command buffer, and the read-back into the CPU output world.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "KXPrismVeil_MetalRender.h"
#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"
#include "kx_metal.h"

// The eleven pipelines of a set-up, in their order; the first seven are required.
enum KXMetalPipelineIndex {
  kKXMetalMain = 0,          // kx_prism_veil_kernel
  kKXMetalBlurHorizontal,    // kx_pixelf_blur_horizontal
  kKXMetalBlurVertical,      // kx_pixelf_blur_vertical
  kKXMetalPostSource,        // kx_prism_veil_post_source
  kKXMetalPostBlurHorizontal,
  kKXMetalPostBlurVertical,
  kKXMetalPostComposite,
  kKXMetalPackArgb8,         // optional from here on
  kKXMetalPackArgb16,
  kKXMetalPackBgra128,
  kKXMetalUnpackBgra128,
  kKXMetalPipelineCount,
  kKXMetalRequiredPipelines = kKXMetalPackArgb8
};
extern const char* const* const kKXMetalPipelineNames;  // kKXMetalPipelineCount names

// One reference to each object; pipelines of optional kernels may be null.
struct KXMetalGpuData {
  KXMtlDevice* device;
  KXMtlCommandQueue* queue;
  KXMtlComputePipeline* pipelines[kKXMetalPipelineCount];
};

// The kernel library's Metal text, as embedded in the plug-in.
const char* kxMetalKernelText();

// A library compiled from the embedded text at language version 3.0, or null. *error is set only
// when it is still empty; the Metal diagnostic gets the compiler's description.
KXMtlLibrary* kxCreateMetalLibrary(KXMtlDevice* device, KXMtlError** error);
// The named kernel's compute pipeline, or null (*error set only when still empty).
KXMtlComputePipeline* kxCreatePso(KXMtlDevice* device, KXMtlLibrary* library, const char* name, KXMtlError** error);
// Makes the eleven pipelines into `pipelines`; true when every required one exists.
bool kxMetalCreatePipelines(KXMtlDevice* device, KXMtlLibrary* library, KXMtlComputePipeline** pipelines);
void kxMetalReleasePipelines(KXMtlComputePipeline** pipelines);
// The pack pipeline of a world depth (8-bit, 16-bit, float host GPU world), or null.
KXMtlComputePipeline* kxMetalPackPipelineForDepth(const KXMetalGpuData& data, KXGlassDepth depth);

// Encodes every dispatch the same way: exact threads over the grid, threadgroups of the pipeline's
// execution width (narrowed to its capacity when that is smaller) by the rest of its capacity (at
// most maxGroupHeight rows; 0: no bound).
void kxMetalDispatchGrid(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline, unsigned width,
                         unsigned height, unsigned maxGroupHeight);

// One command buffer with one compute encoder on the queue (either may be null when the device
// gives none), released on every way out. The encoding ends exactly once: in run, or on release
// when run never came.
struct KXMetalCommands {
  explicit KXMetalCommands(KXMtlCommandQueue* queue);
  ~KXMetalCommands();
  KXMetalCommands(const KXMetalCommands&) = delete;
  KXMetalCommands& operator=(const KXMetalCommands&) = delete;
  // Ends the encoding, commits and waits; false when the command buffer reports an error.
  bool run();
  KXMtlCommandBuffer* commandBuffer = nullptr;
  KXMtlComputeEncoder* encoder = nullptr;
  bool ended = false;
};

// Binds the pipeline, the buffers at 0 .. n - 1 and the value record at n, and dispatches the grid.
void kxMetalEncode(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline,
                   std::initializer_list<KXMtlBuffer*> buffers, const void* values, size_t valuesSize,
                   unsigned width, unsigned height, unsigned maxGroupHeight);

// Host conversion of a world's top-left width x height pixels into a packed PixelF buffer, and the
// packed copy of its rows. Both refuse a region beyond the world's own size or rows.
PF_Err kxCopyWorldToPackedF32(const PF_LayerDef* world, KXMtlBuffer* buffer, int width, int height, KXGlassDepth depth);
PF_Err kxCopyWorldToRaw(const PF_LayerDef* world, KXMtlBuffer* buffer, int width, int height, KXGlassDepth depth);
// One pack dispatch from raw rows (sourceRowPixels apart) into PixelF.
PF_Err kxEncodePackWorldToPixelF(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline, KXMtlBuffer* source,
                                 KXMtlBuffer* destination, int width, int height, int sourceRowPixels);

// The GPU work of one frame into `output` (outputRowPixels apart).
PF_Err kxRunMetalKernel(const KXMetalGpuData* data, PF_InData* in_data, const PF_LayerDef* clear,
                        const PF_LayerDef* frosted, const PF_LayerDef* matte, KXMtlBuffer* output,
                        unsigned outputRowPixels, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                        KXGlassDepth matteDepth);

// Converts width x height PixelF pixels (packed rows) into the output world in its depth, 8 and
// 16 bits with the CPU composite's own store, so a GPU frame and a CPU frame quantise alike.
PF_Err kxMetalReadBack(const void* pixels, size_t bytes, int width, int height, PF_LayerDef* output,
                       KXGlassDepth depth);

// Gives back the Metal objects every render shares (at global setdown, and in tests); the next
// render makes them again. No render may be running.
void kxMetalReleaseManualData();
