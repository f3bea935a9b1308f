#!/usr/bin/env bash
# A crash of tillvo.exe in a known function of the stand-in engine, made by
# the script's `crash` command under Wine and Xvfb from a shippable folder
# whose own programs and libraries are stripped, read back from the dump
# its crash handling writes with tools/read_dump.sh and the build's symbols:
# the exception, the fault in that function at its line, the crashing
# thread's stack down to the process entry, and one line per thread. The
# same dump read with the symbols of another build (a copy whose identity
# is changed as a relink changes it) refuses them and names no function.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/arguments.sh"
usage="usage: dump_reading_test.sh SHIPPABLE SYMBOLS WORK"
check_arguments 3 3 "$@"
given_folder shippable "shippable folder" "$1" tillvo.exe
given_folder symbols "symbols folder" "$2" tillvo.exe
work_folder work "$3"
source "$root/tools/wine-env.sh"
export LC_ALL=C.UTF-8
source "$root/tools/testbed/checks.sh"
expect_line() {  # file, extended regular expression a whole line matches
  grep -qxE -- "$2" "$1" || fail "no line matching [$2] in $(basename "$1")"
}

# Where the crash is made, by the source's own line.
source_file=$root/engine_standin/standin_script_commands.cc
crash_line=$(grep -n '^  \*address = 1;$' "$source_file" | cut -d: -f1)
[ -n "$crash_line" ] || fail "no crashing line in $source_file"

