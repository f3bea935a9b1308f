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
  flatbuffers-compiler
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
