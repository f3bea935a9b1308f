#!/usr/bin/env bash
# The build against a real engine (TILLVO_ENGINE_DIR, TILLVO_PLUGINS_DIR,
# TILLVO_MSVC_RUNTIME_DIR), with an engine folder and a plugin folder laid
# out as their releases ship them, made from this build's stand-ins: each
# DLL with an import library written by the toolchain's dlltool, the engine's
# data beside it, the plugins built as MSVC builds them with its dynamic
# runtime (importing a stand-in VCRUNTIME140.dll). Checks that configuring
# names what a folder lacks; that one build folder switched from the
# stand-in to the real engine and back ships exactly what each configuration
# names; that a missing runtime library stops the build, naming it and who
# imports it; that the real-engine package has the product's identity; that
# given files changed after a build are checked again by the next package
# build, also with older times (a plugin whose imports nothing ships stops
# it, a serviced runtime library reaches the package); that switching back
# leaves no package of the other configuration. Its
# stripped install (<work folder>/installed) is what the package test
# installs and runs.
set -uo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: real_engine_build_test.sh SOURCE STANDIN_BUILD WORK VERSION"
check_arguments 4 4 "$@"
given_folder source_dir "source folder" "$1" CMakeLists.txt
given_folder standin_build "stand-in build folder" "$2" CMakeCache.txt
version=$4
work_folder work "$3"
export LC_ALL=C.UTF-8

source "$source_dir/tools/testbed/checks.sh"

plugins='connectivity_plus_plugin local_auth_windows_plugin
print_bluetooth_thermal_plugin printing_plugin screen_retriever_windows_plugin
url_launcher_windows_plugin window_manager_plugin'
msvc_standins=$standin_build/msvc-runtime-standins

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

rm -rf "$work/engine" "$work/plugins" "$work/runtime" "$work/misconfigured" \
  "$work/installed"
mkdir -p "$work/engine" "$work/plugins" "$work/runtime"
with_import_library "$standin_build/tillvo/flutter_windows.dll" \
  "$work/engine/flutter_windows.dll.lib" || fail "engine import library"
# The engine's data differs from the stand-in's: a program of its own and a
# file the stand-in has not.
cp -r "$source_dir/engine_standin/data" "$work/engine/data"
echo "# the real engine's program" >>"$work/engine/data/app.so"
echo notices >"$work/engine/data/flutter_assets/NOTICES.Z"
for plugin in $plugins; do
  with_import_library "$msvc_standins/plugins/$plugin.dll" \
    "$work/plugins/$plugin.lib" || fail "$plugin import library"
done
cp "$msvc_standins/runtime/VCRUNTIME140.dll" "$work/runtime/" ||
  fail "no stand-in VCRUNTIME140.dll"

# configure <build folder> [options...]
configure() {
  local build=$1
  shift
  cmake -S "$source_dir" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    "$@" >"$work/configure.out" 2>&1
}
real=(-DTILLVO_ENGINE_DIR="$work/engine" -DTILLVO_PLUGINS_DIR="$work/plugins")
standin=(-DTILLVO_ENGINE_DIR= -DTILLVO_PLUGINS_DIR= -DTILLVO_MSVC_RUNTIME_DIR=)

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
configure_fails "connectivity_plus_plugin.dll, connectivity_plus_plugin.lib, local_auth_windows_plugin.dll" \
  -DTILLVO_ENGINE_DIR="$work/engine"
mv "$work/plugins/printing_plugin.lib" "$work/printing_plugin.lib"
configure_fails printing_plugin.lib "${real[@]}"
mv "$work/printing_plugin.lib" "$work/plugins/printing_plugin.lib"

