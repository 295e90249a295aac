/*
 * Queues the CUDA kernels on a caller's stream. Each public function fixes a kernel index, the
 * image size that decides the block grid, and the order of the kernel's arguments, then hands them
 * to sLaunch, which does the runtime calls. Nothing here waits for the device or returns a status,
 * so a caller has to ask kxCudaCheckLaunch after each launch. Argument order and argument types
 * are the contract with the kernels: the compiler checks neither, since the runtime sees only an
 * array of addresses.
 */
#include "KXPrismVeil_CudaLaunch.h"

#include "KXPrismVeilKernelTypes.h"

// Rounds up so that a partly filled block at the right or bottom edge still runs. 1920 x 1080
// gives 1935 / 16 = 120 and 1095 / 16 = 68 blocks; the 68 rows of blocks span 1088 lines, 8 more
// than the image has. A size of 0 gives 0 blocks on that axis.
KXCudaDim3 kxCudaGridFor(int w, int h)
{
  const unsigned side = kKXCudaBlockSide;
  return KXCudaDim3{(static_cast<unsigned>(w) + side - 1u) / side, (static_cast<unsigned>(h) + side - 1u) / side, 1u};
}

namespace {

// Pushes the configuration and, when that succeeds, launches with the arguments in the kernel's
// order; each argument's address is what the runtime reads.
template <class... Args>
void sLaunch(void* stream, int index, int gridW, int gridH, Args... args)
{
  // The runtime is reached through a table of function pointers, so each CUDA call in this file
  // goes through rt.
  const KXCudaRuntimeCalls& rt = kxCudaRuntime();
  const KXCudaDim3 block{kKXCudaBlockSide, kKXCudaBlockSide, 1u};
  // A refused configuration ends the launch here, because the kernel call depends on the
  // configuration pushed just before it. The function stays silent about it; the caller's
  // kxCudaCheckLaunch is where a failure is looked for.
  if (rt.pushCallConfiguration(kxCudaGridFor(gridW, gridH), block, 0, stream) != 0) return;
  // args are by-value copies living in this frame, so their addresses hold until launchKernel
  // returns. For a buffer the entry is the address of the pointer, not the pointer itself. Since
  // only addresses travel, a scalar of another width than the kernel's parameter would be misread
  // without any compile error.
  void* argv[] = {const_cast<void*>(static_cast<const void*>(&args))...};
  // The same index picks the name and is passed on as a number, so kOpenCLKernelNames and the
  // kKXKernel constants have to keep one common order.
  rt.launchKernel(kOpenCLKernelNames[index], index, argv);
}

// Used only for the grid size, so that the uint32_t width and height can go to the kernel in their
// own type. The grid casts back to unsigned, which restores the original value.
int sInt(uint32_t v)
{
  return static_cast<int>(v);
}

}  // namespace

// The launches that share an argument list, each over its own width x height: written once per
// list, named once per kernel.
#define KX_CUDA_LAUNCH_TWO_BUFFERS(function, kernel)                                                         \
  void function(void* stream, const void* src, void* dst, int32_t width, int32_t height)                     \
  {                                                                                                          \
    sLaunch(stream, kernel, width, height, src, dst, width, height);                                         \
  }
// Scalar becomes the type of the last kernel argument: float for the blur radii, int32_t for the
// row lengths. It is spelled out per kernel because sLaunch deduces the argument's size from it.
#define KX_CUDA_LAUNCH_TWO_BUFFERS_AND(function, kernel, Scalar)                                             \
  void function(void* stream, const void* src, void* dst, int32_t width, int32_t height, Scalar value)       \
  {                                                                                                          \
    sLaunch(stream, kernel, width, height, src, dst, width, height, value);                                  \
  }
