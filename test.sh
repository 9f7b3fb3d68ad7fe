#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; TR_JOBS limits the compilers and
# tests run at once (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup-deps.sh" run tests
"$root/scripts/build.sh"
build=${TR_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure --parallel "${TR_JOBS:-$(nproc)}" "$@"