build=$work/build
shippable=$build/tillvo
# build_as <what> <options...>: the one build folder configured and built.
build_as() {
  local what=$1
  shift
  configure "$build" "$@" ||
    { cat "$work/configure.out"; fail "configuring $what failed"; finish "real-engine build"; }
  cmake --build "$build" --target shippable >"$work/build.out" 2>&1
}
# expect_shipped <what> <data folder> <file>...: the shippable folder holds
# exactly tillvo.exe, the given files and the data folder's, with the given
# content.
expect_shipped() {
  local what=$1 data=$2 listed expected file
  shift 2
  listed=$(cd "$shippable" && find . -type f | sed 's|^\./||' | sort)
  expected=$( (cd "$data/.." && find data -type f; echo tillvo.exe
    for file in "$@"; do basename "$file"; done) | sort)
  [ "$listed" = "$expected" ] ||
    fail "$what: the shippable folder holds: $(echo "$listed" | tr '\n' ' ')"
  for file in "$@"; do
    cmp -s "$shippable/$(basename "$file")" "$file" ||
      fail "$what: the shipped $(basename "$file") is not $file"
  done
  while read -r file; do
    cmp -s "$shippable/$file" "$data/../$file" ||
      fail "$what: the shipped $file is not the given one"
  done < <(cd "$data/.." && find data -type f)
}
standin_files() {
  echo "$build/bin/flutter_windows.dll"
  for plugin in $plugins; do echo "$build/bin/$plugin.dll"; done
}

# The folder first builds with the stand-in, as the test, run and package
# commands configure it.
build_as "the stand-in" "${standin[@]}" ||
  { tail -30 "$work/build.out"; fail "the stand-in build failed"; }
mapfile -t files < <(standin_files)
expect_shipped "stand-in" "$source_dir/engine_standin/data" "${files[@]}"

# Switched to the real engine, whose plugins import the MSVC runtime: without
# the runtime folder the build stops and names the library and who imports
# it, for each importer.
build_as "the real engine without a runtime folder" "${real[@]}" &&
  fail "built though the plugins' VCRUNTIME140.dll is not shipped"
for plugin in $plugins; do
  grep -qF "VCRUNTIME140.dll (imported by $plugin.dll)" "$work/build.out" ||
    fail "no message naming VCRUNTIME140.dll imported by $plugin.dll: $(tail -20 "$work/build.out")"
done

build_as "the real engine" "${real[@]}" -DTILLVO_MSVC_RUNTIME_DIR="$work/runtime" ||
  { tail -30 "$work/build.out"; fail "the real-engine build failed"; finish "real-engine build"; }
mapfile -t files < <(echo "$work/engine/flutter_windows.dll"
  echo "$work/runtime/VCRUNTIME140.dll"
  for plugin in $plugins; do echo "$work/plugins/$plugin.dll"; done)
expect_shipped "real engine" "$work/engine/data" "${files[@]}"
grep -qE 'plugin_standin\.cc|flutter_windows_standin|standin_engine\.cc' \
  "$build/build.ninja" && fail "the build makes stand-ins"
imports=$(x86_64-w64-mingw32-objdump -p "$shippable/tillvo.exe")
grep -q 'DLL Name: flutter_windows.dll' <<<"$imports" ||
  fail "tillvo.exe does not import flutter_windows.dll"

# The hardening flags of what ships: the project's own file must have them;
# a given file without ASLR, high-entropy ASLR and NX (a copy of the given
# engine with them cleared) is named on one warning line and passes.
hardening=$source_dir/runner/tests/hardening_test.py
python3 "$hardening" "$shippable" tillvo.exe >"$work/hardening.out" ||
  fail "real engine: $(grep '^FAIL' "$work/hardening.out")"
rm -rf "$work/weak"
cp -r "$shippable" "$work/weak"
clear_hardening "$work/weak/flutter_windows.dll"
python3 "$hardening" "$work/weak" tillvo.exe >"$work/weak.out" ||
  fail "a given engine without the flags failed the check"
[ "$(grep -c 'flutter_windows.dll' "$work/weak.out")" = 1 ] &&
  grep -qxF 'WARNING: flutter_windows.dll: given file: DYNAMIC_BASE (ASLR) missing; HIGH_ENTROPY_VA missing; NX_COMPAT missing' "$work/weak.out" ||
  fail "no warning line naming the given engine: $(cat "$work/weak.out")"
