#!/usr/bin/env bash
# Profiles one benchmark of peers_bench with perf and says where its time
# goes (malloc/free, DER headers, identifier compares, the classes' code).
#   scripts/bench_profile.sh REGEX [SECONDS]    e.g. '^FullDecode/koaenc$' 12
# Sampling starts after the program's set-up (the corpus is made first).
set -euo pipefail
cd "$(dirname "$0")/.."
filter=$1
seconds=${2:-12}
command -v perf >/dev/null || scripts/setup.sh linux-perf
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOAENC_BUILD_BENCH=ON \
      -DKOAENC_BUILD_TESTS=OFF -DKOAENC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "${KOAENC_JOBS:-$(nproc)}" --target peers_bench >/dev/null
data=$(mktemp /tmp/koaenc-perf-XXXXXX)
trap 'rm -f "$data" "$data.txt"' EXIT
perf record -q -D 6000 -F 2000 -o "$data" "$dir/bench/peers_bench" --benchmark_filter="$filter" \
     --benchmark_min_time="$seconds" 2>/dev/null | grep -E '^[A-Za-z]+/' || true
perf report -i "$data" --no-children --sort dso,symbol --stdio 2>/dev/null >"$data.txt"
python3 scripts/bench_profile.py "$data.txt"
