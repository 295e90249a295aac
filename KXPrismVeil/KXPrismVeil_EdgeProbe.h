// The two questions every shaded pixel asks of the silhouette: how far is the nearest edge and which
// way does it face (the probe), and how much of a point is covered (the coverage). Answered from the
// analytic shapes, a GPU or CPU distance field, or, with neither, by bisection on the coverage of a
// matte or source world.
#pragma once

#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_ShapeSDF.h"

struct KXGlassProbe {
  double distance;             // negative inside; layer widths (analytic, fields) or UV (bisection)
  double normalX;              // outward edge normal, x right, y up
  double normalY;
  double edgeConfidence;       // 0..1: how far the normal can be trusted for refraction
  double highlightConfidence;  // 0..1: how much the edge can carry Fresnel and glare light
};

// The 12 unit directions (cos(2 pi k / 12), sin(2 pi k / 12)), k = 0 .. 11.
extern const double kxProbeDirectionTable[12][2];

// A distance of distancePx distance-field pixels, measured along the sampled (not normalised)
// normal, in full-resolution pixels; 0 when anything is not finite or a factor is not positive.
double kxRenderDistanceToFullPx(double distancePx, double normalX, double normalY, double renderToFullX,
                                double renderToFullY);

// How much an edge with edge confidence e and front confidence f can carry light.
double kxHighlightConfidence(double edgeConfidence, double frontConfidence);

// Which silhouette answers the probe and the coverage of a frame, decided once per frame.
enum KXSilhouetteSource : int {
  kKXSilhouetteAnalytic = 1,   // shapeSource 1: the union of the shape slots
  kKXSilhouetteGpuField = 2,   // a ready GPU distance field
  kKXSilhouetteCpuField = 3,   // a ready CPU distance field
  kKXSilhouetteCoverage = 4    // bisection on the coverage of a matte or source world
};

// How a point of the output reads the matte world when the coverage comes from a world.
enum KXMatteAddressing : int {
  kKXMatteNone = 0,        // no matte world: Self Layer reads nothing, else the input's alpha
  kKXMatteAligned = 1,     // the matte is aligned with the output buffer
  kKXMatteMapped = 2,      // Matte Layer mode with the stored mapping
  kKXMatteSameGrid = 3,    // fitted to the layer, or the output's own size
  kKXMatteCentred = 4      // centred on the output at its own pixel size
};

// The per-frame constants of the probe and the coverage. Built once per frame; reads the frame
// through a pointer, so the frame must outlive it and stay unchanged while it is used.
struct KXSilhouetteContext {
  const KXGlassRenderFrame* frame;
  int depth;
  KXSilhouetteSource source;
  bool fieldReady;             // a GPU or CPU distance field is ready
  int width;                   // frame width and height
  int height;
  KXGlassReference reference;  // the rectangle texture coordinates refer to
  KXMatteSDFGridView fieldView;  // the ready field's grids, addressed in the reference
  double layerW;               // max(layerWidth, 1)
  double renderToFullX;
  double renderToFullY;
  double probeStepU;           // 4 reference pixels (analytic probe)
  double probeStepV;
  double pixelU;               // 1 reference pixel (bisection normal)
  double pixelV;
  // coverage from a world
  KXMatteAddressing matteAddressing;
  const PF_LayerDef* coverageWorld;  // the matte world, or the input world without one
  int coverageWidth;           // grid that addresses coverageWorld
  int coverageHeight;
  double outputSpanX;          // the reference's span, max(width, 2) - 1
  double outputSpanY;
  double matteLimitX;          // largest matte pixel position (0 for a matte under 2 pixels)
  double matteLimitY;
  double matteSpanX;           // max(matteWidth - 1, 1)
  double matteSpanY;
  kx_prerender_bounds::ExternalMattePixelMapping mapping;
  // the analytic union (filled for shapeSource 1 only)
  KXShapeUnionContext shapeUnion;
};

void kxPrepareSilhouetteContext(const KXGlassRenderFrame& frame, int depth, KXSilhouetteContext* ctx);

// The analytic union of the frame's slots at (u, v), layer-width units.
inline double kxSilhouetteUnionSDF(const KXSilhouetteContext& ctx, double u, double v)
{
  return kxShapeUnionSDF_UV(u, v, ctx.shapeUnion);
}

KXGlassProbe kxDistanceProbe(const KXSilhouetteContext& ctx, double u, double v);
// kxDistanceProbe of the analytic silhouette at (u, v) whose union there, kxSilhouetteUnionSDF(ctx,
// u, v), the caller has already worked out: the same probe without evaluating the union twice.
KXGlassProbe kxAnalyticProbeWithDistance(const KXSilhouetteContext& ctx, double u, double v, double distance);
// The rows of the analytic probe's four neighbours of points on row v: lanes (v, v, v + step,
// v - step) of the union's rows.
void kxPrepareAnalyticProbeRows(const KXSilhouetteContext& ctx, double v, KXShapeUnionRows* rows);
// kxAnalyticProbeWithDistance at (u, v) with its neighbours' unions from the rows of v: the same
// probe. avx2 as for kxShapeUnionSDF_Rows4.
KXGlassProbe kxAnalyticProbeFromRows(const KXSilhouetteContext& ctx, const KXShapeUnionRows& rows, double u,
                                     double distance, bool avx2);
double kxSampleSilhouetteCoverage(const KXSilhouetteContext& ctx, double u, double v);
bool kxSampleRasterSdfDistanceFullPx(const KXSilhouetteContext& ctx, double u, double v, double* fullPx);

// The same queries straight from a frame (they build the per-frame constants on every call).
KXGlassProbe kxDistanceProbe(double u, double v, const KXGlassRenderFrame& frame, int depth);
double kxSampleSilhouetteCoverage(double u, double v, const KXGlassRenderFrame& frame, int depth);
bool kxSampleRasterSdfDistanceFullPx(double u, double v, const KXGlassRenderFrame& frame, double* fullPx);

// The mapping from effect render pixels into the frame's matte buffer; invalid (all zero) without
// a matte world or a valid external mapping.
kx_prerender_bounds::ExternalMattePixelMapping kxExternalMattePixelMappingForCoverage(
    const KXGlassRenderFrame& frame);
