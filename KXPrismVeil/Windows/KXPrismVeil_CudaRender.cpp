/*
 * Renders one frame on the host's CUDA stream: input pixels are copied to device memory, kernels
 * are launched over them, and the result is copied to host memory and then written to the output
 * world. KXCudaRender checks the arguments and owns the buffers, sRender runs the steps, and the
 * upload functions turn a layer into float pixels on the device. Copies and launches are only
 * queued, so host sources and device blocks must outlive them; this is why clean-up waits for the
 * stream before freeing. A failing step ends the render, and what was allocated is still given
 * back.
 */
#include "KXPrismVeil_CudaRender.h"

#include <algorithm>

#include "KXPrismVeil_CudaLaunch.h"
#include "KXPrismVeil_CudaMatteSDF.h"
#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuReadBack.h"
#include "KXPrismVeil_GpuStepGuard.h"
#include "KXPrismVeil_GpuWorlds.h"
#include "KXPrismVeil_KernelParams.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MetalRender.h"
#include "kx_cuda_runtime.h"

// Buffer sizes below are written both as sizeof(PixelF) and as a literal 16, so the two must
// agree.
static_assert(sizeof(PixelF) == 16, "one float pixel is 16 bytes on both sides");

namespace {

// Lifts an empty layer side to 1, so the uploads' size check passes and the block is not zero
// bytes: 0 becomes 1, 1920 stays 1920.
int sAtLeast1(int v)
{
  return v < 1 ? 1 : v;
}

// Host vectors count as well as device blocks, because a queued copy may still be reading them. A
// borrowed pixelF counts too.
bool sHoldsAnything(const KXCudaWorldUpload& u)
{
  return u.pixelF || u.raw || !u.hostPixelF.empty() || !u.hostRaw.empty();
}

}  // namespace

// Waits, frees, then resets the fields. A failure does not stop the later steps, so one bad free
// cannot keep the other block. A second call finds null pointers and empty vectors and does
// nothing; a null upload is success.
PF_Err kxCudaReleaseWorldUpload(KXCudaWorldUpload* upload)
{
  if (!upload) return PF_Err_NONE;
  PF_Err first = PF_Err_NONE;
  KXAEGpuAllocator* allocator = upload->allocator;
  // Queued copies and kernels may still use the blocks and the host vectors. An upload that holds
  // nothing skips the wait, so releasing a fresh one before filling it costs no synchronisation.
  if (upload->stream && sHoldsAnything(*upload)) {
    kxCudaNoteCleanupError(allocator, &first,
          kxCudaCheck(kxCudaRuntime().streamSynchronize(upload->stream), "stream sync before world upload cleanup"));
  }
  // A held block with no allocator cannot be given back, so that is reported as an error rather
  // than passed over.
  if (upload->raw) {
    kxCudaNoteCleanupError(allocator, &first,
          allocator ? allocator->freePointer(&upload->raw, "free raw world upload") : PF_Err_BAD_CALLBACK_PARAM);
  }
  // A borrowed block is left to its owner; freeing it here as well would free it twice.
  if (upload->pixelF && upload->ownsPixelF) {
    kxCudaNoteCleanupError(allocator, &first,
          allocator ? allocator->freePointer(&upload->pixelF, "free PixelF world upload") : PF_Err_BAD_CALLBACK_PARAM);
  }
  // The pointers are dropped even when a free failed, so it is not tried again here. Ownership
  // returns to true, so a block allocated into this upload next is freed by it.
  upload->pixelF = nullptr;
  upload->raw = nullptr;
  upload->pixelCount = 0;
  upload->ownsPixelF = true;
  // Swapping with an empty vector gives the capacity back, which clear() would not.
  std::vector<PixelF>().swap(upload->hostPixelF);
  std::vector<uint8_t>().swap(upload->hostRaw);
  return first;
}

