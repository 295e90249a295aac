// What the simulated host hands out through the project suites (PF Interface, Layer, Comp,
// Item, Stream, Dynamic Stream and Camera): handles that name items, compositions and layers of
// the project (KXSimHost_Model.h) by id, stream references and stream values. Stream references
// and values live until the effect disposes of them and are counted until then; a disposal of
// something the host never handed out, or handed out and already took back, is a bad call.
// Every suite function is logged under its own name and can be failed through the fault table.
// Thread-safe: renders on several threads may call the suites at once.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <cstdint>
#include <tuple>
#include <vector>

#include "host_aegp.h"
#include "hostsdk.h"
#include "simhost/KXSimHost_Model.h"
#include "simhost/KXSimHost_Suites.h"

// What a stream reference names: a fixed stream of a layer, or a stream of the layer's tree (null:
// its root), found when the reference was handed out. A reference stays as small as a handle
// however deep its stream lies; the layer is looked up again on every call, so a reference to a
// removed layer finds nothing, and a reference to a stream removed from its tree finds nothing
// either (its life has expired) until it is given back.
struct KXSimStreamTarget {
  AEGP_ItemID comp = 0;
  AEGP_LayerIDVal layer = 0;
  AEGP_LayerStream fixed = AEGP_LayerStream_NONE;
  const KXSimStream* stream = nullptr;
  std::weak_ptr<const char> life;  // of `stream`
};

class KXSimAegpState {
 public:
  // Handles: one per object, the same every time it is asked for.
  AEGP_LayerH layerHandle(AEGP_ItemID comp, AEGP_LayerIDVal layer);
  AEGP_CompH compHandle(AEGP_ItemID comp);
  AEGP_ItemH itemHandle(AEGP_ItemID item);
  AEGP_ProjectH projectHandle();
  // What a handle names; false for a value the host never handed out (or null).
  bool layerOf(AEGP_LayerH h, AEGP_ItemID* comp, AEGP_LayerIDVal* layer) const;
  bool compOf(AEGP_CompH h, AEGP_ItemID* comp) const;
  bool itemOf(AEGP_ItemH h, AEGP_ItemID* item) const;
  bool isProject(AEGP_ProjectH h) const;

  // Stream references.
  AEGP_StreamRefH newStream(const KXSimStreamTarget& target);
  bool streamOf(AEGP_StreamRefH h, KXSimStreamTarget* target) const;
  bool disposeStream(AEGP_StreamRefH h);

  // Stream values: `value` is handed out for `stream`; a mask-type value carries a copy of
  // its outline until it is disposed.
  void valueOut(AEGP_StreamValue2* value, AEGP_StreamRefH stream, const KXSimPath* outline);
  bool disposeValue(AEGP_StreamValue2* value);
  // The outline a handed-out mask value carries (null for an unknown handle).
  const KXSimPath* outlineOf(AEGP_MaskOutlineValH h) const;

  void countBadCall();
  long streamsOutstanding() const;
  long valuesOutstanding() const;
  long badCalls() const;

 private:
  enum class Kind { kLayer, kComp, kItem, kProject };
  struct Token {
    Kind kind;
    AEGP_ItemID item;
    AEGP_LayerIDVal layer;
  };
  const Token* token(const void* h, Kind kind) const;
  const void* handle(Kind kind, AEGP_ItemID item, AEGP_LayerIDVal layer);

  mutable std::mutex mMutex;
  std::deque<Token> mTokens;
  std::map<std::tuple<int, AEGP_ItemID, AEGP_LayerIDVal>, const Token*> mByKey;
  std::set<const void*> mIssued;
  uintptr_t mNextStream = 0x5000;
  std::map<AEGP_StreamRefH, KXSimStreamTarget> mStreams;
  std::multimap<AEGP_StreamRefH, AEGP_MaskOutlineValH> mValues;  // outline of a mask value
  std::map<AEGP_MaskOutlineValH, std::unique_ptr<KXSimPath>> mOutlines;
  long mBadCalls = 0;
};

class KXSimHost;

// What the suites answer when the object asked about is not in the project or an argument is
// unusable.
enum { kKXSimAegpErr = PF_Err_BAD_CALLBACK_PARAM };

// The layer a handle names and its composition; null when the handle is unknown or the layer
// is no longer in the project.
const KXSimLayer* kxSimFindLayer(KXSimHost& host, AEGP_LayerH h, const KXSimComp** comp);
const KXSimComp* kxSimFindComp(KXSimHost& host, AEGP_CompH h);
// Seconds of a host time (false for a zero scale); a host time of seconds on a scale.
bool kxSimSeconds(const A_Time* t, double* seconds);
A_Time kxSimTimeOf(double seconds, A_u_long scale);
// Seconds of a time in a layer's own time, from a time in the given mode.
bool kxSimLayerSeconds(const KXSimLayer& layer, AEGP_LTimeMode mode, const A_Time* t,
                       double* seconds);

// Serves the project suites under their names and versions.
void kxSimAddAegpSuites(KXSimSuites& suites);
void kxSimAddAegpStreamSuites(KXSimSuites& suites);
void kxSimAddAegpProjSuite(KXSimSuites& suites);
