#!/usr/bin/env bash
# Updater.exe under Wine, the cases sharing a prefix where they can: a
# complete update, the "STOP" box for each missing update file, a damaged
# archive, a plan that cannot be installed, files held open by another
# program, a kill in the middle of the run and an update larger than the free
# space. The registry value is set with Wine's reg, the archives come from our
# writer (mkfixture, a native program) and a stub Quorvel.exe records each
# start. A screenshot of the waiting window goes to build/updater.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=updater_test
work=$QV_ROOT/build/wine/e2e-updater
. tests/e2e/updater/common.sh

ini_value() { # file section key: the value as written, CR removed
  tr -d '\r' <"$1" | awk -v s="[$2]" -v k="$3" '
    /^\[/ { in_s = (tolower($0) == tolower(s)) ; next }
    in_s && index($0, "=") { split($0, kv, "="); if (tolower(kv[1]) == tolower(k)) { sub(/^[^=]*=/, ""); print; exit } }'
}
button_state() { drive controls --caption "$cap" | awk -F'\t' '$1 == "Button" { print $3 "\t" $4 }'; }

tmpfs_mounted=""
begin_cases
cleanup() {
  end_cases
  [ -z "$tmpfs_mounted" ] || umount "$tmpfs_mounted" 2>/dev/null || true
}
trap cleanup EXIT

# An error shown by the top-level display: caption, text; then the window
# waits with the button disabled and, the run having failed, may be closed.
expect_error_then_close() {
  expect_eq "error box" "$title	$1" "$(drive msgbox --timeout 30000 --answer ok)"
  expect_eq "button after the error" "0	Aktualizuj!" "$(button_state)"
  drive close --caption "$cap"
  ends_soon
  drive waitgone --caption "$cap" --timeout 10000 || fail "a failed run could not be closed"
  wait_exit
  expect_eq "Quorvel starts" 0 "$(starts)"
}
log_lines() { drive memo --caption "$cap" | tail -n +4; }

# --- a complete run ------------------------------------------------------
new_case complete
qv_wine reg add 'HKCU\Control Panel\International' /v sDecimal /t REG_SZ /d "," /f >/dev/null 2>&1
# A virtual desktop draws the title bar for the screenshot.
qv_wine_desktop 640x480
mkdir -p "$inst/Data"
printf 'old A' >"$inst/Data/a.txt"
printf '[version]\r\nthis=4\r\nThisText=4.0.0.0\r\nBuild=17\r\n[other]\r\nkey=kept\r\n' \
  >"$inst/System/Config/Version.ini"
put a.txt 'new A'
put b.bin "$(head -c 3000 /dev/zero | tr '\0' 'b')"
put Files.ini '[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.bin]\r\nMoveTo=New\\Deep\\b.bin\r\n'
archive zlib:a.txt stored:b.bin zlib:Files.ini
# The vendor writes the number with a point; this user has a comma.
control '[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n'
start
wait_window
expect_eq "initial log" "$initial" "$(drive memo --caption "$cap")"
expect_eq "button before the run" "1	Aktualizuj!" "$(button_state)"
# Closing is refused while the update waits, also at the end of the session.
drive close --caption "$cap"
sleep 0.3
drive find --caption "$cap" --timeout 1000 || fail "the window closed before the update"
expect_eq "answer to the end of the session" 0 "$(drive endsession --caption "$cap")"
drive nobox --wait 300 || fail "an unexpected message box"
sleep 0.5
qv_screenshot "$QV_ROOT/build/updater.png"
convert "$QV_ROOT/build/updater.png" -crop 640x480+0+0 +repage "$QV_ROOT/build/updater.png"
click
wait_exit
# The window is gone: its lines are read from the run log, which outlives it.
expect_eq "log of a complete run" "$initial
Wypakowywanie danych...
Analiza plików...
Sprawdzanie pliku...
Przenoszenie pliku a.txt
Zakończono przenoszenie...
Sprawdzanie pliku...
Przenoszenie pliku b.bin
Zakończono przenoszenie...
Zapisywanie informacji o aktualnej wersji...
Usuwanie plików tymczasowych...
Aktualizowanie zakńczone." "$(last_run | sed '1d;$d')"
expect_file "$inst/Data/a.txt" 'new A'
expect_file "$inst/New/Deep/b.bin" "$(cat "$src/b.bin")"
expect_none "$upd/a.txt"
expect_none "$upd/b.bin"
expect_none "$upd/Update.dat"
expect_none "$upd/ControlFile.ini"
expect_none "$upd/Files.ini"
rec=$inst/System/Config/Version.ini
expect_eq "this" "4,1" "$(ini_value "$rec" version this)"
expect_eq "ThisText" "4.1.0.0" "$(ini_value "$rec" version ThisText)"
expect_eq "other key of the section" "17" "$(ini_value "$rec" version Build)"
expect_eq "other section" "kept" "$(ini_value "$rec" other key)"
wait_started
expect_eq "Quorvel starts" 1 "$(starts)"

# The next start finds no update.
start
expect_eq "next start" "STOP	Brak plików aktulizacyjnych!" "$(drive msgbox --timeout 20000 --answer ok)"
wait_exit

# --- the start-up check --------------------------------------------------
# The cases from here on share a prefix without the first one's desktop and
# decimal comma.
new_prefix shared
for variant in only-archive only-control neither archive-is-folder; do
  next_case "stop-$variant"
  case $variant in
    only-archive) put x 'x'; archive stored:x ;;
    only-control) control '[version]\r\nthis=5\r\n' ;;
    archive-is-folder) mkdir "$upd/Update.dat"; control '[version]\r\nthis=5\r\n' ;;
  esac
  start
  expect_eq "start-up box" "STOP	Brak plików aktulizacyjnych!" "$(drive msgbox --timeout 20000 --answer ok)"
  wait_exit
  drive nobox --wait 300 || fail "a second box"
  expect_eq "Quorvel starts" 0 "$(starts)"
