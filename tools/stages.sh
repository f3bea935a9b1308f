# Stages of a run that go on after one of them fails, sourced by
# tools/test.sh: run_stage runs each, report_stages ends the run with one
# line per stage and fails when any stage did.
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
sourced_only "source tools/stages.sh (defines run_stage and report_stages)" "$@"

stage_outcomes=()
stage_failed=0

# run_stage <name> <function>: runs the function in a subshell of its own
# with set -e, so that its first failing command ends the stage, and not
# the run; notes the outcome.
run_stage() {
  local name=$1 status=0
  set +e
  (set -e; "$2")
  status=$?
  set -e
  if [ "$status" = 0 ]; then
    stage_outcomes+=("$name: passed")
  else
    stage_outcomes+=("$name: FAILED (exit code $status)")
    stage_failed=1
  fi
}

# report_stages: the outcome of every stage, one line each, after a blank
# line; returns 1 when any stage failed.
report_stages() {
  echo
  printf '%s\n' "${stage_outcomes[@]}"
  return "$stage_failed"
}
