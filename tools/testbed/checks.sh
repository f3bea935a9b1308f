# Checks for the shell tests, sourced by them: `fail` notes a failed check
# and the test goes on, `finish <what>` ends it, failing when any check
# failed. The test sets `work`, the folder that keeps its outputs.
source "$(dirname "${BASH_SOURCE[0]}")/../arguments.sh"
sourced_only "source tools/testbed/checks.sh (checks for a shell test)" "$@"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect_no_breach <standard error of a run> <what ran>: the stand-in engine
# writes every breach of its rules there, and any one fails the test.
expect_no_breach() {
  if grep -aF -m3 'engine rule broken: ' "$1"; then
    fail "$2: the engine reported broken rules"
  fi
}
# clear_hardening <PE file>: its DLL characteristics cleared (no ASLR,
# high-entropy ASLR or NX), as a given file built without them has it.
clear_hardening() {
  python3 -c 'import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 70
struct.pack_into("<H", data, at, 0)
open(sys.argv[1], "wb").write(data)' "$1"
}
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed; outputs in $work"
    exit 1
  fi
  echo "all $1 checks passed"
  exit 0
}
