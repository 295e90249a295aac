// The workers of one stage made of consecutive passes (the distance field's build, the frost's two
// passes), started once for the stage instead of once per pass: each pass still splits its rows (or
// column blocks) into one contiguous band per thread, as kxRunRowBands does, and the members meet
// between two passes. On a busy machine a started thread may wait milliseconds for a processor, and
// a stage of four passes paid that four times; the workers still live only for the stage.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class KXWorkerTeam {
 public:
  explicit KXWorkerTeam(uint32_t members) : members_(members < 1 ? 1 : members) {}
  KXWorkerTeam(const KXWorkerTeam&) = delete;
  KXWorkerTeam& operator=(const KXWorkerTeam&) = delete;

  uint32_t members() const { return members_; }
  // Band `member` of `items` rows or blocks, split as kxRunRowBands splits rows (kxRowBand, the
  // calling thread's first): false when that band is empty.
  bool band(int items, uint32_t member, int& first, int& last) const;
  // Returns when every member has arrived. When a member failed, throws KXWorkerTeamStopped instead,
  // so that no member waits for one that is gone.
  void sync();
  // A member failed: every member waiting in sync, or arriving there later, stops.
  void stop();

 private:
  const uint32_t members_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint32_t arrived_ = 0;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> stopped_{false};
};

// What a member throws from sync when another failed; the runner passes on that failure instead.
struct KXWorkerTeamStopped {};

// The work of one member (0 is the calling thread).
typedef std::function<void(KXWorkerTeam& team, uint32_t member)> KXWorkerTeamBody;

// Runs `body` on the calling thread as member 0 and on threads - 1 started workers, and returns
// when all are done. As kxRunRowBands: every started thread is joined before anything leaves, and
// an exception of any member (or a thread the platform refuses to start) is rethrown on the calling
// thread after the joins, the caller's own first, else the lowest member's.
void kxRunWorkerTeam(uint32_t threads, const KXWorkerTeamBody& body);
