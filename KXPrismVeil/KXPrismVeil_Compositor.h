// The glass pixel: for one output pixel, the backdrop with its drop shadow and outer Aqua 27
// layers, and inside or near the glass the refracted, magnified, frosted and spectrally split
// backdrop, tinted, with the inner Aqua 27 layers, the Fresnel edge light and the highlight,
// blended over the shadowed backdrop with an anti-aliased edge.
//
// Everything constant over a frame lives in KXGlassFrameContext, built once per frame by
// kxPrepareGlassFrameContext; the per-pixel functions taking the context do only per-pixel work.
// The forms taking the frame build a context on every call and give the same results.
#pragma once

#include "KXPrismVeil_EdgeProbe.h"
#include "KXPrismVeil_GlassReach.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_Sampling.h"
#include "KXPrismVeil_Shadow.h"

struct KXGlassBasePixel {
  KXColor content;             // glass colour before tint and lights; the shadowed backdrop when inactive
  KXColor bgShadowed;          // backdrop with the drop shadow and the outer Aqua 27 layers
  KXGlassProbe probe;          // with the normal turned into view space when the frame asks for it
  double edgeAA;               // 0..1 anti-aliased glass coverage
  double highlightConfidence;  // 0..1
  int active;                  // 1 within twice the edge width of the glass
};

// Optical size of the glass in full-resolution and render pixels.
struct KXGlassScale {
  double shortFull;
  double shortRender;
  double longFull;
  double longRender;
};

// Result of the refraction model at one depth below the edge.
struct KXRefractionEval {
  double offsetPx;
  double edgeH;
  double confidence;
  double dispersionGain;
};

// Per-frame constants of the refraction model.
struct KXRefractionContext {
  double ior;
  double legacyThickness;
  double modernThickness;
  double refRenderH;           // reference height in render pixels, scales the legacy offset
  double travel;               // scales the modern offset
  int segment;                 // 0 legacy (model <= 0.05), 1 blend, 2 modern (model >= 0.20)
  double segmentWeight;        // legacy: 2 - ease; blend: s; modern: k
};

// One of the 24 wavelength bands of the spectral gather.
struct KXSpectralBand {
  double wR, wG, wB, wA;       // linear RGB of the wavelength and its luminance
  double axis;                 // -1 at 400 nm, 0 at 550 nm, +1 at 700 nm
  double tapSpread;            // 0.35 + 0.65 * |axis|
};

enum { kKXSpectralBandCount = 24, kKXFrostSpiralTableSize = 64 };

// Per-frame constants of the backdrop fetch.
struct KXBackdropFetchContext {
  const PF_LayerDef* clearWorld;    // backdropWorld, or inputWorld without one
  const PF_LayerDef* frostedWorld;
  bool frostedAlike;                // the frosted world is read at the clear world's taps
  // Both worlds alike and at least 2 x 2: the pair of reads needs no per-fetch test of the worlds.
  bool pairInGrid;
  double pairOriginX, pairOriginY;  // the clear world's origin
  double pairLastX, pairLastY;      // its width - 1 and height - 1
  int depth;
  double originX;                   // the glass reference's origin and spans: texture
  double originY;                   // coordinates address the layer through them
  double spanX;                     // max(reference width - 1, 1)
  double spanY;
  int visibility;                   // 0 never, 1 always, 2 inside the backdrop bounds
  double boundsLeft, boundsTop, boundsRight, boundsBottom;  // inclusive pixel limits
  bool spiral;                      // frost by the per-pixel spiral (no frosted world)
  int spiralCount;
  double spiralWeightSum;
  double spiralOffU[kKXFrostSpiralTableSize];  // first taps; later ones are worked out on the fly
  double spiralOffV[kKXFrostSpiralTableSize];
  double spiralWeight[kKXFrostSpiralTableSize];
  double spiralRadius;              // frostRadiusPx / max(layerWidth, 1)
};

struct KXGlassFrameContext {
  const KXGlassRenderFrame* frame;
  int depth;
  int width;                   // the output buffer
  int height;
  // The glass reference (kxGlassReferenceOf): output pixel x has u = (x + shiftX) / spanX, and
  // per-pixel offsets in texture units are pixels over its width and height.
  double shiftX;
  double shiftY;
  double spanX;                // max(reference width - 1, 1)
  double spanY;
  double widthD;               // the reference's width and height
  double heightD;
  double layerW;               // max(layerWidth, 1)
  const PF_LayerDef* unrefractedWorld;
  bool unrefractedPixels;      // the world is there with data and at least one pixel
  int64_t unrefractedShiftX;   // output pixel x lies at world column x + shift
  int64_t unrefractedShiftY;
  bool projectNormals;
  double m[16];                // surfaceLayerToView, row-major
  double renderToFullX;
  double renderToFullY;
  KXGlassScale scale;
  KXRefractionContext refraction;
  bool magnify;                // magnification other than 1
  double magnifyScale;
  double magnifyCenterU;
  double magnifyCenterV;
  double spectralSplit;
  bool frostBlurEdge;
  KXSpectralBand bands[kKXSpectralBandCount];
  // tint, Fresnel, glare
  bool tint;
  double tintR, tintG, tintB, tintK;
  bool fresnel;
  double fresnelR2;            // (500 / max(range, 1))^2
  double fresnelHardness;      // hardness / 100
  double fresnelFactor;        // percent
  bool glare;
  double glareG2;
  double glareHardness;
  double glareAngle;           // radians, the angle reduced to [-180, 180] degrees first
  double glareFarGain;         // 1.2 * opposite / 100
  double glareIntensity;       // percent
  double glareExponent;        // 0.1 + 2 * sharpness / 100
  KXBackdropFetchContext fetch;
  KXShadowContext shadow;
  KXAqua27Context aqua;
  KXSilhouetteContext silhouette;
  KXGlassReach reach;          // blocks of pixels the glass and its shadows leave as the input
  bool laneFetch;              // the spectral gather reads and sums two channels at a time
  bool pixelShortcuts;         // work shared between the steps of a pixel and across pixels
  bool avx2Gather;             // the spectral gather and frost mix in their AVX2 form, where it applies
  bool avx2Unions;             // the shape unions over rows in their AVX2 form
};

