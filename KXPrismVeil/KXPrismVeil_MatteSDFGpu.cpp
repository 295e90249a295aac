#include "KXPrismVeil_MatteSDFGpu.h"

#include "KXPrismVeil_FieldTileBound.h"
#include "KXPrismVeil_MatteSDF.h"

// The macOS form builds the field with Metal (Mac/KXPrismVeil_MatteSDFGpuMetal.cpp). In the Windows
// form no handle is ever made, and every build is refused as a call without a handle is.
#if !KX_PLATFORM_MACOS

KXMatteSDFGpu* KXMatteSDFGpuCreate() { return nullptr; }

void KXMatteSDFGpuDestroy(KXMatteSDFGpu* /*handle*/) {}

int KXMatteSDFGpuBuild(KXMatteSDFGpu* /*handle*/, const KXMatteSDFGpuBuildInput* /*input*/)
{
  return PF_Err_BAD_CALLBACK_PARAM;
}

int KXMatteSDFGpuBuildFromSegments(KXMatteSDFGpu* /*handle*/, const KXMatteSDFGpuBuildInput* /*input*/)
{
  return PF_Err_BAD_CALLBACK_PARAM;
}

int KXMatteSDFGpuBuildFromMatteWorld(KXMatteSDFGpu* /*handle*/, const PF_LayerDef* /*matte*/, KXGlassDepth,
                                     const KXMatteSDFGpuBuildInput* /*input*/, uint8_t, uint8_t, int, int, int, int)
{
  return PF_Err_BAD_CALLBACK_PARAM;
}

int KXMatteSDFGpuBuildFromMatteMetalBuffer(KXMatteSDFGpu* /*handle*/, void* /*buffer*/, KXGlassDepth, int, int, int,
                                           const KXMatteSDFGpuBuildInput* /*input*/, uint8_t, uint8_t, int, int,
                                           int, int)
{
  return PF_Err_BAD_CALLBACK_PARAM;
}

bool KXMatteSDFGpuReady(const KXMatteSDFGpu* /*handle*/) { return false; }
int KXMatteSDFGpuWidth(const KXMatteSDFGpu* /*handle*/) { return 0; }
int KXMatteSDFGpuHeight(const KXMatteSDFGpu* /*handle*/) { return 0; }
int KXMatteSDFGpuOriginX(const KXMatteSDFGpu* /*handle*/) { return 0; }
int KXMatteSDFGpuOriginY(const KXMatteSDFGpu* /*handle*/) { return 0; }

float KXMatteSDFGpuSampleDistancePx(const KXMatteSDFGpu* /*handle*/, double /*u*/, double /*v*/)
{
  return kKXMatteSDFFarOutside;
}

float KXMatteSDFGpuSampleCoverage(const KXMatteSDFGpu* /*handle*/, double /*u*/, double /*v*/) { return 0.0f; }

void KXMatteSDFGpuSampleProbe(const KXMatteSDFGpu* /*handle*/, double u, double v, float* distancePx,
                              float* normalX, float* normalY, float* edgeConfidence, float* frontConfidence)
{
  // the same not-ready answer as the CPU field's
  KXMatteSDFSampleProbe(nullptr, u, v, distancePx, normalX, normalY, edgeConfidence, frontConfidence);
}

void KXMatteSDFGpuSamplePackedDistanceNormal(const KXMatteSDFGpu* /*handle*/, double u, double v,
                                             float* distancePx, float* normalX, float* normalY)
{
  KXMatteSDFSamplePackedDistanceNormal(nullptr, u, v, distancePx, normalX, normalY);
}

KXMatteSDFGridView kxMatteSdfGpuSampledView(const KXMatteSDFGpu* /*handle*/)
{
  return KXMatteSDFGridView{0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
}
#endif
