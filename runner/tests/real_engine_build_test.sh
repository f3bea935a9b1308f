#!/usr/bin/env bash
# The build against a real engine (TILLVO_ENGINE_DIR, TILLVO_PLUGINS_DIR),
# with an engine folder and a plugin folder laid out as their releases ship
# them, made from this build's stand-ins: each DLL with an import library
# written by the toolchain's dlltool, the engine's data beside it. Checks
# that configuring names what a folder lacks, that the build ships exactly
# the given libraries, and that the program runs.
# Usage: real_engine_build_test.sh <source folder> <stand-in build folder>
#          <work folder> <expected transcript>
set -uo pipefail
source_dir=$(cd "$1" && pwd)
standin_build=$(cd "$2" && pwd)
work=$(mkdir -p "$3" && cd "$3" && pwd)
expected_transcript=$(realpath "$4")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" LC_ALL=C.UTF-8
export WINEPREFIX=$work/prefix

source "$source_dir/tools/testbed/checks.sh"

plugins='connectivity_plus_plugin local_auth_windows_plugin
print_bluetooth_thermal_plugin printing_plugin screen_retriever_windows_plugin
url_launcher_windows_plugin window_manager_plugin'

# with_import_library <dll> <import library>: the DLL copied, and an import
# library of its exports, as an MSVC-built release has.
with_import_library() {
  local dll=$1 library=$2 name
  name=$(basename "$dll")
  cp "$dll" "$(dirname "$library")/"
  {
    echo "LIBRARY $name"
    echo "EXPORTS"
    x86_64-w64-mingw32-objdump -p "$dll" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^\s*\[ *[0-9]*\] //p'
  } >"$work/exports.def"
  x86_64-w64-mingw32-dlltool -d "$work/exports.def" -D "$name" -l "$library"
}

rm -rf "$work/engine" "$work/plugins" "$work/misconfigured"
mkdir -p "$work/engine" "$work/plugins"
with_import_library "$standin_build/tillvo/flutter_windows.dll" \
  "$work/engine/flutter_windows.dll.lib" || fail "engine import library"
cp -r "$source_dir/engine_standin/data" "$work/engine/data"
for plugin in $plugins; do
  with_import_library "$standin_build/tillvo/$plugin.dll" \
    "$work/plugins/$plugin.lib" || fail "$plugin import library"
done

# configure <build folder> [options...]
configure() {
  local build=$1
  shift
  cmake -S "$source_dir" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DTILLVO_ENGINE_DIR="$work/engine" "$@" >"$work/configure.out" 2>&1
}

# Without the plugins, or with one import library missing, configuring stops
# and names what is missing.
# configure_fails <missing text> [options...]
configure_fails() {
  local missing=$1
  shift
  rm -rf "$work/misconfigured"
  configure "$work/misconfigured" "$@" && fail "configured without $missing"
  tr -s ' \n' ' ' <"$work/configure.out" | grep -qF "lacks: $missing" ||
    fail "no message naming $missing: $(cat "$work/configure.out")"
}
configure_fails "connectivity_plus_plugin.dll, connectivity_plus_plugin.lib, local_auth_windows_plugin.dll"
mv "$work/plugins/printing_plugin.lib" "$work/printing_plugin.lib"
configure_fails printing_plugin.lib -DTILLVO_PLUGINS_DIR="$work/plugins"
mv "$work/printing_plugin.lib" "$work/plugins/printing_plugin.lib"

# The build itself, kept between runs. No build type: the quickest to
# compile.
configure "$work/build" -DTILLVO_PLUGINS_DIR="$work/plugins" ||
  { cat "$work/configure.out"; fail "configuring failed"; finish "real-engine build"; }
cmake --build "$work/build" --target tillvo >"$work/build.out" 2>&1 ||
  { tail -30 "$work/build.out"; fail "the build failed"; finish "real-engine build"; }
shippable=$work/build/tillvo
listed=$(cd "$shippable" && find . -type f | sed 's|^\./||' | sort)
expected=$( (cd "$work/engine" && find data -type f; echo flutter_windows.dll
  echo tillvo.exe; for plugin in $plugins; do echo "$plugin.dll"; done) | sort)
[ "$listed" = "$expected" ] || fail "shippable folder holds: $(echo "$listed" | tr '\n' ' ')"
cmp -s "$shippable/flutter_windows.dll" "$work/engine/flutter_windows.dll" ||
  fail "the shipped engine is not the given one"
for plugin in $plugins; do
  cmp -s "$shippable/$plugin.dll" "$work/plugins/$plugin.dll" ||
    fail "the shipped $plugin.dll is not the given one"
done
grep -qE 'plugin_standin\.cc|flutter_windows_standin|standin_engine\.cc' \
  "$work/build/build.ninja" && fail "the build makes stand-ins"
imports=$(x86_64-w64-mingw32-objdump -p "$shippable/tillvo.exe")
grep -q 'DLL Name: flutter_windows.dll' <<<"$imports" ||
  fail "tillvo.exe does not import flutter_windows.dll"

# The result runs: the given engine plays the default script.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
transcript=$work/run.transcript
rm -f "$transcript"
(cd "$shippable" && TILLVO_STANDIN_TRANSCRIPT="Z:${transcript//\//\\}" \
  TILLVO_STANDIN_CLOSE_AFTER_MS=200 timeout 120 \
  xvfb-run -a -s "-screen 0 1920x1080x24" \
  bash -c 'wine tillvo.exe "$@"; code=$?; wineserver -k; exit $code' \
  run plain "two words" "" "Kassa ö€" >"$work/run.out" 2>"$work/run.err")
code=$?
[ $code = 0 ] || fail "tillvo.exe: exit code $code; $(cat "$work/run.err")"
expect_no_breach "$work/run.err" tillvo.exe
sed -i 's/\r$//' "$transcript" 2>/dev/null
diff -u "$expected_transcript" "$transcript" || fail "transcript differs"
finish "real-engine build"
