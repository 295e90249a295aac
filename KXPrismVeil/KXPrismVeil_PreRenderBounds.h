// Rectangle mathematics of pre-render: what the effect can produce, what it must read, and how a
// matte layer maps onto the effect layer. Rectangles are half-open pixel rectangles, y down. A
// double becomes an integer coordinate by floor (left, top) or ceiling (right, bottom), clamped to
// the 32-bit range; a value that is not finite becomes 0.
#pragma once

#include <cstdint>

#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

struct PF_InData;

namespace kx_prerender_bounds {

// Empty when x1 <= x0 or y1 <= y0; an empty result is always (0, 0, 0, 0).
struct Rect {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
};

struct FloatRect {
  double x0;
  double y0;
  double x1;
  double y1;
};

struct Point {
  double x;
  double y;
};

// A projected point; the plane point is (x / w, y / w).
struct HomogeneousPoint {
  double x;
  double y;
  double w;
};

enum {
  kEnclosureOk = 0,
  kEnclosureInvalidInput = 1,   // w not finite or |w| <= 1e-9, a coordinate not finite, no points
  kEnclosureBothSides = 2       // the points lie on both sides of the camera plane
};

struct Enclosure {
  Rect rect;
  int32_t status;
};

// Matte-source coordinates to effect-layer coordinates: effect = source * scale + offset.
struct ExternalMatteMapping {
  Rect source;
  Rect target;
  double scaleX;
  double scaleY;
  double offsetX;
  double offsetY;
  bool valid;
};

// Effect render-pixel position to matte-buffer pixel position: buffer = position * scale + offset.
struct ExternalMattePixelMapping {
  double scaleX;
  double scaleY;
  double offsetX;
  double offsetY;
  int32_t width;
  int32_t height;
  bool valid;
};

// One source of output: what it needs to cover the request and the most it can produce.
struct Contribution {
  Rect request;
  Rect own;
  bool active;
};

enum {
  kContractOk = 0,
  kContractInvalidRequest = 1,
  kContractInvalidContribution = 2,
  kContractRequestOutsideOwn = 3
};

struct Contract {
  Rect result;
  Rect maxResult;
  int32_t status;
};

// Integer coordinates from doubles: floor or ceiling, clamped to 32 bits, 0 when not finite.
int32_t floorToInt32(double value);
int32_t ceilToInt32(double value);

bool isEmpty(const Rect& rect);
bool isEmpty(const FloatRect& rect);
Rect normalized(const Rect& rect);           // (0, 0, 0, 0) when empty
Rect unite(const Rect& a, const Rect& b);    // empty rectangles are ignored
bool contains(const Rect& outer, const Rect& inner);

Rect outwardEnclosure(const FloatRect& rect);
Rect intersect(const Rect& a, const Rect& b);
Rect enclosingRotatedRect(double cx, double cy, double halfWidth, double halfHeight, double angleRad,
                          double padding);
Enclosure encloseHomogeneousPolygon(const HomogeneousPoint* points, int count, double padding);
bool renderPixelCenterOfFullEnclosure(const Rect& rect, double renderToFullX, double renderToFullY,
                                      Point* out);
FloatRect mapEffectRectToSource(const ExternalMatteMapping& mapping, const FloatRect& rect);
Enclosure encloseInverseExternalMatteRequest(const ExternalMatteMapping& mapping, const Rect& request,
                                             const Rect& available);
ExternalMattePixelMapping makeExternalMattePixelMapping(const Rect& sourceRect, const FloatRect& effectRect,
                                                        double renderToFullX, double renderToFullY,
                                                        int32_t originX, int32_t originY, int32_t width,
                                                        int32_t height);
bool containsSourceBufferPoint(const ExternalMattePixelMapping& mapping, const Point& point);
Contract buildContract(const Rect& request, const Contribution* contributions, int count);

// Conversions from and to the host's rectangles (left, top, right, bottom).
Rect fromLRect(const PF_LRect& rect);
PF_LRect toLRect(const Rect& rect);

// A layer-plane point (x, y, 0, 1) through a row-vector 4x4 transform: columns 0, 1 and 3.
HomogeneousPoint projectLayerPoint(const A_Matrix4& m, double x, double y);

}  // namespace kx_prerender_bounds

// ---- pre-render bounds that read the frame ----------------------------------------------------
// maxResultRect is the maximum result rectangle of the relevant layer checkout.

kx_prerender_bounds::Rect kxPreRenderScaleRectOutward(const kx_prerender_bounds::Rect& rect, double sx, double sy);
kx_prerender_bounds::Enclosure kxPreRenderProjectRect(const KXGlassRenderFrame& frame,
                                                      const kx_prerender_bounds::Rect& rect, double padding);
kx_prerender_bounds::Enclosure kxPreRenderSelfPlaneBounds(const KXGlassRenderFrame& frame);
kx_prerender_bounds::Rect kxPreRenderBuiltinShapeBounds(const KXGlassRenderFrame& frame,
                                                        const kx_prerender_bounds::Rect& fallback, bool* ok);
kx_prerender_bounds::Rect kxPreRenderExternalReferenceFull(const KXGlassRenderFrame& frame);
// The mapping of a reference rectangle onto the full-resolution layer: stretched when the frame
// fits the matte to the layer, else centred at one to one.
kx_prerender_bounds::ExternalMatteMapping kxPreRenderExternalMapping(const KXGlassRenderFrame& frame,
                                                                     const kx_prerender_bounds::Rect& reference);
kx_prerender_bounds::Rect kxPreRenderExternalSourcePlaneRect(const KXGlassRenderFrame& frame,
                                                             const PF_LRect& maxResultRect);
void kxConfigureExternalContentCenter(KXGlassRenderFrame& frame, const PF_LRect& maxResultRect);
void kxConfigureProjectedExternalSupport(KXGlassRenderFrame& frame, const PF_LRect& request);
kx_prerender_bounds::Rect kxPreRenderExternalPixelCheckoutRect(const KXGlassRenderFrame& frame,
                                                               const PF_LRect& maxResultRect,
                                                               const PF_LRect& request);
// How far, in full-resolution pixels, the effect paints beyond its shapes; 0 without a frame.
double kxGeneratedOutputSupportFullPx(const KXGlassRenderFrame* frame);
// How far, in render pixels, the optics read beyond the requested output; downsampleX/Y are the
// host's downsample factors (1 when there are none).
int kxOpticalPaddingRenderPx(const KXGlassRenderFrame& frame, double downsampleX, double downsampleY);
// The same with the downsample factors of the host's input data (1 without it).
int kxOpticalPaddingRenderPx(const KXGlassRenderFrame& frame, const PF_InData* in_data);
// A host downsample ratio as a factor: max(numerator, 1) / max(denominator, 1).
double kxDownsampleFactor(const PF_RationalScale& scale);
// Moves every side of a non-empty host rectangle outward by n (n > 0), saturating at 32 bits.
void kxInflateLRect(PF_LRect* rect, int n);
