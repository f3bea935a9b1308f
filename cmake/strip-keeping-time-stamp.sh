#!/usr/bin/env bash
# Strips a Windows image in place, as `cmake --install --strip` asks, and
# keeps its time stamp: MinGW's strip writes the time of the strip into
# the PE header, yet a dump written under Wine, which leaves out the
# CodeView record that the strip keeps, knows a module by that stamp
# alone. binutils writes SOURCE_DATE_EPOCH instead of the time when set.
set -euo pipefail
source "$(dirname "$0")/../tools/arguments.sh"
usage="usage: strip-keeping-time-stamp.sh [STRIP OPTION...] IMAGE"
help="Runs MinGW's strip on IMAGE with the options given, keeping the time
stamp of its PE header."
case ${1:-} in
  -h | --help) show_help ;;
esac
[ $# -ge 1 ] || usage_error "missing the image"
[ -f "${!#}" ] || usage_error "no image ${!#}"
image=${!#}
header=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
stamp=$(od -An -tu4 -j$((header + 8)) -N4 "$image" | tr -d ' ')
SOURCE_DATE_EPOCH=$stamp exec x86_64-w64-mingw32-strip "$@"
