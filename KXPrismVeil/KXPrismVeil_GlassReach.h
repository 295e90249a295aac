// How far the glass reaches: blocks of output pixels that the glass, its drop shadow and the outer
// Aqua 27 layers provably leave as the unrefracted input pixel, so that the composite can store the
// input there without shading. Decided from a lower bound of the analytic shapes' distance, or of a
// distance field's samples (its tile minimums), only where every mask is exactly zero or below the
// threshold at which it is skipped; a scheduling shortcut that never changes a stored value.
#pragma once

#include <cstdint>

#include "KXPrismVeil_Aqua27Layers.h"
#include "KXPrismVeil_EdgeProbe.h"
#include "KXPrismVeil_FieldTileBound.h"
#include "KXPrismVeil_Shadow.h"

// One place where the union must stay far enough: at (u - offsetU, v - offsetV) the union distance
// must exceed minUnion (layer widths).
struct KXGlassReachProbe {
  double offsetU;
  double offsetV;
  double minUnion;
};

struct KXGlassReach {
  bool usable;                 // a bounded silhouette with finite values, the shortcut not switched off
  // A distance field answers the probe and the reach's values are finite: usable once a tile bound
  // of its grid is attached (kxPrepareGlassReachField), read through `field` from then on.
  bool fieldSource;
  const KXFieldTileBound* field;
  double fieldScaleLow;        // full-resolution pixels per field pixel, at least and at most
  double fieldScaleHigh;
  double spanX;                // the compositor's spans and shifts of the glass reference:
  double spanY;                // output pixel x has u = (x + shiftX) / spanX
  double shiftX;
  double shiftY;
  double layerW;               // layer pixels per unit of u and v
  double layerH;
  double margin;               // rounding allowance, layer widths
  // A pixel whose analytic union distance exceeds this lies outside the glass's edge band whatever
  // its edge normal (layer widths); +infinity when the silhouette is not analytic or the shortcut
  // is switched off.
  double edgeBandLimit;
  // A pixel whose CPU field distance (field pixels, as the probe samples it) exceeds this lies
  // outside the glass's edge band whatever the probe's normal and factor; +infinity for any other
  // silhouette, render-to-full factors that are not usable, or the shortcut switched off.
  double fieldEdgeBandPx;
  KXMatteSDFGridView fieldView;  // that field's grids as its sampler reads them, when the limit is finite
  double edgeBand;             // the edge probe's limit for every source (layer widths)
  int probeCount;
  KXGlassReachProbe probes[2 + kKXAqua27LayerCount];  // the glass edge, the shadow, the outer layers
};

void kxPrepareGlassReach(const KXSilhouetteContext& silhouette, const KXShadowContext& shadow,
                         const KXAqua27Context& aqua, KXGlassReach* reach);

// The grids a field silhouette's sampler reads on the host (a CPU field's own, or the host's view
// of a GPU field's).
KXMatteSDFGridView kxGlassReachFieldView(const KXSilhouetteContext& silhouette);

// For a silhouette answered by a distance field: builds the tile minimums of the field's grid into
// `tiles` on `threads` threads (the calling one counted) and makes `reach` read them; `tiles`
// must outlive the reach's use and stay unchanged. Nothing for any other silhouette, and the reach
// stays unusable when the grid gives no bound (values that are not finite) or the field has no
// grid on the host.
void kxPrepareGlassReachField(const KXSilhouetteContext& silhouette, uint32_t threads, KXFieldTileBound* tiles,
                              KXGlassReach* reach);

// True when every output pixel (x, y) with x0 <= x <= x1 and y0 <= y <= y1 lies beyond the glass
// edge band, the drop shadow and every outer Aqua 27 layer, so that its glass pixel is the
// unrefracted input pixel.
bool kxGlassBlockUnreached(const KXGlassReach& reach, const KXSilhouetteContext& silhouette, int x0, int y0, int x1,
                           int y1);

// Test hook: false makes every later prepared reach unusable, so the composite shades every pixel.
void kxSetGlassReachShortcutForTest(bool enabled);