// Copies the caller's pixels into hostPixelF and queues the device copy from there. The caller's
// array may therefore go away as soon as this returns: sRender passes a vector and a single pixel
// that both leave scope at once.
PF_Err kxCudaUploadPixelF(const KXCudaGpuData* data, const PixelF* pixels, uint64_t count, KXCudaWorldUpload* upload)
{
  if (!data || !data->stream || !pixels || count == 0 || !upload || !upload->allocator) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The upload may still hold an earlier block, which has to go before its pointer is overwritten.
  // If that fails, nothing new is allocated.
  PF_Err err = kxCudaReleaseWorldUpload(upload);
  if (err != PF_Err_NONE) return err;
  upload->stream = data->stream;
  upload->hostPixelF.assign(pixels, pixels + count);
  upload->pixelCount = count;
  const size_t bytes = static_cast<size_t>(count) * sizeof(PixelF);
  err = upload->allocator->allocate(&upload->pixelF, bytes, "allocate matte");
  if (err == PF_Err_NONE) {
    err = kxCudaCheck(kxCudaRuntime().memcpyAsync(upload->pixelF, upload->hostPixelF.data(), bytes,
                                                  kKXCudaCopyHostToDevice, data->stream),
                      "cpy pixelf");
  }
  // The error that stopped the upload is returned; one met while releasing is only noted in the
  // allocator.
  if (err != PF_Err_NONE) kxCudaReleaseWorldUpload(upload);
  return err;
}

// Only the first stage text comes from the caller; the other three are fixed here. The host
// records are accepted but not used.
PF_Err kxCudaUploadWorld(const KXCudaGpuData* data, PF_InData*, const PF_SmartRenderExtra*, const PF_LayerDef* world,
                         int width, int height, KXGlassDepth depth, KXCudaWorldUpload* upload, const char* stage)
{
  const KXCudaUploadStages stages = {stage ? stage : "allocate world", "cpy world pixelf", "allocate raw world",
                                     "cpy raw world"};
  return kxCudaUploadWorldStaged(data, world, width, height, depth, upload, stages);
}

// Fills pixelF in one of two ways. A 32-bit float world is packed on the host and copied straight
// into it; at other depths the raw pixels are copied to a second block and a kernel converts them
// into pixelF on the device. Both blocks stay until the upload is released, since the conversion
// is only queued on return.
PF_Err kxCudaUploadWorldStaged(const KXCudaGpuData* data, const PF_LayerDef* world, int width, int height,
                               KXGlassDepth depth, KXCudaWorldUpload* upload, const KXCudaUploadStages& stages)
{
  if (!data || !data->stream || !world || width < 1 || height < 1 || !upload || !upload->allocator) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_Err err = kxCudaReleaseWorldUpload(upload);
  if (err != PF_Err_NONE) return err;
  const KXCudaRuntimeCalls& rt = kxCudaRuntime();
  upload->stream = data->stream;
  // Both sides are widened before the multiplication, so the product is not formed in int. A 1920
  // x 1080 world has 2,073,600 pixels and takes 33,177,600 bytes as PixelF.
  upload->pixelCount = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const size_t pixelBytes = static_cast<size_t>(upload->pixelCount) * sizeof(PixelF);
  err = upload->allocator->allocate(&upload->pixelF, pixelBytes, stages.allocatePixelF);
  if (err == PF_Err_NONE && depth == kKXGlassDepth32f) {
    err = kxCopyWorldToPackedF32(world, width, height, depth, &upload->hostPixelF);
    if (err == PF_Err_NONE) {
      err = kxCudaCheck(rt.memcpyAsync(upload->pixelF, upload->hostPixelF.data(), pixelBytes, kKXCudaCopyHostToDevice,
                                       data->stream),
                        stages.copyPixelF);
    }
  } else if (err == PF_Err_NONE) {
    // The host copy comes first because its size sets the size of the raw device block.
    err = kxCopyWorldToRaw(world, width, height, depth, &upload->hostRaw);
    if (err == PF_Err_NONE) err = upload->allocator->allocate(&upload->raw, upload->hostRaw.size(), stages.allocateRaw);
    if (err == PF_Err_NONE) {
      err = kxCudaCheck(rt.memcpyAsync(upload->raw, upload->hostRaw.data(), upload->hostRaw.size(),
                                       kKXCudaCopyHostToDevice, data->stream),
                        stages.copyRaw);
    }
    if (err == PF_Err_NONE) {
      // Depths other than 8-bit and 32-bit float take the 16-bit kernel.
      if (depth == kKXGlassDepth8u) {
        kxCudaLaunchPackArgb8(data->stream, upload->raw, upload->pixelF, width, height, width);
      } else {
        kxCudaLaunchPackArgb16(data->stream, upload->raw, upload->pixelF, width, height, width);
      }
      // The launch outcome is read from the runtime's last error, so the check has to come before
      // another runtime call can replace it.
      err = kxCudaCheckLaunch("launch world pack");
    }
  }
  if (err != PF_Err_NONE) kxCudaReleaseWorldUpload(upload);
  return err;
}

