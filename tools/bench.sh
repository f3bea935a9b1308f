#!/usr/bin/env bash
# Builds the benchmarks, optimised and without sanitizers, and runs them:
# the portable ones on the host, the Windows ones under Wine. Each prints
# its ratios after its figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/arguments.sh"
usage="usage: tools/bench.sh [BENCHMARK OPTION...]"
# The flags of the benchmark library (Debian's libbenchmark-dev 1.7), checked
# here so that a mistyped one stops before anything is built.
benchmark_flags="list_tests filter min_time min_warmup_time repetitions \
enable_random_interleaving report_aggregates_only display_aggregates_only \
format out out_format color counters_tabular perf_counters context time_unit"
help="Builds build-bench/ and build/ and runs the benchmarks; BENCHMARK OPTIONs
go to the host benchmarks: the benchmark library's own flags, --v=LEVEL and
--benchmark_NAME[=VALUE] with NAME one of:
$(fold -s -w 76 <<<"$benchmark_flags" | sed 's/ $//')"
for argument in "$@"; do
  case $argument in
    -h | --help) show_help ;;
    --v=*) ;;
    --benchmark_*)
      name=${argument#--benchmark_}
      name=${name%%=*}
      [[ " $benchmark_flags " == *" $name "* ]] ||
        usage_error "unknown benchmark flag $argument"
      ;;
    *)
      usage_error "$argument is not a benchmark flag" \
        "(--benchmark_NAME[=VALUE] or --v=LEVEL)"
      ;;
  esac
done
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
  shippable field_start
TILLVO_BUILD_DIR=$root/build tools/wine-run.sh build/bin/heartbeat_benchmark.exe
benchmarks/startup_bench.sh build/tillvo build/bin/bare_window.exe \
  build/bin/plain_view.exe \
  build/startup-bench
benchmarks/idle_bench.sh build/tillvo build/bin/field_start.exe \
  build/idle-bench
