#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, creating
# the prefix on first use. Set TILLVO_XVFB=1 to give the program a display.
set -euo pipefail

program=$1
build_dir=${TILLVO_BUILD_DIR:-$(cd "$(dirname "$program")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree=;mshtml="}

# Tests run in parallel; only one of them may boot a new prefix.
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
) 9>"$build_dir/wine-prefix.lock"

if [ "${TILLVO_XVFB:-0}" = 1 ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" wine "$@"
fi
exec wine "$@"