done

# --- a damaged archive ---------------------------------------------------
next_case corrupt
put a.txt 'A'
put Files.ini '[a.txt]\r\nMoveTo=a.txt\r\n'
archive stored:a.txt stored:Files.ini --flip 1
control '[version]\r\nthis=5\r\n'
start
wait_window
click
expect_error_then_close "The archive appears to be corrupted."
expect_none "$inst/a.txt"
expect_none "$upd/a.txt"
expect_none "$inst/System/Config/Version.ini"
[ -f "$upd/Update.dat" ] || fail "the update was deleted"

# --- no Files.ini: nothing moves, the run completes --------------------------
# A comma from the vendor under the prefix's point still reads as 4.1.
next_case no-file-list
put a.txt 'A'
archive zlib:a.txt
control '[version]\r\nthis=4,1\r\n'
start
wait_window
click
wait_exit
expect_eq "this" "4.1" "$(ini_value "$inst/System/Config/Version.ini" version this)"
expect_eq "ThisText" "1.0.0.0" "$(ini_value "$inst/System/Config/Version.ini" version ThisText)"
expect_none "$upd/Update.dat"
wait_started
expect_eq "Quorvel starts" 1 "$(starts)"

# --- a plan that cannot be installed changes nothing -------------------------
# A source missing from the update, a folder in the way, names that leave
# their folders and names Windows takes for devices: one error lists them
# all before anything is touched.
next_case plan
mkdir -p "$inst/Data" "$inst/Taken"
printf 'colors' >"$inst/Data/colors.dat"
printf '[version]\r\nthis=4\r\n' >"$inst/System/Config/Version.ini"
printf 'keep' >"$WINEPREFIX/drive_c/outside.txt"
put a.txt 'A'
put b.txt 'B'
put Files.ini '[gone.txt]\r\nMoveTo=Data\\colors.dat\r\n[a.txt]\r\nMoveTo=Taken\r\n[CON]\r\nMoveTo=Data\\colors.dat\r\n[b.txt]\r\nMoveTo=Data\\nul.txt\r\n[CONIN$]\r\nMoveTo=System\\Config\\Version.ini\r\n[..\\..\\..\\outside.txt]\r\nMoveTo=stolen.txt\r\n[Files.ini]\r\nMoveTo=C:\\b.txt\r\n'
archive zlib:a.txt zlib:b.txt stored:Files.ini
control '[version]\r\nthis=5\r\n'
before=$(snapshot)
start
wait_window
click
expect_eq "error box" "$title	Nie udało się przenieść plików: gone.txt (brak pliku w aktualizacji), a.txt (w miejscu docelowym jest folder), CON (niedozwolona nazwa pliku), b.txt (niedozwolone miejsce docelowe), CONIN\$ (niedozwolona nazwa pliku), ..\\..\\..\\outside.txt (niedozwolona nazwa pliku), Files.ini (plik aktualizacji nie może zostać przeniesiony). Zainstalowane pliki nie zostały zmienione." \
  "$(drive msgbox --timeout 30000 --answer ok)"
