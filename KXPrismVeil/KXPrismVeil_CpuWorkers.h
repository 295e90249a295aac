// CPU worker threads of a render: the process-wide worker budget, the scoped lease that borrows
// from it, the request formula that sizes a lease, and the split of image rows into contiguous
// bands run by the calling thread and the leased workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Hardware threads the platform reports (or the count a test installed).
unsigned kxCpuHardwareThreads();
// Test hook: makes kxCpuHardwareThreads answer `count`; a negative count restores the platform's answer.
void kxSetCpuHardwareThreadsForTest(int count);

// Workers lent out by all live leases together. Changed only atomically.
std::atomic<uint32_t>& kxCpuWorkersInUse();

// Workers all leases may hold at once: hardware threads - 1, never negative. The calling thread of
// a stage is not counted, so every stage has at least itself.
uint32_t kxCpuWorkerBudget();

// Extra workers a stage over `columns` x `rows` pixels asks for: none for stripes and images under
// 50000 pixels, else at most one per four rows and never more than the hardware threads - 1.
uint32_t kxCpuWorkerRequest(int64_t columns, int64_t rows);

// Borrows up to `request` workers from the budget for one stage and gives them back at scope end.
// Lock-free and allocation-free.
struct KXCpuWorkerLease {
  explicit KXCpuWorkerLease(uint32_t request);
  ~KXCpuWorkerLease();
  KXCpuWorkerLease(const KXCpuWorkerLease&) = delete;
  KXCpuWorkerLease& operator=(const KXCpuWorkerLease&) = delete;

  const uint32_t granted;  // 0 .. request
};

// Body of one band: rows firstRow .. lastRow, both inclusive.
typedef std::function<void(int firstRow, int lastRow)> KXRowBandBody;

// Band `band` (0 .. bands - 1) of rows 0 .. rows - 1 split into contiguous bands of
// ceil(rows / bands) rows: rows first .. last, or false when that band holds no row.
bool kxRowBand(int rows, uint32_t bands, uint32_t band, int& first, int& last);

// Runs `body` over rows 0 .. rows - 1 split into contiguous bands by kxRowBand: the
// calling thread takes band 0 and one started thread each later band that begins before the last
// row. `threads` counts the calling thread (a lease's granted + 1); 1 or less runs everything on the
// caller. Returns when every band is done. Every started thread is joined before anything leaves:
// an exception in any band (or a thread the platform refuses to start) is rethrown on the calling
// thread after the joins; the caller's own exception wins, else the earliest band's.
void kxRunRowBands(int rows, uint32_t threads, const KXRowBandBody& body);
