#!/usr/bin/env bash
# tillvo.exe closed by the end of a session, as an installer (through the
# Restart Manager) or Windows Update closes a running program: another
# process asks every top-level window of tillvo's process whether the
# session may end, then ends it. The program agrees, handles the end within
# a bound, ends with exit code 0 and no engine rule broken, and leaves its
# heartbeat file whole; also when the session ends while the heartbeat
# write waits for the lock that another process holds, and when the end
# comes while a plugin's modal dialog runs. At start it
# registered to be started again with its own arguments: Wine does not
# answer GetApplicationRestartSettings (E_NOTIMPL), but its
# RegisterApplicationRestart notes the command line it was given on the
# "process" channel, which this run shows.
set -uo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: session_end_test.sh SHIPPABLE WORK SESSION_END_SENDER"
check_arguments 3 3 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$3" ] || usage_error "no session-end sender $3"
sender=$(realpath "$3")
work_folder work "$2"
source "$tools/wine-env.sh"
export LC_ALL=C.UTF-8
source "$tools/testbed/checks.sh"

# What Windows allows: a few seconds for the end of a session in all; a
# heartbeat write waits up to five for another process's lock, unless the
# end of the session ends that wait.
handled_within_ms=3000
ended_within_ms=4000

# Windows not managed by Wine's X11 driver: without a window manager on the
# test's X server, hiding a managed window waits two seconds for one to
# acknowledge it, which no Windows system does.
export WINEPREFIX=$work/prefix
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  boot_prefix
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N \
    /f >/dev/null 2>&1
  wineserver -w
fi

windows_path() { echo "Z:${1//\//\\}"; }

# run <name> <hold the heartbeat lock: yes|no> <in a modal loop: yes|no>
# [arguments...]: runs tillvo.exe from a copy of the shippable folder with a
# script that creates the default app (whose heartbeat it then records),
# and once the script is done, or has opened a modal loop of 20 s, as a
# plugin's dialog does, has the sender end the session. Leaves
# <name>.transcript, .out, .err (tillvo's), .sender (the sender's account),
# .code (tillvo's exit code).
run() {
  local name=$1 hold=$2 modal=$3
  shift 3
  local folder=$work/$name
  rm -rf "$folder" "$work/$name".*
  cp -r "$shippable" "$folder"
  printf '%s\n' '#!tillvo-standin-script' \
    'send core.initializeApp ["__FIRAPP_DEFAULT", @129 ["key", "1:204:windows:1", "204", "tillvo-demo", null, null, null, null, null, null, null, null, null, null]]' \
    >"$folder/data/app.so"
  local go_after="end of script"
  if [ "$modal" = yes ]; then
    echo 'modal 20000' >>"$folder/data/app.so"
    go_after="modal loop for"
  fi
  TILLVO_STANDIN_TRANSCRIPT=$(windows_path "$work/$name.transcript") \
    HOLD=$hold SENDER=$sender FOLDER=$folder OUT=$work/$name GO_AFTER=$go_after \
    GO=$(windows_path "$work/$name.go") \
    timeout 150 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
      holder=
      if [ "$HOLD" = yes ]; then
        wine "$SENDER" hold-heartbeat-lock .__FIRAPP_DEFAULT >"$OUT.holder" 2>&1 &
        holder=$!
        for _ in $(seq 300); do
          grep -q "^holding" "$OUT.holder" 2>/dev/null && break
          sleep 0.1
        done
      fi
      # The process channel shows what RegisterApplicationRestart was given.
      WINEDEBUG=-all,fixme+process wine "$FOLDER/tillvo.exe" "$@" \
        >"$OUT.out" 2>"$OUT.err" &
      tillvo=$!
      wine "$SENDER" end-session 60 20 "$GO" >"$OUT.sender" 2>&1 &
      sender=$!
      for _ in $(seq 600); do
        grep -qF "$GO_AFTER" "$OUT.transcript" 2>/dev/null && break
        sleep 0.1
      done
      touch "$OUT.go"
      wait $sender
      # A program that did not end is ended, and its exit code is no 0.
      for _ in $(seq 300); do
        kill -0 $tillvo 2>/dev/null || break
        sleep 0.1
      done
      kill $tillvo 2>/dev/null
      wait $tillvo
      echo $? >"$OUT.code"
      [ -z "$holder" ] || kill $holder
      wineserver -k
    ' session-end "$@"
  local file
  for file in "$work/$name".{transcript,out,err,sender,holder}; do
    [ -f "$file" ] && sed -i 's/\r$//' "$file"
  done
  return 0
}

