#!/usr/bin/env bash
# The whole test suite: set-up, then the plain build and the
# AddressSanitizer + UndefinedBehaviorSanitizer build (LeakSanitizer on),
# each built and run with CTest; the thread test under ThreadSanitizer; and a
# short run of every fuzz target (KOAENC_FUZZ_SECONDS each, default 10).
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
# Leak detection for every program CTest starts (the variables pass down).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite asan -DCMAKE_BUILD_TYPE=Debug -DKOAENC_SANITIZE=address,undefined \
               -DKOAENC_BUILD_EXAMPLES=OFF

# LeakSanitizer must really be on: nothing in the tree may switch it off,
# and a program that leaks must fail under the same options.
echo "== asan: leak detection is on"
if grep -rnE 'detect_leaks *= *(0|false)|leak_check_at_exit *= *(0|false)|__lsan_(disable|ignore_object|default_options|default_suppressions)|LSAN_OPTIONS' \
     src tests fuzz CMakeLists.txt tests/CMakeLists.txt; then
  echo "leak detection is switched off somewhere above" >&2
  exit 1
fi
canary=$top/build/asan/lsan_canary
printf '#include <cstdlib>\nvoid* volatile kept;\nint main() { kept = std::malloc(64); kept = nullptr; return 0; }\n' |
  c++ -x c++ -fsanitize=address -g -o "$canary" -
if "$canary" 2>/dev/null; then
  echo "a leaking program passed: LeakSanitizer does not run here" >&2
  exit 1
fi

# ThreadSanitizer: only the thread test, which runs the whole road in eight
# threads (the rest of the suite gains nothing from it and would cost time).
echo "== tsan: configure and build the thread test"
dir=$top/build/tsan
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOAENC_SANITIZE=thread \
      -DKOAENC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target test_threads
echo "== tsan: thread test"
TZ=UTC TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$dir/tests/test_threads"

# Fuzz smoke: every target from its generated seeds, bounded in time.
scripts/fuzz.sh "${KOAENC_FUZZ_SECONDS:-10}"
echo "== all test suites passed"
