#!/usr/bin/env bash
# scripts/sign-programs on copies of the built programs, with a company CA
# and code signing certificates made here by openssl: what it refuses leaves
# both programs as they were; it trusts the system's CAs and the one named
# with --ca, never the certificates in the .p12; what it signs, with the
# password from a file or from QV_SIGN_PASSWORD, verifies against that CA, a
# changed byte does not, the password is on no argv of the tools, in no
# message and in the environment of no program the script starts, a TERM at
# any point of a run leaves no work folder, and the signed programs keep their
# resources and the updater still runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/wine.sh

me=signing_test
fail() { echo "$me: FAIL: $*" >&2; exit 1; }
expect_eq() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

win=$(qv_win_build_dir)
triple=i686-w64-mingw32
[ "$(qv_win_flavour)" = win64 ] && triple=x86_64-w64-mingw32
programs=(updater/Updater.exe convert/Convert.exe)
for p in "${programs[@]}"; do
  [ -f "$win/$p" ] || fail "missing $win/$p (build the Windows tree first)"
done
unset QV_SIGN_PASSWORD
ossl=$(command -v osslsigncode) || fail "osslsigncode is missing (scripts/setup installs it)"

work=$QV_ROOT/build/wine/e2e-signing
rm -rf "$work"
mkdir -p "$work/pki" "$work/bin"
pki=$work/pki

# A throwaway company CA and a code signing certificate it issued, packed as
# a vendor's .p12 usually is (key, certificate, CA), and once without the CA;
# a self-signed code signing certificate, which vouches for itself only; and
# a self-signed one that is not meant for code signing.
password="correct horse $RANDOM battery"
printf '%s\n' "$password" >"$pki/password"
printf 'not it\n' >"$pki/wrong"
(
  cd "$pki" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=Throwaway Test CA" -addext basicConstraints=critical,CA:true \
      -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null &&
    openssl req -newkey rsa:2048 -nodes -keyout vendor.key -out vendor.csr \
      -subj "/O=Quorvel Test Vendor/CN=Quorvel Test Vendor" 2>/dev/null &&
    printf '%s\n' basicConstraints=CA:false keyUsage=critical,digitalSignature \
      extendedKeyUsage=codeSigning >vendor.ext &&
    openssl x509 -req -in vendor.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile vendor.ext -out vendor.pem 2>/dev/null &&
    openssl pkcs12 -export -inkey vendor.key -in vendor.pem -certfile ca.pem \
      -passout file:password -out vendor.p12 &&
    openssl pkcs12 -export -inkey vendor.key -in vendor.pem -passout file:password -out no-ca.p12 &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 \
      -subj "/O=Quorvel Test Vendor/CN=Self-signed Vendor" \
      -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning 2>/dev/null &&
    openssl pkcs12 -export -inkey self.key -in self.pem -passout file:password -out self.p12 &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout tls.key -out tls.pem -days 2 \
      -subj "/CN=Quorvel Test Web Server" -addext keyUsage=critical,digitalSignature \
      -addext extendedKeyUsage=serverAuth 2>/dev/null &&
    openssl pkcs12 -export -inkey tls.key -in tls.pem -passout file:password -out tls.p12
) || fail "openssl could not make the certificates"

# The tools the script runs, each behind a wrapper that records its argv.
for tool in osslsigncode openssl; do
  real=$(command -v "$tool")
  printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >>"%s"\nexec "%s" "$@"\n' \
    "$tool" "$work/argv.log" "$real" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
sign_programs() { PATH="$work/bin:$PATH" scripts/sign-programs "$@"; }

# fresh NAME: a build folder laid out as the real one, with copies of the
# programs.
fresh() {
  rm -rf "${work:?}/$1"
  for p in "${programs[@]}"; do
    mkdir -p "$work/$1/$(dirname "$p")"
    cp -p "$win/$p" "$work/$1/$p"
  done
}
unchanged() { # NAME: both programs as built, and nothing left beside them
  for p in "${programs[@]}"; do
    cmp -s "$win/$p" "$work/$1/$p" || fail "$1: $p was changed"
  done
  expect_eq "$1: what is left of the work" "" "$(find "$work/$1" -name '.*')"
}

