#!/usr/bin/env bash
# The updater's peak memory while it makes a large program from its patch,
# against its peak for a small update (goal: at most 64 MB more).
#
# From a previous and a next form of one program (OLD and NEW, by default a
# program-like pair of 69 MiB made from this machine's own programs: the next
# one has every eighth program swapped for another and an address-like word
# changed every 4 KiB), it makes two updates of the program: one by mkupdate
# --since (what ships) and one whose patch xdelta3 -e -9 -S none made, behind
# our header, packed by our writer (a peer's patch, 8 MiB windows); and a
# small update of one short file. In a fresh Wine prefix it runs the x86_64
# `Updater.exe /silent` under wine64 on each, checks the installed file, and
# prints the peak resident size (GNU time's %M) and its distance from the
# small update's.
#
# Usage: bench/patch_memory.sh [OLD NEW]
#   UPDATER=path/to/Updater.exe   the program to measure (default build/win64's)
# Builds what it needs (build/native: mkupdate, mkfixture; build/win64:
# Updater). Run on demand; never part of scripts/test. Takes minutes (xdelta3
# -9 on 69 MiB alone takes one or more).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export QV_WIN_FLAVOUR=win64
. scripts/lib/wine.sh

native=$root/build/native
win64=$root/build/win64
mkfixture=$native/tests/e2e/updater/mkfixture
[ -x "$native/tools/mkupdate" ] && [ -x "$mkfixture" ] || {
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native" --target mkupdate updater_mkfixture -j2 >/dev/null
}
updater=${UPDATER:-$win64/updater/Updater.exe}
if [ -z "${UPDATER:-}" ]; then
  cmake -S . -B "$win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
  cmake --build "$win64" --target Updater -j2 >/dev/null
fi
bench=$root/build/bench-patch-memory
rm -rf "$bench"
mkdir -p "$bench"

# The updater makes its window layer even under /silent: an X server of our own.
qv_xvfb_start
trap 'qv_wine_kill; qv_xvfb_stop' EXIT

# --- the pair ------------------------------------------------------------------------
rel_old=$bench/release-old
rel_new=$bench/release-new
mkdir -p "$rel_old/Bin" "$rel_new/Bin"
if [ "$#" -eq 2 ]; then
  cp "$1" "$rel_old/Bin/program"
  cp "$2" "$rel_new/Bin/program"
else
  python3 - "$rel_old/Bin/program" "$rel_new/Bin/program" <<'PY'
import glob, os, struct, sys
size = 69 << 20
def elf(p):
    try:
        with open(p, 'rb') as f:
            return os.path.isfile(p) and not os.path.islink(p) and f.read(4) == b'\x7fELF'
    except OSError:
        return False
files = sorted(p for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu')
               for p in glob.glob(d + '/*') if elf(p))
old, new, spare, n = bytearray(), bytearray(), iter(files[::-1]), 0
for p in files:
    if len(old) >= size:
        break
    code = open(p, 'rb').read()
    old += code
    # Every eighth program is another one in the next form, the rest moves.
    new += open(next(spare), 'rb').read() if n % 8 == 7 else code
    n += 1
del old[size:], new[size:]
if len(old) < size or len(new) < size:
    sys.exit('patch_memory: this machine has fewer than 69 MiB of programs; give OLD NEW')
# An address-like word changed every 4 KiB, as in a program linked anew.
for at in range(1024, size - 4, 4096):
    struct.pack_into('<I', new, at, (struct.unpack_from('<I', new, at)[0] + 0x1340) & 0xFFFFFFFF)
open(sys.argv[1], 'wb').write(old)
open(sys.argv[2], 'wb').write(new)
PY
fi
echo "pair: $(stat -c %s "$rel_old/Bin/program") -> $(stat -c %s "$rel_new/Bin/program") bytes"

# --- the updates ---------------------------------------------------------------------
"$native/tools/mkupdate" "$rel_new" "$bench/out-mkupdate" --version 4.1 --version-text 4.1.0.0 \
  --since "$rel_old" | sed 's/^/  /'
mkdir -p "$bench/out-xdelta3" "$bench/small/Bin"
xdelta3 -e -9 -S none -f -s "$rel_old/Bin/program" "$rel_new/Bin/program" "$bench/program.vcdiff"
python3 - "$rel_old/Bin/program" "$rel_new/Bin/program" "$bench/program.vcdiff" \
  "$bench/program.qvpatch" <<'PY'
import hashlib, struct, sys
old, new, data = (open(p, 'rb').read() for p in sys.argv[1:4])
header = (b'QVPATCH' + bytes([1]) + struct.pack('<IQ', 0, len(old)) + hashlib.sha256(old).digest() +
          struct.pack('<Q', len(new)) + hashlib.sha256(new).digest())
assert len(header) == 92
open(sys.argv[4], 'wb').write(header + data)
PY
echo "  xdelta3 patch: $(stat -c %s "$bench/program.qvpatch") bytes"
"$mkfixture" "$bench/out-xdelta3/Update.dat" "zlib:program.qvpatch=$bench/program.qvpatch"
cp "$bench/out-mkupdate/Files.ini" "$bench/out-mkupdate/ControlFile.ini" "$bench/out-xdelta3/"
printf 'small\r\n' >"$bench/small/Bin/program"
"$native/tools/mkupdate" "$bench/small" "$bench/out-small" --version 4.1 --version-text 4.1.0.0 >/dev/null

# --- the runs ------------------------------------------------------------------------
qv_wine_prefix "$bench/prefix" >/dev/null
for view in 32 64; do
  qv_wine reg add 'HKLM\Software\Quorvel' /v Path /t REG_SZ /d 'C:\Quorvel' /f /reg:$view >/dev/null 2>&1
done
inst=$WINEPREFIX/drive_c/Quorvel
# peak NAME OUT BASE RESULT: the update OUT installed over BASE; prints the
# peak in KB once the installed file is RESULT.
peak() {
  rm -rf "$inst"
  mkdir -p "$inst/Bin" "$inst/System/Config" "$inst/System/UpdateFiles"
  cp "$3" "$inst/Bin/program"
  cp "$2/"* "$inst/System/UpdateFiles/"
  cp "$updater" "$inst/Updater.exe"
  local rc=0
  (cd "$inst" && /usr/bin/time -f %M -o "$bench/$1.kb" "$(qv_wine_loader)" 'C:\Quorvel\Updater.exe' /silent) || rc=$?
  [ "$rc" -eq 0 ] && cmp -s "$4" "$inst/Bin/program" ||
    { echo "patch_memory: the $1 update did not install (exit $rc)" >&2; exit 1; }
  cat "$bench/$1.kb"
}
# The small update runs first and last; the lower peak is the measure, so
# that nothing the prefix does once (its first program's start) counts.
small_peak() { peak small "$bench/out-small" "$bench/small/Bin/program" "$bench/small/Bin/program"; }
small=$(small_peak)
declare -A kb
for kind in mkupdate xdelta3; do
  kb[$kind]=$(peak "$kind" "$bench/out-$kind" "$rel_old/Bin/program" "$rel_new/Bin/program")
done
last=$(small_peak)
[ "$last" -lt "$small" ] && small=$last
echo "small update: peak $((small / 1024)) MB"
for kind in mkupdate xdelta3; do
  more=$(((kb[$kind] - small) / 1024))
  echo "program patched ($kind): peak $((kb[$kind] / 1024)) MB, $more MB above the small update's" \
    "(goal: at most 64) -- $([ "$more" -le 64 ] && echo met || echo NOT met)"
done
rm -rf "$bench/prefix"
