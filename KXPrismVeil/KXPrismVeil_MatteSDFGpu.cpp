#include "KXPrismVeil_MatteSDFGpu.h"

#include "KXPrismVeil_MatteSDF.h"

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
