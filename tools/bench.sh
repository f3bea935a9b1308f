#!/usr/bin/env bash
# Builds the benchmarks, optimised and without sanitizers, and runs them:
# the portable ones on the host, the Windows ones under Wine. Each prints
# its ratios after its figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/arguments.sh"
usage="usage: tools/bench.sh [BENCHMARK OPTION...]"
help="Builds build-bench/ and build/ and runs the benchmarks; BENCHMARK OPTIONs
(--benchmark_filter=... and the like) go to the host benchmarks."
case ${1:-} in
  -h | --help) show_help ;;
esac
cd "$root"
bash tools/setup.sh
source tools/versions.sh
source tools/windows-build.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-$clang_version \
  -DCMAKE_CXX_COMPILER=clang++-$clang_version
cmake --build build-bench
for benchmark in build-bench/bin/*_benchmark; do "$benchmark" "$@"; done

configure_windows_build build
cmake --build build --target heartbeat_benchmark bare_window plain_view \
  tillvo
TILLVO_BUILD_DIR=$root/build tools/wine-run.sh build/bin/heartbeat_benchmark.exe
benchmarks/startup_bench.sh build/tillvo build/bin/bare_window.exe \
  build/bin/plain_view.exe \
  build/startup-bench
