// The Bind List panel's view of the composition: the composition of the effect's layer, and a
// layer's name as the host gives it (UTF-16 in a memory handle that the reader frees).
#pragma once

#include <cstddef>

#include "host_aegp.h"
#include "hostsdk.h"

// Copies the layer's name into out: at most capacity - 1 units and a terminating 0, ending at
// the name's own terminator or the end of the handle, whichever comes first. False (out empty)
// when the name query fails. The handle is freed on every path.
bool kxLayerNameUtf16(const AEGP_LayerSuite9* layers, const AEGP_MemorySuite1* memory,
                      AEGP_PluginID plugin_id, AEGP_LayerH layer, DRAWBOT_UTF16Char* out,
                      size_t capacity);

// Copies at most `capacity - 1` bytes of a memory handle's content into out and terminates it;
// the handle is unlocked again but not freed. Returns the bytes copied (0 when the size or the
// lock cannot be had).
size_t kxCopyMemHandle(const AEGP_MemorySuite1* memory, AEGP_MemHandle handle, void* out,
                       size_t capacity, size_t unitBytes);

// Frees a memory handle the host handed out (nothing for null).
void kxFreeMemHandle(const AEGP_MemorySuite1* memory, AEGP_MemHandle handle);

// The suites through which the panel looks layers up, and the composition of the effect's layer.
struct KXEffectCompLayers {
  const AEGP_LayerSuite9* layers;
  const AEGP_MemorySuite1* memory;
  AEGP_CompH comp;  // null when the effect's layer or its composition cannot be had
};

// Acquires AEGP PF Interface Suite 1, Layer Suite 9 and Memory Suite 1 through `suites` (516 is
// thrown when one is missing) and finds the composition of the instance's layer.
KXEffectCompLayers kxEffectCompLayers(KXSuiteHandler& suites, PF_ProgPtr effect_ref);
