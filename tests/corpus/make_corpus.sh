#!/bin/sh
# Writes the round-trip corpus into OUT_DIR: the shapes Python cryptography
# makes (make_corpus.py, one process) and a few the openssl command makes.
# Without Python cryptography or openssl the corpus has what the other could
# make; the tests skip the shapes that are missing.
set -u
out=$1
here=$(dirname "$0")
rm -rf "$out"
mkdir -p "$out"
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" "$here/make_corpus.py" "$out" || echo "corpus: Python cryptography made nothing" >&2

if command -v openssl >/dev/null; then
  key=$out/ec.key
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$key" 2>/dev/null
  # A negative serial number, as some CAs wrote them.
  openssl req -x509 -key "$key" -subj "/CN=Negative serial" -set_serial -5 -days 30 -outform DER \
    -out "$out/cert-negative-serial.der" 2>/dev/null
  # UTF8String names with Chinese text, as openssl req -utf8 writes them,
  # and the v3_ca extensions of the default configuration.
  openssl req -x509 -utf8 -key "$key" -subj "/C=CN/O=中文机构/CN=张三" -days 30 -outform DER \
    -out "$out/cert-openssl-utf8.der" 2>/dev/null
  # A request whose extensionRequest asks for names.
  openssl req -new -key "$key" -subj "/CN=req.example.com" \
    -addext "subjectAltName=DNS:req.example.com,IP:2001:db8::5" -addext "keyUsage=critical,digitalSignature" \
    -outform DER -out "$out/req-openssl-extensions.der" 2>/dev/null
  rm -f "$key"
fi
touch "$out/stamp"
