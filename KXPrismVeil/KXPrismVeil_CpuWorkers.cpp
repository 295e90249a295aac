/*
 * Sizes, lends and runs worker threads. A stage's pixel size becomes a request, and a lease turns
 * that into a grant by compare-and-swap on one process-wide counter. kxRunRowBands takes a plain
 * thread count and never looks at the counter, so a lease must outlive the bands it pays for.
 */
#include "KXPrismVeil_CpuWorkers.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace {

const int kNoOverride = -1;
std::atomic<int> sHardwareThreadsOverride{kNoOverride};

// Below this many pixels starting a thread costs more than it saves.
const int64_t kMinPixelsForWorkers = 50000;

}  // namespace

unsigned kxCpuHardwareThreads() {
  const int forced = sHardwareThreadsOverride.load(std::memory_order_relaxed);
  if (forced >= 0) return static_cast<unsigned>(forced);
  return std::thread::hardware_concurrency();
}

void kxSetCpuHardwareThreadsForTest(int count) {
  sHardwareThreadsOverride.store(count < 0 ? kNoOverride : count, std::memory_order_relaxed);
}

std::atomic<uint32_t>& kxCpuWorkersInUse() {
  static std::atomic<uint32_t> workersInUse{0};
  return workersInUse;
}

uint32_t kxCpuWorkerBudget() {
  const unsigned hw = kxCpuHardwareThreads();
  // hardware_concurrency may answer 0 when the count is unknown; the test keeps 0 - 1 from
  // wrapping to a huge budget.
  return hw > 1 ? static_cast<uint32_t>(hw - 1) : 0u;
}

uint32_t kxCpuWorkerRequest(int64_t columns, int64_t rows) {
  if (columns < 2 || rows < 2) return 0;
  // Both sides fit in 32 bits in every caller; a larger value is enough to pass the threshold.
  if (columns < kMinPixelsForWorkers && rows < kMinPixelsForWorkers &&
      columns * rows < kMinPixelsForWorkers) {
    return 0;
  }
  const int64_t perFourRows = std::max<int64_t>(rows / 4, 1);
  const int64_t hw = std::max<int64_t>(kxCpuHardwareThreads(), 1);
  // Both operands are at least 1, so the result is never negative: 2000 x 40 pixels on 16 hardware
  // threads give min(10, 16) - 1 = 9.
  return static_cast<uint32_t>(std::min(perFourRows, hw) - 1);
}

static uint32_t kxGrantCpuWorkers(uint32_t request) {
  const uint32_t budget = kxCpuWorkerBudget();
  const uint32_t want = std::min(request, budget);
  if (want == 0) return 0;
  std::atomic<uint32_t>& inUse = kxCpuWorkersInUse();
  uint32_t seen = inUse.load(std::memory_order_relaxed);
  for (;;) {
    // The counter can stand above the budget if the test count is lowered while leases live;
    // leaving here keeps budget - seen from wrapping.
    if (seen >= budget) return 0;
    // A grant may be partial: budget 7, 5 in use and 4 wanted gives 2.
    const uint32_t take = std::min(budget - seen, want);
    // On failure `seen` receives the value found and the loop retries with it.
    if (inUse.compare_exchange_weak(seen, seen + take, std::memory_order_acq_rel,
                                    std::memory_order_relaxed)) {
      return take;
    }
  }
}

KXCpuWorkerLease::KXCpuWorkerLease(uint32_t request) : granted(kxGrantCpuWorkers(request)) {}

KXCpuWorkerLease::~KXCpuWorkerLease() {
  if (granted != 0) kxCpuWorkersInUse().fetch_sub(granted, std::memory_order_acq_rel);
}

bool kxRowBand(int rows, uint32_t bands, uint32_t band, int& first, int& last) {
  if (rows < 1) return false;
  const int64_t count = bands < 1 ? 1 : bands;
  // Rounding up can leave late bands empty: 5 rows in 4 bands make chunks of 2, so rows 0-1, 2-3,
  // 4 and nothing for band 3.
  const int64_t chunk = (static_cast<int64_t>(rows) + count - 1) / count;
  const int64_t start = static_cast<int64_t>(band) * chunk;
  if (start >= rows) return false;
  first = static_cast<int>(start);
  last = static_cast<int>(std::min<int64_t>(start + chunk, rows) - 1);
  return true;
}

void kxRunRowBands(int rows, uint32_t threads, const KXRowBandBody& body) {
  if (rows < 1) return;
  if (threads <= 1) {
    body(0, rows - 1);
    return;
  }

  std::vector<std::thread> workers;
  // One slot per worker band, written only by that worker and read after its join.
  std::vector<std::exception_ptr> workerFailures;
  std::exception_ptr failure;
  try {
    workers.reserve(threads - 1);
    // Sized before any thread starts, since each worker keeps a pointer to its slot.
    workerFailures.resize(threads - 1);
    for (uint32_t k = 1; k < threads; ++k) {
      int first = 0;
      int last = -1;
      // Band starts grow with k, so after one empty band the rest are empty too.
      if (!kxRowBand(rows, threads, k, first, last)) break;
      std::exception_ptr* slot = &workerFailures[k - 1];
      workers.emplace_back([&body, first, last, slot]() {
        // An exception must not leave a thread: that would end the host process.
        try {
          body(first, last);
        } catch (...) {
          *slot = std::current_exception();
        }
      });
    }
    int first = 0;
    int last = -1;
    kxRowBand(rows, threads, 0, first, last);
    body(first, last);
  } catch (...) {
    failure = std::current_exception();
  }
  // Destroying a joinable std::thread ends the process, and workers still use `body` and their
  // slots, so the joins precede any rethrow.
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  for (const std::exception_ptr& workerFailure : workerFailures) {
    if (workerFailure) std::rethrow_exception(workerFailure);
  }
}
