/*
 * Keeps the blocks of memory that the simulated host hands out as opaque handles, and serves them
 * through AEGP Memory Suite 1. The suite functions are thin wrappers that enter the call by name
 * and pass the work to the host's KXSimMemHandles, where one mutex guards the block map and the
 * counters for locks and bad calls. A block lives from allocate until it is freed, and locking
 * only counts, since the data does not move. The UTF-8 and UTF-16 converters supply the text for
 * layer names, which are handed out as such handles too.
 */
#include "simhost/KXSimHost_Memory.h"

#include <cstring>

#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_ModelAegpCall.h"

KXSimMemHandles::~KXSimMemHandles() { freeAll(); }

AEGP_MemHandle KXSimMemHandles::allocate(const void* data, size_t size) {
  Block* block = new Block;
  block->data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  // The handle is the block's own address, so even an empty block has a distinct one. The data is
  // copied before the mutex is taken, which keeps the locked part short.
  AEGP_MemHandle h = reinterpret_cast<AEGP_MemHandle>(block);
  std::lock_guard<std::mutex> lock(mMutex);
  mBlocks[h] = block;
  return h;
}

AEGP_MemHandle KXSimMemHandles::text(const std::string& utf8) {
  // One more than the length takes in the terminator: "abc" fills 4 bytes here and 8 bytes in
  // utf16.
  return allocate(utf8.c_str(), utf8.size() + 1);
}

AEGP_MemHandle KXSimMemHandles::utf16(const std::u16string& text) {
  return allocate(text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

void KXSimMemHandles::freeAll() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& entry : mBlocks) delete entry.second;
  mBlocks.clear();
  // The locks vanish with their blocks, so the total restarts at zero. The bad call count is kept.
  mLocks = 0;
}

KXSimMemHandles::Block* KXSimMemHandles::find(AEGP_MemHandle h) {
  // The handle is looked up and not dereferenced, so an unknown one is counted instead of being
  // followed.
  auto it = mBlocks.find(h);
  if (it == mBlocks.end()) {
    ++mBadCalls;
    return nullptr;
  }
  return it->second;
}

A_Err KXSimMemHandles::free(AEGP_MemHandle h) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(h);
  if (!block) return kKXSimAegpErr;
  // Freeing a locked block counts as a bad call but still frees it and returns success. Its locks
  // leave the total too: with 2 of 5 locks on this block, 3 remain.
  if (block->locks != 0) {
    ++mBadCalls;
    mLocks -= block->locks;
  }
  mBlocks.erase(h);
  delete block;
  return 0;
}

A_Err KXSimMemHandles::lock(AEGP_MemHandle h, void** ptr) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(h);
  // A null out pointer is an error but, unlike an unknown handle, not a bad call. It is checked
  // before the counters change, so a failed lock needs no unlock.
  if (!block || !ptr) return kKXSimAegpErr;
  ++block->locks;
  ++mLocks;
  *ptr = block->data.data();
  return 0;
}

A_Err KXSimMemHandles::unlock(AEGP_MemHandle h) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(h);
  if (!block) return kKXSimAegpErr;
  // An unlock without a lock is refused, which keeps the block's count and the total from going
  // negative.
  if (block->locks == 0) {
    ++mBadCalls;
    return kKXSimAegpErr;
  }
  --block->locks;
  --mLocks;
  return 0;
}

A_Err KXSimMemHandles::size(AEGP_MemHandle h, AEGP_MemSize* size) {
  std::lock_guard<std::mutex> lock(mMutex);
  Block* block = find(h);
  if (!block || !size) return kKXSimAegpErr;
  *size = block->data.size();
  return 0;
}

long KXSimMemHandles::outstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mBlocks.size());
}

long KXSimMemHandles::locksOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLocks;
}

long KXSimMemHandles::badCalls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBadCalls;
}

// ---- Text ----------------------------------------------------------------------------------