// Fills ctx for shading the frame's worlds of the given depth. The frame must outlive ctx and keep
// its values while ctx is used; only postBlurSource is read at pixel time, so it may be attached
// after preparing. The context is large (the shape union holds every slot): keep one per frame on
// the heap or the stack of the stage, shared read-only by its threads.
void kxPrepareGlassFrameContext(const KXGlassRenderFrame& frame, int depth, KXGlassFrameContext* ctx);

// Test hook: with false, contexts prepared afterwards gather the spectral bands one channel at a
// time, the reference form; true (the default) restores the two-channel form. Same bytes either way.
void kxSetGlassLaneFetchForTest(bool enabled);

// Test hook: with false, contexts prepared afterwards (and the composite over them) take the
// reference path: every pixel evaluates each step on its own and is stored one channel at a time,
// also in the blocks the glass leaves as the input. true (the default) restores the shortcuts:
// a union worked out once per point from terms shared along a row, the unshaded blocks copied row
// by row, and the taps' pixel reads shared. Same bytes either way.
void kxSetGlassPixelShortcutsForTest(bool enabled);

KXGlassBasePixel kxComputeGlassBasePixel(const KXGlassFrameContext& ctx, int x, int y);
KXColor kxComputeGlassPixel(const KXGlassFrameContext& ctx, int x, int y);
// kxComputeGlassPixel of pixels x0 .. x1 (both inclusive) of row y into out[0 .. x1 - x0].
void kxComputeGlassPixelRun(const KXGlassFrameContext& ctx, int y, int x0, int x1, KXColor* out);
// The glass content feeding the post blur; coverage (may be null) gets clamp(edgeAA, 0, 1) for an
// active pixel and 0 otherwise.
KXColor kxComputeGlassPostSourcePixel(const KXGlassFrameContext& ctx, int x, int y, double* coverage);

// The unrefracted input pixel (x, y) as the glass pixel carries it, transparent where the output lies
// outside the input world's pixels; kxComputeGlassPixel gives exactly
// this wherever kxGlassBlockUnreached(ctx.reach, ctx.silhouette, ...) holds.
KXColor kxComputeGlassUnrefractedPixel(const KXGlassFrameContext& ctx, int x, int y);

KXGlassBasePixel kxComputeGlassBasePixel(int x, int y, const KXGlassRenderFrame& frame, int depth);
KXColor kxComputeGlassPixel(int x, int y, const KXGlassRenderFrame& frame, int depth);
KXColor kxComputeGlassPostSourcePixel(int x, int y, const KXGlassRenderFrame& frame, int depth,
                                      double* coverage);

// The backdrop at UV point (u, v) moved by (offU, offV), clear or frosted, with the magnification
// visibility rule.
void kxPrepareBackdropFetch(const KXGlassRenderFrame& frame, int depth, KXBackdropFetchContext* ctx);
KXColor kxFetchMagnifiedBackdropPB(const KXBackdropFetchContext& ctx, double u, double v, double offU,
                                   double offV, bool frosted);
KXColor kxFetchMagnifiedBackdropPB(double u, double v, double offU, double offV, const KXGlassRenderFrame& frame,
                                   int depth, bool frosted);

// Pieces of the shading with their own worked values.
KXGlassScale kxOpticalGlassScale(const KXGlassRenderFrame& frame);
// The glass's size in full-resolution and render pixels where no shape slot sets it: a stable
// size (enclosure, matte content, optics reference) when one holds, else a matte kept at its own
// pixel size; false when the layer and output sizes apply. The kernel parameter fill hands the
// kernels the same size.
struct KXGlassOpticalSize {
  double fullW;
  double fullH;
  double renderW;
  double renderH;
};
bool kxGlassOpticalSizeWithoutShapes(const KXGlassRenderFrame& frame, KXGlassOpticalSize* size);
// The highlight angle in degrees reduced to one turn, [-180, 180]: the far-side test of the glare
// holds only in that range, and Aqua 27's unbounded offset can carry the angle beyond it.
double kxReduceGlareAngleDeg(double degrees);
void kxPrepareRefraction(const KXGlassRenderFrame& frame, const KXGlassScale& scale, KXRefractionContext* ctx);
KXRefractionEval kxEvaluateRefractionModel(const KXRefractionContext& ctx, double distance, double depthPx,
                                           double edgeConfidence);
// Linear sRGB of a wavelength in nanometres (negative parts set to 0).
void kxWavelengthLinearRgb(double lambdaNm, double* r, double* g, double* b);
double kxSpectralAxis(double lambdaNm);
