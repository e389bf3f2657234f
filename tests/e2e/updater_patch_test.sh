#!/usr/bin/env bash
# Patched updates under Wine with the shipped Updater.exe: a release made by
# mkupdate --since the previous release's folder, whose changed files travel
# as patches. It installs, and the installation equals the new release byte
# for byte; an installation with one base file edited refuses it before any
# change, naming the file; a run killed while it makes the results, then run
# again, leaves the installation wholly old or wholly new.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=updater_patch_test
work=$QV_ROOT/build/wine/e2e-patch
. tests/e2e/updater/common.sh
native=${QV_NATIVE_BUILD:-$QV_ROOT/build/native}
mkupdate=$native/tools/mkupdate
zlbarc=$native/tools/zlbarc/zlbarc
for f in "$mkupdate" "$zlbarc"; do
  [ -f "$f" ] || { echo "$me: missing $f (build the native tree first)" >&2; exit 1; }
done

begin_cases

# The previous release and the next one: a large file with a few bytes
# changed (long enough to patch that a kill lands while it is made), a text
# with a line changed, one file unchanged and one new.
prev=$work/release-4.0
next=$work/release-4.1
rm -rf "$prev" "$next" "$work/out"
mkdir -p "$prev/Data" "$prev/System/Config"
cp "$stub" "$prev/Quorvel.exe"
head -c 24000000 /dev/urandom >"$prev/Data/big.bin"
seq 1 40000 >"$prev/Data/text.txt"
printf 'Quorvel 4.0\r\n' >"$prev/readme.txt"
cp -a "$prev" "$next"
printf 'changed' | dd of="$next/Data/big.bin" bs=1 seek=12000000 conv=notrunc status=none
printf 'tail' >>"$next/Data/big.bin"
sed -i 's/^20000$/twenty thousand/' "$next/Data/text.txt"
printf 'new in 4.1\r\n' >"$next/Data/new.txt"

"$mkupdate" "$next" "$work/out" --version 4.1 --version-text 4.1.0.0 --since "$prev" >"$work/mkupdate.out"
grep -q ' 2 patched' "$work/mkupdate.out" || fail "mkupdate patched no files: $(cat "$work/mkupdate.out")"
"$zlbarc" list "$work/out/Update.dat" >"$work/list.txt"
grep -q 'big.bin.qvpatch.*patch for big.bin' "$work/list.txt" ||
  fail "zlbarc shows no patch entry: $(cat "$work/list.txt")"
[ "$(stat -c %s "$work/out/Update.dat")" -lt 100000 ] || fail "the patched update is not small"

# install_release: the previous release installed, the update waiting.
install_release() {
  cp -a "$prev/." "$inst/"
  cp "$work/out/"* "$upd/"
}
# expect_new: the installation is the new release, byte for byte (what the
# run and the stand-in Quorvel write beside it aside).
expect_new() {
  rm -f "$inst/started.log" "$inst/parents.log" "$inst/System/Updater.log" "$inst/System/Updater.lock" \
    "$inst/System/Config/Version.ini"
  rmdir "$upd" 2>/dev/null || fail "the update folder is not empty: $(ls -A "$upd")"
  diff -r "$next" "$inst" >"$work/diff.txt" || fail "the installation is not the new release: $(head -5 "$work/diff.txt")"
}

# --- a patched update installs ------------------------------------------------------
new_case installed
install_release
start /silent
wait_exit 0
expect_eq "the run's patches" "Odtworzono z łatek plików: 2." \
  "$(last_run | grep '^Odtworzono')"
expect_new

# --- one base edited: refused before any change, the file named ---------------------
next_case edited
install_release
printf 'edited by hand\r\n' >>"$inst/Data/text.txt"
before=$(snapshot)
start /silent
wait_exit 2
expect_eq "installation" "$before" "$(snapshot)"
[ -f "$upd/Update.dat" ] || fail "the update was deleted"
last_run | grep -q '^Błąd: Data\\text.txt: Aktualizacja niesie tylko zmiany plików, a ten zainstalowany plik nie jest tym, do którego ją przygotowano .*: Data\\text.txt\. Ta instalacja wymaga pełnej aktualizacji\.' ||
  fail "no failure naming the file: $(last_run)"
expect_eq "outcome" "Wynik: odmowa przed jakąkolwiek zmianą, instalacja bez zmian (kod 2)" "$(last_run | tail -1)"

# --- killed while the results are made, then run again ------------------------------
next_case killed
install_release
before=$(snapshot)
start /silent
first=$pid
# The large result appears once its base was checked; the kill lands while
# it is written, or soon after.
for _ in $(seq 1200); do
  [ -e "$upd/big.bin" ] && break
  kill -0 "$first" 2>/dev/null || fail "the run ended before it made the results"
  sleep 0.05
done
[ -e "$upd/big.bin" ] || fail "the result was never made"
kill -KILL "$first"
wait "$first" || true
[ -f "$upd/Update.dat" ] || fail "the run was already complete when it was killed"
# Wholly old: nothing of the installation changed before its moves began, and
# what they began the next start undoes through the journal.
if [ -f "$inst/System/UpdateBackup/Journal.txt" ]; then
  echo "   (killed during the moves)"
else
  echo "   (killed before the moves: $(ls "$upd" | tr '\n' ' '))"
  expect_eq "installation after the kill" "$before" "$(snapshot)"
fi
start /silent
wait_exit 0
expect_new

echo "$me: all passed"
