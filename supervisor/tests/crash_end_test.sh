#!/usr/bin/env bash
# tillvo.exe's own crash handling, the fallback when no supervisor is there
# (run here alone, with the developers' switch), under Wine and Xvfb, with a
# dump writer that fails as a real one can in a crashed process (a dbghelp.dll stand-in in
# the prefix's system32): a crash always ends with the first crash's code
# and with its line written first, at once when the writer faults on the
# crashed thread or on another one, within the time limit when it never
# returns, and a dump cut off leaves no file. The crashed process prunes no
# dump; the next start prunes by write time. A real stack overflow cannot
# be shown here (Wine ends the process itself, without the handler), so the
# line is shown written from a stack with little room left.
set -uo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: crash_end_test.sh SHIPPABLE WORK FIELD_START.exe DBGHELP.dll"
check_arguments 4 4 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$3" ] || usage_error "no program $3"
[ -f "$4" ] || usage_error "no dbghelp stand-in $4"
field_start=$(realpath "$3")
dbghelp=$(realpath "$4")
work_folder work "$2"
source "$tools/wine-env.sh"
export LC_ALL=C.UTF-8 TILLVO_STANDIN_CLOSE_AFTER_MS=200 TILLVO_UNSUPERVISED=1
source "$tools/testbed/checks.sh"

# The handling's time limit, and what "at once" allows under a loaded Wine.
limit_ms=5000
at_once_ms=2500

export WINEPREFIX=$work/prefix
boot_prefix
cp "$dbghelp" "$WINEPREFIX/drive_c/windows/system32/dbghelp.dll"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;dbghelp=n"
crashes=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/tillvo/crashes
logs=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/tillvo/logs
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
folder=$work/tillvo
rm -rf "$folder" "$crashes"
cp -r "$shippable" "$folder"

# run <name> <dump writer mode> <script> [log]: runs tillvo.exe as the
# Start menu does, standard error to a file of its own, or with "log" to the
# log file, as after a Start-menu start. Leaves <name>.err (standard error,
# or the log's last line without its time stamp), <name>.code
# (the full exit code) and <name>.ms: from the dump writer's start to the
# process's end, or "none" when no dump began.
run() {
  local name=$1 mode=$2 script=$3 route=${4:-}
  rm -f "$work/$name".* "$work/mark"
  rm -rf "$logs"
  printf '#!tillvo-standin-script\n%b' "$script" >"$folder/data/app.so"
  local error_file=()
  [ "$route" = log ] || error_file=(--stderr "$(windows_path "$work/$name.err")")
  TILLVO_TEST_DBGHELP=$mode \
    TILLVO_TEST_DBGHELP_MARK=$(windows_path "$work/mark") \
    timeout 60 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
      out=$1
      shift
      wine "$@" >"$out.out"
      date +%s%N >"$out.end"
      wineserver -k' run "$work/$name" "$field_start" "${error_file[@]}" \
    "$folder/tillvo.exe"
  if [ "$route" = log ]; then
    tail -1 "$logs/tillvo.log" 2>/dev/null |
      sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z //' >"$work/$name.err"
  fi
  sed -i 's/\r$//' "$work/$name.err" "$work/$name.out" 2>/dev/null
  grep -aoE 'exit code 0x[0-9A-F]{8}' "$work/$name.out" | sed 's/exit code //' \
    >"$work/$name.code"
  if [ -f "$work/mark" ] && [ -f "$work/$name.end" ]; then
    echo $((($(cat "$work/$name.end") - $(date -r "$work/mark" +%s%N)) / 1000000)) \
      >"$work/$name.ms"
  else
    echo none >"$work/$name.ms"
  fi
}
expect_code() {  # name, code
  [ "$(cat "$work/$1.code")" = "$2" ] ||
    fail "$1: exit code [$(cat "$work/$1.code")], not $2"
}
# expect_ended_within <name> <from ms> <to ms>
expect_ended_within() {
  local ms
  ms=$(cat "$work/$1.ms")
  if [ "$ms" = none ] || [ "$ms" -lt "$2" ] || [ "$ms" -ge "$3" ]; then
    fail "$1: ended $ms ms after the dump began, not within [$2, $3) ms"
  fi
}
# named_dump <name>: sets `dump` to the dump that the crash's line names,
# which comes first on standard error and last in the log; empty, failing,
# without the line.
named_dump() {
  local line
  dump=
  line=$(head -1 "$work/$1.err" 2>/dev/null)
  [[ $line =~ ^tillvo:\ exception\ 0xC0000005\ on\ thread\ [0-9]+,\ crash\ dump\ C:.*\\(tillvo-[0-9]{8}T[0-9]{6}Z-[0-9]+\.dmp)$ ]] ||
    { fail "$1: the crash's line is not first on standard error, or last in the log: [$line]"; return; }
  dump=${BASH_REMATCH[1]}
}

# The writer faults on the crashed thread (its own exception, 0xE0000001),
# on another thread (0xE0000002), or never returns: each time the process
# ends with the crash's code, after the line naming the dump, and no part
# of the dump is left. The first and the last run write to the log file,
# where the line must arrive although the process was ended.
for case in "fault 0 $at_once_ms log" "fault-elsewhere 0 $at_once_ms" \
  "hang $limit_ms $((limit_ms + 10000)) log"; do
  read -r mode from to route <<<"$case"
  run "$mode" "$mode" 'crash\n' "$route"
  expect_code "$mode" 0xC0000005
  expect_ended_within "$mode" "$from" "$to"
  named_dump "$mode"
  [ -z "$dump" ] || [ ! -e "$crashes/$dump" ] ||
    fail "$mode: the cut-off dump $dump was left"
done
grep -qF 'no crash dump' "$work/hang.err" &&
  fail "hang: a line after the dump writer's start"

# The line from a stack with 16 KiB left, which is what a stack overflow
# leaves the handler beyond its guarantee: the line comes before the dump
# writer needs more.
run stack fault 'crash stack 16\n'
expect_code stack 0xC0000005
named_dump stack

# Ten dumps named by a clock that ran ahead, written long ago: a crash adds
# its own and deletes none; the next start keeps the newest ten by write
# time, the new one among them.
rm -rf "$crashes"
mkdir -p "$crashes"
for day in 01 02 03 04 05 06 07 08 09 10; do
  touch -d "2020-01-$day 12:00" "$crashes/tillvo-209901${day}T000000Z-1.dmp"
done
run prune-crash write 'crash\n'
expect_code prune-crash 0xC0000005
named_dump prune-crash
[ -n "$dump" ] && [ "$(cat "$crashes/$dump" 2>/dev/null)" = MDMP ] ||
  fail "prune-crash: the dump the line names is not there"
[ "$(ls "$crashes" | wc -l)" = 11 ] ||
  fail "prune-crash: $(ls "$crashes" | wc -l) dumps after the crash, not 11"
run prune-start write 'close\n'
expect_code prune-start 0x00000000
[ "$(ls "$crashes" | wc -l)" = 10 ] ||
  fail "prune-start: $(ls "$crashes" | wc -l) dumps kept, not 10"
[ -n "$dump" ] && [ -e "$crashes/$dump" ] || fail "prune-start: the newest dump went"
[ ! -e "$crashes/tillvo-20990101T000000Z-1.dmp" ] ||
  fail "prune-start: the oldest dump is still there"
[ -e "$crashes/tillvo-20990102T000000Z-1.dmp" ] ||
  fail "prune-start: more than the oldest dump went"

finish "crash end"
