# What the Updater end-to-end tests share: the programs, the checks, and a
# fresh prefix per case. Source it after scripts/lib/wine.sh with $me (the
# test's name, for messages) and $work (its folder below build/wine) set.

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

# new_case NAME [FOLDER]: a fresh prefix whose registry names the install
# folder C:\FOLDER (default Quorvel), with an empty System\Config and
# System\UpdateFiles, the stub as Quorvel.exe and an empty source folder $src
# for the case's archive.
new_case() {
  current=$1
  echo "-- $current"
  qv_wine_kill
  # The case before passed, or we would not be here: its prefix (hundreds of
  # MB) goes, so that the cases together do not fill the disk.
  local previous=${WINEPREFIX:-}
  [ "${previous%/*}" != "$work" ] || rm -rf "$previous"
  qv_wine_prefix "$work/$1"
  local folder=${2:-Quorvel}
  qv_wine reg add 'HKLM\Software\Quorvel' /v Path /t REG_SZ /d "C:\\$folder" /f >/dev/null 2>&1
  inst=$WINEPREFIX/drive_c/$folder
  upd=$inst/System/UpdateFiles
  src=$work/$1-src
  rm -rf "$src"
  mkdir -p "$upd" "$inst/System/Config" "$src"
  cp "$stub" "$inst/Quorvel.exe"
}

start() {
  (cd "$inst" && exec "$(qv_wine_loader)" "$exe") &
  pid=$!
}
# ends_soon: the program, whose window was just asked to close, ends within
# 1 s (not seconds after its window has gone).
ends_soon() {
  for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  fail "Updater.exe did not end within 1 s of its window's close"
}
# The program ends by itself, with exit code 0.
wait_exit() {
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Updater.exe did not end"
  local rc=0
  wait "$pid" || rc=$?
  expect_eq "exit code" 0 "$rc"
}
