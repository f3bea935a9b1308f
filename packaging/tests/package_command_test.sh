#!/usr/bin/env bash
# tools/package.sh's argument checks, which run before anything is set up
# or built: the script runs from a copy of the tools folder whose set-up
# step only says that it was reached, with the signing paths it was given.
# The warning lines of a build that succeeds reach the terminal (with a
# stand-in for the build). Then, with the real sources, what a
# person sees who names folders that lack files: one message naming what
# each folder lacks, no CMake call stack, no build folder left behind.
set -uo pipefail
source "$(dirname "$0")/../../tools/arguments.sh"
usage="usage: package_command_test.sh SOURCE WORK"
check_arguments 2 2 "$@"
given_folder source_dir "source folder" "$1" tools/package.sh
work_folder work "$2"
source "$source_dir/tools/testbed/checks.sh"

rm -rf "$work/root"
mkdir -p "$work/root/tools" "$work/folder"
cp "$source_dir/tools/package.sh" "$work/root/tools/"
printf '%s\n' '#!/usr/bin/env bash' \
  'echo "set-up reached, signing with ${TILLVO_SIGNING_CERTIFICATE:-} and ${TILLVO_SIGNING_PASSWORD_FILE:-}" >&2' \
  'exit 97' >"$work/root/tools/setup.sh"
touch "$work/cert.p12" "$work/password"
unset TILLVO_SIGNING_PASSWORD

# Each row: the expected exit code, a text the output must hold, and the
# arguments (| separated).
folder=$work/folder
cases="0|--msvc-runtime-dir DIR  the folder of the MSVC runtime|--help
0|--sign-given            signs the given engine|-h
2|unknown argument --bogus|--bogus
2|never given on the command line|--certificate|$work/cert.p12|--password|secret
2|never given on the command line|--password=secret
2|--engine-dir needs a value|--engine-dir
2|no folder $work/missing|--engine-dir|$work/missing|--plugins-dir|$folder
2|--engine-dir needs --plugins-dir|--engine-dir|$folder
2|go with --engine-dir|--plugins-dir|$folder
2|go with --engine-dir|--msvc-runtime-dir|$folder
2|no certificate file $work/missing.p12|--certificate|$work/missing.p12|--password-file|$work/password
2|needs its password|--certificate|$work/cert.p12
2|no password file $work/missing|--certificate|$work/cert.p12|--password-file|$work/missing
2|go with --certificate|--password-file|$work/password
2|go with --certificate|--timestamp-url|http://timestamp.example
2|go with --certificate|--sign-given
97|set-up reached|--engine-dir|$folder|--plugins-dir|$folder|--msvc-runtime-dir|$folder|--certificate|$work/cert.p12|--password-file|$work/password|--timestamp-url|http://timestamp.example|--sign-given
97|set-up reached|"
while IFS='|' read -r expected_code text args; do
  IFS='|' read -r -a arguments <<<"$args"
  code=0
  bash "$work/root/tools/package.sh" "${arguments[@]}" >"$work/out" 2>&1 || code=$?
  [ "$code" = "$expected_code" ] ||
    fail "package.sh $args: exit code $code, not $expected_code: $(cat "$work/out")"
  grep -qF -- "$text" "$work/out" ||
    fail "package.sh $args: no \"$text\" in: $(cat "$work/out")"
  if [ "$expected_code" = 2 ]; then
    grep -qF "usage: tools/package.sh" "$work/out" || fail "package.sh $args: no usage line"
  fi
