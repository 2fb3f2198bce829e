#!/usr/bin/env bash
# Runs every fuzz target (fuzz/*.cpp) for the given number of seconds
# (default 60), all at once up to FUZZ_JOBS (default: the number of cores),
# each from the seed corpus that fuzz/seeds/make_seeds writes plus what
# earlier runs kept in build/fuzz/corpus. Prints per target the executions
# and the coverage libFuzzer reached; fails when a target found a crash, a
# leak or a broken round trip (the input is kept in build/fuzz/artifacts).
#
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
seconds=${1:-60}
shift || true
dir=$top/build/fuzz
jobs=${FUZZ_JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/setup.sh clang libclang-rt-14-dev)" >&2
  exit 1
fi
echo "== fuzz: configure and build ($dir)"
CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOAENC_BUILD_FUZZ=ON -DKOAENC_SANITIZE=address,undefined \
  -DKOAENC_BUILD_TESTS=OFF -DKOAENC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"

rm -rf "$dir/seeds"
"$dir/fuzz/make_seeds" "$top/tests/data" "$dir/seeds" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in "$top"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

export TZ=UTC
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/logs" "$dir/artifacts"
echo "== fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"

run_one() {
  local t=$1
  mkdir -p "$dir/corpus/$t" "$dir/seeds/$t"
  # The inputs that once broke a target (fuzz/regressions/<target>) start
  # every run too.
  local extra=()
  [ -d "$top/fuzz/regressions/$t" ] && extra+=("$top/fuzz/regressions/$t")
  # -rss_limit_mb and -timeout catch runaway allocations and hangs; the
  # seed directories are read only, new inputs go to the first directory.
  "$dir/fuzz/$t" "$dir/corpus/$t" "$dir/seeds/$t" "${extra[@]}" \
    -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$dir/artifacts/$t-" >"$dir/logs/$t.log" 2>&1
  echo $? >"$dir/logs/$t.rc"
}

rm -f "$dir"/logs/*.rc
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (set +e; run_one "$t") &
done
wait
status=0
failed=()
for t in "${targets[@]}"; do
  if [ "$(cat "$dir/logs/$t.rc" 2>/dev/null)" != 0 ]; then failed+=("$t"); status=1; fi
done

printf '%-20s %14s %8s %8s %10s  %s\n' target executions cov ft exec/s result
for t in "${targets[@]}"; do
  log=$dir/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  for f in "${failed[@]:-}"; do [ "$f" = "$t" ] && result="FAILED (see $log)"; done
  printf '%-20s %14s %8s %8s %10s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${rate:-?}" "$result"
done
if [ $status -ne 0 ]; then
  for f in "${failed[@]}"; do
    echo "== $f:"
    grep -E 'ERROR|SUMMARY|koafuzz:|Test unit written|^    #[0-9] ' "$dir/logs/$f.log" | head -30
  done
  exit 1
fi
echo "== fuzz: no crash, no leak"
