#!/usr/bin/env bash
# Our patches against the peers' on real release pairs and generated ones.
# For each pair (OLD and NEW: the files that differ between two releases) it
# measures, on the same files:
#   ours     mkupdate NEW OUT --since OLD: the stored bytes of Update.dat's
#            entries (the patches, and any changed file that went whole
#            because its patch was not smaller), counted from the archive's
#            catalog (entries lie back to back: each one's stored bytes run
#            from its offset to the next one's); the catalog and the trailer
#            are left out, as the peers have none
#   bsdiff   bsdiff OLD NEW PATCH, each file; the sum of the patches
#   zstd     zstd -19 --patch-from=OLD NEW (with --long above 128 MiB)
#   xdelta3  xdelta3 -e -9 -D -S none -s OLD NEW, packed by zlbarc at mkupdate's
#            level (6) as it would travel in our archive; its time is the
#            encoding's alone, the packing's is shown beside it
#   whole    mkupdate --since OLD --no-patches: every changed file whole
# with each one's wall time (summed over the files) and peak memory (the
# largest of one run), from /usr/bin/time. Then it applies every patch of
# ours to its base (bench/patch_apply) and compares the result with the new
# file byte for byte, and checks the goals: our making time at most twice
# xdelta3 -9's; our bytes at most bsdiff's on a program, at most zstd's on
# data. A goal missed is reported, not failed: the script ends 0 unless a
# patch does not give back the new file.
#
# Usage: bench/patch_peers.sh [PAIR...]
#   PAIR: gen-program gen-data 7zip systemd-boot-efi perl-modules
#         libreoffice-common libreoffice-core (default: all, the largest last)
# Real pairs are the two newest versions apt offers outside backports
# (apt-cache madison), fetched with apt-get download into build/bench-pairs
# and kept there for the next run; a pair that cannot be fetched is skipped
# with a note. Environment: NATIVE (mkupdate, zlbarc; default build/native),
# BENCH_BUILD (patch_apply; default build/bench), PAIRS (the cache folder),
# LIMIT (each run's time limit, default 20m). Needs the network the first
# time; not part of scripts/test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${NATIVE:-build/native}
bench_build=${BENCH_BUILD:-build/bench}
cache=${PAIRS:-build/bench-pairs}
limit=${LIMIT:-20m}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
all_pairs=(gen-program gen-data 7zip systemd-boot-efi perl-modules libreoffice-common
  libreoffice-core)
[ "$#" -gt 0 ] || set -- "${all_pairs[@]}"
for pair in "$@"; do
  [[ " ${all_pairs[*]} " == *" $pair "* ]] ||
    { echo "patch_peers: no pair $pair (${all_pairs[*]})" >&2; exit 2; }
done

# --- what the benchmark needs -----------------------------------------------

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
missing=()
for p in bsdiff xdelta3 zstd time; do installed "$p" || missing+=("$p"); done
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "patch_peers: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

