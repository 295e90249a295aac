// Frame renders of project items, as the simulated host serves them through AEGP Render Options
// Suite 4, AEGP Render Suite 8 and AEGP World Suite 3 (its memory handles come from AEGP Memory
// Suite 1). A composition renders by compositing its layers, bottom first, through their
// transforms: footage and solids show the picture set for their item (a solid without one is
// opaque white), a layer whose source is a composition shows that composition rendered at its
// own time (following time remapping); sampling is bilinear, blending normal, alpha straight.
// Layers without pixels of their own (adjustment, shape, text, camera) add nothing: a stand-in,
// simple and exact.
//
// The host asks the render's cancel callback once before each layer it composites (nested
// compositions included); a cancel ends the render with PF_Interrupt_CANCEL and no receipt. A
// receipt's identity is a digest of the rendered pixels and their size: the same bytes exactly
// when the same pixels were rendered. Options and receipts are counted until disposed and
// checked in. Every suite function can be failed by name through the fault table.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host_render.h"
#include "hostsdk.h"
#include "simhost/KXSimHost_Model.h"
#include "simhost/KXSimHost_Picture.h"
#include "simhost/KXSimHost_Suites.h"
#include "simhost/KXSimHost_Worlds.h"

// What render options say: the item, and how the host renders it (its defaults as made).
struct KXSimItemRenderOptions {
  AEGP_ItemID item = 0;
  A_Time time{0, 1};
  AEGP_WorldType worldType = AEGP_WorldType_8;
  A_short downsampleX = 1;
  A_short downsampleY = 1;
  AEGP_MatteMode matteMode = AEGP_MatteMode_PREMUL_BLACK;
};

// One AEGP_RenderAndCheckoutFrame call, as the host saw it: the options it rendered with, and
// the frame it handed out (its size in pixels and the bytes of its world; 0 when it failed).
struct KXSimCompRenderCall : KXSimItemRenderOptions {
  int cancelChecks = 0;  // cancel callback calls made by this render
  A_Err err = 0;
  A_long width = 0;
  A_long height = 0;
  size_t worldBytes = 0;
};

class KXSimCompRenders {
 public:
  ~KXSimCompRenders();

  // ---- Set-up ----
  // The full-size picture a footage or solid item shows (any depth; null removes it).
  void setItemPicture(AEGP_ItemID item, std::shared_ptr<const KXSimPicture> picture);
  std::shared_ptr<const KXSimPicture> itemPicture(AEGP_ItemID item) const;
  // A broken host, for the effect's checks: the rendered world reports these row bytes (0: its
  // own), this world type (AEGP_WorldType_NONE: its own), and the receipt identity this many
  // bytes (-1: its own 16).
  void reportRowBytes(A_long rowbytes) { mRowBytes = rowbytes; }
  void reportWorldType(AEGP_WorldType type) { mWorldType = type; }
  void reportGuidSize(long size) { mGuidSize = size; }

  // ---- Observation ----
  long optionsOutstanding() const;
  long receiptsOutstanding() const;
  long badCalls() const;  // unknown or already given back options, receipts and worlds
  std::vector<KXSimCompRenderCall> renders() const;
  void clearRenders();

  // ---- What the suites do (the host found by the suite function) ----
  typedef KXSimItemRenderOptions Options;
  AEGP_RenderOptionsH newOptions(AEGP_ItemID item);
  Options* options(AEGP_RenderOptionsH h);  // null (a bad call) for an unknown handle
  A_Err disposeOptions(AEGP_RenderOptionsH h);
  A_Err render(class KXSimHost& host, AEGP_RenderOptionsH h, AEGP_RenderSuiteCheckForCancel cancel, void* refcon,
               AEGP_FrameReceiptH* receipt);
  A_Err checkin(AEGP_FrameReceiptH h);
  A_Err receiptWorld(AEGP_FrameReceiptH h, AEGP_WorldH* world);
  A_Err receiptGuid(class KXSimHost& host, AEGP_FrameReceiptH h, AEGP_MemHandle* guid);
  A_Err worldType(AEGP_WorldH h, AEGP_WorldType* type);
  A_Err fillOutWorld(AEGP_WorldH h, PF_EffectWorld* world);

 private:
  struct Receipt {
    std::unique_ptr<KXSimWorld> world;  // null for an empty frame
    AEGP_WorldType type = AEGP_WorldType_32;
    uint8_t guid[16] = {};
  };
  Receipt* receiptOf(const void* h);  // with the mutex held; counts a bad call when unknown

  mutable std::mutex mMutex;
  std::map<AEGP_ItemID, std::shared_ptr<const KXSimPicture>> mPictures;
  std::map<AEGP_RenderOptionsH, std::unique_ptr<Options>> mOptions;
  std::map<AEGP_FrameReceiptH, std::unique_ptr<Receipt>> mReceipts;
  std::vector<KXSimCompRenderCall> mRenders;
  long mBadCalls = 0;
  A_long mRowBytes = 0;
  AEGP_WorldType mWorldType = AEGP_WorldType_NONE;
  long mGuidSize = -1;
};

// A composition of the model at a composition time (seconds) as a 32-bit float picture of its
// size, straight alpha, pictures of footage from `renders`. cancel (may be null) is asked before
// each layer; PF_Interrupt_CANCEL when it says stop, kKXSimAegpErr for a composition nested in
// itself. *checks counts the cancel calls.
A_Err kxSimRenderComposition(const KXSimModel& model, const KXSimCompRenders& renders, AEGP_ItemID comp,
                             double seconds, AEGP_RenderSuiteCheckForCancel cancel, void* refcon, int* checks,
                             KXSimPicture* out);

// Serves the three suites under their names and versions.
void kxSimAddCompRenderSuites(KXSimSuites& suites);
