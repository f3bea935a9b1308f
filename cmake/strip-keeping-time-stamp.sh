#!/usr/bin/env bash
# Strips a Windows image in place, as `cmake --install --strip` asks, and
# keeps its time stamp: MinGW's strip writes the time of the strip into
# the PE header, yet a dump written under Wine, which leaves out the
# CodeView record that the strip keeps, knows a module by that stamp
# alone. binutils writes SOURCE_DATE_EPOCH instead of the time when set.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -f "${!#}" ]; then
  echo "usage: strip-keeping-time-stamp.sh [STRIP OPTION...] IMAGE" >&2
  exit 2
fi
image=${!#}
header=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
stamp=$(od -An -tu4 -j$((header + 8)) -N4 "$image" | tr -d ' ')
SOURCE_DATE_EPOCH=$stamp exec x86_64-w64-mingw32-strip "$@"
