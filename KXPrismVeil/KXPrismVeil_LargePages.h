// Large pages behind the big scratch grids of a render: a frame's frost or distance field fills
// tens of megabytes of fresh memory, and every small page costs a fault when it is first written,
// taken one after the other on the thread that touches it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Asks for large pages behind the whole 2 MB pieces of a fresh, untouched block. Only advice;
// nothing depends on it being taken.
void kxAdviseLargePages(void* block, size_t bytes);

// Gives `grid` room for n elements in fresh memory advised to large pages, before the caller
// fills it; what it held is dropped when it had less room.
template <typename T>
void kxReserveLargePages(std::vector<T>& grid, size_t n) {
  if (grid.capacity() >= n) return;
  std::vector<T>().swap(grid);
  grid.reserve(n);
  kxAdviseLargePages(grid.data(), n * sizeof(T));
}

// A grid of n floats that nobody has written yet, advised to large pages: unlike a vector's
// value-initialisation on the allocating thread, its pages are first touched (and cleared by the
// system) by whoever writes them first, the workers of the stage that fills it. Every element must
// be written before it is read.
inline std::unique_ptr<float[]> kxFreshLargeGrid(size_t n) {
  std::unique_ptr<float[]> grid(new float[n]);
  kxAdviseLargePages(grid.get(), n * sizeof(float));
  return grid;
}

// Float grids given back by distance fields that ended, kept for the next build of about the same
// size: a fresh vector's pages are cleared by the system and then filled on the thread that sizes
// it, one after the other, while a kept grid is already in memory. At most a few grids and a
// bounded number of bytes are kept; the rest is freed as usual. Thread-safe.
//
// Makes `grid` hold n elements: a kept grid with room for n but not more than twice n when there is
// one (its elements hold whatever it held: the caller writes every one before reading), else fresh
// memory advised to large pages and value-initialised as resize does. What `grid` held is given
// back first, as kxRecycleGrid does.
void kxTakeRecycledGrid(std::vector<float>& grid, size_t n);
// Makes `grid` hold n elements from a kept grid (as kxTakeRecycledGrid takes one) and returns true;
// false, with `grid` empty, when no kept grid fits.
bool kxTakeKeptGrid(std::vector<float>& grid, size_t n);
// A scratch grid of n floats for the length of a build, given back at scope end for the next build
// when it can be kept: a kept grid when one fits; else, for a grid small enough to be kept, one
// that kxTakeRecycledGrid makes; else fresh memory first touched by whoever writes it
// (kxFreshLargeGrid), freed at scope end. Either way every element must be written before it is
// read.
class KXScratchGrid {
 public:
  explicit KXScratchGrid(size_t n);
  ~KXScratchGrid();
  KXScratchGrid(const KXScratchGrid&) = delete;
  KXScratchGrid& operator=(const KXScratchGrid&) = delete;
  float* data() const { return cells_; }

 private:
  std::vector<float> kept_;
  std::unique_ptr<float[]> fresh_;
  float* cells_ = nullptr;
};
// Keeps the memory of `grid` for a later kxTakeRecycledGrid when there is room; `grid` is left empty.
void kxRecycleGrid(std::vector<float>& grid);
// Test hook: frees every kept grid.
void kxDropRecycledGridsForTest();
