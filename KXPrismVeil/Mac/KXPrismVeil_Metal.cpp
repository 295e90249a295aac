/*
 * Renders the glass effect with Metal compute kernels, from compiling the kernel text to copying
 * the finished pixels back into a CPU world. A render uploads its worlds to buffers, fills a
 * parameter block, then encodes packs, an optional frost blur and the glass passes into one
 * command buffer and waits for it. Renders from CPU worlds share one process-wide set of device,
 * queue and pipelines behind a mutex, while kxRunMetalKernel works with whatever set its caller
 * passes. Failure texts gather in gKXLastMetalCompileError, from which the outer entry point
 * records its outcome. The distance-field builder uses the same library, pipeline, command and
 * copy helpers.
 */
#include "KXPrismVeil_Metal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_KernelParams.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpuMetal.h"
#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuReadBack.h"
#include "KXPrismVeil_GpuTrace.h"
#include "KXPrismVeilKernelTexts.h"

// The renderer's eleven pipelines are the first eleven kernels of the kernel list, in its order.
const char* const* const kKXMetalPipelineNames = kOpenCLKernelNames;

namespace {

// Metal keeps the major language version in the upper 16 bits, so this is 3 << 16.
const uint32_t kMetalLanguageVersion3 = 0x30000;
// Both limits apply to radii already scaled to output pixels. At or below them the blur passes are
// left out.
const double kMinFrostPx = 0.01;
const double kMinPostBlurPx = 0.001;
// Caps the group height of the render and pack kernels; the distance-field passes give 0, which
// means no cap.
const unsigned kMaxGroupHeight = 16;

// The value records the kernels take after their buffers.
struct KXGlassValues {
  uint32_t width, height;
};
struct KXBlurValues {
  int32_t width, height;
  float radiusPx;
};
struct KXPackValues {
  int32_t width, height, srcRowPixels;
};

// Objects of the process's own renders: made on the first render, given back at global setdown.
KXMetalGpuData sManualMetalData = {};
// Guards the creation, copying and release of sManualMetalData. It is not held while a render
// runs.
std::mutex sManualMetalMutex;

// Errors of the library set-up, in the "KXPV" domain.
void sSetLibraryError(KXMtlError** error, long code, const char* description)
{
  // The first error wins: one already stored is neither replaced nor leaked, and a null `error`
  // means that the caller does not want it.
  if (error && !*error) *error = kxMtlErrorCreate("KXPV", code, description);
}

// An unknown depth gives 0, so callers settle on a known depth before they multiply or divide by
// the result.
size_t sBytesPerPixel(KXGlassDepth depth)
{
  return depth == kKXGlassDepth8u ? 4 : depth == kKXGlassDepth16u ? 8 : depth == kKXGlassDepth32f ? 16 : 0;
}

void sMarkModified(KXMtlBuffer* buffer, size_t length)
{
  // A managed buffer has separate CPU and GPU copies, and the GPU sees a CPU write only once its
  // range is announced. Shared buffers need nothing.
  if (kxMtlBufferStorageMode(buffer) == kKXMtlStorageManaged) kxMtlBufferDidModifyRange(buffer, 0, length);
}

// The top-left width x height pixels of a world, checked against the world's own size and rows.
PF_Err sCheckWorldRegion(const PF_LayerDef* world, int width, int height, size_t bytesPerPixel)
{
  // A region larger than the world is refused, not clipped.
  if (width < 1 || height < 1 || world->width < width || world->height < height) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // Negative row bytes are refused because the copies compute row offsets as size_t. A width of
  // 100 at 8 bytes per pixel needs rows of at least 800 bytes.
  if (world->rowbytes < 0 || static_cast<size_t>(world->rowbytes) < static_cast<size_t>(width) * bytesPerPixel) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return PF_Err_NONE;
}

// The buffers of one render, each holding one reference, released on every way out.
struct KXRenderBuffers {
  // The Raw buffers hold 8 or 16-bit uploads, the ones beside them the PixelF form that the
  // kernels read. `blurred` can be a second reference to `clear`, and `matte` one to the packed
  // field of a distance-field handle, so each slot owns its own reference.
  KXMtlBuffer* clearRaw = nullptr;
  KXMtlBuffer* clear = nullptr;
  KXMtlBuffer* blurredRaw = nullptr;
  KXMtlBuffer* blurred = nullptr;
  KXMtlBuffer* frostScratch = nullptr;
  KXMtlBuffer* matteRaw = nullptr;
  KXMtlBuffer* matte = nullptr;
  KXMtlBuffer* params = nullptr;
  KXMtlBuffer* postColour = nullptr;
  KXMtlBuffer* postColourScratch = nullptr;
  KXMtlBuffer* postWeight = nullptr;
  KXMtlBuffer* postWeightScratch = nullptr;
  ~KXRenderBuffers()
  {
    // Slots a render did not need are still null. The struct is declared before the command object
    // in kxRunMetalKernel, so it is destroyed after it and the buffers outlast the commands that
    // use them.
    for (KXMtlBuffer* b : {clearRaw, clear, blurredRaw, blurred, frostScratch, matteRaw, matte, params, postColour,
                           postColourScratch, postWeight, postWeightScratch}) {
      kxMtlReleaseAs(b);
    }
  }
};

// A width x height x bytesPerCell buffer, or null (also when the size does not fit).
KXMtlBuffer* sNewBuffer(KXMtlDevice* device, size_t width, size_t height, size_t bytesPerCell)
{
  // Tested by division, because the product itself could wrap and pass as a small size. `height`
  // is known to be non-zero by then, and `bytesPerCell` must be.
  if (width == 0 || height == 0 || width > SIZE_MAX / height / bytesPerCell) return nullptr;
  return kxMtlDeviceNewBuffer(device, width * height * bytesPerCell, kKXMtlResourceDefault);
}

// Stores the failed stage and its code as text and returns the code, so that a failure path is a
// single return statement.
PF_Err sRenderFailed(const char* stage, PF_Err err)
{
  gKXLastMetalCompileError.setf("metal render: %s (%d)", stage, static_cast<int>(err));
  return err;
}

}  // namespace

