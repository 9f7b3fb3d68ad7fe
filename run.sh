#!/usr/bin/env bash
# Installs what is missing, builds and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup-deps.sh" run
"$root/scripts/build.sh" --target tessivarune
app=${TR_BUILD_DIR:-$root/build}/bin/tessivarune
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting under a virtual X server (xvfb-run), where it runs unseen until" >&2
  echo "stopped with Ctrl+C. The README tells how to look at it." >&2
  exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
