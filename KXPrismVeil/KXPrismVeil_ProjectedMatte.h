// Projected mattes: the silhouette of a 3D layer seen through the composition camera, drawn pixel
// by pixel into a coverage world the size of the output. One frame per render, owned by the
// render orchestration; its world becomes the render's output-aligned matte. This form does not
// project yet: both acquisitions leave the frame not ready, and the caller switches the
// silhouette off for that render.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

struct KXProjectedMatteFrame {
  KXProjectedMatteFrame();
  KXProjectedMatteFrame(const KXProjectedMatteFrame&) = delete;
  KXProjectedMatteFrame& operator=(const KXProjectedMatteFrame&) = delete;

  // The built-in rounded rectangles of `frame` as seen in the view; width x height is the output.
  void acquireBuiltin(PF_InData* in_data, KXGlassDepth depth, const KXGlassRenderFrame& frame, int width,
                      int height);
  // The matte layer `matte` as seen in the view.
  void acquire(PF_InData* in_data, const PF_LayerDef* matte, KXGlassDepth matteDepth, KXGlassDepth depth,
               const KXGlassRenderFrame& frame, int width, int height);

  std::vector<uint8_t> storage;  // the pixels of world, rows back to back
  PF_LayerDef world;             // the coverage world the rest of the render reads
  bool ready;                    // an acquisition succeeded and world is valid
};

// After the matte stage: a frame that still carries slots to be projected (a Shape List frame of
// a 3D layer, whose slots pre-render already placed in view space) is marked as no longer
// projected, so shading treats its slots as flat view-space shapes.
void kxProjectBuiltinRenderShapesToView(KXGlassRenderFrame& frame);
