/*
 * Reads text out of host memory handles and finds the composition that holds the effect's layer.
 * The name reader asks the host for a handle, passes it through the bounded copy and then to the
 * free, so the handle lives no longer than the call. The copy only locks and unlocks; ownership
 * stays with its caller. Suite functions are tested for null before use, and a failure shows as an
 * empty string, a zero count, false or a null composition. No state is kept between calls.
 */
#include "KXPrismVeil_LayerName.h"

#include <algorithm>
#include <cstring>

// Capacity and the result count units of unitBytes bytes each, and the result leaves out the
// terminator. With 11 bytes in the handle, 2-byte units and a capacity of 4, five whole units are
// there, three are copied (6 bytes), and the terminator fills bytes 6 and 7. Content is copied as
// it stands, so a 0 inside it is counted too, and a reader that stops at the first 0 sees the
// shorter text.
size_t kxCopyMemHandle(const AEGP_MemorySuite1* memory, AEGP_MemHandle handle, void* out,
                       size_t capacity, size_t unitBytes)
{
  // Without room for one unit not even the terminator fits, so out is left untouched.
  if (!out || capacity == 0 || unitBytes == 0) return 0;
  // Terminated before anything can fail: each early return below then leaves an empty string
  // rather than the caller's old bytes.
  std::memset(out, 0, unitBytes);
  // All three functions are checked before the first call, so a lock is never taken that could not
  // be released again.
  if (!memory || !handle || !memory->AEGP_GetMemHandleSize || !memory->AEGP_LockMemHandle ||
      !memory->AEGP_UnlockMemHandle) {
    return 0;
  }
  // The size is read before the lock, so a failure here has nothing to undo.
  AEGP_MemSize size = 0;
  if (memory->AEGP_GetMemHandleSize(handle, &size) != 0) return 0;
  void* data = nullptr;
  if (memory->AEGP_LockMemHandle(handle, &data) != 0) return 0;
  // Stays 0 when the lock succeeds but gives no address; the terminator then lands on the first
  // unit.
  size_t units = 0;
  if (data) {
    // The division drops a trailing partial unit, and the limit of capacity - 1 keeps one unit
    // free for the terminator. Capacity is at least 1 here, so the subtraction cannot wrap.
    units = static_cast<size_t>(std::min<AEGP_MemSize>(size / unitBytes, capacity - 1));
    std::memcpy(out, data, units * unitBytes);
  }
  // Reached whenever the lock succeeded, even with a null address, so lock and unlock stay paired.
  memory->AEGP_UnlockMemHandle(handle);
  // The host's content need not end in a 0, or may have been cut, so one is written behind the
  // last copied unit. The offset is in bytes, hence the char pointer.
  std::memset(static_cast<char*>(out) + units * unitBytes, 0, unitBytes);
  return units;
}

void kxFreeMemHandle(const AEGP_MemorySuite1* memory, AEGP_MemHandle handle)
{
  if (memory && handle && memory->AEGP_FreeMemHandle) memory->AEGP_FreeMemHandle(handle);
}

// The result reports the name query alone: when the query succeeds but the handle cannot be read,
// the answer is true with an empty name.
bool kxLayerNameUtf16(const AEGP_LayerSuite9* layers, const AEGP_MemorySuite1* memory,
                      AEGP_PluginID plugin_id, AEGP_LayerH layer, DRAWBOT_UTF16Char* out,
                      size_t capacity)
{
  if (!out || capacity == 0) return false;
  // Covers the returns that come before the copy, which would otherwise leave out unterminated.
  out[0] = 0;
  if (!layers || !layers->AEGP_GetLayerName) return false;
  // Starts null so that the free below does nothing when the host hands out no handle.
  AEGP_MemHandle name = nullptr;
  // The null last argument declines the source name, so there is only one handle to free.
  const A_Err err = layers->AEGP_GetLayerName(plugin_id, layer, &name, nullptr);
  if (err == 0) kxCopyMemHandle(memory, name, out, capacity, sizeof(DRAWBOT_UTF16Char));
  // Must follow the copy, which reads from the handle, and runs whatever the query answered, so a
  // handle set by a failing call is released as well.
  kxFreeMemHandle(memory, name);
  return err == 0;
}

// A composition that cannot be found is not an error here: the suites are still returned and comp
// stays null, which callers have to test. Only a missing suite leaves by exception, before any
// layer is looked up.
KXEffectCompLayers kxEffectCompLayers(KXSuiteHandler& suites, PF_ProgPtr effect_ref)
{
  const AEGP_PFInterfaceSuite1* pfi =
      suites.acquire<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  // The composition starts as null and is replaced only after both lookups below succeed.
  KXEffectCompLayers found = {
      suites.acquire<AEGP_LayerSuite9>(kAEGPLayerSuite, kAEGPLayerSuiteVersion9),
      suites.acquire<AEGP_MemorySuite1>(kAEGPMemorySuite, kAEGPMemorySuiteVersion1), nullptr};
  AEGP_LayerH effectLayer = nullptr;
  AEGP_CompH comp = nullptr;
  // The order matters: each test guards the next, so the parent composition is asked for only with
  // a layer that the host really gave.
  if (pfi->AEGP_GetEffectLayer && pfi->AEGP_GetEffectLayer(effect_ref, &effectLayer) == 0 && effectLayer &&
      found.layers->AEGP_GetLayerParentComp &&
      found.layers->AEGP_GetLayerParentComp(effectLayer, &comp) == 0) {
    // Copied from a local only on success, so whatever a failing call wrote into it does not reach
    // the caller.
    found.comp = comp;
  }
  return found;
}
