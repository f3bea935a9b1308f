#!/usr/bin/env bash
# Sets up what is missing, builds everything and runs every test: the Windows
# build under Wine, then the host build of the byte decoders under the
# sanitizers with a short fuzz run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

cmake -S . -B build-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTILLVO_SANITIZE=ON
cmake --build build-host
ctest --test-dir build-host --output-on-failure -j "$(nproc)"

# A short, bounded fuzz run of every target from its committed seeds; new
# inputs go to the build tree, never into the committed corpus.
for fuzzer in build-host/bin/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  mkdir -p "build-host/fuzz-corpus/$name" build-host/fuzz-artifacts
  status=0
  "$fuzzer" "build-host/fuzz-corpus/$name" "fuzz/corpus/$name" \
    -max_total_time="${TILLVO_FUZZ_SECONDS:-30}" -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="build-host/fuzz-artifacts/$name-" \
    >"build-host/fuzz-$name.log" 2>&1 || status=$?
  echo "$name: $(grep -E '^stat::number_of_executed_units' "build-host/fuzz-$name.log")"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "build-host/fuzz-$name.log"
    exit "$status"
  fi
done
