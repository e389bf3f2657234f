#!/usr/bin/env bash
# Updater.exe under Wine with vendor-signed updates: updates made and signed
# by mkupdate (native), the trusted keys in the registry value UpdateKey. A
# correct signature installs; every spoiled update, signature or folder is
# refused with the reason, leaving the installation and the update files as
# they were; without a key signed and unsigned updates install as before.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=updater_signature_test
work=$QV_ROOT/build/wine/e2e-updater-signature
. tests/e2e/updater/common.sh

mkupdate=${QV_NATIVE_BUILD:-$QV_ROOT/build/native}/tools/mkupdate
[ -x "$mkupdate" ] || { echo "$me: missing $mkupdate (build the native tree first)" >&2; exit 1; }

# Every file below the install folder, the update folder included, with its
# checksum; the updater's own record of its runs and its lock left out.
snapshot_all() {
  (cd "$inst" && find . -path './System/Updater.lo*' -prune -o -print |
    LC_ALL=C sort |
    while IFS= read -r p; do
      if [ -f "$p" ]; then echo "$p $(md5sum <"$p" | cut -d' ' -f1)"; else echo "$p/"; fi
    done)
}
begin_cases

# The vendor's key and another one, made for this run only.
mkdir -p "$work"
rm -f "$work/vendor.pem" "$work/other.pem"
vendor=$("$mkupdate" keygen "$work/vendor.pem")
other=$("$mkupdate" keygen "$work/other.pem")

set_keys() {
  qv_wine reg add 'HKLM\Software\Quorvel' /v UpdateKey /t REG_SZ /d "$1" /f /reg:32 >/dev/null 2>&1
}
# make_update [mkupdate options]: version 4.1 of Data/a.txt into the update
# folder; the installation has version 4 and an old Data/a.txt.
make_update() {
  mkdir -p "$src/Data" "$inst/Data"
  printf 'new A' >"$src/Data/a.txt"
  printf 'old A' >"$inst/Data/a.txt"
  printf '[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n' >"$inst/System/Config/Version.ini"
  "$mkupdate" "$src" "$upd" --version 4.1 --version-text 4.1.0.0 "$@" >/dev/null
}
flip_byte() { # file offset-from-end
  local size off
  size=$(stat -c %s "$1")
  off=$((size - 1 - $2))
  local b
  b=$(od -An -tu1 -j "$off" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((b ^ 1)))" | dd of="$1" bs=1 seek="$off" conv=notrunc status=none
}
run_installed() {
  start
  wait_window
  click
  wait_exit
  expect_eq "Data/a.txt" 'new A' "$(cat "$inst/Data/a.txt")"
  expect_eq "version" '4.1.0.0' "$(tr -d '\r' <"$inst/System/Config/Version.ini" | sed -n 's/^ThisText=//p')"
  for f in Update.dat ControlFile.ini Files.ini Update.sig; do expect_none "$upd/$f"; done
  wait_started
  expect_eq "Quorvel starts" 1 "$(starts)"
}
run_refused() { # reason
  local before
  before=$(snapshot_all)
  start
  wait_window
  click
  expect_eq "error box" "$title	Aktualizacja nie ma ważnego podpisu producenta: $1. Niczego nie zmieniono." \
    "$(drive msgbox --timeout 30000 --answer ok)"
  expect_eq "log" "Wypakowywanie danych..." "$(drive memo --caption "$cap" | tail -n +4)"
  drive close --caption "$cap"
  drive waitgone --caption "$cap" --timeout 10000 || fail "a refused run could not be closed"
  wait_exit
  release_file
  expect_eq "installation and update folder" "$before" "$(snapshot_all)"
  quorvel_ended
  expect_eq "Quorvel starts" 0 "$(starts)"
}

# --- a correct signature, under one key or the second of two --------------
for keys in one two; do
  next_case "signed-$keys"
  if [ $keys = one ]; then set_keys "$vendor"; else set_keys "$other;$vendor"; fi
  make_update --sign "$work/vendor.pem"
  [ -f "$upd/Update.sig" ] || fail "mkupdate --sign wrote no Update.sig"
  run_installed
done

# --- no key: signed and unsigned updates install as before -----------------
for kind in unsigned signed; do
  next_case "no-key-$kind"
  qv_wine reg delete 'HKLM\Software\Quorvel' /v UpdateKey /f /reg:32 >/dev/null 2>&1 || true
  if [ $kind = signed ]; then make_update --sign "$work/vendor.pem"; else make_update; fi
  run_installed
done

# --- refusals --------------------------------------------------------------
bad="plik Update.sig ma nieprawidłową postać"
while IFS='|' read -r name reason; do
  next_case "refused-$name"
  set_keys "$vendor"
  make_update --sign "$work/vendor.pem"
  sig=$upd/Update.sig
  case $name in
    dat-byte) flip_byte "$upd/Update.dat" 40 ;;
    control-byte) flip_byte "$upd/ControlFile.ini" 3 ;;
    sig-digest)
      awk 'NR == 3 { c = substr($0, 12, 1); $0 = substr($0, 1, 11) (c == "0" ? "1" : "0") substr($0, 13) } { print }' \
        "$sig" >"$work/sig" && mv "$work/sig" "$sig" ;;
    sig-missing) rm "$sig" ;;
    sig-empty) : >"$sig" ;;
    sig-line-added) echo extra >>"$sig" ;;
    sig-crlf) sed -i 's/$/\r/' "$sig" ;;
    sig-reordered) { sed -n 1p "$sig"; sed -n 3p "$sig"; sed -n 2p "$sig"; sed -n 4p "$sig"; } >"$work/sig" && mv "$work/sig" "$sig" ;;
    other-key) rm "$sig" "$upd/Update.dat" "$upd/ControlFile.ini"; make_update --sign "$work/other.pem" ;;
    files-ini) printf '[a.txt]\r\nMoveTo=Quorvel.exe\r\n' >"$upd/Files.ini" ;;
    lower-version) printf '[version]\r\nthis=4,2\r\n' >"$inst/System/Config/Version.ini" ;;
    held)
      rm -f "$work/hold.out"
      "$(qv_wine_loader)" "$hold" 'C:\Quorvel\System\UpdateFiles\Update.dat' none >"$work/hold.out" 2>/dev/null &
      holder=$!
      for _ in $(seq 200); do grep -q held "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
      grep -q held "$work/hold.out" || fail "holdfile could not open Update.dat"
      ;;
  esac
  run_refused "$reason"
done <<EOF
dat-byte|plik Update.dat różni się od podpisanego
control-byte|plik ControlFile.ini różni się od podpisanego
sig-digest|podpis nie pasuje do żadnego klucza producenta
sig-missing|brak pliku Update.sig
sig-empty|plik Update.sig jest pusty
sig-line-added|$bad (oczekiwano 4 wierszy)
sig-crlf|$bad (wiersz 1)
sig-reordered|$bad (wiersz 2)
other-key|podpis nie pasuje do żadnego klucza producenta
files-ini|w folderze aktualizacji są inne pliki: Files.ini
lower-version|wersja aktualizacji (4.1) jest niższa od zainstalowanej (4.2)
held|nie można zablokować pliku Update.dat (plik jest używany przez inny program)
EOF

echo "$me: all cases passed"
