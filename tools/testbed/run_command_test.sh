#!/usr/bin/env bash
# tools/run.sh and the README's commands as a newcomer meets them: the
# README's DPI example gives a screenshot that holds the whole window at
# 150 %, the next plain run is at 96 DPI again, a run that does not end is
# stopped, and the README's command for one test works after a build.
# (run.sh's argument checks are in arguments_test.sh.)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/arguments.sh"
usage="usage: run_command_test.sh BUILD WORK"
check_arguments 2 2 "$@"
given_folder build "build folder" "$1" CMakeCache.txt
work_folder work "$2"
export TILLVO_BUILD_DIR=$build
unset DISPLAY

source "$root/tools/testbed/checks.sh"

# run_command <name> <command line>: runs it in the source folder as typed
# there, the README's "build" being this build folder; leaves <name>.out,
# <name>.err and <name>.code in the work folder.
run_command() {
  local name=$1 line=$2
  line=${line//" build"/" $build"}
  (cd "$root" && timeout 600 bash -c "$line" >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.code"
}
expect_code() {  # name, code
  [ "$(cat "$work/$1.code")" = "$2" ] ||
    fail "$1: exit code $(cat "$work/$1.code"), not $2; stderr: $(tail -5 "$work/$1.err")"
}
# readme_lines <pattern>: the README's command lines (indented by four
# blanks) that match.
readme_lines() {
  sed -n 's/^    //p' "$root/README.md" | grep -E -- "$1"
}
transcript=$build/run/transcript.txt
screenshot=$build/run/screenshot.png
pixel() { convert "$screenshot" -format "%[pixel:p{$1}]" info:; }
paper='srgb(244,241,234)'

# The README's DPI example: the window at (15, 15), 1920 x 1080, and its
# frame, caption and close button on the desktop of the screenshot.
dpi_example=$(readme_lines '^tools/run\.sh --dpi ')
[ "$(wc -l <<<"$dpi_example")" = 1 ] || fail "README: DPI example [$dpi_example]"
run_command dpi-example "$dpi_example"
expect_code dpi-example 0
tr -d '\r' <"$transcript" 2>/dev/null |
  grep -qE '^  window: visible, outer \(15, 15, 1920, 1080\),' ||
  fail "dpi-example: the window is not at (15, 15, 1920, 1080)"
if [ -f "$screenshot" ]; then
  size=$(identify -format '%w %h' "$screenshot")
  read -r width height <<<"$size"
  [ "$width" -ge 1935 ] && [ "$height" -ge 1095 ] ||
    fail "dpi-example: a $size desktop cannot hold the window"
  [ "$(pixel 1000,600)" = "$paper" ] || fail "dpi-example: no view in the screenshot"
  # The close button, at the right end of the caption, is on the desktop.
  [ "$(pixel 1915,30)" != "$(pixel $((width - 5)),$((height - 5)))" ] ||
    fail "dpi-example: no caption at the window's right end"
else
  fail "dpi-example: no screenshot"
fi

# A script that closes the window itself, in a run without --dpi: 96 DPI
# again; exit code 0, the transcript and a screenshot taken while the
# window was still there.
printf '#!tillvo-standin-script\nwindow\nclose\n' >"$work/closing.txt"
run_command closing "tools/run.sh --script $work/closing.txt"
expect_code closing 0
grep -qxF "transcript: $transcript" "$work/closing.out" ||
  fail "closing: transcript path not printed"
grep -qxF "screenshot: $screenshot" "$work/closing.out" ||
  fail "closing: screenshot path not printed"
grep -qE "^heartbeats: $build/wine-prefix-run/drive_c/users/[^/]+/AppData/Local/firebase-heartbeat\$" \
  "$work/closing.out" || fail "closing: heartbeat folder not printed"
tr -d '\r' <"$transcript" 2>/dev/null |
  grep -qE '^  window: visible, outer \(10, 10, 1280, 720\),' ||
  fail "closing: the window is not at (10, 10, 1280, 720) at 96 DPI"
if [ -f "$screenshot" ]; then
  # The view is paper-coloured; a screenshot after the window has gone
  # shows only the desktop behind it.
  colour=$(pixel 640,400)
  [ "$colour" = "$paper" ] ||
    fail "closing: the screenshot shows $colour where the view should be"
  # The window at (10, 10) has its frame: the caption, not the view, is at
  # the top; Wine's desktop, not a bare black screen, is around it.
  caption=$(pixel 300,20)
  [ "$caption" != "$paper" ] && [ "$caption" != "srgb(0,0,0)" ] ||
    fail "closing: no caption above the view"
  desktop=$(pixel 1500,900)
  [ "$desktop" != "srgb(0,0,0)" ] || fail "closing: no desktop around the window"
else
  fail "closing: no screenshot"
fi

# A run that has not ended in time is stopped: message, exit code 124. The
# window closes 3 s after the script, so 1 s is never enough; how far the
# script got by then depends on the machine.
run_command deadline "TILLVO_RUN_SECONDS=1 tools/run.sh"
expect_code deadline 124
grep -qxE 'run.sh: (the script did not end|tillvo.exe did not close) within 1 s' \
  "$work/deadline.err" || fail "deadline: no message: $(cat "$work/deadline.err")"

# The README's commands for one test, with one of the quick ones.
one_test=$(readme_lines '^(cmake --build build|ctest --test-dir build -R <name>)')
[ "$(wc -l <<<"$one_test")" = 2 ] || fail "README: one-test commands [$one_test]"
run_command one-test "set -e; ${one_test//<name>/version_block_test}"
expect_code one-test 0
grep -qF '100% tests passed, 0 tests failed out of 1' "$work/one-test.out" ||
  fail "one-test: $(tail -5 "$work/one-test.out")"

finish "run command"
