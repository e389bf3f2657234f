#!/usr/bin/env bash
# The vendor's road end to end: a staging folder laid out like the install
# folder -> mkupdate -> Updater.exe under Wine. Afterwards the install folder
# must be the staging folder laid over the old installation, and the version
# record must hold the given version, under a comma and under a point as the
# user's decimal separator. The old installation is the previous release; the
# first run installs the full update, the second one made --since that
# release's manifest, which must give the same installation byte for byte.
# Both releases hold a Polish name, made for code page 1250 (--codepage), on
# a Polish system.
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

# Polish regional settings: code page 1250 for the programs.
qv_polish_locale || fail "no Polish locale"

qv_xvfb_start
cleanup() { qv_wine_kill; qv_xvfb_stop; }
trap cleanup EXIT

# The previous release, installed: the program, a help file with a Polish
# name, and a plugin that the new release no longer has.
prev=$work/previous
rm -rf "$work"
mkdir -p "$prev/System/Config" "$prev/Plugins" "$prev/Pomoc"
cp "$stub" "$prev/Quorvel.exe"
printf 'Quorvel 4.0\r\n' >"$prev/readme.txt"
printf '[main]\r\nlevel=1\r\n' >"$prev/System/Config/Settings.ini"
printf 'stara pomoc\r\n' >"$prev/Pomoc/Zażółć.txt"
printf 'old plugin' >"$prev/Plugins/old.dll"
"$mkupdate" manifest "$prev" "$work/previous.manifest" >/dev/null

# The staging folder: the program unchanged, replaced files, a new nested
# folder, two files of the same name in different folders, data that do and
# do not compress.
stage=$work/staging
mkdir -p "$stage/System/Config" "$stage/Plugins/new" "$stage/Pomoc"
cp "$stub" "$stage/Quorvel.exe"
printf 'Quorvel 4.1\r\n' >"$stage/readme.txt"
printf '[main]\r\nlevel=2\r\n' >"$stage/System/Config/Settings.ini"
printf '[plugin]\r\nenabled=1\r\n' >"$stage/Plugins/new/Settings.ini"
printf 'nowa pomoc\r\n' >"$stage/Pomoc/Zażółć.txt"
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

  # The old installation: the previous release and the user's data.
  mkdir -p "$inst"
  cp -a "$prev/." "$inst/"
  mkdir -p "$upd"
  printf 'user data\r\n' >"$inst/System/user.dat"
  printf '[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n' >"$inst/System/Config/Version.ini"
  expected=$work/expected$sep
  rm -rf "$expected"
  cp -a "$inst" "$expected"
  cp -a "$stage/." "$expected/"
  rm -rf "$expected/System/UpdateFiles/"* "$expected/System/Config/Version.ini"

  if [ "$sep" = , ]; then
    "$mkupdate" "$stage" "$upd" --version 4.1 --version-text 4.1.0.0 --codepage 1250 >/dev/null
  else
    # Only what changed; the plugin the release dropped stays installed.
    "$mkupdate" "$stage" "$upd" --version 4.1 --version-text 4.1.0.0 --codepage 1250 \
      --since "$work/previous.manifest" >"$work/since.out" 2>"$work/since.err"
    expect_eq "mkupdate --since" "mkupdate: 6 files (3 new, 3 changed, 1 unchanged, 1 dropped; 0 patched" \
      "$(grep '^mkupdate: [0-9]* files' "$work/since.out" | cut -d, -f1-4)"
    # A manifest holds no content to patch against: the changed files go whole.
    grep -q '^mkupdate: changed files are carried whole: the previous release is a manifest' \
      "$work/since.out" || fail "no word on whole files: $(cat "$work/since.out")"
    grep -q '^mkupdate: warning: Plugins/old.dll is not in the staging folder' "$work/since.err" ||
      fail "no warning of the dropped plugin: $(cat "$work/since.err")"
    grep -q 'Quorvel.exe' "$upd/Files.ini" && fail "the unchanged program is in the update"
  fi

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
current="the --since update against the full one"
diff -r "$work/prefix,/drive_c/Quorvel" "$work/prefix./drive_c/Quorvel" >"$work/diff-since.txt" ||
  fail "the installations differ: $(head -5 "$work/diff-since.txt")"
echo "roundtrip_test: all passed"
