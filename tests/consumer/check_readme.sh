#!/usr/bin/env bash
# Runs the README's CA quick start as written, with the built koaenc first
# on the PATH, in a scratch folder, and checks OpenSSL's verdicts: the
# certificate verifies, and after the revocation and the new CRL it does not.
#   check_readme.sh BUILD
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/koaenc-readme-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

awk '/^## Quick start/ {on = 1}
     on && $0 == "```sh" {take = 1; next}
     take && $0 == "```" {exit}
     take {print}' "$top/README.md" >"$work/quickstart.sh"
grep -q 'koaenc ca init' "$work/quickstart.sh" || fail "the README's quick start is not found"
out=$(cd "$work" && PATH="$build/tools:$PATH" bash -e quickstart.sh 2>&1) || fail "the quick start failed: $out"
echo "$out"
grep -q '^www.pem: OK$' <<<"$out" || fail "the issued certificate does not verify"
grep -q 'certificate revoked' <<<"$out" || fail "OpenSSL does not see the revocation"
grep -q '^revoked, as it should be$' <<<"$out" || fail "the revoked certificate still verifies"
[ -s "$work/www.key.pem" ] || fail "no key beside the request"
echo "README quick start: ok"