// Color and weight travel as two buffer pairs, both sources first and then both destinations, with
// the radius after the size.
#define KX_CUDA_LAUNCH_POST_BLUR(function, kernel)                                                           \
  void function(void* stream, const void* srcColor, const void* srcWeight, void* dstColor, void* dstWeight,  \
                int32_t width, int32_t height, float radius)                                                 \
  {                                                                                                          \
    sLaunch(stream, kernel, width, height, srcColor, srcWeight, dstColor, dstWeight, width, height, radius); \
  }

// The horizontal and vertical variants differ only in the kernel index, so a change to the shared
// argument list has to suit both kernels.
KX_CUDA_LAUNCH_POST_BLUR(kxCudaLaunchPostBlurHorizontal, kKXKernelPostBlurHorizontal)
KX_CUDA_LAUNCH_POST_BLUR(kxCudaLaunchPostBlurVertical, kKXKernelPostBlurVertical)
KX_CUDA_LAUNCH_TWO_BUFFERS_AND(kxCudaLaunchPixelFBlurHorizontal, kKXKernelPixelFBlurHorizontal, float)
KX_CUDA_LAUNCH_TWO_BUFFERS_AND(kxCudaLaunchPixelFBlurVertical, kKXKernelPixelFBlurVertical, float)
KX_CUDA_LAUNCH_TWO_BUFFERS_AND(kxCudaLaunchPackArgb8, kKXKernelPackArgb8ToPixelF, int32_t)
KX_CUDA_LAUNCH_TWO_BUFFERS_AND(kxCudaLaunchPackArgb16, kKXKernelPackArgb16ToPixelF, int32_t)
KX_CUDA_LAUNCH_TWO_BUFFERS_AND(kxCudaLaunchPackBgra128, kKXKernelPackBgra128ToPixelF, int32_t)
KX_CUDA_LAUNCH_TWO_BUFFERS_AND(kxCudaLaunchUnpackBgra128, kKXKernelUnpackPixelFToBgra128, int32_t)
KX_CUDA_LAUNCH_TWO_BUFFERS(kxCudaLaunchSdfBlur3x3, kKXKernelSdfBlur3x3)
KX_CUDA_LAUNCH_TWO_BUFFERS(kxCudaLaunchSdfCopyFloat, kKXKernelSdfCopyFloat)

void kxCudaLaunchPrismVeilKernel(void* stream, const void* clear, const void* blurred, void* output, const void* params,
                                 const void* matte, uint32_t width, uint32_t height)
{
  // Width and height appear twice: the first pair sizes the grid and is consumed by sLaunch, the
  // second pair is what the kernel receives.
  sLaunch(stream, kKXKernelPrismVeil, sInt(width), sInt(height), clear, blurred, output, params, matte, width, height);
}

void kxCudaLaunchPostSource(void* stream, const void* clear, const void* blurred, void* postColor, void* postWeight,
                            const void* params, const void* matte, uint32_t width, uint32_t height)
{
  // Takes two destinations, color and weight, in the place where the plain kernel above has its
  // single output.
  sLaunch(stream, kKXKernelPostSource, sInt(width), sInt(height), clear, blurred, postColor, postWeight, params, matte,
          width, height);
}

void kxCudaLaunchPostComposite(void* stream, const void* clear, const void* blurred, void* output,
                               const void* postColor, const void* postWeight, const void* params, const void* matte,
                               uint32_t width, uint32_t height)
{
  // The output comes before the two post buffers it is composed from, unlike the launches that
  // list their inputs first.
  sLaunch(stream, kKXKernelPostComposite, sInt(width), sInt(height), clear, blurred, output, postColor, postWeight,
          params, matte, width, height);
}

