// The workers of one stage across its passes: each pass's bands are the bands the
// row split gives, every member finishes a pass before any starts the next, and a failure of any
// member reaches the caller without leaving another member waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_WorkerTeam.h"

namespace {

// Runs small jobs on kxRunWorkerTeam and checks the three promises a stage relies on: the bands
// match those of kxRunRowBands, sync() holds every member until all have arrived, and an exception
// from a member reaches the caller while the others are released. The callbacks run on several
// threads at once, so shared results are kept under a mutex or in atomics and are judged after the
// run has returned.
typedef std::set<std::pair<int, int>> Bands;

struct SplitCase {
  int items;
  uint32_t threads;
};

// googletest calls this to show the parameter in its messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.items << " items, " << c.threads << " threads"; }

class WorkerTeamSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WorkerTeamSplit, BandsAreTheRowSplitsBands)
{
  const SplitCase& c = GetParam();
  std::mutex lock;
  // Threads finish in no fixed order, so the bands go into a set, which compares equal whatever
  // the order of insertion.
  Bands rowSplit;
  kxRunRowBands(c.items, c.threads, [&](int first, int last) {
    std::lock_guard<std::mutex> hold(lock);
    rowSplit.insert({first, last});
  });
  Bands team;
  kxRunWorkerTeam(c.threads, [&](KXWorkerTeam& t, uint32_t member) {
    int first = 0;
    int last = -1;
    // With 5 items for 8 threads some members have no row; band() tells them so by returning
    // false, and they must record nothing.
    if (t.band(c.items, member, first, last)) {
      std::lock_guard<std::mutex> hold(lock);
      team.insert({first, last});
    }
  });
  EXPECT_EQ(team, rowSplit);
}

INSTANTIATE_TEST_SUITE_P(Splits, WorkerTeamSplit,
                         ::testing::Values(SplitCase{10, 3}, SplitCase{1080, 8}, SplitCase{5, 8}, SplitCase{1, 4},
                                           SplitCase{120, 8}, SplitCase{7, 1}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           return std::to_string(info.param.items) + "_items_" +
                                  std::to_string(info.param.threads) + "_threads";
                         });

// With no items the outputs must stay as they were, so a caller has to go by the return value and
// not by the range.
TEST(WorkerTeam, NoItemsGiveNoBand)
{
  KXWorkerTeam team(4);
  int first = 7;
  int last = 9;
  EXPECT_FALSE(team.band(0, 0, first, last));
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 9);
}

TEST(WorkerTeam, EveryMemberEndsAStageBeforeAnyStartsTheNext)
{
  for (uint32_t threads : {1u, 2u, 8u}) {
    const int stages = 50;
    std::vector<std::atomic<int>> done(threads);
    for (auto& d : done) d = 0;
    // Violations are counted in an atomic by the workers and judged once by the calling thread.
    std::atomic<int> early{0};
    kxRunWorkerTeam(threads, [&](KXWorkerTeam& team, uint32_t member) {
      for (int stage = 1; stage <= stages; ++stage) {
        done[member] = stage;
        // After this sync every member must have written its stage number. No one writes again
        // until the second sync, so all of them read a settled table in between.
        team.sync();
        for (uint32_t other = 0; other < threads; ++other) {
          if (done[other] < stage) ++early;
        }
        team.sync();
      }
    });
    EXPECT_EQ(early.load(), 0) << threads << " threads";
    for (uint32_t m = 0; m < threads; ++m) EXPECT_EQ(done[m].load(), stages) << "member " << m;
  }
}

TEST(WorkerTeam, AWorkersFailureReachesTheCallerAndFreesTheOthers)
{
  std::atomic<int> passed{0};
  try {
    kxRunWorkerTeam(6, [&](KXWorkerTeam& team, uint32_t member) {
      team.sync();
      // The other five are on their way into the second sync when this member leaves. That sync
      // must not return normally to them, since each would then raise the counter that is expected
      // to stay 0.
      if (member == 4) throw std::runtime_error("member 4");
      team.sync();  // the others would wait here for member 4 for ever
      ++passed;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "member 4");
  }
  EXPECT_EQ(passed.load(), 0);
}

// All four members throw, so the test fixes which exception survives: that of member 0, whatever
// order the threads throw in.
TEST(WorkerTeam, TheCallersFailureWinsOverAWorkers)
{
  try {
    kxRunWorkerTeam(4, [&](KXWorkerTeam& team, uint32_t member) {
      team.sync();
      throw std::runtime_error("member " + std::to_string(member));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "member 0");
  }
}

// With one member sync() has no one to wait for and must return at once, and the exception must
// arrive with its own type.
TEST(WorkerTeam, AFailureOnOneThreadPassesOn)
{
  EXPECT_THROW(kxRunWorkerTeam(1, [](KXWorkerTeam& team, uint32_t) {
                 team.sync();
                 throw std::logic_error("alone");
               }),
               std::logic_error);
}

}  // namespace
