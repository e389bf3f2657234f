#!/usr/bin/env bash
# The updater's install time against its floor, on generated updates.
#
# For each size it makes a staging folder of small files (1-8 KB, half of
# them compressible text, half random bytes) or, for "1g", 1 GB in 10 files,
# makes the update with our own mkupdate, and in a fresh Wine prefix runs the
# real x86_64 `Updater.exe /silent` under wine64. Beside it, in the same run,
# it measures the floor: the same Update.dat extracted natively
# (`zlbarc extract --jobs 1`), then every file flushed and moved into place
# with MoveFileExW by bench/floor_move.cpp under wine64 (for 1g: flushed and
# moved natively). It prints each ratio against its goal and the phase split
# that the run log's timestamps give (tenths of a second).
#
# Usage: bench/install_bench.sh [1000] [10000] [30000] [1g]   (default: 1000 10000)
#   UPDATER=path/to/Updater.exe   the program to measure (default build/win64's)
# Builds what it needs (build/native: mkupdate, zlbarc; build/win64: Updater).
# Run on demand; never part of scripts/test. Takes minutes per 10 000 files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export QV_WIN_FLAVOUR=win64
. scripts/lib/wine.sh
[ "$#" -gt 0 ] || set -- 1000 10000

native=$root/build/native
win64=$root/build/win64
[ -x "$native/tools/mkupdate" ] && [ -x "$native/tools/zlbarc/zlbarc" ] || {
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native" --target mkupdate zlbarc -j2 >/dev/null
}
updater=${UPDATER:-$win64/updater/Updater.exe}
if [ -z "${UPDATER:-}" ]; then
  cmake -S . -B "$win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
  cmake --build "$win64" --target Updater -j2 >/dev/null
fi
bench=$root/build/bench-install
mkdir -p "$bench"
floor_exe=$bench/floor_move.exe
[ "$floor_exe" -nt bench/floor_move.cpp ] ||
  x86_64-w64-mingw32-g++ -O2 -municode -static -o "$floor_exe" bench/floor_move.cpp

# The updater makes its window layer even under /silent: an X server of our own.
display=:$((400 + $$ % 500))
Xvfb "$display" -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1

now() { date +%s%N; }
secs() { awk -v d="$1" 'BEGIN { printf "%.2f", d / 1e9 }'; }

# make_staging DIR CASE: the files of one case.
make_staging() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
out, case = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
rnd = random.Random(34)
if case == "1g":
    for i in range(10):
        with open(os.path.join(out, f"big{i}.bin"), "wb") as f:
            for _ in range(100):  # 100 MiB, half compressible
                f.write(rnd.randbytes(512 * 1024) if i % 2 else (b"Quorvel data line %d\n" % i) * 26000)
