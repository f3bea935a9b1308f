#!/usr/bin/env bash
# What the build and the package read from programs and libraries, on small
# DLLs made here with MinGW: the file version and language from the version
# resource only (not from another program embedded in the data), the
# delay-import table, and the layout of the shippable folder with them:
# Windows' own libraries pass, a delay-loaded library nothing provides stops
# it as a load-time one does, a library of neither kind and a missing MSVC
# runtime library each get their own message, and the runtime folder gives
# only the MSVC runtime's own files.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/arguments.sh"
usage="usage: pe_checks_test.sh WORK"
check_arguments 1 1 "$@"
work_folder work "$1"
source "$here/../../tools/testbed/checks.sh"
source "$here/../../tools/versions.sh"
pe_file=$here/../pe_file.py
load_check=$here/../load_check.py
layout=$here/../../cmake/LayOutShippable.cmake
export LC_ALL=C.UTF-8

rm -rf "$work/fixtures" "$work/cases"
mkdir -p "$work/fixtures" && cd "$work/fixtures" || exit 1
cc=x86_64-w64-mingw32-gcc
# version_rc <a,b,c,d> <language>: a version resource.
version_rc() {
  cat <<EOF
#include <winver.h>
1 VERSIONINFO FILEVERSION $1 PRODUCTVERSION $1 FILETYPE VFT_DLL
BEGIN
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", $2, 1200
  END
END
EOF
}
# import_library <library name>: lib<name>.a, naming one function f.
import_library() {
  printf 'LIBRARY %s\nEXPORTS\nf\n' "$1" >"$1.def"
  x86_64-w64-mingw32-dlltool -d "$1.def" -D "$1" -l "lib$1.a"
}
echo 'int entry(void) { return 0; }' >plain.c
echo 'void f(void); int entry(void) { f(); return 0; }' >calls_f.c
built() { [ -f "$1" ] || { fail "fixture $1 was not built"; finish PE; }; }

# inner.dll (9.8.7.6), embedded as data in outer.dll (1.2.3.4, German).
version_rc 9,8,7,6 0x0409 >inner.rc
x86_64-w64-mingw32-windres inner.rc -O coff -o inner.res.o
$cc -shared -o inner.dll plain.c inner.res.o
built inner.dll
{
  echo 'const unsigned char inner[] = {'
  od -An -v -tx1 inner.dll | sed 's/ \([0-9a-f][0-9a-f]\)/0x\1,/g'
  echo '}; const unsigned char *embedded(void) { return inner; }'
} >outer.c
version_rc 1,2,3,4 0x0407 >outer.rc
x86_64-w64-mingw32-windres outer.rc -O coff -o outer.res.o
$cc -shared -o outer.dll outer.c outer.res.o
built outer.dll
x86_64-w64-mingw32-objdump -h outer.dll | grep -q ' \.rdata ' || fail "outer.dll has no .rdata"

# delayed.dll: feature.dll delay-loaded, linked as MSVC's linker does it
# (LLVM's, which fills the delay-import directory; GNU ld leaves it empty),
# with a helper of its own in place of MSVC's delayimp.lib; windows.dll: only Windows' own
# libraries (a printer, a device and a socket library); the others import
# a library that is not Windows', and the MSVC runtime.
import_library feature.dll
"llvm-dlltool-$clang_version" -m i386:x86-64 -d feature.dll.def -l feature.lib
echo 'void f(void);
void *__delayLoadHelper2(const void *descriptor, void **slot) {
  (void)descriptor; (void)slot; return 0; }
int entry(void) { f(); return 0; }' >delayed.c
$cc -c delayed.c -o delayed.o
"lld-link-$clang_version" /dll /noentry /nodefaultlib /out:delayed.dll /export:entry \
  /delayload:feature.dll delayed.o feature.lib
built delayed.dll
! x86_64-w64-mingw32-objdump -p delayed.dll | grep -q 'DLL Name: feature.dll' ||
  fail "delayed.dll imports feature.dll at load time"
echo '#include <winsock2.h>
#include <windows.h>
#include <hidsdi.h>
int entry(void) { GUID g; HidD_GetHidGuid(&g); ClosePrinter(0);
  return WSACleanup(); }' >windows.c
$cc -shared -o windows.dll windows.c -lhid -lwinspool -lws2_32
built windows.dll
import_library vendor.dll
$cc -shared -o vendor_user.dll calls_f.c -L. -lvendor.dll
import_library VCRUNTIME140.dll
$cc -shared -o runtime_user.dll calls_f.c -L. -lVCRUNTIME140.dll
echo 'int main(void) { return 0; }' >main.c
$cc -o tillvo.exe main.c
for file in vendor_user.dll runtime_user.dll tillvo.exe; do built $file; done

