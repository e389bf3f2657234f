#!/usr/bin/env bash
# Patched updates under Wine with the shipped Updater.exe: a release made by
# mkupdate --since the previous release's folder, whose changed files travel
# as patches. It installs, and the installation equals the new release byte
# for byte; an installation with one base file edited refuses it before any
# change, naming the file; a run killed while it makes the results, then run
# again, leaves the installation wholly old or wholly new. A real program
# travels as a patch too (7zz from two Debian releases of 7zip): it installs
# byte for byte, and an edited one refuses the update. A patch of a form this
# updater does not know refuses the update before any change, naming the file.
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
out=$work/out
rm -rf "$prev" "$next" "$out"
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

"$mkupdate" "$next" "$out" --version 4.1 --version-text 4.1.0.0 --since "$prev" >"$work/mkupdate.out"
grep -q ' 2 patched' "$work/mkupdate.out" || fail "mkupdate patched no files: $(cat "$work/mkupdate.out")"
"$zlbarc" list "$out/Update.dat" >"$work/list.txt"
grep -q 'big.bin.qvpatch.*patch for big.bin' "$work/list.txt" ||
  fail "zlbarc shows no patch entry: $(cat "$work/list.txt")"
[ "$(stat -c %s "$out/Update.dat")" -lt 100000 ] || fail "the patched update is not small"