done <<<"$cases"
# Every option of the usage line is explained in the help.
bash "$work/root/tools/package.sh" --help >"$work/help" 2>&1
for option in $(head -1 "$work/help" | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qE "^  $option " "$work/help" || fail "--help does not explain $option"
done
# The password from the environment is enough.
code=0
TILLVO_SIGNING_PASSWORD=secret bash "$work/root/tools/package.sh" \
  --certificate "$work/cert.p12" >"$work/out" 2>&1 || code=$?
[ "$code" = 97 ] || fail "the password from TILLVO_SIGNING_PASSWORD was not taken: $(cat "$work/out")"
# Relative paths are the caller's, not the repository's.
(cd "$work" && bash "$work/root/tools/package.sh" --certificate cert.p12 \
  --password-file ./password >"$work/out" 2>&1)
grep -qF "signing with $work/cert.p12 and $work/password" "$work/out" ||
  fail "relative signing paths: $(cat "$work/out")"

# A build that succeeds shows its warning lines, which ninja prints on its
# standard output with the rest: the build and its cmake
# stand in for the real ones and print what the package step prints.
rm -rf "$work/warning-root" "$work/bin"
mkdir -p "$work/warning-root/tools" "$work/warning-root/build" "$work/bin"
cp "$source_dir/tools/package.sh" "$work/warning-root/tools/"
printf '#!/usr/bin/env bash\n' >"$work/warning-root/tools/setup.sh"
printf 'configure_windows_build() { :; }\n' >"$work/warning-root/tools/windows-build.sh"
touch "$work/warning-root/build/tillvo-stand-in-engine-1.0.0+1-x64.msi"
mkdir -p "$work/warning-root/build/symbols"
printf 'unstripped' >"$work/warning-root/build/symbols/tillvo.exe"
printf '%s\n' '#!/usr/bin/env bash' 'echo "[1/2] laying out"' \
  'echo "warning: plugin.dll: given file without ASLR"' \
  'echo "make_package.sh: warning: no time-stamp server"' \
  "echo $work/warning-root/build/tillvo-stand-in-engine-1.0.0+1-x64.msi" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
PATH=$work/bin:$PATH bash "$work/warning-root/tools/package.sh" >"$work/out" 2>&1 ||
  fail "package.sh with a stand-in build failed: $(cat "$work/out")"
for text in "warning: plugin.dll: given file without ASLR" \
  "make_package.sh: warning: no time-stamp server" "package: $work/warning-root/build/"; do
  grep -qF "$text" "$work/out" || fail "a build with warnings: no \"$text\" in: $(cat "$work/out")"
done
grep -qF "laying out" "$work/out" && fail "a build that succeeds shows its progress lines"
# Beside the package, the symbols zip of the build's unstripped files.
symbols_zip=$work/warning-root/build/tillvo-stand-in-engine-1.0.0+1-symbols.zip
grep -qF "symbols: $symbols_zip (" "$work/out" ||
  fail "no line naming the symbols zip in: $(cat "$work/out")"
[ "$(python3 -c 'import sys, zipfile
print(zipfile.ZipFile(sys.argv[1]).read("tillvo.exe").decode())' "$symbols_zip" 2>/dev/null)" = unstripped ] ||
  fail "the symbols zip does not hold the build's tillvo.exe"

# An empty folder given as both: the set-up is skipped (the packages are
# there when this test runs), the sources are the real ones.
rm -rf "$work/sources" "$work/empty"
mkdir -p "$work/sources/tools" "$work/empty"
for entry in "$source_dir"/* "$source_dir/.deps"; do
  [ "$(basename "$entry")" = tools ] || [[ "$(basename "$entry")" == build* ]] ||
    ln -s "$entry" "$work/sources/"
done
for entry in "$source_dir"/tools/*; do ln -s "$entry" "$work/sources/tools/"; done
rm "$work/sources/tools/package.sh" "$work/sources/tools/setup.sh"
cp "$source_dir/tools/package.sh" "$work/sources/tools/"
printf '#!/usr/bin/env bash\n' >"$work/sources/tools/setup.sh"
code=0
(cd "$work" && bash "$work/sources/tools/package.sh" --engine-dir empty \
  --plugins-dir ./empty) >"$work/out" 2>&1 || code=$?
[ $code = 1 ] || fail "folders lacking files: exit code $code, not 1"
tr -s ' \n' ' ' <"$work/out" >"$work/out.flat"
for text in "TILLVO_ENGINE_DIR (\"$work/empty\") lacks: flutter_windows.dll, flutter_windows.dll.lib" \
  "TILLVO_PLUGINS_DIR (\"$work/empty\") lacks: connectivity_plus_plugin.dll, connectivity_plus_plugin.lib"; do
  grep -qF "$text" "$work/out.flat" || fail "folders lacking files: no \"$text\" in: $(cat "$work/out")"
done
grep -qE 'Call Stack|CMake Error' "$work/out" && fail "folders lacking files: CMake's own report: $(cat "$work/out")"
[ ! -e "$work/sources/build-real-engine" ] || fail "folders lacking files: build-real-engine/ is left"
finish "package command"
