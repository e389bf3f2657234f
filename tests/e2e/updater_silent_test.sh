#!/usr/bin/env bash
# Updater.exe /silent under Wine, the cases sharing one prefix: no window and
# no box ever, the outcome in the exit code and in the run log
# System\Updater.log, whose last run is read back (header, lines in order,
# failures with the file and the system's code, outcome). Also: an
# interactive run's log holds the lines its window showed, the log is
# rotated past 1 MiB, and an unknown switch is wrong use. A deployment's
# command line: /log="C:\logs\q u.log" as a batch file passes it, the
# administrator's log holding the run's lines, the detection rule of
# docs/administrators.md reading the version record, a relative log path
# through the elevated copy, and a log file that cannot be written. A run
# with no display at all, and one that finds no install folder in the
# registry (1605).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=updater_silent_test
work=$QV_ROOT/build/wine/e2e-silent
. tests/e2e/updater/common.sh

begin_cases

# silent [SWITCH...] CODE: runs Updater.exe /silent and waits for CODE, all
# the while looking for a window or a box of it, which must never show.
silent() {
  local code=${*: -1} seen=""
  start /silent "${@:1:$#-1}"
  while kill -0 "$pid" 2>/dev/null; do
    seen+=$(drive windows | tr -d '\r' |
      awk -F'\t' '$3 == 1 && ($1 == "#32770" || $4 == "Aktualizacja..." || $4 == "STOP")')
  done
  wait_exit "$code"
  expect_eq "windows shown" "" "$seen"
}
# expect_run LINE...: the log's last run after its header.
expect_run() {
  expect_eq "header" "=== Updater 1.0.0.0; " "$(last_run | head -1 | cut -c1-21)"
  expect_eq "the last run's lines" "$(printf '%s\n' "$@")" "$(last_run | tail -n +2)"
}
good_update() {
  mkdir -p "$inst/Data"
  printf 'old A' >"$inst/Data/a.txt"
  put a.txt 'new A'
  put b.txt 'new B'
  put Files.ini '[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n'
  archive zlib:a.txt stored:b.txt zlib:Files.ini
  control '[version]\r\nthis=5\r\nThisText=5.0.0.0\r\n'
}
installed=(
  "Wypakowywanie danych..." "Analiza plików..."
  "Sprawdzanie pliku..." "Przenoszenie pliku a.txt" "Zakończono przenoszenie..."
  "Sprawdzanie pliku..." "Przenoszenie pliku b.txt" "Zakończono przenoszenie..."
  "Zapisywanie informacji o aktualnej wersji..." "Usuwanie plików tymczasowych..."
  "Aktualizowanie zakńczone.")

# --- nothing waiting ------------------------------------------------------------
new_case none
silent 1
expect_run "$initial" "Brak plików aktulizacyjnych!" \
  "Wynik: brak aktualizacji, nic do zrobienia (kod 1)"

# --- a good update: installed, Quorvel not started; with /start, started --------
for variant in plain start; do
  next_case "good-$variant"
  good_update
  if [ "$variant" = start ]; then silent /start 0; else silent 0; fi
  expect_eq "Data/a.txt" "new A" "$(cat "$inst/Data/a.txt")"
  expect_eq "b.txt" "new B" "$(cat "$inst/b.txt")"
  expect_none "$upd/Update.dat"
  expect_run "$initial" "${installed[@]}" "Wynik: zainstalowano aktualizację (kod 0)"
  expect_eq "header's versions" "zainstalowana wersja: -; nowa wersja: 5 (5.0.0.0)" \
    "$(last_run | head -1 | sed 's/.*; zainstalowana/zainstalowana/')"
  if [ "$variant" = start ]; then
    wait_started
    expect_eq "Quorvel starts" 1 "$(starts)"
  else
    quorvel_ended
    expect_eq "Quorvel starts" 0 "$(starts)"
  fi
done

