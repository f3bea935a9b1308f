#!/usr/bin/env bash
# tillvo.exe under its supervisor, started as from the Start menu under Wine
# and Xvfb, with a probe module in place of the printing plugin that counts
# the till's runs: a platform thread blocked past the hang limit gives the
# hang line, a dump of the whole process whose comment names the platform
# thread, and a till started again that runs its script, in which a modal
# loop longer than the limit is no hang, and closes; a crash, then a till
# started again that runs and comes in front; four crashes in a row
# (a fast fail among them) give three restarts and a stop line, with the
# last crash's code; a crash after an installer or the session's end asked
# to close, or with restarts off by the machine's policy, gives none.
set -uo pipefail
usage="usage: restart_test.sh SHIPPABLE WORK FIELD_START.exe PROBE.dll SESSION_END_SENDER.exe"
source "$(dirname "$0")/probe_runs.sh" "$@"
policy() {  # <value name> <DWORD>
  set_policy "$1" "$2" || fail "cannot set the policy value $1"
}
restarting() {  # <cause> <attempt>
  echo "---- tillvo restarting the till after $1 (attempt $2 of 3 within 10 minutes)"
}
count() {  # <name> <extended regular expression>: matching lines of its log
  grep -cE -- "$2" "$work/$1.log"
}
started='^---- tillvo [^ ]+ started '
crash_line='tillvo: exception 0xC0000005 on thread [0-9]+, crash dump .*'

# A hang: the platform thread blocked for 30 s, with a limit of 2 s, in the
# first run only; the second runs a modal loop of 6 s, which takes messages,
# and closes.
policy RestartAfterCrash 1
policy HangLimitSeconds 2
rm -rf "$local_data/tillvo"
start hang menu "$(probe 'until 1 hang 30000')modal 6000\n"
expect_code hang 0x00000000
log_copy hang
grep -qxE 'hang: the platform thread has handled message 0x[0-9A-F]{4} for [0-9]+ s' \
  "$work/hang.log" || fail "hang: no hang line"
[ "$(count hang '^hang: ')" = 1 ] || fail "hang: not one hang line"
expect_line "$work/hang.log" "$(restarting 'a hang' 1)"
grep -qxE -- "$(ended_with 0xCFFFFFFF 'ended as hung')" "$work/hang.log" ||
  fail "hang: no end as hung"
expect_line "$work/hang.log" 'probe run 2: hang 30000 skipped'
[ "$(count hang "$started")" = 2 ] || fail "hang: not two starts of the till"
expect_last_line hang "$(ended_with 0)"
dump=$(ls -t "$crashes"/tillvo-*.dmp 2>/dev/null | head -1)
if [ -z "$dump" ]; then
  fail "hang: no dump"
elif python3 "$read_minidump" "$dump" >"$work/hang.dump.txt"; then
  comment=$(sed -n 's/^comment //p' "$work/hang.dump.txt")
  [[ $comment =~ ^hang:\ the\ platform\ thread\ has\ handled\ message\ 0x[0-9A-F]{4}\ for\ [0-9]+\ s\ \(platform\ thread\ ([0-9]+)\)$ ]] ||
    fail "hang: dump comment [$comment]"
  expect_line "$work/hang.dump.txt" "thread ${BASH_REMATCH[1]:-none}"
  grep -q '^exception ' "$work/hang.dump.txt" && fail "hang: an exception in the dump"
  [ "$(grep -c '^thread ' "$work/hang.dump.txt")" -gt 1 ] ||
    fail "hang: not every thread in the dump"
else
  fail "hang: $(cat "$work/hang.dump.txt")"
fi

# A crash, and a till started again that runs its script and closes, its
# window in front of the window that came in front of the crashed one's.
rm -rf "$local_data/tillvo"
go=$work/front.go
rm -f "$go"
restarted_ran="probe run 2: crash skipped"
ALONGSIDE="sleep 3; $(printf '%q ' wine "$sender" foreground 60 "$(windows_path "$go")") >$(printf %q "$work/front.seen") 2>&1 & seen=\$!
  for _ in \$(seq 600); do
    grep -qF $(printf %q "$restarted_ran") $(printf %q "$logs/tillvo.log") 2>/dev/null && break
    sleep 0.1
  done
  touch $(printf %q "$go"); wait \$seen" \
  TILLVO_STANDIN_CLOSE_AFTER_MS=3000 \
  start front menu "modal 6000\n$(probe 'until 1 crash')"
sed -i 's/\r$//' "$work/front.seen"
expect_code front 0x00000000
log_copy front
[ "$(count front "^$crash_line$")" = 1 ] || fail "front: not one crash line"
expect_line "$work/front.log" "$(restarting 'a crash' 1)"
expect_line "$work/front.log" "$restarted_ran"
expect_last_line front "$(ended_with 0)"
grep -qx 'in front: yes' "$work/front.seen" ||
  fail "front: the other window did not come in front: $(cat "$work/front.seen")"
restarted=$(sed -nE 's/^---- tillvo [^ ]+ started .*, process ([0-9]+),.*/\1/p' "$work/front.log" | sed -n 2p)
in_front=$(sed -n 's/^foreground process: //p' "$work/front.seen")
[ -n "$restarted" ] && [ "$in_front" = "$restarted" ] ||
  fail "front: in front process [$in_front], not the restarted till [$restarted]"

# Four crashes in a row, the first a fast fail that no handler sees: three
# restarts, then the stop line, and the supervisor ends with the last
# crash's code. Each run counts two of the probe's "until" commands but the
# first.
rm -rf "$local_data/tillvo"
start crashes menu "$(probe 'until 1 fastfail')$(probe 'until 7 crash')"
expect_code crashes 0xC0000005
log_copy crashes
[ "$(count crashes "$started")" = 4 ] || fail "crashes: not four starts"
[ "$(count crashes "^$crash_line$")" = 3 ] || fail "crashes: not three crash lines"
grep -qxE -- "$(ended_with '0xC0000[0-9A-F]{3}' 'ended by an exception that no handler saw')" \
  "$work/crashes.log" || fail "crashes: no fast fail's end"
for attempt in 1 2 3; do
  expect_line "$work/crashes.log" "$(restarting 'a crash' $attempt)"
done
expect_last_line crashes '---- tillvo not restarting the till after a crash: it was restarted 3 times within 10 minutes; ending with exit code 0xC0000005'
expect_before_last_line crashes "$(ended_with 0xC0000005 crashed)"

# No restart after a crash once an installer (through the Restart Manager)
# or the end of the session asked the supervisor whether it may close.
for reason in closeapp logoff; do
  rm -rf "$local_data/tillvo"
  ALONGSIDE="$(printf '%q ' wine "$sender" ask-supervisor 30 "$reason") >$(printf %q "$work/$reason.asked") 2>&1" \
    start "$reason" menu "modal 2000\n$(probe 'until 1 crash')"
  grep -q '^answered: 1' "$work/$reason.asked" ||
    fail "$reason: not asked: $(cat "$work/$reason.asked")"
  expect_code "$reason" 0xC0000005
  log_copy "$reason"
  expect_last_line "$reason" "$(ended_with 0xC0000005 crashed)"
  [ "$(count "$reason" restarting)" = 0 ] || fail "$reason: restarted"
done

# Restarts off by the policy.
policy RestartAfterCrash 0
rm -rf "$local_data/tillvo"
start off menu "$(probe 'until 1 crash')"
expect_code off 0xC0000005
log_copy off
expect_last_line off "$(ended_with 0xC0000005 crashed)"
[ "$(count off "$started")" = 1 ] || fail "policy off: restarted"

finish "restart"
