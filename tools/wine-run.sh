#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix that belongs to the build
# tree, creating the prefix on first use. With TILLVO_XVFB=1 the program gets
# an X server of its own, 1920x1080.
set -euo pipefail

program=$1
build_dir=${TILLVO_BUILD_DIR:-$(cd "$(dirname "$program")/.." && pwd)}
export WINEDEBUG=${WINEDEBUG:--all}
# Without its debugger, Wine ends a crashed program with a failing exit
# code; with it, the exit code can be 0.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree=;mshtml=;winedbg.exe=d"}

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
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
) 9>"$WINEPREFIX.lock"

if [ "${TILLVO_XVFB:-0}" = 1 ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c 'status=0; wine "$@" || status=$?; wineserver -k; exit $status' \
    wine-run "$@"
fi
exec wine "$@"
