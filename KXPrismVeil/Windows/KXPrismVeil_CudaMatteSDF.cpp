/*
 * Builds a signed distance field with normals on the CUDA device and packs it into one buffer.
 * KXCudaMatteSDFBuild picks a single coverage source, makes sure the buffers are large enough, and
 * queues a fixed chain of kernels on one stream: coverage, seeds, distance, normals, pack. The
 * passes hand data on through f->cells, so their order matters, and several share a scratch cell.
 * Each step is checked, and the first error ends the build with ready still 0. The release
 * functions wait for the stream before giving blocks back to the allocator.
 */
#include "KXPrismVeil_CudaMatteSDF.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "KXPrismVeil_CudaLaunch.h"
#include "KXPrismVeil_CudaRender.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "kx_cuda_runtime.h"

namespace {

// Indexed like f->cells and kKXGpuSdfCellBytes, so a new or moved cell needs its entry here at the
// same position. The text ends up in the error report when that cell's allocation fails.
const char* const kCellStages[kKXGpuSdfCellCount] = {
    "allocate sdf coverage",        "allocate sdf coverage scratch", "allocate sdf normal coverage",
    "allocate sdf normal coverage scratch", "allocate sdf inside mask", "allocate sdf inside seeds A",
    "allocate sdf inside seeds B",  "allocate sdf outside seeds A",  "allocate sdf outside seeds B",
    "allocate sdf distance",        "allocate sdf distance scratch", "allocate sdf normal source",
    "allocate sdf normal x",        "allocate sdf normal y",         "allocate sdf edge normal x",
    "allocate sdf edge normal y",   "allocate sdf normal scratch"};

// A null pointer counts as already freed, which lets the release loop run over a set that was only
// partly allocated.
PF_Err sFree(KXCudaMatteSDF* f, void** pointer, const char* name)
{
  if (!*pointer) return PF_Err_NONE;
  // Without an allocator nobody can take the block back; the pointer is cleared so that it is not
  // used again, and the caller gets an error.
  if (!f->allocator) {
    *pointer = nullptr;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // snprintf cuts a long name to fit the 64 bytes, which would only shorten the error text.
  char stage[64];
  std::snprintf(stage, sizeof(stage), "free sdf %s", name);
  return f->allocator->freePointer(pointer, stage);
}

// Blocks the calling thread until the work queued on the stream has finished, and turns a failure
// into a PF_Err carrying the stage name.
PF_Err sSync(void* stream, const char* stage)
{
  return kxCudaCheck(kxCudaRuntime().streamSynchronize(stream), stage);
}

}  // namespace

// Gives back the cells and the packed field but leaves the segments, which have their own
// capacity. It carries on after an error so that one failed block does not keep the others.
PF_Err kxCudaSdfReleaseBuffers(KXCudaMatteSDF* f)
{
  if (!f) return PF_Err_NONE;
  PF_Err first = PF_Err_NONE;
  // The coverage cell stands for the whole set: if it was never allocated, no kernel of this build
  // has been queued on the cells and there is nothing to wait for.
  if (f->cells[kKXSdfCoverage] && f->allocator && f->allocator->stream()) {
    kxCudaNoteCleanupError(f->allocator, &first, sSync(f->allocator->stream(), "stream sync before SDF cleanup"));
  }
  for (int i = 0; i < kKXGpuSdfCellCount; ++i) kxCudaNoteCleanupError(f->allocator, &first, sFree(f, &f->cells[i], kKXGpuSdfCellNames[i]));
  kxCudaNoteCleanupError(f->allocator, &first, sFree(f, &f->dPackedSdf, "dPackedSdf"));
  // A capacity of 0 makes the next build allocate again, and ready 0 stops the field from counting
  // as built.
  f->pixelCapacity = 0;
  f->ready = 0;
  return first;
}

PF_Err kxCudaSdfRelease(KXCudaMatteSDF* f)
{
  if (!f) return PF_Err_NONE;
  PF_Err first = kxCudaSdfReleaseBuffers(f);
  // A separate wait, because the one in kxCudaSdfReleaseBuffers is skipped when there is no
  // coverage cell, while queued work could still use the segments.
  if (f->dSegments && f->allocator && f->allocator->stream()) {
    kxCudaNoteCleanupError(f->allocator, &first, sSync(f->allocator->stream(), "stream sync before SDF segment cleanup"));
  }
  if (f->dSegments) {
    kxCudaNoteCleanupError(f->allocator, &first, f->allocator ? f->allocator->freePointer(&f->dSegments, "free sdf segments")
                                             : PF_Err_BAD_CALLBACK_PARAM);
  }
  // freePointer has already cleared this on the normal path; the assignment matters when there is
  // no allocator.
  f->dSegments = nullptr;
  f->segmentCapacity = 0;
  return first;
}

// Blurs by bouncing between buffer and scratch, yet the result is always left in buffer. With 6
// passes the swaps cancel out and no copy is needed; with 1 pass the result sits in scratch and is
// copied back. With 0 passes buffer stays as it was. The old contents of scratch are lost.
PF_Err kxCudaSdfBlurPasses(void* stream, void* buffer, void* scratch, int width, int height, int passes)
{
  void* from = buffer;
  void* to = scratch;
  for (int i = 0; i < passes; ++i) {
    kxCudaLaunchSdfBlur3x3(stream, from, to, width, height);
    // Checked inside the loop, so a failing pass stops the chain before another launch reads its
    // output.
    const PF_Err err = kxCudaCheckLaunch("launch sdf blur");
    if (err != PF_Err_NONE) return err;
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in the scratch.
  if (from == buffer) return PF_Err_NONE;
  kxCudaLaunchSdfCopyFloat(stream, scratch, buffer, width, height);
  return kxCudaCheckLaunch("launch sdf copy float");
}

// Halves the step down to 1 and leaves the result in seedsA. A start of 8 runs 8, 4, 2, 1: four
// swaps, so the result is already in A. A start of 4 runs 4, 2, 1: three swaps, so it lies in B
// and is copied.
PF_Err kxCudaSdfJfaPasses(int startStep, const KXCudaGpuData* data, int width, int height, void* seedsA, void* seedsB)
{
  void* from = seedsA;
  void* to = seedsB;
  for (int step = startStep; step >= 1; step /= 2) {
    kxCudaLaunchSdfJfaStep(data->stream, from, to, width, height, step);
    const PF_Err err = kxCudaCheckLaunch("launch sdf jfa step");
    if (err != PF_Err_NONE) return err;
    std::swap(from, to);
  }
  if (from == seedsA) return PF_Err_NONE;
  // Each pixel's seed takes 8 bytes. Both factors are widened first, so the product is not
  // computed in int: 1920 x 1080 gives 16588800 bytes.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 8;
  // The copy is queued on the same stream as the steps, so it runs after the last one without a
  // wait here.
  return kxCudaCheck(kxCudaRuntime().memcpyAsync(seedsA, seedsB, bytes, kKXCudaCopyDeviceToDevice, data->stream),
                     "cpy sdf jfa final");
}

namespace {

// The matte world's coverage over the grid; its uploads are given back before returning.
PF_Err sCoverageFromMatte(KXCudaMatteSDF* f, const KXCudaGpuData* data, const KXMatteSDFGpuBuildInput& in,
                          const PF_LayerDef* matte, KXGlassDepth matteDepth, const KXGlassRenderFrame& frame)
{
  // A matte with a zero or negative size is treated as one pixel wide or high, so the upload is
  // never asked for an empty image.
  const int w = std::max(1, static_cast<int>(matte->width));
  const int h = std::max(1, static_cast<int>(matte->height));
  KXCudaWorldUpload upload;
  upload.allocator = f->allocator;
  upload.stream = data->stream;
  const KXCudaUploadStages stages = {"allocate sdf matte world", "cpy sdf matte world", "allocate sdf matte raw",
                                     "cpy sdf matte raw"};
  // Only these three depths are accepted; any other value skips both the upload and the launch.
  PF_Err err = (matteDepth == kKXGlassDepth8u || matteDepth == kKXGlassDepth16u || matteDepth == kKXGlassDepth32f)
                   ? kxCudaUploadWorldStaged(data, matte, w, h, matteDepth, &upload, stages)
                   : PF_Err_BAD_CALLBACK_PARAM;
  if (err == PF_Err_NONE) {
    // The width w is passed a second time as the row length, so the kernel reads upload.pixelF as
    // rows without padding.
    kxCudaLaunchSdfCoverageFromMatte(data->stream, upload.pixelF, f->cells[kKXSdfCoverage], in.width, in.height,
                                     frame.outputOriginX, frame.outputOriginY, w, h, w, frame.matteOriginX,
                                     frame.matteOriginY, frame.matteOutputAligned ? 1 : 0,
                                     frame.fitMatteToLayer ? 1 : 0);
    err = kxCudaCheckLaunch("launch sdf coverage from matte");
  }
  // Runs on the error path too, so a failed upload or launch does not keep its blocks. The earlier
  // error wins over one from the release.
  const PF_Err released = kxCudaReleaseWorldUpload(&upload);
  return err != PF_Err_NONE ? err : released;
}

}  // namespace

// Returning PF_Err_NONE does not by itself mean there is a field: a caller has to look at
// f->ready, which is set only after the last launch has been accepted.
PF_Err KXCudaMatteSDFBuild(KXCudaMatteSDF* f, const KXCudaGpuData* data, PF_InData*, const PF_SmartRenderExtra*,
                           const KXMatteSDFGpuBuildInput* input, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                           const KXGlassRenderFrame* frame)
{
  if (!f || !data || !data->stream || !input || !f->allocator) return PF_Err_BAD_CALLBACK_PARAM;
  // Exactly one source is chosen, in a fixed priority: coverage from the host, then the matte
  // world, then segments. A matte without a frame is an error and does not fall through to the
  // segments.
  enum class Source { Coverage, Matte, Segments } source;
  if (input->coverage) {
    source = Source::Coverage;
  } else if (matte) {
    if (!frame) return PF_Err_BAD_CALLBACK_PARAM;
    source = Source::Matte;
  } else if (input->segmentCount > 0 && input->segments) {
    source = Source::Segments;
  } else {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  // Cleared before any early return below, so a failed rebuild cannot leave an older field marked
  // as ready.
  f->ready = 0;
  const int w = input->width;
  const int h = input->height;
  // A grid one pixel wide or high is not an error, but no field is built for it.
  if (w <= 1 || h <= 1) return PF_Err_NONE;
  // The buffers belong to one device. The first build sets the ordinal, and a later build on
  // another device is turned down.
  if (f->device != -1 && f->device != data->device) return PF_Err_BAD_CALLBACK_PARAM;
  f->device = data->device;
  // Computed in 64 bits because pixelCapacity is an int. 46340 x 46340 = 2147395600 still fits,
  // while 46341 x 46341 = 2147488281 is over the limit and is reported as out of memory.
  const long long count = static_cast<long long>(w) * static_cast<long long>(h);
  if (count > 2147483647LL) return PF_Err_OUT_OF_MEMORY;
  KXAEGpuAllocator& a = *f->allocator;
  void* const stream = data->stream;
  const KXCudaRuntimeCalls& rt = kxCudaRuntime();

  PF_Err err = PF_Err_NONE;
  // Buffers only grow: a smaller grid reuses the larger blocks. The second test catches a set
  // whose packed field is absent.
  if (f->pixelCapacity < count || !f->dPackedSdf) {
    kxCudaSdfReleaseBuffers(f);
    // The return value of the release is not needed, because the allocator remembers a cleanup
    // error. An earlier one from the same render also ends the build here.
    if (a.cleanupError() != PF_Err_NONE) return a.cleanupError();
    for (int i = 0; i < kKXGpuSdfCellCount && err == PF_Err_NONE; ++i) {
      err = a.allocate(&f->cells[i], kKXGpuSdfCellBytes[i] * static_cast<size_t>(count), kCellStages[i]);
    }
    if (err == PF_Err_NONE) err = a.allocate(&f->dPackedSdf, sizeof(PixelF) * static_cast<size_t>(count), "allocate sdf packed");
    // Cells allocated so far stay in f->cells with a capacity of 0, so the next build or release
    // gives them back.
    if (err != PF_Err_NONE) return err;
    f->pixelCapacity = static_cast<int>(count);
  }
  // The segment buffer grows separately from the cells, and also when coverage or a matte is the
  // source, since the refinement can still use it.
  if (input->segmentCount > 0 && (f->segmentCapacity < input->segmentCount || !f->dSegments)) {
    if (f->dSegments) {
      // Work queued earlier on this stream may still read the old segments, so it has to finish
      // before the block goes back.
      if ((err = sSync(stream, "stream sync before replacing SDF segments")) != PF_Err_NONE) return err;
      if ((err = a.freePointer(&f->dSegments, "free sdf segments")) != PF_Err_NONE) return err;
    }
    err = a.allocate(&f->dSegments, kKXGpuSdfSegmentBytes * static_cast<size_t>(input->segmentCount), "allocate sdf segments");
    if (err != PF_Err_NONE) {
      f->segmentCapacity = 0;
      return err;
    }
    f->segmentCapacity = input->segmentCount;
  }

  kxGpuSdfTakeGrid(f, *input);
  // A positive count without a segment array gives false, so the refinement below never reads a
  // buffer that was not filled.
  const bool segments = input->segmentCount > 0 && input->segments && f->dSegments;
  if (segments) {
    err = kxCudaCheck(rt.memcpyAsync(f->dSegments, input->segments, kKXGpuSdfSegmentBytes * static_cast<size_t>(input->segmentCount),
                                     kKXCudaCopyHostToDevice, stream),
                      "cpy sdf segments");
    if (err != PF_Err_NONE) return err;
  }

  void** c = f->cells;
  if (source == Source::Coverage) {
    err = kxCudaCheck(rt.memcpyAsync(c[kKXSdfCoverage], input->coverage, sizeof(float) * static_cast<size_t>(count),
                                     kKXCudaCopyHostToDevice, stream),
                      "cpy sdf coverage");
  } else if (source == Source::Segments) {
    kxCudaLaunchSdfCoverageFromSegments(stream, f->dSegments, c[kKXSdfCoverage], input->segmentCount, w, h, input->originX,
                                        input->originY);
    err = kxCudaCheckLaunch("launch sdf coverage from segments");
  } else {
    err = sCoverageFromMatte(f, data, *input, matte, matteDepth, *frame);
  }
  if (err != PF_Err_NONE) return err;

  // The passes, in the order every back end runs them.
  kxCudaLaunchSdfCopyFloat(stream, c[kKXSdfCoverage], c[kKXSdfNormalCoverage], w, h);
  if ((err = kxCudaCheckLaunch("launch sdf copy float")) != PF_Err_NONE) return err;
  // Six passes are an even number, so this blur ends in the normal coverage cell itself. The copy
  // before it keeps the unblurred coverage for the seed and assemble passes.
  if ((err = kxCudaSdfBlurPasses(stream, c[kKXSdfNormalCoverage], c[kKXSdfNormalCoverageScratch], w, h, 6)) != PF_Err_NONE) {
    return err;
  }
  kxCudaLaunchSdfJfaInit(stream, c[kKXSdfCoverage], c[kKXSdfInsideMask], c[kKXSdfInsideSeedsA], c[kKXSdfOutsideSeedsA], w, h);
  if ((err = kxCudaCheckLaunch("launch sdf jfa init")) != PF_Err_NONE) return err;
  const int start = kxGpuSdfJfaStartStep(w, h);
  // Inside and outside seeds spread independently from the same start step. Both end in their A
  // buffer, which is why the assemble launch reads only the A cells.
  if ((err = kxCudaSdfJfaPasses(start, data, w, h, c[kKXSdfInsideSeedsA], c[kKXSdfInsideSeedsB])) != PF_Err_NONE) return err;
  if ((err = kxCudaSdfJfaPasses(start, data, w, h, c[kKXSdfOutsideSeedsA], c[kKXSdfOutsideSeedsB])) != PF_Err_NONE) return err;
  kxCudaLaunchSdfAssembleSigned(stream, c[kKXSdfInsideSeedsA], c[kKXSdfOutsideSeedsA], c[kKXSdfInsideMask], c[kKXSdfCoverage],
                                c[kKXSdfDistancePx], w, h);
  if ((err = kxCudaCheckLaunch("launch sdf assemble")) != PF_Err_NONE) return err;
  // Also decides the number of blur passes below, so a refined distance can be smoothed
  // differently from an unrefined one.
  const bool refined = input->polygonRefine && segments;
  if (refined) {
    kxCudaLaunchSdfPolygonRefine(stream, f->dSegments, c[kKXSdfDistancePx], input->segmentCount, input->edgeBandPx,
                                 input->exactBandGate ? 1 : 0, w, h, input->originX, input->originY);
    if ((err = kxCudaCheckLaunch("launch sdf polygon refine")) != PF_Err_NONE) return err;
  }
  if ((err = kxCudaSdfBlurPasses(stream, c[kKXSdfDistancePx], c[kKXSdfDistanceScratch], w, h,
                                 kxGpuSdfDistanceBlurPasses(refined))) != PF_Err_NONE) {
    return err;
  }
  // The extra blur for the normals works on this copy, so the distance that is packed later does
  // not receive it.
  kxCudaLaunchSdfCopyFloat(stream, c[kKXSdfDistancePx], c[kKXSdfNormalSource], w, h);
  if ((err = kxCudaCheckLaunch("launch sdf copy float")) != PF_Err_NONE) return err;
  // One pass is odd, so the result is copied back from scratch. The distance scratch is free
  // again, because the blur before it comes earlier on the same stream.
  if ((err = kxCudaSdfBlurPasses(stream, c[kKXSdfNormalSource], c[kKXSdfDistanceScratch], w, h, 1)) != PF_Err_NONE) return err;
  kxCudaLaunchSdfComputeNormals(stream, c[kKXSdfNormalSource], c[kKXSdfNormalCoverage], c[kKXSdfDistancePx], c[kKXSdfNormalX], c[kKXSdfNormalY],
                                w, h, input->blendCoverageNormals ? 1 : 0);
  if ((err = kxCudaCheckLaunch("launch sdf normals")) != PF_Err_NONE) return err;
  // Keeps the normals from before the blur; the edge lock pass needs both versions.
  kxCudaLaunchSdfCopyFloat(stream, c[kKXSdfNormalX], c[kKXSdfEdgeNormalX], w, h);
  if ((err = kxCudaCheckLaunch("launch sdf copy float")) != PF_Err_NONE) return err;
  kxCudaLaunchSdfCopyFloat(stream, c[kKXSdfNormalY], c[kKXSdfEdgeNormalY], w, h);
  if ((err = kxCudaCheckLaunch("launch sdf copy float")) != PF_Err_NONE) return err;
  // Limits the request to between 2 and 6 passes: 0 becomes 2, 4 stays 4 and 9 becomes 6. The
  // normals are therefore always blurred at least twice.
  const int normalPasses = std::min(std::max(input->normalBlurPasses, 2), 6);
  // X and Y share one scratch cell, which works because the stream runs the passes one after the
  // other.
  if ((err = kxCudaSdfBlurPasses(stream, c[kKXSdfNormalX], c[kKXSdfNormalScratch], w, h, normalPasses)) != PF_Err_NONE) return err;
  if ((err = kxCudaSdfBlurPasses(stream, c[kKXSdfNormalY], c[kKXSdfNormalScratch], w, h, normalPasses)) != PF_Err_NONE) return err;
  kxCudaLaunchSdfNormalEdgeLockBlend(stream, c[kKXSdfEdgeNormalX], c[kKXSdfEdgeNormalY], c[kKXSdfDistancePx], c[kKXSdfNormalX], c[kKXSdfNormalY],
                                     w, h);
  if ((err = kxCudaCheckLaunch("launch sdf edge lock")) != PF_Err_NONE) return err;
  kxCudaLaunchSdfPackToPixelF(stream, c[kKXSdfDistancePx], c[kKXSdfNormalX], c[kKXSdfNormalY], f->dPackedSdf, w, h);
  if ((err = kxCudaCheckLaunch("launch sdf pack")) != PF_Err_NONE) return err;
  // Means that all launches were accepted, not that the device has finished. Readers have to use
  // the same stream or wait for it.
  f->ready = 1;
  return PF_Err_NONE;
}
