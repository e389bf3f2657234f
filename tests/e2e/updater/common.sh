# What the Updater end-to-end tests share: the programs, the checks, and a
# fresh installation per case in a prefix the cases share. Source it after
# scripts/lib/wine.sh with $me (the test's name, for messages) and $work (its
# folder below build/wine) set.

win=${QV_WIN_BUILD:-$(qv_win_build_dir)}
exe=$win/updater/Updater.exe
drv=$win/tests/e2e/driver/qvdrive.exe
stub=$win/tests/e2e/stub/Quorvel.exe
watch=$win/tests/e2e/updater/memowatch.exe
hold=$win/tests/e2e/updater/holdfile.exe
mk=${QV_NATIVE_BUILD:-$QV_ROOT/build/native}/tests/e2e/updater/mkfixture
for f in "$exe" "$drv" "$stub" "$watch" "$hold" "$mk"; do
  [ -f "$f" ] || { echo "$me: missing $f (build the native and Windows trees first)" >&2; exit 1; }
done

cap="Aktualizacja..."
# The first lines of the window's log.
initial=$'Upewnij się że Quorvel jest wyłączony, a \nnastępnie kliknij aktualizuj!\n---------------------------'
title="Quorvel 4 updater"
current=""

fail() { echo "$me: FAIL [$current]: $*" >&2; exit 1; }
drive() { timeout 60 "$(qv_wine_loader)" "$drv" "$@"; }
expect_eq() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}
expect_file() { # path content
  [ -f "$1" ] || fail "missing file ${1#"$WINEPREFIX"/}"
  expect_eq "content of ${1#"$WINEPREFIX"/}" "$2" "$(cat "$1")"
}

# begin_cases: an X server for the cases; when the script ends, however it
# ends, the held file is let go and Wine and the X server end (end_cases).
begin_cases() {
  qv_xvfb_start
  trap end_cases EXIT
}
end_cases() {
  release_file
  qv_wine_kill
  qv_xvfb_stop
}

# new_case NAME [FOLDER]: a fresh prefix whose registry names the install
# folder C:\FOLDER (default Quorvel), with an empty System\Config and
# System\UpdateFiles, the stub as Quorvel.exe and an empty source folder $src
# for the case's archive.
new_case() {
  new_prefix "$1"
  next_case "$@"
}
# next_case NAME [FOLDER]: the same in the prefix of the case before (a new
# one when there is none), whose Wine services go on running: a new prefix
# takes many seconds to start, under the emulator most of all. The programs
# of the case before have ended; its installation and source folder are made
# anew. A case that changes more of the prefix (the locale, the desktop, a
# registry value besides Path) starts with new_case or puts it back.
next_case() {
  current=$1
  echo "-- $current"
  [ "${WINEPREFIX:-}" != "" ] && [ "${WINEPREFIX%/*}" = "$work" ] || new_prefix "$1"
  release_file
  quorvel_ended
  fresh_install "$1" "${2:-Quorvel}"
}
# new_prefix NAME: a fresh prefix for the cases that follow.
new_prefix() {
  qv_wine_kill
  # The cases before passed, or we would not be here: their prefix (hundreds
  # of MB) goes, so that the cases together do not fill the disk.
  local previous=${WINEPREFIX:-}
  [ "${previous%/*}" != "$work" ] || rm -rf "$previous"
  qv_wine_prefix "$work/$1"
  folder=""
  inst=""
}
fresh_install() {
  if [ "$2" != "${folder:-}" ]; then
    folder=$2
    qv_wine reg add 'HKLM\Software\Quorvel' /v Path /t REG_SZ /d "C:\\$folder" /f >/dev/null 2>&1
  fi
  [ -z "${inst:-}" ] || rm -rf "$inst"
  inst=$WINEPREFIX/drive_c/$folder
  upd=$inst/System/UpdateFiles
  src=$work/$1-src
  rm -rf "$inst" "$src"
  mkdir -p "$upd" "$inst/System/Config" "$src"
  cp "$stub" "$inst/Quorvel.exe"
}

# start [SWITCH...]: Updater.exe in the install folder, in the background.
start() {
  (cd "$inst" && exec "$(qv_wine_loader)" "$exe" "$@") &
  pid=$!
}
# ends_soon: the program, whose window was just asked to close, ends within
# 1 s (not seconds after its window has gone).
ends_soon() {
  for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  fail "Updater.exe did not end within 1 s of its window's close"
}
# wait_exit [CODE]: the program ends by itself, with exit code CODE (0).
wait_exit() {
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Updater.exe did not end"
  local rc=0
  wait "$pid" || rc=$?
  expect_eq "exit code" "${1:-0}" "$rc"
}

