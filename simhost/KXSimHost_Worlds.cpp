/*
 * Allocates and recycles the pixel memory of worlds and converts pictures into and out of it. A
 * KXSimWorld takes its block from the registry and enters its data pointer in the format map; its
 * destructor undoes both, so the registry must outlive its worlds. Worlds made by newWorld are
 * owned by the registry under that same pointer. One non-recursive mutex guards the maps and the
 * spare list, and since building or destroying a world locks it, neither may happen while it is
 * held.
 */
#include "simhost/KXSimHost_Worlds.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

// Under AddressSanitizer kept world memory is poisoned (see KXSimWorlds::keepMemory).
#if defined(__SANITIZE_ADDRESS__)
#define KX_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_SIM_ASAN 1
#endif
#endif
#ifdef KX_SIM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Largest pixel memory of one world the host hands out, like an exhausted heap beyond.
constexpr uint64_t kKXSimMaxWorldBytes = uint64_t(1) << 31;

// Pixel memory blocks kept for reuse: a frame's input, output and background worlds, and one more.
constexpr size_t kKXSimSpareBlocks = 4;

// Kept memory is poisoned under AddressSanitizer, so an effect that touches a world after the
// host took it back is still caught.
#ifdef KX_SIM_ASAN
void kxSimPoison(const uint8_t* memory, size_t bytes) { __asan_poison_memory_region(memory, bytes); }
void kxSimUnpoison(const uint8_t* memory, size_t bytes) { __asan_unpoison_memory_region(memory, bytes); }
#else
void kxSimPoison(const uint8_t*, size_t) {}
void kxSimUnpoison(const uint8_t*, size_t) {}
#endif

// Rounds the row up to 16 bytes, then adds the padding: 10 pixels at 8 bits are 40 bytes, rounded
// to 48, and 64 with a padding of 16. A row of no pixels gets no padding either.
A_long kxSimRowBytes(A_long width, int bitDepth, A_long padding) {
  if (width <= 0) return 0;
  const int64_t tight = int64_t(width) * kxSimBytesPerPixel(bitDepth);
  return static_cast<A_long>(((tight + 15) / 16) * 16 + padding);
}

}  // namespace

// ---- KXSimWorld ------------------------------------------------------------------------------

KXSimWorld::KXSimWorld(KXSimWorlds& registry, A_long width, A_long height, int bitDepth, bool fresh)
    : mRegistry(registry), mBitDepth(kxSimValidDepth(bitDepth) ? bitDepth : 8) {
  std::memset(&mWorld, 0, sizeof(mWorld));
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const A_long rowbytes = kxSimRowBytes(width, mBitDepth, registry.rowPadding());
  mBytes = static_cast<size_t>(rowbytes) * static_cast<size_t>(height);
  // With a zero width or height no block is taken: data stays null and the world is never
  // registered.
  if (mBytes) mMemory = registry.takeMemory(mBytes);
  if (fresh) fillBytes(kFreshByte);
  mWorld.world_flags = mBitDepth == 16 ? PF_WorldFlag_DEEP : 0;
  mWorld.data = mMemory.get();
  mWorld.rowbytes = rowbytes;
  mWorld.width = width;
  mWorld.height = height;
  mWorld.extent_hint = PF_LRect{0, 0, width, height};
  mWorld.pix_aspect_ratio = PF_RationalScale{1, 1};
  if (mWorld.data) mRegistry.add(mWorld.data, format());
}

KXSimWorld::~KXSimWorld() {
  // Unregister before giving the block back. Once it is on the spare list another thread can take
  // it and register the same address, and a late remove would erase that world's format.
  if (mWorld.data) mRegistry.remove(mMemory.get());
  if (mMemory) mRegistry.keepMemory(std::move(mMemory), mBytes);
}

void KXSimWorld::setOrigin(A_long x, A_long y) {
  mWorld.origin_x = x;
  mWorld.origin_y = y;
}

void KXSimWorld::fillBytes(uint8_t byte) {
  if (mBytes) std::memset(mMemory.get(), byte, mBytes);
}

bool KXSimWorld::fill(const KXSimPicture& source) {
  if (source.width != mWorld.width || source.height != mWorld.height) return false;
  return fill(source, PF_LRect{0, 0, source.width, source.height});
}