case $native in /*) ;; *) native=$root/$native ;; esac
case $bench_build in /*) ;; *) bench_build=$root/$bench_build ;; esac
mkupdate=$native/tools/mkupdate
zlbarc=$native/tools/zlbarc/zlbarc
if [ ! -x "$mkupdate" ] || [ ! -x "$zlbarc" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native" --target mkupdate zlbarc >/dev/null
fi
apply=$bench_build/bench/patch_apply
if [ ! -x "$apply" ]; then
  cmake -S . -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON >/dev/null
  cmake --build "$bench_build" --target patch_apply >/dev/null
fi

# --- helpers ------------------------------------------------------------------

failed=0
declare -A labels=([bsdiff]="bsdiff" [zstd]="zstd -19 --patch-from" [xdelta3]="xdelta3 -9 -D, zlib -6")
# Digits in groups of three.
grp() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }
bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

# timed CMD...: runs CMD within the limit; sets rc, secs, kb (peak RSS).
timed() {
  set +e
  /usr/bin/time -f '%e %M' -o "$w/time.txt" timeout -k 30 "$limit" "$@" >"$w/run.log" 2>&1
  rc=$?
  set -e
  read -r secs kb < <(tail -1 "$w/time.txt")
}

# stored ARCHIVE [SUFFIX]: the stored bytes of the archive's entries (those
# whose names end in SUFFIX).
stored() {
  "$apply" --stored "$1" | awk -F'\t' -v s="${2:-}" \
    '{ n = $4 } s == "" || substr(n, length(n) - length(s) + 1) == s { t += $1 } END { print t + 0 }'
}

# The two newest versions of a package outside backports, oldest first, in
# dpkg's order (epochs, tildes).
two_versions() {
  local vs=() i j t
  mapfile -t vs < <(apt-cache madison "$1" 2>/dev/null | grep -v backports |
    awk -F'|' '{ gsub(/ /, "", $2); print $2 }' | awk '!seen[$0]++')
  for ((i = 0; i < ${#vs[@]}; i++)); do
    for ((j = i + 1; j < ${#vs[@]}; j++)); do
      if dpkg --compare-versions "${vs[i]}" gt "${vs[j]}"; then
        t=${vs[i]} vs[i]=${vs[j]} vs[j]=$t
      fi
    done
  done
  [ ${#vs[@]} -eq 0 ] || printf '%s\n' "${vs[@]}" | tail -2
}

# The fetched .deb of PKG VERSION, if any (apt writes an epoch's colon as %3a).
deb_of() {
  local f
  for f in "$cache/debs/${1}_${2//:/%3a}"_*.deb; do [ -f "$f" ] && echo "$f" && return; done
  return 0
}

# tree PKG VERSION: the package's files, unpacked once into the cache; the
# path is left in $tree. False when it cannot be fetched.
tree() {
  local pkg=$1 ver=$2 deb
  tree=$cache/trees/${pkg}_${ver//:/%3a}
  [ -f "$tree.done" ] && return 0
  mkdir -p "$cache/debs" "$cache/trees"
  deb=$(deb_of "$pkg" "$ver")
  if [ -z "$deb" ]; then
    (cd "$cache/debs" && apt-get download -q "$pkg=$ver") >"$cache/download.log" 2>&1 || {
      sed 's/^/    /' "$cache/download.log" | tail -3
      return 1
    }
    deb=$(deb_of "$pkg" "$ver")
  fi
  rm -rf "$tree"
  dpkg-deb -x "$deb" "$tree" && touch "$tree.done"
}

# changed OLDTREE NEWTREE DEST GLOB...: copies the files matching a GLOB
# (paths below the trees) that both trees hold and that differ into DEST/old
# and DEST/new; leaves out links, and names that a Windows release could not
# hold (characters beyond ASCII, characters Windows refuses, device names,
# two names that differ only in case). Prints what it took.
changed() {
  python3 - "$@" <<'PY'
import filecmp, fnmatch, os, re, shutil, sys
old, new, dest, globs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
device = re.compile(r'^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$', re.I)
def fits(rel):
    if not rel.isascii() or any(c in rel for c in '<>:"\\|?*') or any(ord(c) < 32 for c in rel):
        return False
    return all(p and not device.match(p) and p[-1] not in ' .' for p in rel.split('/'))
taken, lower = [], set()
same = only = left = 0
for d, _, files in os.walk(new):
    for f in sorted(files):
        p = os.path.join(d, f)
        rel = os.path.relpath(p, new)
        if os.path.islink(p) or not any(fnmatch.fnmatch(rel, g) for g in globs):
            continue
        q = os.path.join(old, rel)
        if not os.path.isfile(q) or os.path.islink(q):
            only += 1
        elif filecmp.cmp(p, q, shallow=False):
            same += 1
        elif not fits(rel) or rel.lower() in lower:
            left += 1
        else:
            lower.add(rel.lower())
            taken.append(rel)
for rel in taken:
    for side, src in (('old', old), ('new', new)):
        os.makedirs(os.path.dirname(os.path.join(dest, side, rel)), exist_ok=True)
        shutil.copyfile(os.path.join(src, rel), os.path.join(dest, side, rel))
print(f"{len(taken)} changed, {same} unchanged, {only} only in the new release, "
      f"{left} left out for their names")
PY
}

# --- generated pairs ----------------------------------------------------------

# A program: header, read-only data, ~3 MiB of x86-like code (calls with
# 32-bit relative targets, RIP-relative loads from the data), a table of the
# functions' 32-bit addresses (near-equal ascending words) and a relocation
# list of every call site. The new release inserts ~8 KiB of functions at
# 40% of the code and changes a few constants: every relative target that
# crosses the insertion and every address after it moves by the same amount.
gen_program() {
  python3 - "$1" <<'PY'
import os, random, struct, sys
dest = sys.argv[1]
r = random.Random(7)
rodata = bytearray()
while len(rodata) < 512 << 10:
    word = ''.join(r.choice('etaoinshrdlucmfwyp_') for _ in range(r.randint(3, 14)))
    rodata += (r.choice(['%s', 'error: %s', 'cannot %s', '%s.c', 'm_%s']) % word).encode() + b'\0'
rodata = bytes(rodata[:512 << 10])

def function(r, nfuncs):
    body = [('raw', b'\x55\x48\x89\xe5')]
    for _ in range(r.randint(4, 60)):
        k = r.random()
        if k < 0.22: body.append(('call', r.randrange(nfuncs)))
        elif k < 0.32: body.append(('lea', r.randrange(len(rodata) - 64)))
        elif k < 0.42: body.append(('imm', r.choice([0, 1, 2, 4, 8, 16, 255, r.randrange(1 << 16)])))
        elif k < 0.60: body.append(('raw', bytes([0x48, 0x8b, 0x45 + 8 * r.randrange(4), (-8 * r.randint(1, 16)) & 255])))
        elif k < 0.78: body.append(('raw', bytes([0x48, 0x89, 0x45 + 8 * r.randrange(4), (-8 * r.randint(1, 16)) & 255])))
        elif k < 0.88: body.append(('raw', bytes([0x48, 0x83, 0xc0 + r.randrange(8), r.randrange(32)])))
        else: body.append(('raw', bytes([0x74 + r.randrange(2), r.randrange(4, 40)])))
    body.append(('raw', b'\x5d\xc3'))
    return body

n = 15000
funcs = [function(r, n) for _ in range(n)]
new_funcs = list(funcs)
at = int(n * 0.4)
extra = [function(r, n) for _ in range(40)]
new_funcs[at:at] = extra
# Calls name functions by identity, so the inserted ones shift the rest.
edited = set(r.sample(range(n), 25))

def size(body):
    return sum({'raw': len(o) if k == 'raw' else 0, 'call': 5, 'lea': 7, 'imm': 5}[k] for k, o in body)

def image(order, changes):
    ids = {id(f): i for i, f in enumerate(funcs)}
    base, head = 0x400000, 4096
    code_at = head + len(rodata)
    addr, pos = {}, code_at
    for f in order:
        addr[id(f)] = pos
        pos += (size(f) + 15) & ~15
    code = bytearray()
    sites = []
    for f in order:
        for k, o in f:
            here = code_at + len(code)
            if k == 'raw': code += o
            elif k == 'call':
                sites.append(base + here)
                code += b'\xe8' + struct.pack('<i', addr[id(funcs[o])] - (here + 5))
            elif k == 'lea': code += b'\x48\x8d\x05' + struct.pack('<i', head + o - (here + 7))
            else:
                v = o + 1 if changes and ids.get(id(f)) in edited else o
                code += b'\xb8' + struct.pack('<I', v)
        code += b'\xcc' * (addr[id(f)] + ((size(f) + 15) & ~15) - (code_at + len(code)))
    table = b''.join(struct.pack('<I', base + addr[id(f)]) for f in order)
    relocs = b''.join(struct.pack('<I', s) for s in sites)
    header = struct.pack('<4sIIII', b'QVX\0', len(rodata), len(code), len(table), len(relocs))
    return header.ljust(head, b'\0') + rodata + bytes(code) + table + relocs

for side, order, changes in (('old', funcs, False), ('new', new_funcs, True)):
    os.makedirs(os.path.join(dest, side), exist_ok=True)
    with open(os.path.join(dest, side, 'app.exe'), 'wb') as f:
        f.write(image(order, changes))
PY
}

# Data: a table of 32-byte records (ids, counters, prices) and a text file of
# records; the new release updates 2% of the records, inserts 500 in the
# middle and drops 300; the text also moves a block.
gen_data() {
  python3 - "$1" <<'PY'
import os, random, struct, sys, zlib
dest = sys.argv[1]
r = random.Random(11)
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 10))) for _ in range(3000)]
rows = [[i, r.randrange(1 << 20), r.randrange(100000) / 100, ' '.join(r.choice(words) for _ in range(r.randint(3, 12)))]
        for i in range(130000)]
def edit(rows):
    rows = [list(x) for x in rows]
    for i in r.sample(range(len(rows)), len(rows) // 50):
        rows[i][1] += r.randint(1, 50)
        rows[i][2] = round(rows[i][2] * 1.05, 2)
    mid = len(rows) // 2
    rows[mid:mid] = [[len(rows) + k, r.randrange(1 << 20), r.randrange(100000) / 100,
                      ' '.join(r.choice(words) for _ in range(6))] for k in range(500)]
    for i in sorted(r.sample(range(len(rows)), 300), reverse=True):
        del rows[i]
    return rows
def table(rows):
    return b''.join(struct.pack('<IIdQQ', x[0], x[1], x[2], zlib.crc32(x[3].encode()) * 2654435761, len(x[3])) for x in rows)
def text(rows, move):
    lines = ['%d;%d;%.2f;%s\n' % tuple(x) for x in rows]
    if move:
        block = lines[10000:14000]
        del lines[10000:14000]
        lines[90000:90000] = block
    return ''.join(lines).encode()
newrows = edit(rows)
for side, rs in (('old', rows), ('new', newrows)):
    os.makedirs(os.path.join(dest, side, 'data'), exist_ok=True)
    with open(os.path.join(dest, side, 'data', 'prices.bin'), 'wb') as f:
        f.write(table(rs))
    with open(os.path.join(dest, side, 'data', 'catalog.csv'), 'wb') as f:
        f.write(text(rs, side == 'new'))
PY
}

# peer NAME PATCH ENCODER...: one file through a peer (encoder under the
# limit, then the decoder in dec); adds to the peer's totals (p_size, p_t,
# p_kb) or notes why it has none (p_out) and how many of its patches did not
# give back the new file (p_bad). Uses dir, rel, new of measure.
peer() {
  local name=$1 patch=$2
  shift 2
  [ -z "${p_out[$name]:-}" ] || return 0
  timed "$@"
  if [ "$rc" -eq 124 ]; then
    p_out[$name]=timeout
    return
  elif [ "$rc" -ne 0 ]; then
    echo "   $name failed on $rel:"
    sed 's/^/     /' "$w/run.log"
    p_out[$name]=failed
    return
  fi
  p_size[$name]=$((${p_size[$name]:-0} + $(stat -c %s "$patch")))
  p_t[$name]=$(add "${p_t[$name]:-0}" "$secs") p_kb[$name]=$(max "${p_kb[$name]:-0}" "$kb")
  if ! "${dec[@]}" >/dev/null 2>&1 || ! cmp -s "$dir/peers/r" "$new/$rel"; then
    p_bad[$name]=$((${p_bad[$name]:-0} + 1))
  fi
}

# --- one pair -------------------------------------------------------------------

# measure KIND TITLE DIR: DIR/old and DIR/new hold the changed files.
measure() {
  local kind=$1 title=$2 dir=$3
  w=$dir
  local old=$dir/old new=$dir/new
  local files=() rel
  mapfile -t files < <(cd "$new" && find . -type f -printf '%P\n' | sort)
  echo
  echo "== $kind: $title"
  if [ ${#files[@]} -eq 0 ]; then
    echo "   skipped: no file differs"
    return
  fi
  echo "   files: ${#files[@]}; old $(grp "$(bytes "$old")") bytes, new $(grp "$(bytes "$new")")" \
    "bytes; load average $(cut -d' ' -f1 /proc/loadavg)"

  # Ours, then every file whole, both from mkupdate.
  rm -rf "$dir/ours" "$dir/whole"
  local ours ours_t ours_kb ours_note patches
  timed "$mkupdate" "$new" "$dir/ours" --version 2 --version-text 2.0 --since "$old"
  ours_t=$secs ours_kb=$kb
  if [ "$rc" -eq 124 ]; then
    ours="timeout" ours_note="no update after $limit"
  elif [ "$rc" -ne 0 ]; then
    echo "   mkupdate failed ($rc):"
    sed 's/^/     /' "$w/run.log"
    failed=1
    return
  else
    ours=$(stored "$dir/ours/Update.dat")
    patches=$(stored "$dir/ours/Update.dat" .qvpatch)
    ours_note="$(grep -c '\.qvpatch' < <("$apply" --stored "$dir/ours/Update.dat")) of ${#files[@]}"
    ours_note+=" files as patches ($(grp "$patches") bytes)"
  fi
  local whole whole_t whole_kb
  timed "$mkupdate" "$new" "$dir/whole" --version 2 --version-text 2.0 --since "$old" --no-patches
  whole_t=$secs whole_kb=$kb
  if [ "$rc" -eq 0 ]; then whole=$(stored "$dir/whole/Update.dat"); else
    whole="failed"
    [ "$rc" -ne 124 ] || whole="timeout"
  fi

  # The peers, file by file; each patch decoded again and compared, as a
  # size means nothing when it does not give back the new file.
  declare -gA p_size=() p_t=() p_kb=() p_out=() p_bad=()
  local i=0 big long
  rm -rf "$dir/peers"
  mkdir -p "$dir/peers/xd"
  for rel in "${files[@]}"; do
    i=$((i + 1))
    big=$(max "$(stat -c %s "$old/$rel")" "$(stat -c %s "$new/$rel")")
    long=()
    # Above 128 MiB zstd's window must cover the old file: --long=log2 of it.
    [ "$big" -le $((128 << 20)) ] ||
      long=("--long=$(awk -v s="$big" 'BEGIN { n = 0; while (2 ^ n < s) n++; print n }')")
    dec=(bspatch "$old/$rel" "$dir/peers/r" "$dir/peers/bs")
    peer bsdiff "$dir/peers/bs" bsdiff "$old/$rel" "$new/$rel" "$dir/peers/bs"
    dec=(zstd -q -d -f "${long[@]}" --patch-from="$old/$rel" "$dir/peers/zs" -o "$dir/peers/r")
    peer zstd "$dir/peers/zs" zstd -q -f -19 "${long[@]}" --patch-from="$old/$rel" "$new/$rel" \
      -o "$dir/peers/zs"
    # -D: the bytes as they are; xdelta3 would otherwise unpack a .gz and pack
    # it again on the way back, which gives another file.
    dec=(xdelta3 -d -D -f -s "$old/$rel" "$dir/peers/xd/$i" "$dir/peers/r")
    peer xdelta3 "$dir/peers/xd/$i" xdelta3 -e -9 -D -S none -f -s "$old/$rel" "$new/$rel" \
      "$dir/peers/xd/$i"
  done
  rm -f "$dir/peers/r"
  local xd_pack=""
  if [ -z "${p_out[xdelta3]:-}" ]; then
    timed "$zlbarc" create "$dir/peers/xd.dat" "$dir"/peers/xd/* --level 6
    p_size[xdelta3]=$(stored "$dir/peers/xd.dat") xd_pack=$secs
  fi
  # Every patch of ours applied to its base; every file compared.
  local same=0 applied=0 sec path
  if [ "$ours" != timeout ]; then
    rm -rf "$dir/x"
    "$zlbarc" extract "$dir/ours/Update.dat" "$dir/x" >/dev/null
    while IFS=$'\t' read -r sec path; do
      path=${path//\\//}
      if [ -f "$dir/x/$sec.qvpatch" ]; then
        "$apply" "$old/$path" "$dir/x/$sec.qvpatch" "$dir/r" || {
          echo "   !!! FAILED: the patch of $path does not apply"
          failed=1
          continue
        }
        applied=$((applied + 1))
      else
        cp "$dir/x/$sec" "$dir/r"
      fi
      if cmp -s "$dir/r" "$new/$path"; then same=$((same + 1)); else
        echo "   !!! FAILED: $path from the update is not the new file"
        failed=1
      fi
    done < <(tr -d '\r' <"$dir/ours/Files.ini" |
      awk '/^\[/ { s = substr($0, 2, length($0) - 2) } /^MoveTo=/ { print s "\t" substr($0, 8) }')
    rm -f "$dir/r"
  fi

  # The table: bytes, their share of the whole files', time, peak memory.
  row() {
    local name=$1 bytes=$2 t=$3 k=$4 note=${5:-}
    if [[ $bytes =~ ^[0-9]+$ ]]; then
      printf '   %-30s %13s %8s %9s s %8s MiB  %s\n' "$name" "$(grp "$bytes")" \
        "$(awk -v a="$bytes" -v b="$whole" 'BEGIN { if (b + 0 > 0) printf "%.2f%%", 100 * a / b }')" "$t" \
        "$(awk -v k="$k" 'BEGIN { printf "%.0f", k / 1024 }')" "$note"
    else
      printf '   %-30s %13s %8s %9s   %8s      %s\n' "$name" "$bytes" "" "" "" "$note"
    fi
  }
  printf '   %-30s %13s %8s %11s %12s\n' "" "bytes" "of whole" "time" "peak"
  row "ours (mkupdate --since)" "$ours" "$ours_t" "$ours_kb" "$ours_note"
  local name note
  for name in bsdiff zstd xdelta3; do
    note=""
    [ "$name" != xdelta3 ] || note=${xd_pack:+packing $xd_pack s more}
    [ -z "${p_bad[$name]:-}" ] || note+=" !!! ${p_bad[$name]} patches do not give back the new file"
    row "${labels[$name]}" "${p_out[$name]:-${p_size[$name]:-0}}" "${p_t[$name]:-0}" \
      "${p_kb[$name]:-0}" "$note"
  done
  row "whole, zlib -6 (--no-patches)" "$whole" "$whole_t" "$whole_kb"
  [ "$ours" = timeout ] || echo "   applied $applied patches; $same of ${#files[@]} files byte for byte"

  # The goals.
  local goals="" peer peer_bytes xd_t=${p_t[xdelta3]:-0}
  if [ "$ours" = timeout ]; then
    goals="time: goal NOT met (mkupdate ran out of $limit)"
  elif [ -n "${p_out[xdelta3]:-}" ]; then
    goals="time: xdelta3 ${p_out[xdelta3]}, no figure"
  elif awk -v a="$ours_t" -v b="$xd_t" 'BEGIN { exit !(a <= 2 * b) }'; then
    goals="time $ours_t s <= 2 x xdelta3 -9's $xd_t s: goal met"
  else
    goals="time $ours_t s > 2 x xdelta3 -9's $xd_t s: goal NOT met"
  fi
  if [ "$kind" = program ]; then peer=bsdiff; else peer=zstd; fi
  peer_bytes=${p_out[$peer]:-${p_size[$peer]:-0}}
  if [ "$ours" = timeout ]; then
    goals+="; size: goal NOT met (no update)"
  elif ! [[ $peer_bytes =~ ^[0-9]+$ ]]; then
    goals+="; size: $peer $peer_bytes, no figure"
  elif [ "$ours" -le "$peer_bytes" ]; then
    goals+="; size $(grp "$ours") <= $peer's $(grp "$peer_bytes"): goal met"
  else
    goals+="; size $(grp "$ours") > $peer's $(grp "$peer_bytes"): goal NOT met"
  fi
  echo "   goals: $goals"
}

# real KIND PKG GLOB...: the two newest versions of PKG, their changed files.
real() {
  local kind=$1 pkg=$2 old new vs old_tree
  shift 2
  mapfile -t vs < <(two_versions "$pkg")
  if [ ${#vs[@]} -lt 2 ]; then
    echo
    echo "== $kind: $pkg: skipped, apt offers fewer than two versions (apt-cache madison $pkg)"
    return
  fi
  old=${vs[0]} new=${vs[1]}
  if ! tree "$pkg" "$old"; then
    echo
    echo "== $kind: $pkg $old -> $new: skipped, $pkg=$old could not be fetched (apt-get download) or unpacked"
    return
  fi
  old_tree=$tree
  if ! tree "$pkg" "$new"; then
    echo
    echo "== $kind: $pkg $old -> $new: skipped, $pkg=$new could not be fetched (apt-get download) or unpacked"
    return
  fi
  local dir=$cache/run/$pkg note
  rm -rf "$dir"
  mkdir -p "$dir/old" "$dir/new"
  note=$(changed "$old_tree" "$tree" "$dir" "$@")
  measure "$kind" "$pkg $old -> $new, $*: $note" "$dir"
}

generated() {
  local kind=$1 name=$2 dir=$cache/run/$2
  rm -rf "$dir"
  mkdir -p "$dir"
  "gen_${name#gen-}" "$dir"
  measure "$kind" "$name (generated)" "$dir"
}

echo "patch_peers: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m); time limit $limit per run"
echo "mkupdate: $mkupdate (built $(date -u -r "$mkupdate" '+%Y-%m-%d %H:%M UTC'), default --jobs," \
  "level 6); the checkout's HEAD $(git log -1 --format=%h 2>/dev/null || echo '?')"
for pair in "$@"; do
  case $pair in
    gen-program) generated program gen-program ;;
    gen-data) generated data gen-data ;;
    7zip) real program 7zip usr/bin/7zz ;;
    systemd-boot-efi) real program systemd-boot-efi '*.efi' '*.efi.stub' ;;
    perl-modules) real data perl-modules-5.36 'usr/*' ;;
    libreoffice-common) real data libreoffice-common 'usr/*' ;;
    libreoffice-core) real program libreoffice-core usr/lib/libreoffice/program/libmergedlo.so ;;
  esac
done
if [ "$failed" -ne 0 ]; then
  echo
  echo "patch_peers: !!! a patch of ours did not give back the new file, or mkupdate failed (above)"
  exit 1
fi
