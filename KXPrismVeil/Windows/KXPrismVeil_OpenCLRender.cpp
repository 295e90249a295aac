/*
 * Renders one glass frame on an OpenCL device and writes it into a host world. The entry point at
 * the end checks that the render names an OpenCL device, takes the calling thread's device record
 * and runs the frame inside a guard. The frame step uploads the worlds, widens integer pixels to
 * floats on the device, blurs for frost when no frosted world is given, shades directly or through
 * the post-blur chain, and reads the result back. Launches carry no events, so the steps rely on
 * the queue keeping their order. The output world is touched after the read-back has succeeded, so
 * an earlier failure leaves it unwritten.
 */
#include "KXPrismVeil_OpenCLRender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuStatus.h"
#include "KXPrismVeil_GpuReadBack.h"
#include "KXPrismVeil_GpuStepGuard.h"
#include "KXPrismVeil_GpuWorlds.h"
#include "KXPrismVeil_KernelParams.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MetalRender.h"
#include "KXPrismVeil_OpenCLKernelCall.h"
#include "KXPrismVeil_OpenCLMatteSDF.h"

// Host arrays of PixelF are copied to the device byte for byte, the CPU distance field is written
// through a cast to PF_PixelFloat, and several buffer sizes use a literal 16. A 1920 x 1080 output
// thus takes 2,073,600 x 16 = 33,177,600 bytes. A different struct size would break all three.
static_assert(sizeof(PixelF) == 16 && sizeof(PF_PixelFloat) == 16, "one float pixel is 16 bytes on both sides");

// ---- Per-thread device record -----------------------------------------------------------------
namespace {

// Owns the device data of one thread; the destructor gives it back at thread exit. An index of -1
// goes with null data.
struct KXThreadOpenCLDevice {
  KXOpenCLGpuData* data = nullptr;
  long index = -1;
  ~KXThreadOpenCLDevice() { kxOpenCLReleaseGpuData(data); }
};

// The record is built at a thread's first call and handed out by reference to that same thread, so
// its fields need no lock.
KXThreadOpenCLDevice& sThreadDevice()
{
  thread_local KXThreadOpenCLDevice record;
  return record;
}

}  // namespace

// The returned pointer is borrowed: it stays valid until this thread asks for another device index
// or exits. Null can come back with a status of PF_Err_NONE, so callers must test the pointer and
// not just the status. A failure is not remembered, so the next call tries to create the record
// again.
const KXOpenCLGpuData* kxOpenCLThreadDeviceData(PF_InData* in_data, A_u_long device_index, PF_Err* status)
{
  KXThreadOpenCLDevice& record = sThreadDevice();
  PF_Err made = PF_Err_NONE;
  if (record.data && record.index != static_cast<long>(device_index)) {
    kxOpenCLReleaseGpuData(record.data);  // another device: its program is rebuilt for the new one
    // Cleared before the new record is made, so that an exception during creation cannot leave the
    // destructor a pointer that has already been released.
    record.data = nullptr;
  }
  if (!record.data) {
    bool queryFailed = false;
    record.data = kxOpenCLCreateGpuDataForAEDevice(in_data, device_index, &made, &queryFailed);
    record.index = record.data ? static_cast<long>(device_index) : -1;
    // A failed build or retain has left its own text; a failed query would leave none, and the
    // render's log line would show a bare error code.
    if (!record.data && queryFailed) {
      // A query can fail without an error code when the device is there but cannot be used. The
      // two cases get different texts because an error of 0 would explain nothing.
      if (made == PF_Err_NONE) {
        gKXLastOpenCLCompileError.setf("OpenCL device %lu is not usable: not compatible, not OpenCL, or without "
                                       "its device, context or queue",
                                       static_cast<unsigned long>(device_index));
      } else {
        gKXLastOpenCLCompileError.setf("OpenCL device %lu: device information failed (error %ld)",
                                       static_cast<unsigned long>(device_index), static_cast<long>(made));
      }
    }
  }
  if (status) *status = made;
  return record.data;
}

// Gives -1 when this thread holds no record, either because none was requested or because the last
// attempt failed. It creates no device data.
long kxOpenCLThreadDeviceIndex()
{
  return sThreadDevice().index;
}

// ---- Buffers of one render ------------------------------------------------------------------
void kxOpenCLReleaseWorldBuffer(KXOpenCLWorldBuffer* buffer)
{
  // The owns flags decide whether a handle is released or merely forgotten. The struct is then
  // reset as a whole, so the pixel count, pack flag and kernel name of the old contents cannot
  // leak into the next upload.
  if (!buffer) return;
  const KXOpenCLCalls& cl = kxOpenCL();
  if (buffer->pixelF && buffer->ownsPixelF) cl.releaseMemObject(buffer->pixelF);
  if (buffer->raw && buffer->ownsRaw) cl.releaseMemObject(buffer->raw);
  *buffer = KXOpenCLWorldBuffer();
}

