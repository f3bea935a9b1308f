#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the shippable tillvo.exe under
# Wine with the stand-in engine, whose default script plays the Dart side.
# Arguments are checked before anything is built (exit code 2 with a usage
# line); `tools/run.sh --help` says what they are.
# With a display the window opens there and stays until it is closed.
# Without one the run gets an X server of its own with Wine's desktop on it,
# which draws the window's frame: once the script has finished, a
# screenshot is saved as a PNG and the window is closed. A script that has
# not ended, or a program that has not closed, TILLVO_RUN_SECONDS after the
# start is stopped with a message and exit code 124. Otherwise the exit
# code is tillvo.exe's; a run in which the stand-in engine reported a broken
# rule fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/arguments.sh"
mark='#!tillvo-standin-script'
usage="usage: tools/run.sh [--script FILE] [--dpi DPI] [--] [ARGUMENT...]"
help="Builds what is missing and runs build/tillvo/tillvo.exe under Wine, in
the prefix build/wine-prefix-run, with the stand-in engine playing the
Dart side.

  --script FILE  the stand-in engine plays FILE instead of the default
                 script (engine_standin/data/app.so); its first line must
                 be $mark (the format: engine_standin/SCRIPT.md)
  --dpi DPI      the display's DPI for this run, 96 (100 %, the default),
                 120 (125 %), 144 (150 %) ... 480
  -h, --help     this text
  ARGUMENT...    arguments of the Dart side's entry point; those beginning
                 with a dash come after --

Variables:
  TILLVO_RUN_SECONDS             a run that has not ended this long after
                                 the start is stopped, exit code 124 (120)
  TILLVO_STANDIN_CLOSE_AFTER_MS  the window closes this long after the
                                 script's end (a run with a display: never
                                 unless set; without one: 3000)
  TILLVO_BUILD_DIR               the build folder (build)

Without a display the run saves build/run/screenshot.png; every run leaves
the transcript build/run/transcript.txt."

script=""
dpi=96
dart_arguments=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) show_help ;;
    --script)
      [ $# -ge 2 ] || usage_error "--script needs a file"
      [ -f "$2" ] || usage_error "no script file $2"
      first_line=""
      IFS= read -r first_line <"$2" || true
      # A byte-order mark first, as Windows editors save UTF-8, is allowed.
      [[ "${first_line#$'\xEF\xBB\xBF'}" == "$mark"* ]] ||
        usage_error "$2 is not a script: its first line must be $mark"
      script=$(realpath "$2")
      shift 2
      ;;
    --dpi)
      [ $# -ge 2 ] || usage_error "--dpi needs a DPI"
      [[ $2 =~ ^[1-9][0-9]*$ ]] && [ "$2" -ge 96 ] && [ "$2" -le 480 ] ||
        usage_error "the DPI $2 is not a whole number from 96 to 480"
      dpi=$2
      shift 2
      ;;
    --)
      shift
      dart_arguments+=("$@")
      break
      ;;
    -*) usage_error "unknown option $1 (arguments of the Dart side that begin with a dash come after --)" ;;
    *)
      dart_arguments+=("$1")
      shift
      ;;
  esac
done
run_seconds=${TILLVO_RUN_SECONDS:-120}
[[ $run_seconds =~ ^[1-9][0-9]*$ ]] ||
  usage_error "TILLVO_RUN_SECONDS $run_seconds is not a whole number of seconds"
build=${TILLVO_BUILD_DIR:-$root/build}
[ -n "$build" ] && [ "$(realpath -m "$build")" != / ] ||
  usage_error "TILLVO_BUILD_DIR is empty or the root"
# The run replaces <build>/run: only in a build folder, or one to be made.
[ ! -e "$build" ] || [ -f "$build/CMakeCache.txt" ] ||
  [ -z "$(ls -A "$build")" ] || usage_error "$build is not a build folder"

cd "$root"
bash tools/setup.sh
source tools/windows-build.sh
configure_windows_build "$build" >/dev/null
cmake --build "$build" --target shippable

# A copy of the shippable folder, so another script leaves the build alone.
run_dir=$build/run
rm -rf "$run_dir"
cp -r "$build/tillvo" "$run_dir"
[ -z "$script" ] || cp "$script" "$run_dir/data/app.so"
transcript=$run_dir/transcript.txt
screenshot=$run_dir/screenshot.png

source "$root/tools/wine-env.sh"
export WINEPREFIX=$build/wine-prefix-run
export TILLVO_STANDIN_TRANSCRIPT="Z:${transcript//\//\\}"
boot_prefix

# The run's DPI, and Wine's desktop for a run without a display: large
# enough for the window (1280 x 720 at 96 DPI, at (10, 10)) and its frame
# at that DPI. With a display, windows open there.
width=$(((1280 + 40) * dpi / 96))
height=$(((720 + 40) * dpi / 96))
[ "$width" -ge 1920 ] || width=1920
[ "$height" -ge 1080 ] || height=1080
settings=$run_dir/settings.reg
{
  echo 'Windows Registry Editor Version 5.00'
  echo
  echo '[HKEY_CURRENT_USER\Control Panel\Desktop]'
  printf '"LogPixels"=dword:%08x\n\n' "$dpi"
  echo '[HKEY_CURRENT_USER\Software\Wine\Explorer]'
  if [ -n "${DISPLAY:-}" ]; then
    echo '"Desktop"=-'
  else
    echo '"Desktop"="Default"'
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]'
    echo "\"Default\"=\"${width}x$height\""
  fi
} >"$settings"
wine reg import "Z:${settings//\//\\}" >/dev/null 2>&1 ||
  { echo "run.sh: cannot set the DPI and the desktop in $WINEPREFIX" >&2; exit 1; }
wineserver -w

report() {
  if [ -f "$transcript" ]; then
    echo "transcript: $transcript"
  else
    echo "run.sh: no transcript: the Dart side did not run" >&2
  fi
  [ ! -f "$screenshot" ] || echo "screenshot: $screenshot"
  # Under the Windows account Wine runs as, whatever its name.
  local heartbeats
  heartbeats=$(find "$WINEPREFIX/drive_c/users" -mindepth 4 -maxdepth 4 \
    -path '*/AppData/Local/firebase-heartbeat' 2>/dev/null | head -1)
  [ -z "$heartbeats" ] || echo "heartbeats: $heartbeats"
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
  { wine tillvo.exe "${dart_arguments[@]}" 2>&1 >&3 3>&- | tee "$errors" >&2; } 3>&1 ||
    status=$?
  report
  fail_on_broken_rules
  exit $status
fi

# Headless: Wine's own desktop, as large as the X screen, frames the window
# as a user sees it. The stand-in closes the window a little after the
# script ends; the screenshot is taken in between.
export TILLVO_STANDIN_CLOSE_AFTER_MS=3000
status=0
{ xvfb-run -a -s "-screen 0 ${width}x${height}x24" bash -c '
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
  exit $status' run "$transcript" "$screenshot" "$run_seconds" \
  "${dart_arguments[@]}" 2>&1 >&3 3>&- | tee "$errors" >&2; } 3>&1 || status=$?
report
fail_on_broken_rules
exit $status
