// The workers of one stage across its passes.
#include "KXPrismVeil_WorkerTeam.h"

#include <exception>
#include <thread>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

namespace {

// Polls of the generation before a member sleeps: bands of one stage end close together, and a
// member woken from sleep may wait for a processor as long as a started thread does.
const int kSpinPolls = 4000;

inline void sPause()
{
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  _mm_pause();
#endif
}

}  // namespace

bool KXWorkerTeam::band(int items, uint32_t member, int& first, int& last) const
{
  return kxRowBand(items, members_, member, first, last);
}

void KXWorkerTeam::sync()
{
  if (members_ == 1) {
    if (stopped_.load()) throw KXWorkerTeamStopped();
    return;
  }
  uint64_t seen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load()) throw KXWorkerTeamStopped();
    seen = generation_.load();
    if (++arrived_ == members_) {
      arrived_ = 0;
      generation_.store(seen + 1);
      wake_.notify_all();
      return;
    }
  }
  for (int i = 0; i < kSpinPolls; ++i) {
    if (generation_.load() != seen) return;
    if (stopped_.load()) throw KXWorkerTeamStopped();
    sPause();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return generation_.load() != seen || stopped_.load(); });
  if (generation_.load() == seen) throw KXWorkerTeamStopped();
}

void KXWorkerTeam::stop()
{
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_.store(true);
  wake_.notify_all();
}

void kxRunWorkerTeam(uint32_t threads, const KXWorkerTeamBody& body)
{
  const uint32_t members = threads < 1 ? 1 : threads;
  KXWorkerTeam team(members);
  // One slot per member, written only by that member and read after the joins.
  std::vector<std::exception_ptr> failures(members);
  auto run = [&team, &body, &failures](uint32_t member) {
    // An exception must not leave a thread: that would end the host process.
    try {
      body(team, member);
    } catch (const KXWorkerTeamStopped&) {
      // another member's failure, passed on below
    } catch (...) {
      failures[member] = std::current_exception();
      team.stop();
    }
  };
  std::vector<std::thread> workers;
  bool started = true;
  try {
    workers.reserve(members - 1);
    for (uint32_t k = 1; k < members; ++k) workers.emplace_back(run, k);
  } catch (...) {
    failures[0] = std::current_exception();
    team.stop();
    started = false;
  }
  if (started) run(0);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}
