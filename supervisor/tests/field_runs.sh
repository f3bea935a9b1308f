# The runs of tillvo.exe that the field record's tests make, sourced by
# them: each in a copy of the shippable folder, in a Wine prefix of the
# test's own, and the checks of what a run leaves (exit code, log lines,
# dumps). The test sets shippable, work, field_start and, for the plugins
# it puts in place, ucrt_plugin and probe_plugin.
field_runs_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$field_runs_folder/../../tools/arguments.sh"
sourced_only "source supervisor/tests/field_runs.sh (runs of tillvo.exe)" "$@"
read_minidump=$field_runs_folder/read_minidump.py
source "$field_runs_folder/../../tools/wine-env.sh"
export LC_ALL=C.UTF-8 TILLVO_STANDIN_CLOSE_AFTER_MS=200
source "$field_runs_folder/../../tools/testbed/checks.sh"

export WINEPREFIX=$work/prefix
boot_prefix
# One end per run, with its record: a crashed till is not started again
# unless a test turns restarts on.
set_policy RestartAfterCrash 0 || fail "cannot turn restarts off"
local_data=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local
logs=$local_data/tillvo/logs
crashes=$local_data/tillvo/crashes
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }

# start <name> <menu|console|direct> <script> [arguments...]: runs tillvo.exe
# from a copy of the shippable folder whose data holds the script, with the
# printing plugin built on the universal C runtime in place when UCRT=1, or
# the probe module when PROBE=1.
# "menu" starts it as the Start menu does (holding the file HOLD open while
# it runs, when set), "console" from a console shell with
# standard error redirected to <name>.err (the console's text lands in
# <name>.screen), "direct" straight from this shell, which redirects both
# streams. Leaves <name>.out, <name>.err and <name>.code (the full exit code
# where field_start reports it, else the low 8 bits Linux sees). ALONGSIDE,
# when set, is a shell command run under the same display and Wine server
# while tillvo.exe runs.
start() {
  local name=$1 how=$2 script=$3
  shift 3
  local folder=$work/$name
  rm -rf "$folder" "$work/$name".*
  cp -r "$shippable" "$folder"
  printf '#!tillvo-standin-script\n%b' "$script" >"$folder/data/app.so"
  [ "${UCRT:-0}" = 1 ] && cp "$ucrt_plugin" "$folder/printing_plugin.dll"
  [ "${PROBE:-0}" = 1 ] && cp "$probe_plugin" "$folder/printing_plugin.dll"
  local command hold=()
  [ -n "${HOLD:-}" ] && hold=(--hold "$(windows_path "$HOLD")")
  case $how in
    menu) command=$(printf '%q ' wine "$field_start" "${hold[@]}" \
      "$folder/tillvo.exe" "$@") ;;
    console)
      command=$(printf '%q ' script -qec "$(printf '%q ' wine "$field_start" \
        --stderr "$(windows_path "$work/$name.err")" \
        --screen "$(windows_path "$work/$name.screen")" \
        "$folder/tillvo.exe" "$@")" /dev/null) ;;
    direct) command=$(printf '%q ' wine "$folder/tillvo.exe" "$@") ;;
  esac
  local alongside=
  [ -n "${ALONGSIDE:-}" ] && alongside="& till=\$!; $ALONGSIDE; wait \$till"
  (cd "$folder" && timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c "$command >$(printf %q "$work/$name.out") 2>>$(printf %q "$work/$name.err") $alongside; code=\$?; wineserver -k; exit \$code")
  local code=$?
  local reported
  reported=$(cat "$work/$name".{out,screen} 2>/dev/null |
    grep -aoE 'exit code 0x[0-9A-F]{8}' | tail -1)
  echo "${reported#exit code }" >"$work/$name.code"
  [ -n "$reported" ] || echo "$code" >"$work/$name.code"
  local file
  for file in "$work/$name".{out,err,screen}; do
    [ -f "$file" ] && sed -i 's/\r$//' "$file"
  done
  return 0
}
expect_code() {  # name, code
  [ "$(cat "$work/$1.code")" = "$2" ] ||
    fail "$1: exit code $(cat "$work/$1.code"), not $2"
}
expect_line() {  # file, exact line
  grep -qxF -- "$2" "$1" 2>/dev/null || fail "missing in $(basename "$1"): $2"
}
# Every line of a log file begins with its time in UTC to the millisecond.
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '
# unstamp <log file> <name>: the file without CR and time stamps in
# <name>.log, each line checked for its stamp; the stamp of the first line
# is today's.
unstamp() {
  tr -d '\r' <"$1" >"$work/$2.stamped.log" || { fail "$2: no log file"; return; }
  if grep -vnE -m3 "^$stamp" "$work/$2.stamped.log"; then
    fail "$2: lines without a time stamp"
  fi
  head -1 "$work/$2.stamped.log" |
    grep -qE "^($(date -u +%Y-%m-%d)|$(date -u -d '1 hour ago' +%Y-%m-%d))T" ||
    fail "$2: first line not stamped with today's date in UTC"
  sed -E "s/^$stamp//" "$work/$2.stamped.log" >"$work/$2.log"
}
# The log without CR and stamps, for line checks.
log_copy() {
  unstamp "$logs/tillvo.log" "$1"
}
# expect_last_line <name> <extended regular expression>
expect_last_line() {
  tail -1 "$work/$1.log" | grep -qxE -- "$2" ||
    fail "$1: last line [$(tail -1 "$work/$1.log")]"
}
# ended_with <exit code> [cause]: the last line of a run, with its cause
# ("closed" when none is given).
ended_with() {
  echo "---- tillvo ended [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC, process [0-9]+, exit code $1: ${2:-closed}"
}
# expect_before_last_line <name> <extended regular expression>
expect_before_last_line() {
  tail -2 "$work/$1.log" | head -1 | grep -qxE -- "$2" ||
    fail "$1: line before the last [$(tail -2 "$work/$1.log" | head -1)]"
}

# expect_dump <name> <exception code> <thread>: one new dump in the folder
# with the exception on that thread, the thread in its list and tillvo.exe
# among its modules.
expect_dump() {
  local dump
  dump=$(ls -t "$crashes"/tillvo-*.dmp 2>/dev/null | head -1)
  [ -n "$dump" ] || { fail "$1: no crash dump"; return; }
  python3 "$read_minidump" "$dump" >"$work/$1.dump.txt" ||
    { fail "$1: $(cat "$work/$1.dump.txt")"; return; }
  expect_line "$work/$1.dump.txt" 'signature MDMP'
  expect_line "$work/$1.dump.txt" "exception $2 thread $3"
  expect_line "$work/$1.dump.txt" "thread $3"
  expect_line "$work/$1.dump.txt" 'module tillvo.exe'
  [[ $(basename "$dump") =~ ^tillvo-[0-9]{8}T[0-9]{6}Z-[0-9]+\.dmp$ ]] ||
    fail "$1: dump named $(basename "$dump")"
}
crashing_thread() {  # file with a transcript
  sed -n 's/^  crashing on thread \([0-9]*\)$/\1/p' "$1" | head -1
}