bool KXSimWorld::fill(const KXSimPicture& source, const PF_LRect& rect) {
  if (rect.right - rect.left != mWorld.width || rect.bottom - rect.top != mWorld.height ||
      source.argb.size() != size_t(std::max<A_long>(source.width, 0)) * std::max<A_long>(source.height, 0) * 4) {
    return false;
  }
  if (!mMemory) return true;  // a world of no pixels
  const int bytes = kxSimBytesPerPixel(mBitDepth);
  const size_t tight = size_t(mWorld.width) * bytes;
  // The columns of the rect inside the picture; the rest of each row is transparent black.
  const A_long x0 = std::min(std::max<A_long>(rect.left, 0), rect.right);
  const A_long x1 = std::max(std::min<A_long>(rect.right, source.width), x0);
  // For a rect from -2 to 6 over a picture 4 wide, x0 is 0 and x1 is 4; at 8 bits that makes 8
  // bytes of zeros, 16 of pixels and 8 more of zeros. A rect wholly to one side gives x0 == x1.
  const size_t before = size_t(x0 - rect.left) * bytes;
  const size_t inside = size_t(x1 - x0) * bytes;
  for (A_long y = 0; y < mWorld.height; ++y) {
    uint8_t* row = mMemory.get() + size_t(y) * mWorld.rowbytes;
    const A_long sy = rect.top + y;
    // Testing inside here also keeps an x0 beyond the picture from being used as an index below.
    if (sy < 0 || sy >= source.height || inside == 0) {
      std::memset(row, 0, tight);
    } else {
      std::memset(row, 0, before);
      const float* in = source.argb.data() + (size_t(sy) * source.width + size_t(x0)) * 4;
      const size_t n = size_t(x1 - x0) * 4;
      uint8_t* out = row + before;
      if (mBitDepth == 8) {
        kxSimConvertRow(in, n, source.bitDepth, 8, out);
      } else if (mBitDepth == 16) {
        kxSimConvertRow(in, n, source.bitDepth, 16, reinterpret_cast<A_u_short*>(out));
      } else {
        kxSimConvertRow(in, n, source.bitDepth, 32, reinterpret_cast<float*>(out));
      }
      std::memset(row + before + inside, 0, tight - before - inside);
    }
    // Padding is set on each row because a world built with fresh false, or on a reused block,
    // holds arbitrary bytes there.
    std::memset(row + tight, kFreshByte, size_t(mWorld.rowbytes) - tight);
  }
  return true;
}

KXSimPicture KXSimWorld::picture() const {
  KXSimPicture p;
  p.bitDepth = mBitDepth;
  p.originX = mWorld.origin_x;
  p.originY = mWorld.origin_y;
  // Without pixels the picture keeps its default size, even if one dimension of the world is not
  // zero.
  if (!mWorld.data) return p;
  p.width = mWorld.width;
  p.height = mWorld.height;
  // Appended row by row, converting as it goes: the vector is never zero-filled first.
  p.argb.reserve(size_t(p.width) * p.height * 4);
  const size_t n = size_t(p.width) * 4;
  for (A_long y = 0; y < p.height; ++y) {
    const uint8_t* row = mMemory.get() + size_t(y) * mWorld.rowbytes;
    if (mBitDepth == 8) {
      // Samples keep their native values, 255 becoming 255.0f, so a reader needs bitDepth to know
      // the scale.
      p.argb.insert(p.argb.end(), row, row + n);
    } else if (mBitDepth == 16) {
      const A_u_short* in = reinterpret_cast<const A_u_short*>(row);
      p.argb.insert(p.argb.end(), in, in + n);
    } else {
      const float* in = reinterpret_cast<const float*>(row);
      p.argb.insert(p.argb.end(), in, in + n);
    }
  }
  return p;
}

// ---- KXSimWorlds -----------------------------------------------------------------------------

KXSimWorlds::~KXSimWorlds() {
  {
    // Worlds the effect never disposed die with the host; take them out of the map first, since
    // each one unregisters itself and gives its memory back.
    std::map<const void*, std::unique_ptr<KXSimWorld>> left;
    // Declared after left, so the mutex is released before left destroys its worlds, whose
    // destructors lock it.
    std::lock_guard<std::mutex> lock(mMutex);
    left.swap(mSuiteWorlds);
  }
  // Runs after the block above, which may have added spare blocks. They must be unpoisoned before
  // the vector frees them.
  for (auto& block : mSpareMemory) kxSimUnpoison(block.second.get(), block.first);
}

