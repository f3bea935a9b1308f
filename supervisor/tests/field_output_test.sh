#!/usr/bin/env bash
# tillvo.exe started as in the field, under Wine and Xvfb: from the Start
# menu (no standard handles, no console) everything written to its standard
# streams, by the host and by a plugin on the universal C runtime, goes to
# the log file under local application data, each line stamped with its
# time, the file rotated at 1 MiB also while another program holds it, the
# run's last line giving its exit code and what ended it; from a console
# shell it goes to that console, except a stream that was redirected; a
# crash or an abort (also the plugin's) leaves a minidump and one line
# naming it, just before the log's last, and ends the process with the
# exception's code.
set -uo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: field_output_test.sh SHIPPABLE WORK FIELD_START.exe VERSION UCRT_PLUGIN.dll"
check_arguments 5 5 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$3" ] || usage_error "no program $3"
field_start=$(realpath "$3")
version=$4
[ -f "$5" ] || usage_error "no library $5"
ucrt_plugin=$(realpath "$5")
work_folder work "$2"
source "$(dirname "$0")/field_runs.sh"

# Lines from the host (the codec's, on standard error), the engine and the
# Dart side (the transcript, on standard output) and a plugin (on standard
# output).
speaking_script='raw core.initializeApp 0c 02 07
send tillvo/plugins/PrintingPlugin null\nclose\n'
expect_speakers() {  # file
  expect_line "$1" 'Invalid read in StandardCodecByteStreamReader'
  expect_line "$1" 'tillvo stand-in engine: the Dart side'"'"'s transcript'
  expect_line "$1" '  reply: "PrintingPlugin ready"'
  expect_line "$1" 'PrintingPlugin: answered'
  expect_line "$1" 'end of script'
  expect_no_breach "$1" "$(basename "$1")"
}

# From the Start menu: everything in the log, which starts with the run's
# line; a second run appends.
rm -rf "$local_data/tillvo"
start menu menu "$speaking_script" plain "two words"
expect_code menu 0x00000000
log_copy menu
grep -qxE -e "---- tillvo ${version//+/\\+} started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC, process [0-9]+, arguments \[\"plain\", \"two words\"\]" \
  <(head -1 "$work/menu.log") || fail "menu: first line [$(head -1 "$work/menu.log")]"
expect_line "$work/menu.log" 'arguments: ["plain", "two words"]'
expect_speakers "$work/menu.log"
expect_last_line menu "$(ended_with 0)"
start menu-again menu 'close\n'
log_copy menu-again
[ "$(grep -c '^---- tillvo .* started ' "$work/menu-again.log")" = 2 ] ||
  fail "second run: the log does not hold two runs"
[ "$(grep -cE "^$(ended_with 0)\$" "$work/menu-again.log")" = 2 ] ||
  fail "second run: the log does not hold two ends"
expect_last_line menu-again "$(ended_with 0)"

# A plugin built on the universal C runtime, as MSVC's dynamic runtime
# builds it: what it writes through its own streams and descriptors is in
# the log.
rm -rf "$local_data/tillvo"
UCRT=1 start ucrt menu 'send tillvo/plugins/PrintingPlugin "write"\nclose\n'
expect_code ucrt 0x00000000
log_copy ucrt
expect_line "$work/ucrt.log" '  reply: "ucrtbase plugin ready"'
for line in 'ucrtbase stdout stream' 'ucrtbase stderr stream' \
  'ucrtbase descriptor 1' 'ucrtbase descriptor 2'; do
  expect_line "$work/ucrt.log" "$line"
done
expect_last_line ucrt "$(ended_with 0)"

# 2.3 MB of a plugin's lines, while another program holds tillvo.log open:
# the file is rotated during the run, each file at most 1 MiB, and every
# line is in one of them once, whole and in order.
rm -rf "$local_data/tillvo"
mkdir -p "$logs"
: >"$logs/tillvo.log"
HOLD=$logs/tillvo.log UCRT=1 start rotate menu \
  'send tillvo/plugins/PrintingPlugin "lines 18000"\nclose\n'
expect_code rotate 0x00000000
: >"$work/rotate.all.log"
for number in 5 4 3 2 1; do
  [ -f "$logs/tillvo.$number.log" ] || continue
  unstamp "$logs/tillvo.$number.log" "rotate.$number"
  cat "$work/rotate.$number.log" >>"$work/rotate.all.log"
done
log_copy rotate
cat "$work/rotate.log" >>"$work/rotate.all.log"
[ -f "$logs/tillvo.2.log" ] || fail "rotate: the log was not rotated during the run"
for file in "$logs"/tillvo*.log; do
  [ "$(stat -c %s "$file")" -le 1048576 ] ||
    fail "rotate: $(basename "$file") is over 1 MiB"