# --- no display at all: a run without a window needs none ----------------------
# Nothing of the prefix keeps a display open, and the program gets none.
next_case no-display
good_update
qv_wine_kill
(unset DISPLAY && cd "$inst" && exec "$(qv_wine_loader)" "$exe" /silent) &
pid=$!
wait_exit 0
expect_eq "Data/a.txt" "new A" "$(cat "$inst/Data/a.txt")"
expect_none "$upd/Update.dat"
expect_run "$initial" "${installed[@]}" "Wynik: zainstalowano aktualizację (kod 0)"
qv_wine_kill

# --- no install folder in the registry: a failure of its own, never "nothing to
# do"; the reason, naming the value and the view, in the administrator's log -----
next_case no-install
good_update
qv_wine reg delete 'HKLM\Software\Quorvel' /v Path /f >/dev/null 2>&1
folder="" # the next case registers it again
before=$(snapshot && ls -A "$upd")
run_cmd 'C:\' 1605 '/silent /log=C:\logs\none.log'
expect_eq "installation and update folder" "$before" "$(snapshot && ls -A "$upd")"
expect_eq "the reason" 'Błąd: HKEY_LOCAL_MACHINE\Software\Quorvel\Path: W rejestrze nie ma wartości HKEY_LOCAL_MACHINE\Software\Quorvel\Path (odczytano 32-bitowy widok rejestru). Nie wiadomo, gdzie jest zainstalowany program Quorvel; niczego nie zmieniono.
Wynik: niepowodzenie: rejestr nie wskazuje folderu instalacji, niczego nie zmieniono (kod 1605)' \
  "$(run_log=$WINEPREFIX/drive_c/logs/none.log last_run | tail -n 2)"

# --- a damaged archive: refused before any change -------------------------------
next_case damaged
good_update
archive stored:a.txt stored:Files.ini --flip 1
before=$(snapshot)
silent 2
expect_eq "installation" "$before" "$(snapshot)"
[ -f "$upd/Update.dat" ] || fail "the update was deleted"
expect_run "$initial" "Wypakowywanie danych..." "Błąd: Update.dat: The archive appears to be corrupted." \
  "Wynik: odmowa przed jakąkolwiek zmianą, instalacja bez zmian (kod 2)"

# --- a destination held open for good: found before any change, the system's
# code logged ---------------------------------------------------------------------
next_case held
good_update
printf 'old B' >"$inst/b.txt"
before=$(snapshot)
hold_file 'C:\Quorvel\b.txt' none
silent 2
release_file
expect_eq "installation" "$before" "$(snapshot)"
last_run | grep -q '^Błąd: b.txt: Plik b.txt jest używany przez inny program\. .* \[błąd systemu 32: .*\]$' ||
  fail "no failure with the system's code in the log: $(last_run)"
expect_eq "outcome" "Wynik: odmowa przed jakąkolwiek zmianą, instalacja bez zmian (kod 2)" "$(last_run | tail -1)"

# --- killed in the middle, then /silent: the undo finished, the update installed --
next_case killed
good_update
kill_during_run 1
silent 0
expect_eq "Data/a.txt" "new A" "$(cat "$inst/Data/a.txt")"
expect_run "$initial" "Przerwana aktualizacja została wycofana. Przywrócono poprzednią wersję." \
  "${installed[@]}" "Wynik: zainstalowano aktualizację (kod 0)"

# --- an interactive run: the log holds the window's lines ------------------------
next_case window
good_update
start
wait_window
follow_log "$work/window-log.txt"
click
wait_exit
wait "$watcher" || fail "the log could not be followed"
expect_eq "the window's lines in the log" "$(tr -d '\r' <"$work/window-log.txt")" \
  "$(last_run | sed '1d;$d')"
expect_eq "outcome" "Wynik: zainstalowano aktualizację (kod 0)" "$(last_run | tail -1)"

