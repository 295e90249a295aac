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
