#!/usr/bin/env bash
# Configures (once) and builds into ./build. Extra arguments go to the build tool (for example a target).
# TR_JOBS sets how many compilers run at once (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TR_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TR_CMAKE_ARGS:-}
fi
cmake --build "$build" --parallel "${TR_JOBS:-$(nproc)}" "$@"
