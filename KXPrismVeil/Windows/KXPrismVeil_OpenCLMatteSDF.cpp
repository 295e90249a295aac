/*
 * Builds a distance field with normals on an OpenCL device and reads it back into host memory.
 * Attaching retains the context and queue and compiles the program; a build then sizes the
 * buffers, obtains coverage from the host, from outline segments or from a matte, and runs a fixed
 * chain of passes over it. The build routes converge on KXOpenCLMatteSDFBuild, which sets ready
 * only after the read-back. A grid with a side of 1 or less returns no error yet builds nothing,
 * so callers must also test kxOpenCLSdfReadyForUse. One object is kept per thread and reattached
 * on each request.
 */
#include "KXPrismVeil_OpenCLMatteSDF.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuStatus.h"
#include "KXPrismVeil_GpuWorlds.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_OpenCLKernelCall.h"
#include "KXPrismVeil_OpenCLRender.h"
#include "KXPrismVeil_SelfSdfPolicy.h"

namespace {

// Kernels by their place in KXOpenCLMatteSDF::kernels.
const int kKernelIndex[kKXOpenCLSdfKernelCount] = {
    kKXKernelSdfBlur3x3,        kKXKernelSdfCoverageFromMatte,   kKXKernelSdfCoverageFromSegments,
    kKXKernelSdfJfaInit,        kKXKernelSdfJfaStep,             kKXKernelSdfAssembleSigned,
    kKXKernelSdfPolygonRefine,  kKXKernelSdfComputeNormals,      kKXKernelSdfNormalEdgeLockBlend,
    kKXKernelSdfCopyFloat,      kKXKernelSdfPackToPixelF,        kKXKernelPackArgb8ToPixelF,
    kKXKernelPackArgb16ToPixelF, kKXKernelPackBgra128ToPixelF};
// These values index both kKernelIndex and the object's kernels array, so their order must match
// the table above entry by entry. The host-format packers come last, which lets a simple count
// select the kernels a route needs.
enum {
  kBlur,
  kCoverageFromMatte,
  kCoverageFromSegments,
  kJfaInit,
  kJfaStep,
  kAssemble,
  kRefine,
  kNormals,
  kEdgeLock,
  kCopy,
  kPack,
  kPack8,
  kPack16,
  kPackHostFloat
};
const int kDistanceKernelCount = 11;

bool sHasKernels(const KXOpenCLMatteSDF& s, int count)
{
  for (int i = 0; i < count; ++i) {
    if (!s.kernels[i]) return false;
  }
  return true;
}

// A grid of 2^31 cells or more cannot be addressed by the kernels' integers.
bool sGridFits(int width, int height)
{
  // Widened before multiplying, so the product itself cannot overflow: 46340 x 46340 passes, while
  // 46341 x 46341 is 2147488281 and is refused.
  return static_cast<int64_t>(width) * static_cast<int64_t>(height) < (static_cast<int64_t>(1) << 31);
}

// A read-write buffer of the field; a failure (an error, or no buffer) leaves
// "create SDF buffer <name>: OpenCL error <status>".
cl_mem sCreateBuffer(const KXOpenCLMatteSDF& s, size_t bytes, const char* name)
{
  cl_int status = CL_SUCCESS;
  cl_mem m = kxOpenCL().createBuffer(s.context, CL_MEM_READ_WRITE, bytes, nullptr, &status);
  if (!m || status != CL_SUCCESS) {
    char stage[96];
    std::snprintf(stage, sizeof(stage), "create SDF buffer %s", name);
    kxOpenCLFailure(stage, status);
    if (m) kxOpenCL().releaseMemObject(m);
    return nullptr;
  }
  return m;
}

// Capacity counts cells rather than sides, so room made for 400 x 50 also serves 200 x 100.
// Growing drops the old contents: coverage written on the device survives a later call only if
// that call asks for no more cells.
bool sEnsurePixelBuffers(KXOpenCLMatteSDF* s, int cells)
{
  if (s->pixelCapacity >= cells && s->dPackedSdf) return true;
  kxOpenCLSdfReleaseBuffers(s);
  bool all = true;
  for (int i = 0; i < kKXGpuSdfCellCount && all; ++i) {
    s->cells[i] = sCreateBuffer(*s, kKXGpuSdfCellBytes[i] * static_cast<size_t>(cells), kKXGpuSdfCellNames[i]);
    all = s->cells[i] != nullptr;
  }
  if (all) {
    s->dPackedSdf = sCreateBuffer(*s, sizeof(PixelF) * static_cast<size_t>(cells), "dPackedSdf");
    all = s->dPackedSdf != nullptr;
  }
  // A partial set is of no use to the passes, so one failure gives back the buffers already made
  // and leaves the capacity at 0.
  if (!all) {
    kxOpenCLSdfReleaseBuffers(s);
    return false;
  }
  s->pixelCapacity = cells;
  return true;
}

const char* sKernelName(int kernel)
{
  return kOpenCLKernelNames[kKernelIndex[kernel]];
}

// The object's kernel with its arguments, enqueued over width x height.
class KXSdfPass {
 public:
  // Arguments are chained on args() in the kernel's parameter order, then run() enqueues. Passes
  // of one kind share a kernel object; an enqueue captures the argument values, so the next pass
  // may set new ones while this one still waits.
  KXSdfPass(KXOpenCLMatteSDF* s, int kernel)
      : mSdf(s), mKernel(s->kernels[kernel]), mName(sKernelName(kernel)), mArgs(mKernel, mName)
  {
  }
  KXOpenCLArgs& args() { return mArgs; }
  // A failed argument surfaces here instead of at each call of the chain, and then nothing is
  // enqueued, since the kernel would lack that argument or keep an older one.
  PF_Err run(int width, int height)
  {
    const PF_Err err = mArgs.result();
    return err != PF_Err_NONE ? err
                              : kxOpenCLEnqueue2D(mSdf->queue, mKernel, width, height, KXOpenCLEnqueueStage(mName).text);
  }

