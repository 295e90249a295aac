#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks and demo need. Idempotent and
# quiet when everything is already there. --bench-opencv adds OpenCV, the speed yardstick of the
# benchmarks (cmake -DKX_BENCH_OPENCV=ON); the tests and CI never need it.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpolyclipping-dev
  libboost-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libpng-dev
  clang libclang-rt-14-dev
  libcairo2-dev
)

for arg in "$@"; do
  case "$arg" in
    --bench-opencv) packages+=(libopencv-dev) ;;
    *) echo "setup: unknown option $arg (known: --bench-opencv)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
