#include "KXPrismVeil_Orchestration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_FrostRegion.h"
#include "KXPrismVeil_Composite.h"
#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_MagnificationCenter.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MetalRender.h"
#include "KXPrismVeil_PerfLog.h"
#include "KXPrismVeil_PostBlur.h"
#include "KXPrismVeil_PreRender.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_ProjectedMatte.h"
#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfSdfPolicy.h"
#if defined(KX_PLATFORM_WINDOWS)
#include "Windows/KXPrismVeil_SourceCompAlpha.h"
#endif

namespace {

enum {
  kSourceShapes = 1,
  kSourceMatteLayer = 2,
  kSourceSelfLayer = 3,
  kRenderPathCpuOnly = 2
};

const double kMinFrostPx = 0.01;
const double kMinPostBlurPx = 0.001;
const double kMinReachFullPx = 12.0;
// The distance-field margin never needs more; the bound keeps the integer sound for any frame.
const double kMaxSdfMargin = 1 << 20;

// v when it is finite and positive, else 0.
double sPositive(double v)
{
  return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

PF_PixelFormat sPixelFormatOfDepth(KXGlassDepth depth)
{
  switch (depth) {
    case kKXGlassDepth32f: return PF_PixelFormat_ARGB128;
    case kKXGlassDepth16u: return PF_PixelFormat_ARGB64;
    default: return PF_PixelFormat_ARGB32;
  }
}

A_long sBytesPerPixel(KXGlassDepth depth)
{
  return depth == kKXGlassDepth32f ? 16 : depth == kKXGlassDepth16u ? 8 : 4;
}

KXMatteSDFGpu* sThreadGpuSdfContext()
{
  KXThreadGpuSdfHolder& holder = kxGetThreadLocalGpuSdf();
  if (!holder.sdf) {
    holder.sdf = KXMatteSDFGpuCreate();  // a failed creation is tried again by the next render
  }
  return holder.sdf;
}

// The stage times of one render; taken only while the logger's frame switch is on.
struct KXStageTimes {
  explicit KXStageTimes(bool on) : enabled(on) {}
  double lap()
  {
    if (!enabled) return 0.0;
    const double now = kx_perf_now_ms();
    const double elapsed = now - last;
    last = now;
    return elapsed;
  }
  bool enabled;
  double last = 0.0;
  double pickBackdrop = 0.0, frostPrep = 0.0, selfMatte = 0.0, matteStage = 0.0, gpuSdf = 0.0, cpuSdf = 0.0,
         gpuRender = 0.0, postBlur = 0.0, cpuComposite = 0.0;
};

// Gives back what the render attached for the composite alone, on every way out.
struct KXPostBlurDetach {
  explicit KXPostBlurDetach(KXGlassRenderFrame& f) : frame(f) {}
  ~KXPostBlurDetach() { frame.postBlurSource = nullptr; }
  KXPostBlurDetach(const KXPostBlurDetach&) = delete;
  KXPostBlurDetach& operator=(const KXPostBlurDetach&) = delete;
  KXGlassRenderFrame& frame;
};

void sAttachMatte(KXGlassRenderFrame& frame, PF_LayerDef* world, int width, int height, uint8_t aligned,
                  int originX, int originY)
{
  frame.matteWorld = world;
  frame.matteWidth = width;
  frame.matteHeight = height;
  frame.matteOutputAligned = aligned;
  frame.matteOriginX = originX;
  frame.matteOriginY = originY;
}

void sAttachMatteWorld(KXGlassRenderFrame& frame, PF_LayerDef* world)
{
  sAttachMatte(frame, world, world->width, world->height, 1, world->origin_x, world->origin_y);
}

// The host's GPU matte route: only a 32-bit matte that the host keeps as a GPU world in its BGRA
// float format, rows a whole number of pixels apart, has a device buffer to build from. Any
// missing suite (an integer thrown by the suite holders) means this route does not apply.
bool sHostGpuMatteBuffer(PF_InData* in_data, PF_LayerDef* matte, KXGlassDepth matteDepth, void** buffer)
{
  *buffer = nullptr;
  if (!in_data || !matte || matte->width <= 0 || matte->height <= 0 || matte->rowbytes <= 0 ||
      matteDepth != kKXGlassDepth32f) {
    return false;
  }
  try {
    KXSuiteScope<PF_WorldSuite2> worlds(in_data, kPFWorldSuite, kPFWorldSuiteVersion2);
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    if (!worlds->PF_GetPixelFormat || worlds->PF_GetPixelFormat(matte, &format) != PF_Err_NONE ||
        format != PF_PixelFormat_GPU_BGRA128 || matte->rowbytes % 16 != 0 ||
        static_cast<int64_t>(matte->rowbytes) < 16 * static_cast<int64_t>(matte->width)) {
      return false;
    }
    KXSuiteScope<PF_GPUDeviceSuite1> devices(in_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
    if (!devices->GetGPUWorldData ||
        devices->GetGPUWorldData(in_data->effect_ref, matte, buffer) != PF_Err_NONE) {
      *buffer = nullptr;
    }
  } catch (PF_Err) {
    *buffer = nullptr;
  }
  return *buffer != nullptr;
}

}  // namespace

KXThreadGpuSdfHolder::~KXThreadGpuSdfHolder()
{
  KXMatteSDFGpuDestroy(sdf);
}

KXThreadGpuSdfHolder& kxGetThreadLocalGpuSdf()
{
  thread_local KXThreadGpuSdfHolder holder;
  return holder;
}

const KXRenderBackEnd& kxPlatformRenderBackEnd()
{
  static const KXRenderBackEnd backEnd = {
      sThreadGpuSdfContext,   KXMatteSDFGpuBuildFromSegments,   KXMatteSDFGpuBuildFromMatteMetalBuffer,
      KXMatteSDFGpuBuild,     KXMatteSDFGpuBuildFromMatteWorld, KXMatteSDFGpuReady,
      KXMetalRenderCPUWorld,
  };
  return backEnd;
}

KXRenderDerived kxRenderDerivedQuantities(const KXGlassRenderFrame& frame)
{
  KXRenderDerived d;
  d.renderScale = kxScaleRadiusToOutputPx(frame, 1.0);
  d.frostPx = kxScaleRadiusToOutputPx(frame, frame.frostRadiusPx);

  const double rx = frame.surfaceRenderToFullX > 0.0 ? 1.0 / frame.surfaceRenderToFullX : 1.0;
  const double ry = frame.surfaceRenderToFullY > 0.0 ? 1.0 / frame.surfaceRenderToFullY : 1.0;
  d.sdfScale = std::max(std::max(rx, ry), 1e-6);

  double reach = std::max(sPositive(kxGeneratedOutputSupportFullPx(&frame)), sPositive(frame.refractionThicknessPx));
  if (frame.fresnelFactor > 0.001) reach = std::max(reach, sPositive(frame.fresnelRangePx));
  if (frame.glareIntensity > 0.001) reach = std::max(reach, sPositive(frame.glareRangePx));
  d.reachFullPx = std::max(reach, kMinReachFullPx);

  const double margin = std::ceil(d.reachFullPx * d.sdfScale) + 6.0;
  d.sdfMargin = static_cast<int>(margin < kMaxSdfMargin ? margin : kMaxSdfMargin);

  const double passes = std::ceil(frame.refractionThicknessPx * d.sdfScale * 0.1);
  d.normalBlurPasses = !(passes >= 5.0) ? 4 : passes > 16.0 ? 16 : static_cast<int>(passes);
  return d;
}

PF_LayerDef* kxPickBackgroundFrame(PF_InData* in_data, KXGlassDepth depth)
{
  if (!in_data || in_data->appl_id != PF_APPL_ID_PRMR) return nullptr;
  const PF_LayerDef* frame = nullptr;
  PF_PixelFormat format = static_cast<PF_PixelFormat>(-1);
  try {
    KXSuiteHandler suites(in_data);
    const PF_BackgroundFrameSuite1* background = suites.backgroundFrameSuite1();
    if (!background->GetBackgroundFrame ||
        background->GetBackgroundFrame(in_data->effect_ref, &frame, &format) != PF_Err_NONE) {
      return nullptr;
    }
  } catch (PF_Err) {
    return nullptr;
  }
  // The frame is read with the pixel size of the render's depth: a frame in any other format, or
  // one whose rows cannot hold its width, would be read past its buffer. The layer serves instead.
  if (!frame || format != sPixelFormatOfDepth(depth) || !frame->data || frame->width <= 0 ||
      frame->height <= 0 ||
      static_cast<int64_t>(frame->rowbytes) < static_cast<int64_t>(frame->width) * sBytesPerPixel(depth)) {
    return nullptr;
  }
  // Only read: the backdrop is never written.
  return const_cast<PF_LayerDef*>(frame);
}

PF_Err kxRenderGlassCommon(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame& frame,
                           PF_LayerDef* output, KXGlassDepth depth, KXGlassDepth matteDepth,
                           unsigned char gpuAllowed, PF_SmartRenderExtra* extra)
{
  return kxRenderGlassCommonOn(kxPlatformRenderBackEnd(), in_data, out_data, frame, output, depth, matteDepth,
                               gpuAllowed, extra);
}

PF_Err kxRenderGlassCommonOn(const KXRenderBackEnd& backEnd, PF_InData* in_data, PF_OutData* out_data,
                             KXGlassRenderFrame& frame, PF_LayerDef* output, KXGlassDepth depth,
                             KXGlassDepth matteDepth, unsigned char gpuAllowed, PF_SmartRenderExtra* extra)
{
  if (!output || !frame.inputWorld) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const KXPerfFrameScope perfScope(frame.perfFrameEnabled);
  KXStageTimes times(kx_perf_frame_enabled());
  times.lap();

  const int W = output->width;
  const int H = output->height;
  const bool gpuPath = gpuAllowed && frame.renderPath != kRenderPathCpuOnly;
  PF_Err err = PF_Err_NONE;

  // Objects owned by this call; what the frame points at lives here until the call returns.
  KXGpuSdfBuildScratch scratch;
  std::vector<float> segments;
  KXMatteSDF cpuSdf;
  KXBlurredBackdrop frost;
  KXProjectedMatteFrame projected;
  std::vector<double> postBlurred;
  const KXPostBlurDetach postBlurDetach(frame);

  // 1. Backdrop.
  PF_LayerDef* background = kxPickBackgroundFrame(in_data, depth);
  frame.backdropWorld = background ? background : frame.inputWorld;
  kxUpdateOpticsReference(&frame, in_data, frame.backdropWorld);
  const KXRenderDerived derived = kxRenderDerivedQuantities(frame);
  times.pickBackdrop = times.lap();

  // 2. Early frost: only when no GPU attempt can follow, for the GPU frosts itself. Nothing before
  // the composite reads the frosted copy, so it is made after the magnification centre (step 9),
  // when the silhouette and the centre tell which of its pixels the glass can read.

  // 3. Self Layer matte. With a GPU attempt ahead the outlines go to the GPU unrasterised. The
  // silhouette is made as far beyond the output as the field reads it, so that a render of part of
  // the layer (a band, a tile) sees the silhouette there, not an edge along its own border.
  // A strip one pixel wide or high has its silhouette made as for two pixels, the second within
  // the margin around it.
  const int selfW = std::max(W, 2);
  const int selfH = std::max(H, 2);
  const bool self = frame.shapeSource == kSourceSelfLayer;
  const uint8_t rasterizeNow = gpuPath && self ? 0 : 1;
  KXSelfMatteFrame selfMatte(in_data, depth, selfW, selfH, frame.outputOriginX, frame.outputOriginY, 0,
                             self ? 1 : 0, frame.inputWorld, depth, rasterizeNow,
                             frame.selfPlaneValid ? &frame.selfPlaneLayerToView : nullptr,
                             frame.selfPlaneProjected);
  if (self) {
    selfMatte.coveragePadPx = kxSdfWindowPadPx(derived.sdfMargin);
    selfMatte.acquire(depth, selfW, selfH, rasterizeNow);
  }
  PF_LayerDef* selfWorld = nullptr;
  if (selfMatte.coverageReady) {
    selfWorld = &selfMatte.coverageWorld;
  } else if (self && selfMatte.preferRasterGpu) {
    selfMatte.ensureRasterized(depth);
    if (selfMatte.coverageReady) selfWorld = &selfMatte.coverageWorld;
  }
  if (selfMatte.hostError != PF_Err_NONE) return selfMatte.hostError;
#if defined(KX_PLATFORM_WINDOWS)
  if (selfMatte.sourceCompositionError != PF_Err_NONE) {
    return kxSelfSourceCompositionFailed(in_data, out_data, selfMatte.sourceCompositionError);
  }
#else
  (void)out_data;
#endif
  const std::vector<KXSelfPathShape>& outlines = selfMatte.outlines();
  times.selfMatte = times.lap();

  // 4. Matte stage: a projected silhouette becomes an output-aligned matte, or none at all. The
  // built-in shapes are drawn as far beyond the output as the field reads them, as the Self Layer
  // silhouette is, so that a piece of the layer, down to a one-row strip, has the whole render's
  // field.
  if (frame.shapeSource == kSourceShapes && frame.surfaceProjected && !frame.shapesInViewSpace) {
    projected.coveragePadPx = kxSdfWindowPadPx(derived.sdfMargin);
    projected.acquireBuiltin(in_data, depth, frame, W, H);
    if (projected.ready) {
      frame.shapeSource = kSourceMatteLayer;
      sAttachMatteWorld(frame, &projected.world);
      frame.surfaceProjected = 0;
      frame.shapesInViewSpace = 1;
      matteDepth = depth;
    } else {
      kxDisableSilhouette(frame);  // a projected matte that cannot be built: no glass this render
    }
  } else if (frame.shapeSource == kSourceMatteLayer && frame.surfaceProjected && frame.matteWorld &&
             !frame.matteOutputAligned) {
    projected.acquire(in_data, frame.matteWorld, matteDepth, depth, frame, W, H);
    if (projected.ready) {
      sAttachMatteWorld(frame, &projected.world);
      frame.surfaceProjected = 0;
      matteDepth = depth;
    } else {
      kxDisableSilhouette(frame);  // a projected matte that cannot be built: no glass this render
    }
  }
  kxProjectBuiltinRenderShapesToView(frame);

  const bool shapes = frame.shapeSource == kSourceShapes;
  const bool useSelfSegments = frame.shapeSource == kSourceSelfLayer && !selfWorld && selfMatte.geometryStored &&
                               !outlines.empty();
  if (!shapes) {
    if (frame.shapeSource == kSourceMatteLayer && frame.matteWorld) {
      PF_LayerDef* matte = frame.matteWorld;
      const bool placed = frame.matteOutputAligned || frame.externalMappingValid;
      sAttachMatte(frame, matte, matte->width, matte->height, frame.matteOutputAligned,
                   placed ? matte->origin_x : 0, placed ? matte->origin_y : 0);
    } else if (frame.shapeSource == kSourceSelfLayer && selfWorld) {
      sAttachMatteWorld(frame, selfWorld);
      matteDepth = depth;
    } else if (useSelfSegments) {
      sAttachMatte(frame, nullptr, W, H, 1, frame.outputOriginX, frame.outputOriginY);
      matteDepth = depth;
    } else if (frame.shapeSource == kSourceSelfLayer) {
      sAttachMatteWorld(frame, frame.inputWorld);  // the layer's own alpha
      matteDepth = depth;
    } else {
      sAttachMatte(frame, nullptr, 0, 0, 1, 0, 0);
      matteDepth = depth;
    }
  }
  const bool needsMapping = !frame.matteOutputAligned && frame.externalMappingValid;
  const bool usePolygons = frame.shapeSource == kSourceSelfLayer && !frame.selfRasterize && !outlines.empty();
  times.matteStage = times.lap();

  // 5. GPU distance field: the first route whose build succeeds and reports ready counts.
  bool gpuSdfCounted = false;
  if (!shapes && gpuPath && (frame.matteWorld || useSelfSegments)) {
    KXMatteSDFGpu* context = backEnd.gpuSdfContext();
    auto counts = [&](int result) { return result == PF_Err_NONE && backEnd.gpuSdfReady(context); };
    if (context && useSelfSegments) {
      try {
        if (kxPrepareGpuSdfSegmentInput(scratch, outlines, frame, W, H, derived.sdfMargin, derived.normalBlurPasses,
                                        derived.sdfScale, !frame.selfRasterize)) {
          gpuSdfCounted = counts(backEnd.gpuSdfBuildFromSegments(context, &scratch.input));
        }
      } catch (...) {
        gpuSdfCounted = false;
      }
    } else if (context) {
      KXMatteSDFGpuBuildInput base;
      std::memset(&base, 0, sizeof(base));
      base.width = W;
      base.height = H;
      base.fullWidth = W;
      base.fullHeight = H;
      if (usePolygons) {
        kxAppendGpuSdfSegments(outlines, segments);  // none when there are too many to address
        const std::pair<float, bool> policy = kxSelfSdfPolygonRefinePolicy(frame, derived.sdfScale, outlines);
        base.edgeBandPx = policy.first;
        base.exactBandGate = policy.second ? 1 : 0;
        base.segments = segments.empty() ? nullptr : segments.data();
        base.segmentCount = static_cast<int>(segments.size() / kKXGpuSdfSegmentFloats);
      }
      base.polygonRefine = usePolygons ? 1 : 0;
      base.normalBlurPasses = derived.normalBlurPasses;
      base.blendCoverageNormals = usePolygons ? 0 : 1;
      PF_LayerDef* matte = frame.matteWorld;

      void* hostBuffer = nullptr;
      if (!needsMapping && sHostGpuMatteBuffer(in_data, matte, matteDepth, &hostBuffer)) {
        gpuSdfCounted = counts(backEnd.gpuSdfBuildFromMatteMetalBuffer(
            context, hostBuffer, kKXGlassDepth32f, std::max(matte->width, 1), std::max(matte->height, 1),
            matte->rowbytes / 16, &base, frame.matteOutputAligned, frame.fitMatteToLayer, frame.matteOriginX,
            frame.matteOriginY, frame.outputOriginX, frame.outputOriginY));
      }
      if (!gpuSdfCounted) {
        bool prepared = false;
        try {
          prepared = kxPrepareGpuSdfBuildInput(scratch, matte, usePolygons ? &outlines : nullptr, frame, matteDepth,
                                               W, H, derived.sdfMargin, derived.normalBlurPasses, derived.sdfScale);
        } catch (...) {
          prepared = false;
        }
        if (prepared) gpuSdfCounted = counts(backEnd.gpuSdfBuild(context, &scratch.input));
      }
      if (!gpuSdfCounted && !needsMapping) {
        gpuSdfCounted = counts(backEnd.gpuSdfBuildFromMatteWorld(
            context, matte, matteDepth, &base, frame.matteOutputAligned, frame.fitMatteToLayer, frame.matteOriginX,
            frame.matteOriginY, frame.outputOriginX, frame.outputOriginY));
      }
    }
    if (gpuSdfCounted && backEnd.gpuSdfOnFrame) frame.matteSdfGpu = context;
  }
  times.gpuSdf = times.lap();

  // 6. CPU distance field, when the GPU built none (and after a failed GPU render, step 8).
  auto buildCpuField = [&]() {
    if (useSelfSegments && selfMatte.ensureRasterized(depth)) {
      if (selfMatte.coverageReady) {
        sAttachMatteWorld(frame, &selfMatte.coverageWorld);
      } else {
        sAttachMatte(frame, nullptr, 0, 0, 1, 0, 0);
      }
      matteDepth = depth;
    }
    if (frame.matteWorld) {
      kx_prerender_bounds::ExternalMattePixelMapping mapping{};
      if (needsMapping) mapping = kxExternalMattePixelMapping(frame, frame.matteWorld);
      if (cpuSdf.build(frame.matteWorld, frame.matteWidth, frame.matteHeight, matteDepth, W, H,
                       frame.outputOriginX, frame.outputOriginY, frame.matteOutputAligned, frame.matteOriginX,
                       frame.matteOriginY, frame.fitMatteToLayer, mapping.valid ? &mapping : nullptr,
                       derived.sdfMargin, derived.normalBlurPasses)) {
        frame.matteSdf = &cpuSdf;
        if (frame.shapeSource == kSourceSelfLayer && !frame.selfRasterize) {
          const std::pair<float, bool> policy = kxSelfSdfPolygonRefinePolicy(frame, derived.sdfScale, outlines);
          cpuSdf.refineEdgeFromShapes(outlines, policy.first, derived.normalBlurPasses, policy.second);
        }
      }
    }
  };
  if (!shapes && !gpuSdfCounted) buildCpuField();
  times.cpuSdf = times.lap();

  // 7. Magnification centre.
  KXSdfGridWindow gpuWindow = {0, 0, 0, 0};
  const bool gpuWindowKnown = gpuSdfCounted && backEnd.gpuSdfWindow && backEnd.gpuSdfWindow(&gpuWindow);
  kxUpdateMagnificationCenter(frame, &selfMatte, gpuWindowKnown ? &gpuWindow : nullptr);

  // 8. GPU render, when a silhouette is ready for it. A failure of any kind goes on on the CPU.
  bool gpuRendered = false;
  const bool gpuSdfReady = gpuSdfCounted && backEnd.gpuSdfReady(frame.matteSdfGpu);
  if (gpuPath && (frame.shapeSource == kSourceShapes || gpuSdfReady || KXMatteSDFReady(frame.matteSdf) ||
                  frame.matteWorld)) {
    gpuRendered = backEnd.renderCPUWorld(frame.backdropWorld, frame.frostedWorld, frame.matteWorld, output, &frame,
                                         depth, matteDepth) == PF_Err_NONE;
  }
  if (!gpuRendered && gpuSdfCounted) {
    // The CPU stages that follow give the CPU Only frame, so they read the field the CPU builds and
    // the centre worked out from it: over the GPU's field the frame would be neither route's.
    frame.matteSdfGpu = nullptr;
    buildCpuField();
    kxUpdateMagnificationCenter(frame, &selfMatte, nullptr);
  }
  times.gpuRender = times.lap();

  if (!gpuRendered) {
    // 2 and 9. The frosted copy, when no GPU attempt was to follow or the GPU was to frost but did
    // not render: only the pixels the glass can read are frosted.
    if (!frame.frostedWorld && derived.frostPx > kMinFrostPx) {
      const KXFrostRegion region = kxFrostReadRegion(frame, depth, frame.backdropWorld, W, H);
      frost.acquireOwned(frame.backdropWorld, depth, derived.frostPx, &region);
      if (frost.valid) frame.frostedWorld = &frost.world;
    }
    times.frostPrep = times.lap();

    // 11. One worker lease for the post blur and the composite.
    const KXCpuWorkerLease lease(kxCpuWorkerRequest(W, H));
    const uint32_t workers = lease.granted + 1;

    // 12. Post blur.
    bool composite = true;
    frame.postBlurSource = nullptr;
    if (frame.postBlurRadiusPx > kMinPostBlurPx) {
      try {
        kxBuildPostBlurredContent(frame, depth, W, H, workers, postBlurred);
        if (!postBlurred.empty()) frame.postBlurSource = postBlurred.data();
      } catch (...) {
        frame.postBlurSource = nullptr;
        err = PF_Err_OUT_OF_MEMORY;
        composite = false;
      }
    }
    times.postBlur = times.lap();

    // 13. CPU composite.
    if (composite) {
      err = kxCompositeGlassOutput(frame, output, depth, W, H, lease.granted);
    }
    frame.postBlurSource = nullptr;
    times.cpuComposite = times.lap();
  }

  // 14. Clean-up: the owned objects go with this scope, the logger switch with perfScope.
  if (times.enabled) {
    kx_perf_log("render-common",
                "pickBackdrop=%.3f frostPrep=%.3f selfMatte=%.3f matteStage=%.3f gpuSdf=%.3f cpuSdf=%.3f "
                "gpuRender=%.3f postBlur=%.3f cpuComposite=%.3f gpu=%d fw=%ld",
                times.pickBackdrop, times.frostPrep, times.selfMatte, times.matteStage, times.gpuSdf, times.cpuSdf,
                times.gpuRender, times.postBlur, times.cpuComposite, gpuRendered ? 1 : 0,
                static_cast<long>(extra && extra->input ? extra->input->what_gpu : 0));
  }
  return err;
}
