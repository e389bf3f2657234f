#!/usr/bin/env bash
# Updater.exe's rights under Wine, the cases sharing one prefix: the elevated
# route asked for with /elevate (a first copy starts the elevated copy,
# which shows the window and installs; the first copy starts Quorvel), the
# same route with a damaged archive, a journal that leads through a link,
# and the install folder found in the registry's 32-bit view by both the
# 32-bit and the x86_64 program. Wine runs every program elevated and
# enforces no permissions, so the route is asked for rather than needed.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=updater_rights_test
work=$QV_ROOT/build/wine/e2e-rights
. tests/e2e/updater/common.sh

begin_cases

updaters() { drive processes --name Updater.exe | tr -d '\r'; }
# The window's program and its parent, once the window waits.
window_process() {
  drive find --caption "$cap" --timeout 20000 || fail "the window did not appear"
  drive process --caption "$cap" | tr -d '\r'
}

# --- /elevate: the elevated copy installs, the first copy starts Quorvel ------
new_case elevate
mkdir -p "$inst/Data"
printf 'old A' >"$inst/Data/a.txt"
put a.txt 'new A'
put Files.ini '[a.txt]\r\nMoveTo=Data\\a.txt\r\n'
archive zlib:a.txt zlib:Files.ini
control '[version]\r\nthis=5\r\nThisText=5.0.0.0\r\n'
start /elevate
IFS=$'\t' read -r copy first <<<"$(window_process)"
[ -n "$copy" ] && [ -n "$first" ] || fail "the window's program is not known"
# Two programs: the first, without a window, waits for the copy it started.
expect_eq "Updater.exe programs" "$(printf '%s\n' "$first" "$copy" | LC_ALL=C sort)" \
  "$(updaters | cut -f1 | LC_ALL=C sort)"
click
wait_exit
expect_eq "Updater.exe programs left" "" "$(updaters)"
expect_eq "Data/a.txt" "new A" "$(cat "$inst/Data/a.txt")"
[ ! -e "$upd/Update.dat" ] || fail "the update files were not deleted"
wait_started
expect_eq "Quorvel starts" 1 "$(starts)"
expect_eq "Quorvel's parent" "$first" "$(tr -d '\r' <"$inst/parents.log")"

# --- /elevate with a damaged archive: nothing changes, Quorvel not started ----
next_case elevate-damaged
put a.txt 'A'
put Files.ini '[a.txt]\r\nMoveTo=a.txt\r\n'
archive stored:a.txt stored:Files.ini --flip 1
control '[version]\r\nthis=5\r\n'
before=$(snapshot)
start /elevate
window_process >/dev/null
click
expect_eq "error box" "$title	The archive appears to be corrupted." \
  "$(drive msgbox --timeout 30000 --answer ok)"
drive close --caption "$cap"
wait_exit
expect_eq "Updater.exe programs left" "" "$(updaters)"
expect_eq "installation" "$before" "$(snapshot)"
[ -f "$upd/Update.dat" ] || fail "the update was deleted"
quorvel_ended
expect_eq "Quorvel starts" 0 "$(starts)"

# --- a journal whose record leads through a link: nothing renamed or deleted --
next_case journal-link
outside=$WINEPREFIX/drive_c/Outside
mkdir -p "$outside" "$inst/System/UpdateBackup"
printf 'victim' >"$outside/a.txt"
ln -s "$outside" "$inst/Data"
printf 'backup' >"$inst/System/UpdateBackup/1"
printf 'QVJ1\nB\t1\tData\\a.txt\n' >"$inst/System/UpdateBackup/Journal.txt"
put a.txt 'A'
archive zlib:a.txt
control '[version]\r\nthis=5\r\n'
before=$(snapshot; cat "$outside/a.txt")
start
expect_eq "error box" "$title	Przerwana aktualizacja prowadzi przez dowiązanie lub punkt połączenia: Data\\a.txt. Ze względów bezpieczeństwa niczego nie zmieniono." \
  "$(drive msgbox --timeout 30000 --answer ok)"
drive close --caption "$cap"
wait_exit
expect_eq "installation and the folder outside" "$before" "$(snapshot; cat "$outside/a.txt")"
expect_eq "Quorvel starts" 0 "$(starts)"

# --- the install folder only in the 32-bit view of a 64-bit registry ---------
win64=$QV_ROOT/build/win64/updater/Updater.exe
if [ ! -f "$win64" ]; then
  echo "-- registry-view: skipped, no x86_64 build ($win64)"
else
  current=registry-view
  echo "-- $current"
  qv_wine_kill
  (
    export QV_WIN_FLAVOUR=win64
    qv_wine_prefix "$work/registry-view"
    trap qv_wine_kill EXIT
    qv_wine reg add 'HKLM\Software\Quorvel' /v Path /t REG_SZ /d 'C:\Quorvel' /f /reg:32 >/dev/null 2>&1
    if qv_wine reg query 'HKLM\Software\Quorvel' /v Path /reg:64 >/dev/null 2>&1; then
      fail "the value is in the 64-bit view as well"
    fi
    inst=$WINEPREFIX/drive_c/Quorvel
    mkdir -p "$inst/System/UpdateFiles"
    printf 'A' >"$work/a.txt"
    "$mk" "$inst/System/UpdateFiles/Update.dat" "zlib:a.txt=$work/a.txt"
    printf '[version]\r\nthis=5\r\n' >"$inst/System/UpdateFiles/ControlFile.ini"
    for program in "/usr/lib/wine/wine $exe" "/usr/lib/wine/wine64 $win64"; do
      # shellcheck disable=SC2086 # loader and program
      (cd "$inst" && exec $program) &
      p=$!
      /usr/lib/wine/wine64 "$QV_ROOT/build/win64/tests/e2e/driver/qvdrive.exe" find --caption "$cap" --timeout 20000 ||
        fail "${program##*/}: the window did not appear (the update was not found)"
      qv_wine_kill
      wait "$p" 2>/dev/null || true
    done
  )
fi

echo "$me: all passed"
