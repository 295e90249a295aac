// The host's memory handles of the project interfaces (AEGP Memory Suite 1): texts the host
// hands out (script answers, layer names) and the effect frees. Counted so that a test can
// assert that every handle was freed and every lock undone. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host_aegp.h"
#include "hostsdk.h"
#include "simhost/KXSimHost_Suites.h"

class KXSimMemHandles {
 public:
  ~KXSimMemHandles();

  // ---- Host side ----
  AEGP_MemHandle allocate(const void* data, size_t size);
  AEGP_MemHandle text(const std::string& utf8);        // with its terminator
  AEGP_MemHandle utf16(const std::u16string& text);    // with its terminator
  // Frees every handle still out (a test that deliberately leaves some behind).
  void freeAll();

  // ---- What the suite does ----
  A_Err free(AEGP_MemHandle h);
  A_Err lock(AEGP_MemHandle h, void** ptr);
  A_Err unlock(AEGP_MemHandle h);
  A_Err size(AEGP_MemHandle h, AEGP_MemSize* size);

  long outstanding() const;        // handles handed out and not freed
  long locksOutstanding() const;   // locks not undone
  long badCalls() const;           // unknown handles, unbalanced unlocks, frees while locked

 private:
  struct Block {
    std::vector<uint8_t> data;
    int locks = 0;
  };
  Block* find(AEGP_MemHandle h);  // with the mutex held; counts a bad call when unknown

  mutable std::mutex mMutex;
  std::map<AEGP_MemHandle, Block*> mBlocks;
  long mLocks = 0;
  long mBadCalls = 0;
};

// The layer's name as a UTF-16 memory handle (AEGP_GetLayerName of the Layer Suite); the source
// name, when asked for, is the source item's name (empty for layers without a source).
A_Err kxSimGetLayerName(AEGP_PluginID plugin_id, AEGP_LayerH layerH, AEGP_MemHandle* nameH,
                        AEGP_MemHandle* sourceNameH);

// Serves AEGP Memory Suite 1.
void kxSimAddMemorySuite(KXSimSuites& suites);

// UTF-8 to UTF-16 and back (malformed bytes and lone surrogates become U+FFFD).
std::u16string kxSimUtf16(const std::string& utf8);
std::string kxSimUtf8(const std::u16string& utf16);
