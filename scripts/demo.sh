#!/usr/bin/env bash
# The main job: set-up, build, and run the example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "== build (build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target keyid_demo
echo "== run examples/keyid_demo"
build/release/examples/keyid_demo
