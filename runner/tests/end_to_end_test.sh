#!/usr/bin/env bash
# Runs the shippable tillvo.exe as a process under Wine and Xvfb, with the
# stand-in engine playing the Dart side from a script, and checks what the
# Dart side saw, the window and the exit code.
set -uo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: end_to_end_test.sh SHIPPABLE WORK EXPECTED_TRANSCRIPT DWMAPI_RECORDER"
check_arguments 4 4 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$3" ] || usage_error "no expected transcript $3"
[ -f "$4" ] || usage_error "no recording dwmapi.dll $4"
expected_transcript=$(realpath "$3")
dwm_recorder=$(realpath "$4")
work_folder work "$2"
source "$tools/wine-env.sh"
export LC_ALL=C.UTF-8

source "$tools/testbed/checks.sh"
expect_line() {  # file, exact line
  grep -qxF -- "$2" "$1" || fail "missing in $(basename "$1"): $2"
}

# A prefix of the test's own per DPI setting, made once.
prefix_for_dpi() {
  local prefix=$work/prefix-$1
  if [ ! -f "$prefix/system.reg" ]; then
    WINEPREFIX=$prefix boot_prefix
    WINEPREFIX=$prefix wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
      /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
  fi
  echo "$prefix"
}

# run <dpi> <name> <script or -> [arguments...]: runs tillvo.exe from a copy
# of the shippable folder whose data holds the script ("-": the default
# one); leaves <name>.transcript, <name>.out, <name>.err and <name>.code.
# The working directory is that folder, or $start_in when set.
run() {
  run_with_dll "" "$@"
}

