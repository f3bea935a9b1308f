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

# The runtime folder: the MSVC runtime library, and copies of a Windows
# library and of a vendor's library, neither of which may ship from there.
mkdir -p runtime data
cp inner.dll runtime/VCRUNTIME140.dll
cp inner.dll runtime/hid.dll
cp inner.dll runtime/vendor.dll
echo data >data/app.so

# Each row: what must happen (ok, or a text of the error), the files that
# ship besides tillvo.exe and data/app.so, and the given libraries.
cases="ok||windows.dll
ok|VCRUNTIME140.dll|runtime_user.dll windows.dll
feature.dll (imported by delayed.dll)||delayed.dll
vendor.dll (imported by vendor_user.dll)||vendor_user.dll
belongs on that list||vendor_user.dll"
n=0
while IFS='|' read -r expected extra libraries; do
  n=$((n + 1))
  folder=$work/cases/$n
  mkdir -p "$folder"
  cp tillvo.exe "$folder/"
  list=$(for library in $libraries; do printf '%s;' "$PWD/$library"; done)
  code=0
  cmake -DSHIPPABLE_DIR="$folder" -DPROGRAM=tillvo.exe "-DLIBRARIES=${list%;}" \
    -DDATA_DIR="$PWD/data" -DRUNTIME_DIR="$PWD/runtime" \
    -DOBJDUMP="$(command -v x86_64-w64-mingw32-objdump)" \
    "-DPE_READER=python3;$pe_file" -P "$layout" >"$folder.out" 2>&1 || code=$?
  if [ "$expected" = ok ]; then
    [ $code = 0 ] || { fail "$libraries: the layout failed: $(cat "$folder.out")"; continue; }
    listed=$(cd "$folder" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    wanted=$( (echo tillvo.exe data/app.so $extra $libraries | tr ' ' '\n') | sort | tr '\n' ' ')
    [ "$listed" = "$wanted" ] || fail "$libraries: the folder holds $listed, not $wanted"
  else
    [ $code != 0 ] || fail "$libraries: laid out though $expected"
    tr -s ' \n' ' ' <"$folder.out" | grep -qF "$expected" ||
      fail "$libraries: no \"$expected\" in: $(cat "$folder.out")"
  fi
done <<<"$cases"
# The MSVC runtime's own message, when no folder gives it.
code=0
mkdir -p "$work/cases/no-runtime"
cp tillvo.exe "$work/cases/no-runtime/"
cmake -DSHIPPABLE_DIR="$work/cases/no-runtime" -DPROGRAM=tillvo.exe \
  -DLIBRARIES="$PWD/runtime_user.dll" -DDATA_DIR="$PWD/data" \
  -DOBJDUMP="$(command -v x86_64-w64-mingw32-objdump)" \
  "-DPE_READER=python3;$pe_file" -P "$layout" >"$work/cases/no-runtime.out" 2>&1 || code=$?
[ $code != 0 ] && tr -s ' \n' ' ' <"$work/cases/no-runtime.out" |
  grep -qF "VCRUNTIME140.dll (imported by runtime_user.dll) Libraries built with MSVC's dynamic runtime" ||
  fail "no runtime folder: $(cat "$work/cases/no-runtime.out")"
finish PE
