#!/usr/bin/env bash
# Start-up of the whole process under Wine and Xvfb: tillvo.exe with a
# script that closes the window at its first frame, against a bare Win32
# program that shows a 1280 x 720 window, paints once and closes. Runs
# alternate, several of each, in one X server and one running Wine server;
# prints the medians of wall time and peak memory (resident set of the
# process) and their ratios.
# Usage: startup_bench.sh <shippable folder> <bare_window.exe> <work> [runs]
set -euo pipefail
shippable=$(cd "$1" && pwd)
bare=$(realpath "$2")
work=$(mkdir -p "$3" && cd "$3" && pwd)
runs=${4:-9}

rm -rf "$work/tillvo"
cp -r "$shippable" "$work/tillvo"
printf '#!tillvo-standin-script\nclose\n' >"$work/tillvo/data/app.so"
cp "$bare" "$work/tillvo/bare_window.exe"
# As shipped: without debug information, like the reference.
x86_64-w64-mingw32-strip "$work"/tillvo/*.exe "$work"/tillvo/*.dll

export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export TILLVO_STANDIN_TRANSCRIPT='Z:\tmp\tillvo-bench-transcript.txt'
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }

xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  cd "$1/tillvo"
  runs=$2
  wineserver -p
  measure() {  # program: prints "seconds kilobytes"
    /usr/bin/time -f "%e %M" -o "$1.time" wine "$1" >/dev/null 2>&1
    cat "$1.time"
  }
  measure bare_window.exe >/dev/null; measure tillvo.exe >/dev/null  # warm
  for _ in $(seq "$runs"); do
    echo "bare $(measure bare_window.exe)"
    echo "tillvo $(measure tillvo.exe)"
  done >"$1/runs.txt"
  wineserver -k' bench "$work" "$runs"

median() {  # kind, column
  grep "^$1 " "$work/runs.txt" | awk -v c="$2" "{print \$c}" | sort -n |
    awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
bare_time=$(median bare 2)
tillvo_time=$(median tillvo 2)
bare_memory=$(median bare 3)
tillvo_memory=$(median tillvo 3)
echo "start-up, median of $runs runs each, under Wine and Xvfb:"
echo "  bare Win32 window: ${bare_time} s, ${bare_memory} KiB peak"
echo "  tillvo.exe:        ${tillvo_time} s, ${tillvo_memory} KiB peak"
awk -v t="$tillvo_time" -v b="$bare_time" -v tm="$tillvo_memory" -v bm="$bare_memory" \
  'BEGIN { printf "  ratio wall time %.3f (target <= 1.05), peak memory %.3f (target <= 1.2)\n", t / b, tm / bm }'