const char* kxMetalKernelText()
{
  return kKXPrismVeilKernel_MetalString;
}

// Compiles the whole kernel text at run time and returns one reference. On failure the result is
// null, the reason is in gKXLastMetalCompileError, and the error object goes to the caller if
// there is room for it.
KXMtlLibrary* kxCreateMetalLibrary(KXMtlDevice* device, KXMtlError** error)
{
  KXMtlString* source = kxMtlStringCreateWithUTF8(kxMetalKernelText());
  if (!source) {
    sSetLibraryError(error, 2, "failed to bridge master kernel string to NSString");
    gKXLastMetalCompileError.set("string bridge failed");
    return nullptr;
  }
  KXMtlCompileOptions* options = kxMtlCompileOptionsCreate();
  kxMtlCompileOptionsSetLanguageVersion(options, kMetalLanguageVersion3);
  KXMtlError* compileError = nullptr;
  KXMtlLibrary* library = kxMtlDeviceNewLibraryWithSource(device, source, options, &compileError);
  kxMtlReleaseAs(options);
  kxMtlReleaseAs(source);
  if (library) {
    // Success clears the text of an earlier failure. Metal can hand back an error object along
    // with a working library when the compiler only warned, hence the release.
    gKXLastMetalCompileError.set(nullptr);
    kxMtlReleaseAs(compileError);
    return library;
  }
  if (compileError) {
    // The description belongs to the error, so its text is taken before the error is passed on or
    // released.
    const KXMtlString* description = kxMtlErrorLocalizedDescription(compileError);
    if (!description) {
      gKXLastMetalCompileError.set("(no description)");
    } else if (const char* text = kxMtlStringUTF8(description)) {
      gKXLastMetalCompileError.set(text);
    }
    // The error has one owner either way: the caller, if its slot is wanted and empty, or this
    // function, which then releases it.
    if (error && !*error) {
      *error = compileError;
    } else {
      kxMtlReleaseAs(compileError);
    }
  }
  return nullptr;
}

// Looks the kernel up by name and builds its pipeline, of which the caller owns one reference. A
// name the library does not have becomes an error of our own; a pipeline that the device refuses
// is reported by Metal through `error`.
KXMtlComputePipeline* kxCreatePso(KXMtlDevice* device, KXMtlLibrary* library, const char* name, KXMtlError** error)
{
  KXMtlString* functionName = kxMtlStringCreateWithUTF8(name);
  KXMtlFunction* function = kxMtlLibraryNewFunction(library, functionName);
  kxMtlReleaseAs(functionName);
  if (!function) {
    char description[256];
    std::snprintf(description, sizeof(description), "missing kernel %s", name ? name : "(null)");
    sSetLibraryError(error, 1, description);
    return nullptr;
  }
  KXMtlComputePipeline* pipeline = kxMtlDeviceNewComputePipeline(device, function, error);
  kxMtlReleaseAs(function);
  return pipeline;
}

// Tries every kernel even after a failure, so each slot ends up with a pipeline or null. Only the
// first kKXMetalRequiredPipelines decide the result; later ones are tested where they are used.
// When it returns false, the pipelines that were made are still the caller's to release.
bool kxMetalCreatePipelines(KXMtlDevice* device, KXMtlLibrary* library, KXMtlComputePipeline** pipelines)
{
  KXMtlError* error = nullptr;  // shared by all: it keeps the first error, which nothing reads
  bool required = true;
  for (int i = 0; i < kKXMetalPipelineCount; ++i) {
    pipelines[i] = kxCreatePso(device, library, kKXMetalPipelineNames[i], &error);
    if (i < kKXMetalRequiredPipelines && !pipelines[i]) required = false;
  }
  kxMtlReleaseAs(error);
  return required;
}

