#!/usr/bin/env bash
# The stages of tools/test.sh (tools/stages.sh): every stage runs also after
# an earlier one failed, the first failing command of a stage ends that
# stage, and the run ends with one line per stage naming its outcome and an
# exit code that fails when any stage failed. Writes nothing.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/arguments.sh"
usage="usage: stages_test.sh"
check_arguments 0 0 "$@"
work=none
source "$root/tools/testbed/checks.sh"

# run_stages <stage bodies...>: runs one stage per body, as tools/test.sh
# runs its stages, under set -e; prints what they print and the report.
run_stages() {
  bash -c '
    set -euo pipefail
    source "$1/tools/stages.sh"
    shift
    number=0
    for body in "$@"; do
      number=$((number + 1))
      eval "stage_$number() { $body; }"
      run_stage "stage $number" "stage_$number"
    done
    report_stages
  ' stages "$root" "$@"
}

output=$(run_stages 'echo one; false; echo one-went-on' 'echo two' \
  'echo three; exit 3')
status=$?
expected="one
two
three

stage 1: FAILED (exit code 1)
stage 2: passed
stage 3: FAILED (exit code 3)"
[ "$output" = "$expected" ] || fail "failing stages: output was:
$output"
[ "$status" = 1 ] || fail "failing stages: exit code $status, not 1"

output=$(run_stages 'echo one' 'echo two' 'echo three')
status=$?
expected="one
two
three

stage 1: passed
stage 2: passed
stage 3: passed"
[ "$output" = "$expected" ] || fail "passing stages: output was:
$output"
[ "$status" = 0 ] || fail "passing stages: exit code $status, not 0"

finish "stage"
