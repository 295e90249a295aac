// The Self Layer matte of one render: the effect layer's own geometry (shape-layer contents,
// masks, text outlines) flattened, united and, when the render needs it, rasterised into a
// coverage world over the output and as far beyond it as the distance field reads. When the
// layer has no geometry its own pixels serve as the silhouette. The render constructs one on the
// stack and drops it when it returns.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "host_aegp.h"
#include "host_types.h"

struct PF_InData;

// A point in output pixels; pixel (i, j) covers [i, i+1) x [j, j+1).
struct KXSelfPathPoint {
  double x;
  double y;
};

// One closed polygon (closing edge implicit), never fewer than three points.
struct KXSelfPathShape {
  std::vector<KXSelfPathPoint> points;
  int winding = 1;  // +1 or -1
};

// A 2-D affine map applied to (x, y) as (x*a + y*c + e, x*b + y*d + f).
struct KXSelfAffine {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
};

// The inverse of `affine` applied to (x, y). False when the map is singular (|det| <= 1e-9) or
// the result is not finite.
bool kxSelfAffineInverseApply(const KXSelfAffine& affine, double x, double y, KXSelfPathPoint* out);

// Bounds of collected geometry in output pixels; empty while max < min.
struct KXSelfBounds {
  double minX = 1e12;
  double minY = 1e12;
  double maxX = -1e12;
  double maxY = -1e12;
};

// The bounds of every point of the outlines (empty bounds without points).
KXSelfBounds kxSelfOutlineBounds(const std::vector<KXSelfPathShape>& shapes);

// Which second collection `acquire` tries after finding geometry.
enum class KXSelfRetry {
  kNone,
  kWithoutLayerWorld,  // a 3D adjustment layer whose mapped geometry misses the output
  kThroughLayerWorld   // an ordinary layer whose layer-space geometry does not fit the output
};

struct KXSelfAcquirePlan {
  uint8_t preferRasterGpu;  // before the retry; a retry that overlaps the output sets its own
  KXSelfRetry retry;
};

// What `acquire` does with the first collection: found geometry, the layer flags, whether the
// layer's scaled size differs from the output by more than 2 pixels, and the overlap of the
// geometry's bounds with the output.
KXSelfAcquirePlan kxSelfAcquirePlan(bool found, uint8_t adj, uint8_t is3d, uint8_t useLayerWorld,
                                    uint8_t layerWorldAvail, bool sizeMismatch, double overlap);

struct KXSelfMatteFrame {
  KXSelfMatteFrame();
  // One render's Self Layer matte for a width x height output at (outputOriginX, outputOriginY).
  // acquireNow collects (and, with rasterizeNow, rasterises) at once; highQuality asks for 4 x 4
  // samples per pixel. layerToView (may be null) is the resolved occurrence's matrix, projected
  // when it is seen through a camera; a matrix with any non-finite element counts as none.
  KXSelfMatteFrame(PF_InData* in_data, KXGlassDepth depth, int width, int height, int outputOriginX,
                   int outputOriginY, uint8_t acquireNow, uint8_t highQuality, const PF_LayerDef* sourceWorld,
                   KXGlassDepth sourceDepth, uint8_t rasterizeNow, const A_Matrix4* layerToView,
                   uint8_t projected);
  KXSelfMatteFrame(const KXSelfMatteFrame&) = delete;
  KXSelfMatteFrame& operator=(const KXSelfMatteFrame&) = delete;

  // Collects the layer's geometry through its layer transform, with the two retries, and
  // rasterises it when rasterizeNow is set; without geometry the layer's own alpha (or an empty
  // coverage) becomes the matte. Never reports anything: a failure leaves the frame not ready.
  void acquire(KXGlassDepth depth, int width, int height, uint8_t rasterizeNow);
  // Rasterises the stored outlines into coverageWorld when that is not done yet; returns
  // coverageReady.
  bool ensureRasterized(KXGlassDepth depth);
  // Fills layerWorld, flat and the flags that say how geometry is carried into output pixels.
  // Missing suites leave the cleared state.
  void prepareLayerTransform(AEGP_LayerH layer);

  // The overlap in pixels of a bounds box with a width x height output (fractional bounds).
  static double outputOverlapArea(double minX, double minY, double maxX, double maxY, int width, int height);
  // Bilinear alpha of `world` at output pixel (x, y) of an output at (originX, originY).
  static double sampleOutputAlignedCoverage(const PF_LayerDef* world, KXGlassDepth depth, int originX, int originY,
                                            int x, int y);

  // Where the coverage world lies for a width x height output: the output itself, grown toward
  // the silhouette's bounds (output pixels; infinite where they are not known) by up to
  // coveragePadPx on each side, what the field reads beyond the output. Sets coverageLeft,
  // coverageTop, coverageWidth and coverageHeight.
  void placeCoverage(int width, int height, double minX, double minY, double maxX, double maxY);
  // Coverage storage: a zero world of width x height pixels of the depth, its corner at
  // (coverageLeft, coverageTop) from the output's.
  void initWorldStorage(KXGlassDepth depth, int width, int height);
  // The value clamped to [0, 1] in all four channels of pixel (x, y).
  void writeCoverage(int x, int y, double value, KXGlassDepth depth);
  // The first channel of pixel (x, y) as coverage; 0 outside or without storage.
  double readWorldCoverage(int x, int y, KXGlassDepth depth) const;
  // The layer's own alpha as the silhouette of an ordinary layer without geometry.
  bool writeSourceAlphaFallback(KXGlassDepth depth, int width, int height);
  // Rasterises `geometry` (output pixels) within the bounds into the coverage world of width x
  // height pixels; sets coverageReady.
  void rasterizeGeometryToWorld(const std::vector<KXSelfPathShape>& geometry, double minX, double minY, double maxX,
                                double maxY, KXGlassDepth depth, int width, int height);

