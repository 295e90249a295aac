// Worlds the host owns: pixel memory with padded rows and a PF_EffectWorld over it, each with
// its pixel format. The registry remembers every live world, so PF World Suite 2 can tell a
// world's pixel format, and it owns the worlds the effect makes through that suite.
// Thread-safe: renders on several threads make and drop worlds at once.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost_Picture.h"

class KXSimWorlds;

class KXSimWorld {
 public:
  // New pixel memory is filled with this byte, so output the effect never wrote shows up.
  static constexpr uint8_t kFreshByte = 0xA5;

  // A world of the size and depth (8, 16 or 32), registered with `registry` while it lives.
  // Rows are padded by the registry's row padding. Its memory is filled with kFreshByte unless
  // `fresh` is false: then the caller fills every pixel at once (fill below), so the memory is
  // not written twice.
  KXSimWorld(KXSimWorlds& registry, A_long width, A_long height, int bitDepth, bool fresh = true);
  ~KXSimWorld();
  KXSimWorld(const KXSimWorld&) = delete;
  KXSimWorld& operator=(const KXSimWorld&) = delete;

  PF_EffectWorld* world() { return &mWorld; }
  const PF_EffectWorld* world() const { return &mWorld; }
  int bitDepth() const { return mBitDepth; }
  PF_PixelFormat format() const { return kxSimPixelFormatOfDepth(mBitDepth); }
  void setOrigin(A_long x, A_long y);

  // Writes the picture (converted to this depth; sizes must match, else nothing is written).
  bool fill(const KXSimPicture& picture);
  // Writes the part of the picture under `rect` (picture pixels, ignoring its origin; the rect's
  // size must be the world's, else nothing is written), converted to this depth; pixels outside
  // the picture are transparent black. Row padding gets kFreshByte.
  bool fill(const KXSimPicture& picture, const PF_LRect& rect);
  void fillBytes(uint8_t byte);
  // The pixels as a picture of this depth, with the world's origin.
  KXSimPicture picture() const;

 private:
  KXSimWorlds& mRegistry;
  int mBitDepth;
  size_t mBytes = 0;
  std::unique_ptr<uint8_t[]> mMemory;  // left unwritten until filled
  PF_EffectWorld mWorld;
};

class KXSimWorlds {
 public:
  KXSimWorlds() = default;
  ~KXSimWorlds();
  KXSimWorlds(const KXSimWorlds&) = delete;
  KXSimWorlds& operator=(const KXSimWorlds&) = delete;

  // Bytes added after each row (rounded up to 16 bytes first), so an effect that steps rows by
  // width instead of rowbytes reads the wrong pixels.
  void setRowPadding(A_long bytes) { mRowPadding = bytes < 0 ? 0 : bytes; }
  A_long rowPadding() const { return mRowPadding; }

  // ---- What PF World Suite 2 does ----
  // The format of a live world, found by its pixel memory; false for a world the host never
  // made (counted in unknownWorldQueries).
  bool formatOf(const PF_EffectWorld* world, PF_PixelFormat* format) const;
  PF_Err newWorld(A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
                  PF_EffectWorld* world);
  PF_Err disposeWorld(PF_EffectWorld* world);

  // ---- Counters ----
  long live() const;                 // worlds alive, of every kind
  long suiteWorldsOutstanding() const;  // made through the suite and not disposed
  long unknownWorldQueries() const;
  long badDisposals() const;         // disposal of a world the suite did not make

  // Used by KXSimWorld.
  void add(const void* data, PF_PixelFormat format);
  void remove(const void* data);
  // Pixel memory of a world that died is kept for the next world of the same size, as a host
  // reuses its frame buffers: fresh pages cost a kernel fault each, several per frame.
  std::unique_ptr<uint8_t[]> takeMemory(size_t bytes);
  void keepMemory(std::unique_ptr<uint8_t[]> memory, size_t bytes);

 private:
  mutable std::mutex mMutex;
  std::map<const void*, PF_PixelFormat> mFormats;
  std::map<const void*, std::unique_ptr<KXSimWorld>> mSuiteWorlds;
  std::vector<std::pair<size_t, std::unique_ptr<uint8_t[]>>> mSpareMemory;  // oldest first
  A_long mRowPadding = 16;
  mutable std::atomic<long> mUnknownQueries{0};
  std::atomic<long> mBadDisposals{0};
};
