#!/usr/bin/env bash
# An update of everything against one of what changed, on pairs of real
# release trees: two versions of a Debian package's files, fetched with
# apt-get download and unpacked as two staging folders. For each package it
# reports the size and time of `mkupdate` (the full update of the new tree),
# `mkupdate manifest` (of the old tree) and `mkupdate --since` (against that
# manifest, and against the old tree itself).
#
# Usage: bench/since_bench.sh [PACKAGE...]
# Default: libpython3.11-stdlib (a security fix: a few files change) and
# postgresql-15 (a minor release, rebuilt: most binaries change). Takes the
# two newest versions that the machine's apt sources offer (apt-cache
# madison PACKAGE). Needs the network; not part of scripts/test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mkupdate=$root/build/native/tools/mkupdate
[ "$#" -gt 0 ] || set -- libpython3.11-stdlib postgresql-15

[ -x "$mkupdate" ] || {
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/native --target mkupdate >/dev/null
}

count() { find "$1" -type f | wc -l; }
bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
# measure LABEL COMMAND...: the command's time and the last line it printed.
measure() {
  local label=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
  end=$(date +%s%N)
  printf '  %-26s %6.2f s   %s\n' "$label" "$(awk -v d=$((end - start)) 'BEGIN { print d / 1e9 }')" \
    "$(tail -1 "$work/out.txt")"
}

bench_package() {
  local pkg=$1 old new
  work=$root/build/bench-since/$pkg
  local versions
  mapfile -t versions < <(apt-cache madison "$pkg" | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' |
    awk '!seen[$0]++' | sort -rV | head -2)
  [ "${#versions[@]}" -eq 2 ] || {
    echo "since_bench: apt offers fewer than two versions of $pkg (apt-cache madison $pkg)" >&2
    exit 1
  }
  new=${versions[0]} old=${versions[1]}

  rm -rf "$work"
  mkdir -p "$work/debs"
  (cd "$work/debs" && apt-get download -q "$pkg=$old" "$pkg=$new" >download.log 2>&1) ||
    { cat "$work/debs/download.log" >&2; exit 1; }
  local v dir deb
  for v in old new; do
    [ "$v" = old ] && deb=$old || deb=$new
    deb=$(ls "$work"/debs/"$pkg"_"${deb//:/%3a}"_*.deb)
    dir=$work/$v
    dpkg-deb -x "$deb" "$dir"
    # A Windows release holds no symbolic links; mkupdate refuses them.
    find "$dir" -type l -delete
  done

  echo "== $pkg: $old -> $new"
  echo "  old tree: $(count "$work/old") files, $(bytes "$work/old") bytes;" \
    "new tree: $(count "$work/new") files, $(bytes "$work/new") bytes"
  # Once to bring both trees into the page cache; the runs below count.
  "$mkupdate" "$work/new" "$work/full" --version 2 --version-text 2.0.0.0 >/dev/null
  "$mkupdate" manifest "$work/old" "$work/old.manifest" >/dev/null
  measure "full update" "$mkupdate" "$work/new" "$work/full" --version 2 --version-text 2.0.0.0
  measure "manifest of the old tree" "$mkupdate" manifest "$work/old" "$work/old.manifest"
  measure "--since the manifest" "$mkupdate" "$work/new" "$work/since" --version 2 \
    --version-text 2.0.0.0 --since "$work/old.manifest"
  measure "--since the old tree" "$mkupdate" "$work/new" "$work/since-tree" --version 2 \
    --version-text 2.0.0.0 --since "$work/old"
  local full since
  full=$(stat -c %s "$work/full/Update.dat")
  since=$(stat -c %s "$work/since/Update.dat")
  cmp -s "$work/since/Update.dat" "$work/since-tree/Update.dat" ||
    { echo "since_bench: the manifest and the tree gave different updates" >&2; exit 1; }
  echo "  Update.dat: full $full bytes, --since $since bytes" \
    "($(awk -v a="$since" -v b="$full" 'BEGIN { printf "%.1f", 100 * a / b }')% of the full one);" \
    "manifest $(stat -c %s "$work/old.manifest") bytes"
}

echo "mkupdate on $(nproc) cores (default --jobs), level 6"
for pkg in "$@"; do bench_package "$pkg"; done
