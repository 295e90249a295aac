// The GPU signed distance field on Metal: coverage from a grid, segments or a matte, jump
// flooding, the signed assembly, the optional polygon refinement, blurred distances and normals
// and the packed copy the glass kernels read, all in one command buffer per build.
#include <algorithm>
#include <cstring>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_FieldTileBound.h"
#include "KXPrismVeil_GpuSdfInput.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_MatteSDFGpuMetal.h"
#include "KXPrismVeil_Metal.h"

namespace {

// The eleven distance-field kernels follow one another in the kernel list, as do the three packs.
const char* sSdfPipelineName(int i) { return kOpenCLKernelNames[kKXKernelSdfBlur3x3 + i]; }
// `which` is 0 for 8-bit, 1 for 16-bit and 2 for the host's float frames, the same index as in
// packPipelines.
const char* sPackPipelineName(int which) { return kOpenCLKernelNames[kKXKernelPackArgb8ToPixelF + which]; }
// Bytes of one segment record. It sizes dSegments and the copies into it, so it has to equal the
// size of one element of input->segments.
const size_t kSegmentBytes = 20;

// The value records of the distance-field kernels.
struct KXSdfDimMetal {
  // Like the records below, this one reaches the kernel byte for byte, so field order and the
  // 4-byte widths must agree with the struct on the kernel side.
  int32_t width, height;
};
struct KXSdfStepValues {
  int32_t width, height, step;
};
struct KXSdfNormalsValues {
  int32_t width, height, blendCoverageNormals;
};
struct KXSdfSegmentCoverageValues {
  int32_t segCount, outputWidth, outputHeight, originX, originY;
};
struct KXSdfMatteCoverageValues {
  int32_t outputWidth, outputHeight, outputOriginX, outputOriginY, sourceWidth, sourceHeight, sourceRowPixels,
      sourceOriginX, sourceOriginY, sourceIsOutputAligned, fitMatteToLayer;
};
struct KXSdfRefineValues {
  int32_t segCount;
  float edgeBandPx;
  int32_t exactBandGate, roiWidth, roiHeight, roiOriginX, roiOriginY;
};
// Eleven 4-byte fields make 44 and seven make 28. A field added here alone, or padding, would
// shift what the kernel reads, so the build stops instead.
static_assert(sizeof(KXSdfMatteCoverageValues) == 44 && sizeof(KXSdfRefineValues) == 28, "value record sizes");

// The seventeen per-cell buffers and the packed one, with their bytes per cell.
struct KXCellBuffer {
  // A pointer to member, so that one table can drive both allocation and release on any handle.
  KXMtlBuffer* KXMatteSDFGpu::*slot;
  size_t bytesPerCell;
};
// A seed cell is two 4-byte ints, a packed cell four floats. The entries add up to 97 bytes per
// cell, so a 1920 x 1080 grid takes about 201 MB. A per-cell buffer missing from this table is
// neither allocated nor released.
const KXCellBuffer kCellBuffers[] = {{&KXMatteSDFGpu::dCoverage, 4},        {&KXMatteSDFGpu::dCoverageScratch, 4},
                                     {&KXMatteSDFGpu::dNormalCoverage, 4},  {&KXMatteSDFGpu::dNormalCoverageScratch, 4},
                                     {&KXMatteSDFGpu::dInsideMask, 1},      {&KXMatteSDFGpu::dInsideSeedsA, 8},
                                     {&KXMatteSDFGpu::dInsideSeedsB, 8},    {&KXMatteSDFGpu::dOutsideSeedsA, 8},
                                     {&KXMatteSDFGpu::dOutsideSeedsB, 8},   {&KXMatteSDFGpu::dDistancePx, 4},
                                     {&KXMatteSDFGpu::dDistanceScratch, 4}, {&KXMatteSDFGpu::dNormalSource, 4},
                                     {&KXMatteSDFGpu::dNormalX, 4},         {&KXMatteSDFGpu::dNormalY, 4},
                                     {&KXMatteSDFGpu::dEdgeNormalX, 4},     {&KXMatteSDFGpu::dEdgeNormalY, 4},
                                     {&KXMatteSDFGpu::dNormalScratch, 4},   {&KXMatteSDFGpu::dPackedSdf, 16}};

// Leaves pixelCapacity alone: sEnsurePixelBuffers sets it right afterwards, and
// KXMatteSDFGpuDestroy deletes the handle.
void sReleaseCellBuffers(KXMatteSDFGpu* h)
{
  for (const KXCellBuffer& c : kCellBuffers) {
    kxMtlReleaseAs(h->*c.slot);
    h->*c.slot = nullptr;
  }
}

// Every pass: threadgroups with the pipeline's whole capacity (no bound on their height).
void sDispatch(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline,
               std::initializer_list<KXMtlBuffer*> buffers, const void* values, size_t valuesSize, int width,
               int height)
{
  kxMetalEncode(encoder, pipeline, buffers, values, valuesSize, static_cast<unsigned>(width),
                static_cast<unsigned>(height), 0);
}

// Compiles the kernel text once per handle, for the distance-field and the pack pipelines alike.
// After a failure the library stays null, so the next call tries again.
bool sEnsureLibrary(KXMatteSDFGpu* h)
{
  if (h->library) return true;
  KXMtlError* error = nullptr;
  h->library = kxCreateMetalLibrary(h->device, &error);
  // The text of a compile failure is already in gKXLastMetalCompileError, put there by
  // kxCreateMetalLibrary, so the error object itself is not needed.
  kxMtlReleaseAs(error);
  return h->library != nullptr;
}

// Returns at once when all pipelines exist. Otherwise only the empty slots are filled, so a retry
// after a partial failure keeps what was made before.
bool sEnsurePipelines(KXMatteSDFGpu* h)
{
  bool all = true;
  for (KXMtlComputePipeline* p : h->pipelines) all = all && p;
  if (all) return true;
  if (!sEnsureLibrary(h)) return false;
  KXMtlError* error = nullptr;
  all = true;
  for (int i = 0; i < kKXSdfPipelineCount; ++i) {
    if (!h->pipelines[i]) h->pipelines[i] = kxCreatePso(h->device, h->library, sSdfPipelineName(i), &error);
    all = all && h->pipelines[i];
  }
  kxMtlReleaseAs(error);
  return all;
}

// The buffers only grow. Growing releases the whole set first, so the old and new sets never take
// memory together, but whatever the old ones held is lost, coverage included.
bool sEnsurePixelBuffers(KXMatteSDFGpu* h, int cells)
{
  // This early return also protects coverage already on the device: the segment and matte builds
  // size the grid, write dCoverage and then call KXMatteSDFGpuBuild, whose second call here has to
  // find enough room and leave the buffers in place.
  if (h->pixelCapacity >= cells) return true;
  sReleaseCellBuffers(h);
  bool all = true;
  for (const KXCellBuffer& c : kCellBuffers) {
    h->*c.slot = kxMtlDeviceNewBuffer(h->device, static_cast<size_t>(cells) * c.bytesPerCell, kKXMtlResourceDefault);
    all = all && h->*c.slot;
  }
  // One failed allocation sets the capacity to 0, so the next call starts over instead of using an
  // incomplete set.
  h->pixelCapacity = all ? cells : 0;
  return all;
}

// With no segments there is nothing to make: the call succeeds and dSegments stays as it was,
// possibly null. Like the cell buffers it only grows, and its old contents are not carried over.
bool sEnsureSegmentBuffer(KXMatteSDFGpu* h, int segments)
{
  if (segments < 1 || (h->segmentCapacity >= segments && h->dSegments)) return true;
  kxMtlReleaseAs(h->dSegments);
  h->dSegments = kxMtlDeviceNewBuffer(h->device, static_cast<size_t>(segments) * kSegmentBytes, kKXMtlResourceDefault);
  h->segmentCapacity = h->dSegments ? segments : 0;
  return h->dSegments != nullptr;
}

// The grid's cell count, or -1 when it reaches 2^31 cells.
long long sCells(int width, int height)
{
  // Widened before the multiplication, which could overflow an int. 46340 x 46340 gives 2147395600
  // and passes; 65536 x 32768 is exactly 2^31 and gives -1. Callers rely on this bound when they
  // cast the count to int.
  const long long cells = static_cast<long long>(width) * height;
  return cells < (1ll << 31) ? cells : -1;
}

// Pipelines, the size test and the per-cell buffers for a width x height grid.
int sPrepareGrid(KXMatteSDFGpu* h, int width, int height)
{
  // Pipelines come first, so that a kernel problem is reported as such before a large set of
  // buffers is allocated.
  if (!sEnsurePipelines(h)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const long long cells = sCells(width, height);
  if (cells < 0 || !sEnsurePixelBuffers(h, static_cast<int>(cells))) return PF_Err_OUT_OF_MEMORY;
  return PF_Err_NONE;
}

// Passes `err` through after clearing the ready flag, so that a build can give up in one statement
// and the field of an earlier build is not sampled in its place. `h` must not be null.
int sNotReady(KXMatteSDFGpu* h, int err)
{
  h->ready = 0;
  return err;
}

// Blurs `a` n times with `scratch`; the result always ends in `a`.
void sBlurPasses(KXMtlComputeEncoder* enc, KXMatteSDFGpu* h, KXMtlBuffer* a, KXMtlBuffer* scratch, int passes)
{
  if (passes < 1) return;
  // The size comes from the handle, so KXMatteSDFGpuBuild has to store width and height before it
  // encodes a blur.
  const KXSdfDimMetal dim = {h->width, h->height};
  for (int i = 0; i < passes; ++i) {
    // Even passes read `a` and odd ones read `scratch`, so that no pass reads the buffer it
    // writes.
    const bool toScratch = i % 2 == 0;
    sDispatch(enc, h->pipelines[kKXSdfBlur3x3], {toScratch ? a : scratch, toScratch ? scratch : a}, &dim, sizeof(dim),
              h->width, h->height);
  }
  // An odd count ends in `scratch`: three passes go a, scratch, a, scratch, and one copy brings
  // the result home. Six passes end in `a` and need none. Either way `scratch` is free for the
  // next caller.
  if (passes % 2 == 1) {
    sDispatch(enc, h->pipelines[kKXSdfCopyFloat], {scratch, a}, &dim, sizeof(dim), h->width, h->height);
  }
}

// Jump flooding of one seed set from the start step down to 1; the result ends in `a`.
void sJumpFlood(KXMtlComputeEncoder* enc, KXMatteSDFGpu* h, KXMtlBuffer* a, KXMtlBuffer* b)
{
  // The start step is the smallest power of two whose double reaches the longer side. A side of
  // 1920 starts at 1024 and takes 11 passes down to 1; a side of 1024 starts at 512 and takes 10.
  const int longest = std::max(h->width, h->height);
  int step = 1;
  while (2 * step < longest) step *= 2;
  // Tells which buffer holds the newest seeds; each pass reads that one and writes the other.
  bool wroteB = false;
  for (; step >= 1; step /= 2) {
    const KXSdfStepValues v = {h->width, h->height, step};
    sDispatch(enc, h->pipelines[kKXSdfJfaStep], {wroteB ? b : a, wroteB ? a : b}, &v, sizeof(v), h->width, h->height);
    wroteB = !wroteB;
  }
  // After an odd number of passes the seeds are in `b`, while the assembly reads the A buffers
  // only. The float copy kernel serves here by doubling the width: a 100 x 50 seed grid is copied
  // as 200 x 50 values.
  if (wroteB) {
    const KXSdfDimMetal seeds = {2 * h->width, h->height};  // two ints per cell, copied as floats
    sDispatch(enc, h->pipelines[kKXSdfCopyFloat], {b, a}, &seeds, sizeof(seeds), seeds.width, seeds.height);
  }
}

// Made on first use, since a handle that is fed segments or plain coverage needs no pack kernel.
// Null means that the library or the pipeline failed; the slot stays empty and the next call tries
// again.
KXMtlComputePipeline* sPackPipeline(KXMatteSDFGpu* h, int which)
{
  if (!h->packPipelines[which] && sEnsureLibrary(h)) {
    KXMtlError* error = nullptr;
    h->packPipelines[which] = kxCreatePso(h->device, h->library, sPackPipelineName(which), &error);
    kxMtlReleaseAs(error);
  }
  return h->packPipelines[which];
}

}  // namespace

// Makes the device and the queue only; library, pipelines and buffers wait for the first build.
// When either is missing the result is null and nothing stays allocated.
KXMatteSDFGpu* KXMatteSDFGpuCreate()
{
  KXMtlDevice* device = kxMtlCreateSystemDefaultDevice();
  if (!device) return nullptr;
  KXMtlCommandQueue* queue = kxMtlDeviceNewCommandQueue(device);
  if (!queue) {
    kxMtlReleaseAs(device);
    return nullptr;
  }
  KXMatteSDFGpu* h = new KXMatteSDFGpu();  // value-initialised: every pointer null, every count 0
  h->device = device;
  h->queue = queue;
  return h;
}

// Accepts null. Each build waits for its command buffer before it returns, so between builds no
// GPU work of this handle still uses the objects released here.
void KXMatteSDFGpuDestroy(KXMatteSDFGpu* h)
{
  if (!h) return;
  sReleaseCellBuffers(h);
  kxMtlReleaseAs(h->dSegments);
  for (KXMtlComputePipeline*& p : h->pipelines) kxMtlReleaseAs(p);
  for (KXMtlComputePipeline*& p : h->packPipelines) kxMtlReleaseAs(p);
  kxMtlReleaseAs(h->library);
  kxMtlReleaseAs(h->queue);
  kxMtlReleaseAs(h->device);
  delete h;
}

// Copies the input to shared buffers, encodes the whole chain of passes and blocks until the GPU
// has finished. `ready` becomes 1 only at the very end. Null arguments return before the handle is
// touched, so an earlier field then stays ready; the other failures clear it.
int KXMatteSDFGpuBuild(KXMatteSDFGpu* h, const KXMatteSDFGpuBuildInput* input)
{
  if (!h || !input || !input->coverage) return PF_Err_BAD_CALLBACK_PARAM;
  // A grid under two cells in either direction is no error, yet it leaves no field: success alone
  // does not mean ready, so callers have to ask KXMatteSDFGpuReady.
  if (input->width < 2 || input->height < 2) return sNotReady(h, PF_Err_NONE);
  if (!sEnsurePipelines(h)) return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
  const long long cells = sCells(input->width, input->height);
  if (cells < 0 || !sEnsurePixelBuffers(h, static_cast<int>(cells)) ||
      (input->segmentCount >= 1 && !sEnsureSegmentBuffer(h, input->segmentCount))) {
    return sNotReady(h, PF_Err_OUT_OF_MEMORY);
  }

  // Stored before anything is encoded, because sBlurPasses and sJumpFlood take the grid size from
  // the handle.
  h->width = input->width;
  h->height = input->height;
  h->originX = input->originX;
  h->originY = input->originY;
  h->fullWidth = input->fullWidth;
  h->fullHeight = input->fullHeight;
  // The segment and matte builds pass dCoverage's own contents here, already written by a kernel.
  // Copying them onto themselves would be an overlapping memcpy, which is undefined.
  if (input->coverage != kxMtlBufferContents(h->dCoverage)) {
    std::memcpy(kxMtlBufferContents(h->dCoverage), input->coverage, static_cast<size_t>(cells) * sizeof(float));
  }
  if (input->segmentCount > 0 && input->segments && input->segments != kxMtlBufferContents(h->dSegments)) {
    std::memcpy(kxMtlBufferContents(h->dSegments), input->segments,
                static_cast<size_t>(input->segmentCount) * kSegmentBytes);
  }

  // The passes below lean on their order: nearly every one reads what an earlier one wrote, and
  // several buffers are reused along the way.
  KXMetalCommands c(h->queue);
  if (!c.encoder) return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
  KXMtlComputeEncoder* enc = c.encoder;
  KXMtlComputePipeline* const* p = h->pipelines;
  const int W = h->width;
  const int H = h->height;
  const KXSdfDimMetal dim = {W, H};

  // The coverage for the normals is blurred in a copy of its own, because the seeds and the
  // assembly below still need the sharp dCoverage.
  sDispatch(enc, p[kKXSdfCopyFloat], {h->dCoverage, h->dNormalCoverage}, &dim, sizeof(dim), W, H);
  sBlurPasses(enc, h, h->dNormalCoverage, h->dNormalCoverageScratch, 6);
  // One pass fills the mask and both seed sets. The two floods then run apart, each in its own A/B
  // pair, and both leave their result in A for the assembly.
  sDispatch(enc, p[kKXSdfJfaInit], {h->dCoverage, h->dInsideMask, h->dInsideSeedsA, h->dOutsideSeedsA}, &dim,
            sizeof(dim), W, H);
  sJumpFlood(enc, h, h->dInsideSeedsA, h->dInsideSeedsB);
  sJumpFlood(enc, h, h->dOutsideSeedsA, h->dOutsideSeedsB);
  sDispatch(enc, p[kKXSdfAssembleSigned],
            {h->dInsideSeedsA, h->dOutsideSeedsA, h->dInsideMask, h->dCoverage, h->dDistancePx}, &dim, sizeof(dim), W,
            H);
  // Refinement needs the request, at least one segment and a buffer to read them from. The result
  // also selects the number of distance blurs below.
  const bool refined = input->polygonRefine && input->segmentCount > 0 && h->dSegments;
  if (refined) {
    const KXSdfRefineValues v = {input->segmentCount, input->edgeBandPx, input->exactBandGate ? 1 : 0, W, H,
                                 h->originX,          h->originY};
    // Rewrites dDistancePx in place, so it has to run after the assembly and before the blurs and
    // normals that use the distance.
    sDispatch(enc, p[kKXSdfPolygonRefine], {h->dSegments, h->dDistancePx}, &v, sizeof(v), W, H);
  }
  // From here on dDistancePx is final: the normals, the edge blend, the packed copy and the CPU
  // samplers all read this version.
  sBlurPasses(enc, h, h->dDistancePx, h->dDistanceScratch, kxGpuSdfDistanceBlurPasses(refined));
  // The normals come from a copy with one more blur, which smooths their source without changing
  // the stored distance. dDistanceScratch can be used again, as the blur above has ended in
  // dDistancePx.
  sDispatch(enc, p[kKXSdfCopyFloat], {h->dDistancePx, h->dNormalSource}, &dim, sizeof(dim), W, H);
  sBlurPasses(enc, h, h->dNormalSource, h->dDistanceScratch, 1);
  const KXSdfNormalsValues nv = {W, H, input->blendCoverageNormals ? 1 : 0};
  sDispatch(enc, p[kKXSdfComputeNormals],
            {h->dNormalSource, h->dNormalCoverage, h->dDistancePx, h->dNormalX, h->dNormalY}, &nv, sizeof(nv), W, H);
  // The normals are kept as computed before the blurs overwrite them; the edge blend below takes
  // both the kept and the blurred pair.
  sDispatch(enc, p[kKXSdfCopyFloat], {h->dNormalX, h->dEdgeNormalX}, &dim, sizeof(dim), W, H);
  sDispatch(enc, p[kKXSdfCopyFloat], {h->dNormalY, h->dEdgeNormalY}, &dim, sizeof(dim), W, H);
  // Held to 2..6: a request of 0 becomes 2 and one of 9 becomes 6. Odd counts cost one more copy
  // for each component.
  const int normalPasses = std::min(std::max(input->normalBlurPasses, 2), 6);
  sBlurPasses(enc, h, h->dNormalX, h->dNormalScratch, normalPasses);
  // Shares dNormalScratch with the blur above, which works because that one has already brought
  // its result back to dNormalX.
  sBlurPasses(enc, h, h->dNormalY, h->dNormalScratch, normalPasses);
  sDispatch(enc, p[kKXSdfNormalEdgeLockBlend],
            {h->dEdgeNormalX, h->dEdgeNormalY, h->dDistancePx, h->dNormalX, h->dNormalY}, &dim, sizeof(dim), W, H);
  // Comes last, since it gathers the final distance and normals. kxRunMetalKernel binds this
  // packed buffer directly, while the CPU samplers read the separate grids.
  sDispatch(enc, p[kKXSdfPackToPixelF], {h->dDistancePx, h->dNormalX, h->dNormalY, h->dPackedSdf}, &dim, sizeof(dim), W,
            H);
  // A command buffer that failed holds no field: never report it ready.
  if (!c.run()) return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
  h->ready = 1;
  return PF_Err_NONE;
}

// Runs two command buffers: the first turns the segments into coverage in dCoverage, the second is
// the ordinary build on that coverage.
int KXMatteSDFGpuBuildFromSegments(KXMatteSDFGpu* h, const KXMatteSDFGpuBuildInput* input)
{
  if (!h || !input || !input->segments || input->segmentCount <= 0) return PF_Err_BAD_CALLBACK_PARAM;
  // Cleared up front, so that the plain return for a tiny grid also leaves no earlier field
  // behind.
  h->ready = 0;
  if (input->width < 2 || input->height < 2) return PF_Err_NONE;
  const int err = sPrepareGrid(h, input->width, input->height);
  if (err != PF_Err_NONE) return sNotReady(h, err);
  if (!sEnsureSegmentBuffer(h, input->segmentCount)) return sNotReady(h, PF_Err_OUT_OF_MEMORY);
  std::memcpy(kxMtlBufferContents(h->dSegments), input->segments,
              static_cast<size_t>(input->segmentCount) * kSegmentBytes);
  {
    // The scope closes these commands before the build opens its own. run() has waited, so the
    // coverage is complete by then.
    KXMetalCommands c(h->queue);
    if (!c.encoder) return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
    const KXSdfSegmentCoverageValues v = {input->segmentCount, input->width, input->height, input->originX,
                                          input->originY};
    sDispatch(c.encoder, h->pipelines[kKXSdfCoverageFromSegments], {h->dSegments, h->dCoverage}, &v, sizeof(v),
              input->width, input->height);
    if (!c.run()) return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  // A shallow copy, as the caller's input is const. Only the coverage pointer changes; it now
  // points into dCoverage, which tells the build to skip its copy.
  KXMatteSDFGpuBuildInput onDevice = *input;
  onDevice.coverage = static_cast<const float*>(kxMtlBufferContents(h->dCoverage));
  return KXMatteSDFGpuBuild(h, &onDevice);
}

// The coverage of the output grid from a PixelF matte buffer, then the build.
static int sBuildFromMatteBuffer(KXMatteSDFGpu* h, KXMtlBuffer* buffer, int width, int height, int rowPixels,
                                 const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                 uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY, int outputOriginX,
                                 int outputOriginY)
{
  if (!h || !buffer || !input) return PF_Err_BAD_CALLBACK_PARAM;
  // Grid and matte both need two cells each way, and a matte row cannot be shorter than its width.
  // Anything smaller ends without a field and without an error, as in KXMatteSDFGpuBuild.
  if (input->width < 2 || rowPixels < width || width < 2 || height < 2 || input->height < 2) {
    return sNotReady(h, PF_Err_NONE);
  }
  const int err = sPrepareGrid(h, input->width, input->height);
  if (err != PF_Err_NONE) return sNotReady(h, err);
  // The last row needs no padding: 8 x 3 pixels with 10 per row take (2 * 10 + 8) * 16 = 448
  // bytes, not 480.
  const size_t needed = (static_cast<size_t>(height - 1) * rowPixels + width) * 16;
  // Metal accepts a buffer only in encoders of the device that made it, and the kernel must not
  // read past its end.
  if (kxMtlBufferDevice(buffer) != h->device || kxMtlBufferLength(buffer) < needed) {
    return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  {
    KXMetalCommands c(h->queue);
    if (!c.encoder) return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
    const KXSdfMatteCoverageValues v = {input->width,
                                        input->height,
                                        outputOriginX,
                                        outputOriginY,
                                        width,
                                        height,
                                        rowPixels,
                                        matteOriginX,
                                        matteOriginY,
                                        matteOutputAligned ? 1 : 0,
                                        fitMatteToLayer ? 1 : 0};
    sDispatch(c.encoder, h->pipelines[kKXSdfCoverageFromMatte], {buffer, h->dCoverage}, &v, sizeof(v), input->width,
              input->height);
    if (!c.run()) return sNotReady(h, PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  KXMatteSDFGpuBuildInput onDevice = *input;
  onDevice.coverage = static_cast<const float*>(kxMtlBufferContents(h->dCoverage));
  // On this path the grid is the whole extent of the field, whatever origin and full size the
  // input gave; the output origin went to the coverage kernel instead.
  onDevice.originX = 0;
  onDevice.originY = 0;
  onDevice.fullWidth = input->width;
  onDevice.fullHeight = input->height;
  return KXMatteSDFGpuBuild(h, &onDevice);
}

// On success the caller owns one reference in *out, either to a new buffer with tight rows or to
// the source itself. The ready flag is not touched, so callers clear it on failure.
int kxMatteSDFPackRawMatteToPixelF(KXMatteSDFGpu* h, KXMtlBuffer* source, KXGlassDepth depth, bool hostGpuFormat,
                                   int width, int height, int rowPixels, KXMtlBuffer** out)
{
  // Cleared before any check, so that an error leaves null rather than an old pointer in the
  // caller's variable.
  if (out) *out = nullptr;
  if (!h || !out || width < 2 || height < 2 || rowPixels < width) return PF_Err_BAD_CALLBACK_PARAM;
  // CPU float pixels are already PixelF, so the source is shared rather than converted. It keeps
  // its own row length; KXMatteSDFGpuBuildFromMatteWorld, which takes this path, uploads with rows
  // of exactly `width` pixels.
  if (depth == kKXGlassDepth32f && !hostGpuFormat) {
    *out = kxMtlRetainAs(source);
    return PF_Err_NONE;
  }
  // Host GPU frames are accepted as float only, CPU worlds here as 8 or 16 bits. Any other pair
  // keeps -1 and is refused.
  int which = -1;
  if (hostGpuFormat) {
    which = depth == kKXGlassDepth32f ? 2 : -1;
  } else if (depth == kKXGlassDepth8u) {
    which = 0;
  } else if (depth == kKXGlassDepth16u) {
    which = 1;
  }
  if (which < 0) return PF_Err_BAD_CALLBACK_PARAM;
  KXMtlComputePipeline* pack = sPackPipeline(h, which);
  if (!pack) return PF_Err_BAD_CALLBACK_PARAM;
  const size_t bpp = which == 0 ? 4 : which == 1 ? 8 : 16;
  if (!source || kxMtlBufferDevice(source) != h->device ||
      kxMtlBufferLength(source) < bpp * (static_cast<size_t>(height - 1) * rowPixels + width)) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  KXMtlBuffer* packed =
      kxMtlDeviceNewBuffer(h->device, static_cast<size_t>(width) * height * 16, kKXMtlResourceDefault);
  if (!packed) return PF_Err_OUT_OF_MEMORY;
  KXMetalCommands c(h->queue);
  int err = c.encoder ? kxEncodePackWorldToPixelF(c.encoder, pack, source, packed, width, height, rowPixels)
                      : PF_Err_INTERNAL_STRUCT_DAMAGED;
  // After an encoding error nothing is committed; the destructor of `c` ends the open encoder and
  // drops the work.
  if (err == PF_Err_NONE && !c.run()) err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (err != PF_Err_NONE) {
    kxMtlReleaseAs(packed);
    return err;
  }
  *out = packed;
  return PF_Err_NONE;
}

// Uploads a CPU matte, packs it to PixelF and builds from that. The upload is tight, so `w` serves
// as width and as row length throughout.
int KXMatteSDFGpuBuildFromMatteWorld(KXMatteSDFGpu* h, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                                     const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                     uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY, int outputOriginX,
                                     int outputOriginY)
{
  if (!h || !matte || !input) return PF_Err_BAD_CALLBACK_PARAM;
  // The clamp avoids a buffer of size zero. A world of width 0 then asks for one pixel and fails
  // the region check of the copy.
  const int w = std::max<int>(matte->width, 1);
  const int h1 = std::max<int>(matte->height, 1);
  const size_t bpp = matteDepth == kKXGlassDepth8u    ? 4
                     : matteDepth == kKXGlassDepth16u ? 8
                     : matteDepth == kKXGlassDepth32f ? 16
                                                      : 0;
  // An unknown depth has 0 bytes per pixel, gets no buffer and leaves through the same return as a
  // failed allocation.
  KXMtlBuffer* raw =
      bpp ? kxMtlDeviceNewBuffer(h->device, static_cast<size_t>(w) * h1 * bpp, kKXMtlResourceDefault) : nullptr;
  if (!raw) return sNotReady(h, PF_Err_OUT_OF_MEMORY);
  int err = matteDepth == kKXGlassDepth32f ? kxCopyWorldToPackedF32(matte, raw, w, h1, matteDepth)
                                           : kxCopyWorldToRaw(matte, raw, w, h1, matteDepth);
  KXMtlBuffer* packed = nullptr;
  if (err == PF_Err_NONE) {
    err = kxMatteSDFPackRawMatteToPixelF(h, raw, matteDepth, false, w, h1, w, &packed);
    if (err == PF_Err_NONE && !packed) err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (err == PF_Err_NONE) {
    err = sBuildFromMatteBuffer(h, packed, w, h1, w, input, matteOutputAligned, fitMatteToLayer, matteOriginX,
                                matteOriginY, outputOriginX, outputOriginY);
  } else {
    h->ready = 0;
  }
  // With a float matte both names hold a reference to the same buffer, so both releases are
  // needed. The field has its own buffers and does not use the matte after the build.
  kxMtlReleaseAs(packed);
  kxMtlReleaseAs(raw);
  return err;
}

// The buffer is borrowed and must hold the host's float pixels, as the pack refuses other depths
// here. `rowPixels` describes this source only; the packed copy has tight rows, hence `width` in
// its place in the next call.
int KXMatteSDFGpuBuildFromMatteMetalBuffer(KXMatteSDFGpu* h, void* buffer, KXGlassDepth matteDepth, int width,
                                           int height, int rowPixels, const KXMatteSDFGpuBuildInput* input,
                                           uint8_t matteOutputAligned, uint8_t fitMatteToLayer, int matteOriginX,
                                           int matteOriginY, int outputOriginX, int outputOriginY)
{
  if (!h || !buffer) return PF_Err_BAD_CALLBACK_PARAM;
  KXMtlBuffer* packed = nullptr;
  const int err = kxMatteSDFPackRawMatteToPixelF(h, static_cast<KXMtlBuffer*>(buffer), matteDepth, true, width, height,
                                                 rowPixels, &packed);
  if (err != PF_Err_NONE) return sNotReady(h, err);
  const int result = sBuildFromMatteBuffer(h, packed, width, height, width, input, matteOutputAligned, fitMatteToLayer,
                                           matteOriginX, matteOriginY, outputOriginX, outputOriginY);
  kxMtlReleaseAs(packed);
  return result;
}

// ---- queries and samplers -----------------------------------------------------------------------

bool KXMatteSDFGpuReady(const KXMatteSDFGpu* h)
{
  // The full size is tested because KXMatteSDFGpuBuild stores it from the input unchecked: a build
  // can succeed and the handle still read as not ready.
  return h && h->ready == 1 && h->width > 1 && h->height > 1 && h->fullWidth > 1 && h->fullHeight > 1 &&
         h->dDistancePx && h->dNormalX && h->dNormalY;
}

// This and the next three report the grid last stored by a build, even if its command buffer then
// failed. Only KXMatteSDFGpuReady tells whether a field exists.
int KXMatteSDFGpuWidth(const KXMatteSDFGpu* h)
{
  return h ? h->width : 0;
}
int KXMatteSDFGpuHeight(const KXMatteSDFGpu* h)
{
  return h ? h->height : 0;
}
int KXMatteSDFGpuOriginX(const KXMatteSDFGpu* h)
{
  return h ? h->originX : 0;
}
int KXMatteSDFGpuOriginY(const KXMatteSDFGpu* h)
{
  return h ? h->originY : 0;
}

namespace {

// The shared buffers seen as the CPU field's grids; a grid of 1 cell or less in either direction
// reads as missing.
KXMatteSDFGridView sView(const KXMatteSDFGpu* h)
{
  const bool grid = h->width > 1 && h->height > 1;
  // Nothing is copied: the view points into the handle's buffers, so it holds only until the next
  // build or the handle's destruction.
  auto at = [&](KXMtlBuffer* b) { return grid && b ? static_cast<const float*>(kxMtlBufferContents(b)) : nullptr; };
  return {h->width,   h->height,          h->fullWidth,    h->fullHeight,  h->originX,
          h->originY, at(h->dDistancePx), at(h->dNormalX), at(h->dNormalY)};
}

}  // namespace

float KXMatteSDFGpuSampleDistancePx(const KXMatteSDFGpu* h, double u, double v)
{
  if (!KXMatteSDFGpuReady(h)) return kKXMatteSDFFarOutside;
  return kxSdfViewSampleDistancePx(sView(h), u, v);
}

float KXMatteSDFGpuSampleCoverage(const KXMatteSDFGpu* h, double u, double v)
{
  // Coverage falls from 1 to 0 over one pixel centred on the edge, with negative distances inside:
  // -0.5 gives 1, 0 gives 0.5, 0.25 gives 0.25 and 0.5 gives 0. A NaN fails the first comparison
  // and also gives 0.
  const double c = 0.5 - static_cast<double>(KXMatteSDFGpuSampleDistancePx(h, u, v));
  return static_cast<float>(c > 0.0 ? (c < 1.0 ? c : 1.0) : 0.0);
}

void KXMatteSDFGpuSampleProbe(const KXMatteSDFGpu* h, double u, double v, float* distancePx, float* normalX,
                              float* normalY, float* edgeConfidence, float* frontConfidence)
{
  if (!KXMatteSDFGpuReady(h)) {
    // The CPU sampler with a null field fills in the answer, so that a missing GPU field and a
    // missing CPU field read alike.
    KXMatteSDFSampleProbe(nullptr, u, v, distancePx, normalX, normalY, edgeConfidence, frontConfidence);
    return;
  }
  kxSdfViewSampleProbe(sView(h), u, v, distancePx, normalX, normalY, edgeConfidence, frontConfidence);
}

void KXMatteSDFGpuSamplePackedDistanceNormal(const KXMatteSDFGpu* h, double u, double v, float* distancePx,
                                             float* normalX, float* normalY)
{
  if (!KXMatteSDFGpuReady(h)) {
    KXMatteSDFSamplePackedDistanceNormal(nullptr, u, v, distancePx, normalX, normalY);
    return;
  }
  kxSdfViewSamplePackedDistanceNormal(sView(h), u, v, distancePx, normalX, normalY);
}

// The borrowed grids of a ready field, or zero sizes with null grids, so a caller can tell a
// missing field from the view alone.
KXMatteSDFGridView kxMatteSdfGpuSampledView(const KXMatteSDFGpu* h)
{
  if (!KXMatteSDFGpuReady(h)) return KXMatteSDFGridView{0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  return sView(h);
}
