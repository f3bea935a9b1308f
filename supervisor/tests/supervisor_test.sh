#!/usr/bin/env bash
# tillvo.exe under its supervisor, started as from the Start menu under Wine
# and Xvfb, with a probe module in place of the printing plugin doing what
# modules in the field do: every end of the till leaves a last line with its
# cause (a module's exit and ExitProcess, an end by Windows after the
# session's end, a fast fail, a module's smashed stack), output from two
# threads on two streams arrives as whole lines, rotation never splits a
# line (one longer than the limit goes whole into a fresh file, earlier runs
# kept), a partial line is closed before the supervisor's lines, UTF-16
# output does not lose the end, a crash while the heap lock or the loader
# lock is held still gets its line and a dump from outside with the
# exception, a grandchild that inherited the streams does not hold the end
# up, and a module that read its standard handle when it loaded writes into
# the log.
set -uo pipefail
usage="usage: supervisor_test.sh SHIPPABLE WORK FIELD_START.exe PROBE.dll SESSION_END_SENDER.exe"
source "$(dirname "$0")/probe_runs.sh" "$@"

# A module's exit() and ExitProcess: the exit code passes through, the
# module's last line is whole, and the last line names the module's exit.
rm -rf "$local_data/tillvo"
start exit menu "$(probe 'exit 7')"
expect_code exit 0x00000007
log_copy exit
expect_before_last_line exit 'line before exit'
expect_last_line exit "$(ended_with 7 'exit code set by a module')"
start exitprocess menu "$(probe 'exitprocess 9')"
expect_code exitprocess 0x00000009
log_copy exitprocess
expect_before_last_line exitprocess 'line before ExitProcess'
expect_last_line exitprocess "$(ended_with 9 'exit code set by a module')"

