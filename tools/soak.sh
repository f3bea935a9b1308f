#!/usr/bin/env bash
# A long run of the whole host: tillvo.exe under Wine and Xvfb, with the
# stand-in engine playing a generated script of requests over the six core
# channels (valid, refused and malformed; apps created, listed, changed
# and deleted), sent in batches without pauses. Checks that every request
# got exactly one reply of the kind it asks for, that the program exited 0
# and that, after the warm-up, the process's private bytes and handle count
# stayed flat; prints the figures.
set -uo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
source "$tools/arguments.sh"
usage="usage: tools/soak.sh SHIPPABLE WORK [REQUESTS] [BATCH]"
help="SHIPPABLE is the shippable folder (build/tillvo); WORK a folder of the
run's own (made when missing; its tillvo/, prefix/ and outputs are
replaced). REQUESTS (100000) requests are sent in batches of BATCH (1000).
TILLVO_SOAK_TIMEOUT (3600) bounds the run in seconds."
check_arguments 2 4 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
requests=${3:-100000}
batch_size=${4:-1000}
[[ $requests =~ ^[1-9][0-9]*$ ]] || usage_error "REQUESTS $requests is not a count"
[[ $batch_size =~ ^[1-9][0-9]*$ ]] || usage_error "BATCH $batch_size is not a count"
work_folder work "$2"
[ "$shippable" != "$work/tillvo" ] ||
  usage_error "the run's copy $work/tillvo would replace the shippable folder"
# What counts as growth, from the first sample after the warm-up to the last.
max_growth_bytes=$((1024 * 1024))
max_growth_handles=50
source "$tools/wine-env.sh"
export LC_ALL=C.UTF-8

source "$tools/testbed/checks.sh"

rm -rf "$work/tillvo"
cp -r "$shippable" "$work/tillvo"
plan=$(python3 "$tools/soak_script.py" "$work/tillvo/data/app.so" \
  "$requests" "$batch_size") || { echo "FAIL: cannot write the script"; exit 1; }
warm_up=$(awk '/^warm-up batches/ {print $3}' <<<"$plan")
read -r expected_requests expected_values expected_errors expected_empty \
  < <(awk '/^expected/ {print $3, $5, $7, $9}' <<<"$plan")

export WINEPREFIX=$work/prefix
boot_prefix
transcript=$work/transcript.txt
rm -f "$transcript"
started=$(date +%s.%N)
(cd "$work/tillvo" &&
  TILLVO_STANDIN_TRANSCRIPT="Z:${transcript//\//\\}" \
    timeout "${TILLVO_SOAK_TIMEOUT:-3600}" \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c 'wine tillvo.exe; code=$?; wineserver -k; exit $code' \
    >"$work/stdout.txt" 2>"$work/stderr.txt")
code=$?
ended=$(date +%s.%N)
[ -f "$transcript" ] && sed -i 's/\r$//' "$transcript"

[ "$code" = 0 ] || fail "exit code $code"
[ -f "$transcript" ] || { fail "no transcript"; exit 1; }
grep -qxF "end of script" "$transcript" || fail "the script did not end"
expect_no_breach "$work/stderr.txt" tillvo.exe

# "  batch: R requests, N replies (V values, E errors, M empty, O other),
#  W without reply, H without handler, S script errors, B engine rules broken"
read -r batches sent replies values errors empty other without_reply \
  without_handler script_errors rules_broken < <(
  sed -n 's/^  batch: //p' "$transcript" | tr -cs '0-9\n' ' ' | awk '
    { n++; for (i = 1; i <= 10; i++) sum[i] += $i }
    END { printf "%d", n; for (i = 1; i <= 10; i++) printf " %d", sum[i]; print "" }')
[ "$sent" = "$expected_requests" ] || fail "$sent requests sent, $expected_requests in the script"
[ "$replies" = "$sent" ] || fail "$replies replies to $sent requests"
[ "$values" = "$expected_values" ] || fail "$values value replies, expected $expected_values"
[ "$errors" = "$expected_errors" ] || fail "$errors error replies, expected $expected_errors"
[ "$empty" = "$expected_empty" ] || fail "$empty empty replies, expected $expected_empty"
for count in other without_reply without_handler script_errors rules_broken; do
  [ "${!count}" = 0 ] || fail "$count: ${!count}"
done

# "  process: private bytes P, handles H", before each batch and at the end.
mapfile -t samples < <(sed -n 's/^  process: private bytes \([0-9]*\), handles \([0-9]*\)$/\1 \2/p' "$transcript")
if [ "${#samples[@]}" -le "$warm_up" ]; then
  fail "${#samples[@]} process samples, none after the warm-up"
else
  read -r start_bytes start_handles <<<"${samples[0]}"
  read -r first_bytes first_handles <<<"${samples[$warm_up]}"
  read -r last_bytes last_handles <<<"${samples[-1]}"
  growth_bytes=$((last_bytes - first_bytes))
  growth_handles=$((last_handles - first_handles))
  [ "$growth_bytes" -le "$max_growth_bytes" ] ||
    fail "private bytes grew by $growth_bytes after the warm-up"
  [ "$growth_handles" -le "$max_growth_handles" ] ||
    fail "handles grew by $growth_handles after the warm-up"
fi

echo "soak of tillvo.exe under Wine: $sent requests in $batches batches," \
  "$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') s"
echo "  replies: $replies ($values values, $errors errors, $empty empty)," \
  "$without_reply without reply; exit code $code"
[ "${#samples[@]}" -gt "$warm_up" ] && {
  echo "  before the first request: private bytes $start_bytes, handles $start_handles"
  echo "  after the warm-up ($warm_up batches): private bytes $first_bytes, handles $first_handles"
  echo "  at the end: private bytes $last_bytes, handles $last_handles"
  echo "  growth: $growth_bytes bytes, $growth_handles handles"
}
finish soak
