#!/usr/bin/env bash
# Sets up what is missing, builds, and writes the Windows Installer package
# build/tillvo-<version>-x64.msi from the shippable folder, its programs
# stripped of debug information. The version is the project's.
#
#   tools/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
# The msi target ends by printing the package's path.
output=$(cmake --build build --target msi)
package=$(echo "$output" | grep -E '/tillvo-[^/]*-x64\.msi$' | tail -1)
[ -n "$package" ] || { echo "$output"; echo "package.sh: no package was written" >&2; exit 1; }
echo "package: $package ($(du -h "$package" | cut -f1))"