# --- the cases: what sign-programs says and does ------------------------------------------
# row CASE CODE TEXT ARG...: sign-programs ARG... on a fresh build folder CASE
# ends with CODE and says TEXT (stdout or stderr). A refusal leaves the
# programs as they were; a signing changes both.
row() {
  local name=$1 code=$2 text=$3 rc=0
  shift 3
  fresh "$name"
  sign_programs "$work/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  expect_eq "$name: exit code" "$code" "$rc"
  grep -qF -- "$text" "$work/$name.out" "$work/$name.err" ||
    fail "$name: no \"$text\" in: $(cat "$work/$name.out" "$work/$name.err")"
  if [ "$code" -ne 0 ]; then
    unchanged "$name"
  else
    for p in "${programs[@]}"; do
      ! cmp -s "$win/$p" "$work/$name/$p" || fail "$name: $p was not signed"
    done
  fi
}
pw=(--password-file "$pki/password")
# The certificates in the .p12 vouch for nothing: Windows would show
# "Unknown publisher".
row self-signed 1 "does not verify against the system's CA certificates" "$pki/self.p12" "${pw[@]}"
row ca-only-in-p12 1 "does not verify against the system's CA certificates" "$pki/vendor.p12" "${pw[@]}"
# A company CA named with --ca is trusted, whether the .p12 carries it or not.
row company-ca 0 "signed and verified" "$pki/vendor.p12" "${pw[@]}" --ca "$pki/ca.pem"
row company-ca-not-in-p12 0 "signed and verified" "$pki/no-ca.p12" "${pw[@]}" --ca "$pki/ca.pem"
row ca-not-a-certificate 1 "holds no certificate" "$pki/vendor.p12" "${pw[@]}" --ca "$pki/password"
# A test build: signed with a warning, and the last line says so.
row untrusted-allowed 0 "warning: the signature" "$pki/self.p12" "${pw[@]}" --allow-untrusted
expect_eq "untrusted-allowed: last line" "sign-programs: signed, NOT trusted" \
  "$(tail -n1 "$work/untrusted-allowed.out")"
# A signature that does not hold is refused even then.
row untrusted-not-for-code-signing 1 "does not verify even against its own certificates" \
  "$pki/tls.p12" "${pw[@]}" --allow-untrusted
# Passwords: never from the command line, and never shown.
row password-argument 2 "--password=…: refused" "$pki/vendor.p12" "--password=$password"
row password-separate 2 "--password: refused" "$pki/vendor.p12" --password "$password"
row wrong-password 1 "wrong password" "$pki/vendor.p12" --password-file "$pki/wrong" --ca "$pki/ca.pem"
row no-password 1 "wrong password" "$pki/vendor.p12" --ca "$pki/ca.pem"
# A time-stamping service that does not answer is named as the fault.
row timestamp-down 1 "from the time-stamping service http://127.0.0.1:9/" "$pki/vendor.p12" \
  "${pw[@]}" --ca "$pki/ca.pem" --timestamp http://127.0.0.1:9/
