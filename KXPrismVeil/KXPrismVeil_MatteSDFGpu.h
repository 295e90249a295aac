// The GPU signed distance field handle, attached to the frame as matteSdfGpu. Its contents belong
// to the platform's GPU back end; no back end builds one in this form yet, so every handle answers
// not ready: sizes and origin 0, distance 1e6 (far outside), normal (1, 0), confidences 0.
#pragma once

struct KXMatteSDFGpu;

// C-style queries; every one accepts a null handle.
bool KXMatteSDFGpuReady(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuWidth(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuHeight(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuOriginX(const KXMatteSDFGpu* handle);
int KXMatteSDFGpuOriginY(const KXMatteSDFGpu* handle);
float KXMatteSDFGpuSampleDistancePx(const KXMatteSDFGpu* handle, double u, double v);
float KXMatteSDFGpuSampleCoverage(const KXMatteSDFGpu* handle, double u, double v);
// Every out-pointer may be null.
void KXMatteSDFGpuSampleProbe(const KXMatteSDFGpu* handle, double u, double v, float* distancePx,
                              float* normalX, float* normalY, float* edgeConfidence, float* frontConfidence);
void KXMatteSDFGpuSamplePackedDistanceNormal(const KXMatteSDFGpu* handle, double u, double v,
                                             float* distancePx, float* normalX, float* normalY);
