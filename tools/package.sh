#!/usr/bin/env bash
# Sets up what is missing, builds, and writes a Windows Installer package
# of the shippable folder, its programs stripped of debug information.
# Arguments are checked before anything is built (exit code 2 with a usage
# line); `--help` explains each option.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: tools/package.sh [--engine-dir DIR --plugins-dir DIR [--msvc-runtime-dir DIR]] [--certificate FILE.p12 [--password-file FILE] [--timestamp-url URL] [--sign-given]]"
help="
Without --engine-dir: the stand-in build's package, from build/, under an
identity of its own (tillvo-stand-in-engine-<version>-x64.msi), for trying
the installer; it never replaces the product and never goes to tills.

  --engine-dir DIR        a real engine's folder: flutter_windows.dll, its
                          import library flutter_windows.dll.lib and data\\
                          (icudtl.dat, app.so, flutter_assets\\). Builds the
                          product's package, tillvo-<version>-x64.msi, in
                          build-real-engine/.
  --plugins-dir DIR       the real plugins' folder: each of the seven plugin
                          libraries <name>.dll with its import library
                          <name>.lib. Needed with --engine-dir.
  --msvc-runtime-dir DIR  the folder of the MSVC runtime libraries the given
                          libraries import (VCRUNTIME140.dll, MSVCP140.dll,
                          ...; the Visual C++ redistributable's x64 folder).
                          Only the runtime's own files are taken from it,
                          and only those something imports.
  --certificate FILE.p12  signs tillvo.exe, the libraries the build makes and
                          the package (osslsigncode, SHA-256).
  --password-file FILE    the certificate's password, the file's first line;
                          otherwise from TILLVO_SIGNING_PASSWORD. Never on
                          the command line.
  --timestamp-url URL     an RFC 3161 time-stamp server; without one the
                          signatures stop verifying when the certificate
                          expires (one warning line says so).
  --sign-given            signs the given engine, plugins and runtime
                          libraries too, those that carry no signature; a
                          signed file keeps its publisher's signature.
  -h, --help              this text.

Every given file is checked on every build as Windows' loader would load
it: each shipped program and library must be x64, and each function it
imports (delay-loaded ones too) must be exported by a shipped file or come
from a library of Windows, or the build stops naming the file, the
function and who imports it. Relative paths
are taken from the current folder. Every warning line of the build is
shown (a given file without ASLR or NX, signatures without a time-stamp),
and the package's path at the end."
usage_error() {
  echo "package.sh: $*" >&2
  echo "$usage" >&2
  exit 2
}

engine_dir="" plugins_dir="" runtime_dir=""
certificate="" password_file="" timestamp_url="" sign_given=0
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      echo "$usage"
      echo "$help"
      exit 0
      ;;
    --sign-given) sign_given=1; shift ;;
    --engine-dir | --plugins-dir | --msvc-runtime-dir | --certificate | \
      --password-file | --timestamp-url)
      [ $# -ge 2 ] && [ -n "$2" ] || usage_error "$1 needs a value"
      case $1 in
        --engine-dir) engine_dir=$2 ;;
        --plugins-dir) plugins_dir=$2 ;;
        --msvc-runtime-dir) runtime_dir=$2 ;;
        --certificate) certificate=$2 ;;
        --password-file) password_file=$2 ;;
        --timestamp-url) timestamp_url=$2 ;;
      esac
      shift 2
      ;;
    --password | --password=* | --pass)
      usage_error "a password is never given on the command line:" \
        "use --password-file or TILLVO_SIGNING_PASSWORD"
      ;;
    *) usage_error "unknown argument $1" ;;
  esac
done

for folder in "$engine_dir" "$plugins_dir" "$runtime_dir"; do
  [ -z "$folder" ] || [ -d "$folder" ] || usage_error "no folder $folder"
done
if [ -n "$engine_dir" ]; then
  [ -n "$plugins_dir" ] ||
    usage_error "--engine-dir needs --plugins-dir, the real plugins' folder"
elif [ -n "$plugins_dir" ] || [ -n "$runtime_dir" ]; then
  usage_error "--plugins-dir and --msvc-runtime-dir go with --engine-dir"
fi
if [ -n "$certificate" ]; then
  [ -f "$certificate" ] || usage_error "no certificate file $certificate"
  if [ -n "$password_file" ]; then
    [ -f "$password_file" ] || usage_error "no password file $password_file"
  elif [ -z "${TILLVO_SIGNING_PASSWORD+set}" ]; then
    usage_error "--certificate needs its password from --password-file" \
      "or TILLVO_SIGNING_PASSWORD"
  fi
