#!/usr/bin/env bash
# Start-up of the whole process under Wine and Xvfb: tillvo.exe with a
# script that closes the window at its first frame, against two references
# in the same run: a bare Win32 program that shows a 1280 x 720 window,
# paints once and closes, and the same stand-in engine with the same script
# in a plain window with its view and nothing else (no plugins, no core
# plugin, no application core). Against the bare window the figures hold
# the engine's share too, so a change of the stand-in shows there; against
# the plain view they are the host's own share.
#
# tillvo.exe starts supervised, as always in the field, and also alone (the
# developers' switch), so that the supervisor's share shows. Its floor is
# the bare program started by itself ("again"): what one more process start
# costs under Wine; the supervisor's own share is what the supervised start
# adds beyond that. Most of it is the second load of tillvo.exe's load-time
# imports (the engine and the plugins), whose start-up the supervisor pays
# as the till does; under Wine the desktop process that the first window
# starts is paid once either way. The supervisor's peak memory is read from
# its process in a run of its own, untimed, since reading it costs CPU.
# Wine gives the till no Unix parent, so the supervised run's CPU time is
# the supervisor's alone; the till's CPU time and peak memory, in the
# ratios against the references, are those of the run alone.
#
# Runs alternate, several of each, in one X server and one running Wine
# server; prints the medians of wall time, CPU time (user and system) and
# peak memory (resident set of the process) and their ratios.
set -euo pipefail
tools=$(cd "$(dirname "$0")/../tools" && pwd)
source "$tools/arguments.sh"
usage="usage: startup_bench.sh SHIPPABLE BARE_WINDOW.exe PLAIN_VIEW.exe WORK [RUNS]"
check_arguments 4 5 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$2" ] || usage_error "no program $2"
bare=$(realpath "$2")
[ -f "$3" ] || usage_error "no program $3"
plain=$(realpath "$3")
runs=${5:-9}
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage_error "RUNS $runs is not a count"
work_folder work "$4"

rm -rf "$work/tillvo"
cp -r "$shippable" "$work/tillvo"
printf '#!tillvo-standin-script\nclose\n' >"$work/tillvo/data/app.so"
cp "$bare" "$work/tillvo/bare_window.exe"
# Beside the engine library, with the same data folder and script.
cp "$plain" "$work/tillvo/plain_view.exe"
# As shipped: without debug information, like the references.
x86_64-w64-mingw32-strip "$work"/tillvo/*.exe "$work"/tillvo/*.dll

source "$tools/wine-env.sh"
export WINEPREFIX=$work/prefix
export TILLVO_STANDIN_TRANSCRIPT='Z:\tmp\tillvo-bench-transcript.txt'
boot_prefix

xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  cd "$1/tillvo"
  runs=$2
  wineserver -p
  measure() {  # program [argument]: prints "seconds kilobytes cpu-seconds"
    /usr/bin/time -f "%e %M %U %S" -o "$1.time" wine "$@" >/dev/null 2>&1
    awk "{printf \"%s %s %.2f\n\", \$1, \$2, \$3 + \$4}" "$1.time"
  }
  # The supervisor'"'"'s own peak, read from its process (the one wine
  # runs in) while it runs.
  supervisor_peak() {
    wine tillvo.exe >/dev/null 2>&1 &
    local supervisor=$! peak=0 seen
    while kill -0 $supervisor 2>/dev/null; do
      seen=$(awk "/^VmHWM:/ {print \$2}" /proc/$supervisor/status 2>/dev/null)
      [ -n "$seen" ] && peak=$seen
      sleep 0.05
    done
    wait $supervisor
    echo "$peak"
  }
  for program in bare_window.exe plain_view.exe tillvo.exe; do  # warm
    measure "$program" >/dev/null
  done
  for _ in $(seq "$runs"); do
    echo "bare $(measure bare_window.exe)"
    echo "again $(measure bare_window.exe again)"
    echo "plain $(measure plain_view.exe)"
    echo "tillvo $(measure tillvo.exe)"
    echo "alone $(TILLVO_UNSUPERVISED=1 measure tillvo.exe)"
    echo "supervisor $(supervisor_peak)"
  done >"$1/runs.txt"
  wineserver -k' bench "$work" "$runs"

median() {  # kind, column
  grep "^$1 " "$work/runs.txt" | awk -v c="$2" "{print \$c}" | sort -n |
    awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
for kind in bare again plain tillvo alone; do
  declare "${kind}_time=$(median $kind 2)" "${kind}_memory=$(median $kind 3)" \
    "${kind}_cpu=$(median $kind 4)"
done
supervisor_memory=$(median supervisor 2)
echo "start-up, median of $runs runs each, under Wine and Xvfb:"
echo "  bare Win32 window:     ${bare_time} s, ${bare_cpu} s CPU, ${bare_memory} KiB peak"
echo "  the same started by itself: ${again_time} s"
echo "  engine in plain view:  ${plain_time} s, ${plain_cpu} s CPU, ${plain_memory} KiB peak"
echo "  tillvo.exe:            ${tillvo_time} s"
echo "  tillvo.exe alone:      ${alone_time} s, ${alone_cpu} s CPU, ${alone_memory} KiB peak"
echo "  its supervisor:        ${tillvo_cpu} s CPU, ${supervisor_memory} KiB peak"
awk -v t="$tillvo_time" -v a="$alone_time" -v sm="$supervisor_memory" -v bm="$bare_memory" \
  'BEGIN { printf "  supervised against alone: wall time %.3f (target <= 1.10); supervisor peak memory against the bare window %.3f (target <= 1.2)\n", t / a, sm / bm }'
awk -v t="$tillvo_time" -v a="$alone_time" -v g="$again_time" -v b="$bare_time" \
  'BEGIN { printf "  floor, one more process start: bare window started by itself against it alone %.3f (%+.2f s); the supervisor'"'"'s own share beyond it %+.2f s\n", g / b, g - b, (t - a) - (g - b) }'
awk -v t="$tillvo_time" -v b="$bare_time" -v tm="$alone_memory" -v bm="$bare_memory" \
  'BEGIN { printf "  against the bare window: wall time %.3f (target <= 1.05), peak memory %.3f (target <= 1.2)\n", t / b, tm / bm }'
awk -v t="$tillvo_time" -v p="$plain_time" -v tc="$alone_cpu" -v pc="$plain_cpu" \
  -v tm="$alone_memory" -v pm="$plain_memory" \
  'BEGIN { printf "  host share, against the plain view: wall time %.3f, CPU time %.3f, peak memory %.3f\n", t / p, tc / pc, tm / pm }'
