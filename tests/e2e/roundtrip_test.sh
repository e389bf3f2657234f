#!/usr/bin/env bash
# The vendor's road end to end: a staging folder laid out like the install
# folder -> mkupdate -> Updater.exe under Wine. Afterwards the install folder
# must be the staging folder laid over the old installation, and the version
# record must hold the given version, under a comma and under a point as the
# user's decimal separator.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

win=${QV_WIN_BUILD:-$(qv_win_build_dir)}
native=${QV_NATIVE_BUILD:-$QV_ROOT/build/native}
exe=$win/updater/Updater.exe
drv=$win/tests/e2e/driver/qvdrive.exe
stub=$win/tests/e2e/stub/Quorvel.exe
mkupdate=$native/tools/mkupdate
for f in "$exe" "$drv" "$stub" "$mkupdate"; do
  [ -f "$f" ] || { echo "roundtrip_test: missing $f (build the native and Windows trees first)" >&2; exit 1; }
done

work=$QV_ROOT/build/wine/e2e-roundtrip
cap="Aktualizacja..."
current=""
fail() { echo "roundtrip_test: FAIL [$current]: $*" >&2; exit 1; }
drive() { timeout 60 "$(qv_wine_loader)" "$drv" "$@"; }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"; }
ini_value() { # file section key
  tr -d '\r' <"$1" | awk -v s="[$2]" -v k="$3" '
    /^\[/ { in_s = (tolower($0) == tolower(s)); next }
    in_s && index($0, "=") { split($0, kv, "="); if (tolower(kv[1]) == tolower(k)) { sub(/^[^=]*=/, ""); print; exit } }'
}

qv_xvfb_start
cleanup() { qv_wine_kill; qv_xvfb_stop; }
trap cleanup EXIT

# The staging folder: a replaced program and files, a new nested folder, two
# files of the same name in different folders, data that do and do not
# compress.
stage=$work/staging
rm -rf "$work"
mkdir -p "$stage/System/Config" "$stage/Plugins/new"
cp "$stub" "$stage/Quorvel.exe"
printf 'Quorvel 4.1\r\n' >"$stage/readme.txt"
printf '[main]\r\nlevel=2\r\n' >"$stage/System/Config/Settings.ini"
printf '[plugin]\r\nenabled=1\r\n' >"$stage/Plugins/new/Settings.ini"
head -c 200000 /dev/urandom >"$stage/Plugins/new/p.dll"
seq 1 50000 >"$stage/System/numbers.txt"

for sep in , .; do
  current="decimal separator '$sep'"
  echo "-- $current"
  qv_wine_kill
  qv_wine_prefix "$work/prefix$sep"
  qv_wine reg add 'HKLM\Software\Quorvel' /v Path /t REG_SZ /d 'C:\Quorvel' /f >/dev/null 2>&1
  qv_wine reg add 'HKCU\Control Panel\International' /v sDecimal /t REG_SZ /d "$sep" /f >/dev/null 2>&1
  inst=$WINEPREFIX/drive_c/Quorvel
  upd=$inst/System/UpdateFiles

  # The old installation.
  mkdir -p "$inst/System/Config" "$upd"
  cp "$stub" "$inst/Quorvel.exe"
  printf 'Quorvel 4.0\r\n' >"$inst/readme.txt"
  printf '[main]\r\nlevel=1\r\n' >"$inst/System/Config/Settings.ini"
  printf 'user data\r\n' >"$inst/System/user.dat"
  printf '[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n' >"$inst/System/Config/Version.ini"
  expected=$work/expected$sep
  rm -rf "$expected"
  cp -a "$inst" "$expected"
  cp -a "$stage/." "$expected/"
  rm -rf "$expected/System/UpdateFiles/"* "$expected/System/Config/Version.ini"

  "$mkupdate" "$stage" "$upd" --version 4.1 --version-text 4.1.0.0 >/dev/null

  (cd "$inst" && exec "$(qv_wine_loader)" "$exe") &
  pid=$!
  drive find --caption "$cap" --timeout 20000 || fail "the window did not appear"
  drive click --caption "$cap" --button "Aktualizuj!"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Updater.exe did not end (an error box?)"
  wait "$pid" || fail "Updater.exe ended with an error code"
  for _ in $(seq 100); do [ -f "$inst/started.log" ] && break; sleep 0.1; done

  rec=$inst/System/Config/Version.ini
  expect_eq "this" "4${sep}1" "$(ini_value "$rec" version this)"
  expect_eq "ThisText" "4.1.0.0" "$(ini_value "$rec" version ThisText)"
  [ -f "$inst/started.log" ] || fail "Quorvel was not started"
  rm -f "$inst/started.log" "$inst/parents.log" "$inst/System/Updater.log" "$inst/System/Updater.lock" "$rec"
  diff -r "$expected" "$inst" >"$work/diff$sep.txt" ||
    fail "install folder differs from staging over the old installation: $(head -5 "$work/diff$sep.txt")"
done
echo "roundtrip_test: all passed"