! grep -q "wrong password" "$work/timestamp-down.err" || fail "timestamp-down: blamed the password"
! grep -F -e "$password" -e horse "$work"/*.out "$work"/*.err || fail "a password was shown"

# A build folder without Convert.exe.
fresh one-program
rm "$work/one-program/convert/Convert.exe"
rc=0
sign_programs "$work/one-program" "$pki/vendor.p12" "${pw[@]}" --ca "$pki/ca.pem" 2>/dev/null || rc=$?
expect_eq "one program: exit code" 1 "$rc"
cmp -s "$win/updater/Updater.exe" "$work/one-program/updater/Updater.exe" ||
  fail "one program: Updater.exe was changed"

# --- signed, with the password from a file and from the environment ------------------
# The run with QV_SIGN_PASSWORD is traced: every program started, with its
# whole environment.
fresh from-env
QV_SIGN_PASSWORD=$password PATH="$work/bin:$PATH" \
  strace -f -qq -e trace=execve -v -s 4096 -o "$work/execve.log" \
  scripts/sign-programs "$work/from-env" "$pki/vendor.p12" --ca "$pki/ca.pem" \
  >/dev/null || fail "signing with QV_SIGN_PASSWORD failed"
# strace pads the pid column to five places: one space after it from here on.
sed -i -E 's/^([0-9]+) +/\1 /' "$work/execve.log"
for name in company-ca from-env; do
  for p in "${programs[@]}"; do
    "$ossl" verify -CAfile "$pki/ca.pem" -in "$work/$name/$p" >"$work/verify.out" 2>&1 ||
      fail "$name: the signature of $p does not verify against the CA: $(cat "$work/verify.out")"
    grep -q 'Quorvel Test Vendor' "$work/verify.out" || fail "$name: $p is not signed by the vendor"
    grep -q '^Message digest algorithm *: SHA256' "$work/verify.out" ||
      fail "$name: $p is not signed with SHA-256"
  done
done

# The tools ran through the wrappers, the password went to osslsigncode by
# -readpass, and no tool had it in its argv.
grep -q '^osslsigncode sign .*-readpass ' "$work/argv.log" || fail "no signing with a password seen"
grep -q '^osslsigncode verify ' "$work/argv.log" || fail "the signatures were not verified"
! grep -F -e "$password" -e horse "$work/argv.log" ||
  fail "the password was on the command line of a tool"

# No program the script started (openssl for --ca the first) had the
# password in its environment or arguments; the script itself had, so the
# trace does show environments.
root=$(awk 'NR == 1 { print $1 }' "$work/execve.log")
grep -q "^$root execve(.*\"QV_SIGN_PASSWORD=" "$work/execve.log" ||
  fail "the trace shows no environment (the script's own holds QV_SIGN_PASSWORD)"
children=$(grep -v "^$root " "$work/execve.log" | grep ' execve("') || true
grep -q 'execve("[^"]*", \["openssl", "x509", "-in", "'"$pki/ca.pem"'"' <<<"$children" ||
  fail "the trace shows no openssl x509 reading the --ca certificate"
leaks=$(grep -F -e QV_SIGN_PASSWORD= -e "$password" <<<"$children" |
  sed -E 's/^([0-9]+) execve\("([^"]*)".*/\1 \2/') || true
expect_eq "programs started with the password in their environment or arguments" "" "$leaks"

# --- a TERM at any point of a run leaves no work folder -------------------------------
# Each program the traced run started is run here behind a hook that counts
# the programs started and, as the Nth starts, sends the script a TERM, which
# its trap takes when that program ends. N goes up from 1 until a run ends
# with no TERM sent, having started as many programs as the traced one.
hook=$work/hook
mkdir -p "$hook/bin"
# The first program of each process; a wrapper of $work/bin execs the tool
# in the same process.
mapfile -t started < <(grep -v "^$root " "$work/execve.log" |
  sed -nE 's/^([0-9]+) execve\("([^"]*)".*/\1 \2/p' | awk '!seen[$1]++ { print $2 }')
