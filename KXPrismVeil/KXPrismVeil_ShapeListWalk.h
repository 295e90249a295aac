// The walk of a shape layer's contents: every visible rectangle with the transforms of the groups
// above it, read through the host's dynamic stream and stream suites.
#pragma once

#include <vector>

#include "KXPrismVeil_ShapeListGeometry.h"
#include "host_aegp.h"

// Results of kxWalkShapeListRects.
enum {
  kKXShapeListWalkDone = 0,
  kKXShapeListWalkNoChildCount = 1,  // the group's child count could not be read
  kKXShapeListWalkOverflow = 2,      // 256 rectangles held and another valid one found (not added)
  kKXShapeListWalkStopped = 3        // the host answered a call with a code that ends the command
};

// A host answer that a Shape List read may not pass over as an unreadable row: the user
// cancelled (517) or memory ran out (4). The frame rendered without the row would be kept.
inline bool kxShapeListEndsCommand(A_Err err) { return err == 517 || err == 4; }

// Whether a host call of the Shape List read succeeded; the first answer that ends the command is
// kept in *stop, which the read then unwinds on.
inline bool kxShapeListCallOk(A_Err err, A_Err* stop)
{
  if (err != 0 && kxShapeListEndsCommand(err) && *stop == 0) *stop = err;
  return err == 0;
}

// One stream reference, given back to the host when the scope ends.
class KXScopedStreamRef {
 public:
  explicit KXScopedStreamRef(const AEGP_StreamSuite6* streams) : mStreams(streams) {}
  ~KXScopedStreamRef() {
    if (mRef && mStreams) mStreams->AEGP_DisposeStream(mRef);
  }
  KXScopedStreamRef(const KXScopedStreamRef&) = delete;
  KXScopedStreamRef& operator=(const KXScopedStreamRef&) = delete;

  // The slot a host call writes the new reference into; any reference held is given back first.
  AEGP_StreamRefH* put() {
    if (mRef && mStreams) mStreams->AEGP_DisposeStream(mRef);
    mRef = nullptr;
    return &mRef;
  }
  AEGP_StreamRefH get() const { return mRef; }

 private:
  const AEGP_StreamSuite6* mStreams;
  AEGP_StreamRefH mRef = nullptr;
};

// Appends the visible, valid rectangles below `group` (children in index order, nested groups
// depth first) under `chain` to `result`, reading values at the layer time `time`. The result
// never holds more than 256 rectangles. When a host call answers with a code that ends the command,
// the walk stops there and stores the code in `hostError` (when given).
int kxWalkShapeListRects(AEGP_PluginID pluginId, AEGP_StreamRefH group, const A_Time& time,
                         const KXShapeListGroupChain& chain, const AEGP_DynamicStreamSuite4* dynamicStreams,
                         const AEGP_StreamSuite6* streams, std::vector<KXShapeListRectGeometry>& result,
                         A_Err* hostError = nullptr);
