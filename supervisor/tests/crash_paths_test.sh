#!/usr/bin/env bash
# tillvo.exe under its supervisor, started as from the Start menu under Wine
# and Xvfb: an invalid parameter, a pure call and std::terminate raised in a
# plugin built on the universal C runtime, as MSVC builds plugins, each get
# the supervisor's crash line with its cause, a dump from outside with the
# exception on the crashing thread, and their exit code. A supervisor ended
# from outside leaves the till running: its output into the pipes nobody
# reads any more neither blocks nor ends it (in both C runtimes), it closes
# with 0, and a crash after that is dumped by the till itself. The end of
# the session that reaches the supervisor while the till runs waits for the
# till's end and records it.
set -uo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: crash_paths_test.sh SHIPPABLE WORK FIELD_START.exe UCRT_PLUGIN.dll PROBE.dll END_SUPERVISOR.exe"
check_arguments 6 6 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
for file in "$3" "$6"; do [ -f "$file" ] || usage_error "no program $file"; done
for file in "$4" "$5"; do [ -f "$file" ] || usage_error "no library $file"; done
field_start=$(realpath "$3")
ucrt_plugin=$(realpath "$4")
probe_plugin=$(realpath "$5")
end_supervisor=$(realpath "$6")
work_folder work "$2"
source "$(dirname "$0")/field_runs.sh"

# Each crash ends the run: the supervisor starts no till again.
wine reg add 'HKLM\SOFTWARE\tillvo' /v RestartAfterCrash /t REG_DWORD /d 0 \
  /f >/dev/null 2>&1 || fail "the policy could not be set"
wineserver -w

plugin() {  # the script line that sends the printing plugin <command>
  echo "send tillvo/plugins/PrintingPlugin \"$1\"\\n"
}

# <command>|<exit code>|<exit code in the log>|<exception in line and dump>
# An invalid parameter ends as Windows' runtime ends it, a pure call and
# terminate as abort() does.
cases="
invalid parameter|0xC0000417|0xC0000417|0xC0000417
pure call|0x00000003|3|0x40000015
terminate|0x00000003|3|0x40000015"
while IFS="|" read -r -u 3 command code logged exception; do
  [ -n "$command" ] || continue
  name=${command// /-}
  rm -rf "$local_data/tillvo"
  UCRT=1 start "$name" menu "$(plugin "$command")"
  expect_code "$name" "$code"
  log_copy "$name"
  line=$(tail -2 "$work/$name.log" | head -1)
  [[ $line =~ ^tillvo:\ $command\ $exception\ on\ thread\ ([0-9]+),\ crash\ dump\ C:.*\.dmp$ ]] ||
    fail "$name: no crash line naming the $command [$line]"
  expect_dump "$name" "$exception" "${BASH_REMATCH[1]:-none}"
  expect_last_line "$name" "$(ended_with "$logged" crashed)"
done 3<<<"$cases"

# from_outside <name> <kill|end-session> <plugin> <script>: runs tillvo.exe
# as the Start menu does, with the plugin in place and the transcript in
# <name>.transcript; once the till is in the script's modal loop,
# end_supervisor ends the supervisor that way and reports in <name>.ender.
from_outside() {
  local name=$1 how=$2 plugin=$3 script=$4 folder=$work/$1
  rm -rf "$folder" "$work/$name".* "$local_data/tillvo"
  cp -r "$shippable" "$folder"
  printf '#!tillvo-standin-script\n%b' "$script" >"$folder/data/app.so"
  cp "$plugin" "$folder/printing_plugin.dll"
  local transcript
  transcript=$(windows_path "$work/$name.transcript")
  (cd "$folder" && TILLVO_STANDIN_TRANSCRIPT=$transcript timeout 120 \
    xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
      wine "$1" "$2" >"$3.out" 2>"$3.err" &
      wine "$4" "$5" "$6" 60 >"$3.ender" 2>&1
      wait
      wineserver -k' from_outside "$field_start" "$folder/tillvo.exe" \
    "$work/$name" "$end_supervisor" "$how" "$transcript")
  sed -i 's/\r$//' "$work/$name".{ender,transcript} 2>/dev/null
}
expect_till_end() {  # name, exit code
  expect_line "$work/$1.ender" 'supervisor ended during the modal loop'
  expect_line "$work/$1.ender" "till ended with exit code $2"
}

# The supervisor ended while the till waits in a modal loop: after it, the
# plugin on the universal runtime writes 200 KB to standard output and a
# line to each stream and descriptor, the till closes, with 0.
from_outside runs-on kill "$ucrt_plugin" "modal 2000\n$(plugin 'lines 2000')$(plugin write)close\n"
expect_till_end runs-on 0x00000000
[ "$(grep -cxF '  reply: "ucrtbase plugin ready"' "$work/runs-on.transcript")" = 2 ] ||
  fail "runs-on: the plugin did not answer both requests"
expect_line "$work/runs-on.transcript" 'end of script'

# The same with msvcrt's printf from two threads, 300 lines to each stream,
# then a crash: the till dumps it itself, with the exception on the
# crashing thread, and ends with its code.
rm -rf "$crashes"
from_outside crash-alone kill "$probe_plugin" "modal 2000\n$(plugin 'threads 300')crash\n"
expect_till_end crash-alone 0xC0000005
expect_line "$work/crash-alone.transcript" '  reply: "probe ready"'
expect_dump crash-alone 0xC0000005 "$(crashing_thread "$work/crash-alone.transcript")"

# The end of the session reaching the supervisor while the till runs: both
# windows agree to it, and the supervisor waits in its handling for the
# till's end (by itself after its own end of the session, or by the system),
# records it last in the log and ends with the till's code.
from_outside session end-session "$probe_plugin" "modal 20000\nclose\n"
expect_line "$work/session.ender" 'query answered by the till: yes'
expect_line "$work/session.ender" 'query answered by the supervisor: yes'
expect_line "$work/session.ender" \
  'supervisor ended while handling the end of the session'
log_copy session
code=$(sed -n 's/^supervisor ended with exit code 0x0000000\([01]\)$/\1/p' \
  "$work/session.ender")
case $code in
  0) expect_last_line session "$(ended_with 0)" ;;
  1) expect_last_line session \
    "$(ended_with 1 'ended by Windows after the end of the session')" ;;
  *) fail "session: $(tail -1 "$work/session.ender")" ;;
esac

finish "crash paths"
