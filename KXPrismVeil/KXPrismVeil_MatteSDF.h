// The CPU signed distance field of a coverage matte, attached to the frame as matteSdf. This form
// has no build yet, so a field is never ready and every query gives the not-ready answer: far
// outside (1e6), normal (1, 0), confidences 0, coverage 0, sizes and origin 0.
#pragma once

struct KXMatteSDF {
  int width = 0;       // grid size in cells
  int height = 0;
  int fullWidth = 0;   // size of the output the grid lies in
  int fullHeight = 0;
  int originX = 0;     // output pixel of cell (0, 0)
  int originY = 0;

  bool ready() const { return false; }
};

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
