#!/usr/bin/env bash
# Builds the sqlite3 shell from Debian's source of the installed SQLite, with the flags Debian
# builds it with plus the page table (sqlite_dbpage) that ".recover" reads: Debian's own shell
# lacks it, so the deleted-message scan could only be compared with a ".dump" of the live rows.
#
#   build-recover-shell.sh OUT      (OUT/sqlite3 when it works; OUT/failed.log with the reason if not)
#
# The source comes through apt with a private list of source entries made from the machine's own
# entries, so neither root nor a change to the system's apt setup is needed. Needs apt, dpkg-dev,
# tclsh and make (scripts/setup-deps.sh installs them). A failure is not an error: the benchmark
# then falls back to ".dump".
set -uo pipefail

out=$(mkdir -p "$1" && cd "$1" && pwd)
work=$out/work
log=$out/failed.log
rm -f "$log"

fail() {
  echo "the recovering sqlite3 shell was not built: $*" | tee -a "$log" >&2
  exit 0
}

version=$(dpkg-query -W -f='${source:Version}' libsqlite3-0 2>/dev/null) || fail "libsqlite3-0 is not installed"
if [ -x "$out/sqlite3" ] && [ "$(cat "$out/version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
for tool in apt-get dpkg-source tclsh make cc; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

rm -rf "$work"
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"

# Every "deb" entry of the machine, as a "deb-src" entry.
shopt -s nullglob
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"
done > "$work/parts/machine.list"
n=0
for sources in /etc/apt/sources.list.d/*.sources; do
  n=$((n + 1))
  sed 's/^Types:.*/Types: deb-src/' "$sources" > "$work/parts/machine-$n.sources"
done

apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts"
  -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User="$(id -un)")
# A mirror without sources fails its own entry only; whether the package was found shows next.
"${apt[@]}" update >> "$log" 2>&1
(cd "$work/download" && "${apt[@]}" source --download-only "sqlite3=$version" >> "$log" 2>&1) \
  || fail "apt-get source sqlite3=$version failed (see $log)"
(cd "$work/download" && dpkg-source -x ./*.dsc "$work/src" >> "$log" 2>&1) || fail "dpkg-source failed (see $log)"

# The single-file library and the shell are made by the source's own build; only those two.
mkdir -p "$work/bld"
(cd "$work/bld" && "$work/src/configure" --disable-tcl >> "$log" 2>&1 && make sqlite3.c shell.c >> "$log" 2>&1) \
  || fail "making sqlite3.c and shell.c failed (see $log)"

# Debian's flags, from its own rules; the shell links the library in instead of loading it.
# shellcheck disable=SC2016 # make expands them, not the shell
cflags=$(cd "$work/src" && make -s -f debian/rules --eval 'tr-print-cflags: ; @echo $(CFLAGS) $(CPPFLAGS)' \
  tr-print-cflags 2>> "$log") || cflags="-O2"
# shellcheck disable=SC2086
cc $cflags -DSQLITE_ENABLE_DBPAGE_VTAB "$work/bld/shell.c" "$work/bld/sqlite3.c" -o "$out/sqlite3.new" \
  -lm -ldl -lpthread >> "$log" 2>&1 || fail "compiling the shell failed (see $log)"
mv "$out/sqlite3.new" "$out/sqlite3"
echo "$version" > "$out/version"
rm -rf "$work" "$log"
