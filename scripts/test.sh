#!/usr/bin/env bash
# Runs every test: both platform forms in a plain build, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the concurrency tests alone under ThreadSanitizer, and each
# libFuzzer target for a bounded time over the corpus kept in tests/fuzz/corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

jobs=$(nproc)
export POCL_CACHE_DIR="$root/build/pocl-cache"
mkdir -p "$POCL_CACHE_DIR"

run_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # A test that fails is run once more and passes only if that run passes; both runs are printed.
  # The leak checker's tracer thread now and then crashes at the exit of a process with many live
  # threads (PoCL's workers), "Tracer caught signal 11 ... LeakSanitizer has encountered a fatal
  # error" after every test of the process has passed: a fault of the sanitizer runtime, not of
  # the test. A test that fails twice still fails the run.
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --repeat until-pass:2)
}

echo "== plain build =="
run_build "$root/build"
# ctest runs each test in a process of its own; every test binary also runs whole once, so that
# state one test leaves behind for another (process-wide state of an effect in the process)
# cannot hide. The GPU kernel tests already run whole under ctest.
echo "== plain build: each test binary whole =="
for binary in "$root"/build/tests/kxpv_*_tests*; do
  [ -f "$binary" ] && [ -x "$binary" ] || continue
  echo "-- ${binary#"$root"/}"
  "$binary" --gtest_brief=1
done

# The GPU kernel tests (tests/gpu) run on PoCL in both builds: PoCL does not trip the sanitizers;
# only its own process-long allocations are left out of the leak check (by the test binary itself).
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build "$root/build-asan" -DKX_SANITIZE=ON -DKX_BUILD_BENCH=OFF

echo "== ThreadSanitizer build: the concurrency tests =="
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TSAN=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target kxpv_concurrency_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build-tsan/tests/kxpv_concurrency_tests"

echo "== libFuzzer targets (clang) =="
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_FUZZ=ON \
  -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs" --target kxpv_fuzz_bindlist kxpv_fuzz_picture
fuzz_seconds=${KX_FUZZ_SECONDS:-30}
for target in bindlist picture; do
  # New inputs go to a scratch folder listed first; the corpus in the repository is only read.
  scratch="$root/build-fuzz/corpus-$target"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  # No input of the corpus's sizes needs a large allocation: a reader that takes memory by what a
  # file declares, not by what it holds, stops the run at its first such allocation.
  "$root/build-fuzz/tests/fuzz/kxpv_fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/crash-$target-" \
    "$scratch" "$root/tests/fuzz/corpus/$target"
done

echo "== all tests passed =="
