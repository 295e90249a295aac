#include "KXPrismVeil_MatteSDF.h"

namespace {

void sWriteFarOutside(float* distancePx, float* normalX, float* normalY)
{
  if (distancePx) *distancePx = kKXMatteSDFFarOutside;
  if (normalX) *normalX = 1.0f;
  if (normalY) *normalY = 0.0f;
}

}  // namespace

bool KXMatteSDFReady(const KXMatteSDF* field) { return field && field->ready(); }

int KXMatteSDFWidth(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->width : 0; }
int KXMatteSDFHeight(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->height : 0; }
int KXMatteSDFOriginX(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->originX : 0; }
int KXMatteSDFOriginY(const KXMatteSDF* field) { return KXMatteSDFReady(field) ? field->originY : 0; }

float KXMatteSDFSampleCoverage(const KXMatteSDF* /*field*/, double /*u*/, double /*v*/) { return 0.0f; }

void KXMatteSDFSampleProbe(const KXMatteSDF* /*field*/, double /*u*/, double /*v*/, float* distancePx,
                           float* normalX, float* normalY, float* edgeConfidence, float* frontConfidence)
{
  sWriteFarOutside(distancePx, normalX, normalY);
  if (edgeConfidence) *edgeConfidence = 0.0f;
  if (frontConfidence) *frontConfidence = 0.0f;
}

void KXMatteSDFSamplePackedDistanceNormal(const KXMatteSDF* /*field*/, double /*u*/, double /*v*/,
                                          float* distancePx, float* normalX, float* normalY)
{
  sWriteFarOutside(distancePx, normalX, normalY);
}