expect_eq "log" "Wypakowywanie danych...
Analiza plików..." "$(log_lines)"
expect_eq "button after the error" "0	Aktualizuj!" "$(button_state)"
drive close --caption "$cap"
drive waitgone --caption "$cap" --timeout 10000 || fail "a failed run could not be closed"
wait_exit
expect_eq "installation" "$before" "$(snapshot)"
expect_file "$WINEPREFIX/drive_c/outside.txt" 'keep'
expect_none "$WINEPREFIX/drive_c/b.txt"
expect_file "$upd/a.txt" 'A'
[ -f "$upd/Update.dat" ] && [ -f "$upd/ControlFile.ini" ] || fail "the update was deleted"
expect_eq "Quorvel starts" 0 "$(starts)"

# --- entries that fail to extract stop the run before any move ----------------
next_case bad-entries
put a.txt 'A'
put b.txt 'plain bytes the catalog calls compressed'
put c.txt 'C'
put Files.ini '[a.txt]\r\nMoveTo=a.txt\r\n'
archive stored:a.txt badzlib:b.txt cipher:c.txt zlib:Files.ini
control '[version]\r\nthis=5\r\n'
start
wait_window
click
expect_eq "error box" "$title	Nie udało się wypakować plików: b.txt (The archive appears to be corrupted), c.txt (No password given for encrypted file)." \
  "$(drive msgbox --timeout 30000 --answer ok)"
expect_eq "log" "Wypakowywanie danych..." "$(log_lines)"
drive close --caption "$cap"
wait_exit
expect_none "$inst/a.txt"
# What the failed extraction wrote is gone again.
expect_none "$upd/a.txt"
expect_none "$upd/b.txt"
[ -f "$upd/Update.dat" ] || fail "the update was deleted"

# --- an entry whose bytes do not match its CRC ------------------------------
next_case bad-crc
printf 'old A' >"$inst/a.txt"
put a.txt 'new A'
put b.txt 'new B'
put Files.ini '[a.txt]\r\nMoveTo=a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n'
archive badcrc:a.txt stored:b.txt zlib:Files.ini
control '[version]\r\nthis=5\r\n'
before=$(snapshot)
start
wait_window
click
box=$(drive msgbox --timeout 30000 --answer ok)
case $box in "$title	Nie udało się wypakować plików: a.txt ("*) ;; *) fail "error box: $box" ;; esac
drive close --caption "$cap"
wait_exit
expect_eq "installation" "$before" "$(snapshot)"
expect_none "$upd/a.txt"
expect_none "$upd/b.txt"
[ -f "$upd/Update.dat" ] || fail "the update was deleted"

# --- installed files held open by another program -----------------------------
# Sharing nothing: the file cannot be replaced, which the plan check finds
# before anything changes; the button is enabled again, and once the program
# lets go, a second press installs.
three_files() {
  mkdir -p "$inst/Data"
  printf 'old A' >"$inst/Data/a.txt"
  printf 'old B' >"$inst/b.txt"
  printf 'old C' >"$inst/Data/c.txt"
  printf '[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n' >"$inst/System/Config/Version.ini"
  put a.txt 'new A'
  put b.txt 'new B'
  put c.txt 'new C'
  put Files.ini '[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n[n.txt]\r\nMoveTo=New\\n.txt\r\n[c.txt]\r\nMoveTo=Data\\c.txt\r\n'
  put n.txt 'new N'
  archive zlib:a.txt stored:b.txt zlib:n.txt zlib:c.txt zlib:Files.ini
  control '[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n'
}
expect_updated() {
  expect_file "$inst/Data/a.txt" 'new A'
  expect_file "$inst/b.txt" 'new B'
  expect_file "$inst/Data/c.txt" 'new C'
  expect_file "$inst/New/n.txt" 'new N'
  expect_eq "ThisText" "4.1.0.0" "$(ini_value "$inst/System/Config/Version.ini" version ThisText)"
  expect_none "$upd/Update.dat"
  expect_none "$inst/System/UpdateBackup"
}
for held in 'Data\a.txt' 'b.txt' 'Data\c.txt'; do
  next_case "held-${held//\\/-}"
  three_files
  before=$(snapshot)
  hold_file "C:\\Quorvel\\$held" none
  start
  wait_window
  click
  box=$(drive msgbox --timeout 30000 --answer ok)
  expect_eq "error box" "$title	Plik $held jest używany przez inny program. Zamknij go i kliknij Aktualizuj! ponownie. Zainstalowane pliki nie zostały zmienione." "$box"
  expect_eq "log" "Wypakowywanie danych...
