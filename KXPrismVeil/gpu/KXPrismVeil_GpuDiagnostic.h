// The last failure of each GPU back end, kept as a short text for diagnosis (a compiler log, a
// stage with its platform error, an allocator report). No user ever sees these texts.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>

namespace kx_gpu_diagnostic {

// A text of at most N - 1 characters under its own mutex. Tag keeps instances of the same size
// apart, so each has its own per-thread snapshot.
template <size_t N, class Tag>
class State {
  static_assert(N > 1, "a diagnostic needs room for one character and the terminator");

 public:
  State() { mText[0] = '\0'; }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Replaces the text; a longer text keeps its first N - 1 characters, a null text empties it.
  void set(const char* text) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!text) {
      mText[0] = '\0';
    } else {
      std::snprintf(mText, N, "%s", text);
      mText[N - 1] = '\0';
    }
    keepOwn();
  }

  // Replaces the text with a formatting; a formatting that fails leaves an empty text rather
  // than a partial one.
  __attribute__((format(printf, 2, 3))) void setf(const char* format, ...) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!format) {
      mText[0] = '\0';
      keepOwn();
      return;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(mText, N, format, args);
    va_end(args);
    if (written < 0) mText[0] = '\0';
    mText[N - 1] = '\0';
    keepOwn();
  }

  void clear() { set(nullptr); }

  // What the calling thread itself last left here since it last emptied its own record. The text
  // above is the whole process's, where the last writer of any thread wins; a render reads its own
  // failure here instead, never a text another render wrote in the meantime. Valid until this
  // thread writes or empties this instance again.
  const char* ownText() const { return sOwn(); }

  // Empties the calling thread's own record (a render that starts has no failure yet); the text
  // above stays as it is.
  void clearOwnText() { sOwn()[0] = '\0'; }

  // The calling thread's own copy of the text, so a writer on another thread cannot change it
  // under the reader. Valid until this thread reads this instance again.
  const char* get() const {
    thread_local char snapshot[N];
    std::lock_guard<std::mutex> lock(mMutex);
    std::snprintf(snapshot, N, "%s", mText);
    snapshot[N - 1] = '\0';
    return snapshot;
  }

 private:
  // One per thread and instance type: the tag gives every instance a type of its own.
  static char* sOwn() {
    thread_local char own[N] = {};
    return own;
  }
  // Called under the mutex, after a write.
  void keepOwn() { std::snprintf(sOwn(), N, "%s", mText); }

  mutable std::mutex mMutex;
  char mText[N];
};

}  // namespace kx_gpu_diagnostic

struct KXMetalCompileDiagnostic {};
struct KXOpenCLCompileDiagnostic {};
struct KXCudaDiagnostic {};

extern kx_gpu_diagnostic::State<2048, KXMetalCompileDiagnostic> gKXLastMetalCompileError;
extern kx_gpu_diagnostic::State<4096, KXOpenCLCompileDiagnostic> gKXLastOpenCLCompileError;
extern kx_gpu_diagnostic::State<2048, KXCudaDiagnostic> gKXLastCudaError;

const char* KXGetLastMetalCompileError();
const char* KXGetLastOpenCLCompileError();
const char* KXGetLastCudaError();
