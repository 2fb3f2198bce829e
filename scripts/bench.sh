#!/usr/bin/env bash
# Builds the benchmarks (release build, peers included) and runs them.
#   scripts/bench.sh            every benchmark program
#   scripts/bench.sh NAME ...   only bench/NAME.cpp programs
# Extra Google Benchmark flags can be passed in BENCH_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libgnutls28-dev libbotan-2-dev gnuplot-nox
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOAENC_BUILD_BENCH=ON \
      -DKOAENC_BUILD_TESTS=OFF -DKOAENC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in bench/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi
for n in "${names[@]}"; do
  echo "== $n"
  "$dir/bench/$n" ${BENCH_FLAGS:-}
done