// The slots are nulled, so the array can be released again or refilled.
void kxMetalReleasePipelines(KXMtlComputePipeline** pipelines)
{
  for (int i = 0; i < kKXMetalPipelineCount; ++i) {
    kxMtlReleaseAs(pipelines[i]);
    pipelines[i] = nullptr;
  }
}

// Without a command buffer there is no encoder either, so testing `encoder` is enough. Callers do
// that before they encode or call run().
KXMetalCommands::KXMetalCommands(KXMtlCommandQueue* queue)
{
  commandBuffer = kxMtlQueueNewCommandBuffer(queue);
  encoder = commandBuffer ? kxMtlCommandBufferNewComputeEncoder(commandBuffer) : nullptr;
}

// Metal requires an encoder to be ended before it is released, so a return without run() ends it
// here. The command buffer is then never committed and its work never executes.
KXMetalCommands::~KXMetalCommands()
{
  if (encoder && !ended) kxMtlEncoderEndEncoding(encoder);
  kxMtlReleaseAs(encoder);
  kxMtlReleaseAs(commandBuffer);
}

// Blocks the calling thread until the GPU is done, after which results can be read from shared
// memory. Call it once, and only with an encoder; `ended` stops the destructor from ending it
// again.
bool KXMetalCommands::run()
{
  kxMtlEncoderEndEncoding(encoder);
  ended = true;
  kxMtlCommandBufferCommit(commandBuffer);
  kxMtlCommandBufferWaitUntilCompleted(commandBuffer);
  return kxMtlCommandBufferStatus(commandBuffer) != kKXMtlStatusError;
}

// The float entry is the pack for the host's GPU frames. Float worlds from the CPU do not go
// through it, as kxCopyWorldToPackedF32 already produces PixelF.
KXMtlComputePipeline* kxMetalPackPipelineForDepth(const KXMetalGpuData& data, KXGlassDepth depth)
{
  switch (depth) {
    case kKXGlassDepth8u:
      return data.pipelines[kKXMetalPackArgb8];
    case kKXGlassDepth16u:
      return data.pipelines[kKXMetalPackArgb16];
    case kKXGlassDepth32f:
      return data.pipelines[kKXMetalPackBgra128];
    default:
      return nullptr;
  }
}

// Buffers take the indices 0, 1, 2 and so on in list order and the value record takes the next, so
// the list has to follow the kernel's arguments. With the five buffers of the main glass kernel
// the record lands at index 5.
void kxMetalEncode(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline,
                   std::initializer_list<KXMtlBuffer*> buffers, const void* values, size_t valuesSize, unsigned width,
                   unsigned height, unsigned maxGroupHeight)
{
  kxMtlEncoderSetPipeline(encoder, pipeline);
  unsigned index = 0;
  for (KXMtlBuffer* b : buffers) kxMtlEncoderSetBuffer(encoder, b, 0, index++);
  kxMtlEncoderSetBytes(encoder, values, valuesSize, index);
  kxMetalDispatchGrid(encoder, pipeline, width, height, maxGroupHeight);
}

// Starts one thread per grid cell. Metal trims the groups at the right and bottom edges, so the
// grid need not be a multiple of the group size.
void kxMetalDispatchGrid(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline, unsigned width, unsigned height,
                         unsigned maxGroupHeight)
{
  const unsigned capacity = kxMtlPipelineMaxTotalThreadsPerThreadgroup(pipeline);
  unsigned w = kxMtlPipelineThreadExecutionWidth(pipeline);
  if (w == 0) w = 1;
  // A pipeline can hold fewer threads than its execution width (a heavy kernel on a small device):
  // the group then narrows to what it holds, or the device refuses every dispatch.
  if (capacity > 0 && w > capacity) w = capacity;
  // As many rows as the capacity allows: 1024 threads at an execution width of 32 give 32 x 32, or
  // 32 x 16 under a cap of 16. With a capacity of 24 and a width of 32 the group has become 24 x
  // 1.
  unsigned h = capacity / w;
  if (h < 1) h = 1;
  if (maxGroupHeight > 0 && h > maxGroupHeight) h = maxGroupHeight;
  kxMtlEncoderDispatchThreads(encoder, {width, height, 1}, {w, h, 1});
}

