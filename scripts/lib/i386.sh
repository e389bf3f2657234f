#!/usr/bin/env bash
# Running 32-bit Linux programs (the 32-bit Wine) where the kernel runs no
# 32-bit code: i386 programs go to the user-mode emulator qemu-i386, which is
# registered only inside a private user and mount namespace (Linux 6.7 and
# later give each user namespace a binfmt_misc of its own). Nothing outside
# that namespace sees the registration.
#
# Source it for the functions, or run it as a command:
#   scripts/lib/i386.sh CMD [ARG...]
# runs CMD directly where i386 programs run, else inside such a namespace.

QV_QEMU_I386=${QV_QEMU_I386:-/usr/bin/qemu-i386}

# True when i386 programs run here: natively, or inside the namespace.
qv_i386_native() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }

# How i386 programs run in this process, for the scripts' step headings.
qv_i386_route() {
  if [ -n "${QV_I386_EMULATED:-}" ]; then
    echo "i386 code through qemu-user in a private namespace"
  else
    echo "i386 code run by the kernel"
  fi
}

# Runs CMD [ARG...] in a new user and mount namespace in which binfmt_misc
# hands i386 ELF programs to qemu-i386. Fails with a message where that
# cannot work.
qv_i386_emulated() {
  local release major minor
  release=$(uname -r)
  IFS=. read -r major minor _ <<<"$release"
  if [ "${major:-0}" -lt 6 ] || { [ "$major" -eq 6 ] && [ "${minor%%[!0-9]*}" -lt 7 ]; }; then
    echo "i386: this kernel ($release) runs no 32-bit code, and before Linux 6.7 no" \
      "emulator can be registered inside a private namespace; use Linux 6.7 or" \
      "later, or a kernel that runs 32-bit code" >&2
    return 1
  fi
  if [ ! -x "$QV_QEMU_I386" ]; then
    echo "i386: the emulator $QV_QEMU_I386 is missing (package qemu-user from" \
      "backports; scripts/setup installs it)" >&2
    return 1
  fi
  # The registration (magic and mask from qemu's own list): ELF 32-bit
  # little-endian, machine 3 (i386), executables and shared objects. F opens
  # the emulator now, P keeps the program's argv[0], O hands it the open file.
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  local inner='
    set -e
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    printf "%s" "$QV_I386_REGISTRATION" >/proc/sys/fs/binfmt_misc/register
    unset QV_I386_REGISTRATION
    if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
      echo "i386: $QV_QEMU_I386 is registered but runs no i386 program" >&2
      exit 1
    fi
    export QV_I386_EMULATED=1
    exec "$@"'
  if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "i386: cannot make a user and mount namespace here" \
      "(unshare --user --map-root-user --mount)" >&2
    return 1
  fi
  QV_I386_REGISTRATION=":qemu-i386:M::$magic:$mask:$QV_QEMU_I386:OPF" QV_QEMU_I386="$QV_QEMU_I386" \
    unshare --user --map-root-user --mount --propagation private -- bash -c "$inner" i386 "$@"
}

# Runs CMD [ARG...] so that i386 programs run: directly where they already
# do, else through qv_i386_emulated.
qv_i386_run() {
  if qv_i386_native; then "$@"; else qv_i386_emulated "$@"; fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if qv_i386_native; then exec "$@"; fi
  qv_i386_emulated "$@"
fi