namespace {

// Everything one render owns, released together; the allocator goes last.
struct KXCudaRenderBuffers {
  // The uploads and the distance field keep plain pointers to this allocator, so it must outlive
  // their release.
  std::unique_ptr<KXAEGpuAllocator> allocator;
  KXCudaWorldUpload clear;
  // Either its own block or the clear upload's block, borrowed.
  KXCudaWorldUpload frosted;
  // May borrow the packed field that sdf owns.
  KXCudaWorldUpload matte;
  // Holds the frost blur between its horizontal and vertical pass.
  void* frostScratch = nullptr;
  void* postColor = nullptr;
  void* postWeight = nullptr;
  void* postColorScratch = nullptr;
  void* postWeightScratch = nullptr;
  void* output = nullptr;
  void* params = nullptr;
  KXCudaMatteSDF sdf;
  void* stream = nullptr;
  // Makes release run once, so the explicit calls and the destructor can follow one another.
  bool released = false;

  KXCudaRenderBuffers() = default;
  KXCudaRenderBuffers(const KXCudaRenderBuffers&) = delete;
  KXCudaRenderBuffers& operator=(const KXCudaRenderBuffers&) = delete;
  // Covers an exception that skips the explicit release; work may still be queued then, hence the
  // wait.
  ~KXCudaRenderBuffers() { release(true); }

  // Until this has run there is no allocator and release has nothing to do. The uploads get
  // allocator and stream together, since their functions refuse an upload without an allocator.
  void attach(std::unique_ptr<KXAEGpuAllocator> a, void* s)
  {
    allocator = std::move(a);
    stream = s;
    for (KXCudaWorldUpload* u : {&clear, &frosted, &matte}) {
      u->allocator = allocator.get();
      u->stream = s;
    }
    sdf.allocator = allocator.get();
  }

