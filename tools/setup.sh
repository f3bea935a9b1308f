#!/usr/bin/env bash
# Installs what the build and its tests need on a fresh Debian machine.
# Idempotent: packages already present are not fetched again, and the
# package index is refreshed at most once per run. Runs as root, or as a
# user who may use sudo.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
source "$tools/arguments.sh"
usage="usage: tools/setup.sh"
help="Installs the Debian packages the build, its tests and runs need, and
unpacks Debian's flatbuffers source package into .deps/."
check_arguments 0 0 "$@"
source "$tools/versions.sh"

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix
  wine wine64 fonts-wine xvfb xauth imagemagick
  googletest libbenchmark-dev libmsgpack-cxx-dev
  "clang-$clang_version" "libclang-rt-$clang_version-dev" clang-format
  "lld-$clang_version"
  flatbuffers-compiler python3-flatbuffers dpkg-dev
  wixl msitools osslsigncode
)

fail() {
  echo "setup: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    fail "not root and no sudo: cannot run $*"
  fi
}

updated=0
apt_update_once() {
  if [ "$updated" -eq 0 ]; then
    as_root apt-get update -qq || fail "apt-get update failed"
    updated=1
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update_once
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    fail "apt-get install ${missing[*]} failed"
fi

# Adds a source entry for the main archive, copied from its binary entry, in
# whichever form this machine's apt sources take.
add_source_entry() {
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [ -f "$deb822" ] && grep -qE '^Types:.*\bdeb\b' "$deb822"; then
    # The first stanza of debian.sources is the main archive.
    awk 'BEGIN { RS=""; ORS="\n\n" } NR == 1 { sub(/Types: *deb/, "Types: deb-src"); print }' \
      "$deb822" | as_root tee /etc/apt/sources.list.d/tillvo-deb-src.sources >/dev/null
  elif grep -qsE '^deb ' /etc/apt/sources.list; then
    grep -m1 -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/tillvo-deb-src.list >/dev/null
  else
    fail "no apt source entry of the main archive to copy a deb-src entry from"
  fi
}

# flatbuffers is built from Debian's source package by the cross compiler;
# the host flatc of the same version generates code from the schemas.
deps_dir=$(cd "$tools/.." && pwd)/.deps
if ! compgen -G "$deps_dir/flatbuffers-*/src/idl_parser.cpp" >/dev/null; then
  if ! grep -rqsE '^(deb-src|Types: *deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "setup: adding the source entry of Debian's main archive"
    add_source_entry
    updated=0
  fi
  apt_update_once
  mkdir -p "$deps_dir"
  log=$(mktemp)
  if ! (cd "$deps_dir" && apt-get source -qq flatbuffers >"$log" 2>&1); then
    cat "$log" >&2
    rm -f "$log"
    fail "apt-get source flatbuffers failed"
  fi
  rm -f "$log"
  compgen -G "$deps_dir/flatbuffers-*/src/idl_parser.cpp" >/dev/null ||
    fail "flatbuffers sources unpacked without src/idl_parser.cpp"
fi
