// The render frame filled from the effect's parameter values: the one conversion that smart
// pre-render (values checked out at the current time) and the classic render (the values the
// host hands the command) share.
#pragma once

#include <functional>

#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

// Hands out the definition of one parameter, valid until the next call; 0 or a host error.
using KXParamReader = std::function<PF_Err(PF_ParamIndex index, const PF_ParamDef** def)>;

struct KXFrameParamOptions {
  // Also read "Fit Matte to Layer" and the Self Layer rasterize switch (pre-render does; the
  // classic render leaves both off).
  bool readSourceSwitches = true;
  // Render-pixel size the anchor points are divided by.
  double anchorWidth = 1.0;
  double anchorHeight = 1.0;
};

// Reads the parameters in pre-render's order and writes the render path, silhouette source,
// optics, frost, highlight, tint, shadow and Aqua 27 fields and the three built-in rounded
// rectangles (slot 0 always enabled, shapeCount 3, later slots disabled). The layer size
// (layerWidth, layerHeight) must already be set: the half sizes are normalised by it. The
// first failing read ends the fill with its error.
PF_Err kxFillFrameFromParams(KXGlassRenderFrame& frame, const KXParamReader& read,
                             const KXFrameParamOptions& options);

// The number of parameter reads a fill makes.
int kxFrameParamReadCount(const KXFrameParamOptions& options);