expect_none() { [ ! -e "$1" ] || fail "${1#"$WINEPREFIX"/} should not exist"; }
starts() { [ -f "$inst/started.log" ] && grep -c . "$inst/started.log" || echo 0; }
# quorvels: the ids of this prefix's processes that run a Quorvel.exe. The
# updater starts Quorvel as it ends, so the stub may still be on its way to
# its log when the updater's exit is seen, and would write into the next
# case's installation at the same path.
quorvels() {
  # (grep says 2 for the processes of others, which it may not read)
  local envs
  envs=$(grep -lsxzF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ || true)
  [ -n "$envs" ] || return 0
  # shellcheck disable=SC2086 # one name a line, none with a space
  grep -lsiz '[\\/]Quorvel\.exe$' ${envs//environ/cmdline} | cut -d/ -f3 || true
}
# quorvel_ended: no Quorvel started by a program of this case runs any more,
# so that what it writes has been written.
quorvel_ended() {
  for _ in $(seq 600); do [ -z "$(quorvels)" ] && return 0; sleep 0.1; done
  fail "Quorvel.exe did not end: $(quorvels | tr '\n' ' ')"
}
# wait_started: Quorvel, which the updater starts as it ends, has recorded its
# start (or was never started) and ended.
wait_started() {
  for _ in $(seq 100); do [ -f "$inst/started.log" ] && break; sleep 0.1; done
  quorvel_ended
}

# The installation as a list of folders and files with their checksums,
# the update folder, the run log, the lock and the handed outcomes left out.
snapshot() {
  (cd "$inst" && find . \( -path ./System/UpdateFiles -o -path './System/Updater.lo*' -o -path './System/Updater.outcome*' \) -prune -o -print |
    LC_ALL=C sort | while IFS= read -r p; do
      if [ -f "$p" ]; then echo "$p $(md5sum <"$p" | cut -d' ' -f1)"; else echo "$p/"; fi
    done)
}

# holdfile WINPATH none|delete: another program keeps the file open.
holder=""
hold_file() {
  rm -f "$work/hold.out"
  "$(qv_wine_loader)" "$hold" "$1" "$2" >"$work/hold.out" 2>/dev/null &
  holder=$!
  for _ in $(seq 200); do grep -q held "$work/hold.out" 2>/dev/null && return 0; sleep 0.1; done
  fail "holdfile could not open $1"
}
release_file() {
  [ -n "$holder" ] || return 0
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=""
}

# put NAME CONTENT: a file for the archive, made in the case's source folder.
put() { mkdir -p "$(dirname "$src/$1")"; printf '%b' "$2" >"$src/$1"; }
# archive ENTRY...: Update.dat from MODE:NAME entries of the source folder.
archive() {
  local args=()
  for e in "$@"; do
    case $e in --flip | [0-9]*) args+=("$e") ;; *) args+=("$e=$src/${e#*:}") ;; esac
  done
  "$mk" "$upd/Update.dat" "${args[@]}"
}
control() { printf '%b' "$1" >"$upd/ControlFile.ini"; }

# A program's first window in a fresh prefix, through the emulator, while the
# other lane runs: seen to take more than 20 s on a loaded machine.
wait_window() { drive find --caption "$cap" --timeout 60000 || fail "the window did not appear"; }
click() { drive click --caption "$cap" --button "Aktualizuj!"; }

# The texts of the last run in the run log (after each line's time and
# process id), from its header to its outcome; with PID, of that process.
# $run_log, when set, names another log of the same form.
last_run() {
  tr -d '\r' <"${run_log:-$inst/System/Updater.log}" | awk -F'\t' -v pid="${1:-}" '
    pid != "" && $2 != pid { next }
    $3 ~ /^=== / { n = 0 }
    { line[n++] = $3 }
    END { for (i = 0; i < n; i++) print line[i] }'
}

# follow_log OUT [OPTION...]: memowatch on the window in the background
# ($watcher), the window's last log to OUT once it is gone; returns once the
# watcher's hook is in place, so that nothing the window logs is missed.
follow_log() {
  local out=$1
  shift
  "$(qv_wine_loader)" "$watch" --caption "$cap" "$@" >"$out" 2>"$out.err" &
  watcher=$!
  for _ in $(seq 600); do
    grep -q '^hooked' "$out.err" 2>/dev/null && return 0
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.1
  done
  fail "the window's log could not be followed"
}
# kill_during_run N: starts Updater.exe, presses the button and kills the
# program once its window shows "Zakończono przenoszenie..." N times, as a
# crash or a power loss would; the journal stays for the next start.
kill_during_run() {
  start
  wait_window
  follow_log "$work/killed-log.txt" --kill-at "Zakończono przenoszenie..." --count "$1"
  click
  wait "$watcher" || fail "the run could not be followed"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Updater.exe was not killed"
  wait "$pid" || true
  grep -q "Zakończono przenoszenie..." "$work/killed-log.txt" || fail "killed before the moves"
  [ -f "$inst/System/UpdateBackup/Journal.txt" ] || fail "no journal after the kill"
}

# run_cmd [--env NAME=VALUE] FOLDER CODE ARGS: Updater.exe started by a batch
# file run by Wine's cmd in C:\FOLDER, with ARGS on its command line exactly
# as they are written (quotes and all, as an administrator's script or a
# deployment tool passes them); the program must end with exit code CODE,
# taken whole from %errorlevel% (the loader's own exit status keeps only 8
# bits of it), and never show a window or a box.
run_cmd() {
  local env=""
  if [ "$1" = --env ]; then env="@set $2"$'\r\n'; shift 2; fi
  local folder=$1 code=$2 args=$3 seen="" bat=$WINEPREFIX/drive_c/qv-run.cmd rc=$WINEPREFIX/drive_c/qv-run.rc
  printf '%s@cd /d %s\r\n@"%s" %s\r\n@echo %%errorlevel%% >C:\\qv-run.rc\r\n' \
    "$env" "$folder" "Z:${exe//\//\\}" "$args" >"$bat"
  rm -f "$rc"
  (cd "$inst" && exec "$(qv_wine_loader)" cmd /c 'C:\qv-run.cmd') &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    seen+=$(drive windows | tr -d '\r' |
      awk -F'\t' '$3 == 1 && ($1 == "#32770" || $4 == "Aktualizacja..." || $4 == "STOP")')
  done
  wait "$pid" || true
  expect_eq "windows shown" "" "$seen"
  [ -f "$rc" ] || fail "the batch file did not run to its end"
  expect_eq "exit code" "$code" "$(tr -d '\r\n ' <"$rc")"
}
