#include "KXPrismVeil_MatteSDF.h"

namespace {

void sWriteFarOutside(float* distancePx, float* normalX, float* normalY)
{
  if (distancePx) *distancePx = kKXMatteSDFFarOutside;
  if (normalX) *normalX = 1.0f;
  if (normalY) *normalY = 0.0f;
}

}  // namespace

bool KXMatteSDF::build(const PF_LayerDef*, int, int, KXGlassDepth, int, int, int, int, uint8_t, int, int, uint8_t,
                       const kx_prerender_bounds::ExternalMattePixelMapping*, int, int)
{
  return false;
}

void KXMatteSDF::refineEdgeFromShapes(const std::vector<KXSelfPathShape>&, float, int, bool) {}

kx_prerender_bounds::ExternalMattePixelMapping kxExternalMattePixelMapping(const KXGlassRenderFrame& frame,
                                                                          const PF_LayerDef* matte)
{
  if (!matte || !frame.externalMappingValid) {
    return kx_prerender_bounds::ExternalMattePixelMapping{};
  }
  const kx_prerender_bounds::FloatRect effect{frame.externalEffectX, frame.externalEffectY,
                                              frame.externalEffectX + frame.externalEffectWidth,
                                              frame.externalEffectY + frame.externalEffectHeight};
  return kx_prerender_bounds::makeExternalMattePixelMapping(
      kxPreRenderExternalReferenceFull(frame), effect, frame.surfaceRenderToFullX, frame.surfaceRenderToFullY,
      frame.matteOriginX, frame.matteOriginY, matte->width, matte->height);
}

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
