# Configures the Windows build folder, sourced by the tools that build it.
# The toolchain is given only when the folder is new: CMake keeps it in the
# cache and warns about it when it is given again.
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
sourced_only "source tools/windows-build.sh (configure_windows_build FOLDER)" "$@"

# configure_windows_build <build folder> [cmake option...]
configure_windows_build() {
  local build=$1 root
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local toolchain=()
  [ -f "$build/CMakeCache.txt" ] ||
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${toolchain[@]}" "$@"
}