namespace {

// Holds the device memory of one frame, so that the many early returns of the frame step need no
// cleanup of their own. Copying is disabled because two copies would release the same handles.
// Release may happen while launches are still queued: OpenCL keeps a memory object until the
// commands that use it have finished.
struct KXOpenCLRenderBuffers {
  KXOpenCLWorldBuffer clear;
  KXOpenCLWorldBuffer frosted;
  KXOpenCLWorldBuffer matte;
  cl_mem frostScratch = nullptr;
  // The post-blur image is kept as two buffers, 16 bytes of colour and 4 bytes of weight per
  // output pixel. The horizontal pass goes from this pair into the scratch pair and the vertical
  // pass comes back, so the composite reads the pair that the source kernel first wrote.
  cl_mem postColor = nullptr;
  cl_mem postWeight = nullptr;
  cl_mem postColorScratch = nullptr;
  cl_mem postWeightScratch = nullptr;
  cl_mem params = nullptr;
  cl_mem output = nullptr;

  KXOpenCLRenderBuffers() = default;
  KXOpenCLRenderBuffers(const KXOpenCLRenderBuffers&) = delete;
  KXOpenCLRenderBuffers& operator=(const KXOpenCLRenderBuffers&) = delete;
  ~KXOpenCLRenderBuffers() { release(); }

  // Runs once by hand before the host copy and again from the destructor. Handles are nulled
  // through their addresses, so the second run finds nothing to release.
  void release()
  {
    kxOpenCLReleaseWorldBuffer(&clear);
    kxOpenCLReleaseWorldBuffer(&frosted);
    kxOpenCLReleaseWorldBuffer(&matte);
    for (cl_mem* m : {&frostScratch, &postColor, &postWeight, &postColorScratch, &postWeightScratch, &params, &output}) {
      if (*m) kxOpenCL().releaseMemObject(*m);
      *m = nullptr;
    }
  }
};

// A kernel created for one step and released with its holder.
struct KXOpenCLKernel {
  cl_kernel kernel = nullptr;
  const char* name = nullptr;
  KXOpenCLKernel() = default;
  KXOpenCLKernel(const KXOpenCLKernel&) = delete;
  KXOpenCLKernel& operator=(const KXOpenCLKernel&) = delete;
  // The holder usually goes out of scope while its launch is still queued. That is allowed, since
  // OpenCL keeps a kernel until the commands using it are done.
  ~KXOpenCLKernel()
  {
    if (kernel) kxOpenCL().releaseKernel(kernel);
  }
};

// Creates the named kernel; a failure leaves "OpenCL kernel unavailable: ..." and returns its code.
PF_Err sCreateKernel(const KXOpenCLGpuData& data, const char* name, KXOpenCLKernel* out)
{
  KXOpenCLKernelInvocation invocation;
  invocation.name = name;
  // Starts as an error, so the creation counts as failed unless the call itself reports success.
  cl_int status = CL_INVALID_PROGRAM;
  invocation.kernel = kxOpenCL().createKernel(data.program, name, &status);
  invocation.status = status;
  if (!invocation.kernel || invocation.status != CL_SUCCESS) return kxOpenCLKernelCreationFailure(invocation);
  out->kernel = invocation.kernel;
  out->name = name;
  invocation.kernel = nullptr;  // now the step's
  return PF_Err_NONE;
}

// A buffer of the render; a failure (an error, or no buffer) leaves "<stage>: OpenCL error <status>".
cl_mem sCreateBuffer(const KXOpenCLGpuData& data, cl_mem_flags flags, size_t bytes, const void* host, cl_int* status,
                     const char* stage)
{
  // The handle is returned even when the status is an error, so callers check both. The const_cast
  // is for the API's signature: with CL_MEM_COPY_HOST_PTR the host memory is read during this
  // call, and the caller's array may be freed afterwards.
  cl_mem m = kxOpenCL().createBuffer(data.context, flags, bytes, const_cast<void*>(host), status);
  if (!m || *status != CL_SUCCESS) kxOpenCLFailure(stage, *status);
  return m;
}

// A failure of this render that is not an OpenCL call: its text, and the code it gives.
PF_Err sRenderFailure(const char* what, PF_Err err)
{
  gKXLastOpenCLCompileError.setf("OpenCL render: %s (error %ld)", what, static_cast<long>(err));
  return err;
}

const char* sPackKernelName(KXGlassDepth depth)
{
  // Float worlds have no pack kernel because they are uploaded as PixelF already. For them the
  // result is null, which sPack reports as an error.
  return depth == kKXGlassDepth8u ? kOpenCLKernelNames[kKXKernelPackArgb8ToPixelF]
         : depth == kKXGlassDepth16u ? kOpenCLKernelNames[kKXKernelPackArgb16ToPixelF]
                                     : nullptr;
}

// Expands a world buffer's raw pixels into its PixelF buffer on the device.
PF_Err sPack(const KXOpenCLGpuData& data, const KXOpenCLWorldBuffer& buffer, int width, int height, KXGlassDepth depth)
{
  // Needs both buffers that an integer upload creates: the raw bytes as source and the still
  // unwritten float buffer as target. It must be queued before a kernel that reads pixelF.
  if (!data.program || !buffer.raw || !buffer.pixelF) {
    return sRenderFailure("a world to pack lacks its program or buffers", PF_Err_BAD_CALLBACK_PARAM);
  }
  const char* name = buffer.packKernelName ? buffer.packKernelName : sPackKernelName(depth);
  if (!name) return sRenderFailure("no pack kernel for the world's depth", PF_Err_INTERNAL_STRUCT_DAMAGED);
  KXOpenCLKernel kernel;
  PF_Err err = sCreateKernel(data, name, &kernel);
  if (err != PF_Err_NONE) return err;
  // The last argument is the source row length in pixels. It is raised to at least the width, so
  // an unset length of 0 with a width of 640 gives 640 instead of making the rows overlap.
  err = KXOpenCLArgs(kernel.kernel, kernel.name).mem(buffer.raw).mem(buffer.pixelF).i32(width).i32(height)
            .i32(std::max(buffer.sourceRowPixels, width)).result();
  if (err != PF_Err_NONE) return err;
  return kxOpenCLEnqueue2D(data.queue, kernel.kernel, width, height, KXOpenCLEnqueueStage(name).text);
}

}  // namespace

