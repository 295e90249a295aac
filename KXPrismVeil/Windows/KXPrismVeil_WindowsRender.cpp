#include "KXPrismVeil_WindowsRender.h"

#include <memory>

#include "KXPrismVeil_CudaRender.h"
#include "KXPrismVeil_GpuBinding.h"
#include "KXPrismVeil_GpuDeviceLease.h"
#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuStepGuard.h"
#include "KXPrismVeil_GpuTrace.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_OpenCLMatteSDF.h"
#include "KXPrismVeil_OpenCLRender.h"
#include "KXPrismVeil_Orchestration.h"

namespace {

// What the GPU step of the shared stages needs beyond its own arguments, for the render running on
// this thread.
struct KXWindowsGpuStep {
  PF_InData* in_data = nullptr;
  const PF_SmartRenderExtra* extra = nullptr;  // the binding copy under a ready lease
  int route = kKXGpuRouteCpuOnly;
  KXGpuDeviceLease* lease = nullptr;
  bool ran = false;
  PF_Err gpuResult = PF_Err_NONE;
  bool released = false;
  PF_Err releaseResult = PF_Err_NONE;
  KXOpenCLMatteSDF* sdf = nullptr;  // the thread's OpenCL distance field, once fetched by this render
  bool sdfBuilt = false;            // this render built it and it passed the readiness test
  // The CUDA route's distance-field input, prepared on the CPU; the field itself is built on the
  // device inside the CUDA render. It points into the shared stages' scratch, which outlives the
  // GPU render.
  const KXMatteSDFGpuBuildInput* cudaSdfInput = nullptr;
};

thread_local KXWindowsGpuStep* tStep = nullptr;

// The GPU render of the shared stages. Whatever happens, the access goes back right after it; the
// shared stages are told the output is complete, so a failed attempt does not go on on the CPU here
// but in the retry, from the saved frame.
PF_Err sWindowsRenderCPUWorld(const PF_LayerDef* clear, const PF_LayerDef* frosted, const PF_LayerDef* matte,
                              PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth depth,
                              KXGlassDepth matteDepth)
{
  KXWindowsGpuStep* step = tStep;
  if (!step) return PF_Err_BAD_CALLBACK_PARAM;
  step->ran = true;
  if (step->route == kKXGpuRouteOpenCLCurrentDevice) {
    step->gpuResult = KXOpenCLRenderCPUWorld(step->in_data, step->extra, clear, frosted, matte, output, frame, depth,
                                             matteDepth, step->sdfBuilt ? step->sdf : nullptr);
  } else if (step->route == kKXGpuRouteCudaCurrent) {
    step->gpuResult = KXCudaRender(step->in_data, step->extra, clear, frosted, matte, output, frame, depth, matteDepth,
                                   step->cudaSdfInput);
  } else {
    step->gpuResult = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  step->released = true;
  step->releaseResult = step->lease->release();
  return PF_Err_NONE;
}

// ---- The OpenCL distance field in the shared distance-field stage ----------------------------
// The stage hands the back end an opaque context; here it stands for the thread's OpenCL field of
// the running render, which stays in the step and never goes on the frame. Only the OpenCL route
// builds on the device; any other route leaves the field to the CPU. An exception in a build (the
// host copies running out of memory above all) is a build that failed, after which the CPU builds
// the field, as on the CUDA route, whose field is built inside its render.

KXOpenCLMatteSDF* sStepSdf(KXMatteSDFGpu* context)
{
  KXWindowsGpuStep* step = tStep;
  return step && context && step->sdf && reinterpret_cast<void*>(context) == static_cast<void*>(step->sdf) ? step->sdf
                                                                                                           : nullptr;
}

// Runs one step of the OpenCL field; an exception that leaves it becomes its code, with its text
// in the diagnostic.
template <class Step>
PF_Err sOpenCLSdfGuarded(Step step)
{
  return kxGpuStepGuarded(gKXLastOpenCLCompileError, "OpenCL SDF", step);
}

KXMatteSDFGpu* sOpenCLSdfContext()
{
  KXWindowsGpuStep* step = tStep;
  if (!step || step->route != kKXGpuRouteOpenCLCurrentDevice) return nullptr;
  step->sdfBuilt = false;
  step->sdf = nullptr;
  sOpenCLSdfGuarded([step] {
    step->sdf = kxGetThreadLocalGpuSdf(step->in_data, step->extra);
    return PF_Err_NONE;
  });
  return reinterpret_cast<KXMatteSDFGpu*>(step->sdf);
}

// Runs one build of this render's field; it counts only when it returned 0 and the field passes
// the readiness test.
template <class Build>
int sOpenCLSdfBuild(KXMatteSDFGpu* context, Build build)
{
  KXOpenCLMatteSDF* sdf = sStepSdf(context);
  const PF_Err result = sdf ? sOpenCLSdfGuarded([&] { return build(sdf); }) : PF_Err_BAD_CALLBACK_PARAM;
  if (tStep) tStep->sdfBuilt = result == PF_Err_NONE && kxOpenCLSdfReadyForUse(sdf);
  return result;
}

int sOpenCLSdfBuildFromSegments(KXMatteSDFGpu* context, const KXMatteSDFGpuBuildInput* input)
{
  return sOpenCLSdfBuild(context, [&](KXOpenCLMatteSDF* sdf) { return KXOpenCLMatteSDFBuildFromSegments(sdf, input); });
}

// The smart render hands CPU worlds: there is no host GPU world to build from, on either route.
int sNoHostGpuWorld(KXMatteSDFGpu*, void*, KXGlassDepth, int, int, int, const KXMatteSDFGpuBuildInput*, uint8_t,
                    uint8_t, int, int, int, int)
{
  return PF_Err_BAD_CALLBACK_PARAM;
}

int sOpenCLSdfBuildFromInput(KXMatteSDFGpu* context, const KXMatteSDFGpuBuildInput* input)
{
  return sOpenCLSdfBuild(context, [&](KXOpenCLMatteSDF* sdf) { return KXOpenCLMatteSDFBuild(sdf, input); });
}

int sOpenCLSdfBuildFromMatteWorld(KXMatteSDFGpu* context, const PF_LayerDef* matte, KXGlassDepth matteDepth,
                                  const KXMatteSDFGpuBuildInput* input, uint8_t matteOutputAligned,
                                  uint8_t fitMatteToLayer, int matteOriginX, int matteOriginY, int outputOriginX,
                                  int outputOriginY)
{
  return sOpenCLSdfBuild(context, [&](KXOpenCLMatteSDF* sdf) {
    return KXOpenCLMatteSDFBuildFromMatteWorld(sdf, matte, matteDepth, input, matteOutputAligned, fitMatteToLayer,
                                               matteOriginX, matteOriginY, outputOriginX, outputOriginY);
  });
}

bool sOpenCLSdfReady(const KXMatteSDFGpu*)
{
  const KXWindowsGpuStep* step = tStep;
  return step && step->sdfBuilt && kxOpenCLSdfReadyForUse(step->sdf);
}

bool sOpenCLSdfWindow(KXSdfGridWindow* window)
{
  if (!sOpenCLSdfReady(nullptr)) return false;
  const KXOpenCLMatteSDF& sdf = *tStep->sdf;
  *window = KXSdfGridWindow{sdf.originX, sdf.originY, sdf.width, sdf.height};
  return true;
}

// ---- The CUDA distance field in the shared distance-field stage ------------------------------
// On the CUDA route the stage only prepares the field's input on the CPU: the CUDA render builds
// the field on the device from it and binds it as the glass kernels' matte. The context stands for
// the running render's step; a prepared input counts as the render's GPU distance field. The input
// carries the matte's coverage scanned on the CPU, as on the OpenCL route, so its window is the
// silhouette's padded bounds that the CPU field takes too: the magnification centre, which falls
// back to that window, is then the same on every route and in the CPU retry.

KXMatteSDFGpu* sCudaSdfContext()
{
  KXWindowsGpuStep* step = tStep;
  if (!step || step->route != kKXGpuRouteCudaCurrent) return nullptr;
  step->cudaSdfInput = nullptr;
  return reinterpret_cast<KXMatteSDFGpu*>(step);
}

int sCudaSdfPrepared(KXMatteSDFGpu* context, const KXMatteSDFGpuBuildInput* input)
{
  KXWindowsGpuStep* step = tStep;
  if (!step || !input || reinterpret_cast<void*>(context) != static_cast<void*>(step)) return PF_Err_BAD_CALLBACK_PARAM;
  step->cudaSdfInput = input;
  return PF_Err_NONE;
}

// The CUDA field has no route of its own from a whole matte world: without a prepared input the
// CPU builds the field.
int sCudaSdfNoMatteWorld(KXMatteSDFGpu*, const PF_LayerDef*, KXGlassDepth, const KXMatteSDFGpuBuildInput*, uint8_t,
                         uint8_t, int, int, int, int)
{
  return PF_Err_BAD_CALLBACK_PARAM;
}

bool sCudaSdfReady(const KXMatteSDFGpu*)
{
  const KXWindowsGpuStep* step = tStep;
  return step && step->cudaSdfInput;
}

bool sCudaSdfWindow(KXSdfGridWindow* window)
{
  const KXWindowsGpuStep* step = tStep;
  if (!step || !step->cudaSdfInput) return false;
  const KXMatteSDFGpuBuildInput& in = *step->cudaSdfInput;
  *window = KXSdfGridWindow{in.originX, in.originY, in.width, in.height};
  return true;
}

// The shared stages with this form's GPU steps: the distance field of the route's back end, built
// on the OpenCL device or prepared for the CUDA device, and the GPU render through the route.
const KXRenderBackEnd& sWindowsBackEnd(int route)
{
  static const KXRenderBackEnd openCL = [] {
    KXRenderBackEnd b = kxPlatformRenderBackEnd();
    b.gpuSdfContext = sOpenCLSdfContext;
    b.gpuSdfBuildFromSegments = sOpenCLSdfBuildFromSegments;
    b.gpuSdfBuildFromMatteMetalBuffer = sNoHostGpuWorld;
    b.gpuSdfBuild = sOpenCLSdfBuildFromInput;
    b.gpuSdfBuildFromMatteWorld = sOpenCLSdfBuildFromMatteWorld;
    b.gpuSdfReady = sOpenCLSdfReady;
    b.renderCPUWorld = sWindowsRenderCPUWorld;
    b.gpuSdfOnFrame = false;
    b.gpuSdfWindow = sOpenCLSdfWindow;
    return b;
  }();
  static const KXRenderBackEnd cuda = [] {
    KXRenderBackEnd b = openCL;
    b.gpuSdfContext = sCudaSdfContext;
    b.gpuSdfBuildFromSegments = sCudaSdfPrepared;
    b.gpuSdfBuild = sCudaSdfPrepared;
    b.gpuSdfBuildFromMatteWorld = sCudaSdfNoMatteWorld;
    b.gpuSdfReady = sCudaSdfReady;
    b.gpuSdfWindow = sCudaSdfWindow;
    return b;
  }();
  return route == kKXGpuRouteCudaCurrent ? cuda : openCL;
}

// Leaves this render's route and GPU result where a tool on the machine reads them. Only a pass
// that may use the GPU records; the retry, with the GPU off, keeps the failed attempt's record.
// A failed attempt names what this thread's back end left since the render started, never the
// shared text, which a render on another thread may have written since; a lease that stopped the
// GPU before any attempt leaves its own stop, taken from the lease.
void sRecordGpuStep(const KXWindowsGpuStep& step)
{
  const char* diagnostic = nullptr;
  char leaseStop[kKXLeaseStopTextSize];
  if (step.ran && step.gpuResult != PF_Err_NONE) {
    diagnostic = step.route == kKXGpuRouteCudaCurrent ? gKXLastCudaError.ownText()
                                                      : gKXLastOpenCLCompileError.ownText();
  } else if (!step.ran && step.lease->requested && step.lease->status != PF_Err_NONE) {
    kxLeaseStopText(*step.lease, leaseStop, sizeof(leaseStop));
    diagnostic = leaseStop;
  }
  kxRecordGpuRender(kxGpuRouteName(step.route), step.ran, step.gpuResult, diagnostic);
}

// Sets the release message and gives the error the render returns.
PF_Err sReleaseFailed(PF_InData* in_data, PF_OutData* out_data, PF_Err status, const PF_SmartRenderInput* inUse)
{
  kxSetLeaseReleaseMessage(in_data, out_data, status, inUse);
  return status == PF_Err_NONE ? PF_Err_BAD_CALLBACK_PARAM : status;
}

}  // namespace

PF_Err kxRenderGlassCommon(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame& frame, PF_LayerDef* output,
                           KXGlassDepth depth, KXGlassDepth matteDepth, unsigned char gpuAllowed,
                           PF_SmartRenderExtra* extra, bool* cpuRetry)
{
  if (cpuRetry) *cpuRetry = false;
  // A render that may try the GPU starts with no failure of its own: what an earlier render on
  // this thread left must not be taken for this one's.
  if (gpuAllowed) {
    gKXLastOpenCLCompileError.clearOwnText();
    gKXLastCudaError.clearOwnText();
  }

  KXGpuBinding binding;
  kxBindGpuDevice(frame, extra, &binding);
  const bool requested = gpuAllowed && binding.hasCopy;
  KXGpuDeviceLease lease(in_data, requested ? &binding.extraCopy : extra, requested);
  PF_SmartRenderExtra* inUse = lease.ready() ? &binding.extraCopy : extra;
  const PF_SmartRenderInput* inUseInput = inUse ? inUse->input : nullptr;
  if (requested && !lease.ready() && lease.releaseFailed) {
    return sReleaseFailed(in_data, out_data, lease.status, inUseInput);
  }

  KXWindowsGpuStep step;
  step.in_data = in_data;
  step.extra = inUse;
  step.route = kxGpuRouteFor(frame, inUseInput);
  step.lease = &lease;
  KXWindowsGpuStep* const previous = tStep;
  tStep = &step;
  PF_Err err = PF_Err_NONE;
  try {
    err = kxRenderGlassCommonOn(sWindowsBackEnd(step.route), in_data, out_data, frame, output, depth, matteDepth,
                                lease.ready() ? 1 : 0, inUse);
  } catch (...) {
    tStep = previous;
    throw;
  }
  tStep = previous;

  // The access goes back after the GPU step whether or not it ran.
  if (!step.released && lease.accessHeld) {
    step.released = true;
    step.releaseResult = lease.release();
  }
  if (gpuAllowed) sRecordGpuStep(step);
  if (step.releaseResult != PF_Err_NONE) return sReleaseFailed(in_data, out_data, step.releaseResult, inUseInput);
  if (step.ran && step.gpuResult == PF_Interrupt_CANCEL) return PF_Interrupt_CANCEL;
  if (step.ran && step.gpuResult != PF_Err_NONE) {
    if (cpuRetry) *cpuRetry = true;
    return PF_Err_NONE;
  }
  return err;
}

PF_Err kxRenderGlassWithCpuRetry(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame& frame,
                                 PF_LayerDef* output, KXGlassDepth depth, KXGlassDepth matteDepth,
                                 unsigned char gpuAllowed, PF_SmartRenderExtra* extra)
{
  // The frame is large (256 shape slots): its copy lives on the heap.
  const std::unique_ptr<KXGlassRenderFrame> saved(new KXGlassRenderFrame(frame));
  bool cpuRetry = false;
  const PF_Err err = kxRenderGlassCommon(in_data, out_data, frame, output, depth, matteDepth, gpuAllowed, extra,
                                         &cpuRetry);
  if (err != PF_Err_NONE || !cpuRetry) return err;
  frame = *saved;
  return kxRenderGlassCommon(in_data, out_data, frame, output, depth, matteDepth, 0, extra, &cpuRetry);
}
