// Shape List silhouettes: the rectangles of the shape layers bound to the effect ("Bound
// Shapes") turned into shape slots of the render frame at pre-render.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_RenderFrame.h"
#include "hostsdk.h"

// The rows pre-render visits: of the first min(count, 32) rows, those enabled and bound to a
// layer, in row order.
std::vector<KXShapeListEntry> kxActiveBindRows(const KXShapeListData& block);

// Collects the bound shapes into the frame. Collection runs only with a positive layer size, a
// registered AEGP plug-in id, an arbitrary-data parameter, a handle that can be locked and a
// readable effect layer and composition; otherwise the frame is left as it is (Shape List source,
// the built-in slots). Returns 0, or 516 with a message when more rectangles are bound than the
// frame holds. Throws PF_Err 516 when a host suite it reads through cannot be acquired.
PF_Err kxCollectBindShapes(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame* frame,
                           const PF_ParamDef* boundShapes);

// The end of a collection that filled slots 0 to collected - 1: the rest disabled, shapeCount,
// the built-in source from here on, view-space slots for a 3D effect layer. When the limit was
// exceeded: no shapes, the message and the display-error flag, 516.
PF_Err kxFinishBindShapes(PF_InData* in_data, PF_OutData* out_data, KXGlassRenderFrame* frame, int collected,
                          bool limitExceeded, bool effectLayerIs3D);
