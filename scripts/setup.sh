#!/usr/bin/env bash
# Installs, on a Debian 12 machine, what building and testing koaenc needs and
# the machine lacks. Prints what it does; installs nothing that is present.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libssl-dev openssl libgtest-dev
          libbenchmark-dev python3-cryptography binutils ca-certificates
          clang libclang-rt-14-dev gnutls-bin libsqlite3-dev sqlite3 help2man
          doxygen dpkg-dev)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all build and test packages are present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