# expect_closed <name>: every window agreed, the end was handled within
# the bound, the process ended with exit code 0 soon after, and the engine
# saw no rule broken.
expect_closed() {
  local name=$1 account=$work/$1.sender
  grep -qxF 'query answered by every window: yes' "$account" ||
    fail "$name: not every window agreed to the end of the session"
  local handled ended
  handled=$(sed -n 's/^end of session handled in \([0-9]*\) ms$/\1/p' "$account")
  ended=$(sed -n 's/^ended with exit code 0 after \([0-9]*\) ms$/\1/p' "$account")
  if [ -z "$handled" ] || [ "$handled" -gt "$handled_within_ms" ]; then
    fail "$name: end of the session not handled within $handled_within_ms ms"
  fi
  if [ -z "$ended" ] || [ "$ended" -gt "$ended_within_ms" ]; then
    fail "$name: no exit code 0 within $ended_within_ms ms"
  fi
  [ "$(cat "$work/$name.code" 2>/dev/null)" = 0 ] ||
    fail "$name: exit code $(cat "$work/$name.code" 2>/dev/null)"
  expect_no_breach "$work/$name.err" "$name"
  echo "$name: $(tr '\n' ';' <"$account")"
}

heartbeat_folder() {
  find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/firebase-heartbeat' \
    -type d | head -1
}
today=$(date -u +%F)

# Closed while running, with arguments that the restart must carry as
# given: the day's heartbeat was written before, and the file holds it.
run plain no no --till 7 "two words"
expect_closed plain
grep -qF 'fixme:process:RegisterApplicationRestart (L"--till 7 \"two words\"",3)' \
  "$work/plain.err" ||
  fail "no restart registration with the original arguments and flags 3 (no crash, no hang)"
heartbeat=$(heartbeat_folder)/heartbeats-__FIRAPP_DEFAULT
grep -qaF "$today" "$heartbeat" 2>/dev/null ||
  fail "plain: the heartbeat file does not hold today's date"

# Closed while the heartbeat write waits for another process's lock: the
# write is given up at once, and the file stays as it was (here without
# the day: the run starts from none, so a write that did not wait for the
# lock would show).
rm -f "$heartbeat"
run locked yes no
grep -q '^holding' "$work/locked.holder" ||
  fail "locked: the lock was not held ($(cat "$work/locked.holder"))"
expect_closed locked
if grep -qaF "$today" "$heartbeat" 2>/dev/null; then
  fail "locked: the heartbeat was written while another process held the lock"
fi
if grep -qF 'Gave up waiting' "$work/locked.out"; then
  fail "locked: the write gave up before the session ended; nothing was tested"
fi

# Ended while a plugin's modal dialog runs, with the heartbeat write
# waiting for the lock: the wait ends at once, before the end's handling
# returns, and the engine and the plugins stay for the dialog's frames (the
# engine reports their end under them), until the dialog has ended at
# WM_QUIT and the top-level loop closes the window.
rm -f "$heartbeat"
run nested yes yes
grep -q '^holding' "$work/nested.holder" ||
  fail "nested: the lock was not held ($(cat "$work/nested.holder"))"
expect_closed nested
grep -qE '^  modal loop ended by WM_QUIT after [0-9]+ ms$' "$work/nested.transcript" ||
  fail "nested: the modal loop did not end at WM_QUIT: $(grep -F 'modal loop ended' "$work/nested.transcript")"
if grep -qaF "$today" "$heartbeat" 2>/dev/null; then
  fail "nested: the heartbeat was written while another process held the lock"
fi
if grep -qF 'Gave up waiting' "$work/nested.out"; then
  fail "nested: the write gave up before the session ended; nothing was tested"
fi

finish "session end"
