// The CPU signed distance field of a coverage matte, attached to the frame as matteSdf. This form
// has no build yet, so a field is never ready and every query gives the not-ready answer: far
// outside (1e6), normal (1, 0), confidences 0, coverage 0, sizes and origin 0.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_SelfMatte.h"
#include "host_types.h"

struct KXMatteSDF {
  int width = 0;       // grid size in cells
  int height = 0;
  int fullWidth = 0;   // size of the output the grid lies in
  int fullHeight = 0;
  int originX = 0;     // output pixel of cell (0, 0)
  int originY = 0;

  bool ready() const { return false; }

  // The field of `matte` (matteWidth x matteHeight, matteDepth) over the part of a
  // fullWidth x fullHeight output where it can have coverage, plus marginPx. The matte is read at
  // an output pixel as the flags, origins and mapping (may be null) say. False leaves the field
  // not ready; in this form every build is refused.
  bool build(const PF_LayerDef* matte, int matteWidth, int matteHeight, KXGlassDepth matteDepth, int fullWidth,
             int fullHeight, int outputOriginX, int outputOriginY, uint8_t matteOutputAligned, int matteOriginX,
             int matteOriginY, uint8_t fitMatteToLayer,
             const kx_prerender_bounds::ExternalMattePixelMapping* mapping, int marginPx, int normalBlurPasses);
  // Corrects the distances near the edge from the exact Self Layer outlines (output pixels) within
  // edgeBandPx; with exactBandGate every cell within the band of an outline is corrected, else
  // only cells already that near the edge. Nothing for a field that is not ready.
  void refineEdgeFromShapes(const std::vector<KXSelfPathShape>& outlines, float edgeBandPx, int normalBlurPasses,
                            bool exactBandGate);
};

// The mapping from effect render pixels into a matte world that is not output-aligned: invalid
// (all zero) without a world or a valid external mapping in the frame.
kx_prerender_bounds::ExternalMattePixelMapping kxExternalMattePixelMapping(const KXGlassRenderFrame& frame,
                                                                          const PF_LayerDef* matte);

// Far outside: the distance of a field that is not ready.
constexpr float kKXMatteSDFFarOutside = 1e6f;

// C-style queries; every one accepts a null field.
bool KXMatteSDFReady(const KXMatteSDF* field);
int KXMatteSDFWidth(const KXMatteSDF* field);
int KXMatteSDFHeight(const KXMatteSDF* field);
int KXMatteSDFOriginX(const KXMatteSDF* field);
int KXMatteSDFOriginY(const KXMatteSDF* field);
float KXMatteSDFSampleCoverage(const KXMatteSDF* field, double u, double v);
// Every out-pointer may be null.
void KXMatteSDFSampleProbe(const KXMatteSDF* field, double u, double v, float* distancePx, float* normalX,
                           float* normalY, float* edgeConfidence, float* frontConfidence);
void KXMatteSDFSamplePackedDistanceNormal(const KXMatteSDF* field, double u, double v, float* distancePx,
                                          float* normalX, float* normalY);