void kxCudaLaunchSdfCoverageFromMatte(void* stream, const void* matte, void* coverage, int32_t outputWidth,
                                      int32_t outputHeight, int32_t outputOriginX, int32_t outputOriginY,
                                      int32_t sourceWidth, int32_t sourceHeight, int32_t sourceRowPixels,
                                      int32_t sourceOriginX, int32_t sourceOriginY, int32_t sourceIsOutputAligned,
                                      int32_t fitMatteToLayer)
{
  // The grid follows the output size, not the source size: one thread per output pixel, whatever
  // the matte measures.
  sLaunch(stream, kKXKernelSdfCoverageFromMatte, outputWidth, outputHeight, matte, coverage, outputWidth, outputHeight,
          outputOriginX, outputOriginY, sourceWidth, sourceHeight, sourceRowPixels, sourceOriginX, sourceOriginY,
          sourceIsOutputAligned, fitMatteToLayer);
}

void kxCudaLaunchSdfCoverageFromSegments(void* stream, const void* segments, void* coverage, int32_t segmentCount,
                                         int32_t outputWidth, int32_t outputHeight, int32_t originX, int32_t originY)
{
  // The grid depends on the output alone; the segment count is just an argument and does not
  // change the number of blocks.
  sLaunch(stream, kKXKernelSdfCoverageFromSegments, outputWidth, outputHeight, segments, coverage, segmentCount,
          outputWidth, outputHeight, originX, originY);
}

void kxCudaLaunchSdfJfaInit(void* stream, const void* coverage, void* insideMask, void* insideSeeds,
                            void* outsideSeeds, int32_t width, int32_t height)
{
  sLaunch(stream, kKXKernelSdfJfaInit, width, height, coverage, insideMask, insideSeeds, outsideSeeds, width, height);
}

void kxCudaLaunchSdfJfaStep(void* stream, const void* src, void* dst, int32_t width, int32_t height, int32_t step)
{
  // One launch does one step distance; kxCudaSdfJfaPasses calls this repeatedly and swaps the
  // buffers between calls.
  sLaunch(stream, kKXKernelSdfJfaStep, width, height, src, dst, width, height, step);
}

void kxCudaLaunchSdfAssembleSigned(void* stream, const void* insideSeeds, const void* outsideSeeds,
                                   const void* insideMask, const void* edgeCoverage, void* distance, int32_t width,
                                   int32_t height)
{
  sLaunch(stream, kKXKernelSdfAssembleSigned, width, height, insideSeeds, outsideSeeds, insideMask, edgeCoverage,
          distance, width, height);
}

void kxCudaLaunchSdfPolygonRefine(void* stream, const void* segments, void* distance, int32_t segmentCount,
                                  float edgeBand, int32_t exactBandGate, int32_t regionWidth, int32_t regionHeight,
                                  int32_t regionOriginX, int32_t regionOriginY)
{
  // The region size drives the grid, and the region origin goes along as an argument in the same
  // int32_t form.
  sLaunch(stream, kKXKernelSdfPolygonRefine, regionWidth, regionHeight, segments, distance, segmentCount, edgeBand,
          exactBandGate, regionWidth, regionHeight, regionOriginX, regionOriginY);
}

void kxCudaLaunchSdfComputeNormals(void* stream, const void* normalSource, const void* normalCoverage,
                                   const void* distance, void* normalX, void* normalY, int32_t width, int32_t height,
                                   int32_t blend)
{
  sLaunch(stream, kKXKernelSdfComputeNormals, width, height, normalSource, normalCoverage, distance, normalX, normalY,
          width, height, blend);
}

void kxCudaLaunchSdfNormalEdgeLockBlend(void* stream, const void* edgeNormalX, const void* edgeNormalY,
                                        const void* distance, void* normalX, void* normalY, int32_t width,
                                        int32_t height)
{
  // The edge normals are read-only here, while normalX and normalY are passed as writable buffers.
  sLaunch(stream, kKXKernelSdfNormalEdgeLockBlend, width, height, edgeNormalX, edgeNormalY, distance, normalX, normalY,
          width, height);
}

void kxCudaLaunchSdfPackToPixelF(void* stream, const void* distance, const void* normalX, const void* normalY,
                                 void* output, int32_t width, int32_t height)
{
  sLaunch(stream, kKXKernelSdfPackToPixelF, width, height, distance, normalX, normalY, output, width, height);
}