else:
    words = b"update file line with some text that compresses well ".split()
    for i in range(int(case)):
        size = rnd.randint(1024, 8192)
        data = rnd.randbytes(size) if i % 2 else b" ".join(rnd.choice(words) for _ in range(size // 5))[:size]
        with open(os.path.join(out, f"file{i:05d}.dat"), "wb") as f:
            f.write(data)
PY
}

# phases LOG: the run's phases from its last run's timestamps.
phases() {
  python3 - "$1" <<'PY'
import sys, datetime
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
start = max(i for i, l in enumerate(lines) if "=== Updater" in l)
marks = [("extraction", "Wypakowywanie danych"), ("checks", "Analiza plik"),
         ("moves", "Sprawdzanie pliku"), ("record", "Zapisywanie informacji"),
         ("clean-up", "Usuwanie plik"), ("end", "Wynik:")]
times = {}
for l in lines[start:]:
    t = datetime.datetime.fromisoformat(l.split("\t")[0][:23])
    for name, text in marks:
        if text in l and name not in times:
            times[name] = t
names = [n for n, _ in marks if n in times]
print("  phases (s): " + ", ".join(
    f"{a} {(times[b] - times[a]).total_seconds():.1f}" for a, b in zip(names, names[1:])))
print("  outcome: " + lines[-1].split("\t")[-1])
PY
}

declare -A wall floor
for case in "$@"; do
  work=$bench/$case
  rm -rf "$work"
  mkdir -p "$work"
  echo "== $case"
  make_staging "$work/staging" "$case"
  "$native/tools/mkupdate" "$work/staging" "$work/out" --version 4.1 --version-text 4.1.0.0 >/dev/null
  qv_wine_prefix "$work/prefix" >/dev/null
  for view in 32 64; do
    qv_wine reg add 'HKLM\Software\Quorvel' /v Path /t REG_SZ /d 'C:\Quorvel' /f /reg:$view >/dev/null 2>&1
  done
  c=$WINEPREFIX/drive_c
  mkdir -p "$c/Quorvel/System/Config" "$c/Quorvel/System/UpdateFiles" "$c/Floor/dst"
  printf '[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n' >"$c/Quorvel/System/Config/Version.ini"
  cp "$work/out/"* "$c/Quorvel/System/UpdateFiles/"
  cp "$updater" "$c/Quorvel/Updater.exe"
  cp "$floor_exe" "$c/floor_move.exe"
  sync

  t0=$(now)
  rc=0
  qv_wine 'C:\Quorvel\Updater.exe' /silent || rc=$?
  t1=$(now)
  wall[$case]=$((t1 - t0))
  echo "  Updater.exe /silent: $(secs "${wall[$case]}") s (exit $rc)"
  phases "$c/Quorvel/System/Updater.log"

  t0=$(now)
  "$native/tools/zlbarc/zlbarc" extract "$c/Quorvel/System/UpdateFiles/Update.dat" "$c/Floor/src" --jobs 1 >/dev/null 2>&1 ||
    "$native/tools/zlbarc/zlbarc" extract "$work/out/Update.dat" "$c/Floor/src" --jobs 1 >/dev/null
  t1=$(now)
  if [ "$case" = 1g ]; then
    for f in "$c/Floor/src/"*; do sync "$f" && mv "$f" "$c/Floor/dst/"; done
    sync "$c/Floor/dst"
  else
    qv_wine 'C:\floor_move.exe' 'C:\Floor\src' 'C:\Floor\dst' >/dev/null
  fi
  t2=$(now)
  floor[$case]=$((t2 - t0))
  echo "  floor: extract $(secs $((t1 - t0))) s + flush and move $(secs $((t2 - t1))) s = $(secs "${floor[$case]}") s"
  if [ "$case" != 1g ]; then
    # The same without the flush: what durability costs per file.
    mkdir -p "$c/Floor/dst2"
    "$native/tools/zlbarc/zlbarc" extract "$work/out/Update.dat" "$c/Floor/src2" --jobs 1 >/dev/null
    t3=$(now)
    qv_wine 'C:\floor_move.exe' 'C:\Floor\src2' 'C:\Floor\dst2' --no-flush >/dev/null
    t4=$(now)
    echo "  durability: $(awk -v a=$((t2 - t1)) -v b=$((t4 - t3)) -v n="$case" 'BEGIN { printf "%.2f", (a - b) / n / 1e6 }') ms per file (the floor's moves with and without the flush)"
  fi
  ratio=$(awk -v a="${wall[$case]}" -v b="${floor[$case]}" 'BEGIN { printf "%.2f", a / b }')
  goal=3
  [ "$case" = 1g ] && goal=1.5
  verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g ? "met" : "NOT met") }')
  echo "  ratio to the floor: ${ratio}x (goal: at most ${goal}x) -- $verdict"
  qv_wine_kill
  rm -rf "$work/prefix" "$work/staging"
done

if [ -n "${wall[1000]:-}" ] && [ -n "${wall[30000]:-}" ]; then
  g=$(awk -v a="${wall[30000]}" -v b="${wall[1000]}" 'BEGIN { printf "%.1f", a / b }')
  f=$(awk -v a="${floor[30000]}" -v b="${floor[1000]}" 'BEGIN { printf "%.1f", a / b }')
  echo "== growth 1 000 -> 30 000: updater ${g}x, floor ${f}x (goal: no more than the floor's) -- $(awk -v g="$g" -v f="$f" 'BEGIN { print (g <= f ? "met" : "NOT met") }')"
fi
