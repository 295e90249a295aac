// Worker budget, lease, request formula and row bands of the CPU stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"

namespace {

// Checks how CPU stages get worker threads and split rows among them. A hardware thread count,
// which the tests override, sets the budget; a request formula turns a picture size into a wanted
// number of workers; a lease takes what is left of the budget and returns it when it is destroyed;
// and kxRunRowBands runs the bands on the caller and its workers. The override and the in-use
// count are shared by the whole process, so the fixture resets the override after each test, and
// leases must end before the count is read as zero.
class CpuWorkers : public ::testing::Test {
 protected:
  void TearDown() override { kxSetCpuHardwareThreadsForTest(-1); }
};

// Both row numbers are inclusive, so a band of one row has first equal to last.
struct Band {
  int first;
  int last;
  std::thread::id thread;
};

// Bands finish in any order and on several threads, hence the lock around the push and the sort
// afterwards, which makes index i the i-th band from the top. The sort needs no lock because the
// workers are joined before kxRunRowBands returns.
std::vector<Band> runAndRecord(int rows, uint32_t threads) {
  std::mutex mutex;
  std::vector<Band> bands;
  kxRunRowBands(rows, threads, [&](int first, int last) {
    std::lock_guard<std::mutex> lock(mutex);
    bands.push_back({first, last, std::this_thread::get_id()});
  });
  std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.first < b.first; });
  return bands;
}

}  // namespace

TEST_F(CpuWorkers, BudgetIsHardwareThreadsMinusOne) {
  // Zero and one hardware threads both give 0; a plain unsigned subtraction would wrap 0 to a huge
  // budget.
  const std::pair<int, uint32_t> table[] = {{0, 0}, {1, 0}, {2, 1}, {8, 7}, {16, 15}};
  for (const auto& row : table) {
    kxSetCpuHardwareThreadsForTest(row.first);
    EXPECT_EQ(kxCpuHardwareThreads(), static_cast<unsigned>(row.first));
    EXPECT_EQ(kxCpuWorkerBudget(), row.second) << "hardware threads " << row.first;
  }
  kxSetCpuHardwareThreadsForTest(-1);
  EXPECT_EQ(kxCpuHardwareThreads(), std::thread::hardware_concurrency());
}

TEST_F(CpuWorkers, RequestTable) {
  struct Case {
    int64_t columns, rows;
    int hardware;
    uint32_t expected;
  };
  // From 50000 pixels on, the request is min(floor(rows / 4), hardware threads) - 1, held at 0 or
  // above. For 1920 x 1080 on 8 threads that is min(270, 8) - 1 = 7. A single column gets no
  // worker however many rows it has.
  const Case cases[] = {
      {49999, 1, 16, 0},          // a stripe, and under the pixel threshold
      {223, 224, 16, 0},          // 49952 pixels
      {250, 200, 2, 1},           // exactly 50000 pixels
      {6250, 8, 2, 1},            // 50000 pixels in 8 rows
      {6250, 8, 16, 1},           // two bands of four rows: one worker
      {10000, 5, 16, 0},          // min(floor(5 / 4), 16) - 1
      {1, 100000, 16, 0},         // one column
      {100000, 1, 16, 0},         // one row
      {1920, 1080, 8, 7},         // hardware threads - 1
      {1920, 1080, 1, 0},         // a single hardware thread
      {1920, 1080, 0, 0},         // the platform reports nothing
      {int64_t(1) << 40, int64_t(1) << 40, 4, 3},  // the product is never formed in overflow
      {-5, 100000, 8, 0},
  };
  for (const Case& c : cases) {
    kxSetCpuHardwareThreadsForTest(c.hardware);
    EXPECT_EQ(kxCpuWorkerRequest(c.columns, c.rows), c.expected)
        << c.columns << " x " << c.rows << " on " << c.hardware << " hardware threads";
  }
}

TEST_F(CpuWorkers, OneHardwareThreadGrantsNothing) {
  kxSetCpuHardwareThreadsForTest(1);
  for (uint32_t request : {0u, 1u, 7u, 1000u}) {
    KXCpuWorkerLease lease(request);
    EXPECT_EQ(lease.granted, 0u);
    EXPECT_EQ(kxCpuWorkersInUse().load(), 0u);
  }
}

TEST_F(CpuWorkers, LeasesShareTheBudgetAndGiveItBack) {
  kxSetCpuHardwareThreadsForTest(8);  // budget 7
  // A count left over from elsewhere would shift each grant below, so the test stops here if it is
  // not zero.
  ASSERT_EQ(kxCpuWorkersInUse().load(), 0u);
  {
    KXCpuWorkerLease first(5);
    EXPECT_EQ(first.granted, 5u);
    // A lease takes a partial grant instead of waiting: 7 - 5 leaves 2 of the 5 asked for.
    KXCpuWorkerLease second(5);
    EXPECT_EQ(second.granted, 2u);  // the rest
    KXCpuWorkerLease third(5);
    EXPECT_EQ(third.granted, 0u);  // exhausted
    EXPECT_EQ(kxCpuWorkersInUse().load(), 7u);
  }
  EXPECT_EQ(kxCpuWorkersInUse().load(), 0u);
  {
    KXCpuWorkerLease greedy(1000);
    EXPECT_EQ(greedy.granted, 7u);
    KXCpuWorkerLease none(0);
    EXPECT_EQ(none.granted, 0u);
  }
  EXPECT_EQ(kxCpuWorkersInUse().load(), 0u);
}

