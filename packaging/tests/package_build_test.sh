#!/usr/bin/env bash
# What make_package.sh refuses to build, on small folders made here (a
# tillvo.exe and a plugin built with MinGW), and what it builds: names the
# package cannot hold (outside Windows-1252, "&", one Windows does not
# allow) stop it naming them, a name of Windows-1252 reaches the File
# table as it is; a given plugin changed after its vendor signed it, or
# with a damaged signature, stops it naming the plugin, also when given
# files are signed; an intact vendor signature is kept.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/arguments.sh"
usage="usage: package_build_test.sh WORK"
check_arguments 1 1 "$@"
work_folder work "$1"
source "$here/../../tools/testbed/checks.sh"
make_package=$here/../make_package.sh
export LC_ALL=C.UTF-8
unset TILLVO_SIGNING_CERTIFICATE TILLVO_SIGNING_PASSWORD TILLVO_SIGNING_TIMESTAMP_URL \
  TILLVO_SIGNING_GIVEN

rm -rf "$work/fixtures" "$work/cases"
mkdir -p "$work/fixtures" "$work/cases" && cd "$work/fixtures" || exit 1
echo 'int main(void) { return 0; }' >main.c
echo '__declspec(dllexport) int entry(void) { return 0; }' >plugin.c
x86_64-w64-mingw32-gcc -o tillvo.exe main.c &&
  x86_64-w64-mingw32-gcc -shared -o plugin.dll plugin.c ||
  { fail "no fixture programs"; finish "package build"; }
echo "test-password" >password
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tillvo test vendor" \
  -addext "extendedKeyUsage=codeSigning" -keyout vendor.key -out vendor.pem 2>/dev/null &&
  openssl pkcs12 -export -inkey vendor.key -in vendor.pem -passout file:password \
    -out vendor.p12 &&
  osslsigncode sign -pkcs12 vendor.p12 -readpass password -h sha256 \
    -in plugin.dll -out signed.dll >/dev/null ||
  { fail "no vendor-signed fixture"; finish "package build"; }
cp vendor.p12 signer.p12
# The vendor's plugin with one byte of its code changed, and with a byte
# of its signature's header changed.
cp signed.dll tampered.dll
printf 'X' | dd of=tampered.dll bs=1 seek=1100 conv=notrunc 2>/dev/null
python3 -c 'import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
address, _ = struct.unpack_from("<II", data, pe + 24 + 112 + 8 * 4)
data[address + 9] ^= 0x7F
open(sys.argv[2], "wb").write(data)' signed.dll damaged.dll

# Each row: the exit code, a text the output holds, whether given files
# are signed, and the files of the folder besides tillvo.exe
# (target=source, relative to the fixtures; "-" an empty file).
cases=$(cat <<'EOF'
1|data/Ελληνικά.txt: outside Windows-1252|0|data/Ελληνικά.txt=-
1|data/Ελληνικά: outside Windows-1252|0|data/Ελληνικά/notes.txt=-
1|data/a&b.txt: &, which wixl does not escape|0|data/a&b.txt=-
1|data/what?.txt: ?, which Windows does not allow|0|data/what?.txt=-
1|data/$(var.FolderName).txt: $(, which wixl replaces|0|data/$(var.FolderName).txt=- data/$tillvo.txt=-
0||0|data/Café.txt=-
1|printing_plugin.dll: its signature does not verify|0|printing_plugin.dll=tampered.dll
1|printing_plugin.dll: its signature does not verify|1|printing_plugin.dll=tampered.dll
1|printing_plugin.dll: its signature does not verify|0|printing_plugin.dll=damaged.dll
0||1|printing_plugin.dll=signed.dll plugin.dll=plugin.dll
EOF
)
n=0
while IFS='|' read -r expected_code text sign_given files; do
  n=$((n + 1))
  folder=$work/cases/$n
  mkdir -p "$folder/in" "$folder/out"
  cp tillvo.exe "$folder/in/"
  read -r -a entries <<<"$files"
  for file in "${entries[@]}"; do
    mkdir -p "$(dirname "$folder/in/${file%%=*}")"
    if [ "${file#*=}" = - ]; then
      : >"$folder/in/${file%%=*}"
    else
      cp "${file#*=}" "$folder/in/${file%%=*}"
    fi
  done
  code=0
  if [ "$sign_given" = 1 ]; then
    TILLVO_SIGNING_CERTIFICATE=$PWD/signer.p12 TILLVO_SIGNING_PASSWORD_FILE=$PWD/password \
      TILLVO_SIGNING_TIMESTAMP_URL= TILLVO_SIGNING_GIVEN=1 \
      "$make_package" --sign tillvo.exe "$folder/in" 1.0.0+1 "$folder/out" >"$folder.out" 2>&1 || code=$?
  else
    "$make_package" "$folder/in" 1.0.0+1 "$folder/out" >"$folder.out" 2>&1 || code=$?
  fi
  what="case $n ($files)"
  [ "$code" = "$expected_code" ] || fail "$what: exit code $code: $(cat "$folder.out")"
  [ -z "$text" ] || grep -qF -- "$text" "$folder.out" ||
    fail "$what: no \"$text\" in: $(cat "$folder.out")"
done <<<"$cases"

# The name of Windows-1252 as it is in the File table, and the comparison of
# that package with a folder whose files differ; the vendor's signature
# kept, the unsigned plugin signed.
package=$work/cases/6/out/tillvo-1.0.0+1-x64.msi
names=$(msiinfo export "$package" File 2>&1 | tr -d '\r' | cut -f3)
grep -qx 'Café.txt' <<<"$names" || fail "no File row named Café.txt: $names"
"$here/../package_files.py" compare "$package" "$work/cases/6/in" >"$work/compare.out" ||
  fail "the package differs from its folder: $(cat "$work/compare.out")"
mv "$work/cases/6/in/data/Café.txt" "$work/cases/6/in/data/Cafe.txt"
code=0
"$here/../package_files.py" compare "$package" "$work/cases/6/in" >"$work/compare.out" || code=$?
[ $code = 1 ] && [ "$(cat "$work/compare.out")" = "data/Cafe.txt: in the folder, not in the package
data/Café.txt: in the package, not in the folder" ] ||
  fail "a folder that differs from its package: exit code $code: $(cat "$work/compare.out")"
package=$work/cases/10/out/tillvo-1.0.0+1-x64.msi
rm -rf "$work/extracted"
msiextract -C "$work/extracted" "$package" >/dev/null || fail "case 9: cannot extract the package"
cmp -s "$(find "$work/extracted" -name printing_plugin.dll)" signed.dll ||
  fail "the vendor-signed plugin was changed"
osslsigncode verify -CAfile vendor.pem -in "$(find "$work/extracted" -name plugin.dll)" \
  >/dev/null 2>&1 || fail "the unsigned plugin was not signed"
finish "package build"
