#!/usr/bin/env bash
# Builds the benchmarks (release build, peers included) and runs them.
#   scripts/bench.sh            every benchmark program, then the peer report
#   scripts/bench.sh NAME ...   only bench/NAME.cpp programs
# Extra Google Benchmark flags can be passed in BENCH_FLAGS.
#
# Whenever peers_bench runs, it runs as the report: BENCH_REPETITIONS
# repetitions (default 5), medians, written to BENCHMARKS.md with plots in
# bench/plots/, after a pass that counts locks and allocations with the
# preload shim.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libgnutls28-dev libbotan-2-dev gnuplot-nox
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOAENC_BUILD_BENCH=ON \
      -DKOAENC_BUILD_TESTS=OFF -DKOAENC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "${KOAENC_JOBS:-$(nproc)}"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in bench/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi

report() {
  local reps=${BENCH_REPETITIONS:-5}
  local json="$dir/peers_bench.json"
  echo "== peers_bench: lock count"
  local census locks allocs
  census=$(LD_PRELOAD="$PWD/$dir/bench/liblockcount.so" "$dir/bench/peers_bench" --benchmark_filter='^$' 2>&1)
  locks=$(sed -n 's/^locks per call: //p' <<<"$census")
  allocs=$(sed -n 's/^allocations per call: //p' <<<"$census")
  echo "locks: $locks"
  echo "allocations: $allocs"
  local before after
  before=$(uptime)
  echo "== crl_bench (memory and linearity, for the report)"
  "$dir/bench/crl_bench" | tee "$dir/crl_bench.txt" | grep -v '^[a-z]*_[a-z_]*/' || true
  echo "== peers_bench: $reps repetitions (load: $before)"
  # The repetitions of all rows run in random order, so that a busy moment
  # of the shared machine does not fall on one row (or on one side of a
  # ratio) only.
  "$dir/bench/peers_bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
      --benchmark_enable_random_interleaving=true \
      --benchmark_out="$json" --benchmark_out_format=json ${BENCH_FLAGS:-}
  # The machine's own ceiling, paired with our threads: for each N, N
  # threads in one process, then N separate single-threaded processes that
  # share nothing but the hardware (their summed throughput is the best N
  # threads could reach on this machine under its load of the moment). Each
  # process runs long enough for its start-up (making the corpus) not to
  # matter.
  local procs="" n i ips
  ips='import json,sys; print(sum(json.load(open(f))["benchmarks"][0]["items_per_second"] for f in sys.argv[1:]))'
  for n in 1 2 4 8 "$(nproc)"; do
    "$dir/bench/peers_bench" --benchmark_filter="^FullDecodeThreads/koaenc/real_time/threads:$n\$" \
        --benchmark_min_time=4 --benchmark_format=json >"$dir/threads.json" 2>/dev/null
    for i in $(seq "$n"); do
      "$dir/bench/peers_bench" --benchmark_filter='^FullDecode/koaenc$' --benchmark_min_time=4 \
          --benchmark_format=json >"$dir/proc_$i.json" 2>/dev/null &
    done
    wait
    procs+="$n:$(python3 -c "$ips" "$dir/threads.json"):$(python3 -c "$ips" "$dir"/proc_*.json),"
    rm -f "$dir"/proc_*.json "$dir/threads.json"
  done
  echo "threads and processes (N:threads:processes items/s): $procs"
  after=$(uptime)
  python3 scripts/bench_report.py "$json" --out BENCHMARKS.md --plots bench/plots \
      --locks "$locks" --allocs "$allocs" --processes "$procs" --load-before "$before" --load-after "$after" --repetitions "$reps" \
      --crl-summary "$dir/crl_bench.txt"
}

for n in "${names[@]}"; do
  if [ "$n" = peers_bench ]; then
    report
    continue
  fi
  echo "== $n"
  "$dir/bench/$n" ${BENCH_FLAGS:-}
done