std::u16string kxSimUtf16(const std::string& utf8) {
  std::u16string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* end = p + utf8.size();
  while (p < end) {
    uint32_t c = *p;
    // The lead byte tells how many continuation bytes follow, with -1 for a byte that cannot start
    // a sequence.
    int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // A sequence needs more + 1 bytes, so this also catches one cut off by the end of the text
    // before the loop below reads past it. Only one byte is skipped: E2 82 at the end gives two
    // U+FFFD.
    if (more < 0 || end - p <= more) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, more is 2 and the mask 0x0F,
    // leaving 2; the two continuation bytes then make it 0x82 and 0x20AC.
    c = more == 0 ? c : c & (0x3F >> more);
    bool ok = true;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    p += more + 1;
    if (c >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 becomes 0xF600, whose upper bits give
      // D83D and lower ten bits DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string kxSimUtf8(const std::u16string& utf16) {
  std::string out;
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair, D83D DE00 becoming U+1F600; the increment consumes the second
      // half. A surrogate without its partner falls to the next branch.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// ---- Suites --------------------------------------------------------------------------------

A_Err kxSimGetLayerName(AEGP_PluginID, AEGP_LayerH layerH, AEGP_MemHandle* nameH,
                        AEGP_MemHandle* sourceNameH) {
  // Both results are cleared first, so a failed call leaves no stale handle for the caller to
  // free.
  if (nameH) *nameH = nullptr;
  if (sourceNameH) *sourceNameH = nullptr;
  return kxSimAegpLayerCall("AEGP_GetLayerName", layerH, [&](KXSimHost& host, const KXSimComp&,
                                                             const KXSimLayer& layer) {
    *nameH = host.memory().utf16(kxSimUtf16(layer.name));
    if (sourceNameH) {
      // A layer without a source still gets a handle, holding just a terminator, and the caller
      // must free it like any other.
      const KXSimItem* source = layer.source ? host.model().item(layer.source) : nullptr;
      *sourceNameH = host.memory().utf16(kxSimUtf16(source ? source->name : std::string()));
    }
    return A_Err(0);
  }, nameH);
}

namespace {

A_Err sNewMemHandle(AEGP_PluginID, const char*, AEGP_MemSize size, AEGP_MemFlag, AEGP_MemHandle* h) {
  return kxSimAegpCall("AEGP_NewMemHandle", [&](KXSimHost& host) {
    // Sizes up to and including 2^31 bytes are accepted; a larger one fails before any memory is
    // requested.
    if (size > (AEGP_MemSize(1) << 31)) return A_Err(PF_Err_OUT_OF_MEMORY);
    // New blocks start zeroed. allocate copies its input, so the memory is briefly held twice.
    const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
    *h = host.memory().allocate(zeros.data(), zeros.size());
    return A_Err(0);
  }, h);
}

A_Err sFreeMemHandle(AEGP_MemHandle h) {
  return kxSimAegpCall("AEGP_FreeMemHandle", [&](KXSimHost& host) { return host.memory().free(h); });
}

A_Err sLockMemHandle(AEGP_MemHandle h, void** ptr) {
  if (ptr) *ptr = nullptr;
  return kxSimAegpCall("AEGP_LockMemHandle", [&](KXSimHost& host) { return host.memory().lock(h, ptr); },
                       ptr);
}

A_Err sUnlockMemHandle(AEGP_MemHandle h) {
  return kxSimAegpCall("AEGP_UnlockMemHandle", [&](KXSimHost& host) { return host.memory().unlock(h); });
}

A_Err sGetMemHandleSize(AEGP_MemHandle h, AEGP_MemSize* size) {
  return kxSimAegpCall("AEGP_GetMemHandleSize",
                       [&](KXSimHost& host) { return host.memory().size(h, size); }, size);
}

const AEGP_MemorySuite1 sMemory1 = {sNewMemHandle, sFreeMemHandle, sLockMemHandle, sUnlockMemHandle,
                                    sGetMemHandleSize};

// The memory calls this suite serves, for fault injection.
KX_SIM_DECLARE_CALLS("AEGP_GetLayerName", "AEGP_NewMemHandle", "AEGP_FreeMemHandle", "AEGP_LockMemHandle",
                     "AEGP_UnlockMemHandle", "AEGP_GetMemHandleSize");

}  // namespace

void kxSimAddMemorySuite(KXSimSuites& suites) {
  suites.add(kAEGPMemorySuite, kAEGPMemorySuiteVersion1, &sMemory1);
}
