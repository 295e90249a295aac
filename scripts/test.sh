#!/usr/bin/env bash
# Runs every test: both platform forms in a plain build, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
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
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

echo "== plain build =="
run_build "$root/build"

# The GPU kernel tests (tests/gpu) run on PoCL in both builds: PoCL does not trip the sanitizers;
# only its own process-long allocations are left out of the leak check (by the test binary itself).
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build "$root/build-asan" -DKX_SANITIZE=ON -DKX_BUILD_BENCH=OFF

echo "== all tests passed =="
