#!/usr/bin/env bash
# Installs what the build and its tests need on a fresh Debian machine.
# Idempotent: packages already present are not fetched again, and the
# package index is refreshed at most once per run.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth
  googletest libbenchmark-dev libmsgpack-cxx-dev
  clang libclang-rt-14-dev clang-format
  flatbuffers-compiler dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

updated=0
apt_update_once() {
  if [ "$updated" -eq 0 ]; then
    as_root apt-get update -qq
    updated=1
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update_once
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# flatbuffers is built from Debian's source package by the cross compiler;
# the host flatc of the same version generates code from the schemas.
deps_dir=$(cd "$(dirname "$0")/.." && pwd)/.deps
if ! compgen -G "$deps_dir/flatbuffers-*/src/idl_parser.cpp" >/dev/null; then
  if ! grep -rqsE '^(deb-src|Types: *deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "setup: adding the source entry of Debian's main archive"
    # The first stanza of debian.sources is the main archive.
    awk 'BEGIN { RS=""; ORS="\n\n" } NR == 1 { sub(/Types: *deb/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources |
      as_root tee /etc/apt/sources.list.d/tillvo-deb-src.sources >/dev/null
    updated=0
  fi
  apt_update_once
  mkdir -p "$deps_dir"
  (cd "$deps_dir" && apt-get source -qq flatbuffers >/dev/null 2>&1)
  compgen -G "$deps_dir/flatbuffers-*/src/idl_parser.cpp" >/dev/null
fi
