#include "KXPrismVeil_LargePages.h"

#include <cstdint>
#include <atomic>
#include <mutex>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void kxAdviseLargePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t kLarge = uintptr_t(2) << 20;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kLarge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

namespace {

// Enough for the four grids of two HD-sized fields at once; the byte bound keeps what a plug-in holds
// between renders modest, so the grids of very large frames are simply freed.
const size_t kKeptGrids = 8;
const size_t kKeptBytes = size_t(128) << 20;

// Set once the store is destroyed (at exit, or when the plug-in is unloaded, which must give its
// grids back): fields that end later free their grids as usual. Constant-initialised and trivially
// destructible, so it can still be read then.
std::atomic<bool> sKeptGone{false};

struct KXKeptGrids {
  std::mutex lock;
  std::vector<std::vector<float>> grids;
  size_t bytes = 0;
  ~KXKeptGrids() { sKeptGone.store(true); }
};

// Null once the store is gone.
KXKeptGrids* sKept()
{
  if (sKeptGone.load()) return nullptr;
  static KXKeptGrids kept;
  return &kept;
}

}  // namespace

bool kxTakeKeptGrid(std::vector<float>& grid, size_t n)
{
  kxRecycleGrid(grid);  // what it held may be the best fit
  if (n == 0) return false;
  KXKeptGrids* store = sKept();
  if (!store) return false;
  KXKeptGrids& kept = *store;
  {
    std::lock_guard<std::mutex> hold(kept.lock);
    size_t best = kept.grids.size();
    for (size_t i = 0; i < kept.grids.size(); ++i) {
      const size_t room = kept.grids[i].size();
      if (room >= n && room / 2 <= n && (best == kept.grids.size() || room < kept.grids[best].size())) best = i;
    }
    if (best == kept.grids.size()) return false;
    grid.swap(kept.grids[best]);
    kept.grids.erase(kept.grids.begin() + static_cast<std::ptrdiff_t>(best));
    kept.bytes -= grid.size() * sizeof(float);
  }
  grid.resize(n);  // a kept grid only shrinks: nothing is written
  return true;
}

void kxTakeRecycledGrid(std::vector<float>& grid, size_t n)
{
  if (kxTakeKeptGrid(grid, n) || n == 0) return;
  kxReserveLargePages(grid, n);
  grid.resize(n);
}

KXScratchGrid::KXScratchGrid(size_t n)
{
  // A grid small enough that a store full of such grids stays within the byte bound comes as a
  // vector, kept when it ends, so that the next build of the size finds it in memory: clearing it
  // here costs less than the page faults of fresh memory on every build. A larger one that no grid
  // of the store fits is fresh memory first touched by the workers, freed at the end.
  if (n * sizeof(float) * kKeptGrids <= kKeptBytes) {
    kxTakeRecycledGrid(kept_, n);  // a kept grid that fits, else a new one
    cells_ = kept_.data();
  } else if (kxTakeKeptGrid(kept_, n)) {
    cells_ = kept_.data();
  } else {
    fresh_ = kxFreshLargeGrid(n);
    cells_ = fresh_.get();
  }
}

KXScratchGrid::~KXScratchGrid() { kxRecycleGrid(kept_); }

void kxRecycleGrid(std::vector<float>& grid)
{
  std::vector<float> mine;
  mine.swap(grid);
  if (mine.capacity() == 0) return;
  // kept at its full size, so that handing it out again never writes an element
  if (mine.size() < mine.capacity()) mine.resize(mine.capacity());
  const size_t bytes = mine.size() * sizeof(float);
  KXKeptGrids* store = sKept();
  if (!store) return;  // freed as usual
  KXKeptGrids& kept = *store;
  std::lock_guard<std::mutex> hold(kept.lock);
  if (kept.grids.size() >= kKeptGrids || kept.bytes + bytes > kKeptBytes) return;  // freed as usual
  kept.bytes += bytes;
  kept.grids.push_back(std::move(mine));
}

void kxDropRecycledGridsForTest()
{
  std::vector<std::vector<float>> dropped;
  KXKeptGrids* store = sKept();
  if (!store) return;
  KXKeptGrids& kept = *store;
  std::lock_guard<std::mutex> hold(kept.lock);
  dropped.swap(kept.grids);
  kept.bytes = 0;
}
