/*
 * Serves the host's requests on the Bind List block, from creating it to printing it. A request
 * enters at KXArbitraryCallback, which picks the handler by selector. The handlers that produce a
 * new block first have kxShapeListAllocDefault build a full default block and then copy content
 * over it, so a source that cannot be read still yields a valid, empty list. The bytes in a handle
 * are reached through KXShapeListLock, whose data() must be tested for null before use. Loops and
 * copies over rows take their length from kxShapeListRowsInUse, because the stored count may be
 * larger than the array.
 */
#include "KXPrismVeil_BindList.h"

#include <algorithm>
#include <cstring>

namespace {

// Four bytes without a terminator: copied and compared by sizeof, not usable as a C string.
const char kTag[4] = {'K', 'X', 'B', 'L'};

const PF_UtilCallbacks* sUtils(const PF_InData* in_data)
{
  return in_data ? in_data->utils : nullptr;
}

// All five functions are asked for before anything is allocated, since a new handle must also be
// measured, locked and unlocked, and disposed if its lock fails.
bool sCanAllocate(const PF_UtilCallbacks* utils)
{
  return utils && utils->host_new_handle && utils->host_lock_handle && utils->host_unlock_handle &&
         utils->host_dispose_handle && utils->host_get_handle_size;
}

// A new block holding the source's content; the default block when the source is not a full,
// lockable block, so the copy never carries memory nobody wrote.
PF_Err sDuplicate(const PF_InData* in_data, PF_ArbitraryH source, PF_ArbitraryH* out)
{
  if (!source || !out) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Err err = kxShapeListAllocDefault(in_data, out);
  if (err != PF_Err_NONE) return err;
  KXShapeListLock from(in_data, source);
  KXShapeListLock to(in_data, *out);
  // The full 524 bytes go over, rows beyond the count included. If the source cannot be read, the
  // new block keeps its defaults and the copy still reports success.
  if (from.data() && to.data()) std::memcpy(to.data(), from.data(), sizeof(KXShapeListData));
  return PF_Err_NONE;
}

PF_Err sFlatSize(const PF_InData* in_data, PF_ArbitraryH handle, A_u_long* size)
{
  if (!handle || !size) return PF_Err_BAD_CALLBACK_PARAM;
  // Three rows in use give 12 + 16 * 3 = 60 bytes. A block that cannot be read is answered with
  // the bare header's 12 bytes and no error.
  KXShapeListLock lock(in_data, handle);
  *size = lock.data() ? kxShapeListFlatSize(*lock.data()) : kKXShapeListHeaderBytes;
  return PF_Err_NONE;
}

PF_Err sFlatten(const PF_InData* in_data, PF_ArbitraryH handle, A_u_long bufSize, void* buffer)
{
  if (!handle || !buffer) return PF_Err_BAD_CALLBACK_PARAM;
  KXShapeListLock lock(in_data, handle);
  if (!lock.data()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // The flattened form is simply the front part of the block in memory, because the rows follow
  // the header without a gap. The header goes out as stored; a count above 32 is cut only when it
  // is read back.
  const A_u_long flatSize = kxShapeListFlatSize(*lock.data());
  if (bufSize < flatSize) return PF_Err_BAD_CALLBACK_PARAM;
  std::memcpy(buffer, lock.data(), flatSize);
  return PF_Err_NONE;
}

PF_Err sUnflatten(const PF_InData* in_data, A_u_long size, const void* data, PF_ArbitraryH* out)
{
  if (!out) return PF_Err_BAD_CALLBACK_PARAM;
  // The default block has to be in place before the data is read, because kxShapeListUnflattenInto
  // leaves it untouched when the data is null, too short or wrongly tagged. Such data gives an
  // empty list, not an error.
  const PF_Err err = kxShapeListAllocDefault(in_data, out);
  if (err != PF_Err_NONE) return err;
  KXShapeListLock lock(in_data, *out);
  if (lock.data()) kxShapeListUnflattenInto(data, size, lock.data());
  return PF_Err_NONE;
}

PF_Err sCompare(const PF_InData* in_data, PF_ArbitraryH a, PF_ArbitraryH b,
                PF_ArbCompareResult* result)
{
  if (!a || !b || !result) return PF_Err_BAD_CALLBACK_PARAM;
  KXShapeListLock lockA(in_data, a);
  KXShapeListLock lockB(in_data, b);
  // A block that cannot be read compares as not equal, even to another unreadable one.
  const bool equal =
      lockA.data() && lockB.data() && kxShapeListSameContent(*lockA.data(), *lockB.data());
  *result = equal ? PF_ArbCompare_EQUAL : PF_ArbCompare_NOT_EQUAL;
  return PF_Err_NONE;
}

// The host's sprintf writes without a limit, so it formats into a local buffer that holds the
// longest possible text; the caller's buffer gets what fits.
PF_Err sPrint(PF_InData* in_data, PF_ArbitraryH handle, A_u_long bufSize, char* buffer)
{
  if (!handle || !buffer || bufSize < 8) return PF_Err_BAD_CALLBACK_PARAM;
  unsigned long count = 0;
  {
    // The inner scope gives the lock back before the host's formatter is called. The count is
    // printed as stored, not cut to 32, and stays 0 when the block cannot be read.
    KXShapeListLock lock(in_data, handle);
    if (lock.data()) count = lock.data()->count;
  }
  KXSuiteHandler suites(in_data);
  const PF_ANSICallbacksSuite1* ansi = suites.ansiSuite1();
  if (!ansi->sprintf) return PF_Err_BAD_CALLBACK_PARAM;
  char text[64] = {};  // "KXBL v1 N=" and at most five digits of a 16-bit count
  ansi->sprintf(text, "KXBL v%d N=%lu", 1, count);
  text[sizeof(text) - 1] = '\0';
  // One byte is kept for the terminator. With a buffer of 8, "KXBL v1 N=3" is cut to the 7
  // characters "KXBL v1"; the size check above keeps bufSize - 1 from wrapping.
  const size_t length = std::min<size_t>(std::strlen(text), bufSize - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return PF_Err_NONE;
}

}  // namespace

void kxShapeListFillDefault(KXShapeListData* block)
{
  // Clears the reserved bytes too: kxShapeListSameContent compares raw bytes, so leftovers there
  // would make two default blocks differ.
  std::memset(block, 0, sizeof(*block));
  std::memcpy(block->tag, kTag, sizeof(kTag));
  block->version = kKXShapeListVersion;
  for (KXShapeListEntry& row : block->rows) row.rowFloat = kKXShapeListRowFloatDefault;
}

uint32_t kxShapeListRowsInUse(const KXShapeListData& block)
{
  // The 16-bit count can come from stored data and hold up to 65535; a stored 40 gives 32 here,
  // which keeps row access inside the array.
  return std::min<uint32_t>(block.count, kKXShapeListMaxRows);
}

A_u_long kxShapeListFlatSize(const KXShapeListData& block)
{
  return kKXShapeListHeaderBytes + kKXShapeListRowBytes * kxShapeListRowsInUse(block);
}

void kxShapeListUnflattenInto(const void* data, A_u_long size, KXShapeListData* block)
{
  // The size is checked before the tag, as both the tag comparison and the header copy read from
  // these first 12 bytes.
  if (!block || !data || size < kKXShapeListHeaderBytes) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (std::memcmp(bytes, kTag, sizeof(kTag)) != 0) return;  // the version byte is not examined

  std::memcpy(block, bytes, kKXShapeListHeaderBytes);
  const uint32_t count = kxShapeListRowsInUse(*block);
  // The cut count is written back, so a block read from flat data holds at most 32.
  block->count = static_cast<uint16_t>(count);
  const unsigned char* rowBytes = bytes + kKXShapeListHeaderBytes;
  if (count > 0 && size >= kKXShapeListHeaderBytes + kKXShapeListRowBytes * count) {
    std::memcpy(block->rows, rowBytes, kKXShapeListRowBytes * count);
  } else {
    // Only whole rows are taken. A count of 5 with 54 bytes gives (54 - 12) / 16 = 2 rows copied,
    // and rows 2 to 4 are then marked broken; their rowFloat keeps the default. The limit of 32
    // matters when the count is 0 but many bytes follow.
    const uint32_t present =
        std::min<uint32_t>((size - kKXShapeListHeaderBytes) / kKXShapeListRowBytes, kKXShapeListMaxRows);
    if (present > 0) std::memcpy(block->rows, rowBytes, kKXShapeListRowBytes * present);
    for (uint32_t r = present; r < count; ++r) {
      block->rows[r].layerId = 0;
      block->rows[r].enabled = 0;
      block->rows[r].broken = 1;
    }
  }
  // With 5 rows, a stored selection of 5 falls back to row 0; an empty list gets 0 as well.
  if (block->selected >= count) block->selected = 0;
}

bool kxShapeListSameContent(const KXShapeListData& a, const KXShapeListData& b)
{
  const uint32_t rows = kxShapeListRowsInUse(a);
  // The row counts must agree first, so that the last comparison has one length for both blocks.
  // Rows beyond the count are left out: what a removed row left behind makes no difference.
  return rows == kxShapeListRowsInUse(b) &&
         std::memcmp(&a, &b, kKXShapeListHeaderBytes) == 0 &&
         std::memcmp(a.rows, b.rows, kKXShapeListRowBytes * rows) == 0;
}

KXShapeListLock::KXShapeListLock(const PF_InData* in_data, PF_Handle handle)
    : mInData(in_data), mHandle(handle)
{
  const PF_UtilCallbacks* utils = sUtils(in_data);
  // The unlock function is required before locking, so that a lock once taken can be given back.
  // Leaving here does not count as a refused lock.
  if (!handle || !utils || !utils->host_get_handle_size || !utils->host_lock_handle ||
      !utils->host_unlock_handle) {
    return;
  }
  // A handle the host gave out has a size; none at all is the host failing to answer, which
  // leaves the rows as unreadable as a refused lock. A short block is only a short block.
  const A_u_LLong size = utils->host_get_handle_size(handle);
  if (size < sizeof(KXShapeListData)) {
    mLockRefused = size == 0;
    return;
  }
  mData = static_cast<KXShapeListData*>(utils->host_lock_handle(handle));
  mLockRefused = mData == nullptr;
}

KXShapeListLock::~KXShapeListLock()
{
  // A non-null mData means the constructor found in_data and its utils, so neither is tested
  // again. Both must outlive this object.
  if (mData) mInData->utils->host_unlock_handle(mHandle);
}

PF_Err kxShapeListAllocDefault(const PF_InData* in_data, PF_ArbitraryH* out)
{
  if (!out) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_UtilCallbacks* utils = sUtils(in_data);
  if (!sCanAllocate(utils)) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Handle handle = utils->host_new_handle(sizeof(KXShapeListData));
  if (!handle) return PF_Err_OUT_OF_MEMORY;
  {
    KXShapeListLock lock(in_data, handle);
    if (!lock.data()) {
      // Disposing inside the scope is fine: the lock holds no data here, so its destructor does
      // not touch the handle.
      utils->host_dispose_handle(handle);
      return PF_Err_OUT_OF_MEMORY;
    }
    // *out is set only after the defaults are written and the lock is released; on failure it
    // stays as it was.
    kxShapeListFillDefault(lock.data());
  }
  *out = handle;
  return PF_Err_NONE;
}

PF_Err KXArbitraryCallback(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ArbParamsExtra* extra)
{
  if (!extra) return PF_Err_NONE;
  switch (extra->which_function) {
    case PF_Arbitrary_NEW_FUNC:
      return kxShapeListAllocDefault(in_data, extra->u.new_func_params.arbPH);
    case PF_Arbitrary_DISPOSE_FUNC: {
      const PF_UtilCallbacks* utils = sUtils(in_data);
      PF_ArbitraryH handle = extra->u.dispose_func_params.arbH;
      // Disposing a null handle counts as success.
      if (handle && utils && utils->host_dispose_handle) utils->host_dispose_handle(handle);
      return PF_Err_NONE;
    }
    case PF_Arbitrary_COPY_FUNC:
      return sDuplicate(in_data, extra->u.copy_func_params.src_arbH,
                        extra->u.copy_func_params.dst_arbPH);
    case PF_Arbitrary_FLAT_SIZE_FUNC:
      return sFlatSize(in_data, extra->u.flat_size_func_params.arbH,
                       extra->u.flat_size_func_params.flat_data_sizePLu);
    case PF_Arbitrary_FLATTEN_FUNC:
      return sFlatten(in_data, extra->u.flatten_func_params.arbH,
                      extra->u.flatten_func_params.buf_sizeLu,
                      extra->u.flatten_func_params.flat_dataPV);
    case PF_Arbitrary_UNFLATTEN_FUNC:
      return sUnflatten(in_data, extra->u.unflatten_func_params.buf_sizeLu,
                        extra->u.unflatten_func_params.flat_dataPV,
                        extra->u.unflatten_func_params.arbPH);
    case PF_Arbitrary_INTERP_FUNC:
      // The list does not interpolate: between two keyframes the earlier one's list holds.
      return sDuplicate(in_data, extra->u.interp_func_params.left_arbH,
                        extra->u.interp_func_params.interpPH);
    case PF_Arbitrary_COMPARE_FUNC:
      return sCompare(in_data, extra->u.compare_func_params.a_arbH,
                      extra->u.compare_func_params.b_arbH,
                      extra->u.compare_func_params.compareP);
    case PF_Arbitrary_PRINT_SIZE_FUNC:
      if (!extra->u.print_size_func_params.print_sizePLu) return PF_Err_BAD_CALLBACK_PARAM;
      *extra->u.print_size_func_params.print_sizePLu = kKXShapeListPrintSize;
      return PF_Err_NONE;
    case PF_Arbitrary_PRINT_FUNC:
      return sPrint(in_data, extra->u.print_func_params.arbH,
                    extra->u.print_func_params.print_sizeLu,
                    extra->u.print_func_params.print_bufferPC);
    case PF_Arbitrary_SCAN_FUNC:
      return PF_Err_CANNOT_PARSE_KEYFRAME_TEXT;  // text cannot be turned back into a list
    // An unknown selector is accepted and changes nothing.
    default:
      return PF_Err_NONE;
  }
}
