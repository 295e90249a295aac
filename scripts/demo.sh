#!/usr/bin/env bash
# Renders the default frame of the effect (glass over the built-in test picture, 1920x1080,
# every parameter at its default) through the simulated host to out/demo.png. Builds what is
# missing first, into build/. Extra arguments go to kxpv-render (for example --depth 16 or
# --set "Magnification=1.5").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tool="$root/build/tools/kxpv-render/kxpv-render"
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Brings the tool and both plug-ins up to date (quick when nothing changed).
cmake --build "$root/build" -j"$(nproc)" --target kxpv-render

mkdir -p "$root/out"
"$tool" --out "$root/out/demo.png" "$@"
echo "wrote $root/out/demo.png"
