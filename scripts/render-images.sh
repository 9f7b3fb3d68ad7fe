#!/usr/bin/env bash
# Redraws resources/images from the drawings in resources/art (run after changing a drawing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TR_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" --target tr_render_images
"$build/bin/tr_render_images" "$root/resources/art" "$root/resources/images"