// Run once under ThreadSanitizer (configure with -DKX_TSAN=ON) as well as in the plain build.
TEST_F(CpuWorkers, RacingLeasesNeverExceedTheBudget) {
  kxSetCpuHardwareThreadsForTest(6);  // budget 5
  const uint32_t budget = kxCpuWorkerBudget();
  std::atomic<uint32_t> held{0};
  std::atomic<uint32_t> maxHeld{0};
  std::atomic<bool> overBudget{false};
  std::atomic<bool> go{false};
  std::vector<std::thread> racers;
  for (int t = 0; t < 8; ++t) {
    racers.emplace_back([&, t]() {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        // Requests run from 1 to 7 against a budget of 5, so some exceed it even without a rival.
        KXCpuWorkerLease lease(static_cast<uint32_t>(1 + (t + i) % 7));
        // held is raised after the lease is granted and lowered before it is destroyed, so it
        // cannot exceed what the leases really hold. A value above the budget therefore proves too
        // much was granted.
        const uint32_t now = held.fetch_add(lease.granted) + lease.granted;
        if (now > budget) overBudget.store(true);
        uint32_t seen = maxHeld.load();
        // A failed exchange reloads seen, so the loop ends once this thread's value is stored or
        // another thread has stored one at least as large.
        while (now > seen && !maxHeld.compare_exchange_weak(seen, now)) {
        }
        if (kxCpuWorkersInUse().load() > budget) overBudget.store(true);
        held.fetch_sub(lease.granted);
      }
    });
  }
  go.store(true);
  for (std::thread& racer : racers) racer.join();
  EXPECT_FALSE(overBudget.load());
  EXPECT_LE(maxHeld.load(), budget);
  // Guards against an empty pass: leases that granted nothing would also stay within the budget.
  EXPECT_GT(maxHeld.load(), 0u);
  EXPECT_EQ(kxCpuWorkersInUse().load(), 0u);
}

TEST_F(CpuWorkers, RowBandTables) {
  struct Case {
    int rows;
    uint32_t threads;
    std::vector<std::pair<int, int>> bands;
  };
  // The band height is rows / threads rounded up: 10 rows on 3 threads give 4, 4 and 2. A thread
  // count of 0 acts as 1, and zero or negative rows run no band.
  const Case cases[] = {
      {10, 3, {{0, 3}, {4, 7}, {8, 9}}},
      {10, 4, {{0, 2}, {3, 5}, {6, 8}, {9, 9}}},
      {3, 8, {{0, 0}, {1, 1}, {2, 2}}},         // no band starts at or after the last row
      {9, 4, {{0, 2}, {3, 5}, {6, 8}}},         // the fourth band would start at row 9
      {10, 1, {{0, 9}}},
      {10, 0, {{0, 9}}},
      {1, 5, {{0, 0}}},
      {0, 4, {}},
      {-3, 4, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Band> bands = runAndRecord(c.rows, c.threads);
    ASSERT_EQ(bands.size(), c.bands.size()) << c.rows << " rows, " << c.threads << " threads";
    for (size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].first, c.bands[i].first) << c.rows << " rows, band " << i;
      EXPECT_EQ(bands[i].last, c.bands[i].second) << c.rows << " rows, band " << i;
    }
    if (!bands.empty()) {
      EXPECT_EQ(bands[0].thread, std::this_thread::get_id());  // the caller takes band 0
    }
    for (size_t i = 1; i < bands.size(); ++i) EXPECT_NE(bands[i].thread, std::this_thread::get_id());
  }
}

TEST_F(CpuWorkers, WorkerExceptionIsRethrownOnTheCaller) {
  std::atomic<int> finished{0};
  try {
    // Eight rows on 4 threads make bands starting at 0, 2, 4 and 6. The one at 4 throws, and the
    // other three still finish and are counted.
    kxRunRowBands(8, 4, [&](int first, int) {
      if (first == 4) throw std::runtime_error("band at row 4");
      finished.fetch_add(1);
    });
    FAIL() << "the worker's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "band at row 4");
  }
  EXPECT_EQ(finished.load(), 3);
}

TEST_F(CpuWorkers, EveryWorkerIsJoinedBeforeTheCallersExceptionLeaves) {
  std::atomic<bool> callerThrew{false};
  std::atomic<int> finished{0};
  try {
    kxRunRowBands(6, 3, [&](int first, int) {
      if (first == 0) {
        callerThrew.store(true);
        throw std::logic_error("caller band");
      }
      // The workers are still busy when the caller's band fails; they must be waited for.
      while (!callerThrew.load()) std::this_thread::yield();
      // The pause gives a return without joining time to show up as a count below 2.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.fetch_add(1);
      // Thrown after counting, so a worker failure competes with the caller's while both workers
      // still count.
      if (first == 2) throw std::runtime_error("worker band");
    });
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "caller band");  // the caller's own failure wins
  }
  EXPECT_EQ(finished.load(), 2);
}

TEST_F(CpuWorkers, EarliestWorkerFailureWins) {
  try {
    // One row per band, so the workers at rows 2 and 3 both throw, in either order in time. The
    // lower band's exception is the one rethrown, which keeps the result repeatable.
    kxRunRowBands(4, 4, [](int first, int) {
      if (first >= 2) throw std::runtime_error(first == 2 ? "two" : "three");
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "two");
  }
}
