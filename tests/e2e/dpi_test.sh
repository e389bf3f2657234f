#!/usr/bin/env bash
# Both programs at 150 % display scaling (144 DPI, Wine's LogPixels) under
# Wine: each window and its controls in proportion (every number as
# MulDiv(n, 144, 96) rounds it), the text in a font scaled with them, the
# system's boxes and the colour dialog over the scaled window, and
# WM_DPICHANGED (a monitor of another scale) laying a window out again, back
# at 96 DPI to the very numbers it was designed with.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=dpi_test
work=$QV_ROOT/build/wine/e2e-dpi
. tests/e2e/updater/common.sh

begin_cases

# layout: "CLASS LEFT TOP WIDTH HEIGHT" of each control of window $1.
layout() { drive layout --caption "$1" | tr '\t' ' ' | tr -d '\r'; }
# text_size TEXT HEIGHT: TEXT in one line of Tahoma HEIGHT pixels high.
text_size() { drive textsize --text "$1" --height "$2" | tr -d '\r'; }

new_case convert
qv_wine_dpi 144

# --- Convert ----------------------------------------------------------------
qv_wine "$win/convert/Convert.exe" &
cpid=$!
drive find --caption Convert --timeout 20000 || fail "the window \"Convert\" did not appear"
expect_eq "Convert at 144 DPI: place and client size" "288 171 626 161" "$(drive rect --caption Convert)"
# A label takes the size of its caption in its font: the font is 17 pixels
# high, not 11. Each label stands before the box it names.
label1="12 72 $(text_size "Kolor zapisany jako typ integer:" 17)"
expect_eq "Convert at 144 DPI: controls" \
  "$(printf '%s\n' "Button 36 24 542 38" "Static $label1" "Edit 12 96 602 32")" \
  "$(layout Convert | head -3)"

# The colour dialog belongs to the scaled window.
drive click --caption Convert --button "Wybierz kolor"
expect_eq "the colour dialog's owner" "Convert" "$(drive dialogowner --timeout 20000)"
drive colordialog --answer cancel

# Moved to a monitor of 96 DPI, then of 200 %.
drive dpi --caption Convert --dpi 96 --left 192 --top 114
expect_eq "Convert at 96 DPI again" "192 114 417 107" "$(drive rect --caption Convert)"
expect_eq "Convert's controls at 96 DPI again" \
  "$(printf '%s\n' "Button 24 16 361 25" "Static 8 48 $(text_size "Kolor zapisany jako typ integer:" 11)" "Edit 8 64 401 21")" \
  "$(layout Convert | head -3)"
drive dpi --caption Convert --dpi 192 --left 10 --top 20
expect_eq "Convert at 192 DPI" "10 20 834 214" "$(drive rect --caption Convert)"
expect_eq "Convert's button at 192 DPI" "Button 48 32 722 50" "$(layout Convert | head -1)"
drive key --caption Convert --key altf4
drive waitgone --caption Convert --timeout 10000 || fail "Convert did not close"
wait "$cpid" || fail "Convert.exe ended with exit code $?"

# --- Updater ----------------------------------------------------------------
next_case updater
# An archive that is not one: the button's run ends in the error box.
printf 'not an archive' >"$upd/Update.dat"
control '[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n'
start
wait_window
expect_eq "Updater at 144 DPI: client size" "350 321" "$(drive rect --caption "$cap" | cut -d' ' -f3-)"
expect_eq "Updater at 144 DPI: controls" "$(printf '%s\n' "Button 228 288 113 26" "Edit 12 12 326 266")" \
  "$(layout "$cap")"
log=$(drive memo --caption "$cap")
expect_eq "the log" "$initial" "$log"

drive dpi --caption "$cap" --dpi 120
expect_eq "Updater at 120 DPI: client size" "291 268" "$(drive rect --caption "$cap" | cut -d' ' -f3-)"
expect_eq "Updater at 120 DPI: controls" "$(printf '%s\n' "Button 190 240 94 21" "Edit 10 10 271 221")" \
  "$(layout "$cap")"
expect_eq "the log after the change" "$log" "$(drive memo --caption "$cap")"

# The error box belongs to the scaled window.
click
expect_eq "the error box's owner" "$cap" "$(drive dialogowner --timeout 30000)"
drive msgbox --timeout 10000 --answer ok >/dev/null
drive close --caption "$cap"
drive waitgone --caption "$cap" --timeout 10000 || fail "the failed run's window did not close"
wait_exit
echo "$me: all passed"
