#!/usr/bin/env bash
# One update at a time, under Wine, the cases sharing one prefix: a second
# copy of Updater.exe never touches a run that is alive. A window started while
# another program holds the installation's lock waits, says so and ends
# with nothing changed, and once the holder is killed the next run takes
# over; two /silent runs started together install once; a window left open
# while /silent installs finds the update gone; an elevated copy killed in
# the middle is no success for its first copy; a /silent run that waits past
# another's hold ends with 1618 (the wait shortened for the test through
# QV_TEST_SILENT_WAIT_MS), saying so in the administrator's log too.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=updater_concurrency_test
work=$QV_ROOT/build/wine/e2e-concurrency
. tests/e2e/updater/common.sh

begin_cases

another="Trwa już inna aktualizacja programu Quorvel. Spróbuj ponownie, gdy się zakończy."

good_update() {
  mkdir -p "$inst/Data"
  printf 'old A' >"$inst/Data/a.txt"
  put a.txt 'new A'
  put b.txt 'new B'
  put Files.ini '[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n'
  archive zlib:a.txt stored:b.txt zlib:Files.ini
  control '[version]\r\nthis=5\r\nThisText=5.0.0.0\r\n'
}
expect_installed() {
  expect_eq "Data/a.txt" "new A" "$(cat "$inst/Data/a.txt")"
  expect_eq "b.txt" "new B" "$(cat "$inst/b.txt")"
  expect_eq "update folder" "" "$(ls -A "$upd")"
}
# exit_code PID: waits for a program started in the background; its exit
# code is appended to $codes.
codes=""
exit_code() {
  for _ in $(seq 600); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && fail "Updater.exe did not end"
  local rc=0
  wait "$1" || rc=$?
  codes+="${codes:+ }$rc"
}
# Every line of the run log whole: a time, a process id, a text.
expect_whole_lines() {
  local bad
  bad=$(tr -d '\r' <"$inst/System/Updater.log" |
    grep -Ev $'^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}\t[0-9]+\t[^\t]+$' || true)
  expect_eq "lines of the run log that are not whole" "" "$bad"
}

# --- another copy holds the installation; then it dies -----------------------
new_case held
good_update
# The holder's live journal, which a recovery would undo underneath it.
mkdir -p "$inst/System/UpdateBackup"
printf 'QVJ1\n' >"$inst/System/UpdateBackup/Journal.txt"
: >"$inst/System/Updater.lock"
hold_file 'C:\Quorvel\System\Updater.lock' none
before=$(snapshot && ls -A "$upd")
start
expect_eq "box" "STOP	$another" "$(drive msgbox --timeout 30000 --answer ok)"
wait_exit
expect_eq "installation and update folder" "$before" "$(snapshot && ls -A "$upd")"
expect_eq "the window's last lines" "Trwa inna aktualizacja programu Quorvel; czekanie na jej zakończenie (najwyżej 3 s)...
$another
Wynik: trwa inna aktualizacja, niczego nie zmieniono; spróbuj ponownie później (kod 1618)" \
  "$(last_run | tail -n 3)"
# Killed, the holder leaves nothing locked: the next run recovers and installs.
kill -9 "$holder"
wait "$holder" 2>/dev/null || true
holder=""
start /silent
wait_exit 0
expect_installed
expect_eq "recovery first" "Przerwana aktualizacja została wycofana. Przywrócono poprzednią wersję." \
  "$(last_run | sed -n 5p)"

# --- two /silent runs started together: one installs, the other finds nothing -
next_case two-silent
good_update
start /silent
first=$pid
start /silent
second=$pid
exit_code "$first"
exit_code "$second"
case $codes in "0 1" | "1 0") ;; *) fail "exit codes: $codes" ;; esac
expect_installed
expect_eq "Version.ini this" "5" "$(tr -d '\r' <"$inst/System/Config/Version.ini" | sed -n 's/^this=//p')"
expect_whole_lines
expect_eq "outcomes" "Wynik: brak aktualizacji, nic do zrobienia (kod 1)
Wynik: zainstalowano aktualizację (kod 0)" \
  "$(tr -d '\r' <"$inst/System/Updater.log" | cut -f3 | grep '^Wynik' | LC_ALL=C sort)"

# --- a window left open while /silent installs --------------------------------
next_case window-open
good_update
start
window=$pid
wait_window
window_id=$(drive process --caption "$cap" | cut -f1)
# The waiting window holds nothing: the deployment installs at once.
start /silent
wait_exit 0
expect_installed
grep -q czekanie "$inst/System/Updater.log" && fail "the /silent run waited for the window"
before=$(snapshot)
pid=$window
click
expect_eq "box" "STOP	Aktualizacja nie czeka już na instalację: w międzyczasie zainstalowało ją lub usunęło inne uruchomienie programu. Niczego nie zmieniono." \
  "$(drive msgbox --timeout 30000 --answer ok)"
wait_exit
quorvel_ended
expect_eq "installation" "$before" "$(snapshot)"
expect_eq "the window's outcome" "Wynik: brak aktualizacji, nic do zrobienia (kod 1)" \
  "$(last_run "$window_id" | tail -n 1)"
expect_eq "Quorvel starts" 0 "$(starts)"

# --- the elevated copy killed in the middle ----------------------------------
next_case elevated-killed
good_update
start /elevate
first=$pid
wait_window
follow_log "$work/killed-log.txt" --kill-at "Zakończono przenoszenie..." --count 1
click
wait "$watcher" || fail "the run could not be followed"
# Ended by its killer with 1, the copy is no "nothing to do" for the first.
expect_eq "box" "$title	Aktualizacja z uprawnieniami administratora została przerwana (kod wyjścia 1). Następne uruchomienie programu aktualizującego dokończy ją lub wycofa." \
  "$(drive msgbox --timeout 30000 --answer ok)"
pid=$first
wait_exit
quorvel_ended
expect_eq "Quorvel starts" 0 "$(starts)"
[ -f "$inst/System/UpdateBackup/Journal.txt" ] || fail "no journal after the kill"
start /silent
wait_exit 0
expect_installed
expect_eq "recovery first" "Przerwana aktualizacja została wycofana. Przywrócono poprzednią wersję." \
  "$(last_run | sed -n 5p)"

# --- /silent waits past another's hold: 1618, nothing changed -------------------
next_case busy-silent
good_update
: >"$inst/System/Updater.lock"
hold_file 'C:\Quorvel\System\Updater.lock' none
before=$(snapshot && ls -A "$upd")
run_cmd --env QV_TEST_SILENT_WAIT_MS=3000 'C:\Quorvel' 1618 '/silent /log="C:\logs\q u.log"'
release_file
expect_eq "installation and update folder" "$before" "$(snapshot && ls -A "$upd")"
busy="Trwa inna aktualizacja programu Quorvel; czekanie na jej zakończenie (najwyżej 3 s)...
$another
Wynik: trwa inna aktualizacja, niczego nie zmieniono; spróbuj ponownie później (kod 1618)"
expect_eq "the run log's last lines" "$busy" "$(last_run | tail -n 3)"
expect_eq "the administrator's log's last lines" "$busy" \
  "$(run_log="$WINEPREFIX/drive_c/logs/q u.log" last_run | tail -n 3)"
# Retried once the other run has ended, it installs.
run_cmd 'C:\Quorvel' 0 '/silent /log="C:\logs\q u.log"'
expect_installed

echo "$me: all passed"
