#!/usr/bin/env bash
# Idle wake-ups and memory of tillvo.exe under Wine and Xvfb: started as from
# the Start menu (so that the supervisor writes the log), with a script that
# leaves the window open, it settles for a few seconds, then the context
# switches of every thread of the supervisor's process and of the till's
# are counted over SECONDS (30 by default): each is a wake-up. Prints them
# per process, with the supervisor's private (anonymous) resident memory
# and its peak resident set.
set -euo pipefail
tools=$(cd "$(dirname "$0")/../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: idle_bench.sh SHIPPABLE FIELD_START.exe WORK [SECONDS]"
check_arguments 3 4 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$2" ] || usage_error "no program $2"
field_start=$(realpath "$2")
seconds=${4:-30}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage_error "SECONDS $seconds is not a count"
work_folder work "$3"

rm -rf "$work/tillvo"
cp -r "$shippable" "$work/tillvo"
printf '#!tillvo-standin-script\nwindow\n' >"$work/tillvo/data/app.so"
source "$tools/wine-env.sh"
export WINEPREFIX=$work/prefix
boot_prefix

xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  work=$1 seconds=$2 field_start=$3
  wine "$field_start" "$work/tillvo/tillvo.exe" >/dev/null 2>&1 &
  sleep 8
  # Wine gives its processes no Unix parent: the supervisor is the first
  # tillvo.exe started, the till the second.
  set -- $(pgrep -f "^/[^ ]*/tillvo\\.exe" | sort -n)
  supervisor=$1 till=$2
  switches() {  # pid: context switches of all its threads
    cat /proc/$1/task/*/status 2>/dev/null |
      awk "/ctxt_switches/ {n += \$2} END {print n + 0}"
  }
  before_supervisor=$(switches $supervisor)
  before_till=$(switches $till)
  sleep "$seconds"
  echo "idle wake-ups over $seconds s: supervisor $(( $(switches $supervisor) - before_supervisor )), till $(( $(switches $till) - before_till ))"
  echo "supervisor memory: private $(awk "/^RssAnon:/ {print \$2}" /proc/$supervisor/status) KiB, peak resident $(awk "/^VmHWM:/ {print \$2}" /proc/$supervisor/status) KiB"
  echo "till memory: private $(awk "/^RssAnon:/ {print \$2}" /proc/$till/status) KiB, peak resident $(awk "/^VmHWM:/ {print \$2}" /proc/$till/status) KiB"
  wineserver -k' idle "$work" "$seconds" "$field_start"
