// The frosted backdrop: one Gaussian-blurred copy of the backdrop per render, which the compositor
// samples in place of the clear backdrop inside the glass.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// Zeroed memory that leaves its elements as they come: the system hands out zeroed pages only when
// they are first touched, so a frosted copy of which only a region is computed neither clears nor
// touches the rest.
template <typename T>
struct KXZeroedPagesAllocator {
  typedef T value_type;
  KXZeroedPagesAllocator() = default;
  template <typename U>
  KXZeroedPagesAllocator(const KXZeroedPagesAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  // value-initialised elements are the zeros calloc gave
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const KXZeroedPagesAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const KXZeroedPagesAllocator<U>&) const { return false; }
};

typedef std::vector<uint8_t, KXZeroedPagesAllocator<uint8_t>> KXFrostPixels;

// A rectangle of a world's pixels, half-open: columns [left, right), rows [top, bottom).
struct KXFrostRect {
  int left, top, right, bottom;
};

enum { kKXFrostRegionRects = 4 };

// The pixels of the frosted copy that anything will read: the whole world, or up to four rectangles
// (they may overlap). Pixels outside them are never computed and hold transparent black.
struct KXFrostRegion {
  bool whole;
  int count;
  KXFrostRect rects[kKXFrostRegionRects];
};

struct KXBlurredBackdrop {
  // The four channels of a pixel in the world's memory order; the blur treats them alike.
  struct KXRgbaF {
    float alpha, red, green, blue;
  };

  // Invalid: no pixels and a zeroed descriptor.
  KXBlurredBackdrop();
  // Builds the frosted copy of `world` blurred with `radiusPx` render pixels, only over `region`
  // when one is given (null: the whole world); stays invalid when the world or its pixels are
  // missing or the radius is 0.01 or less.
  KXBlurredBackdrop(const PF_LayerDef* world, KXGlassDepth depth, double radiusPx,
                    const KXFrostRegion* region = nullptr);
  KXBlurredBackdrop(const KXBlurredBackdrop&) = delete;
  KXBlurredBackdrop& operator=(const KXBlurredBackdrop&) = delete;

  // Blurs `world` (at least 2 x 2 pixels) into owned, tightly packed pixels: every pixel, or those
  // of `region` when one is given, each with the bits the whole world's blur gives it. Any failure
  // (too small, unreadable row layout, out of memory, a worker that cannot start) leaves the object
  // invalid.
  void acquireOwned(const PF_LayerDef* world, KXGlassDepth depth, double radiusPx,
                    const KXFrostRegion* region = nullptr);

  // The separable Gaussian in place, on the leased CPU workers. Returns true and changes nothing
  // for missing pixels, sizes under 2 x 2 or radii of 0.01 or less; false when scratch memory
  // cannot be had.
  static bool blurRgbaWorld(void* pixels, A_long rowBytes, A_long width, A_long height, KXGlassDepth depth,
                            double radiusPx);
  // A pixel as floats (8-bit times 1/255, 16-bit over 32768, float as stored); transparent black
  // outside the world.
  static KXRgbaF readPixel(const void* pixels, A_long rowBytes, A_long width, A_long height,
                           KXGlassDepth depth, A_long x, A_long y);
  // Stores a pixel, each channel limited to 0..1 (not-a-number as 0) and rounded to the depth.
  static void writePixel(void* pixels, A_long rowBytes, KXGlassDepth depth, A_long x, A_long y,
                         const KXRgbaF& rgba);

  PF_LayerDef world;
  KXFrostPixels pixels;
  bool valid;

 private:
  void release();
};
