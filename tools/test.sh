#!/usr/bin/env bash
# Sets up what is missing, builds everything and runs every test in three
# stages: the Windows build under Wine, then the host build of the byte
# decoders under the sanitizers, whose tests include a short run of each
# fuzzer, then the host build of the threaded code under ThreadSanitizer.
# Every stage runs even when an earlier one failed; the run ends with one
# line per stage naming its outcome, and fails when any stage did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/arguments.sh"
usage="usage: tools/test.sh"
help="Installs what is missing, builds build/, build-host/ and build-tsan/ and
runs every test (about 20 minutes). One test after a build:
ctest --test-dir build -R NAME --output-on-failure"
check_arguments 0 0 "$@"
cd "$root"

bash tools/setup.sh
source tools/versions.sh
source tools/windows-build.sh
source tools/stages.sh

wine_stage() {
  configure_windows_build build
  cmake --build build
  ctest --test-dir build --output-on-failure -j "$(nproc)"
}

sanitizer_stage() {
  cmake -S . -B build-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-$clang_version \
    -DCMAKE_CXX_COMPILER=clang++-$clang_version -DTILLVO_SANITIZE=ON
  cmake --build build-host
  ctest --test-dir build-host --output-on-failure -j "$(nproc)"
}

# Wine cannot run ThreadSanitizer: the scheduler and the heartbeat
# controller run their thread tests on the host, on the portable primitives.
# A reported race fails the test run.
threads_stage() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-$clang_version \
    -DCMAKE_CXX_COMPILER=clang++-$clang_version -DTILLVO_TSAN=ON
  cmake --build build-tsan
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan \
    --output-on-failure -j "$(nproc)"
}

run_stage "Windows build under Wine (build/)" wine_stage
run_stage "sanitizers (build-host/)" sanitizer_stage
run_stage "threads under ThreadSanitizer (build-tsan/)" threads_stage
report_stages