  // Gives back the named blocks first, so that a failure carries its own stage text, then whatever
  // the allocator still lists. Pass false only once the stream has been waited for; the flag
  // governs this first wait alone, and the uploads still make their own.
  PF_Err release(bool synchronise)
  {
    if (released) return PF_Err_NONE;
    released = true;
    if (!allocator) return PF_Err_NONE;
    KXAEGpuAllocator* a = allocator.get();
    PF_Err first = PF_Err_NONE;
    if (synchronise && stream) {
      kxCudaNoteCleanupError(a, &first, kxCudaCheck(kxCudaRuntime().streamSynchronize(stream), "stream sync before CUDA cleanup"));
    }
    // When frosted shares the clear block, this call frees it and the next merely forgets the
    // pointer.
    kxCudaNoteCleanupError(a, &first, kxCudaReleaseWorldUpload(&clear));
    kxCudaNoteCleanupError(a, &first, kxCudaReleaseWorldUpload(&frosted));
    kxCudaNoteCleanupError(a, &first, kxCudaReleaseWorldUpload(&matte));
    // The table holds the addresses of the members, so that freePointer can clear the owner's
    // pointer as well.
    const struct {
      void** block;
      const char* stage;
    } blocks[] = {{&frostScratch, "free blur scratch"},   {&postColor, "free post premul"},
                  {&postWeight, "free post weight"},      {&postColorScratch, "free post premul scratch"},
                  {&postWeightScratch, "free post weight scratch"}, {&output, "free output"},
                  {&params, "free params"}};
    for (const auto& b : blocks) {
      if (*b.block) kxCudaNoteCleanupError(a, &first, a->freePointer(b.block, b.stage));
    }
    kxCudaNoteCleanupError(a, &first, kxCudaSdfRelease(&sdf));
    // Catches blocks that no member names any more. Its error counts only if the named releases
    // had none.
    const PF_Err all = a->releaseAll();
    allocator.reset();
    return first != PF_Err_NONE ? first : all;
  }
};

// Relies on the checks in KXCudaRender: input, clear, output and frame are not null. An error
// returns at once without clean-up, because the caller releases b whatever the outcome.
PF_Err sRender(PF_InData* in_data, const PF_SmartRenderExtra* extra, const PF_LayerDef* clear,
               const PF_LayerDef* frosted, const PF_LayerDef* matte, PF_LayerDef* output,
               const KXGlassRenderFrame* frame, KXGlassDepth depth, KXGlassDepth matteDepth,
               const KXMatteSDFGpuBuildInput* sdfInput, KXCudaRenderBuffers& b)
{
  const PF_SmartRenderInput* input = extra->input;
  KXCudaGpuData device;
  // Host device data is used only when it carries a stream. The input copy made by kxBindGpuDevice
  // has none, so a render started from it asks the host for the device.
  const KXCudaGpuData* setup = static_cast<const KXCudaGpuData*>(input->gpu_data);
  if (setup && setup->stream) {
    device = *setup;
  } else {
    const PF_Err err = kxCudaQueryAEDevice(in_data, extra, &device);
    if (err != PF_Err_NONE) return err;
  }
  const KXCudaRuntimeCalls& rt = kxCudaRuntime();

  // Allocations and launches go to the thread's current CUDA device. A mismatch is refused rather
  // than switched, which leaves the host's choice of device alone.
  int current = -1;
  PF_Err err = kxCudaCheck(rt.getDevice(&current), "CUDA current device");
  if (err != PF_Err_NONE) return err;
  if (current != device.device) {
    gKXLastCudaError.setf("CUDA current device: %d, not the host's device %d", current, static_cast<int>(device.device));
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  // A memory allocation that failed in an earlier render leaves its status behind: waiting for the
  // stream clears it instead of failing this render.
  const int last = rt.getLastError();
  // Status 0 passes, 2 (memory allocation) is decided by the wait, and any other leftover status
  // ends the render before it allocates anything.
  err = last == 2 ? kxCudaCheck(rt.streamSynchronize(device.stream), "CUDA stream after prior OOM")
                  : kxCudaCheck(last, "CUDA render preflight");
  if (err != PF_Err_NONE) return err;

  // Kept local until its setup is known to have worked; on failure it is destroyed here and b
  // stays empty.
  std::unique_ptr<KXAEGpuAllocator> allocator(new KXAEGpuAllocator(in_data, input->device_index, device.stream));
  if (allocator->setupError() != PF_Err_NONE) return allocator->setupError();
  b.attach(std::move(allocator), device.stream);
  KXAEGpuAllocator& a = *b.allocator;

  bool deviceField = false;
  // The field is built first because its size and origin feed the matte choice and the kernel
  // parameters below.
  if (sdfInput) {
    err = KXCudaMatteSDFBuild(&b.sdf, &device, in_data, extra, sdfInput, matte, matteDepth, frame);
    if (err != PF_Err_NONE) return err;
    // Success alone is not enough: the matte borrows this block, so it has to exist.
    if (!b.sdf.ready || !b.sdf.dPackedSdf) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    deviceField = true;
  }

  const int outW = frame->width;
  const int outH = frame->height;
  const size_t U = static_cast<size_t>(outW) * static_cast<size_t>(outH);
  const int clearW = sAtLeast1(clear->width);
  const int clearH = sAtLeast1(clear->height);
  // Without a frosted layer the clear size is used, which fits both the blurred copy of clear and
  // the shared clear block.
  const int frostedW = sAtLeast1(frosted ? frosted->width : clearW);
  const int frostedH = sAtLeast1(frosted ? frosted->height : clearH);

  const KXGpuMatteChoice choice = kxChooseGpuMatte(*frame, matte, deviceField, b.sdf.width, b.sdf.height);
  const int matteW = choice.width;
  const int matteH = choice.height;

  err = kxCudaUploadWorld(&device, in_data, extra, clear, clearW, clearH, depth, &b.clear, "allocate clear");
  if (err != PF_Err_NONE) return err;

  const double frostPx = kxScaleRadiusToOutputPx(*frame, frame->frostRadiusPx);
  const double postPx = kxScaleRadiusToOutputPx(*frame, frame->postBlurRadiusPx);
  // A supplied frosted layer is used as it is. Without one, a scaled radius of 0.5 blurs clear on
  // the device, while 0.005 skips the blur and lets frosted share the clear block.
  const bool frostPrePass = !frosted && frostPx > 0.01;
  const bool postPath = frame->debugView == 1 && postPx > 0.001;

  if (frostPrePass) {
    // Space only; the vertical blur pass fills it later.
    b.frosted.pixelCount = b.clear.pixelCount;
    err = a.allocate(&b.frosted.pixelF, static_cast<size_t>(b.clear.pixelCount) * sizeof(PixelF), "allocate blurred");
  } else if (frosted) {
    err = kxCudaUploadWorld(&device, in_data, extra, frosted, frostedW, frostedH, depth, &b.frosted, "allocate blurred");
  } else {
    // Shares the clear block: freed once, by the clear upload.
    b.frosted.pixelF = b.clear.pixelF;
    b.frosted.pixelCount = b.clear.pixelCount;
    b.frosted.ownsPixelF = false;
  }
  if (err != PF_Err_NONE) return err;

  if (choice.source == KXGpuMatteSource::DeviceField) {
    // The field's owner frees this block, so the upload must not.
    b.matte.pixelF = b.sdf.dPackedSdf;
    b.matte.pixelCount = static_cast<uint64_t>(matteW) * static_cast<uint64_t>(matteH);
    b.matte.ownsPixelF = false;
  } else if (choice.source == KXGpuMatteSource::CpuField) {
    std::vector<PixelF> cells(static_cast<size_t>(matteW) * static_cast<size_t>(matteH));
    err = KXCopyMatteSDFToPackedF32(frame->matteSdf, reinterpret_cast<PF_PixelFloat*>(cells.data()), cells.size());
    if (err == PF_Err_NONE) err = kxCudaUploadPixelF(&device, cells.data(), cells.size(), &b.matte);
  } else if (choice.source == KXGpuMatteSource::World) {
    err = kxCudaUploadWorld(&device, in_data, extra, matte, matteW, matteH, matteDepth, &b.matte, "allocate matte");
  } else {
    // The kernels are handed a matte block in every case, and an upload of zero pixels is refused,
    // so a single zero pixel takes the place of a missing matte.
    const PixelF zero = {0.0f, 0.0f, 0.0f, 0.0f};
    err = kxCudaUploadPixelF(&device, &zero, 1, &b.matte);
  }
  if (err != PF_Err_NONE) return err;

  // Target of the queued copy back, so it has to stay in place until the stream has been
  // synchronised.
  std::vector<PixelF> readBack(U, PixelF{0.0f, 0.0f, 0.0f, 0.0f});

  KXMetalParams params;
  kxFillKernelParams(*frame, clear, frosted, matte, static_cast<uint32_t>(outW), &params);
  if (deviceField) kxApplyDeviceFieldParams(&params, matteW, matteH, b.sdf.originX, b.sdf.originY);
  kxApplyUploadedRowParams(&params, frostPrePass, clearW, frostedW, matteW);

  // Sized by the clear layer, not by the output, because the frost blur runs at the clear layer's
  // size.
  if (frostPrePass) err = a.allocate(&b.frostScratch, static_cast<size_t>(b.clear.pixelCount) * 16, "allocate blur scratch");
  if (err == PF_Err_NONE && postPath) {
    // Colour takes 16 bytes a pixel and weight 4, each with a scratch twin: 40 bytes a pixel, or
    // 82,944,000 bytes for 1920 x 1080.
    err = a.allocate(&b.postColor, U * 16, "allocate post premul");
    if (err == PF_Err_NONE) err = a.allocate(&b.postWeight, U * 4, "allocate post weight");
    if (err == PF_Err_NONE) err = a.allocate(&b.postColorScratch, U * 16, "allocate post premul scratch");
    if (err == PF_Err_NONE) err = a.allocate(&b.postWeightScratch, U * 4, "allocate post weight scratch");
  }
  if (err == PF_Err_NONE) err = a.allocate(&b.output, U * 16, "allocate output");
  if (err == PF_Err_NONE) err = a.allocate(&b.params, sizeof(params), "allocate params");
  // The remaining blocks are all taken before the blur and shading kernels are launched, so
  // running out of memory stops the render before those are queued.
  if (err != PF_Err_NONE) return err;

  void* const s = device.stream;
  if (frostPrePass) {
    const float radius = static_cast<float>(frostPx);
    // The two passes go from clear to scratch to frosted. Clear itself is left alone, since the
    // shading kernels read it too.
    kxCudaLaunchPixelFBlurHorizontal(s, b.clear.pixelF, b.frostScratch, clearW, clearH, radius);
    if ((err = kxCudaCheckLaunch("launch frost blur h")) != PF_Err_NONE) return err;
    kxCudaLaunchPixelFBlurVertical(s, b.frostScratch, b.frosted.pixelF, clearW, clearH, radius);
    if ((err = kxCudaCheckLaunch("launch frost blur v")) != PF_Err_NONE) return err;
  }

  // Queued on the same stream ahead of the kernels that read it. A stream runs its work in order,
  // so no wait is needed in between.
  err = kxCudaCheck(rt.memcpyAsync(b.params, &params, sizeof(params), kKXCudaCopyHostToDevice, s), "cpy params");
  if (err != PF_Err_NONE) return err;

  const uint32_t gw = static_cast<uint32_t>(outW);
  const uint32_t gh = static_cast<uint32_t>(outH);
  if (postPath) {
    const float radius = static_cast<float>(postPx);
    kxCudaLaunchPostSource(s, b.clear.pixelF, b.frosted.pixelF, b.postColor, b.postWeight, b.params, b.matte.pixelF, gw,
                           gh);
    if ((err = kxCudaCheckLaunch("launch post source")) != PF_Err_NONE) return err;
    // The horizontal pass goes into the scratch pair and the vertical pass returns to the first
    // pair, which is where the composite looks for the result.
    kxCudaLaunchPostBlurHorizontal(s, b.postColor, b.postWeight, b.postColorScratch, b.postWeightScratch, outW, outH,
                                   radius);
    if ((err = kxCudaCheckLaunch("launch post blur h")) != PF_Err_NONE) return err;
    kxCudaLaunchPostBlurVertical(s, b.postColorScratch, b.postWeightScratch, b.postColor, b.postWeight, outW, outH,
                                 radius);
    if ((err = kxCudaCheckLaunch("launch post blur v")) != PF_Err_NONE) return err;
    kxCudaLaunchPostComposite(s, b.clear.pixelF, b.frosted.pixelF, b.output, b.postColor, b.postWeight, b.params,
                              b.matte.pixelF, gw, gh);
    if ((err = kxCudaCheckLaunch("launch post composite")) != PF_Err_NONE) return err;
  } else {
    kxCudaLaunchPrismVeilKernel(s, b.clear.pixelF, b.frosted.pixelF, b.output, b.params, b.matte.pixelF, gw, gh);
    if ((err = kxCudaCheckLaunch("launch composite")) != PF_Err_NONE) return err;
  }

  // Queued behind the kernels; readBack holds the frame only once the synchronisation after it has
  // succeeded.
  err = kxCudaCheck(rt.memcpyAsync(readBack.data(), b.output, U * 16, kKXCudaCopyDeviceToHost, s), "cpy output back");
  if (err == PF_Err_NONE) err = kxCudaCheck(rt.streamSynchronize(s), "stream sync output readback");
  if (err != PF_Err_NONE) return err;

  // The stream is idle: nothing more to wait for. A failure to give memory back leaves the output
  // untouched, so the retry renders the whole frame.
  err = b.release(false);
  if (err != PF_Err_NONE) return err;
  // Reads host memory only, so it can run after the device blocks are gone.
  return kxReadBackPixelFToWorld(readBack.data(), output, outW, outH, depth);
}

}  // namespace

PF_Err KXCudaRender(PF_InData* in_data, const PF_SmartRenderExtra* extra, const PF_LayerDef* clear,
                    const PF_LayerDef* frosted, const PF_LayerDef* matte, PF_LayerDef* output,
                    const KXGlassRenderFrame* frame, KXGlassDepth depth, KXGlassDepth matteDepth,
                    const KXMatteSDFGpuBuildInput* sdfInput)
{
  if (!extra) return PF_Err_BAD_CALLBACK_PARAM;
  if (!extra->input || !clear || !output || !frame || extra->input->what_gpu != PF_GPU_Framework_CUDA) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The shading kernels write nothing into an output one pixel wide or high; the CPU renders it
  // rather than the device memory being read back unwritten.
  if (frame->width < 2 || frame->height < 2) {
    // A 1 x 1080 frame stops here and 2 x 2 goes on; zero and negative sizes are caught as well.
    gKXLastCudaError.setf("CUDA render declined: output %dx%d is one pixel wide or high", frame->width,
                          frame->height);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return kxGpuStepGuarded(gKXLastCudaError, "CUDA render", [&] {
    // Lives inside the guarded body, so an exception leaving the render unwinds it and its
    // destructor gives the memory back.
    KXCudaRenderBuffers b;
    const PF_Err err = sRender(in_data, extra, clear, frosted, matte, output, frame, depth, matteDepth, sdfInput, b);
    // The failing step's error wins over any met while giving back.
    const PF_Err released = b.release(true);
    // After a complete render the buffers are already released, so the second release returns no
    // error; after a failed step it does the real work.
    return err != PF_Err_NONE ? err : released;
  });
}
