// One launch function per kernel of the library, on the host's stream: 16 x 16 blocks over the grid
// of the two scalars named for each. None reports its outcome: the caller reads it with
// kxCudaCheckLaunch.
#pragma once

#include <cstdint>

#include "kx_cuda_runtime.h"

// Used both for the block shape pushed in sLaunch and for the rounding in kxCudaGridFor. The two
// must agree: a smaller block with the same grid would leave pixels without a thread.
const unsigned kKXCudaBlockSide = 16;

// ((w + 15) / 16, (h + 15) / 16, 1) in unsigned arithmetic.
KXCudaDim3 kxCudaGridFor(int w, int h);

// Sizes are uint32_t for the three glass kernels and int32_t for the others, and the kernels
// receive them in exactly that type.
void kxCudaLaunchPrismVeilKernel(void* stream, const void* clear, const void* blurred, void* output, const void* params,
                                 const void* matte, uint32_t width, uint32_t height);
// Its postColor and postWeight have the same roles as the const inputs of
// kxCudaLaunchPostComposite.
void kxCudaLaunchPostSource(void* stream, const void* clear, const void* blurred, void* postColor, void* postWeight,
                            const void* params, const void* matte, uint32_t width, uint32_t height);
// Source and destination are separate parameters for color and weight, so a caller chaining both
// directions needs to switch the buffers itself.
void kxCudaLaunchPostBlurHorizontal(void* stream, const void* srcColor, const void* srcWeight, void* dstColor,
                                    void* dstWeight, int32_t width, int32_t height, float radius);
void kxCudaLaunchPostBlurVertical(void* stream, const void* srcColor, const void* srcWeight, void* dstColor,
                                  void* dstWeight, int32_t width, int32_t height, float radius);
void kxCudaLaunchPostComposite(void* stream, const void* clear, const void* blurred, void* output,
                               const void* postColor, const void* postWeight, const void* params, const void* matte,
                               uint32_t width, uint32_t height);
// The single-buffer counterpart of the post blur: no weight plane, and the radius is again the
// last argument.
void kxCudaLaunchPixelFBlurHorizontal(void* stream, const void* src, void* dst, int32_t width, int32_t height,
                                      float radius);
void kxCudaLaunchPixelFBlurVertical(void* stream, const void* src, void* dst, int32_t width, int32_t height,
                                    float radius);
// The last argument of the three pack launches is a row length for the source, separate from
// width, so rows can be longer than the image is wide.
void kxCudaLaunchPackArgb8(void* stream, const void* src, void* dst, int32_t width, int32_t height,
                           int32_t srcRowPixels);
void kxCudaLaunchPackArgb16(void* stream, const void* src, void* dst, int32_t width, int32_t height,
                            int32_t srcRowPixels);
void kxCudaLaunchPackBgra128(void* stream, const void* src, void* dst, int32_t width, int32_t height,
                             int32_t srcRowPixels);
// Here the row length belongs to the destination instead, because the padded side is the one being
// written.
void kxCudaLaunchUnpackBgra128(void* stream, const void* src, void* dst, int32_t width, int32_t height,
                               int32_t dstRowPixels);
// Callers alternate src and dst between passes; kxCudaSdfBlurPasses takes care of where the result
// ends up.
void kxCudaLaunchSdfBlur3x3(void* stream, const void* src, void* dst, int32_t width, int32_t height);
// Output and source each have their own size and origin. The last two arguments are flags passed
// as int32_t 0 or 1, not as bool, which keeps each scalar four bytes wide.
void kxCudaLaunchSdfCoverageFromMatte(void* stream, const void* matte, void* coverage, int32_t outputWidth,
                                      int32_t outputHeight, int32_t outputOriginX, int32_t outputOriginY,
                                      int32_t sourceWidth, int32_t sourceHeight, int32_t sourceRowPixels,
                                      int32_t sourceOriginX, int32_t sourceOriginY, int32_t sourceIsOutputAligned,
                                      int32_t fitMatteToLayer);
void kxCudaLaunchSdfCoverageFromSegments(void* stream, const void* segments, void* coverage, int32_t segmentCount,
                                         int32_t outputWidth, int32_t outputHeight, int32_t originX, int32_t originY);
// Fills one mask and two seed buffers in a single launch; the inside and outside seeds are then
// propagated separately.
void kxCudaLaunchSdfJfaInit(void* stream, const void* coverage, void* insideMask, void* insideSeeds,
                            void* outsideSeeds, int32_t width, int32_t height);
void kxCudaLaunchSdfJfaStep(void* stream, const void* src, void* dst, int32_t width, int32_t height, int32_t step);
// Expects the seed buffers after their last propagation step, together with the mask from the init
// launch.
void kxCudaLaunchSdfAssembleSigned(void* stream, const void* insideSeeds, const void* outsideSeeds,
                                   const void* insideMask, const void* edgeCoverage, void* distance, int32_t width,
                                   int32_t height);
// Has one distance buffer and no second destination, so the refinement works on the assembled
// distance in place. It must therefore run after kxCudaLaunchSdfAssembleSigned.
void kxCudaLaunchSdfPolygonRefine(void* stream, const void* segments, void* distance, int32_t segmentCount,
                                  float edgeBand, int32_t exactBandGate, int32_t regionWidth, int32_t regionHeight,
                                  int32_t regionOriginX, int32_t regionOriginY);
void kxCudaLaunchSdfComputeNormals(void* stream, const void* normalSource, const void* normalCoverage,
                                   const void* distance, void* normalX, void* normalY, int32_t width, int32_t height,
                                   int32_t blend);
// Needs the normals from before their blur as edgeNormalX and edgeNormalY, so the caller has to
// copy them first.
void kxCudaLaunchSdfNormalEdgeLockBlend(void* stream, const void* edgeNormalX, const void* edgeNormalY,
                                        const void* distance, void* normalX, void* normalY, int32_t width,
                                        int32_t height);
// Copies one float plane; the SDF build uses it to keep a plane before a later pass overwrites it.
void kxCudaLaunchSdfCopyFloat(void* stream, const void* src, void* dst, int32_t width, int32_t height);
void kxCudaLaunchSdfPackToPixelF(void* stream, const void* distance, const void* normalX, const void* normalY,
                                 void* output, int32_t width, int32_t height);