Analiza plików..." "$(log_lines)"
  expect_eq "button after the error" "1	Aktualizuj!" "$(button_state)"
  expect_eq "installation" "$before" "$(snapshot)"
  expect_eq "Quorvel starts" 0 "$(starts)"
  if [ "$held" = 'b.txt' ]; then
    # The window may be closed as well; the update is offered again.
    drive close --caption "$cap"
    ends_soon
    wait_exit
    release_file
    expect_eq "installation" "$before" "$(snapshot)"
    [ -f "$upd/Update.dat" ] && [ -f "$upd/ControlFile.ini" ] || fail "the update was deleted"
    start
    wait_window
  else
    release_file
  fi
  # The program has let go: a second press installs.
  click
  wait_exit
  expect_updated
  wait_started
  expect_eq "Quorvel starts" 1 "$(starts)"
done

# Held for a moment after the press (1.5 s, as a scanner might): waited for,
# installed, nothing undone.
next_case held-briefly
three_files
hold_file 'C:\Quorvel\Data\c.txt' none
start
wait_window
click
sleep 1.5
release_file
wait_exit
expect_updated
last_run | grep -q "Przywracanie" && fail "a rollback in the log"
expect_eq "last log lines" "Aktualizowanie zakńczone.
Wynik: zainstalowano aktualizację (kod 0)" "$(last_run | tail -n 2)"

# Quorvel itself still running from the install folder while the update
# replaces Quorvel.exe: found before any change, the program named where the
# system can tell; once Quorvel has ended, a second press installs.
next_case quorvel-running
printf '[version]\r\nthis=4\r\n' >"$inst/System/Config/Version.ini"
cp "$stub" "$src/Quorvel.exe"
printf 'new' >>"$src/Quorvel.exe"
put Files.ini '[Quorvel.exe]\r\nMoveTo=Quorvel.exe\r\n'
archive stored:Quorvel.exe zlib:Files.ini
control '[version]\r\nthis=4.1\r\n'
before=$(snapshot)
(cd "$inst" && exec "$(qv_wine_loader)" 'C:\Quorvel\Quorvel.exe' --stay) &
running=$!
# Running once its program file is mapped into it.
mapped() { for q in $(quorvels); do grep -qs '/Quorvel/Quorvel\.exe$' "/proc/$q/maps" && return 0; done; return 1; }
for _ in $(seq 300); do mapped && break; sleep 0.1; done
mapped || fail "Quorvel.exe did not start"
start
wait_window
click
box=$(drive msgbox --timeout 30000 --answer ok)
case $box in
  "$title	Plik Quorvel.exe jest używany przez "*". Zamknij go i kliknij Aktualizuj! ponownie. Zainstalowane pliki nie zostały zmienione.") ;;
  *) fail "error box: $box" ;;
esac
expect_eq "button after the error" "1	Aktualizuj!" "$(button_state)"
expect_eq "installation" "$before" "$(snapshot)"
kill "$running" 2>/dev/null || true
wait "$running" 2>/dev/null || true
sleep 0.5
click
wait_exit
cmp -s "$src/Quorvel.exe" "$inst/Quorvel.exe" || fail "Quorvel.exe was not replaced"
expect_none "$inst/System/UpdateBackup"
expect_eq "this" "4.1" "$(ini_value "$inst/System/Config/Version.ini" version this)"

# Read-only installed files and a read-only version record: backed up,
# replaced and written all the same; no backup left behind.
next_case read-only
three_files
chmod a-w "$inst/Data/a.txt" "$inst/System/Config/Version.ini"
qv_wine attrib +r 'C:\Quorvel\b.txt' >/dev/null 2>&1 || chmod a-w "$inst/b.txt"
start
wait_window
click
wait_exit
expect_updated
wait_started
expect_eq "Quorvel starts" 1 "$(starts)"

# --- names -----------------------------------------------------------------
# A destination path of 300 characters is installed (the \\?\ form).
next_case long-path
deep=$(printf 'folder_%03d_abcdefghijklmnopqrstuvwxyz\\\\' 1 2 3 4 5 6 7 8)
put l.txt 'long'
put Files.ini "[l.txt]\r\nMoveTo=${deep}long_file_name.txt\r\n"
archive zlib:l.txt zlib:Files.ini
control '[version]\r\nthis=5\r\n'
dest="C:\\Quorvel\\$(printf '%b' "$deep")long_file_name.txt"
[ "${#dest}" -ge 300 ] || fail "the test path is only ${#dest} characters"
start
wait_window
click
wait_exit
linux_dest=$inst/$(printf '%b' "$deep" | tr '\\' /)long_file_name.txt
expect_file "$linux_dest" 'long'
expect_none "$inst/System/UpdateBackup"
expect_eq "this" "5" "$(ini_value "$inst/System/Config/Version.ini" version this)"

