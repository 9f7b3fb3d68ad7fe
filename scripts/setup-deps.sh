#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only when some are missing.
# Works as root and through sudo.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev libqt5webkit5-dev
  libimobiledevice-dev libplist-dev libusbmuxd-dev libssl-dev libsqlite3-dev
  fonts-dejavu-core
  # run time: the desktop opener for files, folders and web addresses
  xdg-utils
  # tests: outside judges and peers
  libimobiledevice-utils python3 python3-cryptography python3-vobject python3-icalendar python3-html5lib
  libxml2-utils poppler-utils sqlite3 xvfb xauth dbus-daemon python3-pil
  # the country table script (scripts/make-countries-db.py) and its test
  python3-phonenumbers mobile-broadband-provider-info iso-codes python3-babel tshark
  # on-demand fuzz build: libFuzzer comes with Debian's clang
  clang libclang-rt-14-dev
  # on-demand benchmarks: the sqlite3 shell built from Debian's source (tests/benchmarks/build-recover-shell.sh)
  dpkg-dev make tcl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# sudo resets the environment, so the front end goes on its command line.
if [ "$(id -u)" -eq 0 ]; then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
else
  {
    echo "Neither root nor sudo is available. Run this as root, then try again:"
    echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
  } >&2
  exit 1
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
