#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the shippable tillvo.exe under
# Wine with the stand-in engine, whose default script plays the Dart side.
#
#   tools/run.sh [--script FILE] [ARGUMENT...]
#
# ARGUMENTs go to the Dart side. --script runs FILE (the stand-in's script
# format, see engine_standin/standin_script.h) instead of the default one;
# its first line must be "#!tillvo-standin-script". Arguments are checked
# before anything is built (exit code 2 with a usage line).
# With a display the window opens there and stays until it is closed.
# Without one the run gets an X server of its own with Wine's desktop on it,
# which draws the window's frame: once the script has finished, a
# screenshot is saved as a PNG and the window is closed. A script that has
# not ended, or a program that has not closed, TILLVO_RUN_SECONDS (default
# 120) after the start is stopped with a message and exit code 124.
# Otherwise the exit code is tillvo.exe's; a run in which the stand-in
# engine reported a broken rule fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TILLVO_BUILD_DIR:-$root/build}
mark='#!tillvo-standin-script'

usage_error() {
  echo "run.sh: $*" >&2
  echo "usage: tools/run.sh [--script FILE] [ARGUMENT...]" >&2
  exit 2
}

script=""
if [ "${1:-}" = --script ]; then
  [ $# -ge 2 ] || usage_error "--script needs a file"
  [ -f "$2" ] || usage_error "no script file $2"
  first_line=""
  IFS= read -r first_line <"$2" || true
  if [[ "${first_line%$'\r'}" != "$mark"* ]]; then
    echo "run.sh: $2 is not a script: its first line must be $mark" >&2
    exit 2
  fi
  script=$(realpath "$2")
  shift 2
fi

cd "$root"
bash tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$build" --target tillvo

# A copy of the shippable folder, so another script leaves the build alone.
run_dir=$build/run
rm -rf "$run_dir"
cp -r "$build/tillvo" "$run_dir"
[ -z "$script" ] || cp "$script" "$run_dir/data/app.so"
transcript=$run_dir/transcript.txt
screenshot=$run_dir/screenshot.png

export WINEPREFIX=$build/wine-prefix-run WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export TILLVO_STANDIN_TRANSCRIPT="Z:${transcript//\//\\}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

report() {
  if [ -f "$transcript" ]; then
    echo "transcript: $transcript"
  else
    echo "run.sh: no transcript: the Dart side did not run" >&2
  fi
  [ ! -f "$screenshot" ] || echo "screenshot: $screenshot"
}

# Standard error is shown and kept: the stand-in engine reports there every
# breach of its rules, and such a run fails.
errors=$run_dir/stderr.txt
fail_on_broken_rules() {
  if grep -aF 'engine rule broken: ' "$errors" >&2; then
    echo "run.sh: the engine reported the broken rules above" >&2
    [ "$status" -ne 0 ] || status=1
  fi
}

cd "$run_dir"
if [ -n "${DISPLAY:-}" ]; then
  status=0
  { wine tillvo.exe "$@" 2>&1 >&3 3>&- | tee "$errors" >&2; } 3>&1 ||
    status=$?
  report
  fail_on_broken_rules
  exit $status
fi

# Headless: Wine's own desktop, as large as the X screen, frames the window
# as a user sees it. The stand-in closes the window a little after the
# script ends; the screenshot is taken in between.
desktops='HKCU\Software\Wine\Explorer'
wine reg add "$desktops" /v Desktop /d Default /f >/dev/null 2>&1
wine reg add "$desktops\\Desktops" /v Default /d 1920x1080 /f >/dev/null 2>&1
wineserver -w
export TILLVO_STANDIN_CLOSE_AFTER_MS=3000
status=0
{ xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  transcript=$1 screenshot=$2 ticks=$(($3 * 10))
  shift 3
  wine tillvo.exe "$@" &
  app=$!
  tick=0
  ended=0
  while [ $tick -lt $ticks ] && kill -0 $app 2>/dev/null; do
    grep -q "^end of script" "$transcript" 2>/dev/null && ended=1 && break
    sleep 0.1
    tick=$((tick + 1))
  done
  if kill -0 $app 2>/dev/null; then
    sleep 0.5
    import -window root "$screenshot" || echo "run.sh: no screenshot taken" >&2
  fi
  while [ $tick -lt $ticks ] && kill -0 $app 2>/dev/null; do
    sleep 0.1
    tick=$((tick + 1))
  done
  if kill -0 $app 2>/dev/null; then
    if [ $ended = 1 ]; then
      echo "run.sh: tillvo.exe did not close within $(($ticks / 10)) s" >&2
    else
      echo "run.sh: the script did not end within $(($ticks / 10)) s" >&2
    fi
    wineserver -k
    exit 124
  fi
  status=0
  wait $app || status=$?
  wineserver -k
  exit $status' run "$transcript" "$screenshot" "${TILLVO_RUN_SECONDS:-120}" \
  "$@" 2>&1 >&3 3>&- | tee "$errors" >&2; } 3>&1 || status=$?
report
fail_on_broken_rules
exit $status