// Converts on the CPU to PixelF with tight rows, leaving out the world's row padding. Depths other
// than 16-bit and float are read as 8-bit.
PF_Err kxCopyWorldToPackedF32(const PF_LayerDef* world, KXMtlBuffer* buffer, int width, int height, KXGlassDepth depth)
{
  if (!world || !world->data || !buffer) return PF_Err_BAD_CALLBACK_PARAM;
  // 80000 bytes hold 100 x 50 pixels: 80000 / 16 / 50 = 100. Dividing keeps large sizes from
  // wrapping.
  if (width < 1 || height < 1 ||
      kxMtlBufferLength(buffer) / 16 / static_cast<size_t>(height) < static_cast<size_t>(width)) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  const KXGlassDepth d = depth == kKXGlassDepth16u || depth == kKXGlassDepth32f ? depth : kKXGlassDepth8u;
  const PF_Err err = sCheckWorldRegion(world, width, height, sBytesPerPixel(d));
  if (err != PF_Err_NONE) return err;
  PixelF* out = static_cast<PixelF*>(kxMtlBufferContents(buffer));
  const unsigned char* base = static_cast<const unsigned char*>(world->data);
  const float inv255 = 1.0f / 255.0f;
  for (int y = 0; y < height; ++y) {
    // Source rows advance by the world's row bytes, destination rows by the width alone.
    const unsigned char* row = base + static_cast<size_t>(y) * world->rowbytes;
    PixelF* o = out + static_cast<size_t>(y) * width;
    if (d == kKXGlassDepth32f) {
      // Float pixels already have the layout of PixelF, so they are copied as they are, values
      // outside 0..1 included.
      std::memcpy(o, row, static_cast<size_t>(width) * 16);
    } else if (d == kKXGlassDepth16u) {
      const PF_Pixel16* p = reinterpret_cast<const PF_Pixel16*>(row);
      for (int x = 0; x < width; ++x) {
        // White in a 16-bit world is 32768, not 65535, so 16384 becomes exactly 0.5 and 32768
        // exactly 1.
        o[x].alpha = p[x].alpha * (1.0f / 32768.0f);
        o[x].red = p[x].red * (1.0f / 32768.0f);
        o[x].green = p[x].green * (1.0f / 32768.0f);
        o[x].blue = p[x].blue * (1.0f / 32768.0f);
      }
    } else {
      const PF_Pixel8* p = reinterpret_cast<const PF_Pixel8*>(row);
      for (int x = 0; x < width; ++x) {
        o[x].alpha = p[x].alpha * inv255;
        o[x].red = p[x].red * inv255;
        o[x].green = p[x].green * inv255;
        o[x].blue = p[x].blue * inv255;
      }
    }
  }
  sMarkModified(buffer, static_cast<size_t>(width) * 16 * height);
  return PF_Err_NONE;
}

// Keeps the pixels at their own depth and removes only the row padding; the conversion is left to
// a pack kernel. Rows in the buffer are exactly `width` pixels long, which is the row length to
// give to that pack.
PF_Err kxCopyWorldToRaw(const PF_LayerDef* world, KXMtlBuffer* buffer, int width, int height, KXGlassDepth depth)
{
  if (!buffer || !world || !world->data || depth < kKXGlassDepth8u || depth > kKXGlassDepth32f) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const size_t bpp = sBytesPerPixel(depth);
  if (width < 1 || height < 1) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const size_t row = static_cast<size_t>(width) * bpp;
  if (kxMtlBufferLength(buffer) / static_cast<size_t>(height) < row) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const PF_Err err = sCheckWorldRegion(world, width, height, bpp);
  if (err != PF_Err_NONE) return err;
  unsigned char* out = static_cast<unsigned char*>(kxMtlBufferContents(buffer));
  const unsigned char* base = static_cast<const unsigned char*>(world->data);
  for (int y = 0; y < height; ++y) {
    std::memcpy(out + static_cast<size_t>(y) * row, base + static_cast<size_t>(y) * world->rowbytes, row);
  }
  sMarkModified(buffer, row * height);
  return PF_Err_NONE;
}

// Only encodes: nothing is converted until the command buffer runs, so both buffers have to live
// until then. Source rows may be longer than the width, never shorter.
PF_Err kxEncodePackWorldToPixelF(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline, KXMtlBuffer* source,
                                 KXMtlBuffer* destination, int width, int height, int sourceRowPixels)
{
  if (height < 1 || width < 1 || !source || !pipeline || sourceRowPixels < width) return PF_Err_BAD_CALLBACK_PARAM;
  const KXPackValues values = {width, height, sourceRowPixels};
  kxMetalEncode(encoder, pipeline, {source, destination}, &values, sizeof(values), static_cast<unsigned>(width),
                static_cast<unsigned>(height), kMaxGroupHeight);
  return PF_Err_NONE;
}

