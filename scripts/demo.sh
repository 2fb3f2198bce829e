#!/usr/bin/env bash
# The main job: set-up, build, then the koaenc tool issues a small PKI into a
# fresh folder, shows the leaf certificate and the CRL, and runs a CA kept in
# a folder (init, req, sign, revoke, crl, show, list); the openssl command
# checks every result. Exits non-zero when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/setup.sh
echo "== build (build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target koaenc_tool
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

# Each check: the command, what openssl said, and the verdict. verdict takes
# "accepted" or "refused", what openssl must answer for the check to pass.
failed=0
verdict() {
  local want=$1 title=$2; shift 2
  echo
  echo "== check: $title"
  echo "\$ $*"
  local out rc=0 got=accepted
  out=$("$@" 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || got=refused
  printf '%s\n' "$out" | sed 's/^/   /'
  if [ "$got" = "$want" ]; then
    echo "-> passed ($got, exit $rc)"
  else
    echo "-> FAILED ($got, exit $rc)"
    failed=$((failed + 1))
  fi
}
check() { verdict accepted "$@"; }
check_refused() { verdict refused "$@"; }

cd "$pki"
check "leaf certificate chains to the CA" openssl verify -CAfile ca.pem leaf.pem
check "leaf certificate against the CA and its CRL" \
      openssl verify -CAfile ca.pem -crl_check -CRLfile crl.pem leaf.pem
check "CRL signature (openssl crl -verify)" \
      openssl crl -in crl.der -inform DER -CAfile ca.pem -verify -noout
check "request self-signature (openssl req -verify)" openssl req -in req.pem -verify -noout
check "leaf PKCS#12 MAC and contents (openssl pkcs12 -info, no -legacy)" \
      openssl pkcs12 -info -noout -in leaf.p12 -passin "file:$work/password"
check "CA PKCS#12 MAC and contents" \
      openssl pkcs12 -info -noout -in ca.p12 -passin "file:$work/password"
check "PKCS#7 bundle (openssl pkcs7 -print_certs)" openssl pkcs7 -in bundle.pem -print_certs -noout

# A CA kept in a folder: its key under the same password, its state in SQLite.
ca=$work/ca
run() {
  echo
  echo "== $*"
  "$@"
}
cd "$work"
run "$koaenc" ca init --pass-file "$work/password" --key ec:P-256 --subject "CN=Koaenc Demo CA,O=示例科技有限公司,C=CN" "$ca"
run "$koaenc" req --pass-file "$work/password" --key ec:P-256 --subject "CN=www.example.cn,O=示例科技有限公司,C=CN" \
    --dns www.example.cn --dns example.cn www.csr
check "our request's self-signature" openssl req -in www.csr -verify -noout
run "$koaenc" sign --ca "$ca" --pass-file "$work/password" --profile server www.csr www.pem
check "the names the request asked for are in the certificate" openssl x509 -in www.pem -noout -ext subjectAltName
openssl req -new -newkey rsa:2048 -nodes -keyout alice.key -subj "/CN=Alice/O=Peer" -out alice.csr 2>/dev/null
run "$koaenc" sign --ca "$ca" --pass-file "$work/password" --profile client --email alice@example.cn alice.csr alice.pem
run "$koaenc" crl --ca "$ca" --pass-file "$work/password" crl1.pem
check "server certificate against the CA and its first CRL" \
      openssl verify -auth_level 2 -CAfile "$ca/ca.pem" -crl_check -CRLfile crl1.pem www.pem
check "client certificate (OpenSSL's request) against the CA" openssl verify -CAfile "$ca/ca.pem" alice.pem
serial=$(openssl x509 -in www.pem -noout -serial)
run "$koaenc" revoke --ca "$ca" --reason keyCompromise "$serial"
run "$koaenc" crl --ca "$ca" --pass-file "$work/password" crl2.pem
check "CRL signature and number (openssl crl -verify)" \
      openssl crl -in crl2.pem -CAfile "$ca/ca.pem" -verify -noout -crlnumber
check_refused "the revoked server certificate against the new CRL" \
      openssl verify -CAfile "$ca/ca.pem" -crl_check -CRLfile crl2.pem www.pem
check "the client certificate still passes against the new CRL" \
      openssl verify -CAfile "$ca/ca.pem" -crl_check -CRLfile crl2.pem alice.pem
run "$koaenc" show www.pem crl2.pem
run "$koaenc" list --ca "$ca"

echo
echo "== the files are in $pki and $work"
if [ "$failed" -ne 0 ]; then
  echo "== $failed openssl check(s) FAILED"
  exit 1
fi
echo "== all openssl checks passed"
