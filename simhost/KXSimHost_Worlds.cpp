#include "simhost/KXSimHost_Worlds.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Largest pixel memory of one world the host hands out, like an exhausted heap beyond.
constexpr uint64_t kKXSimMaxWorldBytes = uint64_t(1) << 31;

A_long kxSimRowBytes(A_long width, int bitDepth, A_long padding) {
  if (width <= 0) return 0;
  const int64_t tight = int64_t(width) * kxSimBytesPerPixel(bitDepth);
  return static_cast<A_long>(((tight + 15) / 16) * 16 + padding);
}

}  // namespace

// ---- KXSimWorld ------------------------------------------------------------------------------

KXSimWorld::KXSimWorld(KXSimWorlds& registry, A_long width, A_long height, int bitDepth)
    : mRegistry(registry), mBitDepth(kxSimValidDepth(bitDepth) ? bitDepth : 8) {
  std::memset(&mWorld, 0, sizeof(mWorld));
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const A_long rowbytes = kxSimRowBytes(width, mBitDepth, registry.rowPadding());
  mMemory.assign(static_cast<size_t>(rowbytes) * static_cast<size_t>(height), kFreshByte);
  mWorld.world_flags = mBitDepth == 16 ? PF_WorldFlag_DEEP : 0;
  mWorld.data = mMemory.empty() ? nullptr : mMemory.data();
  mWorld.rowbytes = rowbytes;
  mWorld.width = width;
  mWorld.height = height;
  mWorld.extent_hint = PF_LRect{0, 0, width, height};
  mWorld.pix_aspect_ratio = PF_RationalScale{1, 1};
  if (mWorld.data) mRegistry.add(mWorld.data, format());
}

KXSimWorld::~KXSimWorld() {
  if (mWorld.data) mRegistry.remove(mMemory.data());
}

void KXSimWorld::setOrigin(A_long x, A_long y) {
  mWorld.origin_x = x;
  mWorld.origin_y = y;
}

void KXSimWorld::fillBytes(uint8_t byte) { std::fill(mMemory.begin(), mMemory.end(), byte); }

bool KXSimWorld::fill(const KXSimPicture& source) {
  if (source.width != mWorld.width || source.height != mWorld.height ||
      source.argb.size() != size_t(source.width) * source.height * 4) {
    return false;
  }
  KXSimPicture converted;
  const KXSimPicture* picture = &source;
  if (source.bitDepth != mBitDepth) {
    converted = kxSimConvertPicture(source, mBitDepth);
    picture = &converted;
  }
  for (A_long y = 0; y < mWorld.height; ++y) {
    uint8_t* row = mMemory.data() + size_t(y) * mWorld.rowbytes;
    const float* in = picture->argb.data() + size_t(y) * mWorld.width * 4;
    const size_t n = size_t(mWorld.width) * 4;
    if (mBitDepth == 8) {
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(in[i]);
    } else if (mBitDepth == 16) {
      A_u_short* out = reinterpret_cast<A_u_short*>(row);
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<A_u_short>(in[i]);
    } else {
      std::memcpy(row, in, n * sizeof(float));
    }
  }
  return true;
}

KXSimPicture KXSimWorld::picture() const {
  KXSimPicture p;
  p.bitDepth = mBitDepth;
  p.originX = mWorld.origin_x;
  p.originY = mWorld.origin_y;
  if (!mWorld.data) return p;
  p.width = mWorld.width;
  p.height = mWorld.height;
  p.argb.resize(size_t(p.width) * p.height * 4);
  for (A_long y = 0; y < p.height; ++y) {
    const uint8_t* row = mMemory.data() + size_t(y) * mWorld.rowbytes;
    float* out = p.argb.data() + size_t(y) * p.width * 4;
    const size_t n = size_t(p.width) * 4;
    if (mBitDepth == 8) {
      for (size_t i = 0; i < n; ++i) out[i] = row[i];
    } else if (mBitDepth == 16) {
      const A_u_short* in = reinterpret_cast<const A_u_short*>(row);
      for (size_t i = 0; i < n; ++i) out[i] = in[i];
    } else {
      std::memcpy(out, row, n * sizeof(float));
    }
  }
  return p;
}

// ---- KXSimWorlds -----------------------------------------------------------------------------

KXSimWorlds::~KXSimWorlds() {
  // Worlds the effect never disposed die with the host; take them out of the map first, since
  // each one unregisters itself.
  std::map<const void*, std::unique_ptr<KXSimWorld>> left;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    left.swap(mSuiteWorlds);
  }
}

void KXSimWorlds::add(const void* data, PF_PixelFormat format) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFormats[data] = format;
}

void KXSimWorlds::remove(const void* data) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFormats.erase(data);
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
  ++mUnknownQueries;
  return false;
}

PF_Err KXSimWorlds::newWorld(A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
                             PF_EffectWorld* world) {
  const int depth = kxSimDepthOfPixelFormat(format);
  if (!world || width <= 0 || height <= 0 || depth == 0) return PF_Err_BAD_CALLBACK_PARAM;
  const uint64_t bytes = uint64_t(kxSimRowBytes(width, depth, mRowPadding)) * uint64_t(height);
  if (int64_t(width) * kxSimBytesPerPixel(depth) > INT32_MAX - 64 || bytes > kKXSimMaxWorldBytes) {
    return PF_Err_OUT_OF_MEMORY;
  }
  std::unique_ptr<KXSimWorld> made(new KXSimWorld(*this, width, height, depth));
  if (clear) made->fillBytes(0);
  *world = *made->world();
  std::lock_guard<std::mutex> lock(mMutex);
  mSuiteWorlds[world->data] = std::move(made);
  return PF_Err_NONE;
}

PF_Err KXSimWorlds::disposeWorld(PF_EffectWorld* world) {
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
  std::memset(world, 0, sizeof(*world));
  return PF_Err_NONE;
}

long KXSimWorlds::live() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mFormats.size());
}

long KXSimWorlds::suiteWorldsOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mSuiteWorlds.size());
}

long KXSimWorlds::unknownWorldQueries() const { return mUnknownQueries; }
long KXSimWorlds::badDisposals() const { return mBadDisposals; }