# install_release: the previous release ($prev) installed, the update made
# since it ($out) waiting.
install_release() {
  cp -a "$prev/." "$inst/"
  cp "$out/"* "$upd/"
}
# expect_new: the installation is the new release, byte for byte (what the
# run and the stand-in Quorvel write beside it aside).
expect_new() {
  rm -f "$inst/started.log" "$inst/parents.log" "$inst/System/Updater.log" "$inst/System/Updater.lock" \
    "$inst/System/Config/Version.ini"
  rmdir "$upd" 2>/dev/null || fail "the update folder is not empty: $(ls -A "$upd")"
  diff -r "$next" "$inst" >"$work/diff.txt" || fail "the installation is not the new release: $(head -5 "$work/diff.txt")"
}
# expect_refused LINE: the run refused the update before any change: the
# installation as it was ($before), the update kept, the run log's failure
# line "Błąd: LINE" (a grep pattern) and its outcome.
expect_refused() {
  local line=$1
  expect_eq "installation" "$before" "$(snapshot)"
  [ -f "$upd/Update.dat" ] || fail "the update was deleted"
  last_run | grep -q "^Błąd: $line" || fail "no failure line '$line': $(last_run)"
  expect_eq "outcome" "Wynik: odmowa przed jakąkolwiek zmianą, instalacja bez zmian (kod 2)" \
    "$(last_run | tail -1)"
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
expect_refused 'Data\\text.txt: Aktualizacja niesie tylko zmiany plików, a ten zainstalowany plik nie jest tym, do którego ją przygotowano .*: Data\\text.txt\. Ta instalacja wymaga pełnej aktualizacji\.'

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

# --- a real program: 7zz of 7zip 26.01, then 26.02 (Debian's packages) -------------
# The packages are fetched once into a cache below build/. Where they cannot
# be (no network, the versions gone), a program-like pair stands in: one of our
# own programs, and a copy with code inserted in its middle and an
# address-like word changed every 64 KiB, as a rebuilt program has.
cache=$QV_ROOT/build/e2e-cache/7zip
# fetch_7zz VERSION: prints the path of that package's 7zz, unpacked in the cache.
fetch_7zz() {
  local dir=$cache/$1
  if [ ! -f "$dir/usr/bin/7zz" ]; then
    rm -rf "$dir.part"
    mkdir -p "$dir.part"
    if ! (cd "$dir.part" && apt-get download -o APT::Sandbox::User=root "7zip=$1" >/dev/null 2>&1 &&
      dpkg-deb -x 7zip_*.deb x && [ -f x/usr/bin/7zz ]); then
      rm -rf "$dir.part"
      return 1
    fi
    rm -rf "$dir"
    mv "$dir.part/x" "$dir"
    rm -rf "$dir.part"
  fi
  echo "$dir/usr/bin/7zz"
}
# program_like OLD NEW
program_like() {
  cp "$drv" "$1"
  local size half at
  size=$(stat -c %s "$1")
  half=$((size / 2 / 4096 * 4096))
  { head -c "$half" "$1"; head -c 8192 "$1"; tail -c +$((half + 1)) "$1"; } >"$2"
  for ((at = 65536; at < size; at += 65536)); do
    printf '\x40\x12' | dd of="$2" bs=1 seek=$at conv=notrunc status=none
  done
}

prev=$work/release-7zz-26.01
next=$work/release-7zz-26.02
out=$work/out-7zz
rm -rf "$prev" "$next" "$out"
mkdir -p "$prev/Tools" "$prev/System/Config"
cp "$stub" "$prev/Quorvel.exe"
printf 'Quorvel 4.1\r\n' >"$prev/readme.txt"
cp -a "$prev" "$next"
if old7=$(fetch_7zz 22.01+really26.01+dfsg-0+deb12u1) && new7=$(fetch_7zz 22.01+really26.02+dfsg-0+deb12u1); then
  echo "   (7zz 26.01 and 26.02 from Debian's 7zip packages)"
  cp "$old7" "$prev/Tools/7zz"
  cp "$new7" "$next/Tools/7zz"
else
  echo "   (7zip's packages could not be fetched: a program-like pair made from qvdrive.exe stands in)"
  program_like "$prev/Tools/7zz" "$next/Tools/7zz"
fi
cmp -s "$prev/Tools/7zz" "$next/Tools/7zz" && fail "the two programs are the same"
"$mkupdate" "$next" "$out" --version 4.2 --version-text 4.2.0.0 --since "$prev" >"$work/mkupdate-7zz.out"
"$zlbarc" list "$out/Update.dat" >"$work/list-7zz.txt"
# The one entry is the patch, not the program whole.
expect_eq "the update's entries" "7zz.qvpatch" "$(awk 'NR > 2 { print $5 }' "$work/list-7zz.txt")"
grep -q ' 7zz\.qvpatch  (patch for 7zz,' "$work/list-7zz.txt" ||
  fail "7zz.qvpatch is not a patch: $(cat "$work/list-7zz.txt")"

next_case program-installed
install_release
start /silent
wait_exit 0
expect_eq "the run's patches" "Odtworzono z łatek plików: 1." "$(last_run | grep '^Odtworzono')"
expect_new

# --- the installed program edited: refused before any change ------------------------
next_case program-edited
install_release
# One byte of the code, the size unchanged: only its SHA-256 tells.
byte=$(od -An -tu1 -j 100000 -N1 "$inst/Tools/7zz" | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$inst/Tools/7zz" bs=1 seek=100000 conv=notrunc status=none
before=$(snapshot)
start /silent
wait_exit 2
expect_refused 'Tools\\7zz: Aktualizacja niesie tylko zmiany plików, a ten zainstalowany plik nie jest tym, do którego ją przygotowano .*: Tools\\7zz\. Ta instalacja wymaga pełnej aktualizacji\.'

# --- a patch of a form this updater does not know: refused before any change -------
next_case unknown-form
install_release
"$zlbarc" extract "$out/Update.dat" "$src" >/dev/null
# The header's version byte names the form; 200 names none.
printf '\310' | dd of="$src/7zz.qvpatch" bs=1 seek=7 conv=notrunc status=none
archive zlib:7zz.qvpatch
before=$(snapshot)
start /silent
wait_exit 2
expect_refused '7zz: Nie udało się odtworzyć pliku 7zz z jego łatki (Patch: version 200 is not supported (this program reads .*))\. Zainstalowane pliki nie zostały zmienione\.'
expect_none "$upd/7zz"

echo "$me: all passed"
