#!/usr/bin/env bash
# Installs the Debian 12 packages a job needs, only when some are missing. Works as root and
# through sudo. The sets, named on the command line (default: run):
#   run      building and running the application
#   tests    building and running every test: the outside judges and peers
#   extras   the on-demand fuzz build and benchmarks
set -euo pipefail

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(run)

packages=()
for set in "${sets[@]}"; do
  case "$set" in
    run)
      packages+=(
        g++ cmake ninja-build pkg-config
        qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev libqt5webkit5-dev
        libimobiledevice-dev libplist-dev libusbmuxd-dev libssl-dev libsqlite3-dev
        fonts-dejavu-core
        # the desktop opener for files, folders and web addresses
        xdg-utils
        # the daemon through which a phone plugged in on USB is reached
        usbmuxd
      )
      # Without a display the application starts under a virtual X server.
      if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        packages+=(xvfb xauth)
      fi
      ;;
    tests)
      packages+=(
        libimobiledevice-utils python3 python3-cryptography python3-vobject python3-icalendar
        python3-html5lib libxml2-utils poppler-utils sqlite3 xvfb xauth dbus-daemon python3-pil
        # the country table script (scripts/make-countries-db.py) and its test
        python3-phonenumbers mobile-broadband-provider-info iso-codes python3-babel tshark
      )
      ;;
    extras)
      packages+=(
        # libFuzzer comes with Debian's clang
        clang libclang-rt-14-dev
        # the sqlite3 shell built from Debian's source (tests/benchmarks/build-recover-shell.sh)
        dpkg-dev make tcl
      )
      ;;
    *)
      echo "usage: $0 [run] [tests] [extras]" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

command_for_root="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
give_up() {
  {
    echo "$1 Run this as root, then try again:"
    echo "  $command_for_root"
  } >&2
  exit 1
}

echo "Installing: ${missing[*]}"
# sudo resets the environment, so the front end goes on its command line.
if [ "$(id -u)" -eq 0 ]; then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
else
  give_up "Neither root nor sudo is available."
fi
# A user whom sudo refuses (a wrong password three times, or not in the sudoers file) gets the
# command too, instead of only sudo's own complaint.
"${as_root[@]}" apt-get update -qq || give_up "The package lists could not be updated."
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
  || give_up "The packages could not be installed."
