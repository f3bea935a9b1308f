#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the shippable tillvo.exe under
# Wine with the stand-in engine, whose default script plays the Dart side.
#
#   tools/run.sh [--script FILE] [ARGUMENT...]
#
# ARGUMENTs go to the Dart side. --script runs FILE (the stand-in's script
# format, see engine_standin/standin_script.h) instead of the default one.
# With a display the window opens there and stays until it is closed.
# Without one the run gets an X server of its own: once the script has
# finished, a screenshot is saved as a PNG and the window is closed. The
# exit code is tillvo.exe's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

script=""
if [ "${1:-}" = --script ]; then
  script=$(realpath "$2")
  shift 2
fi

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build --target tillvo

# A copy of the shippable folder, so another script leaves the build alone.
run_dir=$root/build/run
rm -rf "$run_dir"
cp -r build/tillvo "$run_dir"
[ -z "$script" ] || cp "$script" "$run_dir/data/app.so"
transcript=$run_dir/transcript.txt
screenshot=$run_dir/screenshot.png

export WINEPREFIX=$root/build/wine-prefix-run WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export TILLVO_STANDIN_TRANSCRIPT="Z:${transcript//\//\\}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

cd "$run_dir"
if [ -n "${DISPLAY:-}" ]; then
  status=0
  wine tillvo.exe "$@" || status=$?
  echo "transcript: $transcript"
  exit $status
fi

# Headless: the stand-in closes the window a little after the script ends;
# the screenshot is taken in between.
export TILLVO_STANDIN_CLOSE_AFTER_MS=3000
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  transcript=$1 screenshot=$2
  shift 2
  wine tillvo.exe "$@" &
  app=$!
  for _ in $(seq 600); do
    grep -q "^end of script" "$transcript" 2>/dev/null && break
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.5
  import -window root "$screenshot" || echo "no screenshot taken" >&2
  status=0
  wait $app || status=$?
  wineserver -k
  exit $status' run "$transcript" "$screenshot" "$@" || status=$?
echo "transcript: $transcript"
echo "screenshot: $screenshot"
exit $status