# --- rotation past 1 MiB, and wrong use -------------------------------------------
next_case rotate
head -c 1100000 /dev/zero | tr '\0' 'x' >"$inst/System/Updater.log"
silent /bogus 5
silent 1
expect_eq "the older log" 1100000 "$(stat -c %s "$inst/System/Updater.log.1")"
expect_eq "the new log's first line" "=== Updater 1.0.0.0; " \
  "$(tr -d '\r' <"$inst/System/Updater.log" | head -1 | cut -f3 | cut -c1-21)"

# --- a deployment: /log="C:\logs\q u.log" as a script passes it -------------------
# The detection rule (docs/administrators.md, Deployment tools) in awk:
# ThisText of the [version] section of the version record, as its PowerShell
# lines read it (names in any case, blanks around them). PowerShell is not
# at hand here; this checks the file they read, as the updater under Wine
# wrote it.
detect_version() {
  tr -d '\r' <"$inst/System/Config/Version.ini" | awk '
    /^[ \t]*\[.*\][ \t]*$/ {
      section = $0; gsub(/^[ \t]*\[|\][ \t]*$/, "", section); gsub(/^[ \t]+|[ \t]+$/, "", section)
      section = tolower(section); next
    }
    section == "version" && tolower($0) ~ /^[ \t]*thistext[ \t]*=/ {
      v = $0; sub(/^[^=]*=/, "", v); gsub(/^[ \t]+|[ \t]+$/, "", v); print v; exit
    }'
}
next_case log-file
good_update
printf '[Other]\r\nThisText=9.9.9.9\r\n[Version]\r\nthis=4\r\nThisText = 4.0.0.0\r\n' \
  >"$inst/System/Config/Version.ini"
expect_eq "detected before" "4.0.0.0" "$(detect_version)"
run_cmd 'C:\Quorvel' 0 '/silent /log="C:\logs\q u.log"'
expect_eq "Data/a.txt" "new A" "$(cat "$inst/Data/a.txt")"
expect_eq "detected after" "5.0.0.0" "$(detect_version)"
expect_run "$initial" "${installed[@]}" "Wynik: zainstalowano aktualizację (kod 0)"
admin_log=$WINEPREFIX/drive_c/logs/q\ u.log
expect_eq "the administrator's log" "$(last_run | sed '1s/$/; instalacja: C:\\Quorvel\\/')" \
  "$(run_log=$admin_log last_run)"

# Relative to the current folder, through the elevated copy (which Wine starts
# without a prompt): the copy writes the same file, its own lines.
next_case log-elevated
good_update
run_cmd 'C:\' 0 '/elevate /silent /log=logs\rel.log'
expect_eq "Data/a.txt" "new A" "$(cat "$inst/Data/a.txt")"
admin_log=$WINEPREFIX/drive_c/logs/rel.log
expect_eq "the administrator's log" "$(last_run | sed '1s/$/; instalacja: C:\\Quorvel\\/')" \
  "$(run_log=$admin_log last_run)"
# Only the copy wrote there: the first copy, which waited, has nothing to say.
expect_eq "runs in the administrator's log" 1 "$(grep -c $'\t=== Updater ' "$admin_log")"

# A log file that cannot be written: 5, the reason in the installation's log,
# nothing changed.
next_case log-unwritable
good_update
mkdir -p "$inst/logs.txt"
before=$(snapshot && ls -A "$upd")
run_cmd 'C:\Quorvel' 5 '/silent /log=logs.txt'
expect_eq "installation and update folder" "$before" "$(snapshot && ls -A "$upd")"
expect_eq "the reason" "Błąd: C:\Quorvel\logs.txt: Nie można zapisywać dziennika C:\Quorvel\logs.txt: to jest folder. Niczego nie zmieniono.
Wynik: błędne wywołanie (przełącznik lub plik dziennika), niczego nie zmieniono (kod 5)" \
  "$(last_run | tail -n 2)"

echo "$me: all passed"
