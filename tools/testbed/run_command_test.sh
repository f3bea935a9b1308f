#!/usr/bin/env bash
# tools/run.sh as a newcomer meets it: arguments are checked before anything
# is built or deleted, a run that does not end is stopped, and a headless
# run leaves a transcript and a screenshot of the framed window.
# Usage: run_command_test.sh <build folder> <work folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
export TILLVO_BUILD_DIR=$build
unset DISPLAY

source "$root/tools/testbed/checks.sh"

# run_command <name> [arguments...]: leaves <name>.out, <name>.err and
# <name>.code in the work folder.
run_command() {
  local name=$1
  shift
  timeout 600 bash "$root/tools/run.sh" "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.code"
}
expect_code() {  # name, code
  [ "$(cat "$work/$1.code")" = "$2" ] ||
    fail "$1: exit code $(cat "$work/$1.code"), not $2; stderr: $(cat "$work/$1.err")"
}
expect_err() {  # name, exact line
  grep -qxF -- "$2" "$work/$1.err" || fail "$1: no line '$2' in: $(cat "$work/$1.err")"
}

usage='usage: tools/run.sh [--script FILE] [ARGUMENT...]'
printf 'send core.initializeCore null\n' >"$work/plain.txt"
printf '#!tillvo-standin-script\nwindow\nclose\n' >"$work/closing.txt"

# Argument errors: exit code 2 before the build, the last run left alone.
mkdir -p "$build/run"
touch "$build/run/kept"
run_command no-file --script
expect_code no-file 2
expect_err no-file 'run.sh: --script needs a file'
expect_err no-file "$usage"
run_command missing-file --script "$work/missing.txt"
expect_code missing-file 2
expect_err missing-file "run.sh: no script file $work/missing.txt"
expect_err missing-file "$usage"
run_command not-a-script --script "$work/plain.txt"
expect_code not-a-script 2
expect_err not-a-script "run.sh: $work/plain.txt is not a script: its first line must be #!tillvo-standin-script"
[ -f "$build/run/kept" ] || fail "an argument error deleted the last run"

# A run that has not ended in time is stopped: message, exit code 124. The
# window closes 3 s after the script, so 1 s is never enough; how far the
# script got by then depends on the machine.
TILLVO_RUN_SECONDS=1 run_command deadline
expect_code deadline 124
grep -qxE 'run.sh: (the script did not end|tillvo.exe did not close) within 1 s' \
  "$work/deadline.err" || fail "deadline: no message: $(cat "$work/deadline.err")"

# A script that closes the window itself: exit code 0, the transcript and a
# screenshot taken while the window was still there.
run_command closing --script "$work/closing.txt"
expect_code closing 0
grep -qxF "transcript: $build/run/transcript.txt" "$work/closing.out" ||
  fail "closing: transcript path not printed"
grep -qxF "screenshot: $build/run/screenshot.png" "$work/closing.out" ||
  fail "closing: screenshot path not printed"
tr -d '\r' <"$build/run/transcript.txt" 2>/dev/null | grep -qx '> close' ||
  fail "closing: no transcript of the script"
if [ -f "$build/run/screenshot.png" ]; then
  # The view is paper-coloured; a screenshot after the window has gone
  # shows only the desktop behind it.
  pixel() { convert "$build/run/screenshot.png" -format "%[pixel:p{$1}]" info:; }
  colour=$(pixel 640,400)
  [ "$colour" = "srgb(244,241,234)" ] ||
    fail "closing: the screenshot shows $colour where the view should be"
  # The window at (10, 10) has its frame: the caption, not the view, is at
  # the top; Wine's desktop, not a bare black screen, is around it.
  caption=$(pixel 300,20)
  [ "$caption" != "srgb(244,241,234)" ] && [ "$caption" != "srgb(0,0,0)" ] ||
    fail "closing: no caption above the view"
  desktop=$(pixel 1500,900)
  [ "$desktop" != "srgb(0,0,0)" ] || fail "closing: no desktop around the window"
else
  fail "closing: no screenshot"
fi

finish "run command"
