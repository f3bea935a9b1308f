#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix that belongs to the build
# tree, creating the prefix on first use. With TILLVO_XVFB=1 the program gets
# an X server of its own, 1920x1080. CTest runs the test programs through
# it. Overrides the caller gives in WINEDLLOVERRIDES are added to the
# project's (tools/wine-env.sh).
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
source "$tools/arguments.sh"
usage="usage: tools/wine-run.sh PROGRAM.exe [ARGUMENT...]"
help="ARGUMENTs go to the program. The prefix is <build>/wine-prefix, or
<build>/wine-prefix-display with TILLVO_XVFB=1, where <build> is
TILLVO_BUILD_DIR or else the folder above the program's; WINEPREFIX
overrides it."
[ $# -ge 1 ] || usage_error "missing the program"
case $1 in
  -h | --help) show_help ;;
  -*) usage_error "unknown option $1" ;;
esac
[ -f "$1" ] || usage_error "no program $1"

program=$1
build_dir=${TILLVO_BUILD_DIR:-$(cd "$(dirname "$program")/.." && pwd)}
extra_overrides=${WINEDLLOVERRIDES:-}
source "$tools/wine-env.sh"
WINEDLLOVERRIDES+=${extra_overrides:+;$extra_overrides}

# A Wine desktop takes its screen from the first program that starts it. So
# window programs get a prefix of their own, whose server (and desktop) ends
# with the program's X server; the build runs them one at a time.
if [ "${TILLVO_XVFB:-0}" = 1 ]; then
  export WINEPREFIX=${WINEPREFIX:-$build_dir/wine-prefix-display}
else
  export WINEPREFIX=${WINEPREFIX:-$build_dir/wine-prefix}
fi

# Tests run in parallel; only one of them may boot a new prefix.
(
  flock 9
  boot_prefix
) 9>"$WINEPREFIX.lock"

if [ "${TILLVO_XVFB:-0}" = 1 ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c 'status=0; wine "$@" || status=$?; wineserver -k; exit $status' \
    wine-run "$@"
fi
exec wine "$@"
