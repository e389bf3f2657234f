#!/usr/bin/env bash
# Updater.exe under Wine on a Polish system (ANSI code page 1250), with names
# outside ASCII: Files.ini and the archive's names written in code page 1250,
# which the log must show with their Polish letters, and the error box too
# for a listed file missing from the archive; an install folder whose name the
# code page cannot hold (Greek); and the taskbar, which shows the application
# title for the waiting window, the error box and the "STOP" box.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=updater_names_test
work=$QV_ROOT/build/wine/e2e-names
. tests/e2e/updater/common.sh

# Text in code page 1250, as a Polish system's programs write it.
cp1250() { printf '%b' "$1" | iconv -f UTF-8 -t CP1250; }

# Polish regional settings: code page 1250 for the programs.
qv_polish_locale || fail "no Polish locale"

begin_cases

has_line() { # what line text
  printf '%s\n' "$3" | grep -qxF -- "$2" || fail "$1: no line '$2' in: $3"
}

# --- Polish names in code page 1250 -----------------------------------------
new_case polish Quorvel
printf 'nowa treść' >"$src/a"
printf 'ascii' >"$src/c"
cp1250 '[Zażółć.txt]\r\nMoveTo=Dane\\Gęślą jaźń.txt\r\n[ascii.txt]\r\nMoveTo=ascii.txt\r\n' >"$src/Files.ini"
"$mk" "$upd/Update.dat" "zlib:$(cp1250 'Zażółć.txt')=$src/a" "stored:ascii.txt=$src/c" \
  "zlib:Files.ini=$src/Files.ini"
printf '[version]\r\nthis=5\r\n' >"$upd/ControlFile.ini"
start
drive find --caption "$cap" --timeout 20000 || fail "the window did not appear"
expect_eq "the prefix's ANSI code page" 1250 "$(drive codepage)"
# One taskbar button, showing the title; the window keeps its caption.
expect_eq "taskbar of the waiting window" "$title" "$(drive taskbar --caption "$cap")"
drive click --caption "$cap" --button "Aktualizuj!"
wait_exit
# The program ends moments after its last line: its run log keeps it.
log=$(last_run)
has_line "log" "Przenoszenie pliku Zażółć.txt" "$log"
has_line "log" "Przenoszenie pliku ascii.txt" "$log"
has_line "log" "Aktualizowanie zakńczone." "$log"
expect_file "$inst/Dane/Gęślą jaźń.txt" 'nowa treść'
expect_file "$inst/ascii.txt" 'ascii'

# --- one of them missing from the update -------------------------------------
next_case polish-missing Quorvel
printf 'nowa treść' >"$src/a"
cp1250 '[Zażółć.txt]\r\nMoveTo=Dane\\Gęślą jaźń.txt\r\n[Łódź.txt]\r\nMoveTo=Łódź.txt\r\n' >"$src/Files.ini"
"$mk" "$upd/Update.dat" "zlib:$(cp1250 'Zażółć.txt')=$src/a" "zlib:Files.ini=$src/Files.ini"
printf '[version]\r\nthis=5\r\n' >"$upd/ControlFile.ini"
start
drive find --caption "$cap" --timeout 20000 || fail "the window did not appear"
drive click --caption "$cap" --button "Aktualizuj!"
box=$(drive msgbox --timeout 30000 --answer none)
expect_eq "taskbar with the error box" "$title" "$(drive taskbar --caption "$cap")"
drive msgbox --answer ok >/dev/null
expect_eq "error box" "$title	Nie udało się przenieść plików: Łódź.txt (brak pliku w aktualizacji). Zainstalowane pliki nie zostały zmienione." "$box"
drive close --caption "$cap"
drive waitgone --caption "$cap" --timeout 10000 || fail "a failed run could not be closed"
wait_exit
[ ! -e "$inst/Dane" ] || fail "a file was installed although the update cannot be"
[ -f "$upd/Update.dat" ] || fail "the update was deleted"

# --- an install folder the code page cannot hold --------------------------
next_case greek 'Ελληνικά'
printf 'A' >"$src/a"
printf '[a.txt]\r\nMoveTo=Dane\\a.txt\r\n' >"$src/Files.ini"
"$mk" "$upd/Update.dat" "zlib:a.txt=$src/a" "zlib:Files.ini=$src/Files.ini"
printf '[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n' >"$upd/ControlFile.ini"
printf '[version]\r\nthis=4\r\n' >"$inst/System/Config/Version.ini"
start
drive find --caption "$cap" --timeout 20000 || fail "the window did not appear"
drive click --caption "$cap" --button "Aktualizuj!"
wait_exit
expect_file "$inst/Dane/a.txt" 'A'
grep -q 'ThisText=4.1.0.0' "$inst/System/Config/Version.ini" || fail "the version was not recorded"
for f in Update.dat ControlFile.ini Files.ini; do
  [ ! -e "$upd/$f" ] || fail "$f was not deleted"
done
wait_started
[ -f "$inst/started.log" ] || fail "Quorvel.exe was not started"

# --- the "STOP" box before the window shows --------------------------------
next_case stop Quorvel
start
drive find --caption STOP --timeout 20000 || fail "no STOP box"
expect_eq "taskbar with the STOP box" "$title" "$(drive taskbar --caption STOP)"
expect_eq "STOP box" "STOP	Brak plików aktulizacyjnych!" "$(drive msgbox --answer ok)"
wait_exit

current=""
echo "updater_names_test: all passed"
