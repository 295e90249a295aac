// Runs one C++ kernel entry over a two-dimensional grid, rows in contiguous bands over threads.
#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "kx_kernel_registry.h"

namespace {

void sRunRows(const KXKernelRegistryRow* row, void* const* buffers, const void* values, unsigned gridWidth,
              unsigned firstRow, unsigned endRow)
{
  for (unsigned y = firstRow; y < endRow; ++y) {
    for (unsigned x = 0; x < gridWidth; ++x) row->entry(buffers, values, x, y);
  }
}

// Joins every started band, also when an exception leaves the dispatcher.
struct KXBandThreads {
  std::vector<std::thread> threads;
  ~KXBandThreads()
  {
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

}  // namespace

void kxKernelDispatch(const KXKernelRegistryRow* row, void* const* buffers, const void* values,
                      unsigned gridWidth, unsigned gridHeight, unsigned threads)
{
  if (!row || !row->entry || gridWidth == 0 || gridHeight == 0) return;
  const unsigned bands = std::max(1u, std::min(threads, gridHeight));
  if (bands == 1) {
    sRunRows(row, buffers, values, gridWidth, 0, gridHeight);
    return;
  }
  KXBandThreads workers;
  workers.threads.reserve(bands - 1);
  const unsigned base = gridHeight / bands;
  const unsigned extra = gridHeight % bands;
  unsigned first = 0;
  unsigned firstBandEnd = 0;
  for (unsigned b = 0; b < bands; ++b) {
    const unsigned end = first + base + (b < extra ? 1u : 0u);
    if (b == 0) {
      firstBandEnd = end;  // the calling thread runs the first band
    } else {
      try {
        workers.threads.emplace_back(sRunRows, row, buffers, values, gridWidth, first, end);
      } catch (const std::system_error&) {
        // no thread to be had: the calling thread runs this band itself
        sRunRows(row, buffers, values, gridWidth, first, end);
      }
    }
    first = end;
  }
  sRunRows(row, buffers, values, gridWidth, 0, firstBandEnd);
}