elif [ -n "$password_file" ] || [ -n "$timestamp_url" ] || [ $sign_given = 1 ]; then
  usage_error "--password-file, --timestamp-url and --sign-given go with --certificate"
fi
# Paths are the caller's, taken before the work moves to the repository.
for path in engine_dir plugins_dir runtime_dir certificate password_file; do
  [ -z "${!path}" ] || printf -v "$path" %s "$(realpath "${!path}")"
done

# Only what the arguments say signs: none of these from elsewhere.
unset TILLVO_SIGNING_CERTIFICATE TILLVO_SIGNING_PASSWORD_FILE \
  TILLVO_SIGNING_TIMESTAMP_URL TILLVO_SIGNING_GIVEN
if [ -n "$certificate" ]; then
  export TILLVO_SIGNING_CERTIFICATE=$certificate
  [ -z "$password_file" ] || export TILLVO_SIGNING_PASSWORD_FILE=$password_file
  [ -z "$timestamp_url" ] || export TILLVO_SIGNING_TIMESTAMP_URL=$timestamp_url
  [ $sign_given = 0 ] || export TILLVO_SIGNING_GIVEN=1
fi

cd "$root"
bash tools/setup.sh

if [ -n "$engine_dir" ]; then
  build=build-real-engine
  configuration=(-DTILLVO_ENGINE_DIR="$engine_dir"
    -DTILLVO_PLUGINS_DIR="$plugins_dir"
    -DTILLVO_MSVC_RUNTIME_DIR="$runtime_dir")
else
  build=build
  configuration=(-DTILLVO_ENGINE_DIR= -DTILLVO_PLUGINS_DIR=
    -DTILLVO_MSVC_RUNTIME_DIR=)
fi
source tools/windows-build.sh
# A configuration that fails says what the folders lack, without CMake's
# call stacks, and leaves the build folder as it was: removed when this run
# made it, its cache put back otherwise.
configured_before=0
if [ -f "$build/CMakeCache.txt" ]; then
  configured_before=1
  cp "$build/CMakeCache.txt" "$build/CMakeCache.txt.before"
fi
if ! configure_windows_build "$build" "${configuration[@]}" >"$build.configure.out" 2>&1; then
  echo "package.sh: the build cannot be configured:" >&2
  awk '/^CMake Error/ { on = 1; next } /^Call Stack|^$/ { if (on) print ""; on = 0 }
    on { sub(/^  /, ""); print }' "$build.configure.out" >&2
  if [ $configured_before = 1 ]; then
    mv "$build/CMakeCache.txt.before" "$build/CMakeCache.txt"
  else
    rm -rf "$build"
  fi
  rm -f "$build.configure.out"
  exit 1
fi
rm -f "$build.configure.out" "$build/CMakeCache.txt.before"
# The msi target ends by printing the package's path. Ninja keeps a step's
# output to itself unless it fails: its warning lines (a given file without
# hardening, signatures without a time-stamp) are shown here.
output=$(cmake --build "$build" --target msi 2>&1) ||
  { echo "$output"; echo "package.sh: the build failed" >&2; exit 1; }
grep -i 'warning:' <<<"$output" >&2 || true
package=$(echo "$output" | grep -E '/tillvo-[^/]*-x64\.msi$' | tail -1)
[ -n "$package" ] || { echo "$output"; echo "package.sh: no package was written" >&2; exit 1; }
echo "package: $package ($(du -h "$package" | cut -f1))"
# Beside it, the unstripped programs and libraries it ships, for reading
# the dumps of this release (tools/read_dump.sh).
symbols_zip=$(realpath -m "${package%-x64.msi}-symbols.zip")
rm -f "$symbols_zip"
(cd "$build/symbols" && python3 -m zipfile -c "$symbols_zip" ./*)
echo "symbols: $symbols_zip ($(du -h "$symbols_zip" | cut -f1))"
if [ -z "$engine_dir" ]; then
  echo "package.sh: the package carries the stand-in engine, under an identity of" \
    "its own: for trying the installer, never for tills"
fi
if [ -n "$certificate" ] && [ $sign_given = 1 ]; then
  echo "package.sh: every program and library in the package and the package are signed"
elif [ -n "$certificate" ]; then
  echo "package.sh: tillvo.exe, the libraries built here and the package are signed;" \
    "given files keep what they carry (--sign-given signs the unsigned ones)"
else
  echo "package.sh: no --certificate given: the package and its programs are unsigned"
fi
