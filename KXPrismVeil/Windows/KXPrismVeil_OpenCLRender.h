// The OpenCL render of the Windows form: one frame of the smart render on the host's OpenCL
// device, from the CPU worlds into the CPU output world, with this render thread's own device
// record for that device.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_OpenCL.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"

struct KXOpenCLMatteSDF;

// One uploaded world.
struct KXOpenCLWorldBuffer {
  cl_mem pixelF = nullptr;           // what the kernels read
  cl_mem raw = nullptr;              // the world's own pixels until packed, or null
  uint64_t pixelCount = 0;
  int32_t sourceRowPixels = 0;       // row width of the raw buffer in pixels
  bool needsPack = false;
  bool ownsPixelF = true;            // a buffer is released only when owned
  bool ownsRaw = true;
  const char* packKernelName = nullptr;
};

// Releases what the world buffer owns and resets it to its defaults.
void kxOpenCLReleaseWorldBuffer(KXOpenCLWorldBuffer* buffer);

// The render of the frame on the host's OpenCL device named by extra's input record. frosted and
// matte may be null. field is this render's OpenCL distance field, or null when the render built
// none; when it is given it is the matte the kernels read. 0: the output is complete; any other
// code leaves the output to the caller.
PF_Err KXOpenCLRenderCPUWorld(PF_InData* in_data, const PF_SmartRenderExtra* extra, const PF_LayerDef* clear,
                              const PF_LayerDef* frosted, const PF_LayerDef* matte, PF_LayerDef* output,
                              const KXGlassRenderFrame* frame, KXGlassDepth depth, KXGlassDepth matteDepth,
                              const KXOpenCLMatteSDF* field = nullptr);

// The render of one frame on the given device data.
PF_Err kxRunOpenCLKernel(const KXOpenCLGpuData* data, PF_InData* in_data, const PF_SmartRenderExtra* extra,
                         const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte,
                         PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                         KXGlassDepth matteDepth, const KXOpenCLMatteSDF* field = nullptr);

// Uploads width x height pixels of a world: float worlds converted on the host, 8- and 16-bit
// worlds as their own pixels for a pack kernel to expand.
PF_Err kxOpenCLUploadWorld(const KXOpenCLGpuData* data, PF_InData* in_data, const PF_SmartRenderExtra* extra,
                           const PF_LayerDef* world, int width, int height, KXGlassDepth depth,
                           KXOpenCLWorldBuffer* buffer);

// Makes the world buffer's PixelF buffer from host pixels.
PF_Err kxOpenCLUploadPixelF(const KXOpenCLGpuData* data, const PixelF* pixels, uint64_t count,
                            KXOpenCLWorldBuffer* buffer);

// The side of the square work-groups of the frost, glass and post kernels: the CUDA launch's
// thread blocks.
const int kKXOpenCLBlockSide = 16;

// Enqueues a frost, glass or post kernel over width x height in work-groups of kKXOpenCLBlockSide
// squared, the grid rounded up to whole blocks; a device that refuses that work-group size (invalid
// work-group or work-item size, or out of resources) gets the exact grid with its own local size. With a stage text, a failure leaves "<stage>: OpenCL error
// <status>" in the OpenCL diagnostic.
PF_Err kxOpenCLEnqueueBlocks2D(cl_command_queue queue, cl_kernel kernel, int width, int height, const char* stage);

// The calling thread's device record for the host's device of this index, made or replaced as
// needed (null when making failed; *status then says why, 0 when the device is not usable).
const KXOpenCLGpuData* kxOpenCLThreadDeviceData(PF_InData* in_data, A_u_long device_index, PF_Err* status);
// The index the calling thread's record was made for, -1 when it has none.
long kxOpenCLThreadDeviceIndex();
