// The point the glass magnifies about, in output texture coordinates (u = 0 at the first column
// and 1 at the last, v = 0 at the last row and 1 at the first), chosen once per render from the
// best information the silhouette source offers.
#pragma once

#include "KXPrismVeil_RenderFrame.h"

struct KXSelfMatteFrame;

// Each converter writes u and v once it gets as far as computing them, and returns true only when
// both are finite.

// A point in full-resolution layer pixels. Needs an output of at least 2 x 2 and positive
// render-to-full factors.
bool kxMagnificationCenterFromFullPoint(const KXGlassRenderFrame& frame, double x, double y, double* u,
                                        double* v);
// The centre of the matte world's extent hint (or of the whole world when the hint is empty and
// wholeWorldAllowed is set).
bool kxMagnificationCenterFromMatteWorld(const KXGlassRenderFrame& frame, bool wholeWorldAllowed, double* u,
                                         double* v);
// The centre of a distance-field window of gridWidth x gridHeight cells at (originX, originY),
// given in the pixels of a W x H output.
bool kxMagnificationCenterFromSdfGrid(int originX, int originY, int gridWidth, int gridHeight, int W, int H,
                                      double* u, double* v);

// A distance field's window in output pixels: cell (0, 0) at (originX, originY), width x height cells.
struct KXSdfGridWindow {
  int originX;
  int originY;
  int width;
  int height;
};

// Sets frame.magnificationCenterU / V: the enclosure centre, then the silhouette source's own
// bounds (Self Layer outlines, built-in shapes, matte content centre), the matte world's hint, the
// GPU and the CPU distance-field windows and finally the whole matte world; the first that yields
// a finite centre wins, (0.5, 0.5) when none does. selfMatte may be null. gpuSdfWindow, when given,
// is the window of the render's GPU distance field that a back end keeps off the frame (the
// Windows form's CUDA build input or OpenCL field); it comes before the frame's own GPU field.
void kxUpdateMagnificationCenter(KXGlassRenderFrame& frame, const KXSelfMatteFrame* selfMatte,
                                 const KXSdfGridWindow* gpuSdfWindow = nullptr);
