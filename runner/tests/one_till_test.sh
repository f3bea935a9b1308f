#!/usr/bin/env bash
# One till per session and install folder, under Wine and Xvfb: tillvo.exe
# started again, as from the Start menu, while it runs (also a quarter of a
# second after the first start, while that one is still starting) ends with
# exit code 0, brings the running till's window to the front and leaves
# the log to the running till, which notes the start; a copy in another
# folder runs beside it and writes a log of its own, in a folder of its
# install's, since the log folder has one writer.
set -uo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: one_till_test.sh SHIPPABLE WORK FIELD_START.exe SESSION_END_SENDER.exe"
check_arguments 4 4 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$3" ] || usage_error "no program $3"
[ -f "$4" ] || usage_error "no program $4"
field_start=$(realpath "$3")
sender=$(realpath "$4")
work_folder work "$2"
source "$tools/wine-env.sh"
export LC_ALL=C.UTF-8
source "$tools/testbed/checks.sh"

export WINEPREFIX=$work/prefix
boot_prefix
logs=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/tillvo/logs
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
rm -rf "$logs" "$work"/first "$work"/other "$work"/*.{out,transcript,go}
for folder in first other; do
  cp -r "$shippable" "$work/$folder"
  printf '#!tillvo-standin-script\nwindow\n' >"$work/$folder/data/app.so"
done

# Two starts 0.25 s apart, either of which may win; the till closes 12 s
# after its script. Meanwhile a copy in another folder starts and closes
# on its own, and a third start comes once the till is idle and another
# window is in front.
TILLVO_STANDIN_CLOSE_AFTER_MS=12000 \
  FIELD_START=$field_start SENDER=$sender WORK=$work \
  GO=$(windows_path "$work/foreground.go") \
  FIRST_TRANSCRIPT=$(windows_path "$work/first.transcript") \
  OTHER_TRANSCRIPT=$(windows_path "$work/other.transcript") \
  timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    export TILLVO_STANDIN_TRANSCRIPT=$FIRST_TRANSCRIPT
    wine "$FIELD_START" "$WORK/first/tillvo.exe" >"$WORK/first.out" &
    first=$!
    sleep 0.25
    wine "$FIELD_START" "$WORK/first/tillvo.exe" >"$WORK/early.out" &
    early=$!
    for _ in $(seq 300); do
      grep -qF "end of script" "$WORK/first.transcript" 2>/dev/null && break
      sleep 0.1
    done
    TILLVO_STANDIN_CLOSE_AFTER_MS=200 \
      TILLVO_STANDIN_TRANSCRIPT=$OTHER_TRANSCRIPT \
      wine "$FIELD_START" "$WORK/other/tillvo.exe" >"$WORK/other.out"
    wine "$SENDER" foreground 30 "$GO" >"$WORK/foreground.out" &
    sender=$!
    for _ in $(seq 100); do
      grep -q "^in front" "$WORK/foreground.out" 2>/dev/null && break
      sleep 0.1
    done
    wine "$FIELD_START" "$WORK/first/tillvo.exe" >"$WORK/idle.out"
    sleep 0.5
    touch "$WORK/foreground.go"
    wait $sender $first $early
    wineserver -k'
sed -i 's/\r$//' "$work"/*.out "$work"/*.transcript 2>/dev/null

exit_code() { grep -aoE 'exit code (0x[0-9A-F]{8}|[0-9]+)$' "$work/$1.out" | tail -1; }
for run in first early idle other; do
  [ "$(exit_code $run)" = 'exit code 0x00000000' ] ||
    fail "$run: [$(exit_code $run)], not exit code 0x00000000"
done
[ "$(grep -c '^end of script$' "$work/first.transcript")" = 1 ] ||
  fail "the script ran $(grep -c '^end of script$' "$work/first.transcript") times, not once"
grep -qx 'end of script' "$work/other.transcript" ||
  fail "the till in another folder did not run"

# The log: whole stamped lines of one process, the first's start and end,
# and between them a line for each later start.
log=$work/tillvo.log
tr -d '\r' <"$logs/tillvo.log" >"$log" 2>/dev/null || fail "no log file"
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '
if grep -vnE -m3 "^$stamp" "$log"; then fail "lines without a time stamp"; fi
sed -E "s/^$stamp//" "$log" >"$work/unstamped.log"
till=$(sed -nE 's/^---- tillvo .* started .*, process ([0-9]+),.*/\1/p' "$work/unstamped.log")
[ "$(wc -w <<<"$till")" = 1 ] || fail "not one till's start: [$till]"
grep -qxE -- "---- tillvo ended .*, process $till, exit code 0: closed" "$work/unstamped.log" ||
  fail "no end of the till, process $till, with exit code 0"
later='^---- tillvo started again, process [0-9]+: the running till brought to the front, the new start ended with exit code 0$'
[ "$(grep -cE "$later" "$work/unstamped.log")" = 2 ] ||
  fail "not two lines for the later starts: $(grep -c 'started again' "$work/unstamped.log")"
[ "$(tail -1 "$work/unstamped.log" | grep -c 'tillvo ended')" = 1 ] ||
  fail "the till's end is not the log's last line"

# The other install's log: its start and end, in a folder of its own.
other_logs=$(cd "$logs" && ls -d */ 2>/dev/null | tr -d /)
[[ $other_logs =~ ^[0-9a-f]{16}$ ]] ||
  fail "not one folder of the other install in the log folder: [$other_logs]"
tr -d '\r' <"$logs/$other_logs/tillvo.log" >"$work/other.log" 2>/dev/null ||
  fail "no log file of the other install"
sed -E "s/^$stamp//" "$work/other.log" >"$work/other-unstamped.log"
other=$(sed -nE 's/^---- tillvo .* started .*, process ([0-9]+),.*/\1/p' "$work/other-unstamped.log")
[ "$(wc -w <<<"$other")" = 1 ] && [ "$other" != "$till" ] ||
  fail "not the other install's one start in its log: [$other]"
grep -qxE -- "---- tillvo ended .*, process $other, exit code 0: closed" "$work/other-unstamped.log" ||
  fail "no end of the other install's till in its log"

# The idle till came in front of the window that was.
grep -qx 'in front: yes' "$work/foreground.out" ||
  fail "the other window did not come in front: $(cat "$work/foreground.out")"
in_front=$(sed -n 's/^foreground process: //p' "$work/foreground.out")
[ "$in_front" = "$till" ] ||
  fail "in front: process [$in_front], not the till, process $till"

finish "one till"
