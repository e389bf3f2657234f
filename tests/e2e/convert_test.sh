#!/usr/bin/env bash
# Convert.exe under Wine, driven through the real system colour dialog:
# codes of confirmed colours, cancel, the opening colour, custom colours kept
# during a run, the read-only box; a screenshot goes to build/convert.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

exe=$(qv_win_build_dir)/convert/Convert.exe
drv=$(qv_win_build_dir)/tests/e2e/driver/qvdrive.exe
for f in "$exe" "$drv"; do
  [ -f "$f" ] || { echo "convert_test: missing $f (build the Windows tree first)" >&2; exit 1; }
done

fail() { echo "convert_test: FAIL: $*" >&2; exit 1; }
drive() { timeout 60 "$(qv_wine_loader)" "$drv" "$@"; }
expect_eq() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}
edit_text() { drive controls --caption Convert | awk -F'\t' '$1 == "Edit" { print $4 }'; }
press() { drive click --caption Convert --button "Wybierz kolor"; }

qv_xvfb_start
qv_wine_prefix "$QV_ROOT/build/wine/e2e-convert"
cleanup() { qv_wine_kill; qv_xvfb_stop; }
trap cleanup EXIT
qv_wine_desktop 640x300

qv_wine "$exe" &
pid=$!
drive find --caption Convert --timeout 20000 || fail "the window \"Convert\" did not appear"

# Where it was designed, with its client size.
expect_eq "window place and client size" "192 114 417 107" "$(drive rect --caption Convert)"

# The controls in tab order, each label just before the box it names (where
# a screen reader looks for the box's name), then the other label; the box
# starts empty.
expect_eq "controls" "$(printf 'Button\t1\tWybierz kolor\nStatic\t1\tKolor zapisany jako typ integer:\nEdit\t1\t\nStatic\t0\t')" \
  "$(drive controls --caption Convert | cut -f1,3,4 | sed '$ s/\t0\t.*/\t0\t/')"

# The button holds the focus; Enter presses it. Cancel at the first use: the
# dialog opened on black, the box stays empty.
expect_eq "focus at start" "Button" "$(drive focus --caption Convert | cut -f1)"
drive key --caption Convert --key return
expect_eq "first opening" "0 0 0" "$(drive colorfields)"
drive colordialog --red 40 --green 50 --blue 60 --answer cancel
expect_eq "after a first cancel" "" "$(edit_text)"

# Confirmed colours show red + 256 green + 65536 blue.
while read -r r g b code; do
  press
  drive colordialog --red "$r" --green "$g" --blue "$b"
  expect_eq "code of $r,$g,$b" "$code" "$(edit_text)"
done <<'CASES'
0 0 0 0
255 255 255 16777215
255 0 0 255
0 255 0 65280
0 0 255 16711680
10 20 30 1971210
CASES

# The next opening starts on that colour; a cancel keeps text and colour.
press
expect_eq "opening colour" "10 20 30" "$(drive colorfields)"
drive colordialog --red 99 --green 99 --blue 99 --answer cancel
expect_eq "after cancel" "1971210" "$(edit_text)"
press
expect_eq "colour kept after cancel" "10 20 30" "$(drive colorfields)"
drive colordialog --answer cancel

# A custom colour added in a confirmed dialog is offered again; one added in
# a cancelled dialog is not kept.
press
drive colordialog --red 1 --green 2 --blue 3 --add-custom yes
expect_eq "added custom colour" "197121" "$(edit_text)"
press
drive colordialog --red 200 --green 100 --blue 50
expect_eq "another colour" "3302600" "$(edit_text)"
press
drive colordialog --red 9 --green 9 --blue 9 --add-custom yes --answer cancel
press
drive colordialog --slot 0
expect_eq "custom slot 0 after a cancelled change" "197121" "$(edit_text)"

# The box is read-only: typing changes nothing.
style=$(drive style --caption Convert --class Edit)
(( (16#$style & 0x800) != 0 )) || fail "the edit box lacks ES_READONLY (style $style)"
drive type --caption Convert --class Edit --text 777
expect_eq "typing into the box" "197121" "$(edit_text)"
# Its text can be selected and copied.
expect_eq "copied from the box" "197121" "$(drive copy --caption Convert --class Edit)"

drive nobox --wait 300 || fail "an unexpected message box"
sleep 0.5
qv_screenshot "$QV_ROOT/build/convert.png"
convert "$QV_ROOT/build/convert.png" -crop 640x300+0+0 +repage "$QV_ROOT/build/convert.png"

# Tab moves to the box; Alt+F4 closes the window and ends the program.
drive key --caption Convert --key tab
expect_eq "focus after Tab" "Edit" "$(drive focus --caption Convert | cut -f1)"
drive key --caption Convert --key altf4
# It ends at once, not seconds after its window has gone.
for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "Convert.exe did not end within 1 s of its window's close"
drive waitgone --caption Convert --timeout 10000 || fail "the window did not close"
wait "$pid" || fail "Convert.exe ended with exit code $?"
echo "convert_test: all passed"