clear_hardening "$work/weak/tillvo.exe"
python3 "$hardening" "$work/weak" tillvo.exe >"$work/weak.out" &&
  fail "tillvo.exe without the flags passed the check"

# What the real-engine package installs, and the package: the product's
# identity, the runtime library carried.
cmake --install "$build" --prefix "$work/installed" --strip >/dev/null ||
  fail "cmake --install --strip failed"
[ -f "$work/installed/VCRUNTIME140.dll" ] || fail "the install lacks VCRUNTIME140.dll"
cmake --build "$build" --target msi >"$work/msi.out" 2>&1 ||
  { tail -20 "$work/msi.out"; fail "the msi target failed"; }
package=$build/tillvo-$version-x64.msi
msiinfo export "$package" Property 2>/dev/null | tr -d '\r' >"$work/properties.txt" ||
  fail "no package $(basename "$package")"
grep -qx $'ProductName\ttillvo' "$work/properties.txt" ||
  fail "the real-engine package is not named tillvo"
grep -qx $'UpgradeCode\t{6F1D2C3E-8A4B-4E57-9C21-7D0B5E3A9F14}' "$work/properties.txt" ||
  fail "the real-engine package has not the product's UpgradeCode"

# Given files replaced after that build, with times older than the build's
# files, as a release unpacked over the last one leaves them (its import
# libraries unchanged). A plugin that imports a library nothing ships stops
# the next package build, which names it.
older_time=2001-01-01
cp -p "$work/plugins/printing_plugin.dll" "$work/printing_plugin.dll.good"
printf 'LIBRARY VCRUNTIME999.dll\nEXPORTS\nf\n' >"$work/vcruntime999.def"
x86_64-w64-mingw32-dlltool -d "$work/vcruntime999.def" -D VCRUNTIME999.dll \
  -l "$work/libvcruntime999.a"
echo 'void f(void); int entry(void) { f(); return 0; }' >"$work/plugin.c"
x86_64-w64-mingw32-gcc -shared -o "$work/plugins/printing_plugin.dll" \
  "$work/plugin.c" "$work/libvcruntime999.a" || fail "no plugin importing VCRUNTIME999.dll"
touch -d $older_time "$work/plugins/printing_plugin.dll"
cmake --build "$build" --target msi >"$work/msi-changed-plugin.out" 2>&1 &&
  fail "a package was built with a plugin that imports VCRUNTIME999.dll"
tr -s ' \n' ' ' <"$work/msi-changed-plugin.out" |
  grep -qF "VCRUNTIME999.dll (imported by printing_plugin.dll)" ||
  fail "no message naming VCRUNTIME999.dll: $(tail -20 "$work/msi-changed-plugin.out")"
cp -p "$work/printing_plugin.dll.good" "$work/plugins/printing_plugin.dll"
# A serviced runtime library (here the same with a byte more at its end)
# reaches the package.
cat "$msvc_standins/runtime/VCRUNTIME140.dll" - <<<"serviced" >"$work/runtime/VCRUNTIME140.dll"
touch -d $older_time "$work/runtime/VCRUNTIME140.dll"
cmake --build "$build" --target msi >"$work/msi-serviced.out" 2>&1 ||
  { tail -20 "$work/msi-serviced.out"; fail "the msi target failed with a serviced runtime"; }
rm -rf "$work/extracted"
msiextract -C "$work/extracted" "$package" >/dev/null ||
  fail "the package cannot be extracted"
cmp -s "$(find "$work/extracted" -name VCRUNTIME140.dll)" "$work/runtime/VCRUNTIME140.dll" ||
  fail "the package does not carry the serviced VCRUNTIME140.dll"

# And back: the stand-in's engine, plugins and data again, nothing of the
# real engine's left.
build_as "the stand-in again" "${standin[@]}" ||
  { tail -30 "$work/build.out"; fail "the stand-in build failed"; }
mapfile -t files < <(standin_files)
expect_shipped "stand-in again" "$source_dir/engine_standin/data" "${files[@]}"
[ ! -e "$package" ] || fail "the real-engine package is left beside the stand-in build"
finish "real-engine build"
