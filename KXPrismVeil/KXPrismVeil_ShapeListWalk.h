// The walk of a shape layer's contents: every visible rectangle with the transforms of the groups
// above it, read through the host's dynamic stream and stream suites.
#pragma once

#include <vector>

#include "KXPrismVeil_HostAnswer.h"
#include "KXPrismVeil_ShapeListGeometry.h"
#include "host_aegp.h"

// Results of kxWalkShapeListRects.
enum {
  kKXShapeListWalkDone = 0,
  kKXShapeListWalkNoChildCount = 1,  // the group's child count could not be read
  kKXShapeListWalkOverflow = 2,      // 256 rectangles held and another valid one found (not added)
  kKXShapeListWalkStopped = 3        // the host answered a call with a code that ends the command
};

// One stream reference, given back to the host when the scope ends.
class KXScopedStreamRef {
 public:
  explicit KXScopedStreamRef(const AEGP_StreamSuite6* streams) : mStreams(streams) {}
  ~KXScopedStreamRef() {
    if (mRef && mStreams) mStreams->AEGP_DisposeStream(mRef);
  }
  KXScopedStreamRef(const KXScopedStreamRef&) = delete;
  KXScopedStreamRef& operator=(const KXScopedStreamRef&) = delete;
  // Takes over the reference; the other holds none afterwards.
  KXScopedStreamRef(KXScopedStreamRef&& other) noexcept : mStreams(other.mStreams), mRef(other.mRef) {
    other.mRef = nullptr;
  }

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

// The levels a walk of nested groups holds open, kept on the heap (artwork nests groups thousands
// deep and hosts render on threads with small stacks); however the walk ends, the last opened is
// given back first, as an unwinding recursion would. A level counts its children (`count`) and
// the next one to read (`next`).
template <class Level>
struct KXOpenLevels {
  std::vector<Level> open;

  // The innermost level with a child still to read, that child's index taken into *index; null
  // once every level is done. Levels found done on the way are given back.
  Level* nextChild(A_long* index) {
    while (!open.empty()) {
      Level& top = open.back();
      if (top.next < top.count) {
        *index = top.next++;
        return &top;
      }
      open.pop_back();
    }
    return nullptr;
  }

  KXOpenLevels() = default;
  KXOpenLevels(const KXOpenLevels&) = delete;
  KXOpenLevels& operator=(const KXOpenLevels&) = delete;
  ~KXOpenLevels() {
    while (!open.empty()) open.pop_back();
  }
};

// Appends the visible, valid rectangles below `group` (children in index order, nested groups
// depth first) under `chain` to `result`, reading values at the layer time `time`. The result
// never holds more than 256 rectangles. When a host call answers with a code that ends the command,
// the walk stops there and stores the code in `hostError` (when given).
int kxWalkShapeListRects(AEGP_PluginID pluginId, AEGP_StreamRefH group, const A_Time& time,
                         const KXShapeListGroupChain& chain, const AEGP_DynamicStreamSuite4* dynamicStreams,
                         const AEGP_StreamSuite6* streams, std::vector<KXShapeListRectGeometry>& result,
                         A_Err* hostError = nullptr);
