// Work run on a thread of its own with a small stack, as hosts render on threads whose stacks are
// far smaller than a program's main thread. The sanitizers' instrumented frames are several times
// larger than plain ones, so under them the same stack is given four times the room.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define KX_TEST_STACK_SCALE 4
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_TEST_STACK_SCALE 4
#endif
#endif
#ifndef KX_TEST_STACK_SCALE
#define KX_TEST_STACK_SCALE 1
#endif

// A render thread's stack as small hosts make it.
constexpr size_t kKXTestSmallStackBytes = size_t(512) * 1024 * KX_TEST_STACK_SCALE;

// Runs `work` on a new thread with a stack of `bytes` and waits for it. False when the thread
// could not be started with that stack.
inline bool kxTestRunOnStack(size_t bytes, const std::function<void()>& work)
{
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool started = pthread_attr_setstacksize(&attr, bytes) == 0;
  pthread_t thread;
  if (started) {
    started = pthread_create(
                  &thread, &attr,
                  [](void* call) -> void* {
                    (*static_cast<const std::function<void()>*>(call))();
                    return nullptr;
                  },
                  const_cast<std::function<void()>*>(&work)) == 0;
  }
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}