# The version and the language, from the resource section only.
[ "$(python3 "$pe_file" version outer.dll)" = $'1.2.3.4\t1031' ] ||
  fail "outer.dll: version $(python3 "$pe_file" version outer.dll), not 1.2.3.4 in language 1031"
[ "$(python3 "$pe_file" version inner.dll)" = $'9.8.7.6\t1033' ] ||
  fail "inner.dll: version $(python3 "$pe_file" version inner.dll)"
[ -z "$(python3 "$pe_file" version plain.c 2>/dev/null)" ] &&
  ! python3 "$pe_file" version plain.c 2>/dev/null || fail "a text file read as a program"
[ -z "$(python3 "$pe_file" version tillvo.exe)" ] || fail "tillvo.exe has no version resource, yet one was read"
[ "$(python3 "$pe_file" delay-imports delayed.dll)" = feature.dll ] ||
  fail "delayed.dll: delay imports: $(python3 "$pe_file" delay-imports delayed.dll)"
[ -z "$(python3 "$pe_file" delay-imports vendor_user.dll)" ] ||
  fail "vendor_user.dll: delay imports: $(python3 "$pe_file" delay-imports vendor_user.dll)"

# Given libraries that would not load: a 32-bit one, one that needs a
# function the runtime lacks, a GNU-linked one whose delay-loaded library
# is not shipped; a plugin with its own companion library; one without the
# hardening flags. A 32-bit DLL without a 32-bit MinGW: clang and LLVM's
# linker.
echo 'int entry(void) { return 0; }' >x86.c
"clang-$clang_version" --target=i686-pc-windows-msvc -c x86.c -o x86.obj &&
  "lld-link-$clang_version" /dll /noentry /nodefaultlib /out:x86.dll x86.obj >/dev/null
built x86.dll
echo '__declspec(dllexport) void f(void) {} __declspec(dllexport) void g(void) {}' >f_and_g.c
echo '__declspec(dllexport) void g(void) {}' >g_only.c
mkdir -p runtime runtime-lacking runtime-x86 plugins data
$cc -shared -o runtime/VCRUNTIME140.dll f_and_g.c
$cc -shared -o runtime-lacking/VCRUNTIME140.dll g_only.c
cp x86.dll runtime-x86/VCRUNTIME140.dll
# Copies of a Windows library and of a vendor's library, neither of which
# may ship from the runtime folder.
cp inner.dll runtime/hid.dll
cp inner.dll runtime/vendor.dll
import_library helper.dll
$cc -shared -o plugins/helper.dll f_and_g.c
$cc -shared -o plugins/printing_plugin.dll calls_f.c -L. -lhelper.dll
$cc -shared -o own_user.dll calls_f.c -L. -lhelper.dll
printf 'LIBRARY late.dll\nEXPORTS\nf\n' >late.def
x86_64-w64-mingw32-dlltool -d late.def -D late.dll -y liblate_delay.a
$cc -shared -o gnu_delayed.dll calls_f.c -L. -llate_delay
# forwarding.dll forwards f and h to helper.dll, which exports f alone.
printf 'LIBRARY forwarding.dll\nEXPORTS\nf = helper.f\nh = helper.h\n' >forwarding.def
$cc -shared -o forwarding.dll plain.c forwarding.def
x86_64-w64-mingw32-dlltool -d forwarding.def -D forwarding.dll -l libforwarding.a
$cc -shared -o forward_user.dll calls_f.c -L. -lforwarding
# The same with f forwarded to an ordinal that is no number ("helper.#").
mkdir -p forward-ordinal
python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data.replace(b"helper.f\0", b"helper.#\0"))' \
  forwarding.dll forward-ordinal/forwarding.dll
echo 'void h(void); int entry(void) { h(); return 0; }' >calls_h.c
$cc -shared -o forward_user_h.dll calls_h.c -L. -lforwarding
$cc -shared -o weak.dll plain.c
clear_hardening weak.dll
for file in runtime/VCRUNTIME140.dll runtime-lacking/VCRUNTIME140.dll \
  plugins/printing_plugin.dll own_user.dll gnu_delayed.dll weak.dll forwarding.dll \
  forward-ordinal/forwarding.dll forward_user.dll forward_user_h.dll; do
  built $file
done
echo data >data/app.so
[ "$(python3 "$pe_file" delay-imports gnu_delayed.dll)" = late.dll ] ||
  fail "gnu_delayed.dll: delay imports: $(python3 "$pe_file" delay-imports gnu_delayed.dll)"
[ "$(python3 "$pe_file" imports gnu_delayed.dll | grep late.dll)" = $'late.dll\tf' ] ||
  fail "gnu_delayed.dll: the delay-loaded function is not listed"
