#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; TR_JOBS limits the compilers and
# tests run at once (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup-deps.sh" run tests
"$root/scripts/build.sh"
build=${TR_BUILD_DIR:-$root/build}
cd "$build"
# ctest keeps a passing program's output, and with it the cases it skipped and why, in the run's log
# only: those are listed from the log after the run, before ctest's closing lines, which stay the
# last lines of the output for whatever reads them.
closing=$(mktemp)
trap 'rm -f "$closing"' EXIT
status=0
ctest --output-on-failure --parallel "${TR_JOBS:-$(nproc)}" "$@" | {
  held=false
  while IFS= read -r line; do
    [[ $line =~ ^[0-9]+%\ tests\ passed ]] && held=true
    if $held; then printf '%s\n' "$line" >>"$closing"; else printf '%s\n' "$line"; fi
  done
} || status=$?
if [ -s "$closing" ]; then
  log=$build/Testing/Temporary/LastTest.log
  awk -v path="$log" '/^[0-9]+\/[0-9]+ Test: / { entry = $3 }
       /^SKIP   : / { sub(/^SKIP   : /, ""); skips[++n] = entry ": " $0 }
       END {
         if (n) print "Cases skipped, each with its reason (the whole output is in " path "):"
         for (i = 1; i <= n; ++i) print "  " skips[i]
         if (n) print ""
       }' "$log"
  cat "$closing"
fi
exit "$status"
