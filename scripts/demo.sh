#!/usr/bin/env bash
# The main job: set-up, build, then the koaenc tool issues a small PKI into a
# fresh folder, shows the leaf certificate and the CRL, and the openssl
# command checks every result. Exits non-zero when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/setup.sh
echo "== build (build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target koaenc_tool
koaenc=$top/build/release/tools/koaenc

work=$(mktemp -d /tmp/koaenc-demo-XXXXXX)
pki=$work/pki
# The PKCS#12 password: random, in a file only the user can read, never shown.
(umask 077 && openssl rand -base64 18 >"$work/password")

echo
echo "== koaenc issue --pass-file $work/password $pki"
"$koaenc" issue --pass-file "$work/password" "$pki"

echo
echo "== koaenc show $pki/leaf.pem"
"$koaenc" show "$pki/leaf.pem"
echo
echo "== koaenc show $pki/crl.der"
"$koaenc" show "$pki/crl.der"

# Each check: the command, what openssl said, and the verdict.
failed=0
check() {
  local title=$1; shift
  echo
  echo "== check: $title"
  echo "\$ $*"
  local out rc=0
  out=$("$@" 2>&1) || rc=$?
  printf '%s\n' "$out" | sed 's/^/   /'
  if [ "$rc" -eq 0 ]; then
    echo "-> passed"
  else
    echo "-> FAILED (exit $rc)"
    failed=$((failed + 1))
  fi
}

cd "$pki"
check "leaf certificate chains to the CA" openssl verify -CAfile ca.pem leaf.pem
check "leaf certificate against the CA and its CRL" \
      openssl verify -CAfile ca.pem -crl_check -CRLfile crl.pem leaf.pem
check "CRL signature (openssl crl -verify)" \
      openssl crl -in crl.der -inform DER -CAfile ca.pem -verify -noout
check "request self-signature (openssl req -verify)" openssl req -in req.pem -verify -noout
check "leaf PKCS#12 MAC and contents (openssl pkcs12 -legacy -info)" \
      openssl pkcs12 -legacy -info -noout -in leaf.p12 -passin "file:$work/password"
check "CA PKCS#12 MAC and contents" \
      openssl pkcs12 -legacy -info -noout -in ca.p12 -passin "file:$work/password"
check "PKCS#7 bundle (openssl pkcs7 -print_certs)" openssl pkcs7 -in bundle.pem -print_certs -noout

echo
echo "== the files are in $pki"
if [ "$failed" -ne 0 ]; then
  echo "== $failed openssl check(s) FAILED"
  exit 1
fi
echo "== all openssl checks passed"