# A MoveTo with a character Windows refuses and a section shaped like the
# short name of ControlFile.ini: refused, nothing changed.
next_case alias-names
printf 'old A' >"$inst/a.txt"
put a.txt 'A'
put Files.ini '[a.txt]\r\nMoveTo=a?.txt\r\n[CONTRO~1.INI]\r\nMoveTo=Data\\c.ini\r\n'
archive zlib:a.txt zlib:Files.ini
control '[version]\r\nthis=5\r\n'
before=$(snapshot)
start
wait_window
click
expect_error_then_close "Nie udało się przenieść plików: a.txt (niedozwolone miejsce docelowe), CONTRO~1.INI (niedozwolona nazwa pliku). Zainstalowane pliki nie zostały zmienione."
expect_eq "installation" "$before" "$(snapshot)"
[ -f "$upd/Update.dat" ] && [ -f "$upd/ControlFile.ini" ] || fail "the update was deleted"

# Sharing delete: the file can be renamed away while open, so nothing is lost
# and the update completes.
next_case held-share-delete
three_files
hold_file 'C:\Quorvel\b.txt' delete
start
wait_window
click
wait_exit
expect_file "$inst/b.txt" 'new B'
expect_file "$inst/Data/a.txt" 'new A'
release_file

# --- killed in the middle of the moves ----------------------------------------
# The next start puts the previous version back, then the update installs.
next_case killed
three_files
before=$(snapshot)
kill_during_run 2
start
wait_window
expect_eq "log after the restart" "Przerwana aktualizacja została wycofana. Przywrócono poprzednią wersję." \
  "$(log_lines)"
expect_eq "installation after the restart" "$before" "$(snapshot)"
click
wait_exit
expect_updated
wait_started
expect_eq "Quorvel starts" 1 "$(starts)"

# --- an update larger than the free space -------------------------------------
# The install folder on a 1 MiB tmpfs; the archive is small, its 3 MiB of
# content is not.
next_case free-space
if mount -t tmpfs -o size=1m tmpfs "$inst" 2>/dev/null; then
  tmpfs_mounted=$inst
  mkdir -p "$upd" "$inst/System/Config"
  cp "$stub" "$inst/Quorvel.exe"
  head -c 3145728 /dev/zero >"$src/big.bin"
  put Files.ini '[big.bin]\r\nMoveTo=big.bin\r\n'
  archive zlib:big.bin zlib:Files.ini
  control '[version]\r\nthis=5\r\n'
  start
  wait_window
  click
  box=$(drive msgbox --timeout 30000 --answer ok)
  case $box in
    "$title	Za mało miejsca na dysku: aktualizacja potrzebuje 3 145 "*" bajtów, wolnych jest "*" bajtów. Niczego nie wypakowano.") ;;
    *) fail "error box: $box" ;;
  esac
  drive close --caption "$cap"
  wait_exit
  expect_none "$upd/big.bin"
  expect_none "$upd/Files.ini"
  [ -f "$upd/Update.dat" ] || fail "the update was deleted"
  qv_wine_kill
  umount "$inst"
  tmpfs_mounted=""
else
  echo "   (skipped: no tmpfs can be mounted here)"
fi

# --- a long file list is read to its end ----------------------------------
# 90 names of about 190 characters: over 16 KB of section names.
next_case long-list
files=()
list=""
pad=$(printf '%0190d' 0)
for i in $(seq -w 1 90); do
  name="file_${i}_$pad.txt"
  put "$name" "content $i"
  files+=("stored:$name")
  list+="[$name]\r\nMoveTo=Many\\\\$i.txt\r\n"
done
put Files.ini "$list"
archive "${files[@]}" zlib:Files.ini
control '[version]\r\nthis=6\r\n'
start
wait_window
click
wait_exit
moved=$(find "$inst/Many" -name '*.txt' | wc -l)
expect_eq "files moved" 90 "$moved"
expect_file "$inst/Many/90.txt" 'content 90'
expect_eq "this" "6" "$(ini_value "$inst/System/Config/Version.ini" version this)"
wait_started
expect_eq "Quorvel starts" 1 "$(starts)"

current=""
echo "updater_test: all passed"