export WINEPREFIX=$work/prefix
boot_prefix
# One crash, one dump: the till is not started again.
set_policy RestartAfterCrash 0 || fail "cannot turn restarts off"
crashes=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/tillvo/crashes
folder=$work/tillvo
rm -rf "$folder" "$crashes"
cp -r "$shippable" "$folder"
# Stripped as the package ships them, which keeps their identity.
for image in "$symbols"/*; do
  "$root/cmake/strip-keeping-time-stamp.sh" "$folder/$(basename "$image")" ||
    fail "could not strip $(basename "$image")"
done
printf '#!tillvo-standin-script\ncrash\n' >"$folder/data/app.so"
(cd "$folder" && timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" \
  bash -c 'wine tillvo.exe >"$1/crash.out" 2>"$1/crash.err"; wineserver -k' \
  run "$work")
# The crashed thread as the dump's exception stream names it, whoever wrote
# the dump and wherever the run's streams went.
dump=$(ls "$crashes"/tillvo-*.dmp 2>/dev/null | head -1)
thread=
[ -z "$dump" ] || thread=$(python3 "$root/supervisor/tests/read_minidump.py" "$dump" |
  sed -n 's/^exception 0xC0000005 thread \([0-9]*\)$/\1/p')
[ -n "$thread" ] || {
  fail "the crash left no dump with an access violation: $(cat "$work/crash.err")"
  finish "dump reading"
}

"$root/tools/read_dump.sh" "$dump" "$symbols" >"$work/read.txt" 2>&1 ||
  fail "read_dump.sh failed: $(cat "$work/read.txt")"
function='[^ ]*WriteToAddressEight[^ ]*'
place="standin_script_commands\\.cc:$crash_line"
expect_line "$work/read.txt" "symbols: .*flutter_windows\\.dll.*tillvo\\.exe.* from .*"
expect_line "$work/read.txt" "exception 0xC0000005 access violation writing address 0x8 on thread $thread"
expect_line "$work/read.txt" "fault at flutter_windows\\.dll\\+0x[0-9a-f]+ $function \\($place\\)"
expect_line "$work/read.txt" "crashing thread $thread \\(unwound .*\\):"
expect_line "$work/read.txt" "  #0 flutter_windows\\.dll\\+0x[0-9a-f]+ $function \\($place\\)"
# The caller found by unwinding, not by a scan.
expect_line "$work/read.txt" "  #1 flutter_windows\\.dll\\+0x[0-9a-f]+ standin::Script::[A-Za-z]+\\(.*\\) \\(standin_script[a-z_]*\\.cc:[0-9]+\\)"
expect_line "$work/read.txt" "  #[0-9]+ tillvo\\.exe\\+0x[0-9a-f]+ wWinMain \\(main\\.cc:[0-9]+\\)( \\[found by scanning\\])?"
expect_line "$work/read.txt" "  thread $thread \\(crashed\\): flutter_windows\\.dll\\+0x[0-9a-f]+ $function \\($place\\)"
[ "$(grep -c '^  thread [0-9]*' "$work/read.txt")" = \
  "$(python3 "$root/supervisor/tests/read_minidump.py" "$dump" | grep -c '^thread ')" ] ||
  fail "not one line per thread of the dump"

# The same symbols as the release's zip.
rm -f "$work/symbols.zip"
(cd "$symbols" && python3 -m zipfile -c "$work/symbols.zip" ./*) ||
  fail "could not zip the symbols"
"$root/tools/read_dump.sh" "$dump" "$work/symbols.zip" >"$work/zip.txt" 2>&1 ||
  fail "read_dump.sh with the zip failed: $(cat "$work/zip.txt")"
expect_line "$work/zip.txt" "fault at flutter_windows\\.dll\\+0x[0-9a-f]+ $function \\($place\\)"

# Another build: the same files with another CodeView GUID and time stamp.
other=$work/other-build
rm -rf "$other"
cp -r "$symbols" "$other"
python3 - "$other/flutter_windows.dll" <<'PYTHON' || fail "could not make another build's copy"
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
pe = struct.unpack_from('<I', data, 0x3C)[0]
struct.pack_into('<I', data, pe + 8, struct.unpack_from('<I', data, pe + 8)[0] ^ 1)
at = data.find(b'RSDS')
assert at > 0, 'no CodeView record'
data[at + 4] ^= 0xFF
open(path, 'wb').write(bytes(data))
PYTHON
"$root/tools/read_dump.sh" "$dump" "$other" >"$work/other.txt" 2>&1 ||
  fail "read_dump.sh with another build's symbols failed: $(cat "$work/other.txt")"
expect_line "$work/other.txt" "symbols: flutter_windows\\.dll in .* is of another build \\(.*\\): not used"
expect_line "$work/other.txt" "fault at flutter_windows\\.dll\\+0x[0-9a-f]+"
grep -q WriteToAddressEight "$work/other.txt" &&
  fail "another build's symbols named the crashing function"

# A dump as Windows writes it, with each module's CodeView record (Wine's
# leave it out): the record of the build's own flutter_windows.dll is
# accepted, one whose GUID differs in a byte is refused.
# with_codeview <copy> <GUID byte to flip, or -1>
with_codeview() {
  python3 - "$dump" "$symbols/flutter_windows.dll" "$1" "$2" <<'PYTHON'
import struct, sys
dump_path, image_path, copy_path, flip = sys.argv[1:4] + [int(sys.argv[4])]
data = bytearray(open(dump_path, 'rb').read())
image = open(image_path, 'rb').read()
record = bytearray(image[image.find(b'RSDS'):][:24]) + b'flutter_windows.pdb\0'
if flip >= 0:
    record[4 + flip] ^= 0xFF
count, directory = struct.unpack_from('<II', data, 8)
for i in range(count):
    kind, _, rva = struct.unpack_from('<III', data, directory + 12 * i)
    if kind != 4:
        continue
    for m in range(struct.unpack_from('<I', data, rva)[0]):
        entry = rva + 4 + 108 * m
        name_rva = struct.unpack_from('<I', data, entry + 20)[0]
        length = struct.unpack_from('<I', data, name_rva)[0]
        name = data[name_rva + 4:name_rva + 4 + length].decode('utf-16-le')
        if name.lower().endswith('flutter_windows.dll'):
            struct.pack_into('<II', data, entry + 76, len(record), len(data))
data += record
open(copy_path, 'wb').write(bytes(data))
PYTHON
}
with_codeview "$work/windows.dmp" -1 || fail "could not add a CodeView record"
"$root/tools/read_dump.sh" "$work/windows.dmp" "$symbols" >"$work/windows.txt" 2>&1 ||
  fail "read_dump.sh on a dump with CodeView records failed: $(cat "$work/windows.txt")"
expect_line "$work/windows.txt" "fault at flutter_windows\\.dll\\+0x[0-9a-f]+ $function \\($place\\)"
with_codeview "$work/windows-other.dmp" 3 || fail "could not add a CodeView record"
"$root/tools/read_dump.sh" "$work/windows-other.dmp" "$symbols" >"$work/windows-other.txt" 2>&1 ||
  fail "read_dump.sh on a dump of another GUID failed: $(cat "$work/windows-other.txt")"
expect_line "$work/windows-other.txt" "symbols: flutter_windows\\.dll in .* is of another build \\(GUID \\{.*\\} age 1, .*; the dump's: GUID \\{.*\\} age 1, .*\\): not used"

finish "dump reading"
