// The Bind List block: the value of the arbitrary-data parameter "Bound Shapes", the list of
// shape layers bound to an effect instance. The host keeps it as an opaque memory block, saves
// it in projects and asks the effect to create, copy, flatten, compare and print it through the
// ARBITRARY_CALLBACK command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostsdk.h"

constexpr uint32_t kKXShapeListMaxRows = 32;
constexpr uint32_t kKXShapeListHeaderBytes = 12;
constexpr uint32_t kKXShapeListRowBytes = 16;
constexpr uint8_t kKXShapeListVersion = 1;
constexpr float kKXShapeListRowFloatDefault = 2.0f;
// What PRINT_SIZE reports: the size of the buffer the host hands PRINT.
constexpr A_u_long kKXShapeListPrintSize = 64;

// One row. All multi-byte fields are little-endian, the native order of both targets.
struct KXShapeListEntry {
  uint32_t layerId;      // host layer id of a shape layer in the effect layer's composition; 0 unbound
  float rowFloat;        // 2.0 when the row is made; stored, copied and compared, never computed with
  uint8_t enabled;       // 1: the row's layer takes part in the silhouette
  uint8_t broken;        // 1: the row was filled in because the stored block was short
  uint8_t reserved[6];
};

// The block in memory; always allocated at full size.
struct KXShapeListData {
  char tag[4];           // "KXBL"
  uint8_t version;       // 1
  uint8_t reserved[3];
  uint16_t count;        // rows in use, 0 to 32
  uint16_t selected;     // row shown selected when an instance first opens the panel
  KXShapeListEntry rows[kKXShapeListMaxRows];
};

static_assert(sizeof(KXShapeListEntry) == kKXShapeListRowBytes, "a row is 16 bytes");
static_assert(offsetof(KXShapeListEntry, enabled) == 8 && offsetof(KXShapeListEntry, broken) == 9,
              "row layout");
static_assert(offsetof(KXShapeListData, count) == 8 && offsetof(KXShapeListData, selected) == 10,
              "header layout");
static_assert(offsetof(KXShapeListData, rows) == kKXShapeListHeaderBytes, "rows follow the header");
static_assert(sizeof(KXShapeListData) == 524, "the block is 524 bytes");

// ---- The block as plain data ---------------------------------------------------------------

// Writes the default block: tag, version 1, no rows, every row {0, 2.0, 0, 0}.
void kxShapeListFillDefault(KXShapeListData* block);

// The rows a reader may look at: min(count, 32).
uint32_t kxShapeListRowsInUse(const KXShapeListData& block);

// Bytes of the flattened form: 12 + 16 * min(count, 32).
A_u_long kxShapeListFlatSize(const KXShapeListData& block);

// Reads a flattened block of `size` bytes into `block`, which must hold the default block.
// Never reads past `size` bytes; short, mistagged or truncated data leaves the default block
// or fills the missing rows in as broken.
void kxShapeListUnflattenInto(const void* data, A_u_long size, KXShapeListData* block);

// Equal when header and rows in use are byte for byte the same (selected row included).
bool kxShapeListSameContent(const KXShapeListData& a, const KXShapeListData& b);

// ---- The block in a host handle ------------------------------------------------------------

// Locks a Bind List handle for a scope. data() is null when the handle is null, smaller than a
// full block, or the host refuses the lock; the handle is unlocked when the holder goes.
class KXShapeListLock {
 public:
  KXShapeListLock(const PF_InData* in_data, PF_Handle handle);
  ~KXShapeListLock();
  KXShapeListLock(const KXShapeListLock&) = delete;
  KXShapeListLock& operator=(const KXShapeListLock&) = delete;

  KXShapeListData* data() const { return mData; }
  // The host's lock answered with nothing, or its size query with 0: the block cannot be read.
  bool lockRefused() const { return mLockRefused; }

 private:
  const PF_InData* mInData;
  PF_Handle mHandle;
  KXShapeListData* mData = nullptr;
  bool mLockRefused = false;
};

// Allocates a full block through the host, writes the default block into it and stores the
// handle in *out. 516 with a null out pointer, 4 when the allocation or its lock fails (the new
// handle is then disposed), else 0.
PF_Err kxShapeListAllocDefault(const PF_InData* in_data, PF_ArbitraryH* out);

// ARBITRARY_CALLBACK: the eleven selectors for the Bind List block.
PF_Err KXArbitraryCallback(PF_InData* in_data, PF_OutData* out_data, PF_ArbParamsExtra* extra);