# Windows ends the till once the session's end reached its windows, as it
# may: the last line says so. The till may end on its own first, with 0;
# that run shows nothing, and another is made.
for attempt in 1 2 3; do
  rm -rf "$local_data/tillvo" "$work"/session*
  cp -r "$shippable" "$work/session"
  printf '#!tillvo-standin-script\nmodal 20000\n' >"$work/session/data/app.so"
  touch "$work/session.go"
  (cd "$work/session" && timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c 'wine "$1" "$2" >"$3.out" 2>"$3.err" &
      till=$!
      wine "$4" end-session 60 20 "$5" terminate >"$3.sender" 2>&1
      wait $till
      wineserver -k' session "$field_start" "$work/session/tillvo.exe" \
    "$work/session" "$sender" "$(windows_path "$work/session.go")")
  grep -q '^ended with exit code 1 ' "$work/session.sender" && break
done
grep -q '^terminated' "$work/session.sender" ||
  fail "session: not terminated ($(tr '\n' ';' <"$work/session.sender"))"
log_copy session
expect_last_line session "$(ended_with 1 'ended by Windows after the end of the session')"

# A fast fail, which no handler sees.
start fastfail menu "$(probe fastfail)"
log_copy fastfail
code=$(cat "$work/fastfail.code")
expect_last_line fastfail "$(ended_with "$code" 'ended by an exception that no handler saw')"
[[ $code == 0xC* ]] || fail "fastfail: exit code $code, not an exception's"

# An administrator's taskkill of the till, whose process id the log's first
# line names: the supervisor ends with the code the till was ended with
# (Windows' taskkill gives 1, Wine's 0).
rm -rf "$local_data/tillvo"
ALONGSIDE="for _ in \$(seq 300); do
    till_id=\$(sed -nE 's/.* started .*, process ([0-9]+),.*/\\1/p' $(printf %q "$logs/tillvo.log") 2>/dev/null)
    [ -n \"\$till_id\" ] && break
    sleep 0.1
  done
  sleep 2; wine taskkill /f /pid \"\$till_id\" >$(printf %q "$work/killed.taskkill") 2>&1" \
  start killed menu "modal 30000\n"
code=$(cat "$work/killed.code")
[[ $code =~ ^0x[0-9A-F]{8}$ ]] || fail "killed: exit code [$code] not reported"
log_copy killed
expect_last_line killed "$(ended_with "$((code))" 'ended by another process')"

# A module's function that overruns its own frame: the module's stack
# protector ends the till at once with the fast fail's code.
start smash menu "$(probe smash)"
expect_code smash 0xC0000409
log_copy smash
expect_before_last_line smash 'line before the smashed stack'
expect_last_line smash "$(ended_with 0xC0000409 'ended by an exception that no handler saw')"

# Two threads, 300 lines each, one on each stream, behind a log just under
# the limit: every line whole, stamped, once, in its stream's order, and
# the first lines in a fresh file.
rm -rf "$local_data/tillvo"
mkdir -p "$logs"
head -c $((1048576 - 60)) /dev/zero | tr '\0' 'h' >"$logs/tillvo.log"
start threads menu "$(probe 'threads 300')close\n"
expect_code threads 0x00000000
unstamp "$logs/tillvo.log" threads
for stream in stdout stderr; do
  grep "^probe $stream line " "$work/threads.log" >"$work/threads.$stream"
  seq -f "probe $stream line %04g of the $( [ $stream = stdout ] && echo output || echo error) stream" 0 299 |
    cmp -s - "$work/threads.$stream" ||
    fail "threads: the $stream lines are not all there, whole and in order"
done
[ "$(stat -c %s "$logs/tillvo.1.log")" = $((1048576 - 60)) ] ||
  fail "threads: the earlier log is not whole in tillvo.1.log"
expect_last_line threads "$(ended_with 0)"

# A line of 3,000,000 bytes after a run: it goes whole into a file of its
# own, the earlier run one number up, and the next line into a fresh file.
start long menu "$(probe 'long 3000000')close\n"
expect_code long 0x00000000
unstamp "$logs/tillvo.1.log" long.1
[ "$(grep -c 'LLLL' "$work/long.1.log")" = 1 ] &&
  [ "$(grep -E '^L+$' "$work/long.1.log" | tr -d '\n' | wc -c)" = 3000000 ] ||
  fail "long: tillvo.1.log does not hold the long line alone and whole"
grep -q 'Z ---- tillvo .* started ' "$logs/tillvo.2.log" ||
  fail "long: the run before it is not in tillvo.2.log"
log_copy long
expect_line "$work/long.log" 'after the long line'
expect_last_line long "$(ended_with 0)"

# A partial line before the end and before a crash: ended before the
# supervisor's own lines.
rm -rf "$local_data/tillvo"
start partial menu "$(probe partial)close\n"
log_copy partial
expect_before_last_line partial 'partial line at shutdown'
expect_last_line partial "$(ended_with 0)"
start partial-crash menu "$(probe 'partial crash')"
log_copy partial-crash
expect_line "$work/partial-crash.log" 'partial line before a crash'
expect_before_last_line partial-crash 'tillvo: exception 0xC0000005 on thread [0-9]+, crash dump C:.*\.dmp'

# Wide text from fwprintf, which msvcrt writes in the C locale's bytes on a
# text stream: its line, and the end after it.
start wide menu "$(probe wide)close\n"
log_copy wide
LC_ALL=C grep -qax $'caf\xe9' "$work/wide.log" || fail "wide: no line for the text"
expect_last_line wide "$(ended_with 0)"

# Crashes while the heap lock (on the crashing thread) or the loader lock
# (on another) is held: the line, a dump from outside with the exception on
# the crashing thread, and the crash's code.
for lock in heap loader; do
  rm -rf "$local_data/tillvo"
  start "$lock" menu "$(probe "$lock crash")"
  expect_code "$lock" 0xC0000005
  log_copy "$lock"
  line=$(tail -2 "$work/$lock.log" | head -1)
  [[ $line =~ ^tillvo:\ exception\ 0xC0000005\ on\ thread\ ([0-9]+),\ crash\ dump ]] ||
    fail "$lock: no crash line [$line]"
  expect_dump "$lock" 0xC0000005 "${BASH_REMATCH[1]:-none}"
  expect_last_line "$lock" "$(ended_with 0xC0000005 crashed)"
done

# A grandchild that inherited the till's streams and runs 30 s: the run
# ends at once with the till.
rm -rf "$local_data/tillvo"
began=$(date +%s)
start grandchild menu "$(probe grandchild)close\n"
took=$(($(date +%s) - began))
log_copy grandchild
grep -q '^grandchild [0-9]* started$' "$work/grandchild.log" ||
  fail "grandchild: not started"
[ "$took" -lt 25 ] || fail "grandchild: the run took $took s"
expect_last_line grandchild "$(ended_with 0)"

# A module that read its standard output handle when it loaded.
start cached menu "$(probe cached)close\n"
log_copy cached
expect_line "$work/cached.log" 'written through the handle read at load'

finish supervisor
