#!/usr/bin/env bash
# Every tool and test driver checks its arguments before it touches a file:
# --help and -h print the usage line on standard output (exit code 0);
# missing, extra or wrong arguments print it on standard error (exit code
# 2). None of these runs may build, start Wine or install anything (those
# commands are stand-ins here that note every call), nor write or delete
# anything. Given the build's program folder, the test programs the README
# names are run the same way under Wine.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/arguments.sh"
usage="usage: arguments_test.sh WORK [PROGRAMS]"
help="PROGRAMS: the folder of field_start.exe, session_end_sender.exe and
end_supervisor.exe."
check_arguments 1 2 "$@"
work_folder work "$1"
programs=
[ $# -lt 2 ] || given_folder programs "program folder" "$2" field_start.exe
source "$root/tools/testbed/checks.sh"

rm -rf "$work/stubs" "$work/scratch"
mkdir -p "$work/stubs" "$work/scratch/home" "$work/scratch/build/run" \
  "$work/scratch/shippable"
touch "$work/scratch/build/run/kept" "$work/scratch/shippable/tillvo.exe"
calls=$work/calls.txt
: >"$calls"
for command in wine wine64 wineboot wineserver cmake ctest ninja apt-get \
  sudo xvfb-run wixl msiexec import x86_64-w64-mingw32-strip; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$command" "$calls" \
    >"$work/stubs/$command"
  chmod +x "$work/stubs/$command"
done
plain=$work/scratch/plain.txt
printf 'send core.initializeCore null\n' >"$plain"
# Saved as UTF-8 with a byte-order mark, as Windows editors do.
marked=$work/scratch/marked.txt
printf '\xEF\xBB\xBF#!tillvo-standin-script\r\nclose\r\n' >"$marked"
shippable=$work/scratch/shippable
missing=$work/scratch/missing
before=$(cd "$work/scratch" && find . | sort)

# <tool>|<arguments>|<exit code>|<message on standard error, if any>
# Arguments are split at blanks. $work/scratch/missing never exists.
cases="
tools/run.sh|--help|0
tools/run.sh|-h|0
tools/run.sh|plain --help|0
tools/run.sh|--bogus|2|run.sh: unknown option --bogus (arguments of the Dart side that begin with a dash come after --)
tools/run.sh|one -x|2|run.sh: unknown option -x (arguments of the Dart side that begin with a dash come after --)
tools/run.sh|--script|2|run.sh: --script needs a file
tools/run.sh|--script $missing|2|run.sh: no script file $missing
tools/run.sh|--script $plain|2|run.sh: $plain is not a script: its first line must be #!tillvo-standin-script
tools/run.sh|--dpi|2|run.sh: --dpi needs a DPI
tools/run.sh|--dpi 95|2|run.sh: the DPI 95 is not a whole number from 96 to 480
tools/run.sh|--dpi 1.5|2|run.sh: the DPI 1.5 is not a whole number from 96 to 480
tools/run.sh|--dpi 144 plain -- --help|2|run.sh: $work/scratch/build is not a build folder
tools/run.sh|--script $marked|2|run.sh: $work/scratch/build is not a build folder
tools/package.sh|--help|0
tools/package.sh|--bogus|2|package.sh: unknown argument --bogus
tools/test.sh|--help|0
tools/test.sh|extra|2|test.sh: too many arguments
tools/setup.sh|-h|0
tools/setup.sh|extra|2|setup.sh: too many arguments
tools/bench.sh|--help|0
tools/bench.sh|--bogus|2|bench.sh: --bogus is not a benchmark flag (--benchmark_NAME[=VALUE] or --v=LEVEL)
tools/bench.sh|--benchmark_filter=codec --benchmark_repetition=3|2|bench.sh: unknown benchmark flag --benchmark_repetition=3
tools/soak.sh||2|soak.sh: missing arguments
tools/soak.sh|--help|0
tools/soak.sh|$shippable|2|soak.sh: missing arguments
tools/soak.sh|$missing $work/scratch/soak|2|soak.sh: shippable folder '$missing' is not a folder
tools/soak.sh|$work/scratch $work/scratch/soak|2|soak.sh: shippable folder $work/scratch holds no tillvo.exe
tools/soak.sh|$shippable /|2|soak.sh: the work folder cannot be the root
tools/soak.sh|$shippable $missing/soak|2|soak.sh: work folder $missing/soak: $missing is not a folder
tools/soak.sh|$shippable $work/scratch/soak 0|2|soak.sh: REQUESTS 0 is not a count
tools/soak.sh|$shippable $work/scratch/soak 10 10 10|2|soak.sh: too many arguments
tools/read_dump.sh||2|read_dump.sh: missing arguments
tools/read_dump.sh|--help|0
tools/read_dump.sh|$missing.dmp|2|read_dump.sh: no dump $missing.dmp
tools/read_dump.sh|$plain $missing|2|read_dump.sh: no symbols $missing
tools/read_dump.sh|$plain $shippable extra|2|read_dump.sh: too many arguments
cmake/strip-keeping-time-stamp.sh||2|strip-keeping-time-stamp.sh: missing the image
cmake/strip-keeping-time-stamp.sh|--help|0
cmake/strip-keeping-time-stamp.sh|$missing.exe|2|strip-keeping-time-stamp.sh: no image $missing.exe
tools/wine-run.sh||2|wine-run.sh: missing the program
tools/wine-run.sh|--help|0
tools/wine-run.sh|$missing.exe|2|wine-run.sh: no program $missing.exe
tools/soak_script.py||2
tools/soak_script.py|--help|0
tools/soak_script.py|$work/scratch/script.txt 0|2
tools/make_icon.py||2
tools/make_icon.py|-h|0
tools/arguments.sh||2
tools/arguments.sh|--help|0
tools/wine-env.sh||2
tools/wine-env.sh|--help|0
tools/versions.sh||2
tools/versions.sh|--help|0
tools/stages.sh||2
tools/stages.sh|--help|0
tools/windows-build.sh||2
tools/windows-build.sh|--help|0
tools/testbed/checks.sh||2
tools/testbed/checks.sh|--help|0
tools/testbed/run_command_test.sh||2|run_command_test.sh: missing arguments
tools/testbed/run_command_test.sh|-h|0
tools/testbed/run_command_test.sh|$missing $work/scratch/x|2|run_command_test.sh: build folder '$missing' is not a folder
tools/testbed/arguments_test.sh||2|arguments_test.sh: missing arguments
tools/testbed/arguments_test.sh|--help|0
tools/testbed/stages_test.sh|--help|0
tools/testbed/stages_test.sh|extra|2|stages_test.sh: too many arguments
runner/tests/end_to_end_test.sh||2|end_to_end_test.sh: missing arguments
runner/tests/end_to_end_test.sh|--help|0
runner/tests/end_to_end_test.sh|$shippable $work/scratch/x $missing $missing|2|end_to_end_test.sh: no expected transcript $missing
supervisor/tests/field_output_test.sh||2|field_output_test.sh: missing arguments
supervisor/tests/field_output_test.sh|--help|0
packaging/tests/package_command_test.sh||2|package_command_test.sh: missing arguments
packaging/tests/package_command_test.sh|-h|0
supervisor/tests/crash_end_test.sh||2|crash_end_test.sh: missing arguments
supervisor/tests/crash_end_test.sh|--help|0
supervisor/tests/crash_end_test.sh|$shippable $work/scratch/x $missing.exe $missing.dll|2|crash_end_test.sh: no program $missing.exe
runner/tests/dump_reading_test.sh||2|dump_reading_test.sh: missing arguments
runner/tests/dump_reading_test.sh|--help|0
runner/tests/dump_reading_test.sh|$shippable $missing $work/scratch/x|2|dump_reading_test.sh: symbols folder '$missing' is not a folder
supervisor/tests/supervisor_test.sh||2|supervisor_test.sh: missing arguments
supervisor/tests/supervisor_test.sh|--help|0
supervisor/tests/supervisor_test.sh|$shippable $work/scratch/x $missing.exe $missing.dll $missing.exe|2|supervisor_test.sh: no program $missing.exe
supervisor/tests/field_runs.sh||2
supervisor/tests/crash_paths_test.sh||2|crash_paths_test.sh: missing arguments
supervisor/tests/crash_paths_test.sh|--help|0
supervisor/tests/crash_paths_test.sh|$shippable $work/scratch/x $missing.exe $missing.dll $missing.dll $missing.exe|2|crash_paths_test.sh: no program $missing.exe
runner/tests/session_end_test.sh||2|session_end_test.sh: missing arguments
runner/tests/session_end_test.sh|--help|0
runner/tests/session_end_test.sh|$shippable $work/scratch/x $missing.exe|2|session_end_test.sh: no session-end sender $missing.exe
runner/tests/one_till_test.sh||2|one_till_test.sh: missing arguments
runner/tests/one_till_test.sh|--help|0
runner/tests/one_till_test.sh|$shippable $work/scratch/x $missing.exe $missing.exe|2|one_till_test.sh: no program $missing.exe
runner/tests/hardening_test.py||2|hardening_test.py: missing arguments
runner/tests/hardening_test.py|--help|0
runner/tests/real_engine_build_test.sh||2|real_engine_build_test.sh: missing arguments
runner/tests/real_engine_build_test.sh|--help|0
packaging/tests/package_test.sh||2|package_test.sh: missing arguments
packaging/tests/package_test.sh|--help|0
packaging/make_package.sh||2|make_package.sh: missing arguments
packaging/make_package.sh|--help|0
packaging/pe_file.py||2
packaging/pe_file.py|--help|0
packaging/pe_file.py|sections $plain|2
packaging/load_check.py||2
packaging/load_check.py|-h|0
packaging/load_check.py|$shippable --own|2
packaging/package_files.py||2
packaging/package_files.py|--help|0
packaging/tests/pe_file_test.py||2
packaging/tests/pe_file_test.py|--help|0
packaging/tests/pe_checks_test.sh||2|pe_checks_test.sh: missing arguments
packaging/tests/pe_checks_test.sh|--help|0
packaging/tests/package_build_test.sh||2|package_build_test.sh: missing arguments
packaging/tests/package_build_test.sh|--help|0
engine_standin/tests/check_exports.sh||2|check_exports.sh: missing arguments
engine_standin/tests/check_exports.sh|--help|0
benchmarks/startup_bench.sh||2|startup_bench.sh: missing arguments
benchmarks/startup_bench.sh|--help|0
benchmarks/startup_bench.sh|$shippable $missing.exe $missing.exe $work/scratch/bench|2|startup_bench.sh: no program $missing.exe
benchmarks/idle_bench.sh||2|idle_bench.sh: missing arguments
benchmarks/idle_bench.sh|--help|0
benchmarks/idle_bench.sh|$shippable $missing.exe $work/scratch/idle|2|idle_bench.sh: no program $missing.exe
"
# Every tool of tools/ has its cases.
for tool in "$root"/tools/*.sh "$root"/tools/*.py "$root"/tools/testbed/*.sh; do
  name=${tool#"$root"/}
  grep -q "^$name|" <<<"$cases" || fail "no cases for $name"
done

# check_run <what> <code> <message>: the outcome of a run whose exit code
# is in `actual` and whose outputs are in out.txt and err.txt.
check_run() {
  local what=$1 code=$2 message=$3
  sed -i 's/\r$//' "$work/out.txt" "$work/err.txt"
  [ "$actual" = "$code" ] || fail "$what: exit code $actual, not $code: $(cat "$work/err.txt")"
  if [ "$code" = 0 ]; then
    head -1 "$work/out.txt" | grep -q '^usage: ' ||
      fail "$what: no usage line first on standard output"
  else
    grep -q '^usage: ' "$work/err.txt" || fail "$what: no usage line on standard error"
    [ ! -s "$work/out.txt" ] || fail "$what: wrote to standard output"
  fi
  [ -z "$message" ] || grep -qxF -- "$message" "$work/err.txt" ||
    fail "$what: no line '$message' in: $(cat "$work/err.txt")"
}

while IFS='|' read -r tool arguments code message; do
  [ -n "$tool" ] || continue
  read -r -a words <<<"$arguments"
  interpreter=bash
  [[ $tool != *.py ]] || interpreter=python3
  (cd "$work/scratch" && HOME=$work/scratch/home PATH="$work/stubs:$PATH" \
    TILLVO_BUILD_DIR=$work/scratch/build DISPLAY= \
    timeout 20 "$interpreter" "$root/$tool" "${words[@]}" >"$work/out.txt" 2>"$work/err.txt")
  actual=$?
  check_run "$tool $arguments" "$code" "$message"
  [ ! -s "$calls" ] || fail "$tool $arguments: ran $(cat "$calls")"
  : >"$calls"
  after=$(cd "$work/scratch" && find . | sort)
  [ "$after" = "$before" ] || fail "$tool $arguments: changed files: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
done <<<"$cases"

# The test programs, as the cases above; each run starts Wine, a few
# seconds.
program_cases="
field_start.exe|--help|0
field_start.exe|-h|0
field_start.exe|--bogus|2|field_start: unknown option --bogus
session_end_sender.exe|--help|0
session_end_sender.exe||2
end_supervisor.exe|--help|0
end_supervisor.exe|kill|2
"
while IFS='|' read -r program arguments code message; do
  [ -n "$program" ] && [ -n "$programs" ] || continue
  read -r -a words <<<"$arguments"
  (cd "$work/scratch" && DISPLAY= timeout 60 "$root/tools/wine-run.sh" \
    "$programs/$program" "${words[@]}" >"$work/out.txt" 2>"$work/err.txt")
  actual=$?
  check_run "$program $arguments" "$code" "$message"
done <<<"$program_cases"

# run.sh's whole help: the options and the variables.
"$root/tools/run.sh" --help >"$work/help.txt"
for word in --script --dpi -- TILLVO_RUN_SECONDS TILLVO_STANDIN_CLOSE_AFTER_MS; do
  grep -qw -- "$word" "$work/help.txt" || fail "run.sh --help does not name $word"
done

finish arguments