void KXSimWorlds::add(const void* data, PF_PixelFormat format) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFormats[data] = format;
}

void KXSimWorlds::remove(const void* data) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFormats.erase(data);
}

std::unique_ptr<uint8_t[]> KXSimWorlds::takeMemory(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Searches from the newest block back and accepts only an exact size.
    for (auto it = mSpareMemory.rbegin(); it != mSpareMemory.rend(); ++it) {
      if (it->first != bytes) continue;
      std::unique_ptr<uint8_t[]> memory = std::move(it->second);
      // A reverse iterator's base() is the element after it, so the next one's base() is the block
      // itself.
      mSpareMemory.erase(std::next(it).base());
      kxSimUnpoison(memory.get(), bytes);
      return memory;
    }
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
}

void KXSimWorlds::keepMemory(std::unique_ptr<uint8_t[]> memory, size_t bytes) {
  std::unique_ptr<uint8_t[]> dropped;  // freed outside the lock
  // Poison while this thread still owns the block; after it is listed, another thread could
  // already be using it.
  kxSimPoison(memory.get(), bytes);
  std::lock_guard<std::mutex> lock(mMutex);
  if (mSpareMemory.size() == kKXSimSpareBlocks) {
    dropped = std::move(mSpareMemory.front().second);
    // Unpoison before the erase, which discards the recorded size, and before dropped frees the
    // block.
    kxSimUnpoison(dropped.get(), mSpareMemory.front().first);
    mSpareMemory.erase(mSpareMemory.begin());
  }
  mSpareMemory.emplace_back(bytes, std::move(memory));
}

bool KXSimWorlds::formatOf(const PF_EffectWorld* world, PF_PixelFormat* format) const {
  if (world && world->data) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mFormats.find(world->data);
    if (it != mFormats.end()) {
      if (format) *format = it->second;
      return true;
    }
  }
  // Reached for a null world, null data and an unregistered pointer alike; the counter is atomic
  // as the lock is not held here.
  ++mUnknownQueries;
  return false;
}

PF_Err KXSimWorlds::newWorld(A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
                             PF_EffectWorld* world) {
  const int depth = kxSimDepthOfPixelFormat(format);
  if (!world || width <= 0 || height <= 0 || depth == 0) return PF_Err_BAD_CALLBACK_PARAM;
  const uint64_t bytes = uint64_t(kxSimRowBytes(width, depth, mRowPadding)) * uint64_t(height);
  // The row is tested by itself because bytes comes from a length already narrowed to A_long,
  // which may have wrapped to something small.
  if (int64_t(width) * kxSimBytesPerPixel(depth) > INT32_MAX - 64 || bytes > kKXSimMaxWorldBytes) {
    return PF_Err_OUT_OF_MEMORY;
  }
  std::unique_ptr<KXSimWorld> made(new KXSimWorld(*this, width, height, depth));
  if (clear) made->fillBytes(0);
  *world = *made->world();
  std::lock_guard<std::mutex> lock(mMutex);
  // The caller has only a copy of the struct. Its data pointer is the key that disposeWorld looks
  // up, and it is not null since both dimensions are positive.
  mSuiteWorlds[world->data] = std::move(made);
  return PF_Err_NONE;
}

PF_Err KXSimWorlds::disposeWorld(PF_EffectWorld* world) {
  // Outlives the locked block so that the world is destroyed after the mutex is released.
  std::unique_ptr<KXSimWorld> gone;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = world ? mSuiteWorlds.find(world->data) : mSuiteWorlds.end();
    if (it == mSuiteWorlds.end()) {
      ++mBadDisposals;
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    gone = std::move(it->second);
    mSuiteWorlds.erase(it);
  }
  gone.reset();
  // Clears the caller's copy, so disposing of it again finds null data and counts as a bad
  // disposal.
  std::memset(world, 0, sizeof(*world));
  return PF_Err_NONE;
}

long KXSimWorlds::live() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Counts registered blocks: suite worlds and directly built ones, but not worlds without pixels
  // or spare memory.
  return static_cast<long>(mFormats.size());
}

long KXSimWorlds::suiteWorldsOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mSuiteWorlds.size());
}

long KXSimWorlds::unknownWorldQueries() const { return mUnknownQueries; }
long KXSimWorlds::badDisposals() const { return mBadDisposals; }
