// Projected mattes: the silhouette of a 3D layer seen through the composition camera, drawn pixel
// by pixel into a coverage world. One frame per render, owned by the render orchestration; on
// success its world becomes the render's output-aligned matte, on failure the caller switches the
// silhouette off for that render.
//
// Every view pixel is carried back onto the layer plane through the frame's surfaceLayerToView
// and the source (the built-in rounded rectangles, or a matte layer's alpha) is read at that layer
// point. A view pixel whose layer point cannot be had (the plane seen edge-on, a value that is not
// finite) or lies behind the camera (a weight of 0 or less through the projection) is not covered:
// the glass of a layer behind the camera is not seen, neither mirrored nor as a ghost of its far
// part.
//
// Coverage world: every pixel's four channels hold the coverage c in [0, 1]: 8 bits as
// c * 255 + 0.5 truncated, 16 bits as c * 32768 + 0.5 truncated, float as c. Its extent_hint is the
// box of the pixels covered above 0.001, (0, 0, 0, 0) when there are none. The rows are drawn on
// the calling thread and the CPU workers it can lease; the world does not depend on their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

struct KXProjectedMatteFrame {
  KXProjectedMatteFrame();
  KXProjectedMatteFrame(const KXProjectedMatteFrame&) = delete;
  KXProjectedMatteFrame& operator=(const KXProjectedMatteFrame&) = delete;

  // Bytes of a width x height coverage world of `depth` (4, 8 or 16 per pixel, rows back to back).
  // False, outputs untouched, for a null output, a side below 2, width * height above 2147483647,
  // a row too long for its byte count (width above 2^29 - 1, 2^28 - 1 or 2^27 - 1 by depth) or a
  // depth other than 8u, 16u or 32f.
  static bool storageLayout(int width, int height, KXGlassDepth depth, size_t* byteCount, int* rowByteCount);
  // Stores coverage (limited to 0..1, not-a-number as 0) in all four channels of pixel (x, y).
  // Nothing for a world without pixels, a pixel outside it or an unknown depth.
  static void writeCoverage(PF_LayerDef& world, KXGlassDepth depth, int x, int y, double coverage);

  // The built-in rounded rectangles of `frame` as seen in the view, over the width x height output
  // at the frame's output origin and up to coveragePadPx beyond it on every side, as far as the
  // shapes reach there: the distance field reads the silhouette that far beyond the output, and a
  // piece of the layer (a band, a tile, a one-row strip) must find there what the whole render
  // finds. Not ready without in_data, for a source other than the built-in shapes, an unprojected
  // layer, shapes already in view space, an empty output, or a grown world that cannot be laid
  // out. An output one pixel wide or high is drawn as if two, the second pixel beside the output.
  void acquireBuiltin(PF_InData* in_data, KXGlassDepth depth, const KXGlassRenderFrame& frame, int width,
                      int height);
  // The matte layer `matte` (of matteDepth) as seen in the view, over the frame's projected support
  // (the padded request, which reaches beyond the output as far as the optics read) when it is
  // valid, else over the width x height output, an output one pixel wide or high drawn as if two.
  // Not ready without in_data or matte pixels, for an unprojected layer, an empty output, or a
  // matte or support below 2 x 2.
  void acquire(PF_InData* in_data, const PF_LayerDef* matte, KXGlassDepth matteDepth, KXGlassDepth depth,
               const KXGlassRenderFrame& frame, int width, int height);

  int coveragePadPx = 0;          // how far acquireBuiltin draws beyond the output, in output pixels
  std::vector<uint8_t> storage;  // the pixels of world, rows back to back
  PF_LayerDef world;             // the coverage world the rest of the render reads
  bool ready;                    // an acquisition succeeded and world is valid
};

// After the matte stage: a frame that still carries slots to be projected (a Shape List frame of
// a 3D layer, whose slots pre-render already placed in view space) is marked as no longer
// projected, so shading treats its slots as flat view-space shapes.
void kxProjectBuiltinRenderShapesToView(KXGlassRenderFrame& frame);