  // The layer's shape contents, masks and text outlines in output pixels, united. True when any
  // outline results. Host failures skip the element; a missing suite throws PF_Err 13.
  bool collectSelfGeometry(AEGP_LayerH layer, double sx, double sy, std::vector<KXSelfPathShape>& out,
                           KXSelfBounds& bounds);
  // Maps a layer point into output pixels (through layerWorld when useLayerWorld), appends it to
  // the shape and widens the bounds.
  void addPoint(KXSelfPathShape& shape, double x, double y, double sx, double sy, KXSelfBounds& bounds) const;
  // affine(x, y), taken back through the inverse of `flat` when inverseFlat, then addPoint.
  void addDynamicPoint(KXSelfPathShape& shape, double x, double y, const KXSelfAffine& affine, double sx,
                       double sy, KXSelfBounds& bounds, bool inverseFlat);

#if defined(KX_PLATFORM_WINDOWS)
  // The Windows form's step of acquire after the collection: on an adjustment layer whose source
  // is a composition, that composition's alpha through the layer transform (times the collected
  // geometry, when there is some) becomes the coverage. True when acquire ends here (taken or
  // failed; sourceCompositionError tells which); false when the layer is no such layer and acquire
  // goes on. collectError is what the collection threw: on any other layer it is thrown again.
  bool acquireSourceComposition(KXGlassDepth depth, int width, int height, std::vector<KXSelfPathShape>& found,
                                const KXSelfBounds& bounds, bool any, PF_Err collectError);
  // The source composition rendered by the host, carried through layerWorld into the coverage
  // world of width x height pixels (multiplied by the coverage already there when geometryFound). 0, 516, 517 (a cancel
  // during the render or at a row check) or the render's error.
  PF_Err projectSourceCompAlpha(AEGP_ItemH item, AEGP_LayerH layer, KXGlassDepth depth, int width, int height,
                                bool geometryFound);
#endif

  // Writes the statistics line when the stage logger is on (never, in either build).
  void logSelfMatteStats(const char* label, KXGlassDepth depth) const;

  // The outlines the magnification centre and the distance fields read.
  const std::vector<KXSelfPathShape>& outlines() const { return shapes; }

  PF_InData* inData = nullptr;
  int outputOriginX = 0;
  int outputOriginY = 0;
  uint8_t highQuality = 0;
  const PF_LayerDef* sourceWorld = nullptr;
  KXGlassDepth sourceDepth = kKXGlassDepth8u;
  uint8_t layerFlagsValid = 0;
  // A host answer met while finding or placing the layer that ends the render (cancel, out of
  // memory); 0: none.
  PF_Err hostError = PF_Err_NONE;
  uint8_t adj = 0;
  uint8_t is3d = 0;
  uint8_t layerToViewValid = 0;
  uint8_t layerToViewProjected = 0;
  A_Matrix4 layerToView = {};
  A_Matrix4 layerWorld = {};
  KXSelfAffine flat;
  uint8_t useLayerWorld = 0;
  uint8_t layerWorldAvail = 0;
  uint8_t flatAvail = 0;
  uint8_t preferRasterGpu = 0;  // rasterise at once rather than leave the outlines to the GPU
  std::vector<uint8_t> coverageStorage;
  PF_LayerDef coverageWorld = {};
  uint8_t coverageReady = 0;
  uint8_t geometryStored = 0;
  int outputWidth = 0;
  int outputHeight = 0;
  // How far beyond the output the silhouette is made, so that the field sees the silhouette there
  // and not an edge along the output's border: 0 makes it for the output alone.
  int coveragePadPx = 0;
  int coverageLeft = 0;  // the coverage world's corner and size, in output pixels from the output's corner
  int coverageTop = 0;
  int coverageWidth = 0;
  int coverageHeight = 0;
  double geomBounds[4] = {0.0, 0.0, -1.0, -1.0};  // minX, minY, maxX, maxY in output pixels
  uint8_t ready = 0;
#if defined(KX_PLATFORM_WINDOWS)
  int sourceCompositionError = 0;       // the source-composition path's error; 0: none or not taken
  bool usesSourceComposition = false;  // the source-composition path was chosen
#endif
  std::vector<KXSelfPathShape> shapes;  // the united outlines
};

// The 2-D layer-to-composition map of `layer` and its parents at composition time t (anchor,
// position, scale and rotation of each, the child's first). False when a stream cannot be read,
// a scale is degenerate, the chain is deeper than 256 layers or the result is not invertible.
// A cancel or out-of-memory answer is kept in *stop (when given and still 0).
bool kxSelfBuildFlatTransform(const AEGP_LayerSuite9* layers, const AEGP_StreamSuite6* streams, AEGP_LayerH layer,
                              const A_Time& compTime, KXSelfAffine* out, A_Err* stop = nullptr);
