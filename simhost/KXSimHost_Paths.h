// Paths in the simulated project: a layer's masks (served to the effect applied to it as its own
// paths through PF Path Query and PF Path Data), the outlines a shape-layer path value carries
// (AEGP Mask Outline), and a text layer's glyph outlines (AEGP Text Layer). Masks and text
// outlines hang under the layer's root stream beside the shape contents:
//   "ADBE Mask Parade" > "ADBE Mask Atom" > "ADBE Mask Shape" (the outline), "ADBE Mask Feather"
//   (kept, never read), and the host's own "KXSim Mask ID", "KXSim Mask Mode", "KXSim Mask Inverted";
//   "KXSim Text Outlines" > one "KXSim Text Outline" per glyph contour (text layers only).
// Path checkouts, text outline objects and quiet-error scopes are counted until they are given
// back; giving back what is not out is a bad call. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host_paths.h"
#include "simhost/KXSimHost_Model.h"
#include "simhost/KXSimHost_Suites.h"

// ---- Building the project ----
// Adds a mask below the layer's others; returns its id (unique within the layer, never 0).
// Feather is stored and ignored, as the effect ignores it.
PF_PathID kxSimAddMask(KXSimLayer& layer, const KXSimPath& path, PF_MaskMode mode = PF_MaskMode_ADD,
                       bool inverted = false, double feather = 0.0);
// The glyph contours of a text layer, in layer pixels (vertex tangents relative, as in every
// KXSimPath). The host hands them out in composition pixels (see AEGP_GetNewTextOutlines).
void kxSimSetTextOutlines(KXSimLayer& layer, const std::vector<KXSimPath>& outlines);

// ---- What the path suites handed out ----
class KXSimPathState {
 public:
  struct Entry {
    KXSimPath path;  // tangents relative to their vertex
    PF_MaskMode mode = PF_MaskMode_ADD;
    bool inverted = false;
    PF_PathID id = PF_PathID_NONE;       // checkouts: the mask's id
    AEGP_TextOutlinesH owner = nullptr;  // text outlines: the object that lends it
  };

  PF_PathOutlinePtr checkout(const Entry& entry);
  // False (a bad call) unless `path` is out under `id`.
  bool checkin(PF_PathID id, PF_PathOutlinePtr path);
  AEGP_TextOutlinesH newTextOutlines(const std::vector<KXSimPath>& outlines);
  bool disposeTextOutlines(AEGP_TextOutlinesH h);
  // The path behind a handle (checked out or lent by text outlines), copied; false when unknown.
  bool find(PF_PathOutlinePtr h, Entry* out) const;
  // The outlines' paths; false for an unknown object.
  bool textPaths(AEGP_TextOutlinesH h, std::vector<PF_PathOutlinePtr>* out) const;

  void quietStart();
  bool quietEnd();  // false (a bad call) when no scope is open

  void countBadCall();
  long pathsOutstanding() const;
  long textOutlinesOutstanding() const;
  long quietScopesOpen() const;
  long badCalls() const;

 private:
  mutable std::mutex mMutex;
  std::map<PF_PathOutlinePtr, std::unique_ptr<Entry>> mPaths;  // checkouts and lent text paths
  std::map<AEGP_TextOutlinesH, std::vector<PF_PathOutlinePtr>> mTexts;
  uintptr_t mNextText = 0x7000;
  long mCheckouts = 0;
  long mQuietOpen = 0;
  long mBadCalls = 0;
};

// Serves PF Path Query 1, PF Path Data 1, AEGP Mask Outline 3 and AEGP Text Layer 1.
void kxSimAddPathSuites(KXSimSuites& suites);