// ---- Launches -----------------------------------------------------------------------------------
namespace {

cl_int sEnqueue(cl_command_queue queue, cl_kernel kernel, const size_t* global, const size_t* local)
{
  return kxOpenCL().enqueueNDRangeKernel(queue, kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
}

// A null stage suppresses the text while the code is still translated, so a caller can launch
// without replacing an earlier message.
PF_Err sEnqueueResult(cl_int status, const char* stage)
{
  if (status != CL_SUCCESS && stage) {
    gKXLastOpenCLCompileError.setf("%s: OpenCL error %lld", stage, static_cast<long long>(status));
  }
  return kxOpenCLStatusToPFErr(status);
}

size_t sRoundUpToBlock(int n)
{
  // Adding the side less one before the integer division rounds up. With a side of 8, for example,
  // 17 becomes 24 / 8 * 8 = 24, while 16 becomes 23 / 8 * 8 = 16. The cast comes first so that the
  // sum is not computed in int.
  return (static_cast<size_t>(n) + kKXOpenCLBlockSide - 1) / kKXOpenCLBlockSide * kKXOpenCLBlockSide;
}

}  // namespace

PF_Err kxOpenCLEnqueue2D(cl_command_queue queue, cl_kernel kernel, int width, int height, const char* stage)
{
  // Both sizes must be positive: a negative int would turn into an enormous size_t here. The null
  // local size leaves the grouping to the runtime.
  const size_t global[2] = {static_cast<size_t>(width), static_cast<size_t>(height)};
  return sEnqueueResult(sEnqueue(queue, kernel, global, nullptr), stage);
}

// A CPU device (PoCL) compiles a kernel's work-group code once per local size, seconds for the
// glass kernel. Left to the runtime, the local size follows the grid, so every new frame size
// (and smart renders bring many) paid that compile again; fixed blocks pay it once per kernel and
// share it with every other launch in blocks of that size. The kernels return at once outside
// their grid, so the grid is rounded up to whole blocks; the speed of a warm launch does not
// depend on the block size there. A device whose work-groups are smaller refuses the blocks (some
// drivers say so as out of resources, when a heavy kernel's registers do not fit the group): it
// gets the exact grid and its own choice of local size, as before.
PF_Err kxOpenCLEnqueueBlocks2D(cl_command_queue queue, cl_kernel kernel, int width, int height, const char* stage)
{
  const size_t local[2] = {kKXOpenCLBlockSide, kKXOpenCLBlockSide};
  const size_t global[2] = {sRoundUpToBlock(width), sRoundUpToBlock(height)};
  const cl_int status = sEnqueue(queue, kernel, global, local);
  // A refused launch has queued nothing, so launching again cannot run the kernel twice. The
  // refusal itself leaves no text; the outcome of the second launch is what gets reported. Other
  // errors go straight to the caller.
  if (status == CL_INVALID_WORK_GROUP_SIZE || status == CL_INVALID_WORK_ITEM_SIZE || status == CL_OUT_OF_RESOURCES) {
    return kxOpenCLEnqueue2D(queue, kernel, width, height, stage);
  }
  return sEnqueueResult(status, stage);
}

// ---- Uploads ------------------------------------------------------------------------------------

PF_Err kxOpenCLUploadPixelF(const KXOpenCLGpuData* data, const PixelF* pixels, uint64_t count,
                            KXOpenCLWorldBuffer* buffer)
{
  if (!data || !data->context || !pixels || count == 0 || !buffer) {
    return sRenderFailure("no pixels or no place to upload them", PF_Err_BAD_CALLBACK_PARAM);
  }
  // The arguments are checked before this point, so a bad call leaves the old contents in place.
  // From here on the buffer ends up either filled or reset.
  kxOpenCLReleaseWorldBuffer(buffer);
  buffer->pixelCount = count;
  cl_int status = CL_SUCCESS;
  buffer->pixelF = sCreateBuffer(*data, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, count * sizeof(PixelF), pixels,
                                 &status, "create PixelF buffer");
  if (!buffer->pixelF || status != CL_SUCCESS) {
    if (buffer->pixelF) kxOpenCL().releaseMemObject(buffer->pixelF);
    *buffer = KXOpenCLWorldBuffer();
    // A missing buffer with a success status would otherwise be returned as no error, so it is
    // turned into out of memory.
    return status == CL_SUCCESS ? PF_Err_OUT_OF_MEMORY : kxOpenCLStatusToPFErr(status);
  }
  return PF_Err_NONE;
}

PF_Err kxOpenCLUploadWorld(const KXOpenCLGpuData* data, PF_InData*, const PF_SmartRenderExtra*,
                           const PF_LayerDef* world, int width, int height, KXGlassDepth depth,
                           KXOpenCLWorldBuffer* buffer)
{
  // There are two routes. A float world is packed on the host and uploaded ready to use. An 8-bit
  // or 16-bit world is uploaded as raw bytes beside an unfilled float buffer and marked needsPack;
  // the caller must then run sPack before pixelF holds pixels. For a 100 x 50 world that float
  // buffer is 5,000 x 16 = 80,000 bytes.
  if (!data || !world || !buffer || width < 1 || height < 1) {
    return sRenderFailure("a world to upload is missing or empty", PF_Err_BAD_CALLBACK_PARAM);
  }
  // Widened before multiplying: 50,000 x 50,000 is 2,500,000,000, which does not fit a 32-bit int.
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (depth == kKXGlassDepth32f) {
    std::vector<PixelF> pixels;
    const PF_Err err = kxCopyWorldToPackedF32(world, width, height, depth, &pixels);
    if (err != PF_Err_NONE) return sRenderFailure("a float world's rows do not hold its pixels", err);
    return kxOpenCLUploadPixelF(data, pixels.data(), count, buffer);
  }
  if (depth != kKXGlassDepth8u && depth != kKXGlassDepth16u) {
    return sRenderFailure("a world of an unknown depth", PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  std::vector<uint8_t> raw;
  const PF_Err err = kxCopyWorldToRaw(world, width, height, depth, &raw);
  if (err != PF_Err_NONE) return sRenderFailure("a world's rows do not hold its pixels", err);
  kxOpenCLReleaseWorldBuffer(buffer);
  buffer->pixelCount = count;
  cl_int status = CL_SUCCESS;
  buffer->raw = sCreateBuffer(*data, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, raw.size(), raw.data(), &status,
                              "create raw world buffer");
  // A null handle reported as success is turned into an error, so that the single status test
  // below covers both kinds of failure and frees whatever was created.
  if (!buffer->raw && status == CL_SUCCESS) status = CL_OUT_OF_RESOURCES;
  if (status == CL_SUCCESS) {
    buffer->pixelF =
        sCreateBuffer(*data, CL_MEM_READ_WRITE, count * sizeof(PixelF), nullptr, &status, "create PixelF world buffer");
    if (!buffer->pixelF && status == CL_SUCCESS) status = CL_OUT_OF_RESOURCES;
  }
  if (status != CL_SUCCESS) {
    kxOpenCLReleaseWorldBuffer(buffer);
    return kxOpenCLStatusToPFErr(status);
  }
  buffer->needsPack = true;
  // The raw copy was made for exactly this width, so its rows are counted by the width and not by
  // the world's own row length.
  buffer->sourceRowPixels = width;
  buffer->packKernelName = sPackKernelName(depth);
  return PF_Err_NONE;
}

// ---- One frame ------------------------------------------------------------------------------
PF_Err kxRunOpenCLKernel(const KXOpenCLGpuData* data, PF_InData* in_data, const PF_SmartRenderExtra* extra,
                         const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte,
                         PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                         KXGlassDepth matteDepth, const KXOpenCLMatteSDF* field)
{
  // The frosted world, the matte and the CPU field are optional, and the code below chooses a
  // substitute for each. The host data and the render extra are merely passed to the upload, which
  // does not use them.
  if (!data || !clear || !output || !frame) {
    return sRenderFailure("a device record, world or frame is missing", PF_Err_BAD_CALLBACK_PARAM);
  }
  if (!data->context || !data->queue || !data->program) {
    return sRenderFailure("the device record lacks its context, queue or program", PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  const KXOpenCLGpuData& d = *data;
  const KXOpenCLCalls& cl = kxOpenCL();

  const int outW = frame->width;
  const int outH = frame->height;
  // The shading kernels write nothing into an output one pixel wide or high; reading such an
  // output back would hand the host unwritten memory, so the CPU renders it instead.
  if (outW < 2 || outH < 2) {
    gKXLastOpenCLCompileError.setf("OpenCL render declined: output %dx%d is one pixel wide or high", outW, outH);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  const size_t U = static_cast<size_t>(outW) * static_cast<size_t>(outH);

  const double frostPx = kxScaleRadiusToOutputPx(*frame, frame->frostRadiusPx);
  const double postPx = kxScaleRadiusToOutputPx(*frame, frame->postBlurRadiusPx);
  // A supplied frosted world wins over the blur. Without one, a radius of 0.01 output pixels or
  // less skips the pass and the clear pixels serve as frosted too; 0.005 does so, 0.5 runs the
  // blur.
  const bool frostPrePass = !frosted && frostPx > 0.01;
  // Both conditions are needed for the four-kernel chain. Otherwise one kernel shades straight
  // into the output.
  const bool postPath = frame->debugView == 1 && postPx > 0.001;
  const int clearW = clear->width;
  const int clearH = clear->height;
  // Without a frosted world, the frosted buffer is blurred from the clear one or is the clear one,
  // so it has the same size.
  const int frostedW = frosted ? frosted->width : clearW;
  const int frostedH = frosted ? frosted->height : clearH;

  // Matte source, the first that applies.
  const bool deviceField = kxOpenCLSdfReadyForUse(field);
  // The field's size is read when the field is ready; otherwise the choice sees 0 x 0.
  const KXGpuMatteChoice choice =
      kxChooseGpuMatte(*frame, matte, deviceField, deviceField ? field->width : 0, deviceField ? field->height : 0);
  const int matteW = choice.width;
  const int matteH = choice.height;

  KXOpenCLRenderBuffers b;
  PF_Err err = kxOpenCLUploadWorld(data, in_data, extra, clear, clearW, clearH, depth, &b.clear);
  if (err != PF_Err_NONE) return err;

  cl_int status = CL_SUCCESS;
  // The frosted buffer is filled in one of three ways: a blank target for the blur, an upload of
  // its own, or a second reference to the clear buffer.
  if (frostPrePass) {
    const uint64_t count = b.clear.pixelCount;
    if (!d.context || count == 0) return sRenderFailure("no clear pixels to frost", PF_Err_BAD_CALLBACK_PARAM);
    b.frosted.pixelCount = count;
    b.frosted.pixelF = sCreateBuffer(d, CL_MEM_READ_WRITE, count * sizeof(PixelF), nullptr, &status,
                                     "create Frost buffer");
  } else if (frosted) {
    err = kxOpenCLUploadWorld(data, in_data, extra, frosted, frostedW, frostedH, depth, &b.frosted);
    if (err != PF_Err_NONE) return err;
  } else {
    // Both holders will release the same handle, so it needs a second reference. The handle is
    // stored after the retain succeeds; stored earlier, a failed retain would lead to one release
    // too many.
    status = cl.retainMemObject(b.clear.pixelF);
    if (status != CL_SUCCESS) {
      gKXLastOpenCLCompileError.setf("%s: OpenCL error %lld", "retain clear buffer for Frost",
                                     static_cast<long long>(status));
      return kxOpenCLStatusToPFErr(status);
    }
    b.frosted.pixelF = b.clear.pixelF;
    b.frosted.pixelCount = b.clear.pixelCount;
  }

  if (choice.source == KXGpuMatteSource::DeviceField) {
    // The field was read back when it was built; it may not have changed since.
    if (!kxOpenCLSdfReadyForUse(field) || field->width != matteW || field->height != matteH) {
      return sRenderFailure("the distance field is no longer ready", PF_Err_INTERNAL_STRUCT_DAMAGED);
    }
    const size_t cells = static_cast<size_t>(matteW) * static_cast<size_t>(matteH);
    if (!d.context || field->hostCopy.size() < cells) {
      return sRenderFailure("the distance field's host copy is smaller than its grid", PF_Err_BAD_CALLBACK_PARAM);
    }
    b.matte.pixelCount = cells;
    b.matte.pixelF = sCreateBuffer(d, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, cells * sizeof(PixelF),
                                   field->hostCopy.data(), &status, "create distance-field matte buffer");
  } else if (choice.source == KXGpuMatteSource::CpuField) {
    // This host array dies at the end of the branch. The buffer creation copies it, so nothing on
    // the device refers to it later.
    std::vector<PixelF> cells(static_cast<size_t>(matteW) * static_cast<size_t>(matteH));
    const int copied = KXCopyMatteSDFToPackedF32(frame->matteSdf, reinterpret_cast<PF_PixelFloat*>(cells.data()),
                                                 cells.size());
    if (copied != PF_Err_NONE) return sRenderFailure("the CPU distance field cannot be packed", copied);
    if (cells.empty()) return sRenderFailure("the CPU distance field has no cells", PF_Err_BAD_CALLBACK_PARAM);
    b.matte.pixelCount = cells.size();
    b.matte.pixelF = sCreateBuffer(d, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, cells.size() * sizeof(PixelF),
                                   cells.data(), &status, "create CPU distance-field matte buffer");
  } else if (choice.source == KXGpuMatteSource::World) {
    err = kxOpenCLUploadWorld(data, in_data, extra, matte, matteW, matteH, matteDepth, &b.matte);
    if (err != PF_Err_NONE) return err;
  } else {
    // The shading kernels take a matte argument in either path, so a frame without a matte still
    // binds a valid buffer, here of one zero pixel.
    const PixelF zero = {0.0f, 0.0f, 0.0f, 0.0f};
    b.matte.pixelCount = 1;
    b.matte.pixelF =
        sCreateBuffer(d, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof(PixelF), &zero, &status, "create empty matte buffer");
  }

  // Allocated before the first launch, so running out of host memory here ends the attempt before
  // kernel work is queued.
  std::vector<PixelF> readBack(U, PixelF{0.0f, 0.0f, 0.0f, 0.0f});

  KXMetalParams params;
  // The general fill comes first and the calls after it adjust the result to the buffers really
  // uploaded, whose rows are packed to their width. The parameters must be complete before their
  // buffer is created below, because the creation copies them.
  kxFillKernelParams(*frame, clear, frosted, matte, static_cast<uint32_t>(outW), &params);
  kxApplyUploadedRowParams(&params, frostPrePass, clearW, frostedW, matteW);
  if (deviceField) kxApplyDeviceFieldParams(&params, matteW, matteH, field->originX, field->originY);

  // From here on each creation is skipped once one has failed. Another call would overwrite the
  // status and the first error code would be lost.
  if (frostPrePass && status == CL_SUCCESS) {
    b.frostScratch = sCreateBuffer(d, CL_MEM_READ_WRITE, b.clear.pixelCount * sizeof(PixelF), nullptr, &status,
                                   "create Frost scratch buffer");
  }
  if (postPath && status == CL_SUCCESS) {
    b.postColor = sCreateBuffer(d, CL_MEM_READ_WRITE, U * 16, nullptr, &status, "create post-blur colour buffer");
    if (status == CL_SUCCESS) {
      b.postWeight = sCreateBuffer(d, CL_MEM_READ_WRITE, U * 4, nullptr, &status, "create post-blur weight buffer");
    }
    if (status == CL_SUCCESS) {
      b.postColorScratch =
          sCreateBuffer(d, CL_MEM_READ_WRITE, U * 16, nullptr, &status, "create post-blur colour scratch buffer");
    }
    if (status == CL_SUCCESS) {
      b.postWeightScratch =
          sCreateBuffer(d, CL_MEM_READ_WRITE, U * 4, nullptr, &status, "create post-blur weight scratch buffer");
    }
  }
  if (status == CL_SUCCESS) {
    b.params = sCreateBuffer(d, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof(params), &params, &status,
                             "create parameter buffer");
  }
  if (status == CL_SUCCESS) b.output = sCreateBuffer(d, CL_MEM_READ_WRITE, U * 16, nullptr, &status, "create output buffer");
  // The handles are tested as well as the status, because the matte's creation reuses the status
  // of the frost buffer. If the frost buffer fails and the matte succeeds, the status reads
  // success, yet the null handle still stops the frame, with out of memory as its code.
  const bool missing = !b.clear.pixelF || !b.frosted.pixelF || !b.matte.pixelF || !b.params || !b.output ||
                       (frostPrePass && !b.frostScratch) ||
                       (postPath && (!b.postColor || !b.postWeight || !b.postColorScratch || !b.postWeightScratch));
  if (status != CL_SUCCESS || missing) return status == CL_SUCCESS ? PF_Err_OUT_OF_MEMORY : kxOpenCLStatusToPFErr(status);

  // Packs: clear, then frosted and matte when they are worlds of their own.
  if (b.clear.needsPack && (err = sPack(d, b.clear, clearW, clearH, depth)) != PF_Err_NONE) return err;
  // Tests the world and not just the flag: without a frosted world this buffer is the blur's
  // target or the clear buffer itself, which was packed just above.
  if (frosted && b.frosted.needsPack && (err = sPack(d, b.frosted, frostedW, frostedH, depth)) != PF_Err_NONE) {
    return err;
  }
  // The matte has a depth of its own, so an 8-bit matte can be packed beside 16-bit colour worlds.
  if (choice.source == KXGpuMatteSource::World && b.matte.needsPack && (err = sPack(d, b.matte, matteW, matteH, matteDepth))) {
    return err;
  }

  if (frostPrePass) {
    // The blur is split in two: rows from clear into scratch, then columns from scratch into
    // frosted. The clear pixels stay sharp because shading reads both images. Both kernels are
    // created before either is launched, so a missing one fails before blur work is queued.
    KXOpenCLKernel horizontal;
    KXOpenCLKernel vertical;
    if ((err = sCreateKernel(d, kOpenCLKernelNames[kKXKernelPixelFBlurHorizontal], &horizontal)) != PF_Err_NONE ||
        (err = sCreateKernel(d, kOpenCLKernelNames[kKXKernelPixelFBlurVertical], &vertical)) != PF_Err_NONE) {
      return err;
    }
    const float radius = static_cast<float>(frostPx);
    err = KXOpenCLArgs(horizontal.kernel, horizontal.name).mem(b.clear.pixelF).mem(b.frostScratch).i32(clearW).i32(clearH).f32(radius).result();
    if (err == PF_Err_NONE) err = kxOpenCLEnqueueBlocks2D(d.queue, horizontal.kernel, clearW, clearH, "enqueue Frost blur horizontal");
    if (err == PF_Err_NONE) {
      err = KXOpenCLArgs(vertical.kernel, vertical.name).mem(b.frostScratch).mem(b.frosted.pixelF).i32(clearW).i32(clearH).f32(radius)
                .result();
    }
    if (err == PF_Err_NONE) err = kxOpenCLEnqueueBlocks2D(d.queue, vertical.kernel, clearW, clearH, "enqueue Frost blur vertical");
    if (err != PF_Err_NONE) return err;
  }

  if (postPath) {
    // The source kernel writes colour and weight, two passes blur them, and the composite combines
    // them with the clear, frosted and matte pixels into the output. The err checks form a chain:
    // after the first failure the remaining steps are skipped and its code is returned.
    KXOpenCLKernel source_, horizontal, vertical, composite;
    if ((err = sCreateKernel(d, kOpenCLKernelNames[kKXKernelPostSource], &source_)) != PF_Err_NONE ||
        (err = sCreateKernel(d, kOpenCLKernelNames[kKXKernelPostBlurHorizontal], &horizontal)) != PF_Err_NONE ||
        (err = sCreateKernel(d, kOpenCLKernelNames[kKXKernelPostBlurVertical], &vertical)) != PF_Err_NONE ||
        (err = sCreateKernel(d, kOpenCLKernelNames[kKXKernelPostComposite], &composite)) != PF_Err_NONE) {
      return err;
    }
    const float radius = static_cast<float>(postPx);
    err = KXOpenCLArgs(source_.kernel, source_.name).mem(b.clear.pixelF).mem(b.frosted.pixelF).mem(b.postColor).mem(b.postWeight)
              .mem(b.params).mem(b.matte.pixelF).i32(outW).i32(outH).result();
    if (err == PF_Err_NONE) err = kxOpenCLEnqueueBlocks2D(d.queue, source_.kernel, outW, outH, "enqueue post-blur source");
    if (err == PF_Err_NONE) {
      err = KXOpenCLArgs(horizontal.kernel, horizontal.name).mem(b.postColor).mem(b.postWeight).mem(b.postColorScratch)
                .mem(b.postWeightScratch).i32(outW).i32(outH).f32(radius).result();
    }
    if (err == PF_Err_NONE) err = kxOpenCLEnqueueBlocks2D(d.queue, horizontal.kernel, outW, outH, "enqueue post-blur horizontal");
    if (err == PF_Err_NONE) {
      err = KXOpenCLArgs(vertical.kernel, vertical.name).mem(b.postColorScratch).mem(b.postWeightScratch).mem(b.postColor)
                .mem(b.postWeight).i32(outW).i32(outH).f32(radius).result();
    }
    if (err == PF_Err_NONE) err = kxOpenCLEnqueueBlocks2D(d.queue, vertical.kernel, outW, outH, "enqueue post-blur vertical");
    if (err == PF_Err_NONE) {
      err = KXOpenCLArgs(composite.kernel, composite.name).mem(b.clear.pixelF).mem(b.frosted.pixelF).mem(b.output).mem(b.postColor)
                .mem(b.postWeight).mem(b.params).mem(b.matte.pixelF).i32(outW).i32(outH).result();
    }
    if (err == PF_Err_NONE) err = kxOpenCLEnqueueBlocks2D(d.queue, composite.kernel, outW, outH, "enqueue post-blur composite");
    if (err != PF_Err_NONE) return err;
  } else {
    KXOpenCLKernel main;
    if ((err = sCreateKernel(d, kOpenCLKernelNames[kKXKernelPrismVeil], &main)) != PF_Err_NONE) return err;
    err = KXOpenCLArgs(main.kernel, main.name).mem(b.clear.pixelF).mem(b.frosted.pixelF).mem(b.output).mem(b.params)
              .mem(b.matte.pixelF).i32(outW).i32(outH).result();
    if (err == PF_Err_NONE) err = kxOpenCLEnqueueBlocks2D(d.queue, main.kernel, outW, outH, "enqueue main composite");
    if (err != PF_Err_NONE) return err;
  }

  // The blocking read is the first point where the host waits for the launches, which so far were
  // merely queued. A kernel that fails while running can therefore show up here and not at its own
  // enqueue. Blocking also ensures that readBack is filled before it is used.
  status = cl.enqueueReadBuffer(d.queue, b.output, CL_TRUE, 0, U * 16, readBack.data(), 0, nullptr, nullptr);
  const char* stage = "read output buffer";
  if (status == CL_SUCCESS) {
    status = cl.finish(d.queue);
    stage = "finish output readback";
  }
  if (status != CL_SUCCESS) {
    gKXLastOpenCLCompileError.setf("%s: OpenCL error %lld", stage, static_cast<long long>(status));
    return kxOpenCLStatusToPFErr(status);
  }
  // Frees the frame's device memory before the slower host conversion. The queue has finished by
  // now, so the buffers are no longer in use.
  b.release();
  // First write to the host's output world; it converts the float pixels to the world's own depth.
  err = kxReadBackPixelFToWorld(readBack.data(), output, outW, outH, depth);
  return err == PF_Err_NONE ? err : sRenderFailure("the output world cannot take the read-back", err);
}

PF_Err KXOpenCLRenderCPUWorld(PF_InData* in_data, const PF_SmartRenderExtra* extra, const PF_LayerDef* clear,
                              const PF_LayerDef* frosted, const PF_LayerDef* matte, PF_LayerDef* output,
                              const KXGlassRenderFrame* frame, KXGlassDepth depth, KXGlassDepth matteDepth,
                              const KXOpenCLMatteSDF* field)
{
  // Without an input record there is no host device to render on.
  if (!extra || !extra->input || extra->input->what_gpu != PF_GPU_Framework_OPENCL) {
    return sRenderFailure("the render names no OpenCL device", PF_Err_BAD_CALLBACK_PARAM);
  }
  if (!in_data) return sRenderFailure("no host input data", PF_Err_BAD_CALLBACK_PARAM);
  // Host memory that runs out on the way (the uploads' and the read-back's host copies) fails the
  // attempt like any device failure: the frame is rendered again on the CPU.
  return kxGpuStepGuarded(gKXLastOpenCLCompileError, "OpenCL render", [&] {
    PF_Err made = PF_Err_NONE;
    // The record belongs to the thread and is not freed here. When it is null while made is still
    // PF_Err_NONE, an error code is substituted below; otherwise a frame that was never rendered
    // would be reported as done.
    const KXOpenCLGpuData* data = kxOpenCLThreadDeviceData(in_data, extra->input->device_index, &made);
    // A device record that cannot be made has left its own text.
    if (!data) return made != PF_Err_NONE ? made : PF_Err_INTERNAL_STRUCT_DAMAGED;
    return kxRunOpenCLKernel(data, in_data, extra, clear, frosted, matte, output, frame, depth, matteDepth, field);
  });
}
