#!/bin/sh
# A packed launcher signed with Authenticode: osslsigncode verifies it with a
# throwaway CA trusted, it runs as the unsigned one does, vastel-pack lists
# it, and a signed template gives the launcher an unsigned one gives.
# Usage: signing_test.sh WINE_RUN VASTEL_PACK RUNTIME_DIR APP_DIR WORK_DIR
set -eu
wine_run=$1 pack=$2 runtime=$3 app=$4 work=$5
rm -rf "$work"
mkdir -p "$work/keys" "$work/unsigned" "$work/signed" "$work/signed-runtime" "$work/from-signed"
fail() { echo "signing_test: $*" >&2; exit 1; }

keys=$work/keys
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$keys/signer.cnf"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/ca.key" -out "$keys/ca.pem" -days 2 \
    -subj "/CN=Vastel Test CA" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    2>"$keys/log" || fail "no CA: $(cat "$keys/log")"
openssl req -newkey rsa:2048 -nodes -keyout "$keys/signer.key" -out "$keys/signer.csr" -subj "/CN=Vastel Test Signer" \
    2>"$keys/log" || fail "no signing key: $(cat "$keys/log")"
openssl x509 -req -in "$keys/signer.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
    -out "$keys/signer.pem" -days 2 -extfile "$keys/signer.cnf" 2>"$keys/log" || fail "no certificate: $(cat "$keys/log")"
sign() { osslsigncode sign -certs "$keys/signer.pem" -key "$keys/signer.key" -h sha256 -in "$1" -out "$2" >/dev/null; }

"$pack" pack "$app" --main hello.dll -o "$work/unsigned/Hello.exe" --runtime-dir "$runtime" --level 3 --quiet
sign "$work/unsigned/Hello.exe" "$work/signed/Hello.exe"
osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/signed/Hello.exe" > "$work/verify.log" 2>&1 ||
    fail "the signed launcher does not verify: $(cat "$work/verify.log")"

# The same run, signed or not: the output (element 0 aside, which names the
# folder) and the exit code.
for kind in unsigned signed; do
    status=0
    "$wine_run" "$work/$kind/Hello.exe" --exit 7 "an argument" </dev/null >"$work/$kind.out" 2>"$work/$kind.err" ||
        status=$?
    [ "$status" -eq 7 ] || fail "the $kind launcher exited with $status, not 7: $(cat "$work/$kind.err")"
    grep -q "Hello from a one-file launcher" "$work/$kind.out" || fail "the $kind launcher printed: $(cat "$work/$kind.out")"
    grep -v '\[0\]' "$work/$kind.out" > "$work/$kind.compared"
done
cmp -s "$work/unsigned.compared" "$work/signed.compared" ||
    fail "the signed launcher printed otherwise: $(diff "$work/unsigned.compared" "$work/signed.compared")"

"$pack" list --verify "$work/unsigned/Hello.exe" > "$work/unsigned.list"
"$pack" list --verify "$work/signed/Hello.exe" > "$work/signed.list" || fail "list --verify refused the signed launcher"
cmp -s "$work/unsigned.list" "$work/signed.list" || fail "the signed launcher lists otherwise"

# A signed template leaves no certificate behind.
sign "$runtime/launcher-gui.exe" "$work/signed-runtime/launcher-gui.exe"
"$pack" pack "$app" --main hello.dll -o "$work/from-signed/Hello.exe" --runtime-dir "$work/signed-runtime" \
    --level 3 --quiet
cmp -s "$work/unsigned/Hello.exe" "$work/from-signed/Hello.exe" ||
    fail "a signed template gives another launcher than the unsigned one"
if osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/from-signed/Hello.exe" >/dev/null 2>&1; then
    fail "a launcher from a signed template still carries a signature"
fi
echo "signing_test: signed launcher verified, ran and listed; signed template left no certificate"