// Renders one frame into `output`, PixelF rows of `outputRowPixels`, and returns after the GPU has
// finished. Buffers and uploads come before the command buffer exists, so a failure there leaves
// no GPU work behind. The device data and `output` stay the caller's.
PF_Err kxRunMetalKernel(const KXMetalGpuData* data, PF_InData* /*in_data*/, const PF_LayerDef* clear,
                        const PF_LayerDef* frosted, const PF_LayerDef* matte, KXMtlBuffer* output,
                        unsigned outputRowPixels, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                        KXGlassDepth matteDepth)
{
  // Of the pipelines only the main one is demanded here; each of the others is tested by the step
  // that uses it.
  if (!data || !data->device || !data->queue || !data->pipelines[kKXMetalMain]) {
    return sRenderFailed("no device data", PF_Err_BAD_CALLBACK_PARAM);
  }
  if (!clear || !frame || !output) return sRenderFailed("no clear world, frame or output", PF_Err_BAD_CALLBACK_PARAM);
  KXMtlDevice* device = data->device;
  KXMtlComputePipeline* const* pso = data->pipelines;

  // 2, 3. Radii and the choices they make.
  const double frostPx = kxScaleRadiusToOutputPx(*frame, frame->frostRadiusPx);
  const double postPx = kxScaleRadiusToOutputPx(*frame, frame->postBlurRadiusPx);
  // A frosted world from the caller takes precedence, and the frost radius then starts no blur
  // here.
  const bool prePass = !frosted && frostPx > kMinFrostPx;
  if (prePass && (!pso[kKXMetalBlurHorizontal] || !pso[kKXMetalBlurVertical])) {
    return sRenderFailed("frost pre-pass without its pipelines", PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  // Needs all four post pipelines. If one is missing the main kernel renders alone, whereas a
  // frost pre-pass without its pipelines fails the render above.
  const bool postPath = frame->debugView == 1 && postPx > kMinPostBlurPx && pso[kKXMetalPostSource] &&
                        pso[kKXMetalPostBlurHorizontal] && pso[kKXMetalPostBlurVertical] && pso[kKXMetalPostComposite];

  // 4, 5. Sizes and the matte source.
  const int clearW = std::max<int>(clear->width, 1);
  const int clearH = std::max<int>(clear->height, 1);
  const int blurredW = frosted ? std::max<int>(frosted->width, 1) : clearW;
  const int blurredH = frosted ? std::max<int>(frosted->height, 1) : clearH;
  // One matte source is chosen, in this order: a ready GPU field, a ready CPU field, the plain
  // matte world. The kernels find it in the same argument in each case.
  const KXMatteSDFGpu* gpuSdf = KXMatteSDFGpuReady(frame->matteSdfGpu) ? frame->matteSdfGpu : nullptr;
  const KXMatteSDF* cpuSdf = !gpuSdf && KXMatteSDFReady(frame->matteSdf) ? frame->matteSdf : nullptr;
  const PF_LayerDef* matteWorld = !gpuSdf && !cpuSdf ? matte : nullptr;
  // With no matte source at all the size stays 1 x 1, so the kernels still get a buffer to bind.
  int mW = 1, mH = 1;
  if (gpuSdf) {
    mW = std::max(gpuSdf->width, 1);
    mH = std::max(gpuSdf->height, 1);
  } else if (cpuSdf) {
    mW = std::max(KXMatteSDFWidth(cpuSdf), 1);
    mH = std::max(KXMatteSDFHeight(cpuSdf), 1);
  } else if (matteWorld) {
    mW = std::max<int>(frame->matteWidth, 1);
    mH = std::max<int>(frame->matteHeight, 1);
  }
  const int outW = frame->width;
  const int outH = frame->height;
  const int pW = std::max(outW, 1);
  const int pH = std::max(outH, 1);

  // 6. Buffers.
  KXRenderBuffers b;
  // Null for float and unknown depths, and also when the pack pipeline was not made. No raw buffer
  // is created then, and the CPU copy converts the pixels instead.
  KXMtlComputePipeline* clearPack =
      depth == kKXGlassDepth8u || depth == kKXGlassDepth16u ? kxMetalPackPipelineForDepth(*data, depth) : nullptr;
  KXMtlComputePipeline* mattePack = matteDepth == kKXGlassDepth8u || matteDepth == kKXGlassDepth16u
                                        ? kxMetalPackPipelineForDepth(*data, matteDepth)
                                        : nullptr;
  bool made = true;
  // Failures are gathered in `made` and tested once below; the buffers that did succeed are
  // released by `b`.
  auto make = [&](KXMtlBuffer** slot, size_t w, size_t h, size_t bytes) {
    *slot = sNewBuffer(device, w, h, bytes);
    made = made && *slot;
  };
  if (clearPack) make(&b.clearRaw, clearW, clearH, sBytesPerPixel(depth));
  make(&b.clear, clearW, clearH, 16);
  // The blurred input is one of three things: the target of the pre-pass, the caller's frosted
  // world or, with neither, the clear image itself under a second reference.
  if (prePass) {
    make(&b.frostScratch, clearW, clearH, 16);
    make(&b.blurred, clearW, clearH, 16);
  } else if (frosted) {
    if (clearPack) make(&b.blurredRaw, blurredW, blurredH, sBytesPerPixel(depth));
    make(&b.blurred, blurredW, blurredH, 16);
  } else {
    b.blurred = kxMtlRetainAs(b.clear);
  }
  if (gpuSdf) {
    // The field is used without a copy. The extra reference keeps it alive for this render even if
    // the handle releases its own, and the buffer has to belong to the device of this render.
    b.matte = kxMtlRetainAs(gpuSdf->dPackedSdf);
    made = made && b.matte;
  } else if (matteWorld && mattePack) {
    make(&b.matteRaw, mW, mH, sBytesPerPixel(matteDepth));
    make(&b.matte, mW, mH, 16);
  } else {
    make(&b.matte, mW, mH, 16);
  }
  make(&b.params, sizeof(KXMetalParams), 1, 1);
  if (postPath) {
    // Colour and weight each get a pair for the two blur directions: 40 bytes per pixel, or about
    // 83 MB at 1920 x 1080.
    make(&b.postColour, pW, pH, 16);
    make(&b.postColourScratch, pW, pH, 16);
    make(&b.postWeight, pW, pH, 4);
    make(&b.postWeightScratch, pW, pH, 4);
  }
  if (!made) return sRenderFailed("buffer allocation failed", PF_Err_OUT_OF_MEMORY);

  // 7. Uploads.
  PF_Err err = b.clearRaw ? kxCopyWorldToRaw(clear, b.clearRaw, clearW, clearH, depth)
                          : kxCopyWorldToPackedF32(clear, b.clear, clearW, clearH, depth);
  // The frosted world is read at the same depth as the clear one, so one pack pipeline serves
  // both.
  if (err == PF_Err_NONE && frosted) {
    err = b.blurredRaw ? kxCopyWorldToRaw(frosted, b.blurredRaw, blurredW, blurredH, depth)
                       : kxCopyWorldToPackedF32(frosted, b.blurred, blurredW, blurredH, depth);
  }
  if (err == PF_Err_NONE && cpuSdf) {
    // The capacity of the target is passed in pixels of 16 bytes, not in bytes.
    err = KXCopyMatteSDFToPackedF32(cpuSdf, static_cast<PF_PixelFloat*>(kxMtlBufferContents(b.matte)),
                                    kxMtlBufferLength(b.matte) / 16);
    sMarkModified(b.matte, kxMtlBufferLength(b.matte));
  } else if (err == PF_Err_NONE && matteWorld) {
    err = b.matteRaw ? kxCopyWorldToRaw(matteWorld, b.matteRaw, mW, mH, matteDepth)
                     : kxCopyWorldToPackedF32(matteWorld, b.matte, mW, mH, matteDepth);
  }
  // Without a matte source the matte buffer stays as made: zero-filled.
  if (err != PF_Err_NONE) return sRenderFailed("upload", err);

  // 8. The parameter block.
  KXMetalParams params;
  kxFillKernelParams(*frame, clear, frosted, matte, outputRowPixels, &params);
  // The block was filled without a frosted world, so the result of the pre-pass is described here:
  // it has the size and origin of the clear image.
  if (prePass) {
    params.hasBlurred = 1;
    params.blurredWidth = params.clearWidth;
    params.blurredHeight = params.clearHeight;
    params.blurredOriginX = params.clearOriginX;
    params.blurredOriginY = params.clearOriginY;
  }
  // The uploads left out the worlds' row padding, so row lengths are set from the buffers' widths.
  params.clearRowPixels = std::max(params.clearWidth, clearW);
  params.blurredRowPixels = prePass ? params.clearWidth : std::max(params.blurredWidth, blurredW);
  params.matteRowPixels = std::max(params.matteWidth, mW);
  // Copied only now, with all corrections in place; the kernels read this buffer and not the local
  // block.
  std::memcpy(kxMtlBufferContents(b.params), &params, sizeof(params));
  sMarkModified(b.params, sizeof(params));

  // 9. One command buffer, one encoder.
  KXMetalCommands commands(data->queue);
  KXMtlComputeEncoder* const encoder = commands.encoder;
  if (!encoder) return sRenderFailed("no command buffer or encoder", PF_Err_INTERNAL_STRUCT_DAMAGED);

  // 10. Packs on the GPU.
  if (b.clearRaw) err = kxEncodePackWorldToPixelF(encoder, clearPack, b.clearRaw, b.clear, clearW, clearH, clearW);
  // The packs are encoded before the blur and glass passes that read their results. `blurredRaw`
  // exists only for a frosted world from the caller, so it never competes with the pre-pass for
  // `blurred`.
  if (err == PF_Err_NONE && b.blurredRaw) {
    err = kxEncodePackWorldToPixelF(encoder, clearPack, b.blurredRaw, b.blurred, blurredW, blurredH, blurredW);
  }
  if (err == PF_Err_NONE && b.matteRaw) {
    err = kxEncodePackWorldToPixelF(encoder, mattePack, b.matteRaw, b.matte, mW, mH, mW);
  }
  if (err != PF_Err_NONE) return sRenderFailed("pack", err);

  // 11. Frost pre-pass.
  if (prePass) {
    const KXBlurValues v = {clearW, clearH, static_cast<float>(frostPx)};
    // Blurs across into the scratch buffer and then down into `blurred`. The clear buffer itself
    // stays sharp, as the glass passes need both.
    kxMetalEncode(encoder, pso[kKXMetalBlurHorizontal], {b.clear, b.frostScratch}, &v, sizeof(v), clearW, clearH,
                  kMaxGroupHeight);
    kxMetalEncode(encoder, pso[kKXMetalBlurVertical], {b.frostScratch, b.blurred}, &v, sizeof(v), clearW, clearH,
                  kMaxGroupHeight);
  }

  // 12. Glass.
  const KXGlassValues gv = {static_cast<uint32_t>(params.width), static_cast<uint32_t>(params.height)};
  const unsigned gridW = static_cast<unsigned>(std::max(outW, 0));
  const unsigned gridH = static_cast<unsigned>(std::max(outH, 0));
  if (postPath) {
    const KXBlurValues pv = {params.width, params.height, static_cast<float>(postPx)};
    // The glass is rendered to colour and weight first. Both are blurred across into the scratch
    // pair and down again into the first pair, which the composite then reads; it is the only pass
    // on this path that writes `output`.
    kxMetalEncode(encoder, pso[kKXMetalPostSource],
                  {b.clear, b.blurred, b.postColour, b.postWeight, b.params, b.matte}, &gv, sizeof(gv), gridW, gridH,
                  kMaxGroupHeight);
    kxMetalEncode(encoder, pso[kKXMetalPostBlurHorizontal],
                  {b.postColour, b.postWeight, b.postColourScratch, b.postWeightScratch}, &pv, sizeof(pv), gridW, gridH,
                  kMaxGroupHeight);
    kxMetalEncode(encoder, pso[kKXMetalPostBlurVertical],
                  {b.postColourScratch, b.postWeightScratch, b.postColour, b.postWeight}, &pv, sizeof(pv), gridW, gridH,
                  kMaxGroupHeight);
    kxMetalEncode(encoder, pso[kKXMetalPostComposite],
                  {b.clear, b.blurred, output, b.postColour, b.postWeight, b.params, b.matte}, &gv, sizeof(gv), gridW,
                  gridH, kMaxGroupHeight);
  } else {
    kxMetalEncode(encoder, pso[kKXMetalMain], {b.clear, b.blurred, output, b.params, b.matte}, &gv, sizeof(gv), gridW,
                  gridH, kMaxGroupHeight);
  }

  // 13. Run and wait.
  if (!commands.run()) {
    // The wait is over but the GPU reported an error, so Metal's own description is kept and
    // `output` must not be used.
    const KXMtlString* d = kxMtlErrorLocalizedDescription(kxMtlCommandBufferError(commands.commandBuffer));
    gKXLastMetalCompileError.setf("metal render: command buffer error: %s",
                                  d ? kxMtlStringUTF8(d) : "(no description)");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return PF_Err_NONE;
}

// Expects tight PixelF rows in memory the CPU can read, after the GPU work has ended. The size is
// checked by division, as on upload: 1600 bytes hold 10 x 10 pixels.
PF_Err kxMetalReadBack(const void* pixels, size_t bytes, int width, int height, PF_LayerDef* output, KXGlassDepth depth)
{
  if (!output || !output->data || !pixels) return PF_Err_BAD_CALLBACK_PARAM;
  if (width < 1 || height < 1 || bytes / 16 / static_cast<size_t>(height) < static_cast<size_t>(width)) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return kxReadBackPixelFToWorld(static_cast<const PixelF*>(pixels), output, width, height, depth);
}

namespace {

// Makes sure the shared Metal objects exist, renders into a buffer of its own and copies that into
// `output`. The lock covers only the set-up, so renders on several threads do not wait for one
// another's GPU work.
PF_Err sMetalRenderCPUWorld(const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte,
                            PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                            KXGlassDepth matteDepth)
{
  if (!clear || !output || !frame) return PF_Err_BAD_CALLBACK_PARAM;
  const int outW = frame->width;
  const int outH = frame->height;
  // The glass kernels write nothing into an output one pixel wide or high: the CPU renders it.
  if (outW < 2 || outH < 2) return sRenderFailed("output of one pixel declined", PF_Err_BAD_CALLBACK_PARAM);

  KXMetalGpuData data;
  {
    std::lock_guard<std::mutex> lock(sManualMetalMutex);
    // Checked on every render, so a failed set-up is tried again next time. A missing optional
    // pipeline does not count as incomplete and causes no new compile.
    bool complete = sManualMetalData.device && sManualMetalData.queue;
    for (int i = 0; complete && i < kKXMetalRequiredPipelines; ++i) complete = sManualMetalData.pipelines[i];
    if (!complete) {
      KXMtlDevice* device = kxMtlCreateSystemDefaultDevice();
      if (!device) return sRenderFailed("no default device", PF_Err_BAD_CALLBACK_PARAM);
      KXMtlCommandQueue* queue = kxMtlDeviceNewCommandQueue(device);
      if (!queue) {
        kxMtlReleaseAs(device);
        return sRenderFailed("no command queue", PF_Err_INTERNAL_STRUCT_DAMAGED);
      }
      KXMtlLibrary* library = kxCreateMetalLibrary(device, nullptr);
      if (!library) {
        kxMtlReleaseAs(queue);
        kxMtlReleaseAs(device);
        return PF_Err_INTERNAL_STRUCT_DAMAGED;  // the compiler's text is the diagnostic
      }
      // Built in locals and stored only when every required pipeline exists, so a failed attempt
      // changes nothing in the shared set. The array starts uninitialised; kxMetalCreatePipelines
      // writes every slot.
      KXMtlComputePipeline* pipelines[kKXMetalPipelineCount];
      const bool required = kxMetalCreatePipelines(device, library, pipelines);
      // The finished pipelines do not need the library any more.
      kxMtlReleaseAs(library);
      if (!required) {
        kxMetalReleasePipelines(pipelines);
        kxMtlReleaseAs(queue);
        kxMtlReleaseAs(device);
        return sRenderFailed("a required pipeline is missing", PF_Err_INTERNAL_STRUCT_DAMAGED);
      }
      // Whatever an earlier partial creation left is replaced as a whole.
      kxMetalReleasePipelines(sManualMetalData.pipelines);
      kxMtlReleaseAs(sManualMetalData.queue);
      kxMtlReleaseAs(sManualMetalData.device);
      sManualMetalData.device = device;
      sManualMetalData.queue = queue;
      std::copy(pipelines, pipelines + kKXMetalPipelineCount, sManualMetalData.pipelines);
    }
    // Copies the pointers without taking references, so kxMetalReleaseManualData must not run
    // while a render is still under way.
    data = sManualMetalData;
  }

  KXMtlBuffer* out = sNewBuffer(data.device, static_cast<size_t>(outW), static_cast<size_t>(outH), 16);
  if (!out) return sRenderFailed("output buffer allocation failed", PF_Err_OUT_OF_MEMORY);
  PF_Err err = kxRunMetalKernel(&data, nullptr, clear, frosted, matte, out, static_cast<unsigned>(outW), frame, depth,
                                matteDepth);
  if (err == PF_Err_NONE) {
    // The kernel call has waited for the GPU, so the contents are complete. Its failures already
    // stored their text, and only the read-back has to add one.
    err = kxMetalReadBack(kxMtlBufferContents(out), kxMtlBufferLength(out), outW, outH, output, depth);
    if (err != PF_Err_NONE) sRenderFailed("read-back", err);
  }
  kxMtlReleaseAs(out);
  return err;
}

}  // namespace

PF_Err KXMetalRenderCPUWorld(const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte,
                             PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                             KXGlassDepth matteDepth)
{
  // The record names this render's own failure: the shared text may hold another thread's, or an
  // earlier frame's when this failure wrote none.
  gKXLastMetalCompileError.clearOwnText();
  const PF_Err err = sMetalRenderCPUWorld(clear, frosted, matte, output, frame, depth, matteDepth);
  // Success is recorded too; the text goes along only with a failure.
  kxRecordGpuRender("Metal", true, err, err != PF_Err_NONE ? gKXLastMetalCompileError.ownText() : nullptr);
  return err;
}

// For global setdown, once no render is running, since renders use these objects without
// references of their own. A later render finds the set empty and makes it anew.
void kxMetalReleaseManualData()
{
  std::lock_guard<std::mutex> lock(sManualMetalMutex);
  kxMetalReleasePipelines(sManualMetalData.pipelines);
  kxMtlReleaseAs(sManualMetalData.queue);
  kxMtlReleaseAs(sManualMetalData.device);
  sManualMetalData = KXMetalGpuData();
}
