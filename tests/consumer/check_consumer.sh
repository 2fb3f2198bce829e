#!/usr/bin/env bash
# Builds a user's program against koaenc as a user gets it, with pkg-config
# and with find_package(koaenc), runs the guide's build commands as the
# guide writes them, and runs the installed koaenc tool once (it finds its
# library through its run path, with no LD_LIBRARY_PATH).
#   check_consumer.sh install BUILD    cmake --install BUILD into a fresh prefix
#   check_consumer.sh packages BUILD   cpack the Debian packages of BUILD and
#                                      unpack them with dpkg -x into a scratch
#                                      root (exit 77, skipped, without dpkg-deb)
set -euo pipefail
mode=$1
build=$2
src=$(cd "$(dirname "$0")" && pwd)
docs=$(cd "$src/../../docs" && pwd)
work=$(mktemp -d /tmp/koaenc-consumer-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

case $mode in
install)
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  ;;
packages)
  command -v dpkg-deb >/dev/null || { echo "dpkg-deb missing: skipped"; exit 77; }
  (cd "$build" && cpack -G DEB -B "$work/debs" >/dev/null)
  deb() { ls "$work/debs/$1"_*.deb; }
  depends() { dpkg-deb -f "$(deb "$1")" Depends; }
  files() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
  # What each package holds, and what it needs.
  grep -q 'libkoaenc\.so\.1\.' <<<"$(files libkoaenc1)" || fail "libkoaenc1 without the library"
  ! grep -qE '\.h$|\.pc$|bin/' <<<"$(files libkoaenc1)" || fail "libkoaenc1 holds development or tool files"
  grep -q 'koaenc/version\.h' <<<"$(files libkoaenc-dev)" || fail "libkoaenc-dev without the headers"
  grep -q 'bin/koaenc$' <<<"$(files koaenc)" || fail "koaenc without the tool"
  if [ -e "$build/tools/koaenc.1" ]; then
    grep -q 'share/man/man1/koaenc\.1' <<<"$(files koaenc)" || fail "koaenc without its man page"
  fi
  for p in libkoaenc1 libkoaenc-dev koaenc; do
    grep -q "share/doc/$p/LICENSE" <<<"$(files $p)" || fail "$p without LICENSE"
    grep -q "share/doc/$p/CHANGELOG.md" <<<"$(files $p)" || fail "$p without CHANGELOG.md"
  done
  depends libkoaenc1 | grep -q 'libssl3' || fail "libkoaenc1 does not depend on libssl3: $(depends libkoaenc1)"
  depends libkoaenc-dev | grep -q 'libkoaenc1 (= ' || fail "libkoaenc-dev: $(depends libkoaenc-dev)"
  depends libkoaenc-dev | grep -q 'libssl-dev' || fail "libkoaenc-dev: $(depends libkoaenc-dev)"
  depends koaenc | grep -q 'libkoaenc1 (= ' || fail "koaenc: $(depends koaenc)"
  for p in libkoaenc1 libkoaenc-dev koaenc; do dpkg -x "$(deb $p)" "$work/root"; done
  prefix=$work/root/usr
  ;;
*)
  fail "usage: $0 install|packages BUILD"
  ;;
esac

pc=$(find "$prefix" -name koaenc.pc)
[ -n "$pc" ] || fail "no koaenc.pc under $prefix"
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
for f in include/koaenc.h include/koaenc/version.h bin/koaenc; do
  [ -e "$prefix/$f" ] || fail "missing: $f"
done
[ -e "$libdir/cmake/koaenc/koaencConfig.cmake" ] || fail "missing: the CMake package"
soname=$(objdump -p "$libdir/libkoaenc.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libkoaenc.so.1" ] || fail "unexpected SONAME: $soname"

# pkg-config; the prefix comes from where koaenc.pc lies.
export PKG_CONFIG_PATH=$pcdir
[ "$(pkg-config --variable=includedir koaenc)" -ef "$prefix/include" ] || fail "koaenc.pc points elsewhere"
c++ -std=c++17 "$src/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs koaenc)
out=$(LD_LIBRARY_PATH=$libdir "$work/consumer-pc")
echo "$out"
# The header's version is the package's.
[ "$out" = "consumer: ok (koaenc $(pkg-config --modversion koaenc))" ] || fail "header version differs from koaenc.pc"

# find_package
cmake -S "$src" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer"

# The guide's commands as written: its sh block (the exports point at the
# guide's /opt/koaenc: here at the scratch prefix), then its CMake project.
guide_block() {
  awk -v lang="$1" '/^## Building against the library/ {on = 1}
                    on && $0 == "```" lang {take = 1; next}
                    take && $0 == "```" {exit}
                    take {print}' "$docs/guide.md"
}
mkdir "$work/guide"
cp "$docs"/examples/*.cpp "$work/guide/"
guide_block sh | grep -q pkg-config || fail "the guide's build commands are not found"
if [ "$mode" = install ]; then
  guide_block sh | sed "s|/opt/koaenc/lib|$libdir|g" >"$work/guide/build.sh"
else
  # The packages go to /usr, where the guide drops the exports; the scratch
  # root stands in for it.
  { echo "export PKG_CONFIG_PATH=$pcdir LD_LIBRARY_PATH=$libdir"; guide_block sh | grep -v '^export '; } >"$work/guide/build.sh"
fi
out=$(cd "$work/guide" && bash -e build.sh)
grep -q "^subject: CN=张三,O=示例,C=CN" <<<"$out" || fail "guide programs: unexpected output: $out"
grep -q "^subject: CN=ECDSA example" <<<"$out" || fail "guide programs: the ECDSA certificate: $out"
mkdir "$work/guide-cmake"
cp "$work/guide"/*.cpp "$work/guide-cmake/"
guide_block cmake >"$work/guide-cmake/CMakeLists.txt"
cmake -S "$work/guide-cmake" -B "$work/guide-cmake/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/guide-cmake/build" >/dev/null
(cd "$work/guide-cmake" && LD_LIBRARY_PATH=$libdir build/issue_certificate c.pem >/dev/null &&
   LD_LIBRARY_PATH=$libdir build/read_certificate c.pem | grep -q '^subject: CN=张三') || fail "guide CMake build"
echo "guide commands: ok"

# The installed tool, of the package's version
version=$(env -u LD_LIBRARY_PATH "$prefix/bin/koaenc" --version)
grep -qF "$(pkg-config --modversion koaenc)" <<<"$version" || fail "koaenc --version: $version"
printf 'consumer check\n' >"$work/pass"
env -u LD_LIBRARY_PATH "$prefix/bin/koaenc" issue --bits 1024 --pass-file "$work/pass" "$work/issued" >/dev/null
shown=$(env -u LD_LIBRARY_PATH "$prefix/bin/koaenc" show "$work/issued/leaf.der")
grep -q "X509v3 Subject Alternative Name" <<<"$shown" || fail "installed tool: unexpected show output"
echo "installed tool: ok"