# The same, with one more library beside tillvo.exe. With no_display=1 the
# run has no X server; its Wine server ends with it, so that the prefix's
# next run finds its display again.
run_with_dll() {
  local dll=$1 dpi=$2 name=$3 script=$4
  shift 4
  local folder=$work/$name
  rm -rf "$folder"
  cp -r "$shippable" "$folder"
  [ -z "$dll" ] || cp "$dll" "$folder/"
  if [ "$script" = none ]; then
    rm -rf "$folder/data"
  elif [ "$script" = not-a-script ]; then
    printf 'send core.initializeCore null\n' >"$folder/data/app.so"
  elif [ "$script" != - ]; then
    printf '#!tillvo-standin-script\n%b' "$script" >"$folder/data/app.so"
  fi
  local prefix
  prefix=$(prefix_for_dpi "$dpi")
  # Wine's drive Z: is the root; no Wine process may start here, outside
  # the display, or the prefix's desktop would have none.
  local unix_path=$work/$name.transcript
  local transcript="Z:${unix_path//\//\\}"
  rm -f "$work/$name.transcript"
  local display=(xvfb-run -a -s "-screen 0 1920x1080x24")
  [ "${no_display:-}" != 1 ] || display=(env -u DISPLAY)
  (cd "${start_in:-$folder}" && WINEPREFIX=$prefix \
    TILLVO_STANDIN_TRANSCRIPT=$transcript \
    timeout 120 "${display[@]}" \
    bash -c 'wine "$@"; code=$?; wineserver -k; exit $code' \
    run "$folder/tillvo.exe" "$@" >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.code"
  # Windows text streams end lines with CR LF.
  local file
  for file in "$work/$name".{transcript,out,err}; do
    [ -f "$file" ] && sed -i 's/\r$//' "$file"
  done
  expect_no_breach "$work/$name.err" "$name"
  return 0
}

# expect_window <file> <outer rectangle>: the window was visible there,
# with the engine's view covering its client area.
expect_window() {
  grep -qE "^  window: visible, outer \($2\), client \(0, 0, ([0-9]+), ([0-9]+)\), view \(0, 0, \1, \2\)\$" "$1" ||
    fail "no visible window at ($2) with the view over its client area in $(basename "$1")"
}

# The default script, with arguments of every kind; the script closes the
# window after the last step.
export TILLVO_STANDIN_CLOSE_AFTER_MS=200
run 96 default - plain "two words" "" "Kassa ö€"
[ "$(cat "$work/default.code")" = 0 ] || fail "default run exit code $(cat "$work/default.code")"
diff -u "$expected_transcript" "$work/default.transcript" ||
  fail "default transcript differs"
expect_line "$work/default.transcript" 'arguments: ["plain", "two words", "", "Kassa ö€"]'
# The default app's first heartbeat, under the prefix's local data.
heartbeat=$(find "$work/prefix-96/drive_c/users" -path '*AppData/Local/firebase-heartbeat/heartbeats-__FIRAPP_DEFAULT' | head -1)
[ -n "$heartbeat" ] || fail "no heartbeat file of the default app"
[ -n "$heartbeat" ] && { grep -qaF "$(date -u +%F)" "$heartbeat" || fail "heartbeat file without today's date"; }

# Started from another working directory, the engine still finds the data
# beside tillvo.exe.
mkdir -p "$work/elsewhere"
start_in=$work/elsewhere run 96 elsewhere - plain "two words" "" "Kassa ö€"
[ "$(cat "$work/elsewhere.code")" = 0 ] ||
  fail "started elsewhere: exit code $(cat "$work/elsewhere.code")"
diff -u "$expected_transcript" "$work/elsewhere.transcript" ||
  fail "started elsewhere: transcript differs"

unset TILLVO_STANDIN_CLOSE_AFTER_MS
run 96 no-arguments 'close\n'
[ "$(cat "$work/no-arguments.code")" = 0 ] || fail "closed by the script: exit code $(cat "$work/no-arguments.code")"
expect_line "$work/no-arguments.transcript" 'arguments: []'

# WM_QUIT posted by someone else than the window (a plugin library can):
# the window, the engine and the plugins still go before COM does.
run 96 quit 'quit\n'
[ "$(cat "$work/quit.code")" = 0 ] || fail "quit from elsewhere: exit code $(cat "$work/quit.code")"

# Without its data the engine does not start: exit code 1, one line.
run 96 no-data none
[ "$(cat "$work/no-data.code")" = 1 ] || fail "without data: exit code $(cat "$work/no-data.code")"
grep -qxF 'Failed to create view controller.' "$work/no-data.err" ||
  fail "without data: no 'Failed to create view controller.'"
grep -qE '^tillvo: cannot make the engine \(' "$work/no-data.err" ||
  fail "without data: no line naming the engine"
[ ! -e "$work/no-data.transcript" ] || fail "without data: the Dart side ran"

# A program that is not a script does not load: exit code 1, and a message
# naming the file and the first line it lacks.
run 96 not-a-script not-a-script
[ "$(cat "$work/not-a-script.code")" = 1 ] || fail "not a script: exit code $(cat "$work/not-a-script.code")"
grep -qE '^tillvo stand-in engine: .*app\.so is not a script: its first line must be #!tillvo-standin-script$' "$work/not-a-script.err" ||
  fail "not a script: no message naming the file and its first line"
grep -qE '^tillvo: cannot make the engine \(' "$work/not-a-script.err" ||
  fail "not a script: no line naming the engine"
[ ! -e "$work/not-a-script.transcript" ] || fail "not a script: the Dart side ran"

# Without a display the window cannot be made: exit code 1, and a line
# naming the window and the Windows error.
no_display=1 run 96 no-display 'close\n'
[ "$(cat "$work/no-display.code")" = 1 ] || fail "no display: exit code $(cat "$work/no-display.code")"
grep -qE '^tillvo: cannot make the window \(error [0-9]+: [^)]+\)$' "$work/no-display.err" ||
  fail "no display: no line naming the window and the error: $(cat "$work/no-display.err")"

# Each command checks its values: a bad line is reported with its number in
# the file (the first line is the script's mark), and, for a value, the
# column; it changes nothing, and the script goes on.
errors_script='resize abc 500\nresize 900\nresize 0 500\nresize 900 500 7
dpichange 40 50 1240\ndpichange 40 50 30 850\ndpichange 40 50 1240 850 20
dpichange 40 50 1240 850 144 1\nwindow now\nclose now\nfontchange 2
send core.initializeCore null null\nsend core.initializeCore @12 null
send core.initializeCore @x null\nsedn core.initializeCore null
hang 0\nhang 100 ms\nwindow\ndpichange 20 30 1300 780 120\nwindow\nclose\n'
run 96 script-errors "$errors_script"
[ "$(cat "$work/script-errors.code")" = 0 ] || fail "script errors: exit code $(cat "$work/script-errors.code")"
# expect_error <command line> <text after "script error: ">
expect_error() {
  local next
  next=$(grep -A1 -xF -- "> $1" "$work/script-errors.transcript" | sed -n 2p)
  [ "$next" = "  script error: $2" ] || fail "after '> $1': [$next]"
}
resize_error='resize takes a width and a height in pixels, both above 0'
dpi_error='dpichange takes left, top, right and bottom in pixels, right above left and bottom above top, then optionally a DPI from 96 to 480'
expect_error 'resize abc 500' "line 2: $resize_error"
expect_error 'resize 900' "line 3: $resize_error"
expect_error 'resize 0 500' "line 4: $resize_error"
expect_error 'resize 900 500 7' "line 5: $resize_error"
expect_error 'dpichange 40 50 1240' "line 6: $dpi_error"
expect_error 'dpichange 40 50 30 850' "line 7: $dpi_error"
expect_error 'dpichange 40 50 1240 850 20' "line 8: $dpi_error"
expect_error 'dpichange 40 50 1240 850 144 1' "line 9: $dpi_error"
expect_error 'window now' 'line 10: window takes no values'
expect_error 'close now' 'line 11: close takes no values'
expect_error 'fontchange 2' 'line 12: fontchange takes no values'
expect_error 'send core.initializeCore null null' 'line 13, column 31: more after the value'
expect_error 'send core.initializeCore @12 null' 'line 14, column 26: cannot read the value here: custom types run from @128 to @255'
expect_error 'send core.initializeCore @x null' 'line 15, column 26: cannot read the value here: custom types run from @128 to @255'
expect_error 'sedn core.initializeCore null' 'line 16: unknown command "sedn"; the commands are send, raw, window, resize, dpichange, fontchange, themechange, close, batch, sample, quit, crash, abort, modal, hang'
expect_error 'hang 0' 'line 17: hang takes a duration in milliseconds, above 0'
expect_error 'hang 100 ms' 'line 18: hang takes a duration in milliseconds, above 0'
# The window as it started, then moved by a dpichange that names its DPI.
expect_window "$work/script-errors.transcript" '10, 10, 1280, 720'
expect_window "$work/script-errors.transcript" '20, 30, 1280, 750'

# The window at 96, 120 and 144 DPI, resized, and moved to another DPI.
window_script='window\nresize 900 500\nwindow\ndpichange 40 50 1240 850\nwindow\nclose\n'
expect_window "$work/default.transcript" '10, 10, 1280, 720'
run 120 dpi-120 "$window_script"
expect_window "$work/dpi-120.transcript" '12, 12, 1600, 900'
expect_window "$work/dpi-120.transcript" '12, 12, 900, 500'
run 144 dpi-144 "$window_script"
expect_window "$work/dpi-144.transcript" '15, 15, 1920, 1080'
expect_window "$work/dpi-144.transcript" '15, 15, 900, 500'
expect_window "$work/dpi-144.transcript" '40, 50, 1200, 800'

# The frame theme follows AppsUseLightTheme at creation and again when the
# system reports a colour change; without the value nothing is set. The
# system's dwmapi.dll is replaced by one that records the calls.
theme_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
for theme in 0 1 missing; do
  prefix=$(prefix_for_dpi 96)
  if [ "$theme" = missing ]; then
    WINEPREFIX=$prefix wine reg delete "$theme_key" /v AppsUseLightTheme /f >/dev/null 2>&1
  else
    WINEPREFIX=$prefix wine reg add "$theme_key" /v AppsUseLightTheme \
      /t REG_DWORD /d "$theme" /f >/dev/null 2>&1
  fi
  WINEPREFIX=$prefix wineserver -w
  record=$work/theme-$theme.record
  rm -f "$record"
  TILLVO_DWM_RECORD="Z:${record//\//\\}" \
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;dwmapi=n,b" \
    run_with_dll "$dwm_recorder" 96 "theme-$theme" 'themechange\nclose\n'
  case $theme in
    0) expected=$'DwmSetWindowAttribute FLUTTER_RUNNER_WIN32_WINDOW 20 1 4\nDwmSetWindowAttribute FLUTTER_RUNNER_WIN32_WINDOW 20 1 4' ;;
    1) expected=$'DwmSetWindowAttribute FLUTTER_RUNNER_WIN32_WINDOW 20 0 4\nDwmSetWindowAttribute FLUTTER_RUNNER_WIN32_WINDOW 20 0 4' ;;
    missing) expected='' ;;
  esac
  actual=$(cat "$record" 2>/dev/null | tr -d '\r')
  [ "$actual" = "$expected" ] || fail "theme $theme: recorded [$actual]"
done

finish end-to-end
