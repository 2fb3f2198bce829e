#!/usr/bin/env bash
# Builds the Debian packages libkoaenc1, libkoaenc-dev and koaenc (release
# build, installed into /usr with Debian's multiarch library folder) and
# prints what each holds and needs.
#   scripts/package.sh [OUTDIR]     default: build/packages
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=${1:-build/packages}
dir=build/package-release
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DKOAENC_BUILD_TESTS=OFF -DKOAENC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "${KOAENC_JOBS:-$(nproc)}"
mkdir -p "$out"
(cd "$dir" && cpack -G DEB -B "$PWD/../../$out" >/dev/null) 2>&1 | grep -v 'Generating dependency list' || true
rm -rf "$out/_CPack_Packages"
for deb in "$out"/*.deb; do
  echo "== $deb"
  dpkg-deb -f "$deb" Package Version Depends
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "   ", $6, $7, $8}'
done
echo "install with: sudo apt-get install ./$out/libkoaenc1_*.deb ./$out/libkoaenc-dev_*.deb ./$out/koaenc_*.deb"
