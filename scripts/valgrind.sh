#!/usr/bin/env bash
# Runs every test program of the suite once under valgrind memcheck, in a
# plain Debug build (no sanitizer): fails on any invalid read or write, use
# of uninitialised memory, bad free, or leaked block (definite, indirect or
# possible). Too slow for the test command; run it by hand.
#
#   scripts/valgrind.sh [test program name...]    e.g. test_name
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
dir=$top/build/valgrind
jobs=${VALGRIND_JOBS:-$(nproc)}

scripts/setup.sh valgrind
echo "== valgrind: configure and build ($dir)"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOAENC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"

if [ $# -gt 0 ]; then
  programs=("$@")
else
  programs=()
  for p in "$dir"/tests/test_*; do
    [ -x "$p" ] && programs+=("$(basename "$p")")
  done
fi
mkdir -p "$dir/logs"
rm -f "$dir"/logs/*.rc
echo "== valgrind: ${#programs[@]} programs, $jobs at a time"

run_one() {
  local p=$1
  # Tests run from their build directory with TZ=UTC, as CTest runs them.
  (cd "$dir/tests" && TZ=UTC valgrind --tool=memcheck --error-exitcode=99 \
     --leak-check=full --show-leak-kinds=definite,indirect,possible \
     --errors-for-leak-kinds=definite,indirect,possible \
     --num-callers=30 "./$p" >"$dir/logs/$p.log" 2>&1)
  echo $? >"$dir/logs/$p.rc"
}

start=$(date +%s)
for p in "${programs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (set +e; run_one "$p") &
done
wait

status=0
printf '%-22s %8s %12s %14s  %s\n' program errors "definitely" "in use at exit" result
for p in "${programs[@]}"; do
  log=$dir/logs/$p.log
  rc=$(cat "$dir/logs/$p.rc" 2>/dev/null || echo "?")
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
  lost=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
  inuse=$(sed -n 's/.*in use at exit: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
  result=ok
  if [ "$rc" != 0 ]; then result="FAILED (rc $rc, see $log)"; status=1; fi
  printf '%-22s %8s %12s %14s  %s\n' "$p" "${errors:-?}" "${lost:-0}" "${inuse:-0}" "$result"
done
echo "== valgrind: $(( $(date +%s) - start ))s"
exit $status
