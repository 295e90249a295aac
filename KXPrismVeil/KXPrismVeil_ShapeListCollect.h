// The host side of a Shape List collection: the effect layer's view mapping, each bound layer
// found by its id, its contents walked and its transform read, its rectangles written as slots.
#pragma once

#include <vector>

#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

struct KXBindShapesOutcome {
  bool ran = false;             // false: the effect layer or its composition could not be read
  int collected = 0;            // slots written, from slot 0 upward
  bool limitExceeded = false;   // a 257th rectangle was met
  bool effectLayerIs3D = false; // the slots then lie in the composition's view space
  A_Err hostError = 0;          // a host answer that ends the command (cancel, out of memory)
};

// Writes the rectangles of the rows' layers into the frame's slots. Rows whose layer, time,
// contents or transform cannot be had add nothing, unless the host's answer was a cancel or out of
// memory: then the collection stops and reports that code. Nothing is written when the collection
// cannot run. Throws PF_Err 516 when a suite it needs cannot be acquired.
KXBindShapesOutcome kxCollectBoundLayerShapes(PF_InData* in_data, KXGlassRenderFrame* frame,
                                              const std::vector<KXShapeListEntry>& rows);