[ ${#started[@]} -gt 0 ] || fail "the trace shows no program started by the script"
for name in $(printf '%s\n' "${started[@]##*/}" | sort -u); do
  real=$(command -v "$name") || fail "$name, started by the script, is not on PATH"
  printf '#!/bin/sh\n%s\n%s\n%s\nexec "%s" "$@"\n' \
    "read n <\"$hook/count\" && n=\$((n + 1)) && echo \$n >\"$hook/count\"" \
    "read at <\"$hook/at\"" \
    "[ \$n != \$at ] || { read pid <\"$hook/pid\" && kill -TERM \$pid; }" \
    "$real" >"$hook/bin/$name"
  chmod +x "$hook/bin/$name"
done
for ((at = 1; ; at++)); do
  fresh term
  rm -rf "$hook/tmp" && mkdir "$hook/tmp"
  echo 0 >"$hook/count" && echo "$at" >"$hook/at"
  rc=0
  # The pid written is the script's: exec keeps it. (The braces keep this
  # shell's "Terminated" for a script killed before its trap is set.)
  {
    QV_SIGN_PASSWORD=$password TMPDIR=$hook/tmp PATH="$hook/bin:$PATH" \
      sh -c 'echo $$ >"$0" && exec "$@"' "$hook/pid" \
      scripts/sign-programs "$work/term" "$pki/vendor.p12" --ca "$pki/ca.pem" >/dev/null
  } 2>/dev/null || rc=$?
  expect_eq "a TERM as program $at starts: what is left of the work" "" \
    "$(find "$work/term" -name '.*' && find "$hook/tmp" -mindepth 1)"
  read -r n <"$hook/count"
  [ "$n" -ge "$at" ] || break
  [ "$rc" -ne 0 ] || fail "a TERM as program $at starts: the script ended with 0"
done
expect_eq "the run with no TERM: exit code" 0 "$rc"
expect_eq "the run with no TERM: programs started (as traced)" "${#started[@]}" "$n"

# --- a changed byte in the signed code is found ----------------------------------------
tampered=$work/Tampered.exe
cp "$work/company-ca/updater/Updater.exe" "$tampered"
off=$(("0x$("$triple-objdump" -h "$tampered" | awk '$2 == ".text" { print $6 }')" + 64))
byte=$(od -An -tu1 -j"$off" -N1 "$tampered" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$tampered" bs=1 seek="$off" conv=notrunc status=none
cmp -s "$tampered" "$work/company-ca/updater/Updater.exe" && fail "the byte was not changed"
! "$ossl" verify -CAfile "$pki/ca.pem" -in "$tampered" >"$work/verify.out" 2>&1 ||
  fail "a program with a changed byte verifies"
grep -q 'Calculated message digest.*MISMATCH' "$work/verify.out" ||
  fail "a changed byte is not refused for its digest: $(cat "$work/verify.out")"

# --- the resources as built: the version resource and the manifest ----------------------
for p in "${programs[@]}"; do
  before=$("$triple-windres" -J coff -i "$win/$p" -O rc) || fail "windres cannot read $p"
  after=$("$triple-windres" -J coff -i "$work/company-ca/$p" -O rc) ||
    fail "windres cannot read the signed $p"
  grep -q '^1 VERSIONINFO' <<<"$after" || fail "the signed $p has no version resource"
  grep -q '^/\* Type: 24' <<<"$after" || fail "the signed $p has no manifest"
  [ "$before" = "$after" ] || fail "the signed $p's resources differ from the built one's"
done

# --- the signed updater runs: /silent with no update ends with 1 -----------------------
qv_xvfb_start
qv_wine_prefix "$work/prefix"
cleanup() {
  qv_wine_kill
  qv_xvfb_stop
}
trap cleanup EXIT
qv_wine reg add 'HKLM\Software\Quorvel' /v Path /t REG_SZ /d 'C:\Quorvel' /f >/dev/null 2>&1
inst=$WINEPREFIX/drive_c/Quorvel
mkdir -p "$inst/System/UpdateFiles" "$inst/System/Config"
rc=0
(cd "$inst" && timeout 300 "$(qv_wine_loader)" "$work/company-ca/updater/Updater.exe" /silent) || rc=$?
expect_eq "the signed Updater.exe /silent: exit code" 1 "$rc"
expect_eq "the run log's outcome" "Wynik: brak aktualizacji, nic do zrobienia (kod 1)" \
  "$(tr -d '\r' <"$inst/System/Updater.log" | tail -1 | cut -f3)"

qv_wine_kill
rm -rf "$work/prefix"
echo "$me: all passed"