 private:
  KXOpenCLMatteSDF* mSdf;
  cl_kernel mKernel;
  const char* mName;
  // Declared last because its initialiser reads mKernel and mName, and members are initialised in
  // declaration order.
  KXOpenCLArgs mArgs;
};

// The write blocks, so the caller's memory may be freed or changed as soon as this returns.
PF_Err sWrite(const KXOpenCLMatteSDF& s, cl_mem buffer, size_t bytes, const void* data, const char* stage)
{
  const cl_int status = kxOpenCL().enqueueWriteBuffer(s.queue, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
  return status == CL_SUCCESS ? PF_Err_NONE : kxOpenCLFailure(stage, status);
}

// A failure of a build that is not an OpenCL call: its text, and the code it gives.
PF_Err sSdfFailure(const char* what, PF_Err err)
{
  gKXLastOpenCLCompileError.setf("OpenCL SDF: %s (error %ld)", what, static_cast<long>(err));
  return err;
}

// The per-cell buffers for the input's grid, after the checks every build route shares.
PF_Err sPrepareGrid(KXOpenCLMatteSDF* s, int width, int height)
{
  if (!sGridFits(width, height)) return sSdfFailure("grid too large for the kernels' integers", PF_Err_OUT_OF_MEMORY);
  return sEnsurePixelBuffers(s, width * height) ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
}

// Every build route needs the program and its kernels (the distance-field ones, or all).
PF_Err sNeedKernels(const KXOpenCLMatteSDF& s, int count)
{
  return s.program && sHasKernels(s, count) ? PF_Err_NONE
                                            : sSdfFailure("no program or kernels", PF_Err_INTERNAL_STRUCT_DAMAGED);
}

}  // namespace

KXOpenCLMatteSDF::~KXOpenCLMatteSDF()
{
  kxOpenCLSdfRelease(this);
}

// Releasing the buffers clears dPackedSdf and the host copy but leaves ready alone, so the flag by
// itself would accept a field whose buffers are gone.
bool kxOpenCLSdfReadyForUse(const KXOpenCLMatteSDF* s)
{
  return s && s->ready && s->width > 1 && s->height > 1 && s->fullWidth > 1 && s->fullHeight > 1 && s->dPackedSdf &&
         !s->hostCopy.empty();
}

// Handles are nulled as they are released, so this also cleans up a partial set and may be called
// twice. The segment buffer, kernels and attachment stay, as they do not depend on the grid.
void kxOpenCLSdfReleaseBuffers(KXOpenCLMatteSDF* s)
{
  if (!s) return;
  const KXOpenCLCalls& cl = kxOpenCL();
  for (cl_mem& m : s->cells) {
    if (m) cl.releaseMemObject(m);
    m = nullptr;
  }
  if (s->dPackedSdf) cl.releaseMemObject(s->dPackedSdf);
  s->dPackedSdf = nullptr;
  s->pixelCapacity = 0;
  s->hostCopy.clear();
}

// Returns the object to its unattached state, also from a half-finished attach, because each
// handle is tested before its release. The device is only cleared, since attaching takes no
// reference to it.
void kxOpenCLSdfRelease(KXOpenCLMatteSDF* s)
{
  if (!s) return;
  const KXOpenCLCalls& cl = kxOpenCL();
  kxOpenCLSdfReleaseBuffers(s);
  if (s->dSegments) cl.releaseMemObject(s->dSegments);
  s->dSegments = nullptr;
  s->segmentCapacity = 0;
  for (cl_kernel& k : s->kernels) {
    if (k) cl.releaseKernel(k);
    k = nullptr;
  }
  if (s->program) cl.releaseProgram(s->program);
  if (s->queue) cl.releaseCommandQueue(s->queue);
  if (s->context) cl.releaseContext(s->context);
  s->program = nullptr;
  s->queue = nullptr;
  s->context = nullptr;
  s->device = nullptr;
  s->ready = 0;
}

// Filled slots are skipped, so repeated calls neither leak nor recreate kernels. On success the
// diagnostic is emptied, so that no text of an earlier failure remains.
bool kxOpenCLSdfEnsureKernels(KXOpenCLMatteSDF* s)
{
  if (!s || !s->program) return false;
  for (int i = 0; i < kKXOpenCLSdfKernelCount; ++i) {
    if (s->kernels[i]) continue;
    const char* name = kOpenCLKernelNames[kKernelIndex[i]];
    cl_int status = CL_INVALID_PROGRAM;
    s->kernels[i] = kxOpenCL().createKernel(s->program, name, &status);
    if (!s->kernels[i] || status != CL_SUCCESS) {
      gKXLastOpenCLCompileError.setf("OpenCL SDF kernel missing: %s (%lld)", name, static_cast<long long>(status));
      return false;
    }
  }
  gKXLastOpenCLCompileError.clear();
  return true;
}

// Attaching again to the same context, device and queue keeps the compiled program and the
// buffers. Any change releases everything first, because those objects belong to the old
// attachment; ready becomes 0 and the field must be built anew.
bool kxOpenCLSdfAttach(KXOpenCLMatteSDF* s, cl_context context, cl_device_id device, cl_command_queue queue)
{
  if (!s || !context || !device || !queue) return false;
  if (s->context == context && s->device == device && s->queue == queue && s->program &&
      sHasKernels(*s, kKXOpenCLSdfKernelCount)) {
    return true;
  }
  kxOpenCLSdfRelease(s);
  const KXOpenCLCalls& cl = kxOpenCL();
  cl_int status = cl.retainContext(context);
  if (status != CL_SUCCESS) {
    kxOpenCLFailure("retain SDF context", status);
    return false;
  }
  status = cl.retainCommandQueue(queue);
  if (status != CL_SUCCESS) {
    kxOpenCLFailure("retain SDF command queue", status);
    // s->context is not set yet, so kxOpenCLSdfRelease would not give this reference back.
    cl.releaseContext(context);
    return false;
  }
  s->context = context;
  s->device = device;
  s->queue = queue;

  const char* text = kxOpenCLKernelText();
  const size_t length = kxOpenCLKernelTextLength();
  s->program = cl.createProgramWithSource(context, 1, &text, &length, &status);
  if (!s->program || status != CL_SUCCESS) {
    kxOpenCLFailure("create SDF program", status, PF_Err_INTERNAL_STRUCT_DAMAGED);
    kxOpenCLSdfRelease(s);
    return false;
  }
  if (cl.buildProgram(s->program, 1, &device, nullptr, nullptr, nullptr) != CL_SUCCESS) {
    kxOpenCLRecordBuildLog(s->program, device);
    kxOpenCLSdfRelease(s);
    return false;
  }
  if (!kxOpenCLSdfEnsureKernels(s)) {
    kxOpenCLSdfRelease(s);
    return false;
  }
  return true;
}

// Fewer than one segment needs no buffer and counts as success, so true does not promise that
// dSegments exists. Growing discards the old records, so they must be written after this call. A
// failed creation leaves capacity 0, and the next call tries again.
bool kxOpenCLSdfEnsureSegmentBuffer(KXOpenCLMatteSDF* s, int segments)
{
  if (!s) return false;
  if (segments < 1 || (s->segmentCapacity >= segments && s->dSegments)) return true;
  if (s->dSegments) kxOpenCL().releaseMemObject(s->dSegments);
  s->dSegments = sCreateBuffer(*s, kKXGpuSdfSegmentBytes * static_cast<size_t>(segments), "dSegments");
  s->segmentCapacity = s->dSegments ? segments : 0;
  return s->dSegments != nullptr;
}

// Width and height count floats, not cells, which is what lets the jump flooding copy its integer
// pairs with a doubled width.
PF_Err kxOpenCLSdfCopyFloat(KXOpenCLMatteSDF* s, cl_mem source, cl_mem destination, int width, int height)
{
  KXSdfPass pass(s, kCopy);
  pass.args().mem(source).mem(destination).i32(width).i32(height);
  return pass.run(width, height);
}

// Each pass reads one buffer and writes the other, since a blur needs its neighbours' unmodified
// values. On success the result ends in buffer: six passes finish there by themselves, one pass
// finishes in the scratch and costs a copy. Zero passes change nothing.
PF_Err kxOpenCLSdfBlurPasses(KXOpenCLMatteSDF* s, cl_mem buffer, cl_mem scratch, int width, int height, int passes)
{
  cl_mem from = buffer;
  cl_mem to = scratch;
  for (int i = 0; i < passes; ++i) {
    KXSdfPass pass(s, kBlur);
    pass.args().mem(from).mem(to).i32(width).i32(height);
    const PF_Err err = pass.run(width, height);
    if (err != PF_Err_NONE) return err;
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in the scratch.
  return from == buffer ? PF_Err_NONE : kxOpenCLSdfCopyFloat(s, scratch, buffer, width, height);
}

// Halves the step down to 1 while alternating the two seed buffers. A start of 512 makes ten
// passes and ends in seedsA; a start of 1024 makes eleven and needs the copy, so callers can read
// seedsA in both cases.
PF_Err kxOpenCLSdfJfaPasses(int startStep, KXOpenCLMatteSDF* s, int width, int height, cl_mem seedsA, cl_mem seedsB)
{
  cl_mem from = seedsA;
  cl_mem to = seedsB;
  for (int step = startStep; step >= 1; step /= 2) {
    KXSdfPass pass(s, kJfaStep);
    pass.args().mem(from).mem(to).i32(width).i32(height).i32(step);
    const PF_Err err = pass.run(width, height);
    if (err != PF_Err_NONE) return err;
    std::swap(from, to);
  }
  // The seeds are pairs of integers: copied as a float grid twice as wide.
  return from == seedsA ? PF_Err_NONE : kxOpenCLSdfCopyFloat(s, seedsB, seedsA, 2 * width, height);
}

// No events link the enqueues, so the passes rely on the queue running them in order, and the
// blocking read at the end waits for them. A null coverage means that the calling route has
// already filled dCoverage on the device. Once the arguments are accepted, any early return leaves
// ready at 0.
PF_Err KXOpenCLMatteSDFBuild(KXOpenCLMatteSDF* s, const KXMatteSDFGpuBuildInput* input)
{
  if (!s || !input) return PF_Err_BAD_CALLBACK_PARAM;
  s->ready = 0;
  const int w = input->width;
  const int h = input->height;
  if (w <= 1 || h <= 1) return PF_Err_NONE;
  if (!s->context || !s->queue) return sSdfFailure("not attached to a device", PF_Err_INTERNAL_STRUCT_DAMAGED);
  PF_Err err = sNeedKernels(*s, kDistanceKernelCount);
  if (err != PF_Err_NONE) return err;
  // For a route that has just written dCoverage this asks for the same number of cells again, so
  // the buffers and their contents are kept.
  if ((err = sPrepareGrid(s, w, h)) != PF_Err_NONE) return err;
  if (input->segmentCount > 0 && !kxOpenCLSdfEnsureSegmentBuffer(s, input->segmentCount)) return PF_Err_OUT_OF_MEMORY;

  kxGpuSdfTakeGrid(s, *input);
  cl_mem* c = s->cells;
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (input->coverage &&
      (err = sWrite(*s, c[kKXSdfCoverage], cells * sizeof(float), input->coverage, "write SDF coverage")) !=
          PF_Err_NONE) {
    return err;
  }
  const bool segments = input->segmentCount > 0 && input->segments && s->dSegments;
  if (segments &&
      (err = sWrite(*s, s->dSegments, kKXGpuSdfSegmentBytes * static_cast<size_t>(input->segmentCount), input->segments,
                    "write SDF segments")) != PF_Err_NONE) {
    return err;
  }

  // The passes, in the order every back end runs them.
  if ((err = kxOpenCLSdfCopyFloat(s, c[kKXSdfCoverage], c[kKXSdfNormalCoverage], w, h)) != PF_Err_NONE) return err;
  // Only the copy is blurred, because the seed and assemble passes still read the original
  // dCoverage.
  if ((err = kxOpenCLSdfBlurPasses(s, c[kKXSdfNormalCoverage], c[kKXSdfNormalCoverageScratch], w, h, 6)) != PF_Err_NONE) {
    return err;
  }
  {
    KXSdfPass init(s, kJfaInit);
    init.args().mem(c[kKXSdfCoverage]).mem(c[kKXSdfInsideMask]).mem(c[kKXSdfInsideSeedsA]).mem(c[kKXSdfOutsideSeedsA]).i32(w).i32(h);
    if ((err = init.run(w, h)) != PF_Err_NONE) return err;
  }
  const int start = kxGpuSdfJfaStartStep(w, h);
  if ((err = kxOpenCLSdfJfaPasses(start, s, w, h, c[kKXSdfInsideSeedsA], c[kKXSdfInsideSeedsB])) != PF_Err_NONE) return err;
  if ((err = kxOpenCLSdfJfaPasses(start, s, w, h, c[kKXSdfOutsideSeedsA], c[kKXSdfOutsideSeedsB])) != PF_Err_NONE) return err;
  {
    KXSdfPass assemble(s, kAssemble);
    assemble.args().mem(c[kKXSdfInsideSeedsA]).mem(c[kKXSdfOutsideSeedsA]).mem(c[kKXSdfInsideMask]).mem(c[kKXSdfCoverage])
        .mem(c[kKXSdfDistancePx]).i32(w).i32(h);
    if ((err = assemble.run(w, h)) != PF_Err_NONE) return err;
  }
  // Refinement works on the assembled distance before it is blurred, and needs segments uploaded
  // in this call; whether it ran also decides how many blur passes follow.
  const bool refined = input->polygonRefine && input->segmentCount >= 1 && segments;
  if (refined) {
    KXSdfPass refine(s, kRefine);
    refine.args().mem(s->dSegments).mem(c[kKXSdfDistancePx]).i32(input->segmentCount).f32(input->edgeBandPx)
        .i32(input->exactBandGate ? 1 : 0).i32(w).i32(h).i32(input->originX).i32(input->originY);
    if ((err = refine.run(w, h)) != PF_Err_NONE) return err;
  }
  if ((err = kxOpenCLSdfBlurPasses(s, c[kKXSdfDistancePx], c[kKXSdfDistanceScratch], w, h,
                                   kxGpuSdfDistanceBlurPasses(refined))) != PF_Err_NONE) {
    return err;
  }
  // Normals are derived from a copy with one extra blur, so dDistancePx, which is packed later,
  // keeps its own smoothing. dDistanceScratch can be reused, as the earlier blur has left its
  // result in dDistancePx.
  if ((err = kxOpenCLSdfCopyFloat(s, c[kKXSdfDistancePx], c[kKXSdfNormalSource], w, h)) != PF_Err_NONE) return err;
  if ((err = kxOpenCLSdfBlurPasses(s, c[kKXSdfNormalSource], c[kKXSdfDistanceScratch], w, h, 1)) != PF_Err_NONE) return err;
  {
    KXSdfPass normals(s, kNormals);
    normals.args().mem(c[kKXSdfNormalSource]).mem(c[kKXSdfNormalCoverage]).mem(c[kKXSdfDistancePx]).mem(c[kKXSdfNormalX])
        .mem(c[kKXSdfNormalY]).i32(w).i32(h).i32(input->blendCoverageNormals ? 1 : 0);
    if ((err = normals.run(w, h)) != PF_Err_NONE) return err;
  }
  // The unblurred normals are set aside here because the next steps blur dNormalX and dNormalY in
  // place, and the edge-lock pass takes both versions.
  if ((err = kxOpenCLSdfCopyFloat(s, c[kKXSdfNormalX], c[kKXSdfEdgeNormalX], w, h)) != PF_Err_NONE) return err;
  if ((err = kxOpenCLSdfCopyFloat(s, c[kKXSdfNormalY], c[kKXSdfEdgeNormalY], w, h)) != PF_Err_NONE) return err;
  const int normalPasses = std::min(std::max(input->normalBlurPasses, 2), 6);
  if ((err = kxOpenCLSdfBlurPasses(s, c[kKXSdfNormalX], c[kKXSdfNormalScratch], w, h, normalPasses)) != PF_Err_NONE) return err;
  if ((err = kxOpenCLSdfBlurPasses(s, c[kKXSdfNormalY], c[kKXSdfNormalScratch], w, h, normalPasses)) != PF_Err_NONE) return err;
  {
    KXSdfPass lock(s, kEdgeLock);
    lock.args().mem(c[kKXSdfEdgeNormalX]).mem(c[kKXSdfEdgeNormalY]).mem(c[kKXSdfDistancePx]).mem(c[kKXSdfNormalX]).mem(c[kKXSdfNormalY])
        .i32(w).i32(h);
    if ((err = lock.run(w, h)) != PF_Err_NONE) return err;
  }
  {
    KXSdfPass pack(s, kPack);
    pack.args().mem(c[kKXSdfDistancePx]).mem(c[kKXSdfNormalX]).mem(c[kKXSdfNormalY]).mem(s->dPackedSdf).i32(w).i32(h);
    if ((err = pack.run(w, h)) != PF_Err_NONE) return err;
  }

  // Sized before the read because the read writes straight into this memory. An allocation failure
  // throws out of the build with ready still 0.
  s->hostCopy.assign(cells, PixelF{0.0f, 0.0f, 0.0f, 0.0f});
  const KXOpenCLCalls& cl = kxOpenCL();
  cl_int status = cl.enqueueReadBuffer(s->queue, s->dPackedSdf, CL_TRUE, 0, cells * sizeof(PixelF),
                                       s->hostCopy.data(), 0, nullptr, nullptr);
  if (status != CL_SUCCESS) return kxOpenCLFailure("read SDF readback", status);
  // The field is declared ready only once the queue has finished without an error; otherwise the
  // host copy is emptied, so kxOpenCLSdfReadyForUse rejects it.
  status = cl.finish(s->queue);
  if (status != CL_SUCCESS) {
    s->hostCopy.clear();
    gKXLastOpenCLCompileError.setf("%s: OpenCL error %lld", "finish SDF readback", static_cast<long long>(status));
    return kxOpenCLStatusToPFErr(status);
  }
  s->ready = 1;
  return PF_Err_NONE;
}

// Computes the coverage on the device from the segments, then hands over with a null coverage so
// that it is not overwritten. The segments stay in the input, so refinement can still run.
PF_Err KXOpenCLMatteSDFBuildFromSegments(KXOpenCLMatteSDF* s, const KXMatteSDFGpuBuildInput* input)
{
  if (!s || !input || !input->segments || input->segmentCount <= 0) return PF_Err_BAD_CALLBACK_PARAM;
  s->ready = 0;
  const int w = input->width;
  const int h = input->height;
  if (w <= 1 || h <= 1) return PF_Err_NONE;
  PF_Err err = sNeedKernels(*s, kKXOpenCLSdfKernelCount);
  if (err != PF_Err_NONE) return err;
  if ((err = sPrepareGrid(s, w, h)) != PF_Err_NONE) return err;
  if (!kxOpenCLSdfEnsureSegmentBuffer(s, input->segmentCount)) return PF_Err_OUT_OF_MEMORY;
  err = sWrite(*s, s->dSegments, kKXGpuSdfSegmentBytes * static_cast<size_t>(input->segmentCount), input->segments,
               "write SDF segments");
  if (err != PF_Err_NONE) return err;
  KXSdfPass coverage(s, kCoverageFromSegments);
  coverage.args().mem(s->dSegments).mem(s->cells[kKXSdfCoverage]).i32(input->segmentCount).i32(w).i32(h)
      .i32(input->originX).i32(input->originY);
  if ((err = coverage.run(w, h)) != PF_Err_NONE) return err;
  KXMatteSDFGpuBuildInput onDevice = *input;
  onDevice.coverage = nullptr;  // dCoverage already holds it
  return KXOpenCLMatteSDFBuild(s, &onDevice);
}

// The matte's origin and its alignment and fit flags go to the coverage pass alone; from there on
// the build works in the input's grid. rowPixels is separate from width, so the buffer's rows may
// be padded.
PF_Err KXOpenCLMatteSDFBuildFromMatteBuffer(KXOpenCLMatteSDF* s, cl_mem matte, int width, int height, int rowPixels,
                                            const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                            uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY,
                                            int outputOriginX, int outputOriginY)
{
  if (!s || !matte || !input) return PF_Err_BAD_CALLBACK_PARAM;
  s->ready = 0;
  if (input->width <= 1 || input->height <= 1) return PF_Err_NONE;
  PF_Err err = sNeedKernels(*s, kKXOpenCLSdfKernelCount);
  if (err != PF_Err_NONE) return err;
  // The coverage pass writes the input's whole grid: the buffers must hold it, whoever calls.
  if ((err = sPrepareGrid(s, input->width, input->height)) != PF_Err_NONE) return err;
  KXSdfPass coverage(s, kCoverageFromMatte);
  coverage.args().mem(matte).mem(s->cells[kKXSdfCoverage]).i32(input->width).i32(input->height).i32(outputOriginX)
      .i32(outputOriginY).i32(width).i32(height).i32(rowPixels).i32(matteOriginX).i32(matteOriginY)
      .i32(matteOutputAligned ? 1 : 0).i32(fitMatteToLayer ? 1 : 0);
  if ((err = coverage.run(input->width, input->height)) != PF_Err_NONE) return err;
  // The coverage now fills exactly this grid, so the field is given origin 0, 0 and a full size
  // equal to the grid, whatever the caller's input held.
  KXMatteSDFGpuBuildInput whole = *input;
  whole.coverage = nullptr;
  whole.originX = 0;
  whole.originY = 0;
  whole.fullWidth = input->width;
  whole.fullHeight = input->height;
  return KXOpenCLMatteSDFBuild(s, &whole);
}

// On success the caller owns *out and must release it; on failure *out is left untouched. Float
// worlds are packed on the host, while 8-bit and 16-bit rows are uploaded raw and expanded by a
// kernel: 1920 x 1080 at 8 bits sends 8294400 bytes instead of 33177600.
PF_Err kxOpenCLSdfUploadMatteWorld(KXOpenCLMatteSDF* s, const PF_LayerDef* world, KXGlassDepth depth, int width,
                                   int height, cl_mem* out)
{
  if (!s || !world || !out || width <= 1 || height <= 1) return PF_Err_BAD_CALLBACK_PARAM;
  const KXOpenCLCalls& cl = kxOpenCL();
  const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  cl_int status = CL_SUCCESS;
  if (depth == kKXGlassDepth32f) {
    std::vector<PixelF> pixels;
    const PF_Err err = kxCopyWorldToPackedF32(world, width, height, depth, &pixels);
    if (err != PF_Err_NONE) return err;
    cl_mem buffer = cl.createBuffer(s->context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, cells * sizeof(PixelF),
                                    pixels.data(), &status);
    if (!buffer || status != CL_SUCCESS) {
      if (buffer) cl.releaseMemObject(buffer);
      return kxOpenCLFailure("create SDF matte world buffer", status);
    }
    *out = buffer;
    return PF_Err_NONE;
  }
  const int packIndex = depth == kKXGlassDepth8u ? kPack8 : depth == kKXGlassDepth16u ? kPack16 : -1;
  if (packIndex < 0 || !s->kernels[packIndex]) {
    return sSdfFailure("no pack kernel for the matte world's depth", PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  std::vector<uint8_t> raw;
  PF_Err err = kxCopyWorldToRaw(world, width, height, depth, &raw);
  if (err != PF_Err_NONE) return err;
  cl_mem rawBuffer = cl.createBuffer(s->context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, raw.size(), raw.data(),
                                     &status);
  cl_mem packed = nullptr;
  if (rawBuffer && status == CL_SUCCESS) {
    packed = cl.createBuffer(s->context, CL_MEM_READ_WRITE, cells * sizeof(PixelF), nullptr, &status);
  }
  if (!rawBuffer || !packed || status != CL_SUCCESS) {
    err = kxOpenCLFailure(rawBuffer ? "create SDF packed matte buffer" : "create SDF raw matte buffer", status);
  } else {
    KXSdfPass pack(s, packIndex);
    pack.args().mem(rawBuffer).mem(packed).i32(width).i32(height).i32(width);
    err = pack.run(width, height);
  }
  if (rawBuffer) cl.releaseMemObject(rawBuffer);  // the queue keeps it until the pack has run
  if (err != PF_Err_NONE) {
    if (packed) cl.releaseMemObject(packed);
    return err;
  }
  *out = packed;
  return PF_Err_NONE;
}

PF_Err KXOpenCLMatteSDFBuildFromMatteWorld(KXOpenCLMatteSDF* s, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                                           const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                           uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY,
                                           int outputOriginX, int outputOriginY)
{
  if (!s || !matte || !input) return PF_Err_BAD_CALLBACK_PARAM;
  s->ready = 0;
  if (input->width <= 1 || input->height <= 1 || matte->width <= 1 || matte->height <= 1) return PF_Err_NONE;
  PF_Err err = sNeedKernels(*s, kKXOpenCLSdfKernelCount);
  if (err != PF_Err_NONE) return err;
  if ((err = sPrepareGrid(s, input->width, input->height)) != PF_Err_NONE) return err;
  const int w = std::max(matte->width, 1);
  const int h = std::max(matte->height, 1);
  cl_mem uploaded = nullptr;
  if ((err = kxOpenCLSdfUploadMatteWorld(s, matte, matteDepth, w, h, &uploaded)) != PF_Err_NONE) return err;
  // The uploaded matte goes back also when the build's host copy cannot be made.
  struct Release {
    cl_mem m;
    ~Release() { kxOpenCL().releaseMemObject(m); }
  } release{uploaded};
  return KXOpenCLMatteSDFBuildFromMatteBuffer(s, uploaded, w, h, w, input, matteOutputAligned, fitMatteToLayer,
                                              matteOriginX, matteOriginY, outputOriginX, outputOriginY);
}

// Tries two routes. The first prepares its input on the host; if that or its build fails, the
// second uploads the matte world and forms the coverage on the device over the whole output. True
// means a field that passes kxOpenCLSdfReadyForUse, so a grid too small to build counts as failure
// although its build returns no error.
bool kxOpenCLBuildRenderMatteSDF(KXOpenCLMatteSDF* s, PF_InData*, const PF_SmartRenderExtra*, const PF_LayerDef* matte,
                                 const std::vector<KXSelfPathShape>* outlines, const KXGlassRenderFrame& frame,
                                 KXGlassDepth matteDepth, int fullWidth, int fullHeight, int sdfMargin,
                                 int normalBlurPasses, double sdfScale)
{
  if (!s || !matte) return false;
  const bool needsMapping = !frame.matteOutputAligned && frame.externalMappingValid;

  // The base input: the whole output, the outlines as segments when there are any.
  std::vector<float> segments;
  KXMatteSDFGpuBuildInput base;
  std::memset(&base, 0, sizeof(base));
  // Outlines that yield no segments are treated as absent, so refinement is off and the normals
  // are blended with coverage instead.
  const bool withOutlines = outlines && !outlines->empty() && kxAppendGpuSdfSegments(*outlines, segments) &&
                            !segments.empty();
  if (withOutlines) {
    const std::pair<float, bool> policy = kxSelfSdfPolygonRefinePolicy(frame, sdfScale, *outlines);
    base.edgeBandPx = policy.first;
    base.exactBandGate = policy.second ? 1 : 0;
    base.segments = segments.data();
    base.segmentCount = static_cast<int>(segments.size() / kKXGpuSdfSegmentFloats);
  }
  base.width = base.fullWidth = fullWidth;
  base.height = base.fullHeight = fullHeight;
  base.polygonRefine = withOutlines ? 1 : 0;
  base.blendCoverageNormals = withOutlines ? 0 : 1;
  base.normalBlurPasses = normalBlurPasses;

  // The smart render hands CPU worlds: no host GPU world to build from directly.
  KXGpuSdfBuildScratch scratch;
  bool prepared = false;
  try {
    prepared = kxPrepareGpuSdfBuildInput(scratch, matte, outlines, frame, matteDepth, fullWidth, fullHeight, sdfMargin,
                                         normalBlurPasses, sdfScale);
  } catch (...) {
    prepared = false;
  }
  if (prepared && KXOpenCLMatteSDFBuild(s, &scratch.input) == PF_Err_NONE && kxOpenCLSdfReadyForUse(s)) return true;
  // The second route takes origins and a fit flag but no external mapping, so it cannot place a
  // matte that needs one.
  if (needsMapping) return false;
  return KXOpenCLMatteSDFBuildFromMatteWorld(s, matte, matteDepth, &base, frame.matteOutputAligned,
                                             frame.fitMatteToLayer, frame.matteOriginX, frame.matteOriginY,
                                             frame.outputOriginX, frame.outputOriginY) == PF_Err_NONE &&
         kxOpenCLSdfReadyForUse(s);
}

// ---- Per thread -------------------------------------------------------------------------------
PF_Err kxOpenCLSdfAttachToAEDevice(KXOpenCLMatteSDF* s, PF_InData* in_data, const PF_SmartRenderExtra* binding)
{
  if (!s || !binding || !binding->input || binding->input->what_gpu != PF_GPU_Framework_OPENCL) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Device data supplied with the render comes first; without it the thread's own data for that
  // device index is used. If that yields neither data nor an error, a code is substituted so that
  // null never reads as success.
  const KXOpenCLGpuData* data = static_cast<const KXOpenCLGpuData*>(binding->input->gpu_data);
  if (!data) {
    PF_Err made = PF_Err_NONE;
    data = kxOpenCLThreadDeviceData(in_data, binding->input->device_index, &made);
    if (!data) return made != PF_Err_NONE ? made : PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (!data->context || !data->device || !data->queue) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  return kxOpenCLSdfAttach(s, data->context, data->device, data->queue) ? PF_Err_NONE
                                                                         : PF_Err_INTERNAL_STRUCT_DAMAGED;
}

namespace {

// Ties the field's lifetime to the thread: at thread exit the field's destructor runs
// kxOpenCLSdfRelease and gives back the OpenCL objects.
struct KXThreadOpenCLSdf {
  KXOpenCLMatteSDF* sdf = nullptr;
  ~KXThreadOpenCLSdf() { delete sdf; }
};

}  // namespace

// The thread keeps ownership, so callers must not delete the result. Each call attaches again,
// which costs little for an unchanged device and recompiles the program after a change.
KXOpenCLMatteSDF* kxGetThreadLocalGpuSdf(PF_InData* in_data, const PF_SmartRenderExtra* binding)
{
  thread_local KXThreadOpenCLSdf holder;
  if (!holder.sdf) {
    std::unique_ptr<KXOpenCLMatteSDF> made(new KXOpenCLMatteSDF);
    if (kxOpenCLSdfAttachToAEDevice(made.get(), in_data, binding) != PF_Err_NONE) return nullptr;
    // Stored only after a successful attach: a failed first attempt is freed by made, and the next
    // call starts afresh.
    holder.sdf = made.release();
    return holder.sdf;
  }
  return kxOpenCLSdfAttachToAEDevice(holder.sdf, in_data, binding) == PF_Err_NONE ? holder.sdf : nullptr;
}
