// Under LeakSanitizer, in the kernel tests' one long PoCL process: the leak check runs once every
// test has ended, while PoCL's worker threads are parked, rather than at process exit, where it
// stops the threads while the runtime is tearing them down (once, on a loaded machine, the
// sanitizer's own thread crashed there after every test had passed). Nothing this binary loads
// frees memory only at exit, so it finds what the check at exit finds.
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KX_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KX_LEAK_CHECKED 1
#endif

#if defined(KX_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>

namespace {

class KXLeakCheckAfterTests : public ::testing::Environment {
 public:
  void TearDown() override { __lsan_do_leak_check(); }
};

::testing::Environment* const sLeakCheck = ::testing::AddGlobalTestEnvironment(new KXLeakCheckAfterTests);

}  // namespace
#endif
