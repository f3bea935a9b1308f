# The set-up of the tests that run tillvo.exe with the probe module in
# place of the printing plugin, sourced by them with their arguments
# (SHIPPABLE WORK FIELD_START.exe PROBE.dll SESSION_END_SENDER.exe) after
# they set `usage`: the arguments' checks, the runs of field_runs.sh, and
# `probe`.
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/arguments.sh"
sourced_only "source supervisor/tests/probe_runs.sh (runs with the probe)" "$@"
check_arguments 5 5 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
[ -f "$3" ] || usage_error "no program $3"
[ -f "$4" ] || usage_error "no library $4"
[ -f "$5" ] || usage_error "no program $5"
field_start=$(realpath "$3")
probe_plugin=$(realpath "$4")
sender=$(realpath "$5")
work_folder work "$2"
source "$(dirname "${BASH_SOURCE[0]}")/field_runs.sh"
export PROBE=1

probe() {  # the script line that has the probe run <command>
  echo "send tillvo/plugins/PrintingPlugin \"$1\"\\n"
}