done
seq -f "ucrtbase line %07g $(printf 'x%.0s' {1..77})" 1 18000 >"$work/rotate.expected"
grep '^ucrtbase line ' "$work/rotate.all.log" | cmp -s - "$work/rotate.expected" ||
  fail "rotate: the plugin's lines are not all there, whole and in order"
expect_last_line rotate "$(ended_with 0)"


# A log folder that cannot be made: the run goes on without, and says why
# on the debugger output.
rm -rf "$local_data/tillvo"
mkdir -p "$local_data/tillvo"
touch "$logs"
WINEDEBUG=-all,+debugstr start no-log menu 'close\n'
expect_code no-log 0x00000000
grep -qF 'tillvo: no log file: Could not create directory' "$work/no-log.err" ||
  fail "no-log: no debugger line saying why"
rm -rf "$local_data/tillvo"

# From a console shell, standard error redirected: standard output on the
# console, standard error in its file, and no log file.
start console console "$speaking_script"
expect_code console 0x00000000
expect_line "$work/console.screen" 'tillvo stand-in engine: the Dart side'"'"'s transcript'
expect_line "$work/console.screen" 'PrintingPlugin: answered'
expect_line "$work/console.screen" 'end of script'
expect_line "$work/console.err" 'Invalid read in StandardCodecByteStreamReader'
expect_no_breach "$work/console.screen" console
expect_no_breach "$work/console.err" console
grep -qF 'stand-in engine' "$work/console.err" &&
  fail "console: standard output reached the redirected standard error"
[ ! -e "$logs" ] || fail "console: a log folder was made"

# An access violation on the platform thread, from the Start menu: the log
# names the dump.
start crash menu 'crash\n'
expect_code crash 0xC0000005
log_copy crash
thread=$(crashing_thread "$work/crash.log")
[ -n "$thread" ] || fail "crash: no thread named"
expect_dump crash 0xC0000005 "$thread"
dump=$(ls -t "$crashes"/tillvo-*.dmp | head -1)
expect_line "$work/crash.log" "tillvo: exception 0xC0000005 on thread $thread, crash dump C:\\users\\$(id -un)\\AppData\\Local\\tillvo\\crashes\\$(basename "$dump")"
expect_before_last_line crash 'tillvo: exception 0xC0000005 on thread [0-9]+, crash dump C:.*\.dmp'
expect_last_line crash "$(ended_with 0xC0000005 crashed)"

# On a thread of its own, started from a shell that redirects both streams:
# they stay as they are, and the line goes to standard error. Linux sees the
# low 8 bits of 0xC0000005.
rm -rf "$local_data/tillvo"
start crash-thread direct 'crash thread\n'
expect_code crash-thread 5
thread=$(crashing_thread "$work/crash-thread.out")
[ -n "$thread" ] || fail "crash-thread: no thread named"
expect_dump crash-thread 0xC0000005 "$thread"
grep -qE "^tillvo: exception 0xC0000005 on thread $thread, crash dump C:.*\\.dmp$" \
  "$work/crash-thread.err" || fail "crash-thread: no line naming the dump"
[ ! -e "$logs" ] || fail "crash-thread: a log folder was made"
expect_no_breach "$work/crash-thread.err" crash-thread

# abort(), as the Assert level ends the process: a dump, and abort's exit
# code.
start abort menu 'abort\n'
expect_code abort 0x00000003
log_copy abort
expect_before_last_line abort 'tillvo: abort\(\) 0x40000015 on thread [0-9]+, crash dump C:.*\.dmp'
expect_last_line abort "$(ended_with 3 crashed)"
thread=$(sed -n 's/^tillvo: abort() 0x40000015 on thread \([0-9]*\),.*/\1/p' "$work/abort.log")
expect_dump abort 0x40000015 "$thread"

# The plugin's abort() through the universal C runtime is seen as the
# host's: a dump, the line naming it as the log's last, abort's exit code.
rm -rf "$local_data/tillvo"
UCRT=1 start ucrt-abort menu 'send tillvo/plugins/PrintingPlugin "abort"\n'
expect_code ucrt-abort 0x00000003
log_copy ucrt-abort
expect_before_last_line ucrt-abort 'tillvo: abort\(\) 0x40000015 on thread [0-9]+, crash dump C:.*\.dmp'
expect_last_line ucrt-abort "$(ended_with 3 crashed)"
thread=$(sed -n 's/^tillvo: abort() 0x40000015 on thread \([0-9]*\),.*/\1/p' "$work/ucrt-abort.log")
expect_dump ucrt-abort 0x40000015 "$thread"

finish field-output