[[ "$(python3 "$pe_file" --help)" == "usage: pe_file.py "* ]] || fail "pe_file.py --help"

# Each row: the exit code, a text the output holds, the runtime folder, the
# files that ship besides tillvo.exe, data/app.so and the libraries, the
# given libraries and the project's own.
cases="0||runtime||windows.dll|
0||runtime|VCRUNTIME140.dll|runtime_user.dll windows.dll|
0||runtime|helper.dll|plugins/printing_plugin.dll|
0|warning: weak.dll: given file without ASLR, high-entropy ASLR, NX|runtime||weak.dll|
1|feature.dll (imported by delayed.dll)|runtime||delayed.dll|
1|late.dll (imported by gnu_delayed.dll)|runtime||gnu_delayed.dll|
1|vendor.dll (imported by vendor_user.dll)|runtime||vendor_user.dll|
1|belongs on that list|runtime||vendor_user.dll|
1|helper.dll (imported by own_user.dll)|runtime|||own_user.dll
1|x86.dll is not an x64 image (machine 0x14c, PE32, 32-bit)|runtime||x86.dll|
1|VCRUNTIME140.dll is not an x64 image|runtime-x86||runtime_user.dll|
1|runtime_user.dll imports f from VCRUNTIME140.dll, which does not export it|runtime-lacking||runtime_user.dll|
1|VCRUNTIME140.dll (imported by runtime_user.dll) Libraries built with MSVC's dynamic runtime|||runtime_user.dll|
0||runtime||forward_user.dll forwarding.dll plugins/helper.dll|
1|forward_user.dll imports f from forwarding.dll, which forwards it to helper.f: helper.dll is not shipped|runtime||forward_user.dll forwarding.dll|
1|forward_user_h.dll imports h from forwarding.dll, which forwards it to helper.h: helper.dll does not export h|runtime||forward_user_h.dll forwarding.dll plugins/helper.dll|
1|forward_user.dll imports f from forwarding.dll, which forwards it to helper.#: helper.dll does not export #|runtime||forward_user.dll forward-ordinal/forwarding.dll plugins/helper.dll|"
n=0
while IFS='|' read -r expected_code text runtime extra given own; do
  n=$((n + 1))
  folder=$work/cases/$n
  mkdir -p "$folder"
  cp tillvo.exe "$folder/"
  libraries=$(for library in $given $own; do printf '%s;' "$PWD/$library"; done)
  given_names=$(for library in $given; do printf '%s;' "$(basename "$library")"; done)
  code=0
  cmake -DSHIPPABLE_DIR="$folder" -DPROGRAM=tillvo.exe "-DLIBRARIES=${libraries%;}" \
    "-DGIVEN_LIBRARIES=${given_names%;}" -DDATA_DIR="$PWD/data" \
    -DRUNTIME_DIR="${runtime:+$PWD/$runtime}" "-DLOAD_CHECK=python3;$load_check" \
    -P "$layout" >"$folder.out" 2>&1 || code=$?
  what="case $n ($given $own)"
  [ "$code" = "$expected_code" ] || fail "$what: exit code $code: $(cat "$folder.out")"
  [ -z "$text" ] || tr -s ' \n' ' ' <"$folder.out" | grep -qF "$text" ||
    fail "$what: no \"$text\" in: $(cat "$folder.out")"
  if [ "$expected_code" = 0 ]; then
    listed=$(cd "$folder" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    wanted=$( (echo tillvo.exe data/app.so $extra; for library in $given $own; do
      basename "$library"; done) | tr ' ' '\n' | sort | tr '\n' ' ')
    [ "$listed" = "$wanted" ] || fail "$what: the folder holds $listed, not $wanted"
    [ "$(cat "$folder.runtime")" = "$extra" ] ||
      fail "$what: the install step would take in $(cat "$folder.runtime"), not $extra"
  fi
done <<<"$cases"

# A second program the build writes into the folder is the project's own,
# as tillvo.exe is: it stays, and its hardening is left to the project's
# own check (a given file's would be a warning).
folder=$work/cases/programs
mkdir -p "$folder"
cp tillvo.exe "$folder/"
cp tillvo.exe "$folder/tillvo_supervisor.exe"
clear_hardening "$folder/tillvo_supervisor.exe"
code=0
cmake -DSHIPPABLE_DIR="$folder" "-DPROGRAM=tillvo.exe;tillvo_supervisor.exe" \
  -DDATA_DIR="$PWD/data" "-DLOAD_CHECK=python3;$load_check" -P "$layout" \
  >"$folder.out" 2>&1 || code=$?
[ $code = 0 ] && [ ! -s "$folder.out" ] && [ -f "$folder/tillvo_supervisor.exe" ] ||
  fail "two programs: exit code $code, $(ls "$folder"): $(cat "$folder.out")"
finish PE
