#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and builds a user's program
# against it twice: with pkg-config and with find_package(koaenc); then runs
# the installed koaenc tool once (it finds the installed library through its
# run path, with no LD_LIBRARY_PATH).
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/koaenc-consumer-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/koaenc.h include/koaenc/version.h lib/libkoaenc.so lib/pkgconfig/koaenc.pc lib/cmake/koaenc/koaencConfig.cmake bin/koaenc; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
soname=$(objdump -p "$prefix/lib/libkoaenc.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libkoaenc.so.1" ] || { echo "unexpected SONAME: $soname"; exit 1; }

# pkg-config
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
c++ -std=c++17 "$src/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs koaenc)
out=$(LD_LIBRARY_PATH=$prefix/lib "$work/consumer-pc")
echo "$out"
# The header's version is the package's.
[ "$out" = "consumer: ok (koaenc $(pkg-config --modversion koaenc))" ] ||
  { echo "header version differs from koaenc.pc"; exit 1; }

# find_package
cmake -S "$src" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$prefix/lib "$work/cmake-build/consumer"

# The installed tool
printf 'consumer check\n' >"$work/pass"
env -u LD_LIBRARY_PATH "$prefix/bin/koaenc" issue --bits 1024 --pass-file "$work/pass" "$work/issued" >/dev/null
shown=$(env -u LD_LIBRARY_PATH "$prefix/bin/koaenc" show "$work/issued/leaf.der")
grep -q "X509v3 Subject Alternative Name" <<<"$shown" || { echo "installed tool: unexpected show output"; exit 1; }
echo "installed tool: ok"
