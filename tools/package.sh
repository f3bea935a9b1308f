#!/usr/bin/env bash
# Sets up what is missing, builds, and writes a Windows Installer package
# of the shippable folder, its programs stripped of debug information.
#
#   tools/package.sh [--engine-dir DIR --plugins-dir DIR
#                     [--msvc-runtime-dir DIR]]
#                    [--certificate FILE.p12 [--password-file FILE]
#                     [--timestamp-url URL]]
#
# With a real engine (--engine-dir, --plugins-dir and, when the libraries
# import the MSVC runtime, --msvc-runtime-dir: the folders the build's
# TILLVO_ENGINE_DIR, TILLVO_PLUGINS_DIR and TILLVO_MSVC_RUNTIME_DIR name),
# built in build-real-engine/, the package is the product's:
# tillvo-<version>-x64.msi, what tills get. Without, it is the stand-in
# build's, from build/, with a name, UpgradeCode and file name of its own
# (tillvo-stand-in-engine-<version>-x64.msi): it never replaces the product.
#
# With --certificate (a PKCS#12 file) tillvo.exe, the libraries the build
# makes and the package are signed with osslsigncode (SHA-256), time-stamped
# by the RFC 3161 server --timestamp-url when given. The certificate's
# password comes from --password-file or the environment variable
# TILLVO_SIGNING_PASSWORD, never from the command line. Arguments are
# checked before anything is built (exit code 2 with a usage line).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: tools/package.sh [--engine-dir DIR --plugins-dir DIR [--msvc-runtime-dir DIR]] [--certificate FILE.p12 [--password-file FILE] [--timestamp-url URL]]"
usage_error() {
  echo "package.sh: $*" >&2
  echo "$usage" >&2
  exit 2
}

engine_dir="" plugins_dir="" runtime_dir=""
certificate="" password_file="" timestamp_url=""
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      echo "$usage"
      exit 0
      ;;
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
elif [ -n "$password_file" ] || [ -n "$timestamp_url" ]; then
  usage_error "--password-file and --timestamp-url go with --certificate"
fi

cd "$root"
bash tools/setup.sh

# Only what the arguments say signs: none of these from elsewhere.
unset TILLVO_SIGNING_CERTIFICATE TILLVO_SIGNING_PASSWORD_FILE \
  TILLVO_SIGNING_TIMESTAMP_URL
if [ -n "$certificate" ]; then
  export TILLVO_SIGNING_CERTIFICATE
  TILLVO_SIGNING_CERTIFICATE=$(realpath "$certificate")
  if [ -n "$password_file" ]; then
    export TILLVO_SIGNING_PASSWORD_FILE
    TILLVO_SIGNING_PASSWORD_FILE=$(realpath "$password_file")
  fi
  [ -z "$timestamp_url" ] || export TILLVO_SIGNING_TIMESTAMP_URL=$timestamp_url
fi

if [ -n "$engine_dir" ]; then
  build=build-real-engine
  configuration=(-DTILLVO_ENGINE_DIR="$(realpath "$engine_dir")"
    -DTILLVO_PLUGINS_DIR="$(realpath "$plugins_dir")"
    -DTILLVO_MSVC_RUNTIME_DIR="${runtime_dir:+$(realpath "$runtime_dir")}")
else
  build=build
  configuration=(-DTILLVO_ENGINE_DIR= -DTILLVO_PLUGINS_DIR=
    -DTILLVO_MSVC_RUNTIME_DIR=)
fi
source tools/windows-build.sh
configure_windows_build "$build" "${configuration[@]}" >/dev/null
# The msi target ends by printing the package's path.
output=$(cmake --build "$build" --target msi) ||
  { echo "$output"; echo "package.sh: the build failed" >&2; exit 1; }
package=$(echo "$output" | grep -E '/tillvo-[^/]*-x64\.msi$' | tail -1)
[ -n "$package" ] || { echo "$output"; echo "package.sh: no package was written" >&2; exit 1; }
echo "package: $package ($(du -h "$package" | cut -f1))"
if [ -z "$engine_dir" ]; then
  echo "package.sh: the package carries the stand-in engine, under an identity of" \
    "its own: for trying the installer, never for tills"
fi
if [ -n "$certificate" ]; then
  echo "package.sh: tillvo.exe, the libraries built here and the package are signed"
else
  echo "package.sh: no --certificate given: the package and its programs are unsigned"
fi
