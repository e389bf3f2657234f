#!/usr/bin/env bash
# Both programs as built: their resources, read back with the toolchain's
# windres (the version resource in Polish, code page 1250; the updater's
# manifest without the common-controls 6 dependency, Convert's with it; both
# run as the invoking user and lay their windows out for each monitor's
# DPI), their imports (only DLLs the loader takes from
# the system's folder alone, so none can be planted beside them), and
# under Wine the text of Convert's taskbar button, its window unchanged.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

fail() { echo "programs_test: FAIL: $*" >&2; exit 1; }
expect_eq() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# resources DUMP: "TYPE<TAB>LANGUAGE" for each resource of windres's dump,
# which states a LANGUAGE only where it changes.
resources() {
  printf '%s\n' "$1" | awk '
    /^\/\* Type: / { sub(/^\/\* Type: /, ""); type = $0; pending = 1; next }
    /^LANGUAGE / { lang = $2 " " $3; next }
    /^ *$/ || /Name: / { next }
    pending { print type "\t" lang; pending = 0 }'
}
# manifest DUMP: the application manifest's text.
manifest() {
  printf '%s\n' "$1" | awk '
    /^\/\* Type: / { in24 = ($0 ~ /Type: 24$/) }
    in24 && /^  "/ { line = $0; sub(/^  "/, "", line); sub(/\\n"$/, "", line); gsub(/""/, "\"", line); print line }'
}

checked=0
for flavour in win32 win64; do
  dir=$QV_ROOT/build/$flavour
  [ -f "$dir/updater/Updater.exe" ] || continue
  triple=i686-w64-mingw32
  [ "$flavour" = win64 ] && triple=x86_64-w64-mingw32
  windres=$triple-windres
  for prog in updater/Updater convert/Convert; do
    exe=$dir/$prog.exe
    [ -f "$exe" ] || fail "missing $exe"
    dump=$("$windres" -J coff -i "$exe" -O rc) || fail "windres cannot read $exe"
    expect_eq "$flavour $prog: language of the version resource" "21, 1" \
      "$(resources "$dump" | awk -F'\t' '$1 == "version" { print $2 }')"
    grep -q 'BLOCK "041504E2"' <<<"$dump" ||
      fail "$flavour $prog: no Polish code page 1250 string block"
    grep -q 'VALUE "Translation", 0x415, 1250' <<<"$dump" ||
      fail "$flavour $prog: the translation is not Polish, code page 1250"
    man=$(manifest "$dump")
    [ -n "$man" ] || fail "$flavour $prog: no application manifest"
    grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$man" ||
      fail "$flavour $prog: the manifest does not run it as the invoking user"
    # Per-monitor (v2) DPI awareness, with the older forms for older systems,
    # and the systems it is built for.
    grep -q '<dpiAwareness [^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$man" &&
      grep -q '<dpiAware [^>]*>true/pm</dpiAware>' <<<"$man" ||
      fail "$flavour $prog: the manifest does not declare per-monitor DPI awareness"
    expect_eq "$flavour $prog: supported systems (7, 8, 8.1, 10/11)" 4 \
      "$(grep -c '<supportedOS Id="{\(35138b9a-5d96-4fbd-8e2d-a2440225f93a\|4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38\|1f676c76-80e1-4239-95bb-83d0f6d0da78\|8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\)}"/>' <<<"$man")"
    if [ "$prog" = updater/Updater ]; then
      ! grep -q 'Common-Controls' <<<"$man" ||
        fail "$flavour Updater: the manifest asks for the common controls (visual styles)"
    else
      grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$man" ||
        fail "$flavour Convert: the manifest lacks the common-controls 6 dependency"
    fi
    # The DLLs the loader resolves before the program runs: each must be a
    # known DLL, which the loader maps from the system's own folder only.
    # Others (the common controls, the restart manager, CNG) are loaded
    # later from System32 by name.
    for dll in $("$triple-objdump" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }'); do
      case $dll in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
        oleaut32.dll | comdlg32.dll | msvcrt.dll) ;;
      *) fail "$flavour $prog imports $dll, which Windows may load from the program's folder" ;;
      esac
    done
  done
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "no Windows build to check (build/win32 or build/win64)"

# Convert's taskbar button shows the application title "Convert"; the window
# keeps its caption, client size and place.
win=$(qv_win_build_dir)
drv=$win/tests/e2e/driver/qvdrive.exe
qv_xvfb_start
qv_wine_prefix "$QV_ROOT/build/wine/e2e-programs"
cleanup() { qv_wine_kill; qv_xvfb_stop; }
trap cleanup EXIT
qv_wine "$win/convert/Convert.exe" &
pid=$!
drive() { timeout 60 "$(qv_wine_loader)" "$drv" "$@"; }
drive find --caption Convert --timeout 20000 || fail "the window \"Convert\" did not appear"
expect_eq "Convert's taskbar" "Convert" "$(drive taskbar --caption Convert)"
expect_eq "Convert's place and client size" "192 114 417 107" "$(drive rect --caption Convert)"
drive key --caption Convert --key altf4
drive waitgone --caption Convert --timeout 10000 || fail "the window did not close"
wait "$pid" || fail "Convert.exe ended with exit code $?"
echo "programs_test: all passed"
