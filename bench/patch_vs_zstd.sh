#!/usr/bin/env bash
# Our patched update against the same files' `zstd --patch-from -19` patches,
# both counted as stored in Update.dat: mkupdate --since OLD makes the patched
# update; the zstd patches, named as our patch entries, are packed by zlbarc
# at the same level. Prints both sizes and their ratio (the goal: at most 1.5).
#
# Usage: bench/patch_vs_zstd.sh OLD NEW   (two staging folders; zstd needed)
set -euo pipefail
old=${1:?usage: bench/patch_vs_zstd.sh OLD NEW} new=${2:?usage: bench/patch_vs_zstd.sh OLD NEW}
root=$(cd "$(dirname "$0")/.." && pwd)
mkupdate=$root/build/native/tools/mkupdate
zlbarc=$root/build/native/tools/zlbarc/zlbarc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$mkupdate" "$new" "$work/ours" --version 1.0 --version-text 1.0 --since "$old" | tail -1
mkdir "$work/z"
tr -d '\r' <"$work/ours/Files.ini" |
  awk '/^\[/ { s = substr($0, 2, length($0) - 2) } /^MoveTo=/ { print s "\t" substr($0, 8) }' |
  while IFS=$'\t' read -r section path; do
    path=${path//\\//}
    [ -f "$old/$path" ] || continue # a new file: whole in both
    zstd -q -19 --patch-from="$old/$path" "$new/$path" -o "$work/z/$section.qvpatch" 2>/dev/null
  done
"$zlbarc" create "$work/zstd.dat" "$work"/z/* >/dev/null
ours=$(stat -c %s "$work/ours/Update.dat") theirs=$(stat -c %s "$work/zstd.dat")
echo "patched Update.dat $ours bytes; zstd --patch-from -19 patches in Update.dat $theirs bytes; ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
