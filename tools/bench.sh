#!/usr/bin/env bash
# Builds the benchmarks on the host, optimised and without sanitizers, and
# runs them; each prints its ratios after its table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
source tools/versions.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-$clang_version \
  -DCMAKE_CXX_COMPILER=clang++-$clang_version
cmake --build build-bench
for benchmark in build-bench/bin/*_benchmark; do "$benchmark" "$@"; done
