#!/usr/bin/env bash
# The whole test suite: set-up, then the plain build and the
# AddressSanitizer + UndefinedBehaviorSanitizer build, each built and run
# with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=$(nproc)

scripts/setup.sh

run_suite() {
  local name=$1; shift
  local dir=$top/build/$name
  echo "== $name: configure and build ($dir)"
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name: tests"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

run_suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite asan -DCMAKE_BUILD_TYPE=Debug -DKOAENC_SANITIZE=address,undefined \
                 -DKOAENC_BUILD_EXAMPLES=OFF
echo "== all test suites passed"
